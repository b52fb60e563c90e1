#include "natives/text/time_text.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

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

TEST(TimeText, FormatTimeConversionsOnAFixedDate) {
    const std::tm t = fixedDate();
    const struct {
        const char* format;
        const char* expected;
    } cases[] = {
        {"%Y-%m-%d %H:%M:%S", "2024-03-05 07:08:09"},
        {"%a %A %b %B", "Tue Tuesday Mar March"},
        {"%j %U %W %w %y", "065 9 10 2 24"},
        {"%I %p", "07 AM"},
        {"%X", "07:08:09"},
        {"%c", "Tue Mar 07:08:09 2024"},
        {"%x", "Tue Mar 05 2024"},
        {"100%% %q %Z", "100% q Z"},
        {"plain", "plain"},
        {"", ""},
        {"ab%", "ab"}, // a lone '%' at the end writes nothing and reads no further
    };
    for (const auto& c : cases) EXPECT_EQ(formatted(c.format, t), c.expected) << c.format;
    ByteString out{};
    EXPECT_EQ(formatTime(out, "%Y-%m-%d %H:%M:%S", t), 19u);
    out.destroy();
}

TEST(TimeText, FormatTimeEdgeFields) {
    std::tm t = fixedDate();
    t.tm_hour = 12;
    t.tm_min = 30;
    EXPECT_EQ(formatted("%I:%M %p", t), "00:30 PM");
    t.tm_hour = 0;
    EXPECT_EQ(formatted("%I:%M %p", t), "00:30 AM");
    t.tm_wday = 4;
    EXPECT_EQ(formatted("%A", t), "Thurday");
    // 1 January on a Saturday; then a Sunday.
    t.tm_yday = 0;
    t.tm_wday = 6;
    EXPECT_EQ(formatted("%j %U", t), "001 0");
    t.tm_wday = 0;
    EXPECT_EQ(formatted("%w", t), "0");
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

// The offset of the zone now, as the engine reads it: EST5EDT's depends on
// whether daylight saving applies today.
int expectedOffsetNow(const char* zone) {
    if (std::strcmp(zone, "UTC0") == 0) return 0;
    if (std::strcmp(zone, "CST-8") == 0) return 8;
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local.tm_isdst > 0 ? -4 : -5;
}

int64_t parsed(const char* format, const char* text) {
    return parseTime(format, text, std::strlen(text), 0);
}

TEST_F(UnderZone, ParseTimeAndLocalDatesInThreeZones) {
    constexpr int64_t kHour = 3600000;
    for (const char* zone : {"UTC0", "CST-8", "EST5EDT,M3.2.0,M11.1.0"}) {
        use(zone);
        const int offset = expectedOffsetNow(zone);
        ASSERT_EQ(localZoneOffsetHours(), offset) << zone;
        const int64_t shift = -offset * kHour; // local wall time -> UTC
        EXPECT_EQ(dateFieldsToMillis(1970, 1, 1, 0, 0, 0, 0, kLocalZone), shift) << zone;

        const struct {
            const char* format;
            const char* text;
            int64_t utcOfWallTime;
        } cases[] = {
            {"%Y-%m-%d %H:%M:%S", "2024-03-05 07:08:09", 1709622489000},
            {"%Y-%m-%d", "2024-02-30", 1709251200000},     // 1 March
            {"%Y/%m", "2024-05", 1703980800000},            // stops at '/': 31 December 2023
            {"%d %b %Y", "05 mar 2024", 1709596800000},     // names ignore case
            {"%d %B %Y", "05 March 2024", 1709596800000},
            {"%Y-%m-%d %I %p", "2024-03-05 00 PM", 1709640000000},
            {"%Y-%m-%d %I %p", "2024-03-05 07 pm", 1709622000000}, // only 'P' adds 12
            {"%A %Y-%m-%d", "Thurday 2024-03-05", 1709596800000},
            {"%A %Y-%m-%d", "Thursday 2024-03-05", -2209075200000}, // no name matched: ' ' vs 'T' ends it
            {"%a, %d %b %Y %H:%M:%S %Z", "Tue, 05 Mar 2024 07:08:09 GMT", 1709622489000},
            {"%y", "24", -1451779200000},                   // years since 1900: 1924, day 0
            {"%Y %j %U %W %w", "2024 300 1 2 3", 1703980800000},
            {"%Y-%m-%d %X", "2024-03-05 07:08:09", -2209049511000}, // %X reads alone
            {"%c", "Tue Mar 07:08:09 2024", -2209049511000}, // the inner %X drops the month
            {"%x", "Tue Mar 05 2024", 1709596800000},
            {"%Y%q%m", "2024x03", 1709164800000},            // any other conversion skips one character
        };
        for (const auto& c : cases)
            EXPECT_EQ(parsed(c.format, c.text), c.utcOfWallTime + shift) << zone << ": " << c.text;

        // A year written with a leading zero is octal (9s at face value).
        EXPECT_EQ(parsed("%Y", "0999"), dateFieldsToMillis(657, 1, 0, 0, 0, 0, 0, kLocalZone));
        // An empty window or format: 1900-01-00.
        const int64_t origin = dateFieldsToMillis(1900, 1, 0, 0, 0, 0, 0, kLocalZone);
        EXPECT_EQ(parseTime("%Y", "2024", 0, 0), origin);
        EXPECT_EQ(parseTime("", "2024", 4, 0), origin);
        // Only the window is read.
        EXPECT_EQ(parseTime("%Y", "xx20245", 4, 2), parsed("%Y", "2024"));
        EXPECT_EQ(parseTime("%Y-%m-%d", "2024-03-05", 7, 0), 1709164800000 + shift);
    }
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
