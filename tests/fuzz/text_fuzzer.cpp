// libFuzzer targets over the text engine's decoders. Each input is handed to
// the code twice: as an exact-size heap copy with a limit (so a read past the
// input shows), and as a zero-terminated copy without one. A wrong answer is
// reported by trapping.
//   MRVM_FUZZ_TEXT == 1: the number parsers;
//   MRVM_FUZZ_TEXT == 2: backslash escapes and URI coding.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "natives/text/escapes.h"
#include "natives/text/number_parsers.h"

namespace {

using namespace mrvm;

void check(bool holds) {
    if (!holds)
        __builtin_trap();
}

#if MRVM_FUZZ_TEXT == 1

// Every parser over the text with the limit; the consumed length stays
// within the limit and within the text's characters before a zero byte.
void parseAll(const char* text, uint64_t maxLength, uint64_t textLength) {
    const uint64_t bound = maxLength ? maxLength : textLength;
    uint64_t consumed = ~uint64_t{0};
    parseIntText(text, &consumed, maxLength);
    check(consumed <= bound);
    parseIntegerText(text, maxLength);
    consumed = ~uint64_t{0};
    parseDoubleText(text, &consumed, maxLength);
    check(consumed <= bound);
    consumed = ~uint64_t{0};
    parseFloatText(text, &consumed, maxLength);
    check(consumed <= bound);
}

void run(const uint8_t* data, size_t size) {
    if (size > 0) {
        auto exact = std::make_unique<char[]>(size);
        std::memcpy(exact.get(), data, size);
        parseAll(exact.get(), size, size);
        // A limit shorter than the text, taken from its first byte.
        parseAll(exact.get(), 1 + data[0] % size, size);
    }
    std::string terminated(reinterpret_cast<const char*>(data), size);
    parseAll(terminated.c_str(), 0, std::strlen(terminated.c_str()));
}

#elif MRVM_FUZZ_TEXT == 2

// An owned text over an exact copy of the bytes, with no room behind them:
// the decoders must make room for their terminator themselves.
ByteString exactText(const uint8_t* data, size_t size) {
    ByteString text{};
    text.resizeExact(size);
    if (size)
        std::memcpy(text.data, data, size);
    text.length = size;
    return text;
}

void run(const uint8_t* data, size_t size) {
    for (void (*decode)(ByteString&) : {unescape, decodeUriText}) {
        ByteString text = exactText(data, size);
        decode(text);
        check(text.length <= size && (size == 0 || text.data[text.length] == 0));
        text.destroy();

        // A borrowed view of the bytes is decoded into a copy.
        auto lent = std::make_unique<uint8_t[]>(size ? size : 1);
        if (size)
            std::memcpy(lent.get(), data, size);
        ByteString view = ByteString::borrow(reinterpret_cast<const char*>(lent.get()), size);
        decode(view);
        check(view.length <= size && (size == 0 || std::memcmp(lent.get(), data, size) == 0));
        view.destroy();
    }
    // Encoding then decoding gives the bytes back, zero bytes included.
    for (bool component : {false, true}) {
        ByteString encoded = encodeUriText(reinterpret_cast<const char*>(data), size, component);
        check(encoded.length <= 3 * size && std::strlen(encoded.data) == encoded.length);
        decodeUriText(encoded);
        check(encoded.length == size && (size == 0 || std::memcmp(encoded.data, data, size) == 0));
        encoded.destroy();
    }
}

#endif

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    run(data, size);
    return 0;
}
