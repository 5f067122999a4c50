# Run by the build for one layer: every quoted include of a path with a folder must name one
# of the folders the layer may include. -DLAYER, -DALLOWED (a list), -DSOURCES (a file that
# lists the sources), -DCHECKED (touched when all pass).
file(READ ${SOURCES} sources)
cmake_minimum_required(VERSION 3.25)
set(refused 0)
foreach(source IN LISTS sources)
  file(STRINGS ${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]+/[^\"]+\"")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE ".*\"([^\"]+)\".*" "\\1" header "${line}")
    get_filename_component(folder ${header} DIRECTORY)
    if(NOT folder IN_LIST ALLOWED)
      message(SEND_ERROR "${source}: the ${LAYER} layer may not include \"${header}\": "
                         "${folder}/ is not a layer that it stands on")
      math(EXPR refused "${refused} + 1")
    endif()
  endforeach()
endforeach()
if(refused GREATER 0)
  message(FATAL_ERROR "${refused} include(s) reach above the ${LAYER} layer")
endif()
file(TOUCH ${CHECKED})
