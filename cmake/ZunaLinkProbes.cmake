# Link probes: a call against the layer table fails the build at the layer that makes it.
#
# The layer libraries are static, so a call into a library a target does not link only fails
# when some program links both, often far from the call, or never when every program
# happens to link the callee. A probe links the objects of one library into a shared library
# of their own with every symbol resolved (--no-undefined) against only what the library
# links itself, and each project library among those, directly or through others, must
# belong to a layer the library's layer may use (the table of tools/check-layers; a library
# belongs to the layer of the folder that makes it). A call into any other library fails to
# link, and so does a link declared against the table.
#
# zuna_link_probe(<library>) makes <library>_linkcheck, built with everything; zuna_library()
# calls it for every library it makes. The check runs at the end of the configure, when every
# library named exists.
#
# Sanitizer builds make no probes: clang's sanitizers leave their runtime unresolved in a
# shared library, and the sanitizer stages build only what their suites need.

# zuna_link_closure(<out> <link items>...): the link items and everything they link in turn,
# through link-only and whole-archive wrappers and aliases, each once.
function(zuna_link_closure out)
  set(pending ${ARGN})
  set(seen "")
  while(pending)
    list(POP_FRONT pending item)
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" item "${item}")
    if(item MATCHES "^\\$<LINK_LIBRARY:[A-Z_]+,(.*)>$")
      string(REPLACE "," ";" items "${CMAKE_MATCH_1}")
      list(PREPEND pending ${items})
      continue()
    endif()
    if(item IN_LIST seen OR NOT TARGET "${item}")
      continue()
    endif()
    list(APPEND seen "${item}")
    get_target_property(aliased "${item}" ALIASED_TARGET)
    if(aliased)
      list(APPEND pending "${aliased}")
      continue()
    endif()
    get_target_property(type "${item}" TYPE)
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(links "${item}" LINK_LIBRARIES)
      if(links)
        list(APPEND pending ${links})
      endif()
    endif()
    get_target_property(links "${item}" INTERFACE_LINK_LIBRARIES)
    if(links)
      list(APPEND pending ${links})
    endif()
  endwhile()
  set(${out} "${seen}" PARENT_SCOPE)
endfunction()

function(zuna_link_probe library)
  if(NOT ZUNA_SANITIZE AND NOT ZUNA_ONLY_LABELLED)
    cmake_language(EVAL CODE
      "cmake_language(DEFER DIRECTORY [[${PROJECT_SOURCE_DIR}]] CALL _zuna_link_probe [[${library}]])")
  endif()
endfunction()

# The layer table, read once from tools/check-layers: ZUNA_LAYERS (lowest first), and for
# each layer ZUNA_LAYER_<name>_FOLDERS and ZUNA_LAYER_<name>_USES.
function(_zuna_read_layer_table)
  get_property(read GLOBAL PROPERTY ZUNA_LAYERS SET)
  if(read)
    return()
  endif()
  set(script "${PROJECT_SOURCE_DIR}/tools/check-layers")
  set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${script}")
  execute_process(COMMAND "${script}" --list OUTPUT_VARIABLE listing RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "Link probes: ${script} --list failed (${status})")
  endif()
  string(REPLACE "\n" ";" lines "${listing}")
  set(layers "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^  ([a-z]+) +([^ ].*)$")
      set(layer "${CMAKE_MATCH_1}")
      list(APPEND layers "${layer}")
      separate_arguments(folders UNIX_COMMAND "${CMAKE_MATCH_2}")
      set_property(GLOBAL PROPERTY ZUNA_LAYER_${layer}_FOLDERS ${folders})
      set_property(GLOBAL PROPERTY ZUNA_LAYER_${layer}_USES ${layer})
    elseif(line MATCHES "^ +uses: (.*)$" AND layer)
      string(REPLACE ", " ";" uses "${CMAKE_MATCH_1}")
      list(REMOVE_ITEM uses "(nothing)")
      set_property(GLOBAL APPEND PROPERTY ZUNA_LAYER_${layer}_USES ${uses})
    endif()
  endforeach()
  if(NOT layers)
    message(FATAL_ERROR "Link probes: no layer table in the output of ${script} --list")
  endif()
  set_property(GLOBAL PROPERTY ZUNA_LAYERS ${layers})
endfunction()

# Sets <out> to the layer of the project library <target>: that of the longest table folder
# holding the folder that makes it, or empty.
function(_zuna_layer_of out target)
  get_target_property(dir ${target} SOURCE_DIR)
  file(RELATIVE_PATH dir "${PROJECT_SOURCE_DIR}" "${dir}")
  set(best "")
  set(best_length 0)
  get_property(layers GLOBAL PROPERTY ZUNA_LAYERS)
  foreach(layer IN LISTS layers)
    get_property(folders GLOBAL PROPERTY ZUNA_LAYER_${layer}_FOLDERS)
    foreach(folder IN LISTS folders)
      string(LENGTH "${folder}" length)
      string(FIND "${dir}/" "${folder}" at)
      if(at EQUAL 0 AND length GREATER best_length)
        set(best "${layer}")
        set(best_length ${length})
      endif()
    endforeach()
  endforeach()
  set(${out} "${best}" PARENT_SCOPE)
endfunction()

function(_zuna_link_probe library)
  _zuna_read_layer_table()
  _zuna_layer_of(layer ${library})
  if(NOT layer)
    message(FATAL_ERROR "Link probe of ${library}: its folder is in no layer of tools/check-layers")
  endif()
  get_property(allowed GLOBAL PROPERTY ZUNA_LAYER_${layer}_USES)
  get_target_property(links ${library} LINK_LIBRARIES)
  if(NOT links)
    set(links "")
  endif()
  # Outside (imported) libraries and interface targets (the warning flags) carry no project
  # code; every other library the probe would link must be of a layer this one uses.
  zuna_link_closure(closure ${links})
  foreach(item IN LISTS closure)
    get_target_property(imported ${item} IMPORTED)
    get_target_property(type ${item} TYPE)
    if(imported OR type STREQUAL "INTERFACE_LIBRARY")
      continue()
    endif()
    _zuna_layer_of(item_layer ${item})
    if(NOT item_layer IN_LIST allowed)
      list(JOIN allowed ", " uses)
      message(FATAL_ERROR "Link probe of ${library} (layer ${layer}): it links ${item}, directly or "
                          "through the libraries it links, which is of layer '${item_layer}'; "
                          "layer ${layer} uses only: ${uses}")
    endif()
  endforeach()
  set(probe ${library}_linkcheck)
  add_library(${probe} SHARED $<TARGET_OBJECTS:${library}>)
  target_link_libraries(${probe} PRIVATE ${links})
  target_link_options(${probe} PRIVATE "LINKER:--no-undefined" "LINKER:--strip-debug")
  set_target_properties(${probe} PROPERTIES LINKER_LANGUAGE CXX
                        LIBRARY_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/linkcheck")
endfunction()
