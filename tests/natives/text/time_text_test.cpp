#include "natives/text/time_text.h"
#include "tests/natives/text/command_output.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace mrvm::test {
namespace {

// 5 March 2024 07:08:09, a Tuesday, day 64 of the year.
std::tm fixedDate() {
    std::tm t{};
    t.tm_year = 124;
    t.tm_mon = 2;
    t.tm_mday = 5;
    t.tm_hour = 7;
    t.tm_min = 8;
    t.tm_sec = 9;
    t.tm_wday = 2;
    t.tm_yday = 64;
    return t;
}

std::string formatted(const char* format, const std::tm& t) {
    ByteString out{};
    uint64_t n = formatTime(out, format, t);
    std::string text(out.data, n);
    EXPECT_EQ(out.length, n);
    EXPECT_EQ(out.data[n], '\0');
    out.destroy();
    return text;
}

// strftime in the "C" locale writes each conversion as formatTime does, on
// dates that pass every day name, every month, noon and midnight, and the
// first days of years that begin on a Saturday and on a Sunday.
TEST(TimeText, FormatTimeAgreesWithStrftime) {
    const char* conversions[] = {"%a", "%A", "%b", "%B", "%H", "%I", "%M", "%S", "%U", "%W", "%X",
                                 "%Y", "%c", "%d", "%j", "%m", "%p", "%w", "%x", "%y"};
    std::vector<std::time_t> instants = {
        1709622489,  // 2024-03-05 07:08:09, a Tuesday
        1704067200,  // 2024-01-01 00:00:00, a Monday
        1640995200,  // 2022-01-01, a Saturday
        1672531200,  // 2023-01-01, a Sunday
        1735689599,  // 2024-12-31 23:59:59, day 366
        0,
    };
    for (int day = 0; day < 7; day++)
        instants.push_back(1709640000 + day * 86400);  // noon, each day of a week
    for (int month = 0; month < 12; month++)
        instants.push_back(1704067200 + month * 31 * 86400 + 12 * 3600 + 30 * 60);  // 12:30 in each month
    for (std::time_t instant : instants) {
        std::tm t{};
        gmtime_r(&instant, &t);
        for (const char* conversion : conversions) {
            char expected[128];
            size_t n = std::strftime(expected, sizeof expected, conversion, &t);
            EXPECT_EQ(formatted(conversion, t), std::string(expected, n)) << conversion << " at " << instant;
        }
    }
    // Conversions strftime does not share: any other character stands for itself.
    const std::tm t = fixedDate();
    EXPECT_EQ(formatted("100%% %q %Z", t), "100% q Z");
    EXPECT_EQ(formatted("plain", t), "plain");
    EXPECT_EQ(formatted("", t), "");
    EXPECT_EQ(formatted("ab%", t), "ab");  // a lone '%' at the end writes nothing and reads no further
    ByteString out{};
    EXPECT_EQ(formatTime(out, "%Y-%m-%d %H:%M:%S", t), 19u);
    EXPECT_EQ(std::string(out.data, 19), "2024-03-05 07:08:09");
    out.destroy();
}

TEST(TimeText, FormatTimeEdgeFields) {
    std::tm t = fixedDate();
    // Names outside their tables write nothing; numbers are never cut.
    t.tm_wday = 7;
    t.tm_mon = -1;
    t.tm_year = 10000;
    EXPECT_EQ(formatted("[%a%b] %Y", t), "[] 11900");
    // Fields the caller never checked do not overflow.
    t.tm_yday = INT_MAX;
    t.tm_wday = 0;
    EXPECT_EQ(formatted("%j", t), "2147483648");
    EXPECT_EQ(formatted("%U", t), std::to_string((int64_t(INT_MAX) + 7) / 7));
    // Output longer than any first buffer.
    std::string longFormat(300, 'x');
    longFormat += "%Y";
    EXPECT_EQ(formatted(longFormat.c_str(), fixedDate()), std::string(300, 'x') + "2024");
}

TEST(TimeText, DateFieldsToMillisTable) {
    const struct {
        int year, month, day, hour, minute, second, millisecond, zone;
        int64_t expected;
    } cases[] = {
        {1970, 1, 1, 0, 0, 0, 0, 0, 0},
        {1970, 1, 1, 0, 0, 0, 0, 8, -28800000},
        {2000, 3, 1, 0, 0, 0, 0, 0, 951868800000},
        {2024, 3, 5, 7, 8, 9, 10, 0, 1709622489010},
        {2024, 2, 30, 0, 0, 0, 0, 0, 1709251200000},  // 30 February is 1 March
        {2023, 13, 1, 0, 0, 0, 0, 0, 1704067200000},  // month 13 is next January
        {2024, 1, 0, 0, 0, 0, 0, 0, 1703980800000},   // day 0 is the last of December
        {2023, 12, 31, 24, 0, 0, 0, 0, 1704067200000}, // hour 24 is the next midnight
        {1970, 1, 1, 0, -1, 0, 0, 0, -60000},
        {1969, 12, 31, 23, 59, 59, 999, 0, -1},
        {1970, 1, 1, 0, 0, 0, 0, -5, 18000000},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dateFieldsToMillis(c.year, c.month, c.day, c.hour, c.minute, c.second, c.millisecond, c.zone),
                  c.expected)
            << c.year << "-" << c.month << "-" << c.day << " " << c.hour << ":" << c.minute << " zone " << c.zone;
    }
    // Extreme fields wrap instead of overflowing (the sanitizer build checks).
    dateFieldsToMillis(INT_MAX, INT_MAX, INT_MAX, INT_MAX, INT_MAX, INT_MAX, INT_MAX, INT_MIN);
    dateFieldsToMillis(INT_MIN, INT_MIN, INT_MIN, INT_MIN, INT_MIN, INT_MIN, INT_MIN, INT_MAX);
}

