# Unit tests of the ffi group (included by CMakeLists.txt).
