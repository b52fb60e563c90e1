# Unit tests of the arrays group (included by CMakeLists.txt).
mrvm_unit_tests(interp_arrays_tests arrays_test.cpp)
target_link_libraries(interp_arrays_tests PRIVATE mrvm_interp mrvm_loader mrvm_image_builder mrvm_assembler)
