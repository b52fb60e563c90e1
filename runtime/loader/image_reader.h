// The image reader: header checks, body decoding and checksums.
//
// An image is the header, for a compressed image an icon block the
// runtime skips, then the body (plain, or an LZMA "alone" stream). The module
// memory the runtime works on is the header followed by the decoded body;
// every offset in it counts from the first header byte.
//
// The checks live in checkImage, which answers a verdict and its message and
// raises nothing, so corrupt images can be tried in-process; the loader
// (loadImage) wraps it together with the record readers and raises each
// failure once on the loading context.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/core/image_format.h"
#include "runtime/loader/definition_records.h"
#include "runtime/loader/link_records.h"

namespace mrvm {

class Context;
class Runtime;

// Module memory: the header and the decoded body, aligned to 32 bytes inside
// an allocation 32 bytes larger. The records are rewritten in place, so the
// memory never moves while the module lives.
struct ImageMemory {
    uint8_t* allocation = nullptr;
    uint8_t* base = nullptr;       // 32-byte aligned
    uint64_t length = 0;
    ImageHeader header{};          // a copy; fields past the magic are what the natives read
    uint64_t sections[kImageSectionCount] = {};  // S0..S6, ordered and inside the memory once checked

    uint8_t* at(uint64_t offset) const { return base + offset; }
    void release();
};

enum class ImageVerdict : uint8_t {
    ok,
    corruptInput,    // bad magic, short data, undecodable body: also "Invalid Module : %s"
    unsupported,     // the library flag does not fit the caller
    corrupt,         // size, checksums, section offsets, records
    tooOld,          // language version below 5.4
};

// A verdict and the text the loader raises for it.
struct ImageCheck {
    ImageVerdict verdict = ImageVerdict::ok;
    char message[192] = {};

    bool ok() const { return verdict == ImageVerdict::ok; }
};

extern const char* const kImageCorruptText;      // "LOAD FAILED,THE DATA IS CORRUPTED"
extern const char* const kImageUnsupportedText;  // "LOAD FAILED,CAN NOT SUPPORT THIS MODULE"

// The standard CRC-32 (zlib's) of the bytes, continuing from `running` (0 to start).
uint32_t crc32Update(const uint8_t* data, uint64_t length, uint32_t running);

// A growable byte buffer for decoded output; `data` is malloc'd.
struct ByteSink {
    uint8_t* data = nullptr;
    uint64_t length = 0;
    uint64_t capacity = 0;

    void append(const uint8_t* bytes, uint64_t n);
    void release();
};

// Decodes an LZMA "alone" stream and appends the output to `out`. Output
// beyond `limit` bytes or beyond the size the stream declares fails, and so
// do a properties byte of 225 or more, data errors and input that ends
// before the declared size (or, for an unknown size, before the end marker).
bool decodeLzmaStream(const uint8_t* input, uint64_t length, uint64_t limit, ByteSink& out);

// Checks the image and builds its module memory: magic, compressed length,
// body decoding, the library flag against `mainImage`, total size and CRC A,
// the language version, then the section offsets and CRCs B, C and D, in
// this order; the first failure is the verdict. On failure `memory` is released.
ImageCheck checkImage(const uint8_t* data, uint64_t length, bool mainImage, ImageMemory& memory);

// What the loader builds for one image; owned by the module that holds it.
struct ModuleImage {
    ImageMemory memory;
    DefinedTypes defined;
    LinkedRecords linked;

    // Frees what the readers allocated and the module memory. Classes the
    // image defined live in the runtime's registries and are not touched.
    void release();
};

// Loads one image into `image`: checkImage, the definition and link readers,
// the resolution of the runtime's pending class references, then the
// lookup maps and the static infos of pending parents. Every failure is
// raised once on `context` as /RuntimeException with its text (bad input
// also raises "Invalid Module : <moduleName>" second) and answers false.
// `moduleName` is UTF-8 and only used in that text. The runtime's
// application language is taken from the first image that loads (when
// `adoptApplication`).
bool loadImage(ModuleImage& image, Context* context, Runtime* runtime, const uint8_t* data, uint64_t length,
               bool mainImage, const char* moduleName, const LinkHooks& hooks, bool adoptApplication);

// Raises a failed check on `context` as loadImage does: its text, and for bad
// input "Invalid Module : <moduleName>" second.
void raiseImageFailure(Context* context, const ImageCheck& check, const char* moduleName);

// The same steps without raising: the first failure's verdict and message.
ImageCheck readImage(ModuleImage& image, Context* context, Runtime* runtime, const uint8_t* data,
                     uint64_t length, bool mainImage, const LinkHooks& hooks);

} // namespace mrvm
