# End-to-end cases of the fields group (included by CMakeLists.txt).
