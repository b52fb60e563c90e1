# Unit tests of the libraries group (included by CMakeLists.txt).

# The test libraries: the full one, one without MNLMain, and a second full one.
set(libraries_source "${CMAKE_CURRENT_SOURCE_DIR}/mnl/libraries/test_library.cpp")
add_library(mnltest_libraries SHARED ${libraries_source})
add_library(mnltest_libraries_exitonly SHARED ${libraries_source})
target_compile_definitions(mnltest_libraries_exitonly PRIVATE LIBTEST_WITHOUT_MAIN LIBTEST_NAME="exitonly")
add_library(mnltest_libraries_second SHARED ${libraries_source})
target_compile_definitions(mnltest_libraries_second PRIVATE LIBTEST_NAME="second")
foreach(library mnltest_libraries mnltest_libraries_exitonly mnltest_libraries_second)
  mrvm_target_defaults(${library})
  target_include_directories(${library} PRIVATE "${PROJECT_SOURCE_DIR}")
endforeach()

mrvm_unit_tests(loader_libraries_tests libraries_test.cpp)
target_link_libraries(loader_libraries_tests PRIVATE mrvm_interp_program_fixture mrvm_interp mrvm_loader
  mrvm_image_builder mrvm_assembler)
add_dependencies(loader_libraries_tests mnltest_libraries mnltest_libraries_exitonly mnltest_libraries_second)
target_compile_definitions(loader_libraries_tests PRIVATE
  MNLTEST_LIBRARY="$<TARGET_FILE:mnltest_libraries>"
  MNLTEST_LIBRARY_EXITONLY="$<TARGET_FILE:mnltest_libraries_exitonly>"
  MNLTEST_LIBRARY_SECOND="$<TARGET_FILE:mnltest_libraries_second>"
  MNLTEST_LIBRARY_FOLDER="$<TARGET_FILE_DIR:mnltest_libraries>")

# A library built against Quillon's older table, loaded before main and by a
# class binding (end-to-end case libraries_quillon_table).
set(quillon_library_source "${CMAKE_CURRENT_SOURCE_DIR}/mnl/libraries/quillon_library.c")
add_library(mnltest_quillon_link SHARED ${quillon_library_source})
add_library(mnltest_quillon_bound SHARED ${quillon_library_source})
target_compile_definitions(mnltest_quillon_bound PRIVATE QUILLON_LIBRARY_NAME="bound")
foreach(library mnltest_quillon_link mnltest_quillon_bound)
  target_include_directories(${library} PRIVATE "${PROJECT_SOURCE_DIR}")
  target_compile_options(${library} PRIVATE -std=c11 -Wall -Wextra $<$<BOOL:${MRVM_WERROR}>:-Werror>)
endforeach()
