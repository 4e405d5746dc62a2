# Builds the page with Vite and lists its output for glib-compile-resources.
# Inputs: FRONTEND (the frontend folder), NPM, OUT (the XML to write).
if(NOT EXISTS ${FRONTEND}/node_modules)
  execute_process(COMMAND ${NPM} ci --no-audit --no-fund WORKING_DIRECTORY ${FRONTEND} COMMAND_ERROR_IS_FATAL ANY)
endif()
execute_process(COMMAND ${NPM} run build WORKING_DIRECTORY ${FRONTEND} COMMAND_ERROR_IS_FATAL ANY)
file(GLOB_RECURSE files RELATIVE ${FRONTEND}/dist ${FRONTEND}/dist/*)
list(SORT files)
set(xml "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gresources>\n  <gresource prefix=\"/cloud/tessivane/desktop/page\">\n")
foreach(f IN LISTS files)
  string(APPEND xml "    <file>${f}</file>\n")
endforeach()
string(APPEND xml "  </gresource>\n</gresources>\n")
file(WRITE ${OUT} ${xml})