// Runs the test body under a TZ value and restores the old one.
class UnderZone : public ::testing::Test {
protected:
    void TearDown() override {
        if (saved_.empty())
            unsetenv("TZ");
        else
            setenv("TZ", saved_.c_str(), 1);
        tzset();
    }
    void use(const char* zone) {
        if (!savedTaken_) {
            const char* old = std::getenv("TZ");
            saved_ = old ? old : "";
            savedTaken_ = true;
        }
        setenv("TZ", zone, 1);
        tzset();
    }

private:
    std::string saved_;
    bool savedTaken_ = false;
};

// The zones the parse and local dates are checked in: one without daylight
// saving, a half-hour one and one with daylight saving.
const char* const kZones[] = {"UTC0", "Asia/Kolkata", "America/New_York"};

// What strptime reads from the text, taken in the local zone by mktime;
// false when strptime refuses the text.
bool strptimeMillis(const char* format, const char* text, int64_t& millis) {
    std::tm fields{};
    if (!strptime(text, format, &fields))
        return false;
    fields.tm_isdst = -1;
    millis = int64_t(std::mktime(&fields)) * 1000;
    return true;
}

// parseTime reads what strptime reads and refuses what it refuses, and takes
// the wall time in the local zone by the offset in force at that time, as
// mktime does.
TEST_F(UnderZone, ParseTimeAgreesWithStrptime) {
    const struct {
        const char* format;
        const char* text;
    } cases[] = {
        {"%Y-%m-%d %H:%M:%S", "2024-03-05 07:08:09"},
        {"%Y-%m-%d %H:%M:%S", "2024-07-04 12:30:00"},
        {"%Y-%m-%d %H:%M", "2024-03-10 02:30"},  // skipped by the spring change in New York
        {"%Y-%m-%d", "2024-02-30"},
        {"%Y-%m-%d", "2024-3-5"},
        {"%Y-%m-%d", "2024-01-15 and more"},
        {"%d %b %Y", "05 mar 2024"},
        {"%d %B %Y", "05 March 2024"},
        {"%d %b %Y", "05 March 2024"},
        {"%A %Y-%m-%d", "Thursday 2024-03-07"},
        {"%a %Y-%m-%d", "thu 2024-03-07"},
        {"%A %Y", "Thurday 2024"},
        {"%Y-%m-%d %I:%M %p", "2024-03-05 12:30 PM"},
        {"%Y-%m-%d %I:%M %p", "2024-03-05 12:30 AM"},
        {"%Y-%m-%d %I:%M %p", "2024-03-05 07:08 pm"},
        {"%Y-%m-%d %H %p", "2024-03-05 07 PM"},
        {"%a, %d %b %Y %H:%M:%S %Z", "Tue, 05 Mar 2024 07:08:09 GMT"},
        {"%y-%m-%d", "24-03-05"},
        {"%y-%m-%d", "69-03-05"},
        {"%Y", "2024"},
        {"%Y", "0999"},
        {"%Y %j", "2024 300"},
        {"%Y %U %W %w", "2024 10 11 3"},
        {"%Y %W %a", "2024 1 Mon"},
        {"%Y %U %w", "2023 1 0"},
        {"%Y %U %a", "2022 0 Sat"},
        {"%Y %W %w %m", "2025 20 5 01"},
        {"%Y-%m-%d %X", "2024-03-05 07:08:09"},
        {"%c", "Thu Mar  7 07:08:09 2024"},
        {"%x", "03/07/24"},
        {"%Y-%m-%d  %H", "2024-03-05\t 7"},
        {"%Y-%m-%d%H", "2024-03-05 7"},
        {"%Y/%m", "2024-05"},
        {"%Y-%m-%d", "2024-05"},
        {"%Y-%m-%d", "2024-13-01"},
        {"%H", "24"},
        {"%Y", "x"},
        {"%I %p", "07 XM"},
        {"%d", ""},
        {"%d", "0"},
        {"%H:%M", "12:60"},
    };
    for (const char* zone : kZones) {
        use(zone);
        for (const auto& c : cases) {
            int64_t expected = 0, millis = 0;
            bool accepted = strptimeMillis(c.format, c.text, expected);
            EXPECT_EQ(parseTime(c.format, c.text, std::strlen(c.text), 0, millis), accepted)
                << zone << ": " << c.format << " on " << c.text;
            if (accepted) {
                EXPECT_EQ(millis, expected) << zone << ": " << c.format << " on " << c.text;
            }
        }
        // Only the window is read.
        int64_t millis = 0, inWindow = 0;
        ASSERT_TRUE(parseTime("%Y-%m", "xx2024-055", 7, 2, inWindow));
        ASSERT_TRUE(parseTime("%Y-%m", "2024-05", 7, 0, millis));
        EXPECT_EQ(inWindow, millis);
        EXPECT_FALSE(parseTime("%Y-%m-%d", "2024-03-05", 7, 0, millis));
        // An empty format reads nothing: 1900-01-00.
        ASSERT_TRUE(parseTime("", "2024", 4, 0, millis));
        EXPECT_EQ(millis, dateFieldsToMillis(1900, 1, 0, 0, 0, 0, 0, kLocalZone));
    }
}

