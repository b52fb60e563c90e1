# Unit tests of the exceptions group (included by CMakeLists.txt).
