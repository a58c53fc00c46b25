# orbel_wasm_module(<name> SOURCES ... DEPS ...): an embind ES module <name>.mjs + <name>.wasm
# in ${ORBEL_OUTPUT_DIR}/wasm, loadable unchanged by Node and browsers.
function(orbel_wasm_module name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  set(target ${name}-wasm)
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS})
  target_compile_options(${target} PRIVATE ${ORBEL_WARNINGS})
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME ${name}
    SUFFIX ".mjs"
    RUNTIME_OUTPUT_DIRECTORY "${ORBEL_OUTPUT_DIR}/wasm")
  target_link_options(${target} PRIVATE
    --bind
    -sMODULARIZE=1
    -sEXPORT_ES6=1
    -sENVIRONMENT=web,worker
    -sALLOW_MEMORY_GROWTH=1
    -sEXPORT_NAME=createModule
    -sFILESYSTEM=0
    -O2)
endfunction()
