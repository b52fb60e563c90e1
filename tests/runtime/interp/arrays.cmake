# Unit tests of the arrays group (included by CMakeLists.txt).
