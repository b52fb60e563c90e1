# End-to-end cases of the debugger agent (included by CMakeLists.txt).

# The library module the debugged program imports, in the folder it runs in.
set(debug_run_folder "${CMAKE_CURRENT_BINARY_DIR}/debug_run")
set(debug_library "${debug_run_folder}/debug_util.mrl")
add_custom_command(
  OUTPUT "${debug_library}"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${debug_run_folder}"
  COMMAND mrvm-asm "${CMAKE_CURRENT_SOURCE_DIR}/debug/util.masm" "${debug_library}"
  DEPENDS mrvm-asm "${CMAKE_CURRENT_SOURCE_DIR}/debug/util.masm"
  VERBATIM)
add_custom_target(debug_util_image ALL DEPENDS "${debug_library}")
# The threaded cases below also run in builds of mrvm_thread_tests alone.
add_dependencies(mrvm_thread_tests debug_util_image)

# A program under "-mdbn:": the test debugger attaches, reads the start,
# module and program events, sends junk and commands, reconnects; busy and
# invalid ports.
mrvm_e2e_case(debug_session MASM debug/session.masm EXIT 0 CONTAINS "debugger checked" DRIVER debug/session.py
  WORKDIR "${debug_run_folder}" THREADS)
# The same program under "-mdbg:7" (the debugger's named pipes) and under
# "-gp" alone (the attach pipe, then the pipes of 33276).
mrvm_e2e_case(debug_pipes MASM debug/session.masm EXIT 0 CONTAINS "pipes checked" DRIVER debug/pipes.py
  WORKDIR "${debug_run_folder}" THREADS)
# Breakpoints, steps over, into and out of a call, the exception stop; then
# pausing a running thread; then a breakpoint in a /Thread's run method.
# The first runs on Tessar only: Quillon makes no stop when an exception is
# thrown.
mrvm_e2e_case(debug_stepping MASM debug/stepping.masm EXIT 0 CONTAINS "stepping checked" DRIVER debug/stepping.py
  THREADS)
mrvm_e2e_case(debug_pause BOTH MASM debug/spin.masm EXIT 0 CONTAINS "stepping checked" DRIVER debug/stepping.py
  ARGS pause THREADS)
mrvm_e2e_case(debug_thread BOTH MASM debug/threaded.masm EXIT 0 CONTAINS "stepping checked" DRIVER debug/stepping.py
  ARGS thread THREADS)
# /XRegular from a program: values, sections and the patterns that give null.
mrvm_e2e_case(debug_xregular MASM debug/xregular.masm EXIT 0 STDOUT debug/xregular.out)
# A thread held by an uncaught throw: locals, watches, values by id, memory
# and the heap views read by the test debugger.
mrvm_e2e_case(debug_views MASM debug/views.masm EXIT 0 CONTAINS "profile checked" DRIVER debug/views.py
  THREADS)
# Locals and receivers of the callers of three nested calls, the outer two
# on the same object.
mrvm_e2e_case(debug_nested_frames BOTH MASM debug/nested.masm EXIT 0 CONTAINS "nested frames checked"
  DRIVER debug/views.py ARGS nested THREADS)
# The debugger guide's whole session (docs/guides/debugger.md), built and
# run as the guide says: mrvm-asm --lines and --map, the program under
# -mdbn:, mdbg_client.py with the guide's script; its output is the guide's.
mrvm_e2e_case(debug_guide_session BOTH NO_IMAGE EXIT 0 CONTAINS "guide session checked" DRIVER debug/guide_session.py
  ARGS "$<TARGET_FILE:mrvm-asm>" "$<TARGET_FILE:mrvm-embed>" "${PROJECT_SOURCE_DIR}/docs/guides/debugger.md")
# An uncaught exception's report with mrvm-asm --lines names the .masm
# lines; without, its offsets are those mrvm-asm --map gives the labels.
mrvm_e2e_case(lines_report BOTH NO_IMAGE EXIT 0 CONTAINS "line tables checked" DRIVER debug/lines_report.py
  ARGS "$<TARGET_FILE:mrvm-asm>" "$<TARGET_FILE:mrvm-embed>")
# The attach pipe of every run without a channel number: "MDONE" and the
# pipes of 33276 without options, a program held until command 24 with "-gp",
# "-mdbg:0" and "-mdbn:0", and its socket gone however the run ends.
mrvm_e2e_case(debug_attach BOTH MASM debug/attach.masm EXIT 0 CONTAINS "attach checked" DRIVER debug/attach.py
  THREADS)
