#include "natives/text/binary_pattern.h"

#include <cstdint>
#include <cstring>

#include "natives/text/number_parsers.h"

namespace mrvm {

namespace {

int letterIndex(int c) {
    if (c >= 'a' && c <= 'z') return c - 'a';
    if (c >= 'A' && c <= 'Z') return c - 'A';
    return -1;
}

int64_t lookupVariable(const PatternVariables* set, int index) {
    for (; set; set = set->parent)
        if (set->mask & (1u << index)) return set->values[index];
    return 0;
}

void defineVariable(PatternVariables& set, int index, int64_t value) {
    set.values[index] = value;
    set.mask |= 1u << index;
}

// Copies every letter defined in `from` (its value read through from's
// chain) into `into`.
void mergePatternCaptures(PatternVariables& into, const PatternVariables& from) {
    for (int i = 0; i < 26; ++i)
        if (from.mask & (1u << i)) defineVariable(into, i, lookupVariable(&from, i));
}

enum class ElementKind { bytes, capture, any, skip, group, alternative, chainEnd };

// One element of the pattern text: its kind, the text between its brackets,
// its attribute list (empty when none) and where the next element starts.
struct PatternElement {
    ElementKind kind;
    uint64_t position;
    uint64_t bodyStart, bodyEnd;
    uint64_t attributesStart, attributesEnd;  // inside the angle brackets
    uint64_t next;
};

// The position after the bracket that closes the one at `at`, counting
// nesting of the same kind; 0 when it is missing.
uint64_t closingBracket(const char* pattern, uint64_t at, uint64_t end, char open, char close) {
    int depth = 0;
    for (uint64_t i = at; i < end; ++i) {
        if (pattern[i] == open) ++depth;
        else if (pattern[i] == close && --depth == 0) return i + 1;
    }
    return 0;
}

// Finds the extent of the element at `at`; false for a bad pattern.
bool readElement(const char* pattern, uint64_t at, uint64_t end, PatternElement& element) {
    element = {ElementKind::any, at, at + 1, at + 1, 0, 0, at + 1};
    char c = pattern[at];
    uint64_t after = at + 1;
    switch (c) {
    case '[':
    case '{':
    case '(': {
        char close = c == '[' ? ']' : c == '{' ? '}' : ')';
        after = closingBracket(pattern, at, end, c, close);
        if (!after) return false;
        element.kind = c == '[' ? ElementKind::bytes : c == '{' ? ElementKind::capture : ElementKind::group;
        element.bodyEnd = after - 1;
        break;
    }
    case '?': element.kind = ElementKind::any; break;
    case '*':
    case '.': element.kind = ElementKind::skip; break;
    case '|': element.kind = ElementKind::alternative; break;
    case '&': element.kind = ElementKind::chainEnd; break;
    default: return false;
    }
    if (element.kind == ElementKind::capture) {
        // Exactly one letter before the colon.
        uint64_t b = element.bodyStart;
        if (element.bodyEnd - b < 2 || letterIndex(pattern[b]) < 0 || pattern[b + 1] != ':') return false;
    }
    element.next = after;
    if (after < end && pattern[after] == '<') {
        uint64_t close = after + 1;
        while (close < end && pattern[close] != '>') ++close;
        if (close >= end) return false;
        element.attributesStart = after + 1;
        element.attributesEnd = close;
        element.next = close + 1;
    }
    return true;
}

// The state of one running match (nested groups and searches have their own).
struct MatchState {
    const uint8_t* data;
    uint64_t windowStart;  // no backward skip goes before it
    uint64_t offset;
    uint64_t end;
    int depth;
    PatternVariables variables;  // parent: the enclosing match's set
    uint64_t* steps;             // the whole match's budget of elements left
};

// A match may run this many elements per input byte and pattern character,
// and never fewer than the floor: a search runs the rest of its pattern at
// every later offset, so searches nested in searches would try every split
// of the input and run for ever. Past the budget the pattern is bad.
constexpr uint64_t kPatternStepsPerByte = 4;
constexpr uint64_t kMinPatternSteps = uint64_t{1} << 16;

uint64_t patternStepBudget(uint64_t inputLength, uint64_t patternLength) {
    const uint64_t a = inputLength + 1, b = patternLength + 1;
    if (a > UINT64_MAX / kPatternStepsPerByte / b)
        return UINT64_MAX;
    const uint64_t steps = kPatternStepsPerByte * a * b;
    return steps < kMinPatternSteps ? kMinPatternSteps : steps;
}

// Takes one step of the budget; false once it is spent.
bool takeStep(MatchState& state) {
    if (*state.steps == 0)
        return false;
    --*state.steps;
    return true;
}

// Attribute expressions: terms over numbers, variables and parentheses,
// * and / before + and -, all wrapping in 32 bits.
struct ExpressionReader {
    const char* text;
    uint64_t at;
    uint64_t end;
    const PatternVariables* variables;
    int depth;
    bool bad = false;

