# End-to-end cases of the crash group (included by CMakeLists.txt).
# They fault or signal on purpose, which the sanitizers' own handlers would take.

# Faults in natives: on a thread with a context, the runtime-error report and
# exit code 1; on a foreign thread, exit code 1 as well.
mrvm_e2e_case(crash_native_fault BOTH MASM crash/native_fault.masm EXIT 1 TEST_NATIVES
  CONTAINS "Native System Exception [IllegalArgumentException]:0xC0000005 at ")
mrvm_e2e_case(crash_native_overflow BOTH MASM crash/native_overflow.masm EXIT 1 TEST_NATIVES
  CONTAINS "Native System Exception [StackOverflowException]:0xC00000FD at ")
# The same on a thread started for merle code, which needs a signal stack of its own.
mrvm_e2e_case(crash_thread_overflow BOTH MASM crash/thread_overflow.masm EXIT 1 TEST_NATIVES
  CONTAINS "Native System Exception [StackOverflowException]:0xC00000FD at ")
# The box's title is each program's own (loader_crash_fault_tests checks it).
mrvm_e2e_case(crash_foreign_fault BOTH MASM crash/foreign_fault.masm EXIT 1 TEST_NATIVES
  CONTAINS "Exception IllegalArgumentException at 0x"
  STDERR_CONTAINS ": MRVM Will Exit, Caused by Unhandled Exception")
mrvm_e2e_case(crash_foreign_fault_quiet MASM crash/foreign_fault_quiet.masm EXIT 1 TEST_NATIVES
  STDOUT crash/foreign_fault_quiet.out)

# Console signals reach the registered handlers on the dispatcher thread; an
# event no handler takes gets its default action (SIGINT: the process ends).
# The walk and hangup cases use Tessar's numbers; signal_numbers shows each
# program's.
mrvm_e2e_case(crash_signal_walk MASM crash/signal_walk.masm EXIT 0 TEST_NATIVES THREADS STDOUT crash/signal_walk.out)
mrvm_e2e_case(crash_signal_hangup MASM crash/signal_hangup.masm EXIT 0 TEST_NATIVES THREADS STDOUT crash/signal_hangup.out)
mrvm_e2e_case(crash_signal_numbers BOTH MASM crash/signal_numbers.masm EXIT 0 TEST_NATIVES THREADS
  STDOUT crash/signal_numbers.out)
mrvm_e2e_case(crash_signal_not_taken BOTH MASM crash/signal_not_taken.masm EXIT -2 TEST_NATIVES THREADS)
mrvm_e2e_case(crash_signal_unregistered BOTH MASM crash/signal_unregistered.masm EXIT -2 TEST_NATIVES THREADS)

set_tests_properties(e2e.crash_native_fault e2e.crash_native_overflow e2e.crash_thread_overflow e2e.crash_foreign_fault
  e2e.crash_foreign_fault_quiet PROPERTIES LABELS "e2e;no-sanitizer")
# The signals are delivered on the dispatcher thread: the thread sanitizer runs these.
set_tests_properties(e2e.crash_signal_walk e2e.crash_signal_hangup e2e.crash_signal_not_taken
  e2e.crash_signal_unregistered e2e.crash_signal_numbers PROPERTIES LABELS "e2e;no-sanitizer;threads")

# Needs no signal: runs under the sanitizers too.
mrvm_e2e_case(crash_signal_null_handler BOTH MASM crash/signal_null_handler.masm EXIT 0 STDOUT crash/signal_null_handler.out)
