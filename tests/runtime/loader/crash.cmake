# Unit tests of the crash group (included by CMakeLists.txt).
mrvm_unit_tests(loader_crash_tests crash_test.cpp LABELS threads)
target_link_libraries(loader_crash_tests PRIVATE mrvm_loader mrvm_system)

# Faults on purpose, in forked children: the sanitizers' own signal handling
# must stay out of the way, so these carry the no-sanitizer label.
add_executable(loader_crash_fault_tests crash_fault_test.cpp)
mrvm_target_defaults(loader_crash_fault_tests)
target_link_libraries(loader_crash_fault_tests PRIVATE mrvm_loader mrvm_core GTest::gtest GTest::gtest_main GTest::gmock)
# Dump files are looked for beside the program, where both copies write them.
gtest_discover_tests(loader_crash_fault_tests DISCOVERY_TIMEOUT 60
  PROPERTIES TIMEOUT 120 LABELS no-sanitizer RESOURCE_LOCK mrvm_crash_dumps
    PASS_REGULAR_EXPRESSION "\\[  PASSED  \\] 1 test\\."
    FAIL_REGULAR_EXPRESSION "\\[  FAILED  \\]")

# The same under Quillon, whose worker tests neither setting.
function(mrvm_quillon_crash_fault_tests)
  mrvm_quillon_copy(loader_crash_fault_tests)
  gtest_discover_tests(loader_crash_fault_tests_quillon TEST_PREFIX quillon. DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 120 LABELS no-sanitizer RESOURCE_LOCK mrvm_crash_dumps
      PASS_REGULAR_EXPRESSION "\\[  PASSED  \\] 1 test\\."
      FAIL_REGULAR_EXPRESSION "\\[  FAILED  \\]")
endfunction()
if(MRVM_BUILD_QUILLON)
  cmake_language(DEFER CALL mrvm_quillon_crash_fault_tests)
endif()
