# End-to-end cases of the exceptions group (included by CMakeLists.txt).
mrvm_e2e_case(try_finally BOTH MASM exceptions/try_finally.masm EXIT 0 STDOUT exceptions/try_finally.out TEST_NATIVES)
mrvm_e2e_case(loops BOTH MASM exceptions/loops.masm EXIT 0 STDOUT exceptions/loops.out)
mrvm_e2e_case(loop_throw BOTH MASM exceptions/loop_throw.masm EXIT 0 STDOUT exceptions/loop_throw.out TEST_NATIVES)
mrvm_e2e_case(blocks MASM exceptions/blocks.masm EXIT 0 STDOUT exceptions/blocks.out)
mrvm_e2e_case(finally_paths BOTH MASM exceptions/finally_paths.masm EXIT 0 STDOUT exceptions/finally_paths.out TEST_NATIVES)
mrvm_e2e_case(finally_raises BOTH MASM exceptions/finally_raises.masm EXIT 0 STDOUT exceptions/finally_raises.out TEST_NATIVES)
mrvm_e2e_case(finally_returns BOTH MASM exceptions/finally_returns.masm EXIT 0 STDOUT exceptions/finally_returns.out TEST_NATIVES)
mrvm_e2e_case(frame_reuse BOTH MASM exceptions/frame_reuse.masm EXIT 0 STDOUT exceptions/frame_reuse.out)
mrvm_e2e_case(invoke BOTH MASM exceptions/invoke.masm EXIT 0 STDOUT exceptions/invoke.out TEST_NATIVES)
mrvm_e2e_case(negative_method_positions BOTH MASM exceptions/negative_method_positions.masm EXIT 0
  STDOUT exceptions/negative_method_positions.out)
# Faults that end the process: the whole output is the report (nothing after
# the fault runs, no clause takes it), exit code 1.
mrvm_e2e_case(invoke_uncaught BOTH MASM exceptions/invoke_uncaught.masm EXIT 1 TEST_NATIVES
  STDOUT exceptions/invoke_uncaught.out MASKED)
mrvm_e2e_case(not_implemented BOTH MASM exceptions/not_implemented.masm EXIT 1
  STDOUT exceptions/not_implemented.out MASKED STDERR_CONTAINS "Message:method not implemented!")
mrvm_e2e_case(throw_number BOTH MASM exceptions/throw_number.masm EXIT 1
  STDOUT exceptions/throw_number.out MASKED)
mrvm_e2e_case(finally_raises_uncaught BOTH MASM exceptions/finally_raises_uncaught.masm EXIT 1 TEST_NATIVES
  STDOUT exceptions/finally_raises_uncaught.out MASKED)
mrvm_e2e_case(missing_method_decoded BOTH MASM exceptions/missing_method_decoded.masm EXIT 1
  CONTAINS "[0x00000000-000001D0@")
