#include "natives/system/system_console.h"

#include <cstdio>

namespace mrvm {

namespace {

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

} // namespace mrvm
