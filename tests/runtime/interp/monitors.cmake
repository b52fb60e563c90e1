# Unit tests of the monitors group (included by CMakeLists.txt).
mrvm_unit_tests(interp_monitors_tests monitors_test.cpp LABELS threads)
target_link_libraries(interp_monitors_tests PRIVATE mrvm_interp mrvm_loader mrvm_image_builder mrvm_assembler)
