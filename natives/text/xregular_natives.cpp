// /XRegular and /XRegular/Result: the runtime's byte-pattern language
// (binary_pattern.h) over a window of an array. A successful match is
// kept whole as the peer of a /XRegular/Result: its end offset, the sections
// the pattern passed through and the captured letter variables.
#include "natives/text/text_classes.h"

#include <cstdint>
#include <memory>
#include <string_view>

#include "natives/support/native.h"
#include "natives/text/binary_pattern.h"
#include "runtime/core/array.h"
#include "runtime/core/class.h"
#include "runtime/core/context.h"
#include "runtime/core/native_tables.h"
#include "runtime/core/runtime.h"
#include "runtime/core/support.h"

namespace mrvm {

namespace {

constexpr uint16_t kStatic = kNativeStatic;
constexpr uint16_t kFinalizer = kNativeFinalizer;
constexpr std::string_view kResultPath = "/XRegular/Result";

// The match record of the receiver; null with "can't found field" raised
// when it has no peer cell, /NullPointerException when the cell is empty.
BinaryPatternMatch* resultOf(Context* context, const Value& receiver) {
    Value* cell = peerCellOf<BinaryPatternMatch>(context, receiver);
    if (!cell)
        return nullptr;
    auto* match = static_cast<BinaryPatternMatch*>(peerIn(*cell));
    if (!match)
        context->throwNullPointer(nullptr);
    return match;
}

// The section index of argument 0, checked against the section count.
bool checkSection(Context* context, const BinaryPatternMatch& match, const ArgumentWindow& args, uint64_t& index) {
    int64_t i = 0;
    valueToLong(argumentOrEmpty(args, 0), i);
    if (i < 0 || uint64_t(i) >= match.sections.size()) {
        context->throwIllegalArgument("section out of range");
        return false;
    }
    index = uint64_t(i);
    return true;
}

// (data, offset, length, pattern): a /XRegular/Result when the pattern
// matches the window from its start, null otherwise.
MRVM_NATIVE(xregularMatch) {
    if (isNullArgument(args, 0)) {
        context->throwIllegalArgument("array Object is null");
        return;
    }
    int32_t offset = 0, length = 0;
    valueToInt(argumentOrEmpty(args, 1), offset);
    valueToInt(argumentOrEmpty(args, 2), length);
    Array* array = checkArrayRange(context, argumentOrEmpty(args, 0), uint64_t(int64_t{offset}),
                                   uint64_t(int64_t{length}));
    if (!array)
        return;
    if (isNullArgument(args, 3)) {
        context->throwIllegalArgument("Regular is null");
        return;
    }
    std::string_view pattern;
    if (!checkString(context, args, 3, pattern))
        return;
    // Element arrays of wider types are matched over their bytes.
    uint64_t size = isCellElementType(array->elementType()) ? 0 : rawElementSize(array->elementType());
    if (size == 0 || !array->storage) {
        context->throwIllegalArgument(kNotArrayText);
        return;
    }
    auto match = std::make_unique<BinaryPatternMatch>();
    match->recordSections = true;
    if (!matchBinaryPatternAt(*match, static_cast<const uint8_t*>(array->storage), uint64_t(offset) * size,
                              uint64_t(length) * size, pattern.data(), pattern.size())) {
        setNullObject(result);
        return;
    }
    Class* type = context->runtime->findClassByName(kResultPath.data(), kResultPath.size());
    newObjectOwningPeer(context, type, match.get(), result);
    if (result.tag == kTagObject && result.payload.object)
        match.release();  // the object owns it now
}

MRVM_NATIVE(xregularResultResult) {
    context->throwIllegalArgument("class can not be instance");
}

MRVM_NATIVE(xregularResultIsSucceed) {
    if (BinaryPatternMatch* match = resultOf(context, receiver))
        result.setBool(match->status == kPatternMatched);
}

MRVM_NATIVE(xregularResultGetValue) {
    BinaryPatternMatch* match = resultOf(context, receiver);
    if (!match)
        return;
    int64_t letter = 0;
    valueToLong(argumentOrEmpty(args, 0), letter);
    result.setLong(letter >= 0 && letter < 128 ? patternVariable(*match, int(letter)) : 0);
}

MRVM_NATIVE(xregularResultGetMatchResult) {
    if (BinaryPatternMatch* match = resultOf(context, receiver))
        result.setInt(match->status);
}

MRVM_NATIVE(xregularResultGetRegularLength) {
    if (BinaryPatternMatch* match = resultOf(context, receiver))
        result.setInt(int32_t(uint32_t(match->endOffset)));
}

MRVM_NATIVE(xregularResultGetRegularPosition) {
    if (BinaryPatternMatch* match = resultOf(context, receiver))
        result.setInt(match->status == kPatternMatched && !match->sections.empty()
                          ? int32_t(match->sections[0].inputOffset)
                          : -1);
}

// The input offset where section i begins.
MRVM_NATIVE(xregularResultGetRegularSectionLength) {
    BinaryPatternMatch* match = resultOf(context, receiver);
    uint64_t i;
    if (match && checkSection(context, *match, args, i))
        result.setInt(int32_t(match->sections[i].inputOffset));
}

// The input bytes section i spans: up to the next section, or the end offset.
MRVM_NATIVE(xregularResultGetRegularSectionPosition) {
    BinaryPatternMatch* match = resultOf(context, receiver);
    uint64_t i;
    if (!match || !checkSection(context, *match, args, i))
        return;
    uint64_t next = i + 1 < match->sections.size() ? match->sections[i + 1].inputOffset : match->endOffset;
    result.setInt(int32_t(next - match->sections[i].inputOffset));
}

// The pattern characters section i spans: up to the next section, or the pattern end.
MRVM_NATIVE(xregularResultGetExpressionSectionLength) {
    BinaryPatternMatch* match = resultOf(context, receiver);
    uint64_t i;
    if (!match || !checkSection(context, *match, args, i))
        return;
    uint64_t next = i + 1 < match->sections.size() ? match->sections[i + 1].patternPosition : match->patternEnd;
    result.setInt(int32_t(next - match->sections[i].patternPosition));
}

MRVM_NATIVE(xregularResultGetExpressionSectionPosition) {
    BinaryPatternMatch* match = resultOf(context, receiver);
    uint64_t i;
    if (match && checkSection(context, *match, args, i))
        result.setInt(int32_t(match->sections[i].patternPosition));
}

MRVM_NATIVE(xregularResultGetSectionCount) {
    if (BinaryPatternMatch* match = resultOf(context, receiver))
        result.setInt(int32_t(match->sections.size()));
}

MRVM_NATIVE(xregularResultFinalize) {
    BinaryPatternMatch* match = nullptr;
    if (takePeer(context, receiver, match))
        delete match;
}

// /XRegular
constexpr NativeMethodSpec kXRegularEntries[] = {
    {"XRegular.Match", xregularMatch, kStatic},  // S0
};

// /XRegular/Result
constexpr const char* kXRegularResultFields[] = {"internalhandle"};
constexpr NativeMethodSpec kXRegularResultEntries[] = {
    {"XRegular.Result.Result", xregularResultResult, 0},  // I0
    {"XRegular.Result.isSucceed", xregularResultIsSucceed, 0},  // I1
    {"XRegular.Result.getValue", xregularResultGetValue, 0},  // I2
    {"XRegular.Result.getMatchResult", xregularResultGetMatchResult, 0},  // I3
    {"XRegular.Result.getRegularLength", xregularResultGetRegularLength, 0},  // I4
    {"XRegular.Result.getRegularPosition", xregularResultGetRegularPosition, 0},  // I5
    {"XRegular.Result.getRegularSectionLength", xregularResultGetRegularSectionLength, 0},  // I6
    {"XRegular.Result.getRegularSectionPosition", xregularResultGetRegularSectionPosition, 0},  // I7
    {"XRegular.Result.getExpressionSectionLength", xregularResultGetExpressionSectionLength, 0},  // I8
    {"XRegular.Result.getExpressionSectionPosition", xregularResultGetExpressionSectionPosition, 0},  // I9
    {"XRegular.Result.getSectionCount", xregularResultGetSectionCount, 0},  // I10
    {"XRegular.Result.finalize", xregularResultFinalize, kFinalizer},  // I11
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
    .peerType = &peerTypeOf<BinaryPatternMatch>,
};

} // namespace mrvm
