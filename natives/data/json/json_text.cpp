// JSON text: parser, printers and the cycle check that guards printing.
#include "natives/data/json/json_text.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "natives/text/char_classes.h"
#include "runtime/core/build_profile.h"

namespace mrvm {

platform::SrwLock jsonPrintLock;

namespace {

thread_local const char* parseErrorPosition = nullptr;

const char* failAt(const char* position) {
    parseErrorPosition = position;
    return nullptr;
}

// White space is any run of bytes 0x01 to 0x20.
inline const char* skipBlanks(const char* p) {
    while (static_cast<uint8_t>(*p - 1) < 0x20)
        ++p;
    return p;
}

inline bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Moves past up to four bytes, never past the end of the input.
const char* skipHex4(const char* p) {
    for (int i = 0; i < 4 && *p; ++i)
        ++p;
    return p;
}

int64_t truncateToLong(double value) {
    if (!(value >= -9223372036854775808.0 && value < 9223372036854775808.0))
        return INT64_MIN;
    return static_cast<int64_t>(value);
}

// The grammar is lenient (one leading zero skipped, a lone minus sign, a
// point without digits left unread, an exponent marker without digits), but
// the value is the double nearest to the digits read. A number without
// fraction or exponent that fits in 64 bits keeps its exact integer in
// valueInt; otherwise valueInt is the value truncated.
const char* parseNumber(JsonItem* item, const char* p) {
    const char* start = p;
    bool negative = *p == '-';
    if (negative)
        ++p;
    const char* digits = p;
    if (*p == '0')
        ++p;
    // The integer part's value is gathered as it is scanned; past 18 digits
    // it may not fit and from_chars decides.
    uint64_t magnitude = 0;
    if (*p >= '1' && *p <= '9')
        while (isDigit(*p))
            magnitude = magnitude * 10 + static_cast<uint64_t>(*p++ - '0');
    const char* integerEnd = p;
    bool fraction = *p == '.' && isDigit(p[1]);
    if (fraction) {
        ++p;
        while (isDigit(*p))
            ++p;
    }
    const char* mantissaEnd = p;
    bool exponentMarker = *p == 'e' || *p == 'E';
    int32_t exponent = 0;
    if (exponentMarker) {
        ++p;
        int32_t sign = 1;
        if (*p == '+') {
            ++p;
        } else if (*p == '-') {
            sign = -1;
            ++p;
        }
        // Far beyond any double's range it stops growing.
        constexpr int32_t kExponentCap = 100000000;
        while (isDigit(*p)) {
            if (exponent < kExponentCap)
                exponent = exponent * 10 + (*p - '0');
            ++p;
        }
        exponent *= sign;
    }
    item->type = kJsonNumber;
    if (mantissaEnd == digits) {  // a lone minus sign: no digits at all
        item->valueDouble = negative ? -0.0 : 0.0;
        item->valueInt = 0;
        return p;
    }
    if (!fraction && !exponentMarker && integerEnd - digits <= 18) {
        auto integer = static_cast<int64_t>(magnitude);
        if (negative)
            integer = -integer;
        item->valueInt = integer;
        item->valueDouble = integer == 0 && negative ? -0.0 : static_cast<double>(integer);
        return p;
    }
    if (!fraction && !exponentMarker) {
        int64_t integer;
        auto [end, error] = std::from_chars(start, integerEnd, integer);
        if (error == std::errc() && end == integerEnd) {
            item->valueInt = integer;
            item->valueDouble = integer == 0 && negative ? -0.0 : static_cast<double>(integer);
            return p;
        }
    }
    double value = 0;
    auto [end, error] = std::from_chars(start, p, value);
    if (error == std::errc::result_out_of_range) {
        // Beyond the doubles: infinite when the first significant digit
        // stands at 10^0 or above, else zero.
        const char* first = digits;
        while (first < mantissaEnd && (*first == '0' || *first == '.'))
            ++first;
        int64_t position = first < integerEnd ? integerEnd - first - 1 : -(first - integerEnd);
        double magnitude = position + exponent >= 0 ? HUGE_VAL : 0.0;
        value = negative ? -magnitude : magnitude;
    }
    item->valueDouble = value;
    item->valueInt = truncateToLong(value);
    return p;
}

char* putUtf8(char* out, uint32_t code) {
    if (code < 0x80) {
        *out++ = static_cast<char>(code);
    } else if (code < 0x800) {
        *out++ = static_cast<char>(0xC0 | (code >> 6));
        *out++ = static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        *out++ = static_cast<char>(0xE0 | (code >> 12));
        *out++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (code & 0x3F));
    } else {
        *out++ = static_cast<char>(0xF0 | (code >> 18));
        *out++ = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        *out++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (code & 0x3F));
    }
    return out;
}

