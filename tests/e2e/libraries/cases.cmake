# End-to-end cases of the libraries group (included by CMakeLists.txt).
