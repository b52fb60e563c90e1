/*
 * Turns the raw bytes of a module image into module memory whose records are linked in place.
 * loadImage calls readImage, which runs checkImage, then the definition and link readers, the
 * runtime-wide class reference resolution and the lookup maps, each step using the offsets and
 * types left in the ModuleImage by those before it. Failures travel back as an ImageCheck, which
 * loadImage passes to raiseImageFailure. checkImage frees its memory when it fails; a later
 * failure leaves the ModuleImage holding what was built so far, for ModuleImage::release to free.
 */
#include "runtime/loader/image_reader.h"
#include "runtime/core/byte_io.h"

#include <lzma.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>

#include "runtime/core/context.h"
#include "runtime/core/runtime.h"

namespace mrvm {

const char* const kImageCorruptText = "LOAD FAILED,THE DATA IS CORRUPTED";
const char* const kImageUnsupportedText = "LOAD FAILED,CAN NOT SUPPORT THIS MODULE";

namespace {

// The decoder's dictionary may not ask for more than this.
constexpr uint64_t kLzmaMemoryLimit = uint64_t{1} << 30;
// Quillon checks no version: its images carry 0.0.
constexpr bool kChecksVersion = !kQuillon;
// One properties byte, four bytes of dictionary size and eight bytes of uncompressed size.
constexpr uint64_t kLzmaHeaderSize = 13;

ImageCheck verdict(ImageVerdict kind, const char* text) {
    ImageCheck check;
    check.verdict = kind;
    std::snprintf(check.message, sizeof check.message, "%s", text);
    return check;
}

// Memory of `length` bytes (plus 32 to spare), aligned to 32, holding `bytes`.
void placeMemory(ImageMemory& memory, const uint8_t* bytes, uint64_t length) {
    memory.allocation = static_cast<uint8_t*>(checkedAlloc(length + 32));
    auto start = reinterpret_cast<uintptr_t>(memory.allocation);
    // A start 8 bytes past a 32-byte boundary moves up by 24; for an aligned one the outer
    // remainder turns 32 into 0. The shift is at most 31, so the 32 extra bytes cover it.
    memory.base = memory.allocation + ((32 - start % 32) % 32);
    std::memcpy(memory.base, bytes, length);
    memory.length = length;
}

// A load that fails after its class-references record was queued takes the
// record back: the memory it lies in goes with the failed module.
void forgetPendingRefs(Runtime* runtime, const ImageMemory& memory) {
    platform::SrwLockGuard guard(runtime->classRefLock);
    PointerVector& pending = runtime->pendingClassRefs;
    uint64_t kept = 0;
    for (uint64_t i = 0; i < pending.count; ++i) {
        auto* record = static_cast<uint8_t*>(pending.items[i]);
        // Compacts in place: records outside this module's memory keep their order, and kept
        // cannot overtake i, so no unread item is overwritten.
        if (record < memory.base || record >= memory.base + memory.length)
            pending.items[kept++] = pending.items[i];
    }
    pending.count = kept;
}

} // namespace

void ImageMemory::release() {
    // base may lie inside the block, so only allocation can be freed. The header copy and the
    // section offsets stay as they were.
    std::free(allocation);
    allocation = nullptr;
    base = nullptr;
    length = 0;
}

void ByteSink::append(const uint8_t* bytes, uint64_t n) {
    if (length + n > capacity) {
        uint64_t grown = capacity ? capacity : 4096;
        // Doubling keeps repeated appends cheap. With 4000 bytes held in a capacity of 4096,
        // appending 65536 needs 69536 and grows the buffer to 131072.
        while (grown < length + n)
            grown *= 2;
        data = static_cast<uint8_t*>(checkedRealloc(data, grown));
        capacity = grown;
    }
    std::memcpy(data + length, bytes, n);
    length += n;
}

void ByteSink::release() {
    std::free(data);
    *this = ByteSink{};
}

uint32_t crc32Update(const uint8_t* data, uint64_t length, uint32_t running) {
    uLong crc = running;
    // zlib takes lengths as uInt: feed large ranges in pieces.
    while (length) {
        // Pieces are at most 1 GiB, so 2.5 GiB takes three calls, each continuing from the
        // previous CRC. A length of zero returns the running value unchanged.
        uInt piece = length > 0x40000000 ? 0x40000000 : static_cast<uInt>(length);
        crc = crc32(crc, data, piece);
        data += piece;
        length -= piece;
    }
    return static_cast<uint32_t>(crc);
}

bool decodeLzmaStream(const uint8_t* input, uint64_t length, uint64_t limit, ByteSink& out) {
    // The properties byte packs (pb * 5 + lp) * 9 + lc, whose largest valid value is 224.
    if (length < kLzmaHeaderSize || input[0] >= 225)
        return false;
    uint64_t declared = readAt<uint64_t>(input + 5);
    // A size field of all ones means the size is unknown and an end marker closes the stream; the
    // caller's limit then becomes the cap.
    bool sizeKnown = declared != ~uint64_t{0};
    if (sizeKnown && declared > limit)
        return false;
    uint64_t cap = sizeKnown ? declared : limit;

    lzma_stream stream = LZMA_STREAM_INIT;
    if (lzma_alone_decoder(&stream, kLzmaMemoryLimit) != LZMA_OK)
        return false;
    stream.next_in = input;
    stream.avail_in = length;
    uint8_t chunk[64 * 1024];
    uint64_t produced = 0;
    bool ok = false;
    for (;;) {
        stream.next_out = chunk;
        stream.avail_out = sizeof chunk;
        lzma_ret result = lzma_code(&stream, LZMA_FINISH);
        uint64_t got = sizeof chunk - stream.avail_out;
        // produced stays at or below cap, so the subtraction cannot wrap. With a cap of 100000, a
        // first chunk of 65536 leaves room for 34464; a larger second chunk fails before it is
        // appended.
        if (got > cap - produced)
            break;               // more than declared: never write past the cap
        out.append(chunk, got);
        produced += got;
        if (result == LZMA_STREAM_END) {
            ok = !sizeKnown || produced == declared;
            break;
        }
        if (result != LZMA_OK)
            break;               // data error, or input ended early (LZMA_BUF_ERROR)
        if (got == 0 && stream.avail_in == 0)
            break;               // no progress possible
    }
    // The loop leaves by break alone so that the decoder's state is freed here. Output appended
    // before a failure stays in the sink for the caller to release.
    lzma_end(&stream);
    return ok;
}

ImageCheck checkImage(const uint8_t* data, uint64_t length, bool mainImage, ImageMemory& memory) {
    // This overwrites the pointers without freeing them, so memory must not own an allocation on
    // entry.
    memory = ImageMemory{};
    // The whole header must be there before any field of it is read.
    if (!data || length < kImageHeaderSize || std::memcmp(data, kImageMagic, sizeof kImageMagic) != 0)
        return verdict(ImageVerdict::corruptInput, kImageCorruptText);
    ImageHeader header;
    std::memcpy(&header, data, sizeof header);

    if (header.flags & kImageCompressed) {
        // Compared by subtraction, which the length check above keeps from wrapping; adding a huge
        // iconLength to the header size could wrap.
        if (header.iconLength > length - kImageHeaderSize)
            return verdict(ImageVerdict::corruptInput, kImageCorruptText);
        // The body may not decode to more than the header says the module holds.
        if (header.totalSize < kImageHeaderSize)
            return verdict(ImageVerdict::corruptInput, kImageCorruptText);
        ByteSink sink;
        // The header goes in first so that offsets into the result count from it and the final
        // length compares directly with totalSize.
        sink.append(data, kImageHeaderSize);
        uint64_t start = kImageHeaderSize + header.iconLength;
        if (!decodeLzmaStream(data + start, length - start, header.totalSize - kImageHeaderSize, sink)) {
            sink.release();
            return verdict(ImageVerdict::corruptInput, kImageCorruptText);
        }
        placeMemory(memory, sink.data, sink.length);
        sink.release();
    } else {
        placeMemory(memory, data, length);
    }
    memory.header = header;

    ImageCheck check;
    // A main image must lack the library flag and a loaded library must have it, so equal values
    // are the mismatch.
    if (mainImage == ((header.flags & kImageLibrary) != 0)) {
        check = verdict(ImageVerdict::unsupported, kImageUnsupportedText);
    } else if (header.totalSize != memory.length || memory.length < kImageBodyStart ||
               header.crcA != crc32Update(memory.at(kImageHeaderSize), memory.length - kImageHeaderSize, 0)) {
        // CRC A covers all bytes after the header, section offsets included, so they are verified
        // before the last branch reads them.
        check = verdict(ImageVerdict::corrupt, kImageCorruptText);
    } else if (kChecksVersion && (header.majorVersion < kImageMinMajor ||
                                  (header.majorVersion == kImageMinMajor && header.minorVersion < kImageMinMinor))) {
        check.verdict = ImageVerdict::tooOld;
        std::snprintf(check.message, sizeof check.message,
                      "THE EXECUTABLE FILE VERSION IS TOO OLD(%d.%d). PLEASE RE-COMPILE IT USING AT LEAST "
                      "VERSION %d.%d OR HIGHER OF THE MERLE",
                      int(header.majorVersion), int(header.minorVersion), int(kImageMinMajor), int(kImageMinMinor));
    } else {
        uint64_t previous = kImageBodyStart;
        bool ordered = true;
        for (uint32_t i = 0; i < kImageSectionCount; ++i) {
            memory.sections[i] = readAt<uint64_t>(memory.at(kImageHeaderSize + 8 * i));
            // Equal neighbours are allowed and make an empty section; offsets of 200, 200, 180
            // fail at the third.
            ordered = ordered && memory.sections[i] >= previous && memory.sections[i] <= memory.length;
            previous = memory.sections[i];
        }
        const uint64_t* s = memory.sections;
        // ordered is tested first because the lengths below are unsigned differences that would
        // wrap for descending offsets. The three ranges together cover everything from
        // kImageBodyStart to the end.
        if (!ordered || header.crcB != crc32Update(memory.at(kImageBodyStart), s[0] - kImageBodyStart, 0) ||
            header.crcC != crc32Update(memory.at(s[0]), s[1] - s[0], 0) ||
            header.crcD != crc32Update(memory.at(s[1]), memory.length - s[1], 0))
            check = verdict(ImageVerdict::corrupt, kImageCorruptText);
    }
    if (!check.ok())
        memory.release();
    return check;
}

void ModuleImage::release() {
    // Module memory goes last, since the defined types hold pointers to its bounds.
    linked.release();
    defined.release();
    memory.release();
}

ImageCheck readImage(ModuleImage& image, Context* context, Runtime* runtime, const uint8_t* data,
                     uint64_t length, bool mainImage, const LinkHooks& hooks) {
    ImageCheck check = checkImage(data, length, mainImage, image.memory);
    if (!check.ok())
        return check;
    ImageMemory& memory = image.memory;
    ModuleTypes& types = image.defined.types;
    types = ModuleTypes{};
    // The bounds are set before the readers run, as both receive these types.
    types.imageBase = memory.base;
    types.imageEnd = memory.base + memory.length;

    const uint64_t* s = memory.sections;
    if (!defineModuleTypes(image.defined, runtime, memory.base, s[kSectionDefinitions], s[kSectionTexts]))
        return verdict(ImageVerdict::corrupt, kImageCorruptText);
    bool corrupt = false;
    char message[sizeof check.message] = {};
    if (!linkModuleRecords(image.linked, types, runtime, context, memory.base, s[kSectionLinks], memory.length, hooks,
                           corrupt, message, sizeof message)) {
        forgetPendingRefs(runtime, memory);
        // A damaged record gets the general text; other link failures keep the specific message
        // the link reader wrote.
        return verdict(ImageVerdict::corrupt, corrupt ? kImageCorruptText : message);
    }

    ByteString failure{};
    bool resolved = runtime->resolveClassRefs(failure);
    if (!resolved) {
        check = verdict(ImageVerdict::corrupt, "");
        // The text is copied with its explicit length before failure is destroyed, which happens
        // on both outcomes.
        std::snprintf(check.message, sizeof check.message, "%.*s", int(failure.length),
                      failure.data ? failure.data : "");
    }
    failure.destroy();
    if (!resolved)
        return check;

    buildLookupMaps(image.linked, memory.base);
    // A parent given as a class reference is known only now: its static infos are copied in.
    for (uint64_t i = 0; i < image.defined.pendingParents.count; ++i) {
        const PendingParent& pending = image.defined.pendingParents.items[i];
        Value* cell = pending.parentCell;
        // A parent cell that still holds no object is skipped without failing the load.
        if (!cell || cell->tag != kTagObject || !cell->payload.object)
            continue;
        auto* parent = static_cast<Class*>(static_cast<Object*>(cell->payload.object));
        if (parent->isClass() && parent->statics && pending.classObject->statics)
            pending.classObject->statics->copyInfos(*parent->statics);
    }
    return check;
}

bool loadImage(ModuleImage& image, Context* context, Runtime* runtime, const uint8_t* data, uint64_t length,
               bool mainImage, const char* moduleName, const LinkHooks& hooks, bool adoptApplication) {
    ImageCheck check = readImage(image, context, runtime, data, length, mainImage, hooks);
    if (check.ok()) {
        // Stored only after the whole image has loaded, so a failed load leaves the runtime's
        // language unchanged.
        if (adoptApplication)
            runtime->applicationLanguage.store(int32_t(image.memory.header.applicationLanguage));
        return true;
    }
    raiseImageFailure(context, check, moduleName);
    return false;
}

// One report per failure; bad input also names the module.
void raiseImageFailure(Context* context, const ImageCheck& check, const char* moduleName) {
    context->throwRuntime(check.message, 0);
    // Checksum, version and link failures raise only the first text. A null module name prints as
    // empty, and a long one is cut to fit the buffer.
    if (check.verdict == ImageVerdict::corruptInput) {
        char text[512];
        std::snprintf(text, sizeof text, "Invalid Module : %s", moduleName ? moduleName : "");
        context->throwRuntime(text, 0);
    }
}

} // namespace mrvm
