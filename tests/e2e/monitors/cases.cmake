# End-to-end cases of the monitors group (included by CMakeLists.txt).
mrvm_e2e_case(monitors_counter BOTH MASM monitors/counter.masm EXIT 0 STDOUT monitors/counter.out TEST_NATIVES THREADS)
mrvm_e2e_case(monitors_unwind BOTH MASM monitors/unwind.masm EXIT 0 STDOUT monitors/unwind.out TEST_NATIVES THREADS)
mrvm_e2e_case(monitors_ping_pong BOTH MASM monitors/ping_pong.masm EXIT 0 STDOUT monitors/ping_pong.out TEST_NATIVES THREADS)
mrvm_e2e_case(monitors_waits BOTH MASM monitors/waits.masm EXIT 0 STDOUT monitors/waits.out TEST_NATIVES THREADS)
mrvm_e2e_case(monitors_misuse BOTH MASM monitors/misuse.masm EXIT 0 STDOUT monitors/misuse.out TEST_NATIVES THREADS)