constexpr uint32_t kReplacementCharacter = 0xFFFD;

// Reads the escape whose four digits start at `p` (after the backslash and
// u) and answers the position after what it consumed; the code point it
// stands for goes to `code`. A surrogate without its partner stands for
// U+FFFD and leaves what follows it to be read on its own; digits that are
// not four hexadecimal ones give 0, which produces nothing.
const char* readUnicodeEscape(const char* p, uint32_t& code) {
    code = jsonParseHex4(p);
    p = skipHex4(p);
    if (code >= 0xDC00 && code <= 0xDFFF) {
        code = kReplacementCharacter;
    } else if (code >= 0xD800 && code <= 0xDBFF) {
        uint32_t low = p[0] == '\\' && p[1] == 'u' ? jsonParseHex4(p + 2) : 0;
        if (low >= 0xDC00 && low <= 0xDFFF) {
            code = 0x10000 + ((code & 0x3FF) << 10) + (low & 0x3FF);
            p = skipHex4(p + 2);
        } else {
            code = kReplacementCharacter;
        }
    }
    return p;
}

// Bytes that end a plain run of a string's body: the closing quote, a
// backslash and the end of the input.
constexpr auto kStringRunStops = [] {
    std::array<bool, 256> stops{};
    stops['\0'] = stops['"'] = stops['\\'] = true;
    return stops;
}();

// The first byte at or after `p` that ends a plain run. Most of a document's
// bytes are string bytes, so the loop looks at four a turn.
inline const char* skipPlainRun(const char* p) {
    auto stops = [](const char* at) { return kStringRunStops[static_cast<uint8_t>(*at)]; };
    for (;; p += 4) {
        if (stops(p))
            return p;
        if (stops(p + 1))
            return p + 1;
        if (stops(p + 2))
            return p + 2;
        if (stops(p + 3))
            return p + 3;
    }
}

// Walks a string's body from after its opening quote to its closing quote
// or the end of the input, decoding into `out` when it is not null (no escape
// decodes to more bytes than it spans). Answers where the walk stopped;
// `out` is left after the last byte written. A text cannot hold a zero
// byte: the walk stops at the backslash of an escaped zero and sets `zero`.
const char* walkString(const char* p, char*& out, bool& zero) {
    for (;;) {
        const char* run = p;
        p = skipPlainRun(p);
        if (out) {
            std::memcpy(out, run, static_cast<size_t>(p - run));
            out += p - run;
        }
        if (*p != '\\')
            return p;
        char c = p[1];
        if (!c)  // a backslash at the end of the input
            return p + 1;
        if (c == 'u' && std::strncmp(p + 2, "0000", 4) == 0) {
            zero = true;
            return p;
        }
        p += 2;
        char decoded;
        switch (c) {
        case 'b': decoded = '\b'; break;
        case 'f': decoded = '\f'; break;
        case 'n': decoded = '\n'; break;
        case 'r': decoded = '\r'; break;
        case 't': decoded = '\t'; break;
        case 'u': {
            uint32_t code;
            p = readUnicodeEscape(p, code);
            if (code && out)
                out = putUtf8(out, code);
            continue;
        }
        default: decoded = c; break;
        }
        if (out)
            *out++ = decoded;
    }
}

