# Unit tests of the fields group (included by CMakeLists.txt).
mrvm_unit_tests(interp_fields_tests fields_test.cpp)
target_link_libraries(interp_fields_tests PRIVATE mrvm_interp mrvm_loader mrvm_image_builder mrvm_assembler)
