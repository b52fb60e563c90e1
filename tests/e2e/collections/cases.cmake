# End-to-end cases of the collections (included by CMakeLists.txt).
mrvm_e2e_case(range_loops BOTH MASM collections/range_loops.masm EXIT 0 STDOUT collections/range_loops.out)
mrvm_e2e_case(range_removal MASM collections/range_removal.masm EXIT 0 STDOUT collections/range_removal.out)
# Where Quillon answers otherwise: List and Vector add and insert, JSON numbers.
mrvm_e2e_case(profile_answers BOTH MASM collections/profile_answers.masm EXIT 0 STDOUT collections/profile_answers.out)
