#include "natives/system/system_console.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/terminal.h"
#include "runtime/core/array.h"
#include "runtime/core/context.h"
#include "runtime/core/support.h"

namespace mrvm {

namespace {

// Set by createConsole; the process's terminal needs no attaching.
std::atomic<bool> consoleCreated{false};

void writeText(std::FILE* stream, const ArgumentWindow& args, Value& result) {
    std::string_view text = printableText(args, 0);
    // fwrite of zero-length items writes nothing and answers 0.
    result.setLong(static_cast<int64_t>(std::fwrite(text.data(), text.size(), 1, stream)));
}

// The byte array of argument 0 when [pos, pos + len) lies inside it; null
// with the answer -1 for a null array, null with the exception raised
// otherwise (the index exception for negative pos and len too).
Array* readTarget(Context* context, const ArgumentWindow& args, int32_t& pos, int32_t& length, Value& result) {
    if (isNullArgument(args, 0)) {
        result.setLong(-1);
        return nullptr;
    }
    if (!checkArray(context, args, 0, kTagByte) || !checkInt(context, args, 1, pos) ||
        !checkInt(context, args, 2, length))
        return nullptr;
    return checkArrayRange(context, argumentOrEmpty(args, 0), static_cast<uint64_t>(static_cast<int64_t>(pos)),
                           static_cast<uint64_t>(static_cast<int64_t>(length)));
}

// Keeps key-by-key reads from overlapping: one terminal, one raw mode.
std::mutex maskedReadLock;

} // namespace

MRVM_NATIVE(systemConsoleWrite) {
    writeText(stdout, args, result);
}

MRVM_NATIVE(systemConsoleWriteError) {
    writeText(stderr, args, result);
}

// createConsole(): records that the program asked for a console.
MRVM_NATIVE(systemCreateConsole) {
    consoleCreated.store(true);
}

// getchar(): one byte of stdin as a signed byte; -1 at end of input.
MRVM_NATIVE(systemGetchar) {
    NativeWait wait(context);
    int byte = std::getchar();
    result.setInt(byte == EOF ? -1 : static_cast<int32_t>(static_cast<int8_t>(byte)));
}

// stdflush(n): flushes stdin (a no-op), stdout or stderr.
MRVM_NATIVE(systemStdflush) {
    int32_t number;
    if (!checkInt(context, args, 0, number))
        return;
    std::FILE* const streams[] = {stdin, stdout, stderr};
    if (number < 0 || number > 2) {
        context->throwIllegalArgument("invalid std no");
        return;
    }
    if (number > 0)
        std::fflush(streams[number]);
}

MRVM_NATIVE(systemConsoleRead) {
    int32_t pos = 0, length = 0;
    Array* buffer = readTarget(context, args, pos, length, result);
    if (!buffer)
        return;
    auto* bytes = static_cast<uint8_t*>(buffer->storage) + pos;
    NativeWait wait(context);
    int32_t stored = 0;
    while (length >= 2 && stored < length - 1) {
        int byte = std::getchar();
        if (byte == EOF)
            break;
        bytes[stored++] = static_cast<uint8_t>(byte);
        if (byte == '\n')
            break;
    }
    // The zero byte stays inside the range asked for: none for len 0.
    if (length > 0)
        bytes[stored] = 0;
    // The text's length up to its first zero byte.
    result.setLong(stored == 0 ? -1 : static_cast<int64_t>(strnlen(reinterpret_cast<char*>(bytes), stored)));
}

MRVM_NATIVE(systemConsoleReadMask) {
    int32_t pos = 0, length = 0;
    Array* buffer = readTarget(context, args, pos, length, result);
    if (!buffer)
        return;
    int32_t mask = 0;
    valueToInt(argumentOrEmpty(args, 3), mask);
    if (length <= 0) {
        result.setLong(-1);
        return;
    }
    auto* bytes = static_cast<uint8_t*>(buffer->storage) + pos;
    NativeWait wait(context);
    std::lock_guard<std::mutex> guard(maskedReadLock);
    platform::RawTerminalInput raw;
    int32_t stored = 0;
    bool ended = false;
    while (stored < length) {
        int key = std::getchar();
        if (key == EOF) {
            ended = true;
            break;
        }
        if (key == '\r' || key == '\n')
            break;
        bytes[stored++] = static_cast<uint8_t>(key);
        if (mask & 0xFF) {
            std::putchar(mask & 0xFF);
            std::fflush(stdout);
        }
    }
    result.setLong(ended && stored == 0 ? -1 : stored);
}

} // namespace mrvm
