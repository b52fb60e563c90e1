# Unit tests of the fields group (included by CMakeLists.txt).
