# End-to-end cases of the environment group (included by CMakeLists.txt).
# The test library is built by tests/runtime/loader/environment.cmake; the
# program runs in its folder, where the search finds it by the "lib" prefix rule.
# The libraries are built against Tessar's table, which Quillon does not hand
# out (libraries/quillon_table runs one built against Quillon's).
set(environment_folder "$<TARGET_FILE_DIR:mnltest_environment>")
mrvm_e2e_case(environment_table_probes MASM environment/probes.masm EXIT 3
  CONTAINS "environment reason 1 unsuitable -1 values -1\nmain runs\n"
  STDERR_CONTAINS " lost\nNative Stack Traceback:\n" WORKDIR "${environment_folder}")
mrvm_e2e_case(environment_calls_into_merle MASM environment/calls.masm EXIT 5
  CONTAINS "calls: reason 1 invoke 1 result 42 invokeMethod 42 field 40\n" WORKDIR "${environment_folder}")
