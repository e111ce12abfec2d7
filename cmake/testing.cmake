# zorvi_test(name SOURCES a_test.cpp ... LIBS target ...)
# One test program per module. On the Windows build CTest runs it through the emulator (Wine).
enable_testing()
include(GoogleTest)

# Wine shows the build machine's root as drive Z:, and Windows programs want a drive in an absolute path.
set(ZORVI_TEST_DATA_DIR ${CMAKE_SOURCE_DIR}/tests/data)
if(CMAKE_CROSSCOMPILING AND WIN32)
  set(ZORVI_TEST_DATA_DIR "Z:${ZORVI_TEST_DATA_DIR}")
endif()

# Each program leaves its results in test-results/, where scripts/test finds the tests that skipped and why:
# CTest counts a program with a skipped test as passed and names no skip.
set(ZORVI_TEST_RESULTS_DIR ${CMAKE_BINARY_DIR}/test-results)
if(CMAKE_CROSSCOMPILING AND WIN32)
  set(ZORVI_TEST_RESULTS_DIR "Z:${ZORVI_TEST_RESULTS_DIR}")
endif()

# Test programs that do not yet build or pass for Windows, as "name|reason". The Windows build leaves them
# out and says so when it is configured; the Linux build runs them all.
set(ZORVI_NOT_YET_ON_WINDOWS
)

function(zorvi_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  if(WIN32)
    foreach(entry IN LISTS ZORVI_NOT_YET_ON_WINDOWS)
      string(REPLACE "|" ";" parts "${entry}")
      list(GET parts 0 pending)
      if(pending STREQUAL name)
        list(GET parts 1 reason)
        message(STATUS "${name} is not yet run on Windows: ${reason}")
        return()
      endif()
    endforeach()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main zorvi_warnings)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  add_test(NAME ${name} COMMAND ${name} --gtest_brief=1 --gtest_output=xml:${ZORVI_TEST_RESULTS_DIR}/)
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "ZORVI_TEST_DATA=${ZORVI_TEST_DATA_DIR}"
    TIMEOUT 300)
  if(CMAKE_CROSSCOMPILING AND WIN32)
    # Wine reports every unhandled exception on the console, whatever status the program then ends with.
    set_tests_properties(${name} PROPERTIES FAIL_REGULAR_EXPRESSION "wine: Unhandled")
  endif()
endfunction()
