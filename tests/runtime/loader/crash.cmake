# Unit tests of the crash group (included by CMakeLists.txt).
mrvm_unit_tests(loader_crash_tests crash_test.cpp LABELS threads)
target_link_libraries(loader_crash_tests PRIVATE mrvm_loader mrvm_system)

# Faults on purpose, in forked children: the sanitizers' own signal handling
# must stay out of the way, so these carry the no-sanitizer label.
add_executable(loader_crash_fault_tests crash_fault_test.cpp)
mrvm_target_defaults(loader_crash_fault_tests)
target_link_libraries(loader_crash_fault_tests PRIVATE mrvm_loader mrvm_core GTest::gtest GTest::gtest_main GTest::gmock)
gtest_discover_tests(loader_crash_fault_tests DISCOVERY_TIMEOUT 60
  PROPERTIES TIMEOUT 120 LABELS no-sanitizer
    PASS_REGULAR_EXPRESSION "\\[  PASSED  \\] 1 test\\."
    FAIL_REGULAR_EXPRESSION "\\[  FAILED  \\]")
