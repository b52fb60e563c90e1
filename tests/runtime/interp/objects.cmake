# Unit tests of the objects group (included by CMakeLists.txt).
mrvm_unit_tests(interp_objects_tests objects_test.cpp)
target_link_libraries(interp_objects_tests PRIVATE mrvm_interp mrvm_loader mrvm_image_builder mrvm_assembler)
