# End-to-end cases of the fields group (included by CMakeLists.txt).
mrvm_e2e_case(fields_elements BOTH MASM fields/elements.masm EXIT 0 STDOUT fields/elements.out)
mrvm_e2e_case(fields_cells BOTH MASM fields/cells.masm EXIT 0 STDOUT fields/cells.out)
mrvm_e2e_case(fields_instances BOTH MASM fields/instances.masm EXIT 0 STDOUT fields/instances.out)
# Faults nobody catches: the report names the exception and its text.
mrvm_e2e_case(fields_not_an_array BOTH MASM fields/not_an_array.masm EXIT 1 CONTAINS "object not an Array")
mrvm_e2e_case(fields_negative_index BOTH MASM fields/negative_index.masm EXIT 1
  CONTAINS "length of array  = 1, access index = -1")
mrvm_e2e_case(fields_store_release BOTH MASM fields/store_release.masm EXIT 0 STDOUT fields/store_release.out)
