# Unit tests of the decoded form of loops (included by CMakeLists.txt).
# Threads race to build a loop's run: the thread-sanitizer run takes these
# tests too.
mrvm_unit_tests(interp_decoded_code_tests decoded_code_test.cpp LABELS threads)
target_link_libraries(interp_decoded_code_tests PRIVATE mrvm_interp mrvm_loader mrvm_image_builder mrvm_assembler)
