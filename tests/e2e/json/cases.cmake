# End-to-end cases of the JSON classes (included by CMakeLists.txt).
mrvm_e2e_case(json_edit MASM json/edit.masm EXIT 0 STDOUT json/edit.out)
