// The registration of /Pattern and /Pattern/Result; their natives are not built
// yet.
#include "natives/text/text_classes.h"

#include <cstdint>

#include "runtime/core/native_placeholders.h"
#include "runtime/core/native_tables.h"

namespace mrvm {

namespace {

constexpr uint16_t kStatic = kNativeStatic;
constexpr uint16_t kFinalizer = kNativeFinalizer;

// /Pattern
constexpr const char* kPatternFields[] = {"internalhandle"};
constexpr NativeMethodSpec kPatternEntries[] = {
    unavailable<"Pattern.Pattern(/String)">(),  // I0
    unavailable<"Pattern.Pattern(/String,/int)">(),  // I1
    unavailable<"Pattern.Compile(/String)">(kStatic),  // S0
    unavailable<"Pattern.Compile(/String,/int)">(kStatic),  // S1
    unavailable<"Pattern.matchAll">(),  // I2
    unavailable<"Pattern.match">(),  // I3
    unavailable<"Pattern.test">(kStatic),  // S2
    unavailable<"Pattern.finalize">(kFinalizer),  // I4
};
constexpr NativeConstantSpec kPatternConstants[] = {
    intConstant("CASELESS", 1),
    intConstant("MULTILINE", 2),
    intConstant("DOTALL", 4),
    intConstant("EXTENDED", 8),
    intConstant("ANCHORED", 16),
    intConstant("DOLLAR_ENDONLY", 32),
    intConstant("EXTRA", 64),
    intConstant("NOTBOL", 128),
    intConstant("NOTEOL", 256),
    intConstant("UNGREEDY", 512),
    intConstant("NOTEMPTY", 1024),
    intConstant("UTF8", 2048),
    intConstant("UTF16", 2048),
    intConstant("UTF32", 2048),
    intConstant("NO_AUTO_CAPTURE", 4096),
    intConstant("NO_UTF8_CHECK", 8192),
    intConstant("NO_UTF16_CHECK", 8192),
    intConstant("NO_UTF32_CHECK", 8192),
    intConstant("AUTO_CALLOUT", 16384),
    intConstant("PARTIAL_SOFT", 32768),
    intConstant("PARTIAL", 32768),
    intConstant("NEVER_UTF", 65536),
    intConstant("DFA_SHORTEST", 65536),
    intConstant("NO_AUTO_POSSESS", 131072),
    intConstant("DFA_RESTART", 131072),
    intConstant("FIRSTLINE", 262144),
    intConstant("DUPNAMES", 524288),
    intConstant("NEWLINE_CR", 1048576),
    intConstant("NEWLINE_LF", 2097152),
    intConstant("NEWLINE_CRLF", 3145728),
    intConstant("NEWLINE_ANY", 4194304),
    intConstant("NEWLINE_ANYCRLF", 5242880),
    intConstant("BSR_ANYCRLF", 8388608),
    intConstant("BSR_UNICODE", 16777216),
    intConstant("JAVASCRIPT_COMPAT", 33554432),
    intConstant("NO_START_OPTIMIZE", 67108864),
    intConstant("NO_START_OPTIMISE", 67108864),
    intConstant("PARTIAL_HARD", 134217728),
    intConstant("NOTEMPTY_ATSTART", 268435456),
    intConstant("UCP", 536870912),
};

// /Pattern/Result
constexpr const char* kPatternResultFields[] = {"internalhandle"};
constexpr NativeMethodSpec kPatternResultEntries[] = {
    unavailable<"Pattern.Result.Result">(),  // I0
    unavailable<"Pattern.Result.get">(),  // I1
    unavailable<"Pattern.Result.start">(),  // I2
    unavailable<"Pattern.Result.end">(),  // I3
    unavailable<"Pattern.Result.length">(),  // I4
    unavailable<"Pattern.Result.errorCode">(),  // I5
    unavailable<"Pattern.Result.finalize">(kFinalizer),  // I6
};

} // namespace

constinit const NativeClassEntries patternNatives = {
    .path = "/Pattern",
    .fields = kPatternFields,
    .entries = kPatternEntries,
    .constants = kPatternConstants,
};

constinit const NativeClassEntries patternResultNatives = {
    .path = "/Pattern/Result",
    .fields = kPatternResultFields,
    .entries = kPatternResultEntries,
};

} // namespace mrvm
