# End-to-end cases of the stream classes (included by CMakeLists.txt).
mrvm_e2e_case(streams_typed_data MASM streams/typed_data.masm EXIT 0 STDOUT streams/typed_data.out)

# A file copied through two file streams; the copy equals the original (the
# test program itself) byte for byte.
set(copy_source "$<TARGET_FILE:tessar_test_bare>")
set(copy_target "${CMAKE_CURRENT_BINARY_DIR}/streams_copy_file.bin")
mrvm_e2e_case(streams_copy_file MASM streams/copy_file.masm EXIT 0 STDOUT streams/copy_file.out TEST_NATIVES
  ARGS "${copy_source}" "${copy_target}")
add_test(NAME e2e.streams_copy_file_cmp COMMAND cmp "${copy_source}" "${copy_target}")
set_tests_properties(e2e.streams_copy_file PROPERTIES FIXTURES_SETUP streams_copy_file)
set_tests_properties(e2e.streams_copy_file_cmp PROPERTIES FIXTURES_REQUIRED streams_copy_file LABELS e2e)

# Typed values through a /ByteArrayOutputStream into a file and back.
mrvm_e2e_case(streams_round_trip MASM streams/round_trip.masm EXIT 0 STDOUT streams/round_trip.out TEST_NATIVES
  ARGS "${CMAKE_CURRENT_BINARY_DIR}/streams_round_trip.bin")
# Quillon's /ByteBufferOutputStream and the index check of its write.
mrvm_e2e_case(streams_byte_buffer QUILLON MASM streams/quillon_buffer.masm EXIT 0 STDOUT streams/quillon_buffer.out)
