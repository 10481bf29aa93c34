# cmake -D PROGRAM=<test program> -D OUTPUT=<file> -D WORKING_DIRECTORY=<dir> -D TIMEOUT=<s>
#       -D "ALONE=<Suite.Test;...>" [-D LABEL=<label>] [-D "TSAN=<Suite;...>"]
#       [-D COSTS=<recorded times> -D QUICK=<s>] -P KXTestSuites.cmake
#
# Lists the tests of a GoogleTest program and writes the CTest cases that run them: one case per
# test suite (a process runs every test of the suite, in order), and a case of its own for each
# test named in ALONE. Starting a sanitized test program costs more processor time than most
# tests take, so a process per test spent a large part of the test run on starting processes.
# The tests named in ALONE need a process of their own (what an earlier test left in the process,
# such as freed memory it keeps, would change what they measure). The cases of the suites named in
# TSAN (as CTest names them: "Suite", or "Prefix/Suite" for a parameterised one) also carry the
# label "tsan": the ThreadSanitizer build runs those.
#
# The suites whose case took less than QUICK seconds in the recorded times of COSTS (CTest's cost
# file: "<case> <runs> <seconds>" a line) share one case of the program, "<program>_quick" (and
# "<program>_quick_tsan" for those named in TSAN): most of such a case was the start of a
# sanitized program, which they now pay once. A suite missing from the record, or with a test
# that runs alone, keeps its own case.
cmake_minimum_required(VERSION 3.20)
foreach(_var PROGRAM OUTPUT WORKING_DIRECTORY TIMEOUT)
  if(NOT DEFINED ${_var})
    message(FATAL_ERROR "KXTestSuites.cmake: ${_var} is not set")
  endif()
endforeach()

execute_process(COMMAND "${PROGRAM}" --gtest_list_tests
  WORKING_DIRECTORY "${WORKING_DIRECTORY}"
  OUTPUT_VARIABLE _listing ERROR_VARIABLE _errors RESULT_VARIABLE _rc TIMEOUT 120)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --gtest_list_tests failed (${_rc}):\n${_listing}\n${_errors}")
endif()

# The listing: a suite's name ending in "." on a line of its own, then its tests indented; either
# may be followed by a comment ("# GetParam() = ...").
string(REPLACE ";" "\\;" _listing "${_listing}")
string(REPLACE "\n" ";" _lines "${_listing}")
set(_suites "")
set(_suite "")
foreach(_line IN LISTS _lines)
  string(REGEX REPLACE "#.*" "" _name "${_line}")
  string(STRIP "${_name}" _name)
  if(_name STREQUAL "")
    continue()
  endif()
  if(_line MATCHES "^[ \t]")
    if(_suite STREQUAL "")
      message(FATAL_ERROR "${PROGRAM}: test ${_name} outside a suite")
    endif()
    list(APPEND _tests_${_suite_id} "${_name}")
  else()
    string(REGEX REPLACE "\\.$" "" _suite "${_name}")
    string(MAKE_C_IDENTIFIER "${_suite}" _suite_id)
    list(APPEND _suites "${_suite}")
    set(_tests_${_suite_id} "")
  endif()
endforeach()

# Names and arguments are written as bracket arguments, which take every character as it is.
# A case of one test shows as skipped when GoogleTest skipped it. A suite's case does not: CTest
# takes a match of that expression as a skip whatever the exit code, which would hide a failed
# test beside a skipped one.
set(_text "")
function(_kx_add_case name filter properties)
  set(_case_labels "${_labels}")
  if(_suite IN_LIST TSAN)
    if(_case_labels STREQUAL "")
      set(_case_labels " LABELS [=[tsan]=]")
    else()
      set(_case_labels " LABELS [=[${LABEL};tsan]=]")
    endif()
  endif()
  string(APPEND _text "add_test([=[${name}]=] [=[${PROGRAM}]=] [=[--gtest_filter=${filter}]=]"
    " --gtest_also_run_disabled_tests)\n"
    "set_tests_properties([=[${name}]=] PROPERTIES WORKING_DIRECTORY [=[${WORKING_DIRECTORY}]=]"
    " TIMEOUT ${TIMEOUT}${_case_labels}${properties})\n")
  set(_text "${_text}" PARENT_SCOPE)
endfunction()
set(_single " SKIP_REGULAR_EXPRESSION [==[\\[  SKIPPED \\]]==]")
# Every case carries its program's label (ctest -L), when one is given.
set(_labels "")
if(DEFINED LABEL AND NOT LABEL STREQUAL "")
  set(_labels " LABELS [=[${LABEL}]=]")
endif()

set(_recorded "")
if(DEFINED COSTS AND DEFINED QUICK AND EXISTS "${COSTS}")
  file(STRINGS "${COSTS}" _cost_lines)
  foreach(_line IN LISTS _cost_lines)
    if(_line MATCHES "^([^ ]+) [0-9]+ ([0-9.]+)$")
      set(_case_name "${CMAKE_MATCH_1}")
      string(MAKE_C_IDENTIFIER "${_case_name}" _case_id)
      set(_cost_${_case_id} "${CMAKE_MATCH_2}")
    endif()
  endforeach()
endif()
set(_quick "")
set(_quick_tsan "")

foreach(_suite IN LISTS _suites)
  string(MAKE_C_IDENTIFIER "${_suite}" _suite_id)
  set(_shared "")
  set(_alone "")
  foreach(_test IN LISTS _tests_${_suite_id})
    if("${_suite}.${_test}" IN_LIST ALONE)
      list(APPEND _alone "${_suite}.${_test}")
    else()
      list(APPEND _shared "${_suite}.${_test}")
    endif()
  endforeach()
  list(LENGTH _shared _count)
  # The case this suite would have, and its recorded time.
  if(_count EQUAL 1)
    set(_case_name "${_shared}")
  else()
    set(_case_name "${_suite}")
  endif()
  string(MAKE_C_IDENTIFIER "${_case_name}" _case_id)
  if(_count GREATER 0 AND NOT _alone AND DEFINED _cost_${_case_id})
    if(_cost_${_case_id} LESS QUICK)
      if(_suite IN_LIST TSAN)
        list(APPEND _quick_tsan "${_suite}.*")
      else()
        list(APPEND _quick "${_suite}.*")
      endif()
      continue()
    endif()
  endif()
  if(_count EQUAL 1)
    _kx_add_case("${_shared}" "${_shared}" "${_single}")
  elseif(_count GREATER 1)
    if(_alone)
      list(JOIN _alone ":" _excluded)
      _kx_add_case("${_suite}" "${_suite}.*-${_excluded}" "")
    else()
      _kx_add_case("${_suite}" "${_suite}.*" "")
    endif()
  endif()
  foreach(_test IN LISTS _alone)
    _kx_add_case("${_test}" "${_test}" "${_single}")
  endforeach()
endforeach()

get_filename_component(_program_name "${PROGRAM}" NAME)
if(_quick)
  list(JOIN _quick ":" _filter)
  set(_suite "")
  _kx_add_case("${_program_name}_quick" "${_filter}" "")
endif()
if(_quick_tsan)
  list(JOIN _quick_tsan ":" _filter)
  set(_suite "${_program_name}_quick_tsan")
  set(TSAN "${_suite}")
  _kx_add_case("${_program_name}_quick_tsan" "${_filter}" "")
endif()

file(WRITE "${OUTPUT}" "${_text}")
