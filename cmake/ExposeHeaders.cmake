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
