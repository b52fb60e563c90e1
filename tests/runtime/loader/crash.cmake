# Unit tests of the crash group (included by CMakeLists.txt).
