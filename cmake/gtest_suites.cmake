# Run by CTest before it runs or lists tests (a folder's TEST_INCLUDE_FILES):
# registers one test per gtest suite of a test program, and one per case
# named slow. A process per suite instead of one per case spares the start
# of a sanitized program (a good part of a second each) a thousand times.
#
# Set by the file tool_test generates: _bin (the program), _name (its target
# name), _wd, _timeout (per case), _slow (Suite.Case list), _slow_timeout,
# _props (the other test properties, already quoted), _cache (the listing's
# file, rewritten when the program is newer).

if(NOT EXISTS "${_bin}")
  # Not built yet: CTest says so when it is asked to run it.
  add_test("${_name}_NOT_BUILT" "${_bin}")
  return()
endif()

if(NOT EXISTS "${_cache}" OR "${_bin}" IS_NEWER_THAN "${_cache}")
  execute_process(COMMAND "${_bin}" --gtest_list_tests
                  WORKING_DIRECTORY "${_wd}"
                  TIMEOUT 120
                  RESULT_VARIABLE _rc
                  OUTPUT_VARIABLE _out
                  ERROR_VARIABLE _err)
  if(NOT _rc EQUAL 0)
    message(WARNING "${_bin} --gtest_list_tests failed (${_rc}): ${_err}")
    add_test("${_name}_NOT_LISTED" "${_bin}" --gtest_list_tests)
    return()
  endif()

  # The listing: "Suite." lines, then "  Case" lines (either may end with a
  # "# GetParam() = ..." or "# TypeParam = ..." comment).
  string(REPLACE ";" "\\;" _out "${_out}")
  string(REPLACE "\n" ";" _lines "${_out}")
  set(_suites)
  set(_suite "")
  foreach(_line IN LISTS _lines)
    string(REGEX REPLACE "[ \t]*#.*$" "" _line "${_line}")
    if(_line MATCHES "^([^ \t].*)\\.$")
      set(_suite "${CMAKE_MATCH_1}")
    elseif(_line MATCHES "^[ \t]+([^ \t]+)$" AND NOT _suite STREQUAL "")
      set(_case "${CMAKE_MATCH_1}")
      if(_suite MATCHES "(^|/)DISABLED_" OR _case MATCHES "^DISABLED_")
        continue()
      endif()
      list(FIND _slow "${_suite}.${_case}" _at)
      if(_at GREATER -1)
        continue()
      endif()
      string(MAKE_C_IDENTIFIER "${_suite}" _key)
      list(FIND _suites "${_suite}" _at)
      if(_at EQUAL -1)
        list(APPEND _suites "${_suite}")
        set(_count_${_key} 0)
      endif()
      math(EXPR _count_${_key} "${_count_${_key}} + 1")
    endif()
  endforeach()

  set(_text "")
  foreach(_suite IN LISTS _suites)
    string(MAKE_C_IDENTIFIER "${_suite}" _key)
    # The suite's cases share the per-case timeout, with a floor of one
    # case's and a ceiling of twenty minutes.
    math(EXPR _t "${_timeout} * ${_count_${_key}}")
    if(_t GREATER 1200)
      set(_t 1200)
    endif()
    # Slow cases of this suite run apart: leave them out here.
    set(_filter "${_suite}.*")
    set(_minus "")
    foreach(_s IN LISTS _slow)
      if(_s MATCHES "^(.*)\\.[^.]+$" AND CMAKE_MATCH_1 STREQUAL _suite)
        string(APPEND _minus ":${_s}")
      endif()
    endforeach()
    if(NOT _minus STREQUAL "")
      string(SUBSTRING "${_minus}" 1 -1 _minus)
      string(APPEND _filter "-${_minus}")
    endif()
    string(APPEND _text
      "add_test([==[${_name}:${_suite}]==] [==[${_bin}]==] [==[--gtest_filter=${_filter}]==])\n"
      "set_tests_properties([==[${_name}:${_suite}]==] PROPERTIES WORKING_DIRECTORY [==[${_wd}]==]"
      " TIMEOUT ${_t} ${_props})\n")
  endforeach()
  # A slow case the program does not have is a mistake in its list: its
  # test fails rather than passing on no case at all.
  foreach(_s IN LISTS _slow)
    string(APPEND _text
      "add_test([==[${_s}]==] [==[${_bin}]==] [==[--gtest_filter=${_s}]==])\n"
      "set_tests_properties([==[${_s}]==] PROPERTIES WORKING_DIRECTORY [==[${_wd}]==]"
      " TIMEOUT ${_slow_timeout} FAIL_REGULAR_EXPRESSION [==[\\[  PASSED  \\] 0 tests]==] ${_props})\n")
  endforeach()
  file(WRITE "${_cache}" "${_text}")
endif()
include("${_cache}")
