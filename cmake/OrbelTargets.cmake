# Shared helpers so every library, test and tool is declared the same way.
option(ORBEL_WERROR "Treat warnings as errors in native builds" ON)

if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(ORBEL_WARNINGS -Wall -Wextra -Wpedantic -Wshadow=local -Wnon-virtual-dtor)
else()
  set(ORBEL_WARNINGS -Wall -Wextra -Wpedantic -Wnon-virtual-dtor)
endif()
if(ORBEL_WERROR AND NOT EMSCRIPTEN)
  list(APPEND ORBEL_WARNINGS -Werror)
endif()

set(ORBEL_SANITIZER_FLAGS)
if(ORBEL_SANITIZE)
  set(ORBEL_SANITIZER_FLAGS -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
endif()

function(orbel_apply_common target)
  target_compile_options(${target} PRIVATE ${ORBEL_WARNINGS} ${ORBEL_SANITIZER_FLAGS})
  if(ORBEL_SANITIZE)
    target_link_options(${target} PRIVATE ${ORBEL_SANITIZER_FLAGS})
  endif()
endfunction()

# orbel_library(<target> DIR <dir> [DEPS ...] [PRIVATE_DEPS ...])
# Sources are every .cpp under <dir>/src; public headers live in <dir>/include.
function(orbel_library target)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp")
  if(NOT _srcs)
    # A library whose code has not landed yet still takes part in the dependency order.
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE "${CMAKE_CURRENT_SOURCE_DIR}/include")
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
    add_library(orbel::${target} ALIAS ${target})
    return()
  endif()
  add_library(${target} STATIC ${_srcs})
  add_library(orbel::${target} ALIAS ${target})
  target_include_directories(${target}
    PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/include"
    PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/src")
  target_link_libraries(${target} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  orbel_apply_common(${target})
  if(ORBEL_SANITIZE)
    target_link_options(${target} INTERFACE ${ORBEL_SANITIZER_FLAGS})
  endif()
endfunction()

# orbel_tests(<target> [DEPS ...]): one GoogleTest executable from <dir>/tests/*.cpp.
function(orbel_tests target)
  if(EMSCRIPTEN OR NOT ORBEL_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp")
  if(NOT _srcs)
    return()
  endif()
  add_executable(${target} ${_srcs})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(${target} PRIVATE
    ORBEL_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    ORBEL_OUTPUT_DIR="${ORBEL_OUTPUT_DIR}")
  orbel_apply_common(${target})
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)
endfunction()
