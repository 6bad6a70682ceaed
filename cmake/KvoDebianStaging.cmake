# SPDX-License-Identifier: Apache-2.0
# The Debian package's last step before it is built, run by cpack on the
# staged files: it refuses a package whose dependencies cannot be read from
# its binaries, and adds what Debian asks of every package (a compressed
# manual page and a changelog under /usr/share/doc/kvo).

if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()

# CPackDeb reads the dependencies with dpkg-shlibdeps, on the files that
# `file` calls ELF; without either it would build a package that depends on
# nothing, with only a warning. Each tool, its Debian package and its use:
set(kvo_deb_tools
  "dpkg-shlibdeps|dpkg-dev|to read the package's dependencies from its binaries"
  "file|file|to find the binaries whose dependencies are read"
  "gzip|gzip|to compress the manual page and the changelog")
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

# A changelog with the one entry of this package version; its date is
# SOURCE_DATE_EPOCH's where that is set, so a rebuild can be made identical.
string(TIMESTAMP date "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(version "${CPACK_PACKAGE_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}")
set(changelog "${staged}/share/doc/${CPACK_PACKAGE_NAME}/changelog.Debian")
file(WRITE "${changelog}"
  "${CPACK_PACKAGE_NAME} (${version}) unstable; urgency=medium\n"
  "\n"
  "  * Package of ${CPACK_PACKAGE_NAME} ${CPACK_PACKAGE_VERSION}, built with cpack from\n"
  "    the project's release build.\n"
  "\n"
  " -- ${CPACK_PACKAGE_CONTACT}  ${date}\n")
kvo_gzip("${changelog}")
