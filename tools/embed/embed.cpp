// embed <runtime-program> <image> <output>
//
// Writes a copy of a linked runtime program with the image appended as its
// payload; the program finds the image there at start-up. Nothing is
// relinked, and a payload the program already carries is replaced.
#include <cstdio>
#include <string>

#include "runtime/loader/embedded_image.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: embed <runtime-program> <image> <output>\n");
        return 2;
    }
    std::string error;
    if (!mrvm::embedImage(argv[1], argv[2], argv[3], error)) {
        std::fprintf(stderr, "embed: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
