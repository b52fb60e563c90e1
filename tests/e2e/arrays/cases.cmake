# End-to-end cases of the arrays group (included by CMakeLists.txt).
