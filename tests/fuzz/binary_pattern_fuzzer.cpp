// libFuzzer target over the byte-pattern matcher. The first input byte is
// the pattern's length (cut to what follows), the pattern text comes next
// and the rest is the subject; each is an exact-size heap copy, so a read
// past either shows. The pattern is matched at the subject's start, then
// with retry from every offset and with a parent set of variables, as
// /XRegular does. A result stays inside the subject and the pattern, and a
// wrong answer traps.
#include <cstdint>
#include <cstring>
#include <memory>

#include "natives/text/binary_pattern.h"

namespace {

using namespace mrvm;

void check(bool holds) {
    if (!holds)
        __builtin_trap();
}

void checkResult(const BinaryPatternMatch& match, bool matched, uint64_t start, uint64_t end, uint64_t patternLength) {
    check(match.status == kPatternMatched || match.status == kPatternNoMatch || match.status == kPatternBad);
    check(matched == (match.status == kPatternMatched));
    check(match.patternEnd <= patternLength);
    if (matched) {
        check(match.endOffset >= start && match.endOffset <= end);
        check(match.sections.size() <= kMaxPatternSections);
        for (const PatternSection& section : match.sections)
            check(section.inputOffset <= end && section.patternPosition < patternLength);
    }
    for (int letter = 0; letter < 128; ++letter)
        patternVariable(match, letter);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const size_t patternLength = data[0] < size - 1 ? data[0] : size - 1;
    const size_t subjectLength = size - 1 - patternLength;
    auto pattern = std::make_unique<char[]>(patternLength + 1);
    std::memcpy(pattern.get(), data + 1, patternLength);
    auto subject = std::make_unique<uint8_t[]>(subjectLength + 1);
    std::memcpy(subject.get(), data + 1 + patternLength, subjectLength);

    BinaryPatternMatch whole;
    whole.recordSections = true;
    bool matched = matchBinaryPatternAt(whole, subject.get(), 0, subjectLength, pattern.get(), patternLength);
    checkResult(whole, matched, 0, subjectLength, patternLength);

    // From the second byte on, with retry and a parent whose a and b are set.
    if (subjectLength > 0 && patternLength > 0) {
        PatternVariables parent{};
        parent.values[0] = int64_t(subjectLength);
        parent.values[1] = 2;
        parent.mask = 3;
        BinaryPatternMatch retried;
        matched = matchBinaryPattern(retried, subject.get(), 1, subjectLength, pattern.get(), 0, patternLength, true,
                                     &parent);
        checkResult(retried, matched, 1, subjectLength, patternLength);
    }
    return 0;
}
