# End-to-end cases of the objects group (included by CMakeLists.txt).
