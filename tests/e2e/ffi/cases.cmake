# End-to-end cases of the ffi group (included by CMakeLists.txt).
# The ffi test library is built by tests/runtime/loader/ffi.cmake; the
# programs run in its folder, where the search finds it by the "lib" prefix rule.
set(ffi_folder "$<TARGET_FILE_DIR:mnltest_ffi>")
# Tessar only: its structures need the layouts opcode 244 builds, which Quillon does not.
mrvm_e2e_case(ffi_calls MASM ffi/calls.masm EXIT 0 STDOUT ffi/calls.out WORKDIR "${ffi_folder}")
# Quillon builds no layout from the record (a class without one measures 32).
mrvm_e2e_case(layout_record BOTH MASM ffi/layout_record.masm EXIT 0 STDOUT ffi/layout_record.out)
