# Fixed build values shared by the command-line tool and the desktop shell.
set(ORBEL_PRODUCT_NAME "Orbel Editor")
set(ORBEL_APP_VERSION "${PROJECT_VERSION}")
set(ORBEL_FORMAT_VERSION "0.72.0")
set(ORBEL_SHELL_PACKAGE "orbel-editor-desktop")
set(ORBEL_APP_IDENTIFIER "app.orbel.editor")

# The commit is read at configure time; a tree without git history builds with zeros
# so the value always has its 40-digit shape.
execute_process(
  COMMAND git rev-parse HEAD
  WORKING_DIRECTORY "${CMAKE_SOURCE_DIR}"
  OUTPUT_VARIABLE ORBEL_BUILD_COMMIT
  OUTPUT_STRIP_TRAILING_WHITESPACE
  ERROR_QUIET
  RESULT_VARIABLE _orbel_git_rc)
if(NOT _orbel_git_rc EQUAL 0 OR NOT ORBEL_BUILD_COMMIT MATCHES "^[0-9a-f]+$")
  set(ORBEL_BUILD_COMMIT "0000000000000000000000000000000000000000")
endif()

configure_file("${CMAKE_SOURCE_DIR}/cmake/build_info.h.in"
               "${CMAKE_BINARY_DIR}/generated/orbel/build_info.h" @ONLY)
add_library(orbel_build_info INTERFACE)
target_include_directories(orbel_build_info INTERFACE "${CMAKE_BINARY_DIR}/generated")
