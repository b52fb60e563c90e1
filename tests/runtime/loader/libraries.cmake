# Unit tests of the libraries group (included by CMakeLists.txt).
