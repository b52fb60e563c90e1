# Unit tests of the environment group (included by CMakeLists.txt).

# A native library in plain C that calls the environment's table by index.
add_library(mnltest_environment SHARED "${CMAKE_CURRENT_SOURCE_DIR}/mnl/environment/probe.c")
target_include_directories(mnltest_environment PRIVATE "${PROJECT_SOURCE_DIR}")
target_compile_options(mnltest_environment PRIVATE -std=c11 -Wall -Wextra $<$<BOOL:${MRVM_WERROR}>:-Werror>)

mrvm_unit_tests(loader_environment_tests environment_test.cpp)
target_link_libraries(loader_environment_tests PRIVATE mrvm_interp_program_fixture mrvm_interp mrvm_loader
  mrvm_image_builder mrvm_assembler mnltest_environment)

# A native library in plain C that calls merle code from its MNLMain (end-to-end case).
add_library(mnltest_environment_calls SHARED "${CMAKE_CURRENT_SOURCE_DIR}/mnl/environment/calls.c")
target_include_directories(mnltest_environment_calls PRIVATE "${PROJECT_SOURCE_DIR}")
target_compile_options(mnltest_environment_calls PRIVATE -std=c11 -Wall -Wextra $<$<BOOL:${MRVM_WERROR}>:-Werror>)
