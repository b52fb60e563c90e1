# End-to-end cases of the archive classes (included by CMakeLists.txt).

# An archive made by zip -r, listed with each entry's size as zipinfo shows it.
mrvm_e2e_case(archives_read_zip MASM archives/read_zip.masm EXIT 0 STDOUT archives/read_zip.out TEST_NATIVES
  ARGS "${CMAKE_CURRENT_SOURCE_DIR}/archives/sample.zip")

# An archive of a text file, a binary (the test program itself) and a
# directory, written through a file stream; unzip tests it and extracts
# exactly those bytes.
set(zip_written "${CMAKE_CURRENT_BINARY_DIR}/archives_write_zip.zip")
set(zip_text "${CMAKE_CURRENT_SOURCE_DIR}/archives/read_zip.masm")
set(zip_binary "$<TARGET_FILE:tessar_test_bare>")
mrvm_e2e_case(archives_write_zip MASM archives/write_zip.masm EXIT 0 STDOUT archives/write_zip.out TEST_NATIVES
  ARGS "${zip_written}" "${zip_text}" "${zip_binary}")
set(zip_out "${CMAKE_CURRENT_BINARY_DIR}/archives_write_zip.d")
add_test(NAME e2e.archives_write_zip_unzip COMMAND sh -c
  "rm -rf \"$1\" && unzip -tq \"$0\" && unzip -q \"$0\" -d \"$1\" && cmp \"$2\" \"$1/docs/text.txt\" && cmp \"$3\" \"$1/bin/program\" && test -d \"$1/empty\" && test $(ls -A \"$1\" | wc -l) -eq 3"
  "${zip_written}" "${zip_out}" "${zip_text}" "${zip_binary}")
set_tests_properties(e2e.archives_write_zip PROPERTIES FIXTURES_SETUP archives_write_zip)
set_tests_properties(e2e.archives_write_zip_unzip PROPERTIES FIXTURES_REQUIRED archives_write_zip LABELS e2e)

# The same archive written by Quillon: names are kept as given (a backslash
# stays, the directory gets no slash) and no entry is marked UTF-8; unzip
# and Python's zipfile test it and list those names.
set(zip_written_quillon "${CMAKE_CURRENT_BINARY_DIR}/archives_kept_names.zip")
set(zip_binary_quillon "$<TARGET_FILE:quillon_test_bare>")
mrvm_e2e_case(archives_kept_names QUILLON MASM archives/write_zip.masm EXIT 0 STDOUT archives/write_zip.out
  TEST_NATIVES ARGS "${zip_written_quillon}" "${zip_text}" "${zip_binary_quillon}")
if(MRVM_BUILD_QUILLON)
  add_test(NAME e2e.quillon.archives_kept_names_unzip COMMAND sh -c
    "unzip -tq \"$0\" && \"$1\" -m zipfile -t \"$0\" >/dev/null && test \"$(unzip -Z1 \"$0\" | tr '\\n' ' ')\" = 'docs\\text.txt bin/program empty '"
    "${zip_written_quillon}" "${Python3_EXECUTABLE}")
  set_tests_properties(e2e.quillon.archives_kept_names PROPERTIES FIXTURES_SETUP archives_kept_names)
  set_tests_properties(e2e.quillon.archives_kept_names_unzip PROPERTIES FIXTURES_REQUIRED archives_kept_names
    LABELS e2e)
endif()

# A file of concatenated gzip members (written by gzip and by python, an
# empty one among them) decompressed through /GZipInputStream: every member
# is read, as gzip -dc and python's gzip module read them.
mrvm_e2e_case(archives_gunzip_members MASM archives/gunzip.masm EXIT 0 CONTAINS "members checked" TEST_NATIVES
  DRIVER archives/gunzip.py)

# gzip data by python and gzip (a short line whose 32 bytes end the source,
# several blocks, a highly compressible text, two members, an empty member)
# through /GZipInputStream over a file, a byte array holding exactly the
# data, a window of a larger array and a loopback socket, in reads whole and
# small: each ends normally with the bytes gzip -dc reads. Over a socket the
# peer keeps open, one read of the text's size answers without waiting.
mrvm_e2e_case(archives_gunzip_sources BOTH MASM archives/gunzip_sources.masm EXIT 0 CONTAINS "sources checked"
  TEST_NATIVES DRIVER archives/gunzip_sources.py LIMIT 240)

# Deflated entries of many sizes in archives by python's zipfile and by zip,
# read with requests of many sizes: each reads whole, as python and unzip
# read it.
mrvm_e2e_case(archives_unzip_sizes BOTH MASM archives/unzip_sizes.masm EXIT 0 CONTAINS "sizes checked"
  TEST_NATIVES DRIVER archives/unzip_sizes.py LIMIT 120)
