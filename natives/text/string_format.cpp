// merle's printf over the runtime's formatter; see string_format.h.
#include "natives/text/string_format.h"

#include <algorithm>
#include <cstring>

#include "natives/support/native.h"
#include "runtime/core/array.h"
#include "runtime/core/context.h"
#include "runtime/core/object.h"
#include "runtime/core/strings.h"
#include "runtime/core/value.h"

namespace mrvm {

namespace {

constexpr const char* kUnsupportedText = "not support Data format";

bool isSpecChar(char c) {
    return (c >= '0' && c <= '9') || std::strchr(" #*+-.hjltz", c) != nullptr;
}

// Quillon's older native knows digits and '.' only.
bool isQuillonSpecChar(char c) {
    return (c >= '0' && c <= '9') || c == '.';
}

enum class ConversionClass { none, integer, character, floating, text, pointer };

ConversionClass classOf(char conversion) {
    switch (conversion) {
    case 'd': case 'i': case 'o': case 'u': case 'x': case 'X':
        return ConversionClass::integer;
    case 'c': case 'C':
        return ConversionClass::character;
    case 'e': case 'E': case 'f': case 'g': case 'G':
        return ConversionClass::floating;
    case 's': case 'S':
        return ConversionClass::text;
    case 'p':
        return ConversionClass::pointer;
    default:
        return ConversionClass::none;
    }
}

// Quillon's integer conversions are d, x and X only.
ConversionClass quillonClassOf(char conversion) {
    switch (conversion) {
    case 'i': case 'o': case 'u':
        return ConversionClass::none;
    default:
        return classOf(conversion);
    }
}

// Where the two natives differ.
struct FormatRules {
    bool (*isSpecChar)(char);
    ConversionClass (*classOf)(char);
    bool textsUnformatted;   // a text conversion inserts the text as it is
    bool hexLongLow32;       // x and X format a long's low 32 bits
    bool emptyArrayCopies;   // no elements: the format comes back unchanged
};

constexpr FormatRules kRules{isSpecChar, classOf, false, false, true};
constexpr FormatRules kQuillonRules{isQuillonSpecChar, quillonClassOf, true, true, false};

// A string element's bytes up to its first zero byte.
std::string_view upToZero(const Value& element) {
    std::string_view text(element.payload.text ? element.payload.text : "", element.payload.text ? element.length : 0);
    return text.substr(0, text.find('\0'));
}

// Reads a run of digits at `at`, saturating at the field limit plus one so
// that an overlong number can neither overflow nor slip under the cap.
int64_t readNumber(std::string_view text, size_t& at) {
    int64_t number = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
        number = number * 10 + (text[at] - '0');
        if (number > kFormatFieldLimit)
            number = int64_t{kFormatFieldLimit} + 1;
        ++at;
    }
    return number;
}

// The text one element gives for a specification, read up to its first zero
// byte. False when the element's type does not suit the conversion or the
// specification is refused.
bool formatElement(const FormatRules& rules, const FormatSpec& spec, const Value& element, std::string& out) {
    ByteString piece;
    piece.initEmpty();
    bool done = true;
    auto run = [&](const std::string& pattern, auto value) { piece.format(pattern.c_str(), value); };
    // Every value but a long reaches the formatter as its 32 bits widened without sign.
    auto integerBits = [&](uint64_t& bits) {
        switch (element.tag) {
        case kTagByte: bits = element.payload.u8; return true;
        case kTagChar: bits = element.payload.u16; return true;
        case kTagShort: bits = uint32_t(int32_t(element.payload.i16)); return true;
        case kTagInt: bits = uint32_t(element.payload.i32); return true;
        default: return false;
        }
    };
    // A 64-bit modifier reads all 64 bits; none, 'h' and "hh" read an int.
    auto formatInteger = [&](uint64_t bits, bool isLong) {
        if (isLong || spec.longCount > 0)
            run(buildFormatSpec(spec, "ll"), static_cast<long long>(bits));
        else
            run(buildFormatSpec(spec, spec.shortCount == 2 ? "hh" : spec.shortCount == 1 ? "h" : ""),
                static_cast<int>(uint32_t(bits)));
    };

    uint64_t bits = 0;
    switch (rules.classOf(spec.conversion)) {
    case ConversionClass::integer:
        if (element.tag == kTagLong && rules.hexLongLow32 && (spec.conversion == 'x' || spec.conversion == 'X'))
            formatInteger(uint32_t(element.payload.i64), false);
        else if (element.tag == kTagLong)
            formatInteger(uint64_t(element.payload.i64), true);
        else if (integerBits(bits))
            formatInteger(bits, false);
        else
            done = false;
        break;
    case ConversionClass::character:
        // Wide characters would make the formatter read a wchar_t conversion.
        if (spec.conversion == 'C' || spec.longCount > 0)
            done = false;
        else if (element.tag == kTagLong)
            run(buildFormatSpec(spec, ""), int(int8_t(element.payload.i64 & 0xFF)));
        else if (integerBits(bits))
            run(buildFormatSpec(spec, ""), static_cast<int>(uint32_t(bits)));
        else
            done = false;
        break;
    case ConversionClass::floating:
        if (element.tag == kTagFloat)
            run(buildFormatSpec(spec, ""), double(element.payload.f32));
        else if (element.tag == kTagDouble)
            run(buildFormatSpec(spec, ""), element.payload.f64);
        else
            done = false;
        break;
    case ConversionClass::text:
        if (rules.textsUnformatted) {
            // No formatter runs, so width and precision are not applied.
            if (element.tag == kTagEmpty)
                out.append("nilptr");
            else if (element.tag == kTagString)
                out.append(upToZero(element));
            else
                done = false;
        } else if (spec.conversion == 'S' || spec.longCount > 0) {
            done = false;
        } else if (element.tag == kTagEmpty) {
            run(buildFormatSpec(spec, ""), "nilptr");
        } else if (element.tag == kTagString) {
            // The formatter stops at the first zero byte; the copy guarantees there is one.
            std::string text(element.payload.text ? element.payload.text : "", element.length);
            run(buildFormatSpec(spec, ""), text.c_str());
        } else {
            done = false;
        }
        break;
    case ConversionClass::pointer:
        if (element.tag == kTagEmpty) {
            out.append("nilptr");
            piece.destroy();
            return true;
        }
        if (element.tag == kTagLong)
            bits = uint64_t(element.payload.i64);
        else if (element.tag == kTagObject)
            bits = reinterpret_cast<uint64_t>(element.payload.object);
        else if (!integerBits(bits))
            done = false;
        if (done)
            run(buildFormatSpec(spec, ""), reinterpret_cast<void*>(bits));
        break;
    case ConversionClass::none:
        done = false;
        break;
    }
    if (done && piece.data)
        out.append(piece.data, piece.length);
    piece.destroy();
    return done;
}

// Element k, unboxed; empty (with the index exception raised) past the end.
void loadElement(Context* context, Array* values, int64_t k, Value& element) {
    if (!values->getElement(context, k, element)) {
        element.clear();
        return;
    }
    Object* object = element.tag == kTagObject ? asObject(element.payload.object) : nullptr;
    if (object && object->hasBoxedValue()) {
        Value boxed;
        boxed.initEmpty();
        object->getBoxedValue(boxed);
        element.clear();
        element.moveFrom(boxed);
    }
}

} // namespace

