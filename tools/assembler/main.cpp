// mrvm-asm: turns the text form of an image into an image file.
//   mrvm-asm [--profile tessar|quillon] input.masm output.mrl
// The profile is the program that runs the image (Tessar by default).
// Faults are reported as "input.masm:LINE: reason".
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/assembler/text_assembler.h"

int main(int argc, char** argv) {
    const char* program = argv[0];
    const mrvm::assembler::AssemblerProfile* profile = &mrvm::assembler::tessarAssembly;
    if (argc == 5 && std::strcmp(argv[1], "--profile") == 0) {
        profile = mrvm::assembler::findAssemblerProfile(argv[2]);
        if (!profile) {
            std::fprintf(stderr, "%s: unknown profile %s (tessar or quillon)\n", program, argv[2]);
            return 2;
        }
        if (profile->names.entries.empty()) {
            std::fprintf(stderr, "%s: this build has no %s profile\n", program, profile->names.name);
            return 2;
        }
        argv += 2;
        argc -= 2;
    }
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s [--profile tessar|quillon] input.masm output.mrl\n", program);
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

    std::vector<uint8_t> image;
    std::string error;
    if (!mrvm::assembler::assembleImage(source, image, error, baseDir, path, *profile)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    std::ofstream output(argv[2], std::ios::binary | std::ios::trunc);
    output.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    if (!output.flush()) {
        std::fprintf(stderr, "%s: cannot write\n", argv[2]);
        return 1;
    }
    return 0;
}
