# End-to-end cases of the arrays group (included by CMakeLists.txt).
mrvm_e2e_case(arrays_create MASM arrays/create.masm EXIT 0 STDOUT arrays/create.out)
# The whole output is the report: the try's /Exception clause never runs.
mrvm_e2e_case(arrays_negative_length MASM arrays/negative_length.masm EXIT 1
  STDOUT arrays/negative_length.out MASKED STDERR_CONTAINS "Error:/OutOfMemoryError")
# Quillon's /OutOfMemoryException is an /Exception: the clause takes it.
mrvm_e2e_case(arrays_negative_length QUILLON MASM arrays/negative_length.masm EXIT 2
  STDOUT arrays/negative_length.quillon.out)
mrvm_e2e_case(arrays_bounds BOTH MASM arrays/bounds.masm EXIT 1
  CONTAINS "length of array  = 3, access index = 3")
mrvm_e2e_case(arrays_elements MASM arrays/elements.masm EXIT 0 STDOUT arrays/elements.out)
mrvm_e2e_case(arrays_casts BOTH MASM arrays/casts.masm EXIT 0 STDOUT arrays/casts.out)
mrvm_e2e_case(arrays_element_release BOTH MASM arrays/element_release.masm EXIT 0 STDOUT arrays/element_release.out)
mrvm_e2e_case(arrays_element_store_drops BOTH MASM arrays/element_store_drops.masm EXIT 0
  STDOUT arrays/element_store_drops.out)
mrvm_e2e_case(arrays_tree_release MASM arrays/tree_release.masm EXIT 0 STDOUT arrays/tree_release.out)
