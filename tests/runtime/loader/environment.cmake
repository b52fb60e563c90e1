# Unit tests of the environment group (included by CMakeLists.txt).
