# End-to-end cases of the environment group (included by CMakeLists.txt).
