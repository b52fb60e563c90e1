# End-to-end cases of the ffi group (included by CMakeLists.txt).
