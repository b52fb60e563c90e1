// Time formatting and parsing, dates to milliseconds, the local zone offset.
#include "natives/text/time_text.h"

#include <chrono>
#include <ctime>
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
    {"Thu", "Thursday"},  {"Fri", "Friday"}, {"Sat", "Saturday"},
};

const Name kMonthNames[12] = {
    {"Jan", "January"}, {"Feb", "February"}, {"Mar", "March"},     {"Apr", "April"},
    {"May", "May"},     {"Jun", "June"},     {"Jul", "July"},      {"Aug", "August"},
    {"Sep", "September"}, {"Oct", "October"}, {"Nov", "November"}, {"Dec", "December"},
};

// The composite conversions as the C library writes them in the "C" locale;
// the day of %c is padded with a blank (written by formatInto itself).
constexpr const char* kTimeFormat = "%H:%M:%S";
constexpr const char* kDateFormat = "%m/%d/%y";
// What the parser reads for %c: blanks in a format match any run of blanks,
// and a number may start with blanks, so %d reads the padded day.
constexpr const char* kParseDateTimeFormat = "%a %b %d %H:%M:%S %Y";

constexpr int64_t kMillisPerHour = 3600000;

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
        case 'I': appendNumber(out, t.tm_hour % 12 == 0 ? 12 : t.tm_hour % 12, 2); break;
        case 'M': appendNumber(out, t.tm_min, 2); break;
        case 'S': appendNumber(out, t.tm_sec, 2); break;
        case 'U': appendNumber(out, (int64_t(t.tm_yday) + 7 - t.tm_wday) / 7, 2); break;
        case 'W': appendNumber(out, (int64_t(t.tm_yday) + 7 - (int64_t(t.tm_wday) + 6) % 7) / 7, 2); break;
        case 'X': formatInto(out, kTimeFormat, t); break;
        case 'Y': appendNumber(out, int64_t(t.tm_year) + 1900, 4); break;
        case 'c': {
            formatInto(out, "%a %b ", t);
            std::string day = std::to_string(uint32_t(t.tm_mday));
            if (day.size() < 2) out.push_back(' ');
            out.append(day);
            formatInto(out, " %X %Y", t);
            break;
        }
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

// Index of the first name, full or abbreviated, that the input starts with,
// or -1; `skip` receives its length.
int matchName(const char* input, uint64_t room, const Name* names, int count, uint64_t& skip) {
    for (int i = 0; i < count; i++) {
        for (const char* name : {names[i].full, names[i].abbreviated}) {
            if (namesMatch(input, room, name)) {
                skip = std::char_traits<char>::length(name);
                return i;
            }
        }
    }
    return -1;
}

bool isBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Days before each month, in a common and in a leap year.
constexpr int kDaysBefore[2][13] = {
    {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365},
    {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366},
};