    static bool isWord(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'); }

    int32_t term() {
        bool negate = false;
        while (at < end && !isWord(text[at]) && text[at] != '(') {
            if (text[at] == '-') negate = !negate;
            ++at;
        }
        if (at >= end) return 0;
        char c = text[at];
        if (c == '(') {
            if (++depth > kMaxPatternNesting) {
                bad = true;
                return 0;
            }
            ++at;
            int32_t value = sum();
            --depth;
            if (at < end && text[at] == ')') ++at;
            return negate ? int32_t(0u - uint32_t(value)) : value;
        }
        if (c >= 'a' && c <= 'z') {
            int32_t value = int32_t(lookupVariable(variables, c - 'a'));
            while (at < end && isWord(text[at])) ++at;
            return value;
        }
        uint32_t value = 0;
        while (at < end && text[at] >= '0' && text[at] <= '9') value = value * 10 + uint32_t(text[at++] - '0');
        while (at < end && isWord(text[at])) ++at;
        return int32_t(negate ? 0u - value : value);
    }

    int32_t product() {
        int32_t value = term();
        while (!bad && at < end && (text[at] == '*' || text[at] == '/')) {
            char op = text[at++];
            int32_t right = term();
            if (op == '*') value = int32_t(uint32_t(value) * uint32_t(right));
            else if (right == 0) value = 0;                          // x/0 reads as 0
            else if (right == -1) value = int32_t(0u - uint32_t(value));  // wraps for INT32_MIN
            else value /= right;
        }
        return value;
    }

    int32_t sum() {
        int32_t value = product();
        while (!bad && at < end && (text[at] == '+' || text[at] == '-')) {
            char op = text[at++];
            int32_t right = product();
            value = int32_t(op == '+' ? uint32_t(value) + uint32_t(right) : uint32_t(value) - uint32_t(right));
        }
        return value;
    }
};

struct Attributes {
    bool hasLen = false, hasMin = false, hasMax = false;
    int32_t len = 0, min = 0, max = 0, rep = 0;
};

// Reads and evaluates the attribute list of `element`; false when bad.
bool parsePatternAttributes(const char* pattern, const PatternElement& element, const MatchState& state,
                            Attributes& attributes) {
    uint64_t at = element.attributesStart, end = element.attributesEnd;
    if (!at) return true;
    while (at <= end) {
        uint64_t itemEnd = at;
        while (itemEnd < end && pattern[itemEnd] != ',') ++itemEnd;
        uint64_t colon = at;
        while (colon < itemEnd && pattern[colon] != ':') ++colon;
        if (colon >= itemEnd || colon - at < 3) return false;
        ExpressionReader reader{pattern, colon + 1, itemEnd, &state.variables, state.depth};
        int32_t value = reader.sum();
        if (reader.bad) return false;
        const char* name = pattern + at;
        if (!std::strncmp(name, "len", 3)) attributes.hasLen = true, attributes.len = value;
        else if (!std::strncmp(name, "min", 3)) attributes.hasMin = true, attributes.min = value;
        else if (!std::strncmp(name, "max", 3)) attributes.hasMax = true, attributes.max = value;
        else if (!std::strncmp(name, "rep", 3)) attributes.rep = value;
        else return false;
        at = itemEnd + 1;
    }
    return true;
}

bool flagsContain(const char* pattern, uint64_t start, uint64_t end, const char* flag) {
    uint64_t n = std::strlen(flag);
    for (uint64_t i = start; i + n <= end; ++i)
        if (!std::memcmp(pattern + i, flag, n)) return true;
    return false;
}

// What one element did: its status and how far it moved the offset (a
// failed byte test keeps the bytes tested before it).
struct ElementOutcome {
    int32_t status;
    int64_t consumed;
};

int32_t runSequence(MatchState& state, const char* pattern, uint64_t start, uint64_t end,
                    BinaryPatternMatch* sections, uint64_t& stoppedAt);

// A nested match of pattern[start, end) at the state's offset, with the
// state's variables as parent; its variables go into `nested`.
int32_t matchNested(MatchState& state, const char* pattern, uint64_t start, uint64_t end, bool retry,
                    uint64_t& matchEnd, PatternVariables& nested) {
    if (state.depth + 1 > kMaxPatternNesting) return kPatternBad;
    for (uint64_t from = state.offset;; ++from) {
        MatchState inner{state.data, state.windowStart, from, state.end, state.depth + 1, {}, state.steps};
        inner.variables.parent = &state.variables;
        uint64_t stoppedAt = 0;
        int32_t status = runSequence(inner, pattern, start, end, nullptr, stoppedAt);
        if (status == kPatternMatched) {
            matchEnd = inner.offset;
            nested = inner.variables;
            return status;
        }
        if (status == kPatternBad || !retry || from + 1 >= state.end) {
            matchEnd = inner.offset;
            return status;
        }
    }
}

ElementOutcome matchByteTests(const MatchState& state, const char* pattern, const PatternElement& element) {
    uint64_t offset = state.offset;
    if (offset >= state.end) return {kPatternNoMatch, 0};
    uint64_t at = element.bodyStart;
    while (at < element.bodyEnd) {
        char op = pattern[at];
        bool hasOperator = std::strchr("!^&|<>~", op) != nullptr;
        if (hasOperator) ++at;
        if (element.bodyEnd - at < 2) return {kPatternNoMatch, int64_t(offset - state.offset)};
        if (offset >= state.end) break;  // input ended first: what was tested counts
        uint8_t d = uint8_t(parseHexText(pattern + at, 2));
        at += 2;
        uint8_t e = state.data[offset];
        bool ok;
        switch (hasOperator ? op : 0) {
        case '!':
        case '^': ok = e != d; break;
        case '&': ok = (e & d) != 0; break;
        case '|': ok = (e | d) != 0; break;
        case '<': ok = e < d; break;
        case '>': ok = e > d; break;
        case '~': ok = e == uint8_t(d ^ 0xFF); break;
        default: ok = e == d; break;
        }
        if (!ok) return {kPatternNoMatch, int64_t(offset - state.offset)};
        ++offset;
    }
    return {kPatternMatched, int64_t(offset - state.offset)};
}

ElementOutcome matchCapture(MatchState& state, const char* pattern, const PatternElement& element,
                            const Attributes& attributes) {
    int index = letterIndex(pattern[element.bodyStart]);
    uint64_t flagsStart = element.bodyStart + 2, flagsEnd = element.bodyEnd;
    int32_t n = attributes.len;
    if (n < 0 || uint64_t(n) > state.end - state.offset) {
        defineVariable(state.variables, index, 0);
        return {kPatternNoMatch, 0};
    }
    const uint8_t* bytes = state.data + state.offset;
    int64_t value = 0;
    if (flagsContain(pattern, flagsStart, flagsEnd, "A")) {
        if (n > 19) {
            defineVariable(state.variables, index, 0);
            return {kPatternNoMatch, 0};
        }
        char text[20];
        bool reversed = flagsContain(pattern, flagsStart, flagsEnd, "R");
        for (int32_t k = 0; k < n; ++k) text[k] = char(reversed ? bytes[n - 1 - k] : bytes[k]);
        text[n] = 0;
        if (!reversed && flagsContain(pattern, flagsStart, flagsEnd, "H")) value = parseHexText(text, uint64_t(n));
        else value = parseIntegerText(text, uint64_t(n));
    } else {
        bool bigEndian = flagsContain(pattern, flagsStart, flagsEnd, "BE");
        bool swapNibbles = flagsContain(pattern, flagsStart, flagsEnd, "LB");
        uint64_t bits = 0;
        for (int32_t k = 0; k < n; ++k) {
            uint8_t b = bigEndian ? bytes[n - 1 - k] : bytes[k];
            if (swapNibbles) b = uint8_t((b << 4) | (b >> 4));
            bits |= uint64_t(b) << ((8 * k) & 63);
        }
        value = int64_t(bits);
    }
    bool inRange = (!attributes.hasMin || value >= attributes.min) && (!attributes.hasMax || value <= attributes.max);
    defineVariable(state.variables, index, inRange ? value : 0);
    return {inRange ? kPatternMatched : kPatternNoMatch, n};
}

// Matches one element once at the state's offset.
ElementOutcome matchPatternElement(MatchState& state, const char* pattern, const PatternElement& element,
                                   const Attributes& attributes) {
    switch (element.kind) {
    case ElementKind::bytes: return matchByteTests(state, pattern, element);
    case ElementKind::capture: return matchCapture(state, pattern, element, attributes);
    case ElementKind::any:
        return state.offset < state.end ? ElementOutcome{kPatternMatched, 1} : ElementOutcome{kPatternNoMatch, 0};
    case ElementKind::skip: {
        int64_t len = attributes.len;
        if (len >= 0)
            return uint64_t(len) <= state.end - state.offset ? ElementOutcome{kPatternMatched, len}
                                                             : ElementOutcome{kPatternNoMatch, 0};
        return uint64_t(-len) <= state.offset - state.windowStart ? ElementOutcome{kPatternMatched, len}
                                                                  : ElementOutcome{kPatternNoMatch, 0};
    }
    case ElementKind::group: {
        uint64_t matchEnd = state.offset;
        PatternVariables nested{};
        int32_t status = matchNested(state, pattern, element.bodyStart, element.bodyEnd, false, matchEnd, nested);
        if (status == kPatternMatched) mergePatternCaptures(state.variables, nested);
        return {status, status == kPatternMatched ? int64_t(matchEnd - state.offset) : 0};
    }
    default: return {kPatternMatched, 0};
    }
}

// Applies the element's repetition: rep 0 matches once, rep n > 0 n times
// in a row, a negative rep until it fails. A repetition that consumes
// nothing would give the same answer forever, so it ends the run there; one
// that wanders back and forth is cut off once it has run more times than
// the input could hold forward steps.
ElementOutcome matchPatternGroup(MatchState& state, const char* pattern, const PatternElement& element,
                                 const Attributes& attributes) {
    if (attributes.rep == 0) return matchPatternElement(state, pattern, element, attributes);
    uint64_t startOffset = state.offset;
    int64_t remaining = attributes.rep;
    uint64_t budget = 4 * (state.end - state.windowStart) + 64;
    ElementOutcome outcome{kPatternMatched, 0};
    while (remaining != 0) {
        if (budget-- == 0) {
            outcome.status = kPatternNoMatch;
            break;
        }
        if (!takeStep(state)) {
            outcome.status = kPatternBad;
            break;
        }
        outcome = matchPatternElement(state, pattern, element, attributes);
        state.offset = uint64_t(int64_t(state.offset) + outcome.consumed);
        if (outcome.status != kPatternMatched) break;
        if (outcome.consumed == 0) {
            if (remaining < 0) outcome.status = kPatternNoMatch;
            break;
        }
        if (remaining > 0) --remaining;
    }
    int64_t consumed = int64_t(state.offset) - int64_t(startOffset);
    state.offset = startOffset;
    return {outcome.status, consumed};
}

// Runs the elements of pattern[start, end) in order from the state's
// offset. `sections`, when given, receives each top-level element that
// matched. `stoppedAt` is the pattern position where matching ended.
int32_t runSequence(MatchState& state, const char* pattern, uint64_t start, uint64_t end,
                    BinaryPatternMatch* sections, uint64_t& stoppedAt) {
    bool failed = false;
    bool skipAlternative = false;
    uint64_t at = start;
    while (at < end) {
        PatternElement element;
        if (!takeStep(state) || !readElement(pattern, at, end, element)) {
            stoppedAt = at;
            return kPatternBad;
        }
        if (element.kind == ElementKind::alternative) {
            // After a success the alternative is not tried; after a failure
            // it is, from where the failed element stopped.
            skipAlternative = !failed;
            failed = false;
            at = element.next;
            continue;
        }
        if (element.kind == ElementKind::chainEnd) {
            at = element.next;
            continue;
        }
        if (failed) {
            stoppedAt = at;
            return kPatternNoMatch;
        }
        if (skipAlternative) {
            skipAlternative = false;
            at = element.next;
            continue;
        }
        Attributes attributes;
        if (!parsePatternAttributes(pattern, element, state, attributes)) {
            stoppedAt = at;
            return kPatternBad;
        }
        uint64_t elementOffset = state.offset;
        if (element.kind == ElementKind::skip && !attributes.hasLen) {
            // A search: the rest of the pattern, tried at each later offset.
            uint64_t matchEnd = state.offset;
            PatternVariables nested{};
            int32_t status = matchNested(state, pattern, element.next, end, true, matchEnd, nested);
            if (status == kPatternBad) {
                stoppedAt = at;
                return status;
            }
            if (status == kPatternMatched) {
                mergePatternCaptures(state.variables, nested);
                if (sections && sections->sections.size() < kMaxPatternSections)
                    sections->sections.push_back({elementOffset, element.position});
            }
            state.offset = matchEnd;
            stoppedAt = end;
            return status;
        }
        ElementOutcome outcome = matchPatternGroup(state, pattern, element, attributes);
        if (outcome.status == kPatternBad) {
            stoppedAt = at;
            return kPatternBad;
        }
        state.offset = uint64_t(int64_t(state.offset) + outcome.consumed);
        if (outcome.status != kPatternMatched) {
            failed = true;
            stoppedAt = at;
        } else if (sections && sections->sections.size() < kMaxPatternSections) {
            sections->sections.push_back({elementOffset, element.position});
        }
        at = element.next;
    }
    stoppedAt = failed ? stoppedAt : end;
    return failed ? kPatternNoMatch : kPatternMatched;
}

} // namespace

bool matchBinaryPattern(BinaryPatternMatch& result, const uint8_t* data, uint64_t start, uint64_t end,
                        const char* pattern, uint64_t patternStart, uint64_t patternEnd, bool retry,
                        const PatternVariables* parent) {
    result.variables.parent = parent;
    uint64_t steps = patternStepBudget(end > start ? end - start : 0, patternEnd - patternStart);
    for (uint64_t from = start;; ++from) {
        result.sections.clear();
        MatchState state{data, start, from, end, 0, {}, &steps};
        state.variables.parent = parent;
        uint64_t stoppedAt = patternStart;
        int32_t status = runSequence(state, pattern, patternStart, patternEnd,
                                     result.recordSections ? &result : nullptr, stoppedAt);
        result.status = status;
        result.endOffset = state.offset;
        result.patternEnd = stoppedAt;
        if (status == kPatternMatched) mergePatternCaptures(result.variables, state.variables);
        if (status != kPatternNoMatch || !retry || from + 1 >= end) {
            if (status != kPatternMatched) result.sections.clear();
            return status == kPatternMatched;
        }
    }
}

bool matchBinaryPatternAt(BinaryPatternMatch& result, const uint8_t* data, uint64_t offset, uint64_t length,
                          const char* pattern, uint64_t patternLength) {
    if (patternLength == 0 || pattern[patternLength - 1] == '*') {
        result.status = kPatternBad;
        return false;
    }
    return matchBinaryPattern(result, data, offset, offset + length, pattern, 0, patternLength, false, nullptr);
}

int64_t patternVariable(const BinaryPatternMatch& result, int letter) {
    int index = letterIndex(letter);
    return index < 0 ? 0 : lookupVariable(&result.variables, index);
}

} // namespace mrvm
