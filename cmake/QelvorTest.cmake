# qelvor_add_test(NAME name SOURCES src... [LIBS lib...] [LOCK resource...] [FIXTURES fixture...])
#
# Builds one GoogleTest binary and registers its cases with CTest. LOCK names a
# CTest RESOURCE_LOCK (tests that start daemons share the sandbox root and take
# "sandbox"); FIXTURES names the servers the cases need ("mariadb", "postgres").
function(qelvor_add_test)
  if(NOT QELVOR_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS;LOCK;FIXTURES" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  target_compile_definitions(${T_NAME} PRIVATE
    QELVOR_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    QELVOR_BINARY_DIR="${PROJECT_BINARY_DIR}")
  set(props "")
  if(T_LOCK)
    list(APPEND props RESOURCE_LOCK "${T_LOCK}")
  endif()
  if(T_FIXTURES)
    list(APPEND props FIXTURES_REQUIRED "${T_FIXTURES}")
  endif()
  gtest_discover_tests(${T_NAME}
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 600 ${props})
endfunction()

# qelvor_add_fuzz(NAME name SOURCES src... [LIBS lib...] [CORPUS dir])
#
# SOURCES define LLVMFuzzerTestOneInput. Always builds "<name>" as a test that
# feeds the target the seed corpus and a fixed-seed stream of mutated inputs
# (tests/fuzz_driver.cpp), so every test run, plain and sanitized, exercises it.
# With -DQELVOR_FUZZ=ON and clang (scripts/fuzz) it also builds "<name>_libfuzzer",
# a coverage-guided libFuzzer binary of the same target.
function(qelvor_add_fuzz)
  cmake_parse_arguments(F "" "NAME;CORPUS" "SOURCES;LIBS" ${ARGN})
  if(QELVOR_FUZZ)
    add_executable(${F_NAME}_libfuzzer ${F_SOURCES})
    target_compile_options(${F_NAME}_libfuzzer PRIVATE -fsanitize=fuzzer)
    target_link_options(${F_NAME}_libfuzzer PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${F_NAME}_libfuzzer PRIVATE ${F_LIBS} Threads::Threads)
  endif()
  if(QELVOR_TESTS)
    add_executable(${F_NAME} ${F_SOURCES} ${PROJECT_SOURCE_DIR}/tests/fuzz_driver.cpp)
    target_link_libraries(${F_NAME} PRIVATE ${F_LIBS} GTest::gtest Threads::Threads)
    target_compile_definitions(${F_NAME} PRIVATE QELVOR_FUZZ_CORPUS="${F_CORPUS}")
    add_test(NAME ${F_NAME} COMMAND ${F_NAME})
    set_tests_properties(${F_NAME} PROPERTIES TIMEOUT 600)
  endif()
endfunction()
