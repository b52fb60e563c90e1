// The byte-pattern matcher: a small pattern language over byte buffers, used
// by the debugger's frame reader to cut frames and by /XRegular.
//
// A pattern is plain 8-bit text, interpreted element by element:
//   [..]        byte tests: two hex characters each, optionally after one of
//               the operators ! ^ & | < > ~
//   {x:flags}   a number captured into the letter variable x
//   ?           any one byte
//   *<len:n>    skip n bytes; "*" without len, and ".", search for the rest
//   (..)        a group; "|" separates alternatives, "&" ends a chain
// Each element may be followed by an attribute list "<name:expr,...>" with
// the names len, min, max and rep; expressions use + - * / and parentheses
// over decimal numbers and lowercase variables, in wrapping 32-bit arithmetic.
#pragma once

#include <cstdint>
#include <vector>

namespace mrvm {

// The 26 letter variables a..z of one match; bit i of `mask` says letter i
// is defined. A lookup that misses here goes on to `parent`.
struct PatternVariables {
    int64_t values[26];
    uint32_t mask;
    const PatternVariables* parent;
};

// Where one top-level element that matched began: its input offset and the
// position in the pattern text of the element itself.
struct PatternSection {
    uint64_t inputOffset;
    uint64_t patternPosition;
};

inline constexpr uint32_t kMaxPatternSections = 1024;
// Groups, searches and parenthesised expressions nest at most this deep;
// deeper ones make the pattern bad.
inline constexpr int kMaxPatternNesting = 64;

inline constexpr int32_t kPatternMatched = 0;
inline constexpr int32_t kPatternNoMatch = -1;
inline constexpr int32_t kPatternBad = -2;

// The result of a match, owned by the caller. Sections are recorded only
// when `recordSections` is set (at most kMaxPatternSections are kept).
struct BinaryPatternMatch {
    uint64_t endOffset = 0;       // input offset after the last byte consumed (on failure: where it stopped)
    uint64_t patternEnd = 0;      // how far into the pattern text matching got
    int32_t status = 0;           // kPatternMatched, kPatternNoMatch or kPatternBad
    bool recordSections = false;
    std::vector<PatternSection> sections;
    PatternVariables variables{};
};

// Matches pattern[patternStart, patternEnd) against data[start, end) from
// `start`, without searching. With `retry`, a failed match (not a bad
// pattern) is tried again from start + 1, start + 2, ... while below `end`.
// The variables a successful match defines go into result.variables, whose
// lookups continue in `parent`. Answers status == kPatternMatched. A match
// (all its retries) runs at most 4 elements per input byte and pattern
// character, and at least 2^16: one that needs more, as searches nested in
// searches can, ends with kPatternBad.
bool matchBinaryPattern(BinaryPatternMatch& result, const uint8_t* data, uint64_t start, uint64_t end,
                        const char* pattern, uint64_t patternStart, uint64_t patternEnd, bool retry,
                        const PatternVariables* parent);

// The whole pattern over data[offset, offset + length), no retry, no parent.
// An empty pattern or one whose last character is '*' is refused as bad.
bool matchBinaryPatternAt(BinaryPatternMatch& result, const uint8_t* data, uint64_t offset, uint64_t length,
                          const char* pattern, uint64_t patternLength);

// The value of variable `letter` (either case) in the result, through its
// parents; 0 when undefined or not a letter.
int64_t patternVariable(const BinaryPatternMatch& result, int letter);

} // namespace mrvm