// The text is measured by the same walk that decodes it, since an escape's
// four digits may swallow what would otherwise close the string. A body
// without escapes is one plain run, copied as it stands.
const char* parseString(JsonItem* item, const char* p, JsonBlockMaker& blocks) {
    if (*p != '"')
        return failAt(p);
    ++p;
    const char* end = skipPlainRun(p);
    bool plain = *end != '\\';
    bool zero = false;
    if (!plain) {
        char* none = nullptr;
        end = walkString(end, none, zero);
        if (zero)
            return failAt(end);
    }
    auto length = static_cast<size_t>(end - p);
    auto* text = static_cast<char*>(blocks.block(length + 1));
    if (plain) {
        std::memcpy(text, p, length);
        text[length] = '\0';
    } else {
        char* out = text;
        walkString(p, out, zero);
        *out = '\0';
    }
    item->valueString = text;
    item->type = kJsonString;
    return *end == '"' ? end + 1 : end;
}

const char* parseValueAt(JsonEntry* target, const char* p, uint32_t depth, JsonBlockMaker& blocks);

JsonEntry* appendNewEntry(JsonItem* container, JsonEntry* last, JsonBlockMaker& blocks) {
    JsonEntry* entry = blocks.newEntry();
    if (last) {
        last->next = entry;
        entry->prev = last;
    } else {
        container->child = entry;
    }
    return entry;
}

const char* parseArray(JsonItem* item, const char* p, uint32_t depth, JsonBlockMaker& blocks) {
    if (*p != '[' || depth >= kJsonMaxParseDepth)
        return failAt(p);
    item->type = kJsonArray;
    p = skipBlanks(p + 1);
    if (*p == ']')
        return p + 1;
    JsonEntry* last = nullptr;
    for (;;) {
        last = appendNewEntry(item, last, blocks);
        p = parseValueAt(last, skipBlanks(p), depth + 1, blocks);
        if (!p)
            return nullptr;
        p = skipBlanks(p);
        if (*p != ',')
            break;
        ++p;
    }
    if (*p != ']')
        return failAt(p);
    return p + 1;
}

const char* parseObject(JsonItem* item, const char* p, uint32_t depth, JsonBlockMaker& blocks) {
    if (*p != '{' || depth >= kJsonMaxParseDepth)
        return failAt(p);
    item->type = kJsonObject;
    p = skipBlanks(p + 1);
    if (*p == '}')
        return p + 1;
    JsonEntry* last = nullptr;
    for (;;) {
        last = appendNewEntry(item, last, blocks);
        JsonItem* member = last->item;
        p = parseString(member, skipBlanks(p), blocks);
        if (!p)
            return nullptr;
        member->key = member->valueString;
        member->valueString = nullptr;
        p = skipBlanks(p);
        if (*p != ':')
            return failAt(p);
        p = parseValueAt(last, skipBlanks(p + 1), depth + 1, blocks);
        if (!p)
            return nullptr;
        p = skipBlanks(p);
        if (*p == '}')
            return p + 1;
        if (*p != ',')
            return failAt(p);
        ++p;
    }
}

const char* parseValueAt(JsonEntry* target, const char* p, uint32_t depth, JsonBlockMaker& blocks) {
    if (!p)
        return nullptr;
    JsonItem* item = target->item;
    switch (*p) {
    case '"':
        return parseString(item, p, blocks);
    case '-':
    case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9':
        return parseNumber(item, p);
    case '[':
        return parseArray(item, p, depth, blocks);
    case '{':
        return parseObject(item, p, depth, blocks);
    case 'n':
        if (std::strncmp(p, "null", 4) == 0) {
            item->type = kJsonNull;
            return p + 4;
        }
        break;
    case 'f':
        if (std::strncmp(p, "false", 5) == 0) {
            item->type = kJsonFalse;
            return p + 5;
        }
        break;
    case 't':
        if (std::strncmp(p, "true", 4) == 0) {
            item->type = kJsonTrue;
            item->valueInt = 1;
            return p + 4;
        }
        break;
    default:
        break;
    }
    return failAt(p);
}

// ---------------------------------------------------------------------------
// Printing: one growing counted block; containers are walked with an explicit
// stack, so the depth of a tree costs heap, not native stack.

class TextBuilder {
public:
    TextBuilder() { grow(256); }
    ~TextBuilder() { std::free(block_); }
    TextBuilder(const TextBuilder&) = delete;
    TextBuilder& operator=(const TextBuilder&) = delete;

