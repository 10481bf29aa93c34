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
  if(KX_UNITY_BUILD)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON)
  endif()
endfunction()

# kx_check_links_alone(<library>): links every object of a static library into a throw-away
# shared object with nothing but the library's declared dependencies and no undefined symbol
# allowed. The build fails when the library calls into anything it does not declare, such as a
# layer above it (see "Library layers" in docs/ARCHITECTURE.md).
function(kx_check_links_alone lib)
  add_library(linkcheck_${lib} SHARED ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
  target_link_libraries(linkcheck_${lib} PRIVATE -Wl,--whole-archive ${lib} -Wl,--no-whole-archive)
  target_link_options(linkcheck_${lib} PRIVATE -Wl,--no-undefined)
  set_target_properties(linkcheck_${lib} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/linkcheck)
endfunction()

# kx_check_layers(<library>...): the libraries from the bottom layer up. Configuring fails when
# one of them links (directly or through its interface) one listed after itself.
function(kx_check_layers)
  set(_below "")
  foreach(_lib IN LISTS ARGN)
    get_target_property(_direct ${_lib} LINK_LIBRARIES)
    get_target_property(_interface ${_lib} INTERFACE_LINK_LIBRARIES)
    foreach(_dep IN LISTS _direct _interface)
      if(_dep IN_LIST ARGN AND NOT _dep IN_LIST _below)
        message(FATAL_ERROR "${_lib} links ${_dep}, which is not a layer below it")
      endif()
    endforeach()
    list(APPEND _below ${_lib})
  endforeach()
endfunction()
