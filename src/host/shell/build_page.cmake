# Builds the page with Vite and lists its output for glib-compile-resources.
# Inputs: FRONTEND (the frontend folder), NPM, OUT (the XML to write).
if(NOT EXISTS ${FRONTEND}/node_modules)
  execute_process(COMMAND ${NPM} ci --no-audit --no-fund WORKING_DIRECTORY ${FRONTEND} COMMAND_ERROR_IS_FATAL ANY)
endif()
execute_process(COMMAND ${NPM} run build WORKING_DIRECTORY ${FRONTEND} COMMAND_ERROR_IS_FATAL ANY)
# The colour emoji font travels with the page, from Debian's package, so that
# emoji show in colour also where the system has no such font (the program
# is installed without root and cannot add one); its licence goes with it.
set(emoji_font /usr/share/fonts/truetype/noto/NotoColorEmoji.ttf)
set(emoji_licence /usr/share/doc/fonts-noto-color-emoji/copyright)
if(NOT EXISTS ${emoji_font} OR NOT EXISTS ${emoji_licence})
  message(FATAL_ERROR "${emoji_font} is missing: scripts/deps installs fonts-noto-color-emoji")
endif()
file(COPY ${emoji_font} DESTINATION ${FRONTEND}/dist/fonts)
file(COPY_FILE ${emoji_licence} ${FRONTEND}/dist/fonts/NotoColorEmoji-LICENSE.txt)
file(GLOB_RECURSE files RELATIVE ${FRONTEND}/dist ${FRONTEND}/dist/*)
list(SORT files)
set(xml "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gresources>\n  <gresource prefix=\"/cloud/tessivane/desktop/page\">\n")
foreach(f IN LISTS files)
  string(APPEND xml "    <file>${f}</file>\n")
endforeach()
string(APPEND xml "  </gresource>\n</gresources>\n")
file(WRITE ${OUT} ${xml})
