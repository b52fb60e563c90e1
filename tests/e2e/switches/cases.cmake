# End-to-end cases of the switches group (included by CMakeLists.txt).
mrvm_e2e_case(runtime_switch BOTH MASM switches/runtime.masm EXIT 0 STDOUT switches/runtime.out)
# Repeated keys end the process on the first run with the fatal report.
mrvm_e2e_case(runtime_switch_duplicate BOTH MASM switches/duplicate.masm EXIT 1
  CONTAINS "switch has same case:1")
mrvm_e2e_case(runtime_switch_duplicate_text BOTH MASM switches/duplicate_text.masm EXIT 1
  CONTAINS "switch has same case:ab")
mrvm_e2e_case(closure_counter BOTH MASM switches/counter.masm EXIT 0 STDOUT switches/counter.out)
