# End-to-end cases of the reflection group (included by CMakeLists.txt).
mrvm_e2e_case(reflection_members MASM reflection/members.masm EXIT 0 STDOUT reflection/members.out)
mrvm_e2e_case(reflection_access MASM reflection/access.masm EXIT 0 STDOUT reflection/access.out)
