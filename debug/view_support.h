// What the inspection commands share: reading request members, writing
// reply JSON that stays valid whatever bytes a program holds, Base64, and
// copies of the process's own memory that cannot fault.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace mrvm {

struct JsonEntry;
struct JsonItem;

// ---- request members (keys compared without regard to ASCII case; first match)

// The member's value, or null when the request or the member is missing.
const JsonItem* requestMember(const JsonEntry* request, const char* key);
// A number's integer part, 1 for true; 0 for anything else and for a missing member.
int64_t requestInteger(const JsonEntry* request, const char* key);
// The member's text when it is a string; false (out untouched) otherwise.
bool requestText(const JsonEntry* request, const char* key, std::string& out);

// ---- reply JSON

// Appends `text` as a JSON string literal built from its length: control
// bytes (zero included) escaped, invalid UTF-8 as U+FFFD.
void appendJsonText(std::string& out, std::string_view text);
// Appends ,"key":"text" (or "key":null for a null text); no comma when
// `out` ends with '{' or '['.
void appendTextMember(std::string& out, const char* key, const char* text, size_t length);
void appendTextMember(std::string& out, const char* key, std::string_view text);
void appendNullMember(std::string& out, const char* key);
void appendNumberMember(std::string& out, const char* key, int64_t n);
// Appends ,"key": and the raw JSON `json`.
void appendRawMember(std::string& out, const char* key, std::string_view json);
// The length of the longest prefix of text, at most `limit` bytes, that
// ends at a character boundary of its UTF-8.
size_t utf8Prefix(std::string_view text, size_t limit);

// ---- Base64 and memory

// Appends standard Base64 (A-Z a-z 0-9 + /, '=' padding, no line breaks).
void appendBase64(std::string& out, const uint8_t* bytes, size_t n);

// Reads above this size count as unreadable.
inline constexpr uint64_t kMaxMemoryRead = uint64_t{1} << 20;
// Copies n bytes at `address` of this process into out; false when any of
// the range is not readable (nothing is read through a bad address: the
// kernel copies).
bool copyOwnMemory(uint64_t address, void* out, size_t n);

} // namespace mrvm
