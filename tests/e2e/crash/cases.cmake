# End-to-end cases of the crash group (included by CMakeLists.txt).
