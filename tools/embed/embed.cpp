// mrvm-embed <runtime-program> <image> <output>
//
// Writes a copy of a linked runtime program with the image appended as its
// payload; the program finds the image there at start-up. Nothing is
// relinked, and a payload the program already carries is replaced. A file
// that is not an image (no image header, or a size the header disagrees
// with) is refused, so a wrong argument fails here and not at start-up.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "runtime/core/image_format.h"
#include "runtime/loader/embedded_image.h"

namespace {

// Checks the header of the image in `bytes`: the magic, and a size that fits
// the header's total (the whole file for a plain body; for a compressed one
// at least the icon block and some body). False with the reason in `error`.
bool looksLikeImage(const std::string& bytes, std::string& error) {
    if (bytes.size() < mrvm::kImageHeaderSize ||
        std::memcmp(bytes.data(), mrvm::kImageMagic, sizeof mrvm::kImageMagic) != 0) {
        error = "not an image (no \"MB! \" header)";
        return false;
    }
    mrvm::ImageHeader header;
    std::memcpy(&header, bytes.data(), sizeof header);
    const uint64_t size = bytes.size();
    if (header.totalSize < mrvm::kImageBodyStart) {
        error = "not an image (the header gives a size of " + std::to_string(header.totalSize) + " bytes)";
        return false;
    }
    if (header.flags & mrvm::kImageCompressed) {
        if (header.iconLength >= size - mrvm::kImageHeaderSize) {
            error = "a damaged image (its compressed body is missing)";
            return false;
        }
    } else if (header.totalSize != size) {
        error = "a damaged image (" + std::to_string(size) + " bytes, its header says " +
                std::to_string(header.totalSize) + ")";
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: mrvm-embed <runtime-program> <image> <output>\n");
        return 2;
    }
    std::ifstream input(argv[2], std::ios::binary);
    if (!input) {
        std::fprintf(stderr, "mrvm-embed: cannot read image %s\n", argv[2]);
        return 1;
    }
    std::string image{std::istreambuf_iterator<char>(input), std::istreambuf_iterator<char>()};
    std::string error;
    if (!looksLikeImage(image, error)) {
        std::fprintf(stderr, "mrvm-embed: %s: %s\n", argv[2], error.c_str());
        return 1;
    }
    if (!mrvm::embedImage(argv[1], argv[2], argv[3], error)) {
        std::fprintf(stderr, "mrvm-embed: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
