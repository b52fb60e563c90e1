// Time formatting and parsing, dates to milliseconds, the local zone offset.
#include "natives/text/time_text.h"

#include <string>

#include "natives/text/number_parsers.h"
#include "runtime/core/strings.h"

namespace mrvm {

namespace {

struct Name {
    const char* abbreviated;
    const char* full;
};

const Name kDayNames[7] = {
    {"Sun", "Sunday"},   {"Mon", "Monday"}, {"Tue", "Tuesday"},  {"Wed", "Wednesday"},
    {"Thu", "Thurday"},  {"Fri", "Friday"}, {"Sat", "Saturday"},
};

const Name kMonthNames[12] = {
    {"Jan", "January"}, {"Feb", "February"}, {"Mar", "March"},     {"Apr", "April"},
    {"May", "May"},     {"Jun", "June"},     {"Jul", "July"},      {"Aug", "August"},
    {"Sep", "September"}, {"Oct", "October"}, {"Nov", "November"}, {"Dec", "December"},
};

constexpr const char* kTimeFormat = "%H:%M:%S";
constexpr const char* kDateTimeFormat = "%a %b %X %Y";
constexpr const char* kDateFormat = "%a %b %d %Y";
constexpr const char* kParseTimeFormat = "%H:%M:%S %Z";

// Milliseconds from the day origin of dateFieldsToMillis to 1970-01-01.
constexpr uint64_t kEpochOffsetMillis = 62164713600000ull;

// Fields come from callers unchecked: sums are taken in 64 bits and the
// result is written as an unsigned 32-bit number.
void appendNumber(std::string& out, int64_t value, int width) {
    std::string digits = std::to_string(uint32_t(uint64_t(value)));
    if (int(digits.size()) < width) out.append(size_t(width) - digits.size(), '0');
    out.append(digits);
}

void appendName(std::string& out, const Name* names, int count, int index, bool full) {
    if (index < 0 || index >= count) return;
    out.append(full ? names[index].full : names[index].abbreviated);
}

void formatInto(std::string& out, const char* pattern, const std::tm& t) {
    for (const char* p = pattern; *p; p++) {
        if (*p != '%') {
            out.push_back(*p);
            continue;
        }
        char c = *++p;
        if (c == '\0') break;
        switch (c) {
        case 'a': appendName(out, kDayNames, 7, t.tm_wday, false); break;
        case 'A': appendName(out, kDayNames, 7, t.tm_wday, true); break;
        case 'b': appendName(out, kMonthNames, 12, t.tm_mon, false); break;
        case 'B': appendName(out, kMonthNames, 12, t.tm_mon, true); break;
        case 'H': appendNumber(out, t.tm_hour, 2); break;
        case 'I': appendNumber(out, t.tm_hour % 12, 2); break;
        case 'M': appendNumber(out, t.tm_min, 2); break;
        case 'S': appendNumber(out, t.tm_sec, 2); break;
        case 'U': appendNumber(out, (int64_t(t.tm_yday) + 7 - t.tm_wday) / 7, 1); break;
        case 'W': appendNumber(out, (int64_t(t.tm_yday) + 7 - (int64_t(t.tm_wday) + 6) % 7) / 7, 2); break;
        case 'X': formatInto(out, kTimeFormat, t); break;
        case 'Y': appendNumber(out, int64_t(t.tm_year) + 1900, 4); break;
        case 'c': formatInto(out, kDateTimeFormat, t); break;
        case 'd': appendNumber(out, t.tm_mday, 2); break;
        case 'j': appendNumber(out, int64_t(t.tm_yday) + 1, 3); break;
        case 'm': appendNumber(out, int64_t(t.tm_mon) + 1, 2); break;
        case 'p': out.append(t.tm_hour < 12 ? "AM" : "PM"); break;
        case 'w': appendNumber(out, t.tm_wday, 1); break;
        case 'x': formatInto(out, kDateFormat, t); break;
        case 'y': appendNumber(out, t.tm_year % 100, 2); break;
        default: out.push_back(c); break;
        }
    }
}

bool namesMatch(const char* input, uint64_t room, const char* name) {
    uint64_t n = std::char_traits<char>::length(name);
    if (n > room) return false;
    for (uint64_t i = 0; i < n; i++)
        if (!charEqualsIgnoreCase(input[i], name[i])) return false;
    return true;
}

// Index of the first name that the input starts with, or -1; `skip`
// receives its length.
int matchName(const char* input, uint64_t room, const Name* names, int count, bool full, uint64_t& skip) {
    for (int i = 0; i < count; i++) {
        const char* name = full ? names[i].full : names[i].abbreviated;
        if (namesMatch(input, room, name)) {
            skip = std::char_traits<char>::length(name);
            return i;
        }
    }
    return -1;
}

struct Fields {
    int year = 0; // since 1900
    int month = 0; // 0-11
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
};

int64_t fieldsToMillis(const Fields& f) {
    return dateFieldsToMillis(int(unsigned(f.year) + 1900u), int(unsigned(f.month) + 1u), f.day, f.hour,
                              f.minute, f.second, 0, kLocalZone);
}

} // namespace

uint64_t formatTime(ByteString& out, const char* format, const std::tm& time) {
    std::string text;
    if (format) formatInto(text, format, time);
    out.assign(text.data(), text.size());
    return text.size();
}

int64_t parseTime(const char* format, const char* text, uint64_t length, uint64_t start) {
    Fields f;
    if (length == 0 || !format || !*format) return fieldsToMillis(f);
    const uint64_t end = start + length;
    uint64_t pos = start;
    const char* p = format;
    while (*p && pos < end) {
        if (*p != '%') {
            if (text[pos] != *p) break;
            pos++;
            p++;
            continue;
        }
        char c = p[1];
        if (c == '\0') break;
        p += 2;
        const char* at = text + pos;
        const uint64_t room = end - pos;
        uint64_t skip = 0;
        int* number = nullptr;
        int bias = 0;
        switch (c) {
        case 'a':
        case 'A':
            matchName(at, room, kDayNames, 7, c == 'A', skip);
            pos += skip;
            break;
        case 'b':
        case 'B': {
            int month = matchName(at, room, kMonthNames, 12, c == 'B', skip);
            if (month >= 0) f.month = month;
            pos += skip;
            break;
        }
        case 'H':
        case 'I': number = &f.hour; break;
        case 'M': number = &f.minute; break;
        case 'S': number = &f.second; break;
        case 'd': number = &f.day; break;
        case 'm': number = &f.month; bias = 1; break;
        case 'Y': number = &f.year; bias = 1900; break;
        case 'y': number = &f.year; break;
        case 'j': {
            uint64_t consumed = 0;
            parseIntText(at, &consumed, room);
            pos += consumed;
            break;
        }
        case 'p':
            if (*at == 'P') f.hour = int(unsigned(f.hour) + 12u);
            pos += room < 2 ? room : 2;
            break;
        case 'U':
        case 'W':
        case 'w':
        case 'Z': break;
        // The rest of the window is read by the composite alone.
        case 'X': return parseTime(kParseTimeFormat, text, room, pos);
        case 'c': return parseTime(kDateTimeFormat, text, room, pos);
        case 'x': return parseTime(kDateFormat, text, room, pos);
        default: pos++; break;
        }
        if (number) {
            uint64_t consumed = 0;
            int32_t value = parseIntText(at, &consumed, room);
            *number = int(uint32_t(value) - uint32_t(bias));
            pos += consumed;
        }
    }
    return fieldsToMillis(f);
}

int localZoneOffsetHours() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    std::tm utc{};
    localtime_r(&now, &local);
    std::mktime(&local);
    gmtime_r(&now, &utc);
    int offset = local.tm_hour - utc.tm_hour;
    if (offset < -12) offset += 24;
    if (offset > 12) offset -= 24;
    return offset;
}

int64_t dateFieldsToMillis(int year, int month, int day, int hour, int minute, int second, int millisecond,
                           int zoneHours) {
    if (zoneHours == kLocalZone) zoneHours = localZoneOffsetHours();
    // Signed divisions on 64-bit values cannot overflow for 32-bit fields;
    // the products and sums wrap as unsigned numbers.
    int64_t y = month < 3 ? int64_t(year) - 1 : int64_t(year);
    int64_t m = month > 2 ? int64_t(month) - 2 : int64_t(month) + 10;
    uint64_t days = uint64_t(int64_t(day)) + uint64_t(y / 4) - uint64_t(y / 100) + uint64_t(y / 400) +
                    uint64_t(367 * m / 12) + 365 * uint64_t(y);
    uint64_t minutes = days * 1440 + (uint64_t(int64_t(hour)) - uint64_t(int64_t(zoneHours))) * 60 +
                       uint64_t(int64_t(minute));
    uint64_t millis = (minutes * 60 + uint64_t(int64_t(second))) * 1000 + uint64_t(int64_t(millisecond));
    return int64_t(millis - kEpochOffsetMillis);
}

int64_t wallClockMillis() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

} // namespace mrvm
