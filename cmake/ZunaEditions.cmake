# Both editions in one build: the instrument (Zuna) and the effect edition (ZunaFX) share
# every object except the few sources that differ between them (#if ZUNA_EDITION_FX).
#
# zuna_edition_sources(<library> <sources>...)
#   Names the sources of <library> that differ. The library keeps the instrument's objects;
#   the effect edition's are compiled once more, with ZUNA_EDITION_FX=1, into the object
#   library <library>_fx.
#
# zuna_edition_objects(<out> <link items>...)
#   Sets <out> to the effect edition's objects for a target linking <link items>: those of
#   every library with differing sources that the items link, directly or through others.
#   An effect-edition target lists these objects among its sources, so the linker takes them
#   ahead of the libraries' instrument copies, which it then never pulls from the archives.
#
# zuna_edition_libs(<out> <link items>...)
#   The same link items for the effect edition: the instrument's embedded description
#   bundle replaced by the effect edition's.

function(zuna_edition_sources library)
  add_library(${library}_fx OBJECT ${ARGN})
  target_compile_definitions(${library}_fx PRIVATE ZUNA_EDITION_FX=1)
  # The library's own compile settings and usage requirements.
  target_link_libraries(${library}_fx PRIVATE ${library} zuna_warnings)
  zuna_precompiled(${library}_fx ${library})
  if(ZUNA_ONLY_LABELLED)
    set_target_properties(${library}_fx PROPERTIES EXCLUDE_FROM_ALL TRUE)
  endif()
  set_property(GLOBAL APPEND PROPERTY ZUNA_EDITION_LIBRARIES ${library})
endfunction()

function(zuna_edition_objects out)
  zuna_link_closure(seen ${ARGN})
  get_property(libraries GLOBAL PROPERTY ZUNA_EDITION_LIBRARIES)
  set(objects "")
  foreach(library IN LISTS libraries)
    if(library IN_LIST seen)
      list(APPEND objects "$<TARGET_OBJECTS:${library}_fx>")
    endif()
  endforeach()
  set(${out} "${objects}" PARENT_SCOPE)
endfunction()

function(zuna_edition_libs out)
  set(libs "")
  foreach(item IN LISTS ARGN)
    string(REPLACE "zuna_resources_description>" "zuna_resources_description_fx>" item "${item}")
    list(APPEND libs "${item}")
  endforeach()
  set(${out} "${libs}" PARENT_SCOPE)
endfunction()

# zuna_effect_edition_of(<target> <fx target> OUTPUT_DIRECTORY <dir>)
#   Makes <fx target>, the effect edition of the plug-in <target>: the same sources, link and
#   settings as <target> has at the end of the folder, with the effect edition's objects and
#   description bundle, written as <dir>/ZunaFX.so.
function(zuna_effect_edition_of target fx)
  cmake_parse_arguments(ARG "" "OUTPUT_DIRECTORY" "" ${ARGN})
  cmake_language(EVAL CODE
    "cmake_language(DEFER CALL _zuna_effect_edition_of [[${target}]] [[${fx}]] [[${ARG_OUTPUT_DIRECTORY}]])")
endfunction()

function(_zuna_effect_edition_of target fx directory)
  get_target_property(sources ${target} SOURCES)
  get_target_property(links ${target} LINK_LIBRARIES)
  zuna_edition_libs(links ${links})
  zuna_edition_objects(objects ${links})
  add_library(${fx} MODULE ${sources} ${objects})
  target_link_libraries(${fx} PRIVATE ${links})
  foreach(property INCLUDE_DIRECTORIES COMPILE_DEFINITIONS COMPILE_OPTIONS LINK_OPTIONS LINK_DEPENDS PREFIX)
    get_target_property(value ${target} ${property})
    if(NOT value STREQUAL "value-NOTFOUND")
      set_property(TARGET ${fx} PROPERTY ${property} "${value}")
    endif()
  endforeach()
  get_target_property(value ${target} MANUALLY_ADDED_DEPENDENCIES)
  if(value)
    add_dependencies(${fx} ${value})
  endif()
  set_target_properties(${fx} PROPERTIES OUTPUT_NAME ZunaFX LIBRARY_OUTPUT_DIRECTORY "${directory}")
endfunction()
