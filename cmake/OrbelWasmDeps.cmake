# WebAssembly builds take their C libraries from a prefix that scripts/wasm-deps
# builds from Debian's source packages, and header-only libraries from a folder
# that holds nothing but their own directories (never /usr/include).
set(ORBEL_WASM_PREFIX "$ENV{HOME}/.cache/orbel/wasm-deps" CACHE PATH "Prefix of the WebAssembly C libraries")
set(ORBEL_WASM_HEADERS "${CMAKE_BINARY_DIR}/header-only")
file(MAKE_DIRECTORY "${ORBEL_WASM_HEADERS}")
if(NOT EXISTS "${ORBEL_WASM_HEADERS}/nlohmann")
  file(CREATE_LINK /usr/include/nlohmann "${ORBEL_WASM_HEADERS}/nlohmann" SYMBOLIC)
endif()

if(NOT EXISTS "${ORBEL_WASM_HEADERS}/tiny_gltf.h")
  file(CREATE_LINK /usr/include/tiny_gltf.h "${ORBEL_WASM_HEADERS}/tiny_gltf.h" SYMBOLIC)
endif()

add_library(nlohmann_json INTERFACE)
target_include_directories(nlohmann_json SYSTEM INTERFACE "${ORBEL_WASM_HEADERS}")
add_library(nlohmann_json::nlohmann_json ALIAS nlohmann_json)

if(NOT EXISTS "${ORBEL_WASM_PREFIX}/lib/libz.a")
  message(FATAL_ERROR "zlib for WebAssembly is missing in ${ORBEL_WASM_PREFIX}; run scripts/wasm-deps")
endif()
add_library(ZLIB::ZLIB STATIC IMPORTED)
set_target_properties(ZLIB::ZLIB PROPERTIES
  IMPORTED_LOCATION "${ORBEL_WASM_PREFIX}/lib/libz.a"
  INTERFACE_INCLUDE_DIRECTORIES "${ORBEL_WASM_PREFIX}/include")

# The GLU tessellator (libtess only) fills extruded outlines.
if(NOT EXISTS "${ORBEL_WASM_PREFIX}/lib/libGLU.a")
  message(FATAL_ERROR "the GLU tessellator for WebAssembly is missing in ${ORBEL_WASM_PREFIX}; run scripts/wasm-deps")
endif()
add_library(orbel_glu STATIC IMPORTED)
set_target_properties(orbel_glu PROPERTIES
  IMPORTED_LOCATION "${ORBEL_WASM_PREFIX}/lib/libGLU.a"
  INTERFACE_INCLUDE_DIRECTORIES "${ORBEL_WASM_PREFIX}/include")

# HarfBuzz shapes text and draws glyph outlines.
if(NOT EXISTS "${ORBEL_WASM_PREFIX}/lib/libharfbuzz.a")
  message(FATAL_ERROR "HarfBuzz for WebAssembly is missing in ${ORBEL_WASM_PREFIX}; run scripts/wasm-deps")
endif()
add_library(orbel_harfbuzz STATIC IMPORTED)
set_target_properties(orbel_harfbuzz PROPERTIES
  IMPORTED_LOCATION "${ORBEL_WASM_PREFIX}/lib/libharfbuzz.a"
  INTERFACE_INCLUDE_DIRECTORIES "${ORBEL_WASM_PREFIX}/include/harfbuzz")

# kissfft runs the audio analysis's FFT, in single precision like Debian's.
if(NOT EXISTS "${ORBEL_WASM_PREFIX}/lib/libkissfft-float.a")
  message(FATAL_ERROR "kissfft for WebAssembly is missing in ${ORBEL_WASM_PREFIX}; run scripts/wasm-deps")
endif()
add_library(kissfft::kissfft-float STATIC IMPORTED)
set_target_properties(kissfft::kissfft-float PROPERTIES
  IMPORTED_LOCATION "${ORBEL_WASM_PREFIX}/lib/libkissfft-float.a"
  INTERFACE_COMPILE_DEFINITIONS "kiss_fft_scalar=float"
  INTERFACE_INCLUDE_DIRECTORIES "${ORBEL_WASM_PREFIX}/include/kissfft")

# -O2 with native wasm exceptions is the measured sweet spot for this toolchain.
set(CMAKE_CXX_FLAGS_RELEASE "-O2 -DNDEBUG" CACHE STRING "" FORCE)
set(CMAKE_C_FLAGS_RELEASE "-O2 -DNDEBUG" CACHE STRING "" FORCE)
add_compile_options(-fwasm-exceptions)
add_link_options(-fwasm-exceptions)
list(APPEND CMAKE_MODULE_PATH "${CMAKE_SOURCE_DIR}/cmake")
