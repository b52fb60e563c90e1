# Unit tests of the switches group (included by CMakeLists.txt).
mrvm_unit_tests(interp_switches_tests switches_test.cpp)
target_link_libraries(interp_switches_tests PRIVATE mrvm_interp mrvm_loader mrvm_image_builder mrvm_assembler)
