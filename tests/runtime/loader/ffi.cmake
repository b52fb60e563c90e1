# Unit tests of the ffi group (included by CMakeLists.txt).

# The plain C functions the native-call tests call through libffi.
add_library(mnltest_ffi SHARED mnl/ffi/ffi_natives.c)
target_compile_options(mnltest_ffi PRIVATE -Wall -Wextra $<$<BOOL:${MRVM_WERROR}>:-Werror>)
target_link_libraries(mnltest_ffi PRIVATE Threads::Threads)

mrvm_unit_tests(loader_ffi_tests ffi_test.cpp)
target_link_libraries(loader_ffi_tests PRIVATE mrvm_interp_program_fixture mrvm_interp mrvm_loader
  mrvm_image_builder mrvm_assembler ${CMAKE_DL_LIBS})
add_dependencies(loader_ffi_tests mnltest_ffi)
target_compile_definitions(loader_ffi_tests PRIVATE MRVM_FFI_TEST_LIBRARY="$<TARGET_FILE:mnltest_ffi>")
