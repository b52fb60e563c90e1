# End-to-end cases of the exceptions group (included by CMakeLists.txt).
