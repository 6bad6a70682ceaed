# SPDX-License-Identifier: Apache-2.0
# The program linked with its runtimes in it (KVO_STATIC_PROGRAM): a static
# position-independent executable where the toolchain makes one, so that
# its addresses are still chosen at random, else a static one, else one with
# only the C++ runtime in it. Such a program starts without the dynamic
# loader relocating the C++ runtime, which is most of a small source's run.
include(CheckLinkerFlag)

function(kvo_link_statically target)
  check_linker_flag(CXX -static-pie KVO_LINKS_STATIC_PIE)
  if(KVO_LINKS_STATIC_PIE)
    # Every object it links must be position-independent.
    set_target_properties(${target} kvo_frontend PROPERTIES POSITION_INDEPENDENT_CODE ON)
    target_link_options(${target} PRIVATE -static-pie)
    set(how "static PIE")
  else()
    check_linker_flag(CXX -static KVO_LINKS_STATIC)
    if(KVO_LINKS_STATIC)
      target_link_options(${target} PRIVATE -static)
      set(how "static")
    else()
      target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
      set(how "the C++ runtime static")
    endif()
  endif()
  message(STATUS "kvo is linked with its runtimes in it: ${how}")
endfunction()
