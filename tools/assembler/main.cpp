// mrvm-asm: turns the text form of an image into an image file.
//   mrvm-asm input.masm output.mrl
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "tools/assembler/text_assembler.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s input output\n", argv[0]);
        return 2;
    }
    std::ifstream input(argv[1], std::ios::binary);
    if (!input) {
        std::fprintf(stderr, "%s: cannot read\n", argv[1]);
        return 1;
    }
    std::string source{std::istreambuf_iterator<char>(input), std::istreambuf_iterator<char>()};
    std::string path = argv[1];
    size_t slash = path.rfind('/');
    std::string baseDir = slash == std::string::npos ? "." : path.substr(0, slash);

    mrvm::image::ImageAssembler assembler;
    std::string error;
    if (!mrvm::assembler::assembleText(source, assembler, error, baseDir)) {
        std::fprintf(stderr, "%s: %s\n", argv[1], error.c_str());
        return 1;
    }
    mrvm::image::AssembledImage image;
    try {
        image = assembler.build();
    } catch (const std::exception& fault) {
        std::fprintf(stderr, "%s: %s\n", argv[1], fault.what());
        return 1;
    }
    std::ofstream output(argv[2], std::ios::binary | std::ios::trunc);
    output.write(reinterpret_cast<const char*>(image.file.data()), static_cast<std::streamsize>(image.file.size()));
    if (!output.flush()) {
        std::fprintf(stderr, "%s: cannot write\n", argv[2]);
        return 1;
    }
    return 0;
}