bool isLeap(int64_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

// What a parse has read. Fields not read are 0, so a missing day means the
// last day of the previous month.
struct Fields {
    int year = 0; // since 1900
    int month = 0; // 0-11
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int yearDay = 0;
    int weekDay = 0;
    int week = 0;
    bool haveMonth = false, haveDay = false, haveYearDay = false, haveWeekDay = false;
    bool haveSundayWeek = false, haveMondayWeek = false;
    bool twelveHour = false, afternoon = false;
};

class Parser {
public:
    Parser(const char* text, uint64_t end, uint64_t pos) : text_(text), end_(end), pos_(pos) {}

    // Reads the input by the format; false at the first thing it does not
    // match. Input left after the format is not looked at.
    bool read(const char* format, Fields& f) {
        for (const char* p = format; *p;) {
            if (isBlank(*p)) {
                while (isBlank(*p)) p++;
                skipBlanks();
                continue;
            }
            if (*p != '%') {
                if (pos_ >= end_ || text_[pos_] != *p) return false;
                pos_++;
                p++;
                continue;
            }
            char c = p[1];
            if (c == '\0') return true;
            p += 2;
            if (!convert(c, f)) return false;
        }
        return true;
    }

private:
    bool convert(char c, Fields& f) {
        int value = 0;
        switch (c) {
        case 'a':
        case 'A':
            f.weekDay = name(kDayNames, 7);
            if (f.weekDay < 0) return false;
            f.haveWeekDay = true;
            return true;
        case 'b':
        case 'B': {
            int month = name(kMonthNames, 12);
            if (month < 0) return false;
            f.month = month;
            f.haveMonth = true;
            return true;
        }
        case 'H': return number(0, 23, 2, f.hour);
        case 'I':
            if (!number(1, 12, 2, value)) return false;
            f.hour = value % 12;
            f.twelveHour = true;
            return true;
        case 'M': return number(0, 59, 2, f.minute);
        case 'S': return number(0, 61, 2, f.second);
        case 'd':
            f.haveDay = true;
            return number(1, 31, 2, f.day);
        case 'm':
            if (!number(1, 12, 2, value)) return false;
            f.month = value - 1;
            f.haveMonth = true;
            return true;
        case 'Y':
            if (!number(0, 9999, 4, value)) return false;
            f.year = value - 1900;
            return true;
        case 'y':
            // 69-99 are 1969-1999, 00-68 2000-2068.
            if (!number(0, 99, 2, value)) return false;
            f.year = value < 69 ? value + 100 : value;
            return true;
        case 'j':
            if (!number(1, 366, 3, value)) return false;
            f.yearDay = value - 1;
            f.haveYearDay = true;
            return true;
        case 'U':
        case 'W':
            if (!number(0, 53, 2, f.week)) return false;
            (c == 'U' ? f.haveSundayWeek : f.haveMondayWeek) = true;
            return true;
        case 'w':
            f.haveWeekDay = true;
            return number(0, 6, 1, f.weekDay);
        case 'p':
            if (end_ - pos_ >= 2 && (charEqualsIgnoreCase(text_[pos_], 'A') || charEqualsIgnoreCase(text_[pos_], 'P')) &&
                charEqualsIgnoreCase(text_[pos_ + 1], 'M')) {
                f.afternoon = charEqualsIgnoreCase(text_[pos_], 'P');
                pos_ += 2;
                return true;
            }
            return false;
        case 'X': return read(kTimeFormat, f);
        case 'c': return read(kParseDateTimeFormat, f);
        case 'x': return read(kDateFormat, f);
        case 'Z':
            // A zone name is read and not used.
            skipBlanks();
            while (pos_ < end_ && !isBlank(text_[pos_])) pos_++;
            return true;
        default:
            // Any other conversion skips one character.
            if (pos_ < end_) pos_++;
            return true;
        }
    }

    void skipBlanks() {
        while (pos_ < end_ && isBlank(text_[pos_])) pos_++;
    }

    // Up to `width` decimal digits after optional blanks, in [low, high]:
    // digits stop early when one more would pass `high`.
    bool number(int low, int high, int width, int& out) {
        skipBlanks();
        if (pos_ >= end_ || text_[pos_] < '0' || text_[pos_] > '9') return false;
        int value = 0;
        do {
            value = value * 10 + (text_[pos_++] - '0');
        } while (--width > 0 && value * 10 <= high && pos_ < end_ && text_[pos_] >= '0' && text_[pos_] <= '9');
        if (value < low || value > high) return false;
        out = value;
        return true;
    }

    int name(const Name* names, int count) {
        uint64_t skip = 0;
        int index = matchName(text_ + pos_, end_ - pos_, names, count, skip);
        pos_ += skip;
        return index;
    }

    const char* text_;
    uint64_t end_;
    uint64_t pos_;
};

// The wall time the fields name, in milliseconds as if it were UTC.
int64_t fieldsToWallMillis(Fields f) {
    if (f.twelveHour && f.afternoon) f.hour += 12;
    bool fromWeek = (f.haveSundayWeek || f.haveMondayWeek) && f.haveWeekDay;
    if (fromWeek && !f.haveYearDay) {
        // The week and its day give the day of the year (weeks from Sunday
        // for %U, else from Monday; days before the first one are week 0).
        const int offset = f.haveSundayWeek ? 0 : 1;
        int64_t days = dateFieldsToMillis(f.year + 1900, 1, 1, 0, 0, 0, 0, 0) / 86400000;
        int january1 = int(((days + 4) % 7 + 7) % 7);  // 1970-01-01 was a Thursday
        f.yearDay = (7 - (january1 - offset)) % 7 + (f.week - 1) * 7 + (f.weekDay - offset + 7) % 7;
    }
    if ((f.haveYearDay && !f.haveWeekDay) || fromWeek) {
        if (!(f.haveMonth && f.haveDay)) {
            // The day of the year gives the month and day not read.
            const int* before = kDaysBefore[isLeap(int64_t(f.year) + 1900) ? 1 : 0];
            int month = 0;
            while (month < 11 && before[month + 1] <= f.yearDay) month++;
            if (!f.haveMonth) f.month = month;
            if (!f.haveDay) f.day = f.yearDay - before[month] + 1;
        }
    }
    return dateFieldsToMillis(f.year + 1900, f.month + 1, f.day, f.hour, f.minute, f.second, 0, 0);
}

// The local offset from UTC, in milliseconds, in force at the instant.
int64_t localOffsetMillisAt(int64_t utcMillis) {
    int64_t seconds = utcMillis / 1000 - (utcMillis % 1000 < 0 ? 1 : 0);
    std::time_t at = static_cast<std::time_t>(seconds);
    std::tm local{};
    if (!localtime_r(&at, &local)) {
        std::time_t now = std::time(nullptr);
        if (!localtime_r(&now, &local)) return 0;
    }
    return int64_t(local.tm_gmtoff) * 1000;
}

} // namespace