    void append(const char* bytes, size_t n) {
        reserve(n);
        std::memcpy(text() + size_, bytes, n);
        size_ += n;
    }
    void append(const char* literal) { append(literal, std::strlen(literal)); }
    void push(char c) {
        reserve(1);
        text()[size_++] = c;
    }
    void tabs(uint32_t count) {
        reserve(count);
        std::memset(text() + size_, '\t', count);
        size_ += count;
    }
    char* reserve(size_t n) {
        if (size_ + n + 1 > capacity_)
            grow(size_ + n + 1);
        return text() + size_;
    }
    void advance(size_t n) { size_ += n; }

    // Hands the text over as a counted block of exactly its size.
    char* finish() {
        text()[size_] = '\0';
        size_t bytes = size_ + 1;
        auto* header = static_cast<JsonBlockHeader*>(
            std::realloc(block_, sizeof(JsonBlockHeader) + bytes));
        if (!header)
            header = static_cast<JsonBlockHeader*>(block_);
        block_ = nullptr;
        header->count = 1;
        header->size = static_cast<uint32_t>(bytes);
        if (jsonMemoryAccounting)
            jsonBytesInUse.fetch_add(static_cast<int64_t>(bytes), std::memory_order_relaxed);
        return reinterpret_cast<char*>(header + 1);
    }

private:
    char* text() { return static_cast<char*>(block_) + sizeof(JsonBlockHeader); }
    // A text whose size passes the header's 32 bits, or a block that
    // cannot be had, ends the print with std::bad_alloc.
    void grow(size_t needed) {
        if (needed > kMaxTextBytes)
            throw std::bad_alloc();
        size_t capacity = capacity_ ? capacity_ : 256;
        while (capacity < needed)
            capacity *= 2;
        if (capacity > kMaxTextBytes)
            capacity = kMaxTextBytes;
        void* block = std::realloc(block_, sizeof(JsonBlockHeader) + capacity);
        if (!block)
            throw std::bad_alloc();
        block_ = block;
        capacity_ = capacity;
    }

    static constexpr size_t kMaxTextBytes = UINT32_MAX;

