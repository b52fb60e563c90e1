# Unit tests of the switches group (included by CMakeLists.txt).
# Threads race through a table's first build and the jump it patches: the
# thread-sanitizer run takes these tests too.
mrvm_unit_tests(interp_switches_tests switches_test.cpp LABELS threads)
target_link_libraries(interp_switches_tests PRIVATE mrvm_interp mrvm_loader mrvm_image_builder mrvm_assembler)
