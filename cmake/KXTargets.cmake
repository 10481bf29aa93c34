# Sources of a folder tree, found again whenever a file is added or removed.
function(kx_glob_sources out dir)
  file(GLOB_RECURSE _src CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/${dir}/*.cpp ${CMAKE_SOURCE_DIR}/${dir}/*.c)
  set(${out} ${_src} PARENT_SCOPE)
endfunction()

# A library whose folder may still be empty: an empty translation unit keeps it linkable.
function(kx_add_library name kind)
  set(_src ${ARGN})
  if(NOT _src)
    set(_src ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  add_library(${name} ${kind} ${_src})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  set_target_properties(${name} PROPERTIES LINK_INTERFACE_MULTIPLICITY 3)
endfunction()
