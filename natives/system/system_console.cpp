#include "natives/system/system_console.h"

#include <cstdio>

#include "runtime/core/closure.h"

namespace mrvm {

namespace {

void writeText(std::FILE* stream, const ArgumentWindow& args, Value& result) {
    const char* text = "nilptr";
    uint64_t length = 6;
    if (args.count > 0) {
        const Value& argument = args[0];
        if (argument.tag == kTagString && argument.payload.text) {
            text = argument.payload.text;
            length = argument.length;
        }
    }
    // fwrite of zero-length items writes nothing and answers 0.
    result.setLong(static_cast<int64_t>(std::fwrite(text, length, 1, stream)));
}

} // namespace

void systemConsoleWrite(Context*, Value&, const ArgumentWindow& args, Value& result) {
    writeText(stdout, args, result);
}

void systemConsoleWriteError(Context*, Value&, const ArgumentWindow& args, Value& result) {
    writeText(stderr, args, result);
}

} // namespace mrvm
