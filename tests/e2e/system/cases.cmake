# End-to-end cases of the /_system_ natives (included by CMakeLists.txt).
# The user's language comes from LC_ALL, LC_MESSAGES or LANG, first set first.
mrvm_e2e_case(system_languages_de BOTH MASM system/languages.masm EXIT 0 STDOUT system/languages_de.out
  ENV LC_ALL= LC_MESSAGES= LANG=de_DE.UTF-8)
mrvm_e2e_case(system_languages_c BOTH MASM system/languages.masm EXIT 0 STDOUT system/languages_c.out
  ENV LC_ALL=C LANG=de_DE.UTF-8)
# exit: the written text stays; the low 8 bits of the status are the code.
mrvm_e2e_case(system_exit BOTH MASM system/exit.masm EXIT 3 STDOUT system/exit.out)
mrvm_e2e_case(system_exit_negative BOTH MASM system/exit_negative.masm EXIT 255 STDOUT system/exit.out)
# A bad stream number ends the program with the uncaught-exception report.
mrvm_e2e_case(system_console BOTH MASM system/console.masm EXIT 1 STDIN "A" CONTAINS "65\n"
  STDERR_CONTAINS "invalid std no")
mrvm_e2e_case(system_environment BOTH MASM system/environment.masm EXIT 0 STDOUT system/environment.out)
# Array fills, a view that cannot be made, a copy from an unreadable address.
mrvm_e2e_case(system_arrays MASM system/arrays.masm EXIT 0 STDOUT system/arrays.out)
# Console reads from a pipe (Enter as CR; the end of input ends both reads)
# and on a terminal driven through a pseudo terminal.
mrvm_e2e_case(system_console_read MASM system/console_read.masm EXIT 0 STDIN "ab\nse\rcd\n"
  STDOUT system/console_read.out)
mrvm_e2e_case(system_console_read_end MASM system/console_read.masm EXIT 0 STDIN "ab\n"
  STDOUT system/console_read_end.out)
mrvm_e2e_case(system_console_pty MASM system/console_read.masm EXIT 0 CONTAINS "terminal checked"
  DRIVER system/console_pty.py)
# Modules: a library module assembled beside the program and loaded at run time.
set(system_library "${CMAKE_CURRENT_BINARY_DIR}/system_library.mrl")
add_custom_command(OUTPUT "${system_library}"
  COMMAND mrvm-asm "${CMAKE_CURRENT_SOURCE_DIR}/system/library.masm" "${system_library}"
  DEPENDS mrvm-asm "${CMAKE_CURRENT_SOURCE_DIR}/system/library.masm"
  VERBATIM)
add_custom_target(e2e_system_library ALL DEPENDS "${system_library}")
mrvm_e2e_case(system_modules MASM system/modules.masm EXIT 0 STDOUT system/modules.out
  WORKDIR "${CMAKE_CURRENT_BINARY_DIR}")
# Machine facts beside uname, hostname, getconf, lscpu and /proc/meminfo.
mrvm_e2e_case(system_facts MASM system/facts.masm EXIT 0 CONTAINS "facts checked" DRIVER system/facts.py)
# Path natives in a temporary folder, checked against stat and the folder's state.
mrvm_e2e_case(system_files BOTH MASM system/files.masm EXIT 0 CONTAINS "paths checked" DRIVER system/files.py)
# An environment value of 100,000 bytes, read, copied and appended to.
mrvm_e2e_case(system_environment_large BOTH MASM system/environment_large.masm EXIT 0 CONTAINS "large value checked"
  DRIVER system/environment_large.py)
# Where Quillon's system and crypto natives differ from Tessar's, one line
# each: signal 6 refused, null raw buffers, the /File and /Process refusals,
# a listed name of non-UTF-8 bytes, SM3 through its own digest.
mrvm_e2e_case(system_quillon_differences BOTH MASM system/quillon_differences.masm EXIT 0
  STDOUT system/quillon_differences.out WORKDIR "${CMAKE_CURRENT_BINARY_DIR}")
# Quillon's /_system_ ends before the property natives: a call to one is unbound.
mrvm_e2e_case(system_quillon_properties QUILLON MASM system/quillon_properties.masm EXIT 1
  STDERR_CONTAINS "native method is not bound: /*@/_system_/getProperty#C(/String)")
