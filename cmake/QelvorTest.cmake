# qelvor_add_test(NAME name SOURCES src... [LIBS lib...] [LOCK resource...] [FIXTURES fixture...])
#
# Builds one GoogleTest binary and registers its cases with CTest. LOCK names a
# CTest RESOURCE_LOCK (tests that start daemons share the sandbox root and take
# "sandbox"); FIXTURES names the servers the cases need ("mariadb", "postgres").
function(qelvor_add_test)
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
