# Installs the kvo executable, the front-end library with its headers and the
# manual page, and a CMake package so that another project can write
#   find_package(kvo CONFIG REQUIRED)
#   target_link_libraries(app PRIVATE kvo::frontend)
# and include <kvo/core/Parser/Parser.h>.

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(KVO_CONFIG_DESTINATION "${CMAKE_INSTALL_LIBDIR}/cmake/kvo")

# The public headers, relative to src/. They include each other by relative
# paths, so they keep this layout under <prefix>/include/kvo.
set(KVO_PUBLIC_HEADERS
  core/Lexer.h
  core/Tokenizer.h
  core/Tools.h
  core/Parser/ParserToken.h
  core/Parser/ASTNode.h
  core/Parser/Parser.h)

target_include_directories(kvo_frontend PUBLIC $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
set_target_properties(kvo_frontend PROPERTIES EXPORT_NAME frontend)

# A static library lists its private dependencies in its interface as
# link-only entries, and export would then ask for kvo_warnings to be
# exported too. It carries compile options only, nothing to link, so the
# entry is dropped rather than shipping the warning flags as a target.
get_target_property(kvo_frontend_interface kvo_frontend INTERFACE_LINK_LIBRARIES)
list(REMOVE_ITEM kvo_frontend_interface "$<LINK_ONLY:kvo_warnings>")
set_target_properties(kvo_frontend PROPERTIES INTERFACE_LINK_LIBRARIES "${kvo_frontend_interface}")

install(TARGETS kvo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS kvo_frontend EXPORT kvoTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
foreach(header IN LISTS KVO_PUBLIC_HEADERS)
  get_filename_component(header_dir "${header}" DIRECTORY)
  install(FILES "${PROJECT_SOURCE_DIR}/src/${header}"
    DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}/kvo/${header_dir}")
endforeach()
# The vocabulary list that core/Tokenizer.h and core/Parser/ParserToken.h include.
install(FILES "${PROJECT_SOURCE_DIR}/src/core/Vocabulary.def"
  DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}/kvo/core")
install(FILES "${PROJECT_SOURCE_DIR}/docs/kvo.1" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")

install(EXPORT kvoTargets NAMESPACE kvo:: DESTINATION "${KVO_CONFIG_DESTINATION}")
configure_package_config_file("${CMAKE_CURRENT_LIST_DIR}/kvoConfig.cmake.in"
  "${PROJECT_BINARY_DIR}/kvoConfig.cmake"
  INSTALL_DESTINATION "${KVO_CONFIG_DESTINATION}")
# Before 1.0 a new minor version may change the interface.
write_basic_package_version_file("${PROJECT_BINARY_DIR}/kvoConfigVersion.cmake"
  COMPATIBILITY SameMinorVersion)
install(FILES "${PROJECT_BINARY_DIR}/kvoConfig.cmake" "${PROJECT_BINARY_DIR}/kvoConfigVersion.cmake"
  DESTINATION "${KVO_CONFIG_DESTINATION}")

# Every public header compiles on its own: one generated source per header
# that includes nothing else, built with the project's warnings.
if(KVO_BUILD_TESTS)
  set(kvo_header_sources "")
  foreach(header IN LISTS KVO_PUBLIC_HEADERS)
    string(MAKE_C_IDENTIFIER "${header}" header_id)
    set(header_source "${PROJECT_BINARY_DIR}/header_check/${header_id}.cpp")
    file(CONFIGURE OUTPUT "${header_source}" CONTENT "#include \"${header}\"\n")
    list(APPEND kvo_header_sources "${header_source}")
  endforeach()
  add_library(kvo_header_check OBJECT ${kvo_header_sources})
  target_link_libraries(kvo_header_check PRIVATE kvo_frontend kvo_warnings)
endif()
