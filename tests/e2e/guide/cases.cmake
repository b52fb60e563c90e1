# End-to-end cases written from the assembler's guide (tools/assembler/README.md),
# with mnemonics only (included by CMakeLists.txt).
mrvm_e2e_case(guide_objects BOTH MASM guide/objects.masm EXIT 3 STDOUT guide/objects.out)
mrvm_e2e_case(guide_exceptions BOTH MASM guide/exceptions.masm EXIT 0 STDOUT guide/exceptions.out)
mrvm_e2e_case(guide_recursion BOTH MASM guide/recursion.masm EXIT 7 STDOUT guide/recursion.out)
mrvm_e2e_case(guide_sort MASM guide/sort.masm EXIT 0 STDOUT guide/sort.out)
mrvm_e2e_case(guide_libm BOTH MASM guide/libm.masm EXIT 42 STDOUT guide/libm.out)
# Tessar's native names: Quillon's /StringBuffer appends through typed entries.
mrvm_e2e_case(guide_natives MASM guide/natives.masm EXIT 0 STDOUT guide/natives.out)