uint64_t formatTime(ByteString& out, const char* format, const std::tm& time) {
    std::string text;
    if (format) formatInto(text, format, time);
    out.assign(text.data(), text.size());
    return text.size();
}

bool parseWallTime(const char* format, const char* text, uint64_t length, uint64_t start, int64_t& wallMillis) {
    Fields f;
    if (!format || !*format) {
        wallMillis = fieldsToWallMillis(f);
        return true;
    }
    Parser parser(text, start + length, start);
    if (!parser.read(format, f)) return false;
    wallMillis = fieldsToWallMillis(f);
    return true;
}

bool parseTime(const char* format, const char* text, uint64_t length, uint64_t start, int64_t& millis) {
    int64_t wall;
    if (!parseWallTime(format, text, length, start, wall)) return false;
    millis = localWallToUtcMillis(wall);
    return true;
}

int64_t localWallToUtcMillis(int64_t wallMillis) {
    // The offset near the wall time, then the one in force at the instant it
    // gives; a wall time in a gap moves forward by the gap.
    int64_t first = localOffsetMillisAt(wallMillis);
    int64_t utc = int64_t(uint64_t(wallMillis) - uint64_t(first));
    int64_t second = localOffsetMillisAt(utc);
    if (second != first) {
        int64_t other = int64_t(uint64_t(wallMillis) - uint64_t(second));
        if (localOffsetMillisAt(other) == second) utc = other;
    }
    return utc;
}

int localZoneOffsetHours() {
    int hours = int(localOffsetMillisAt(wallClockMillis()) / kMillisPerHour);
    if (hours < -12) hours += 24;
    if (hours > 12) hours -= 24;
    return hours;
}

int64_t dateFieldsToMillis(int year, int month, int day, int hour, int minute, int second, int millisecond,
                           int zoneHours) {
    if (zoneHours == kLocalZone)
        return localWallToUtcMillis(dateFieldsToMillis(year, month, day, hour, minute, second, millisecond, 0));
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
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

} // namespace mrvm
