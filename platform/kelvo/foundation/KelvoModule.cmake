# kelvo_add_module(NAME SOURCES ... [LIBS ...] [INFO Info.json] [IDENTIFIER id])
#
# Builds a user-space deliverable as a loadable module inside a bundle folder:
#   ${CMAKE_CURRENT_BINARY_DIR}/NAME.bundle/NAME.so
#   ${CMAKE_CURRENT_BINARY_DIR}/NAME.bundle/Info.json
# Info.json is the INFO file (text form) when given, else
# {"Executable": "NAME.so", "Identifier": IDENTIFIER or NAME}.
# The module links kelvo_foundation (shared with its host) and LIBS; the
# sources define the entry point with KELVO_MODULE_ENTRY (Module.h).
# In a host or test, the folder is $<TARGET_FILE_DIR:NAME>; add a dependency
# on NAME so the module is built first.
include_guard(GLOBAL)

function(kelvo_add_module name)
  cmake_parse_arguments(A "" "INFO;IDENTIFIER" "SOURCES;LIBS" ${ARGN})
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${name}.bundle)
  add_library(${name} MODULE ${A_SOURCES})
  target_link_libraries(${name} PRIVATE kelvo_foundation ${A_LIBS})
  set_target_properties(${name} PROPERTIES
    PREFIX ""
    SUFFIX ".so"
    LIBRARY_OUTPUT_DIRECTORY ${dir}
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  if(A_INFO)
    configure_file(${A_INFO} ${dir}/Info.json COPYONLY)
  else()
    if(NOT A_IDENTIFIER)
      set(A_IDENTIFIER ${name})
    endif()
    file(WRITE ${dir}/Info.json.in
      "{\n  \"Executable\": \"${name}.so\",\n  \"Identifier\": \"${A_IDENTIFIER}\"\n}\n")
    configure_file(${dir}/Info.json.in ${dir}/Info.json COPYONLY)
  endif()
endfunction()