    void* block_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

bool needsEscape(uint8_t byte) { return byte < 0x20 || byte == '"' || byte == '\\'; }

void printString(TextBuilder& out, const char* text) {
    if (!text)
        text = "";
    size_t length = 0;
    bool plain = true;
    for (; text[length]; ++length)
        if (needsEscape(static_cast<uint8_t>(text[length])))
            plain = false;
    if (plain) {
        char* to = out.reserve(length + 2);
        to[0] = '"';
        std::memcpy(to + 1, text, length);
        to[length + 1] = '"';
        out.advance(length + 2);
        return;
    }
    out.push('"');
    for (const char* p = text; *p; ++p) {
        auto byte = static_cast<uint8_t>(*p);
        if (!needsEscape(byte)) {
            out.push(*p);
            continue;
        }
        switch (byte) {
        case '"': out.append("\\\"", 2); break;
        case '\\': out.append("\\\\", 2); break;
        case '\b': out.append("\\b", 2); break;
        case '\t': out.append("\\t", 2); break;
        case '\n': out.append("\\n", 2); break;
        case '\f': out.append("\\f", 2); break;
        case '\r': out.append("\\r", 2); break;
        default: {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", byte);
            out.append(escape, 6);
            break;
        }
        }
    }
    out.push('"');
}

// A number's customary text into `text`: the integer form where it agrees
// with the value, other whole numbers without decimals, the rest with six
// decimals, trimmed. Quillon writes what is not whole with "%f", or "%e" far
// from 1, and keeps the trailing zeros (0.5 is 0.500000).
constexpr bool kPrintfFractions = kQuillon;

size_t customaryNumberText(double d, int64_t i, char* text, size_t capacity) {
    constexpr double kEpsilon = 2.220446049250313e-16;
    char* limit = text + capacity;
    if (d == 0) {
        text[0] = '0';
        return 1;
    }
    if (d >= -2147483648.0 && d <= 2147483647.0 && std::fabs(static_cast<double>(i) - d) <= kEpsilon)
        return static_cast<size_t>(std::to_chars(text, limit, i).ptr - text);
    bool whole = std::fabs(d) < 1e60 && std::fabs(std::floor(d) - d) <= kEpsilon;
    // A whole number whose integer form rounds to it prints that integer:
    // the same digits where the integer is the value itself, the exact
    // 64-bit integer where the double only approximates it.
    if (whole && static_cast<double>(i) == d)
        return static_cast<size_t>(std::to_chars(text, limit, i).ptr - text);
    if (!whole && kPrintfFractions) {
        const char* format = std::fabs(d) < 1e-6 || std::fabs(d) > 1e9 ? "%e" : "%f";
        return static_cast<size_t>(std::snprintf(text, capacity, format, d));
    }
    // to_chars gives printf's fixed digits, faster.
    char* end = std::to_chars(text, limit, d, std::chars_format::fixed, whole ? 0 : 6).ptr;
    if (!whole && std::memchr(text, '.', static_cast<size_t>(end - text))) {
        while (end > text && end[-1] == '0')
            --end;
        if (end > text && end[-1] == '.')
            --end;
    }
    return static_cast<size_t>(end - text);
}

// A number prints in its customary text when that reads back as the same
// value, else in the shortest text that does. NaN and the infinities have
// no JSON text: they print as null.
void printNumber(TextBuilder& out, double d, int64_t i) {
    if (!std::isfinite(d)) {
        out.append("null", 4);
        return;
    }
    // The fixed form of the largest doubles takes 317 characters.
    char text[400];
    size_t length = customaryNumberText(d, i, text, sizeof text);
    double back = 0;
    auto [end, error] = std::from_chars(text, text + length, back);
    if (error != std::errc() || end != text + length || back != d)
        length = static_cast<size_t>(std::to_chars(text, text + sizeof text, d).ptr - text);
    out.append(text, length);
}

// Prints one item, or opens its container; answers false for an unknown kind.
struct OpenContainer {
    JsonEntry* next;        // next child to print
    uint32_t depth;         // the container's own depth
    bool object;
    bool first;
};

bool printScalarOrOpen(TextBuilder& out, const JsonItem* item, uint32_t depth, bool formatted,
                       std::vector<OpenContainer>& open) {
    switch (jsonKind(item)) {
    case kJsonFalse: out.append("false", 5); return true;
    case kJsonTrue: out.append("true", 4); return true;
    case kJsonNull: out.append("null", 4); return true;
    case kJsonNumber: printNumber(out, item->valueDouble, item->valueInt); return true;
    case kJsonString: printString(out, item->valueString); return true;
    case kJsonArray:
        if (!item->child) {
            out.append("[]", 2);
            return true;
        }
        out.push('[');
        open.push_back({item->child, depth, false, true});
        return true;
    case kJsonObject:
        if (!item->child) {
            if (formatted) {
                out.append("{\n", 2);
                out.tabs(depth >= 2 ? depth - 1 : 0);
                out.push('}');
            } else {
                out.append("{}", 2);
            }
            return true;
        }
        out.append(formatted ? "{\n" : "{");
        open.push_back({item->child, depth, true, true});
        return true;
    default:
        return false;
    }
}

template <typename Visit>
JsonEntry* walkPreorder(JsonEntry* root, Visit visit) {
    std::vector<JsonEntry*> continuations;
    JsonEntry* entry = root;
    for (;;) {
        while (entry) {
            if (!visit(entry))
                return entry;
            if (entry->item->child) {
                continuations.push_back(entry->next);
                entry = entry->item->child;
            } else {
                entry = entry->next;
            }
        }
        if (continuations.empty())
            return nullptr;
        entry = continuations.back();
        continuations.pop_back();
    }
}

}  // namespace

const char* jsonParseErrorPosition() { return parseErrorPosition; }

uint32_t jsonParseHex4(const char* text) {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        int digit = hexDigitValue(text[i]);
        if (digit < 0)
            return 0;
        value = value * 16 + static_cast<uint32_t>(digit);
    }
    return value;
}