// Local dates take the offset in force at that date, half hours included,
// as date(1) does: a winter and a summer date, and the first of the two
// times that the autumn change repeats.
TEST_F(UnderZone, LocalDatesAgreeWithDate) {
    const struct {
        const char* wall;
        int year, month, day, hour, minute, second;
    } cases[] = {
        {"2024-02-05 07:08:09", 2024, 2, 5, 7, 8, 9},
        {"2024-07-04 12:00:00", 2024, 7, 4, 12, 0, 0},
        {"2024-11-03 01:30:00", 2024, 11, 3, 1, 30, 0},
        {"1970-01-01 00:00:00", 1970, 1, 1, 0, 0, 0},
    };
    for (const char* zone : kZones) {
        use(zone);
        for (const auto& c : cases) {
            long long seconds = 0;
            ASSERT_TRUE(dateSeconds(zone, c.wall, seconds)) << zone << " " << c.wall;
            const int64_t expected = seconds * 1000;
            EXPECT_EQ(dateFieldsToMillis(c.year, c.month, c.day, c.hour, c.minute, c.second, 0, kLocalZone), expected)
                << zone << " " << c.wall;
            int64_t parsedMillis = 0;
            ASSERT_TRUE(parseTime("%Y-%m-%d %H:%M:%S", c.wall, std::strlen(c.wall), 0, parsedMillis));
            EXPECT_EQ(parsedMillis, expected) << zone << " " << c.wall;
        }
    }
    // The whole-hour offset now: toward zero for a half-hour zone.
    use("Asia/Kolkata");
    EXPECT_EQ(localZoneOffsetHours(), 5);
    use("UTC0");
    EXPECT_EQ(localZoneOffsetHours(), 0);
    use("XST-3");
    EXPECT_EQ(localZoneOffsetHours(), 3);
}

TEST(TimeText, WallClockTakesSecondsAndMillisecondsFromOneReading) {
    const std::time_t before = std::time(nullptr);
    int64_t previous = wallClockMillis();
    EXPECT_GE(previous / 1000, int64_t(before));
    // Across a second boundary the value never steps back, as it would when
    // the seconds and the milliseconds came from two readings.
    const int64_t firstSecond = previous / 1000;
    for (;;) {
        int64_t now = wallClockMillis();
        ASSERT_GE(now, previous);
        previous = now;
        if (now / 1000 > firstSecond) break;
    }
    // time() may run a tick behind the precise clock.
    EXPECT_LE(previous / 1000, int64_t(std::time(nullptr)) + 1);
}

} // namespace
} // namespace mrvm::test
