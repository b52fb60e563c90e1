/*
 * Looks up members of a parsed JSON request and builds reply JSON, Base64 text and memory copies
 * for the caller. The member writers share one helper that writes the key and decides from the
 * last byte of the output whether a comma is due, so the growing string is their whole state.
 * Escaping and prefix cutting rest on the same UTF-8 check, which makes them agree on where a
 * character ends and on what counts as a stray byte.
 */
#include "debug/view_support.h"

#include <cstdio>

#include "natives/data/json/json_items.h"
#include "platform/process_memory.h"

namespace mrvm {

// ---------------------------------------------------------------------------
// Request members

const JsonItem* requestMember(const JsonEntry* request, const char* key) {
    // A request that is not an object reads like one without the member, so callers need no check
    // of their own.
    if (!request || !request->item || jsonKind(request->item) != kJsonObject)
        return nullptr;
    for (const JsonEntry* child = request->item->child; child; child = child->next)
        if (child->item && child->item->key && jsonStrCaseCmp(child->item->key, key) == 0)
            return child->item;
    return nullptr;
}

int64_t requestInteger(const JsonEntry* request, const char* key) {
    const JsonItem* item = requestMember(request, key);
    if (!item)
        return 0;
    switch (jsonKind(item)) {
    case kJsonNumber:
        return item->valueInt;
    case kJsonTrue:
        return 1;
    default:
        return 0;
    }
}

bool requestText(const JsonEntry* request, const char* key, std::string& out) {
    const JsonItem* item = requestMember(request, key);
    if (!item || jsonKind(item) != kJsonString)
        return false;
    // A string item may carry a null pointer, and building a std::string from null is undefined,
    // hence the empty text.
    out = item->valueString ? item->valueString : "";
    return true;
}

// ---------------------------------------------------------------------------
// Reply JSON

namespace {

// The length of the valid UTF-8 sequence at text[at], or 0 when it is not one.
size_t utf8SequenceAt(std::string_view text, size_t at) {
    // char may be signed; the range tests below need values from 0 to 255.
    auto byte = [&](size_t i) { return uint8_t(text[i]); };
    uint8_t lead = byte(at);
    if (lead < 0x80)
        return 1;
    size_t need;
    // These bounds apply to the second byte alone and shut out overlong forms, surrogates and code
    // points above U+10FFFF. E0 80 80 is refused because 80 lies below A0.
    uint32_t low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 3;
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 4;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    // `at` is inside the text, so the subtraction cannot wrap. A sequence cut off by the end of
    // the text counts as invalid.
    if (text.size() - at < need)
        return 0;
    if (byte(at + 1) < low || byte(at + 1) > high)
        return 0;
    for (size_t i = 2; i < need; i++)
        if (byte(at + i) < 0x80 || byte(at + i) > 0xBF)
            return 0;
    return need;
}

void separate(std::string& out) {
    // An empty output gets no comma either, so a member list can be started without its brace and
    // merged into an object later.
    if (!out.empty() && out.back() != '{' && out.back() != '[')
        out += ',';
}

void appendKey(std::string& out, const char* key) {
    separate(out);
    out += '"';
    // The key is copied without escaping, so it must hold no quote, backslash or control byte.
    out += key;
    out += "\":";
}

} // namespace

void appendJsonText(std::string& out, std::string_view text) {
    out += '"';
    for (size_t at = 0; at < text.size();) {
        char c = text[at];
        size_t n = utf8SequenceAt(text, at);
        if (n == 0) {
            // One replacement stands for one bad byte, and scanning resumes at the next: C3 41
            // becomes U+FFFD followed by A.
            out += "\xEF\xBF\xBD";
            at++;
            continue;
        }
        if (n > 1) {
            out.append(text.data() + at, n);
            at += n;
            continue;
        }
        at++;
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (uint8_t(c) < 0x20 || c == 0x7F) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", unsigned(uint8_t(c)));
                out += escaped;
            } else {
                out += c;
            }
        }
    }
    out += '"';
}

void appendTextMember(std::string& out, const char* key, const char* text, size_t length) {
    appendKey(out, key);
    if (text)
        appendJsonText(out, std::string_view(text, length));
    else
        out += "null";
}

void appendTextMember(std::string& out, const char* key, std::string_view text) {
    appendKey(out, key);
    appendJsonText(out, text);
}

void appendNullMember(std::string& out, const char* key) {
    appendKey(out, key);
    out += "null";
}

void appendNumberMember(std::string& out, const char* key, int64_t n) {
    appendKey(out, key);
    out += std::to_string(n);
}

void appendRawMember(std::string& out, const char* key, std::string_view json) {
    appendKey(out, key);
    out += json;
}

size_t utf8Prefix(std::string_view text, size_t limit) {
    size_t at = 0;
    while (at < text.size()) {
        size_t n = utf8SequenceAt(text, at);
        if (n == 0)
            n = 1;  // a stray byte is a character of its own (shown as U+FFFD)
        // A character that would cross the limit is left out whole: one ASCII byte followed by a
        // two-byte character, with limit 2, gives 1.
        if (at + n > limit)
            break;
        at += n;
    }
    return at;
}

// ---------------------------------------------------------------------------
// Base64 and memory

void appendBase64(std::string& out, const uint8_t* bytes, size_t n) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        uint32_t word = uint32_t(bytes[i]) << 16 | uint32_t(bytes[i + 1]) << 8 | bytes[i + 2];
        out += kAlphabet[word >> 18];
        out += kAlphabet[(word >> 12) & 63];
        out += kAlphabet[(word >> 6) & 63];
        out += kAlphabet[word & 63];
    }
    if (i < n) {
        // One leftover byte gives two characters and two '=', two leftover bytes give three
        // characters and one '='. The single byte 4D becomes TQ==.
        uint32_t word = uint32_t(bytes[i]) << 16 | (i + 1 < n ? uint32_t(bytes[i + 1]) << 8 : 0);
        out += kAlphabet[word >> 18];
        out += kAlphabet[(word >> 12) & 63];
        out += i + 1 < n ? kAlphabet[(word >> 6) & 63] : '=';
        out += '=';
    }
}

bool copyOwnMemory(uint64_t address, void* out, size_t n) {
    if (n == 0)
        return true;
    // A range that wraps past the top of the address space is refused before the read sees it.
    if (address + n < address)
        return false;
    return platform::readOwnMemory(out, address, n);
}

} // namespace mrvm
