# Unit tests of the objects group (included by CMakeLists.txt).
