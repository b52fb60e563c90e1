# The guides of docs/guides: each program there is the one its guide shows
# (guides_in_sync checks the text), run here with what the guide says it does.
set(MRVM_GUIDES "../../docs/guides")
add_test(NAME guides_in_sync COMMAND Python3::Interpreter "${CMAKE_CURRENT_SOURCE_DIR}/guides/guides_in_sync.py"
  "${CMAKE_CURRENT_SOURCE_DIR}/${MRVM_GUIDES}")
set_tests_properties(guides_in_sync PROPERTIES LABELS e2e)

# A key-value store over the HTTP server, talked to with curl; the Quillon
# form takes the JSON as a form field.
mrvm_e2e_case(guide_json_service MASM ${MRVM_GUIDES}/json_service.masm EXIT 0 CONTAINS "json service checked"
  DRIVER guides/json_service.py ARGS tessar THREADS)
mrvm_e2e_case(guide_json_service QUILLON MASM ${MRVM_GUIDES}/json_service_quillon.masm EXIT 0
  CONTAINS "json service checked" DRIVER guides/json_service.py ARGS quillon THREADS)
# Word counts written gzip-compressed, read back with gzip -d.
mrvm_e2e_case(guide_word_counts MASM ${MRVM_GUIDES}/word_counts.masm EXIT 0 CONTAINS "word counts checked"
  DRIVER guides/word_counts.py)
# An RSA key, PEM texts, a signature and AES-GCM, checked with openssl and python3-cryptography.
mrvm_e2e_case(guide_signing MASM ${MRVM_GUIDES}/signing.masm EXIT 0 CONTAINS "signing checked"
  DRIVER guides/signing.py)
# Four workers and a timer under one lock.
mrvm_e2e_case(guide_workers BOTH MASM ${MRVM_GUIDES}/workers.masm EXIT 0 STDOUT guides/workers.out THREADS)
# Joining strings.
mrvm_e2e_case(guide_strings MASM ${MRVM_GUIDES}/strings.masm EXIT 0 STDOUT guides/strings.out)
