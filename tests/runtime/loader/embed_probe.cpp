// A program that reads the image embedded in itself: exit 0 when it holds the
// bytes of embed_probe_image.bin, 1 when it holds others, 153 when none.
#include <cstdlib>
#include <cstring>

#include "runtime/loader/embedded_image.h"

int main() {
    static const char kExpected[] = "probe image\n";
    uint8_t* data = nullptr;
    uint64_t length = 0;
    if (!mrvm::readEmbeddedImage(&data, &length)) return mrvm::kExitMissingImage;
    bool same = length == sizeof kExpected - 1 && std::memcmp(data, kExpected, length) == 0;
    std::free(data);
    return same ? 0 : 1;
}
