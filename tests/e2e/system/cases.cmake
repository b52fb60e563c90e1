# End-to-end cases of the /_system_ natives (included by CMakeLists.txt).
# The user's language comes from LC_ALL, LC_MESSAGES or LANG, first set first.
mrvm_e2e_case(system_languages_de MASM system/languages.masm EXIT 0 STDOUT system/languages_de.out
  ENV LC_ALL= LC_MESSAGES= LANG=de_DE.UTF-8)
mrvm_e2e_case(system_languages_c MASM system/languages.masm EXIT 0 STDOUT system/languages_c.out
  ENV LC_ALL=C LANG=de_DE.UTF-8)
# exit: the written text stays; the low 8 bits of the status are the code.
mrvm_e2e_case(system_exit MASM system/exit.masm EXIT 3 STDOUT system/exit.out)
mrvm_e2e_case(system_exit_negative MASM system/exit_negative.masm EXIT 255 STDOUT system/exit.out)
# A bad stream number ends the program with the uncaught-exception report.
mrvm_e2e_case(system_console MASM system/console.masm EXIT 0 STDIN "A" CONTAINS "65\n"
  STDERR_CONTAINS "invalid std no")
mrvm_e2e_case(system_environment MASM system/environment.masm EXIT 0 STDOUT system/environment.out)
