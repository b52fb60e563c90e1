# End-to-end cases of the switches group (included by CMakeLists.txt).
mrvm_e2e_case(runtime_switch MASM switches/runtime.masm EXIT 0 STDOUT switches/runtime.out)
# Repeated keys end the process on the first run with the fatal report.
mrvm_e2e_case(runtime_switch_duplicate MASM switches/duplicate.masm EXIT 0
  CONTAINS "switch has same case:1")
mrvm_e2e_case(runtime_switch_duplicate_text MASM switches/duplicate_text.masm EXIT 0
  CONTAINS "switch has same case:ab")
mrvm_e2e_case(closure_counter MASM switches/counter.masm EXIT 0 STDOUT switches/counter.out)
