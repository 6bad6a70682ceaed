# SPDX-License-Identifier: Apache-2.0
# Installs the kvo executable, the front-end library with its headers, the
# manual page with the language page it points to, a CMake package so that another project can write
#   find_package(kvo CONFIG REQUIRED)
#   target_link_libraries(app PRIVATE kvo::frontend)
# and include <kvo/parse/Parser.h>, and a pkg-config file (kvo.pc) for
# builds that do not use CMake.

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(KVO_CONFIG_DESTINATION "${CMAKE_INSTALL_LIBDIR}/cmake/kvo")

# The headers include each other by relative paths, so they keep their layout
# under include/kvo; consumers name them <kvo/lex/...>, <kvo/parse/...> from include/.
target_include_directories(kvo_frontend PUBLIC $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)

install(TARGETS kvo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS kvo_frontend EXPORT kvoTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  FILE_SET HEADERS DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kvo)
install(FILES "${PROJECT_SOURCE_DIR}/docs/kvo.1" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
# share/doc/kvo: the language page that the manual page's SEE ALSO names,
# the copyright, which the Debian package needs there too, and the license's
# text (a Debian package leaves it out: its copyright points to Debian's copy).
install(FILES "${PROJECT_SOURCE_DIR}/docs/language.md" "${CMAKE_CURRENT_LIST_DIR}/copyright"
  "${PROJECT_SOURCE_DIR}/LICENSE" DESTINATION "${CMAKE_INSTALL_DOCDIR}")

install(EXPORT kvoTargets NAMESPACE kvo:: DESTINATION "${KVO_CONFIG_DESTINATION}")
configure_package_config_file("${CMAKE_CURRENT_LIST_DIR}/kvoConfig.cmake.in"
  "${PROJECT_BINARY_DIR}/kvoConfig.cmake"
  INSTALL_DESTINATION "${KVO_CONFIG_DESTINATION}")
# Before 1.0 a new minor version may change the interface.
write_basic_package_version_file("${PROJECT_BINARY_DIR}/kvoConfigVersion.cmake"
  COMPATIBILITY SameMinorVersion)
install(FILES "${PROJECT_BINARY_DIR}/kvoConfig.cmake" "${PROJECT_BINARY_DIR}/kvoConfigVersion.cmake"
  DESTINATION "${KVO_CONFIG_DESTINATION}")

# The pkg-config file finds the prefix from its own place, so that an install
# moved with `cmake --install --prefix` still points at itself.
set(KVO_PC_DESTINATION "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
file(RELATIVE_PATH KVO_PC_TO_PREFIX "/${KVO_PC_DESTINATION}" "/")
string(REGEX REPLACE "/$" "" KVO_PC_TO_PREFIX "${KVO_PC_TO_PREFIX}")
# A static library's users link its threads themselves; a shared one's do not.
get_target_property(kvo_frontend_type kvo_frontend TYPE)
if(kvo_frontend_type STREQUAL "STATIC_LIBRARY")
  set(KVO_PC_LIBS "-pthread")
  set(KVO_PC_LIBS_PRIVATE "")
else()
  set(KVO_PC_LIBS "")
  set(KVO_PC_LIBS_PRIVATE "-pthread")
endif()
configure_file("${CMAKE_CURRENT_LIST_DIR}/kvo.pc.in" "${PROJECT_BINARY_DIR}/kvo.pc" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/kvo.pc" DESTINATION "${KVO_PC_DESTINATION}")

# Every public header compiles on its own: one generated source per header
# that includes nothing else, built with the project's warnings.
if(KVO_BUILD_TESTS)
  set(kvo_header_sources "")
  get_target_property(kvo_headers kvo_frontend HEADER_SET_HEADERS)
  foreach(header IN LISTS kvo_headers)
    if(NOT header MATCHES "\\.h$")
      continue()
    endif()
    cmake_path(ABSOLUTE_PATH header BASE_DIRECTORY "${PROJECT_SOURCE_DIR}")
    cmake_path(RELATIVE_PATH header BASE_DIRECTORY "${PROJECT_SOURCE_DIR}/src")
    string(MAKE_C_IDENTIFIER "${header}" header_id)
    set(header_source "${PROJECT_BINARY_DIR}/header_check/${header_id}.cpp")
    file(CONFIGURE OUTPUT "${header_source}" CONTENT "#include \"${header}\"\n")
    list(APPEND kvo_header_sources "${header_source}")
  endforeach()
  add_library(kvo_header_check OBJECT ${kvo_header_sources})
  target_link_libraries(kvo_header_check PRIVATE kvo_frontend kvo_warnings)
endif()
