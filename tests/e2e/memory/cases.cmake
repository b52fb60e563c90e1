# End-to-end cases that run out of memory (included by CMakeLists.txt): each
# program runs with its address space limited (limited.py) and grows until an
# allocation fails; that failure raises the out-of-memory error, whose report
# ends the program with exit code 1. Sanitizers reserve more address space
# than any such limit allows: the cases stay out of the sanitizer run.
foreach(shape list_growth map_growth vector_growth object_chain json_print xml_print)
  mrvm_e2e_case(memory_${shape} MASM memory/${shape}.masm EXIT 1 DRIVER memory/limited.py ARGS 384
    CONTAINS "growing" STDERR_CONTAINS "Error:/OutOfMemoryError")
  set_tests_properties(e2e.memory_${shape} PROPERTIES LABELS "e2e;no-sanitizer")
endforeach()

# Distinct texts made each round: the text's block may be the allocation
# that fails. Tessar ends with the report; Quillon's out-of-memory class is
# an exception the program catches, ending with 2. At this limit the text's
# block is the one that fails in the /List.
foreach(shape list_strings map_strings)
  mrvm_e2e_case(memory_${shape} MASM memory/${shape}.masm EXIT 1 DRIVER memory/limited.py ARGS 800
    CONTAINS "growing" STDERR_CONTAINS "Error:/OutOfMemoryError")
  set_tests_properties(e2e.memory_${shape} PROPERTIES LABELS "e2e;no-sanitizer")
  mrvm_e2e_case(memory_${shape} QUILLON MASM memory/${shape}.masm EXIT 2 DRIVER memory/limited.py ARGS 800
    CONTAINS "caught")
  if(MRVM_BUILD_QUILLON)
    set_tests_properties(e2e.quillon.memory_${shape} PROPERTIES LABELS "e2e;no-sanitizer")
  endif()
endforeach()

# The same through Tessar's /StringBuffer, whose own growth may fail first.
mrvm_e2e_case(memory_buffer_strings MASM memory/buffer_strings.masm EXIT 1 DRIVER memory/limited.py ARGS 800
  CONTAINS "growing" STDERR_CONTAINS "Error:/OutOfMemoryError")
set_tests_properties(e2e.memory_buffer_strings PROPERTIES LABELS "e2e;no-sanitizer")
