#include "natives/system/system_console.h"

#include <atomic>
#include <cstdio>

#include "runtime/core/context.h"

namespace mrvm {

namespace {

// Set by createConsole; the process's terminal needs no attaching.
std::atomic<bool> consoleCreated{false};

void writeText(std::FILE* stream, const ArgumentWindow& args, Value& result) {
    std::string_view text = printableText(args, 0);
    // fwrite of zero-length items writes nothing and answers 0.
    result.setLong(static_cast<int64_t>(std::fwrite(text.data(), text.size(), 1, stream)));
}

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

} // namespace mrvm
