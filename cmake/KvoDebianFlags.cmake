# SPDX-License-Identifier: Apache-2.0
# The flags Debian builds its packages with, as dpkg-buildflags gives them,
# with every hardening feature on (fortified calls, stack protector, full
# RELRO with bind-now): for the build the package is made from.
find_program(KVO_DPKG_BUILDFLAGS dpkg-buildflags)
if(NOT KVO_DPKG_BUILDFLAGS)
  message(FATAL_ERROR "KVO_DEBIAN_FLAGS needs dpkg-buildflags (package dpkg-dev)")
endif()
foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
            ${KVO_DPKG_BUILDFLAGS} --get ${kind}
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    OUTPUT_VARIABLE debian_${kind} OUTPUT_STRIP_TRAILING_WHITESPACE
    COMMAND_ERROR_IS_FATAL ANY)
endforeach()
# Before the build type's own flags, whose optimisation level stands.
string(APPEND CMAKE_CXX_FLAGS " ${debian_CPPFLAGS} ${debian_CXXFLAGS}")
string(APPEND CMAKE_EXE_LINKER_FLAGS " ${debian_LDFLAGS}")
string(APPEND CMAKE_SHARED_LINKER_FLAGS " ${debian_LDFLAGS}")
