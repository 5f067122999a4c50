# The libraries stand in layers, lowest first; each may include only its own folders and those
# of the layers it uses, and the hub only base, net and wire. A layer's sources are found by
# folder, so that a new file needs no build edit. Every build checks each layer's includes
# before compiling it: an include of a folder above refuses the build.

# zandrel_layer(<name> FOLDERS <folders under src/> [USES <layers>] [LINKS <targets>]
#               [EXCLUDE <files>] [ROOT <folder, default src/>] [INCLUDED_AS <folder>])
# makes the static library zandrel_<name>. A folder "*/view" means every view folder, "." the
# root itself, which others then include as INCLUDED_AS/ (the hub's "hub/").
function(zandrel_layer name)
  cmake_parse_arguments(L "" "ROOT;INCLUDED_AS" "FOLDERS;USES;LINKS;EXCLUDE" ${ARGN})
  if(NOT L_ROOT)
    set(L_ROOT ${CMAKE_SOURCE_DIR}/src)
  endif()
  set(sources "")
  set(folders "")
  foreach(folder IN LISTS L_FOLDERS)
    if(folder STREQUAL "*/view")
      file(GLOB views LIST_DIRECTORIES true RELATIVE ${L_ROOT} ${L_ROOT}/*/view)
      list(APPEND folders ${views})
    else()
      list(APPEND folders ${folder})
    endif()
  endforeach()
  foreach(folder IN LISTS folders)
    set(dir ${L_ROOT}/${folder})
    if(folder STREQUAL ".")
      set(dir ${L_ROOT})
    endif()
    file(GLOB found CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.h)
    list(APPEND sources ${found})
  endforeach()
  if(L_INCLUDED_AS)
    list(APPEND folders ${L_INCLUDED_AS})
  endif()
  foreach(excluded IN LISTS L_EXCLUDE)
    list(REMOVE_ITEM sources ${L_ROOT}/${excluded})
  endforeach()

  # What this layer may include: its own folders and everything its layers may include.
  set(allowed ${folders})
  foreach(used IN LISTS L_USES)
    get_property(below GLOBAL PROPERTY zandrel_layer_folders_${used})
    list(APPEND allowed ${below})
  endforeach()
  list(REMOVE_DUPLICATES allowed)
  set_property(GLOBAL PROPERTY zandrel_layer_folders_${name} ${allowed})
  foreach(folder IN LISTS folders)
    set_property(GLOBAL PROPERTY zandrel_layer_of_${folder} ${name})
  endforeach()

  set(checked ${CMAKE_CURRENT_BINARY_DIR}/layer_${name}.checked)
  set(list_file ${CMAKE_CURRENT_BINARY_DIR}/layer_${name}.sources)
  file(WRITE ${list_file}.in "${sources}")
  configure_file(${list_file}.in ${list_file} COPYONLY)
  add_custom_command(OUTPUT ${checked}
    COMMAND ${CMAKE_COMMAND} -DLAYER=${name} "-DALLOWED=${allowed}" -DSOURCES=${list_file}
            -DCHECKED=${checked} -P ${CMAKE_SOURCE_DIR}/cmake/check_layer_includes.cmake
    DEPENDS ${sources} ${list_file} ${CMAKE_SOURCE_DIR}/cmake/check_layer_includes.cmake
    COMMENT "Checking the includes of the ${name} layer" VERBATIM)

  add_library(zandrel_${name} STATIC ${sources} ${checked})
  set(used_targets "")
  foreach(used IN LISTS L_USES)
    list(APPEND used_targets zandrel_${used})
  endforeach()
  target_link_libraries(zandrel_${name} PUBLIC zandrel_build_options ${used_targets} ${L_LINKS})
  target_include_directories(zandrel_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
endfunction()

# zandrel_included_layers(<out> <file> [FOLLOW <folder>]) gives the layers whose headers the
# file includes, following includes of headers in <folder> (beside the file's own tree), so
# that a program links what it uses and no more.
function(zandrel_included_layers out file)
  cmake_parse_arguments(I "" "FOLLOW" "" ${ARGN})
  get_filename_component(root ${file} DIRECTORY)
  get_filename_component(root ${root} DIRECTORY)
  set(queue ${file})
  set(seen "")
  set(layers "")
  while(queue)
    list(POP_FRONT queue current)
    file(STRINGS ${current} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]+/[^\"]+\"")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE ".*\"([^\"]+)\".*" "\\1" header "${line}")
      get_filename_component(folder ${header} DIRECTORY)
      if(I_FOLLOW AND folder STREQUAL I_FOLLOW)
        set(path ${root}/${header})
        if(EXISTS ${path} AND NOT path IN_LIST seen)
          list(APPEND seen ${path})
          list(APPEND queue ${path})
        endif()
      else()
        get_property(layer GLOBAL PROPERTY zandrel_layer_of_${folder})
        if(layer)
          list(APPEND layers ${layer})
        endif()
      endif()
    endforeach()
  endwhile()
  list(REMOVE_DUPLICATES layers)
  set(${out} ${layers} PARENT_SCOPE)
  set(${out}_followed ${seen} PARENT_SCOPE)
endfunction()
