# Unit tests of the exceptions group (included by CMakeLists.txt).
mrvm_unit_tests(interp_exceptions_tests exceptions_test.cpp)
target_link_libraries(interp_exceptions_tests PRIVATE mrvm_interp mrvm_loader mrvm_image_builder mrvm_assembler)