// The sizes of the blocks made reach jsonBytesInUse before the caller can
// release the tree, failed or not.
const char* jsonParseValue(JsonEntry* target, const char* text) {
    JsonBlockMaker blocks;
    return parseValueAt(target, text, 0, blocks);
}

JsonEntry* jsonParseText(const char* text) {
    text = skipBlanks(text);
    parseErrorPosition = nullptr;
    JsonEntry* entry = jsonNewEntry();
    if (!entry)
        return nullptr;
    if (!jsonParseValue(entry, text)) {
        jsonRelease(entry);
        return nullptr;
    }
    return entry;
}

// Visits the root, its followers and everything below them in the order a
// recursive walk would, marking each entry; the first entry met marked is
// reported.
JsonEntry* jsonFindCycle(JsonEntry** root) {
    return walkPreorder(*root, [](JsonEntry* entry) {
        if (entry->mark)
            return false;
        entry->mark = 1;
        return true;
    });
}

// The same walk stops at the first unmarked entry: the check marked exactly
// the entries before the one it reported.
void jsonClearMarks(JsonEntry* root) {
    walkPreorder(root, [](JsonEntry* entry) {
        if (!entry->mark)
            return false;
        entry->mark = 0;
        return true;
    });
}

namespace {

// Prints `entry`'s tree; with `clearMarks` it also clears the mark of every
// entry it prints, which spares the guarded printers a walk of their own.
char* printTree(JsonEntry* entry, uint32_t depth, bool formatted, bool clearMarks) {
    TextBuilder out;
    if (clearMarks)
        entry->mark = 0;
    std::vector<OpenContainer> open;
    if (!printScalarOrOpen(out, entry->item, depth, formatted, open))
        return nullptr;
    while (!open.empty()) {
        OpenContainer& top = open.back();
        JsonEntry* child = top.next;
        uint32_t childDepth = top.depth + 1;
        if (!child) {
            if (!top.object) {
                out.push(']');
            } else if (formatted) {
                out.push('\n');
                out.tabs(top.depth);
                out.push('}');
            } else {
                out.push('}');
            }
            open.pop_back();
            continue;
        }
        top.next = child->next;
        if (clearMarks)
            child->mark = 0;
        bool first = top.first;
        top.first = false;
        if (top.object) {
            if (formatted) {
                if (!first)
                    out.append(",\n", 2);
                out.tabs(childDepth);
                printString(out, child->item->key);
                out.append(":\t", 2);
            } else {
                if (!first)
                    out.push(',');
                printString(out, child->item->key);
                out.push(':');
            }
        } else if (!first) {
            out.append(formatted ? ", " : ",");
        }
        if (!printScalarOrOpen(out, child->item, childDepth, formatted, open))
            return nullptr;
    }
    return out.finish();
}

}  // namespace

char* jsonPrintValue(const JsonEntry* entry, uint32_t depth, bool formatted) {
    return printTree(const_cast<JsonEntry*>(entry), depth, formatted, false);
}

char* jsonPrintString(const char* text) {
    TextBuilder out;
    printString(out, text);
    return out.finish();
}

namespace {

char* printChecked(JsonEntry* root, bool formatted) {
    platform::SrwLockGuard guard(jsonPrintLock);
    JsonEntry* start = root;
    if (jsonFindCycle(&start)) {
        jsonClearMarks(root);
        return nullptr;
    }
    // The print clears the marks of the tree it prints; the check also
    // marked the entries that follow the root.
    char* text = nullptr;
    bool outOfMemory = false;
    try {
        text = printTree(root, 0, formatted, true);
    } catch (const std::bad_alloc&) {
        outOfMemory = true;
    }
    if (text) {
        jsonClearMarks(root->next);
        return text;
    }
    // The print stopped part way: the tree has no cycle, so clear it all.
    walkPreorder(root, [](JsonEntry* entry) {
        entry->mark = 0;
        return true;
    });
    if (outOfMemory)
        throw std::bad_alloc();
    return nullptr;
}

}  // namespace

char* jsonPrintFormatted(JsonEntry* root) { return printChecked(root, true); }
char* jsonPrintCompact(JsonEntry* root) { return printChecked(root, false); }

}  // namespace mrvm
