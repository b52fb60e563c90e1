// Charset conversion over iconv, with the Windows code-page names iconv does
// not know.
#include "natives/text/charsets.h"

#include <iconv.h>

#include <cerrno>
#include <string>
#include <string_view>

namespace mrvm {

namespace {

constexpr size_t kStepBytes = 1024;

const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);

struct Alias {
    const char* windows;
    const char* iconv;
};

// Windows names and the iconv names of the same charsets; consulted only
// when iconv refuses a name.
const Alias kAliases[] = {
    {"CP65001", "UTF-8"},
    {"CP1200", "UTF-16LE"},
    {"CP1201", "UTF-16BE"},
    {"unicodeFFFE", "UTF-16BE"},
    {"CP12000", "UTF-32LE"},
    {"CP12001", "UTF-32BE"},
    {"CP20127", "US-ASCII"},
    {"CP20866", "KOI8-R"},
    {"CP21866", "KOI8-U"},
    {"CP20936", "GB2312"},
    {"CP28591", "ISO-8859-1"},
    {"CP28592", "ISO-8859-2"},
    {"CP28593", "ISO-8859-3"},
    {"CP28594", "ISO-8859-4"},
    {"CP28595", "ISO-8859-5"},
    {"CP28596", "ISO-8859-6"},
    {"CP28597", "ISO-8859-7"},
    {"CP28598", "ISO-8859-8"},
    {"CP28599", "ISO-8859-9"},
    {"CP28603", "ISO-8859-13"},
    {"CP28605", "ISO-8859-15"},
    {"CP50220", "ISO-2022-JP"},
    {"CP51932", "EUC-JP"},
    {"CP51949", "EUC-KR"},
    {"CP54936", "GB18030"},
    {"CP10000", "MACINTOSH"},
    {"CP10007", "MAC-CYRILLIC"},
    {"CP10029", "MAC-CENTRALEUROPE"},
    {"CP10079", "MAC-IS"},
    {"CP10017", "MAC-UK"},
    {"ks_c_5601-1987", "CP949"},
    {"x-mac-roman", "MACINTOSH"},
    {"x-mac-ce", "MAC-CENTRALEUROPE"},
    {"x-mac-cyrillic", "MAC-CYRILLIC"},
    {"x-mac-icelandic", "MAC-IS"},
    {"x-mac-ukrainian", "MAC-UK"},
};

bool sameIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++)
        if (!charEqualsIgnoreCase(a[i], b[i])) return false;
    return true;
}

// A charset name split into the name proper and its "//" options.
struct CharsetName {
    std::string base;
    std::string options;

    explicit CharsetName(const char* name) {
        std::string_view text(name);
        size_t slashes = text.find("//");
        base = text.substr(0, slashes);
        if (slashes != std::string_view::npos) options = text.substr(slashes);
        // iconv's own "UNICODE" is UCS-2 in the machine's order with a mark.
        if (sameIgnoringCase(base, "UNICODE")) base = "UTF-16LE";
    }

    std::string full() const { return base + options; }

    // The iconv name of a Windows name, or the name unchanged.
    std::string aliased() const {
        for (const Alias& alias : kAliases)
            if (sameIgnoringCase(base, alias.windows)) return alias.iconv + options;
        return full();
    }

    bool ignoresInvalid() const {
        std::string upper(options);
        for (char& c : upper)
            if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
        return upper.find("IGNORE") != std::string::npos;
    }
};

bool startsWithByteOrderMark(const void* source, uint64_t count) {
    if (count < 2) return false;
    const auto* bytes = static_cast<const unsigned char*>(source);
    return (bytes[0] == 0xFF && bytes[1] == 0xFE) || (bytes[0] == 0xFE && bytes[1] == 0xFF);
}

iconv_t openConverter(const CharsetName& from, const CharsetName& to) {
    errno = 0;
    iconv_t converter = iconv_open(to.full().c_str(), from.full().c_str());
    if (converter != kNoConverter || errno != EINVAL) return converter;
    std::string fromAlias = from.aliased();
    std::string toAlias = to.aliased();
    if (fromAlias == from.full() && toAlias == to.full()) return converter;
    errno = 0;
    return iconv_open(toAlias.c_str(), fromAlias.c_str());
}

// The conversion loop; `emit` receives each step's output.
template <class Emit>
bool convert(const void* source, uint64_t count, const char* fromCharset, const char* toCharset, Emit emit) {
    if (!fromCharset || !toCharset) {
        errno = EINVAL;
        return false;
    }
    CharsetName from(fromCharset);
    CharsetName to(toCharset);
    // UTF-16 without a byte-order mark is big-endian; iconv would take the
    // machine's order.
    if (sameIgnoringCase(from.base, "UTF-16") && !startsWithByteOrderMark(source, count)) from.base = "UTF-16BE";
    iconv_t converter = openConverter(from, to);
    if (converter == kNoConverter) return false;
    const bool ignore = to.ignoresInvalid();

    char* in = const_cast<char*>(static_cast<const char*>(source));
    size_t inLeft = count;
    char step[kStepBytes];
    bool converted = true;
    while (inLeft > 0) {
        char* out = step;
        size_t outLeft = sizeof step;
        const size_t before = inLeft;
        size_t result = iconv(converter, &in, &inLeft, &out, &outLeft);
        const size_t produced = sizeof step - outLeft;
        const bool progress = produced > 0 || inLeft < before;
        if (result == size_t(-1) && errno != E2BIG) {
            if (!ignore) {
                converted = false;
                break;
            }
            // iconv drops what it cannot convert and then reports it; where it
            // made no progress at all, the byte in front is dropped here.
            if (produced) emit(step, produced);
            if (!progress) {
                in++;
                inLeft--;
            }
            continue;
        }
        if (!progress) {
            converted = false;
            break;
        }
        emit(step, produced);
    }
    if (converted && count > 0) {
        // A stateful target returns to its initial shift state.
        char* out = step;
        size_t outLeft = sizeof step;
        int error = errno;
        if (iconv(converter, nullptr, nullptr, &out, &outLeft) != size_t(-1)) errno = error;
        if (outLeft < sizeof step) emit(step, sizeof step - outLeft);
    }
    int error = errno;
    iconv_close(converter);
    errno = error;
    return converted;
}

} // namespace

bool convertCharset(const void* source, uint64_t count, ByteString& destination, const char* fromCharset,
                    const char* toCharset) {
    return convert(source, count, fromCharset, toCharset, [&destination](const char* bytes, size_t n) {
        uint64_t at = destination.length < destination.size ? destination.length : destination.size;
        destination.insertAndRescan(at, bytes, n);
    });
}

bool convertCharsetBytes(const void* source, uint64_t count, ByteBuffer& destination, const char* fromCharset,
                         const char* toCharset) {
    return convert(source, count, fromCharset, toCharset,
                   [&destination](const char* bytes, size_t n) { destination.append(bytes, n); });
}

} // namespace mrvm
