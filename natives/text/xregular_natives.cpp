// The registration of /XRegular and /XRegular/Result; their natives are not
// built yet.
#include "natives/text/text_classes.h"

#include <cstdint>

#include "runtime/core/native_placeholders.h"
#include "runtime/core/native_tables.h"

namespace mrvm {

namespace {

constexpr uint16_t kStatic = kNativeStatic;
constexpr uint16_t kFinalizer = kNativeFinalizer;

// /XRegular
constexpr NativeMethodSpec kXRegularEntries[] = {
    unavailable<"XRegular.Match">(kStatic),  // S0
};

// /XRegular/Result
constexpr const char* kXRegularResultFields[] = {"internalhandle"};
constexpr NativeMethodSpec kXRegularResultEntries[] = {
    unavailable<"XRegular.Result.Result">(),  // I0
    unavailable<"XRegular.Result.isSucceed">(),  // I1
    unavailable<"XRegular.Result.getValue">(),  // I2
    unavailable<"XRegular.Result.getMatchResult">(),  // I3
    unavailable<"XRegular.Result.getRegularLength">(),  // I4
    unavailable<"XRegular.Result.getRegularPosition">(),  // I5
    unavailable<"XRegular.Result.getRegularSectionLength">(),  // I6
    unavailable<"XRegular.Result.getRegularSectionPosition">(),  // I7
    unavailable<"XRegular.Result.getExpressionSectionLength">(),  // I8
    unavailable<"XRegular.Result.getExpressionSectionPosition">(),  // I9
    unavailable<"XRegular.Result.getSectionCount">(),  // I10
    unavailable<"XRegular.Result.finalize">(kFinalizer),  // I11
};

} // namespace

constinit const NativeClassEntries xregularNatives = {
    .path = "/XRegular",
    .entries = kXRegularEntries,
};

constinit const NativeClassEntries xregularResultNatives = {
    .path = "/XRegular/Result",
    .fields = kXRegularResultFields,
    .entries = kXRegularResultEntries,
};

} // namespace mrvm
