# End-to-end cases of the JSON classes (included by CMakeLists.txt).
mrvm_e2e_case(json_edit MASM json/edit.masm EXIT 0 STDOUT json/edit.out)
# Quillon's typed entries, its number texts and its refusal of a cycle.
mrvm_e2e_case(json_typed_entries QUILLON MASM json/quillon_typed.masm EXIT 0 STDOUT json/quillon_typed.out)
# Numbers and strings as other JSON tools read them, on both programs.
mrvm_e2e_case(json_exact BOTH MASM json/exact.masm EXIT 0 STDOUT json/exact.out)