bool parseFormatSpec(std::string_view chars, char conversion, FormatSpec& out) {
    out = FormatSpec{};
    out.conversion = conversion;
    size_t at = 0;
    while (at < chars.size() && std::strchr(" #+-0", chars[at]) && chars[at] != 0)
        out.flags += chars[at++];
    if (at < chars.size() && chars[at] >= '1' && chars[at] <= '9')
        out.width = readNumber(chars, at);
    if (at < chars.size() && chars[at] == '.') {
        ++at;
        out.precision = readNumber(chars, at);
    }
    for (; at < chars.size(); ++at) {
        char c = chars[at];
        if (c == 'h')
            ++out.shortCount;
        else if (c == 'l' || c == 'j' || c == 'z' || c == 't')
            ++out.longCount;
        else
            return false;  // '*', or a flag, digit or '.' out of place
    }
    size_t ells = 0;
    for (char c : chars)
        ells += c == 'l';
    return ells < 3 && out.shortCount <= 2 && !(out.shortCount > 0 && out.longCount > 0);
}

std::string buildFormatSpec(const FormatSpec& spec, std::string_view lengthModifier) {
    std::string text = "%" + spec.flags;
    if (spec.width >= 0)
        text += std::to_string(std::min<int64_t>(spec.width, kFormatFieldLimit));
    if (spec.precision >= 0)
        text += "." + std::to_string(std::min<int64_t>(spec.precision, kFormatFieldLimit));
    text += lengthModifier;
    text += spec.conversion;
    return text;
}

namespace {

bool formatWith(const FormatRules& rules, Context* context, std::string_view format, Array* values,
                std::string& out) {
    out.clear();
    size_t percent = format.find('%');
    if (percent == std::string_view::npos || !values || (rules.emptyArrayCopies && values->size() <= 0)) {
        out.assign(format);
        return true;
    }
    // The output grows from the left; the unread rest of the format stands
    // behind it, so the output length at any moment is out.size() + rest.
    size_t read = 0;  // bytes of the format consumed
    int64_t k = 0;
    out.append(format.substr(0, percent));
    read = percent;
    while (true) {
        size_t end = read + 1;
        while (end < format.size() && rules.isSpecChar(format[end]))
            ++end;
        size_t resumeAt;  // output position the search goes on from
        char conversion = end < format.size() ? format[end] : 0;
        ConversionClass kind = end < format.size() ? rules.classOf(conversion) : ConversionClass::none;
        if (end < format.size() && conversion == '%' && end == read + 1) {
            out += '%';  // "%%" keeps one '%'
            read = end + 1;
            resumeAt = out.size();
        } else if (kind != ConversionClass::none) {
            FormatSpec spec;
            Value element;
            element.initEmpty();
            loadElement(context, values, k, element);
            bool accepted = parseFormatSpec(format.substr(read + 1, end - read - 1), conversion, spec) &&
                            formatElement(rules, spec, element, out);
            element.clear();
            if (!accepted) {
                context->throwIllegalArgument(kUnsupportedText);
                return false;
            }
            ++k;
            read = end + 1;
            resumeAt = out.size();
            if (resumeAt == 0)
                break;  // a conversion at the very start inserted nothing
        } else {
            out += '%';  // not a conversion: kept as written
            read += 1;
            resumeAt = out.size();
        }
        if (resumeAt + 1 >= out.size() + (format.size() - read))
            break;
        size_t next = format.find('%', read);
        if (next == std::string_view::npos)
            break;
        out.append(format.substr(read, next - read));
        read = next;
    }
    out.append(format.substr(read));
    return true;
}

} // namespace

bool formatValues(Context* context, std::string_view format, Array* values, std::string& out) {
    return formatWith(kRules, context, format, values, out);
}

bool formatValuesQuillon(Context* context, std::string_view format, Array* values, std::string& out) {
    return formatWith(kQuillonRules, context, format, values, out);
}

} // namespace mrvm
