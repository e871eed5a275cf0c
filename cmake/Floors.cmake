# expose_headers(target [HEADERS a.h ...]): the target's include path holds links to its own
# headers (by default every header of its folder) under the folder's name, and nothing else.
# So "db/EnergyDb.h" is found only by code that links db, and a folder that includes a header of
# a library it does not link fails to build, instead of pulling in a layer it should not know.
function(expose_headers target)
  cmake_parse_arguments(E "" "" "HEADERS" ${ARGN})
  if(NOT E_HEADERS)
    file(GLOB E_HEADERS CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
         ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  endif()
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  set(root ${PROJECT_BINARY_DIR}/include/${target})
  file(REMOVE_RECURSE ${root})
  foreach(header IN LISTS E_HEADERS)
    set(link ${root}/${folder}/${header})
    get_filename_component(linkDir ${link} DIRECTORY)
    file(MAKE_DIRECTORY ${linkDir})
    file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR}/${header} ${link} SYMBOLIC)
  endforeach()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${root})
  else()
    target_include_directories(${target} PUBLIC ${root})
  endif()
endfunction()

# check_floors(lib ...): the project's libraries bottom up; each may link only those named before
# it. So no arrow runs from a lower floor to a higher one, and there is no circle.
function(check_floors)
  set(below "")
  foreach(target IN LISTS ARGN)
    get_target_property(links ${target} LINK_LIBRARIES)
    get_target_property(interfaceLinks ${target} INTERFACE_LINK_LIBRARIES)
    foreach(dependency IN LISTS links interfaceLinks)
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" dependency "${dependency}")
      if(dependency IN_LIST ARGN AND NOT dependency IN_LIST below)
        message(FATAL_ERROR "${target} links ${dependency}, which is not on a floor below it")
      endif()
    endforeach()
    list(APPEND below ${target})
  endforeach()
endfunction()
