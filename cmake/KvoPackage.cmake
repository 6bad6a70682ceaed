# SPDX-License-Identifier: Apache-2.0
# A Debian package of the install: `cpack -G DEB` in a build configured with
# CMAKE_INSTALL_PREFIX=/usr (the release preset) makes build-release/kvo_*.deb.
# KvoDebianStaging.cmake finishes the staged files the way Debian asks and
# refuses to build a package whose dependencies it cannot read.

set(CPACK_PACKAGE_NAME kvo)
set(CPACK_PACKAGE_VENDOR "The kvo developers")
set(CPACK_PACKAGE_CONTACT "kvo maintainers <maintainers@users.noreply.c-seed-4da48a23.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "front end of the kvo language: tokenizer, parser, syntax tree")
# The long description, one line of the control file per line here.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "kvo reads source.kvo from the working directory, cuts it into tokens,"
  "parses its first expression with a Pratt parser and prints the syntax"
  "tree, one line per node."
  "The package also holds the front end as a static C++20 library"
  "(libkvofrontend) with its headers, a CMake package (kvo::frontend)"
  "and a pkg-config file (kvo).")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_INSTALL_DIRECTORY kvo)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# kvo_VERSION-REVISION_ARCH.deb, the Debian way.
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
# The runtime dependencies of the binaries, as dpkg-shlibdeps reads them
# (libc, libstdc++, libgcc).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PRE_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/KvoDebianStaging.cmake")
# Only root owns what the package installs, and directories are 0755.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

include(CPack)
