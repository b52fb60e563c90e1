// mrvm-asm: turns the text form of an image into an image file.
//   mrvm-asm [--profile tessar|quillon] [--lines] [--map FILE] input.masm output.mrl
// The profile is the program that runs the image (Tessar by default);
// --lines adds line entries for the whole text, --map writes the offset of
// every label.
// Faults are reported as "input.masm:LINE: reason".
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/assembler/text_assembler.h"

namespace {

// The map's line for a label: its offset as a report writes it, then its name.
void writeMapLine(FILE* file, const mrvm::assembler::LabelOffset& entry) {
    std::fprintf(file, "0x%08X-%08X %s\n", static_cast<unsigned>(entry.offset >> 32),
                 static_cast<unsigned>(entry.offset & 0xFFFFFFFFu), entry.name.c_str());
}

} // namespace

int main(int argc, char** argv) {
    const char* program = argv[0];
    const char* usage = "usage: %s [--profile tessar|quillon] [--lines] [--map FILE] input.masm output.mrl\n";
    const mrvm::assembler::AssemblerProfile* profile = &mrvm::assembler::tessarAssembly;
    mrvm::assembler::AssemblyExtras extras;
    std::vector<mrvm::assembler::LabelOffset> map;
    const char* mapPath = nullptr;
    while (argc > 1 && std::strncmp(argv[1], "--", 2) == 0) {
        bool valued = std::strcmp(argv[1], "--profile") == 0 || std::strcmp(argv[1], "--map") == 0;
        if (valued && argc < 3) {
            std::fprintf(stderr, usage, program);
            return 2;
        }
        if (std::strcmp(argv[1], "--profile") == 0) {
            profile = mrvm::assembler::findAssemblerProfile(argv[2]);
            if (!profile) {
                std::fprintf(stderr, "%s: unknown profile %s (tessar or quillon)\n", program, argv[2]);
                return 2;
            }
            if (profile->names.entries.empty()) {
                std::fprintf(stderr, "%s: this build has no %s profile\n", program, profile->names.name);
                return 2;
            }
        } else if (std::strcmp(argv[1], "--map") == 0) {
            mapPath = argv[2];
            extras.map = &map;
        } else if (std::strcmp(argv[1], "--lines") == 0) {
            extras.lines = true;
        } else {
            std::fprintf(stderr, "%s: unknown option %s\n", program, argv[1]);
            std::fprintf(stderr, usage, program);
            return 2;
        }
        argv += valued ? 2 : 1;
        argc -= valued ? 2 : 1;
    }
    if (argc != 3) {
        std::fprintf(stderr, usage, program);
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
    if (!mrvm::assembler::assembleImage(source, image, error, baseDir, path, *profile, extras)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    std::ofstream output(argv[2], std::ios::binary | std::ios::trunc);
    output.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    if (!output.flush()) {
        std::fprintf(stderr, "%s: cannot write\n", argv[2]);
        return 1;
    }
    if (mapPath) {
        FILE* file = std::fopen(mapPath, "w");
        if (!file) {
            std::fprintf(stderr, "%s: cannot write\n", mapPath);
            return 1;
        }
        for (const mrvm::assembler::LabelOffset& entry : map)
            writeMapLine(file, entry);
        if (std::fclose(file) != 0) {
            std::fprintf(stderr, "%s: cannot write\n", mapPath);
            return 1;
        }
    }
    return 0;
}
