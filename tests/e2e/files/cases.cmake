# End-to-end cases of /File (included by CMakeLists.txt).

# A folder tree made and checked by a python3 driver.
mrvm_e2e_case(files_tree BOTH MASM files/file_tree.masm EXIT 0 CONTAINS "tree checked" DRIVER files/file_tree.py)
# Paths File.getPath() writes reach the files through /_system_; "." and a
# path folding away to it name the current folder; no dot, no extension.
mrvm_e2e_case(files_paths BOTH MASM files/file_paths.masm EXIT 0 STDOUT files/file_paths.out)
