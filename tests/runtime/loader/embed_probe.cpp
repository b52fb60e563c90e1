// A program that reads the image embedded in itself: exit 0 when it holds the
// bytes of embed_probe_image.bin, 1 when it holds others, 153 when none.
#include <cstdlib>
#include <cstring>

#include "runtime/loader/embedded_image.h"

int main() {
    // The file is an image header (the embed tool takes no other) of 192
    // bytes, the size it gives, with this text after the header.
    static const char kText[] = "probe image\n";
    uint8_t* data = nullptr;
    uint64_t length = 0;
    if (!mrvm::readEmbeddedImage(&data, &length)) return mrvm::kExitMissingImage;
    bool same = length == 192 && std::memcmp(data, "MB! ", 4) == 0 && data[0x2C] == 192 &&
                std::memcmp(data + 136, kText, sizeof kText - 1) == 0;
    std::free(data);
    return same ? 0 : 1;
}
