# Registers the GoogleTest cases of one test program with CTest, each with the properties of the group
# (tbv_add_test) whose file defines it. CTest includes this, through the file that
# _tbv_register_test_program writes, before it runs; the program lists its cases, with the file of
# each, once per build of the program.

# CTest reads this file with no policies set: the ones it relies on (IN_LIST) are set here.
cmake_policy(VERSION 3.25)

set(_tbv_groups)

# One group of the program: its files (relative to the source folder), labels, time-out, PEERS and
# environment.
macro(tbv_test_group name files labels timeout peers environment)
  list(APPEND _tbv_groups ${name})
  set(_tbv_group_${name}_files "${files}")
  set(_tbv_group_${name}_labels "${labels}")
  set(_tbv_group_${name}_timeout ${timeout})
  set(_tbv_group_${name}_peers ${peers})
  set(_tbv_group_${name}_environment "${environment}")
endmacro()

function(tbv_register_test_cases)
  if(NOT EXISTS "${TBV_TEST_PROGRAM}")
    get_filename_component(program "${TBV_TEST_PROGRAM}" NAME)
    add_test(${program}_NOT_BUILT ${program}_NOT_BUILT)
    return()
  endif()
  if(NOT EXISTS "${TBV_TEST_CASES_FILE}"
     OR NOT "${TBV_TEST_CASES_FILE}" IS_NEWER_THAN "${TBV_TEST_PROGRAM}"
     OR NOT "${TBV_TEST_CASES_FILE}" IS_NEWER_THAN "${CMAKE_CURRENT_LIST_FILE}")
    _tbv_write_test_cases()
  endif()
  include("${TBV_TEST_CASES_FILE}")
endfunction()

# The group of a case's file; the file is as the compiler saw it (absolute, or relative to the build
# folder when the compiler cache shortened it).
function(_tbv_group_of_file out file)
  get_filename_component(path "${file}" ABSOLUTE BASE_DIR "${TBV_TEST_BINARY_DIR}")
  file(RELATIVE_PATH path "${TBV_TEST_SOURCE_DIR}" "${path}")
  set(${out} "" PARENT_SCOPE)
  foreach(group IN LISTS _tbv_groups)
    if(path IN_LIST _tbv_group_${group}_files)
      set(${out} ${group} PARENT_SCOPE)
      return()
    endif()
  endforeach()
endfunction()

function(_tbv_write_test_cases)
  set(listing "${TBV_TEST_CASES_FILE}.json")
  file(REMOVE "${listing}")
  execute_process(COMMAND "${TBV_TEST_PROGRAM}" --gtest_list_tests "--gtest_output=json:${listing}"
    WORKING_DIRECTORY "${TBV_TEST_WORKING_DIR}" TIMEOUT 60
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT result EQUAL 0 OR NOT EXISTS "${listing}")
    message(FATAL_ERROR "${TBV_TEST_PROGRAM} did not list its tests (${result}):\n${output}")
  endif()
  file(READ "${listing}" text)
  set(script "")
  string(JSON suites LENGTH "${text}" testsuites)
  if(suites EQUAL 0)
    message(FATAL_ERROR "${TBV_TEST_PROGRAM} has no tests")
  endif()
  math(EXPR last_suite "${suites} - 1")
  foreach(i RANGE ${last_suite})
    string(JSON suite_json GET "${text}" testsuites ${i})
    string(JSON suite GET "${suite_json}" name)
    string(JSON cases LENGTH "${suite_json}" testsuite)
    math(EXPR last_case "${cases} - 1")
    foreach(j RANGE ${last_case})
      string(JSON case_json GET "${suite_json}" testsuite ${j})
      string(JSON case GET "${case_json}" name)
      string(JSON file GET "${case_json}" file)
      _tbv_group_of_file(group "${file}")
      if(NOT group)
        message(FATAL_ERROR "${suite}.${case} (${file}) is in none of the files of ${TBV_TEST_PROGRAM}'s groups")
      endif()
      # A parameterised case is named by its value, as CTest's own GoogleTest discovery names it.
      set(name "${suite}.${case}")
      string(JSON value ERROR_VARIABLE no_value GET "${case_json}" value_param)
      if(NOT no_value)
        string(REGEX REPLACE "/[0-9]+$" "/${value}" name "${name}")
      endif()
      string(REGEX REPLACE "^DISABLED_" "" name "${name}")
      string(REPLACE ".DISABLED_" "." name "${name}")
      # Built as one string: labels and the environment are lists themselves.
      set(properties "WORKING_DIRECTORY [==[${TBV_TEST_WORKING_DIR}]==] SKIP_REGULAR_EXPRESSION [==[\\[  SKIPPED \\]]==]")
      string(APPEND properties " LABELS [==[${_tbv_group_${group}_labels}]==] TIMEOUT ${_tbv_group_${group}_timeout}")
      string(APPEND properties " ENVIRONMENT [==[${_tbv_group_${group}_environment}]==]")
      if(_tbv_group_${group}_peers)
        string(APPEND properties " FIXTURES_REQUIRED peers RESOURCE_LOCK peers_state")
      endif()
      if(suite MATCHES "^DISABLED_" OR case MATCHES "^DISABLED_")
        string(APPEND properties " DISABLED TRUE")
      endif()
      string(APPEND script
        "add_test([==[${name}]==] [==[${TBV_TEST_PROGRAM}]==] [==[--gtest_filter=${suite}.${case}]==] "
        "--gtest_also_run_disabled_tests)\n"
        "set_tests_properties([==[${name}]==] PROPERTIES ${properties})\n")
    endforeach()
  endforeach()
  file(WRITE "${TBV_TEST_CASES_FILE}" "${script}")
endfunction()
