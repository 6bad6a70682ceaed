# SPDX-License-Identifier: Apache-2.0
# The Debian package's last step before it is built, run by cpack on the
# staged files: it refuses a package whose dependencies cannot be read from
# its binaries, strips them as Debian does, and adds what Debian asks of
# every package (a compressed manual page and a changelog under
# /usr/share/doc/kvo).

if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()

# CPackDeb reads the dependencies with dpkg-shlibdeps, on the files that
# `file` calls ELF; without either it would build a package that depends on
# nothing, with only a warning. Each tool, its Debian package and its use:
set(kvo_deb_tools
  "dpkg-shlibdeps|dpkg-dev|to read the package's dependencies from its binaries"
  "file|file|to find the binaries whose dependencies are read"
  "gzip|gzip|to compress the manual page and the changelog"
  "strip|binutils|to strip the binaries as Debian strips them")
foreach(tool IN LISTS kvo_deb_tools)
  string(REPLACE "|" ";" tool "${tool}")
  list(GET tool 0 program)
  list(GET tool 1 package)
  list(GET tool 2 use)
  find_program(kvo_tool_path "${program}" NO_CACHE)
  if(NOT kvo_tool_path)
    message(FATAL_ERROR "cpack -G DEB needs ${program} ${use}, and it is missing: "
      "install the Debian package ${package} (apt-get install ${package}) and run cpack again.")
  endif()
  set(kvo_${program}_path "${kvo_tool_path}")
  unset(kvo_tool_path)
endforeach()

set(staged "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")

# gzip -9n: best compression, and no name or time stamp in the header, so
# the same file always compresses to the same bytes.
function(kvo_gzip file)
  execute_process(COMMAND "${kvo_gzip_path}" -9nf "${file}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "cpack -G DEB: gzip ${file} failed: ${status}")
  endif()
endfunction()

# The license's text is Debian's own /usr/share/common-licenses/Apache-2.0,
# which the copyright file names.
file(REMOVE "${staged}/share/doc/${CPACK_PACKAGE_NAME}/LICENSE")
file(GLOB manual_pages "${staged}/share/man/man*/*.[1-9]")
foreach(page IN LISTS manual_pages)
  kvo_gzip("${page}")
endforeach()

# As Debian strips a package: the program without the compiler's notes, the
# library without its debugging sections, its archive deterministic.
file(GLOB_RECURSE archives "${staged}/lib/*.a")
foreach(binary IN LISTS archives ITEMS "${staged}/bin/kvo")
  set(what --strip-unneeded)
  if(binary MATCHES "[.]a$")
    set(what --strip-debug --enable-deterministic-archives)
  endif()
  execute_process(COMMAND "${kvo_strip_path}" ${what} --remove-section=.comment
                          --remove-section=.note "${binary}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "cpack -G DEB: strip ${binary} failed: ${status}")
  endif()
endforeach()

# Lintian asks for a fortified call in every binary that makes calls of the
# kinds it knows, but kvo's reads and preads fill blocks whose size is known
# only at run time (a mapped or allocated source), where no fortified form
# applies: the build is fortified all the same (dpkg-buildflags' flags), and
# the hint is overridden with that reason.
file(WRITE "${staged}/share/lintian/overrides/${CPACK_PACKAGE_NAME}"
  "# Its reads fill blocks whose size is known only at run time; built with\n"
  "# -D_FORTIFY_SOURCE=2 all the same.\n"
  "${CPACK_PACKAGE_NAME}: hardening-no-fortify-functions [usr/bin/kvo]\n")

# A changelog with the one entry of this package version; its date is
# SOURCE_DATE_EPOCH's where that is set, so a rebuild can be made identical.
string(TIMESTAMP date "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(version "${CPACK_PACKAGE_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}")
set(changelog "${staged}/share/doc/${CPACK_PACKAGE_NAME}/changelog.Debian")
file(WRITE "${changelog}"
  "${CPACK_PACKAGE_NAME} (${version}) unstable; urgency=medium\n"
  "\n"
  "  * Package of ${CPACK_PACKAGE_NAME} ${CPACK_PACKAGE_VERSION}, built with cpack from\n"
  "    the project's build with Debian's flags (the deb preset).\n"
  "\n"
  " -- ${CPACK_PACKAGE_CONTACT}  ${date}\n")
kvo_gzip("${changelog}")
