# End-to-end cases of the libraries group (included by CMakeLists.txt).
# The test libraries are built by tests/runtime/loader/libraries.cmake; the
# programs run in their folder, where the search finds them by the "lib" prefix rule.
set(libraries_folder "$<TARGET_FILE_DIR:mnltest_libraries>")
mrvm_e2e_case(libraries_start_and_exit BOTH MASM libraries/start_and_exit.masm EXIT 7
  STDOUT libraries/start_and_exit.out WORKDIR "${libraries_folder}")
mrvm_e2e_case(libraries_missing_library BOTH MASM libraries/missing_library.masm EXIT 1
  CONTAINS "Cannot Launch Program, Loading Native Library:[mnltest_missing.so]..."
  STDERR_CONTAINS "System Error: Cannot Launch Program, " WORKDIR "${libraries_folder}")
mrvm_e2e_case(libraries_missing_export BOTH MASM libraries/missing_export.masm EXIT 1
  CONTAINS "Cannot Locate Program Entry libtest_absent In Dynamic Library mnltest_libraries."
  STDERR_CONTAINS "Entry Not Found: Cannot Locate Program Entry libtest_absent" WORKDIR "${libraries_folder}")
mrvm_e2e_case(libraries_bound_class BOTH MASM libraries/bound_class.masm EXIT 0
  STDOUT libraries/bound_class.out WORKDIR "${libraries_folder}")
# A library on Quillon's 104-entry table: reason 1 on both routes.
mrvm_e2e_case(libraries_quillon_table QUILLON MASM libraries/quillon_table.masm EXIT 0
  STDOUT libraries/quillon_table.out WORKDIR "${libraries_folder}")
