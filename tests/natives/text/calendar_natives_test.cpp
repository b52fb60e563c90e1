// /Calendar under a fixed zone three hours east of UTC without daylight
// saving: the fields a conversion writes, normalisation by set and clear,
// zone shifts of the count, compareTo and the peer checks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "natives/text/text_classes.h"
#include "natives/text/time_text.h"
#include "tests/natives/text/class_natives_fixture.h"
#include "tests/natives/text/command_output.h"

namespace mrvm::test {
namespace {

// Hours east of UTC, the unit in which the calendars hold their zone. It has to agree with the TZ
// string set in SetUp.
constexpr int kLocal = 3;
constexpr int64_t kHour = 3600000;
// 2024-03-05 07:08:09.123 and 2023-12-15 10:20:30 in the fixed zone.
constexpr int64_t kTuesdayMillis = 1709611689123;
// In UTC this instant is 07:20:30, three hours behind the local reading, so a calendar moved to
// zone -8 falls on the day before.
constexpr int64_t kDecemberMillis = 1702624830000;

// Runs each test under a TZ value of its own and puts the process's former value back afterwards.
// The helpers call the natives by name and hand back only the result. An exception a native raises
// shows in raised(), so a test that cares has to ask for it.
class CalendarNatives : public ClassNatives {
protected:
    void SetUp() override {
        const char* zone = std::getenv("TZ");
        // Kept apart from savedZone because a TZ that is set but empty differs from none at all,
        // and the saved string alone could not tell the two apart. The text is copied as well,
        // since the setenv below may invalidate the pointer from getenv.
        hadZone = zone != nullptr;
        if (zone)
            savedZone = zone;
        // POSIX counts the offset westwards, so -3 means three hours east of UTC. The name has no
        // daylight saving part, which keeps the offset the same all year. It is in force before
        // the base fixture is set up.
        setenv("TZ", "XST-3", 1);
        tzset();
        ClassNatives::SetUp();
    }
    void TearDown() override {
        // The reverse of SetUp: the base fixture is taken down while the test's zone still holds,
        // and only then is the old zone restored.
        ClassNatives::TearDown();
        if (hadZone)
            setenv("TZ", savedZone.c_str(), 1);
        else
            unsetenv("TZ");
        // Makes the C library read the restored variable, so later tests in this process do not go
        // on with the zone of this one.
        tzset();
    }

    // A calendar in the local zone at the count.
    Value& calendarAt(int64_t millis) {
        // The calendar starts at the current time in the local zone, and the count is then
        // replaced. Tests keep several of these references at once, as the compareTo test does
        // with three.
        Value& made = callStatic(calendarNatives, "Calendar.getInstance()");
        EXPECT_EQ(raised(), "");
        run("Calendar.setTimeInMillis", made, {millis});
        return made;
    }
    Value& run(const char* name, Value& calendar, std::initializer_list<Arg> arguments = {}) {
        return call(calendarNatives, name, calendar, arguments);
    }
    int32_t field(Value& calendar, int id) { return intOf(run("Calendar.get", calendar, {id})); }
    std::string shown(Value& calendar) { return textOf(run("Calendar.getTime", calendar)); }

    bool hadZone = false;
    std::string savedZone;
};

// March 5, 2024 gives values that are easy to mix up: the month is 2 counting from 0, and the day
// of the year is 31 + 29 + 4 = 64 in a leap year, also from 0. With Tuesday as 2, the week is (64
// + 7 - 2) / 7 = 9.
TEST_F(CalendarNatives, ConversionWritesTheFieldsOfTheWallTime) {
    Value& c = calendarAt(kTuesdayMillis);
    ASSERT_EQ(localZoneOffsetHours(), kLocal);
    struct Case {
        int id;
        int32_t value;
    };
    const Case cases[] = {
        {0, 0},     // ERA: not computed
        {1, 2024},  // YEAR
        {2, 2},     // MONTH from 0
        {3, 9},     // WEEK_OF_YEAR, weeks from Sunday
        {4, 0},     // WEEK_OF_MONTH: not computed
        {5, 5},     // DAY_OF_MONTH
        {6, 64},    // DAY_OF_YEAR from 0
        {7, 2},     // DAY_OF_WEEK: Tuesday, Sunday is 0
        {9, 0},     // AM_PM
        {10, 7},    // HOUR (24-hour)
        {11, 7},    // HOUR_OF_DAY
        {12, 8},    // MINUTE
        {13, 9},    // SECOND
        {14, 123},  // MILLISECOND
        {15, kLocal},
        {16, 0},    // DST_OFFSET: not computed
    };
    for (const Case& k : cases)
        EXPECT_EQ(field(c, k.id), k.value) << "field " << k.id;
    EXPECT_EQ(shown(c), "2024-03-05 07:08:09");
    EXPECT_EQ(textOf(run("Calendar.toString", c)), "2024-03-05 07:08:09");
    EXPECT_EQ(longOf(run("Calendar.getTimeInMillis", c)), kTuesdayMillis);

    // The ids just outside the accepted range: the table above reads 0 and 16 without trouble.
    for (int id : {-1, 17}) {
        run("Calendar.get", c, {id});
        EXPECT_EQ(raised(), "/IllegalArgumentException unknow field id") << id;
    }
}

// Each row starts from a new calendar at 2023-12-15 10:20:30, so no row depends on another.
// Out-of-range values roll over into the next larger unit: February 30, 2024 is one day past the
// 29th and becomes March 1.
TEST_F(CalendarNatives, SetAndClearNormaliseThroughTheCount) {
    struct Case {
        const char* what;
        const char* name;
        std::initializer_list<Arg> arguments;
        const char* shown;
    };
    const Case cases[] = {
        {"month 12 is January of the next year", "Calendar.set(/int,/int)", {2, 12}, "2024-01-15 10:20:30"},
        {"HOUR_OF_DAY takes no part", "Calendar.set(/int,/int)", {11, 5}, "2023-12-15 10:20:30"},
        {"DAY_OF_YEAR takes no part", "Calendar.set(/int,/int)", {6, 100}, "2023-12-15 10:20:30"},
        {"HOUR sets the hour", "Calendar.set(/int,/int)", {10, 5}, "2023-12-15 05:20:30"},
        {"day 0 is the last of the month before", "Calendar.set(/int,/int)", {5, 0}, "2023-11-30 10:20:30"},
        {"negative minutes borrow an hour", "Calendar.set(/int,/int)", {12, -1}, "2023-12-15 09:59:30"},
        {"date carries over", "Calendar.set(/int,/int,/int)", {2024, 1, 30}, "2024-03-01 10:20:30"},
        {"hour 24 is the next midnight", "Calendar.set(/int,/int,/int,/int,/int,/int)", {2023, 11, 31, 24, 0, 0},
         "2024-01-01 00:00:00"},
        {"clearing MONTH is January", "Calendar.clear(/int)", {2}, "2023-01-15 10:20:30"},
        {"clearing DAY_OF_MONTH", "Calendar.clear(/int)", {5}, "2023-11-30 10:20:30"},
    };
    for (const Case& k : cases) {
        Value& c = calendarAt(kDecemberMillis);
        run(k.name, c, k.arguments);
        EXPECT_EQ(raised(), "") << k.what;
        EXPECT_EQ(shown(c), k.shown) << k.what;
        // A change to one field has to leave the zone as it was, or the text above would match by
        // chance only.
        EXPECT_EQ(field(c, 15), kLocal) << k.what;
    }

    Value& c = calendarAt(kDecemberMillis);
    // The id is the first argument of both methods. After the two refusals the calendar must still
    // show its starting time.
    for (const char* name : {"Calendar.set(/int,/int)", "Calendar.clear(/int)"}) {
        run(name, c, {17, 1});
        EXPECT_EQ(raised(), "/IllegalArgumentException unknow field id") << name;
    }
    EXPECT_EQ(shown(c), "2023-12-15 10:20:30");

    // clear() zeroes every field and the count without converting: time 0
    // renders in the local zone.
    run("Calendar.clear()", c);
    // After clear() the fields and the count no longer describe the same time: YEAR reads 0 while
    // the text is in 1970.
    EXPECT_EQ(shown(c), "1970-01-01 03:00:00");
    EXPECT_EQ(intOf(run("Calendar.getTimeZoneOffset", c)), 0);
    EXPECT_EQ(field(c, 1), 0);
    EXPECT_EQ(longOf(run("Calendar.getTimeInMillis", c)), 0);
}

// The count a calendar returns is the instant plus (its zone - the local zone) hours. Zone 4 here
// adds one hour to the count. Going on from there to -8 takes twelve off, from 11:20:30 back to
// 23:20:30 on the day before.
TEST_F(CalendarNatives, ZoneShiftKeepsTheInstantAndMovesTheWallTime) {
    Value& c = calendarAt(kDecemberMillis);
    run("Calendar.setTimeZoneOffset", c, {kLocal + 1});
    EXPECT_EQ(longOf(run("Calendar.getTimeInMillis", c)), kDecemberMillis + kHour);
    EXPECT_EQ(shown(c), "2023-12-15 11:20:30");
    EXPECT_EQ(intOf(run("Calendar.getTimeZoneOffset", c)), kLocal + 1);
    run("Calendar.setTimeZoneOffset", c, {-8});
    EXPECT_EQ(shown(c), "2023-12-14 23:20:30");

    // set works in the calendar's own zone: 10:20:30 at UTC-8 is 18:20:30 UTC.
    run("Calendar.set(/int,/int,/int,/int,/int,/int)", c, {2023, 11, 15, 10, 20, 30});
    EXPECT_EQ(shown(c), "2023-12-15 10:20:30");
    run("Calendar.setTimeZoneOffset", c, {0});
    EXPECT_EQ(shown(c), "2023-12-15 18:20:30");

    // getInstance in another zone holds the count shifted by the difference:
    // one wall-clock reading, between two readings of the test.
    int64_t before = wallClockMillis();
    Value& east = callStatic(calendarNatives, "Calendar.getInstance(/int)", {kLocal + 2});
    int64_t after = wallClockMillis();
    int64_t count = longOf(run("Calendar.getTimeInMillis", east));
    EXPECT_GE(count, before + 2 * kHour);
    EXPECT_LE(count, after + 2 * kHour);
    EXPECT_EQ(field(east, 15), kLocal + 2);
    // Zone shifts are whole hours, so the milliseconds of the count and of the field agree.
    EXPECT_EQ(field(east, 14), count % 1000);
}

// The order follows the shifted count and not the instant: two calendars at one instant are
// unequal when their zones differ, and the one further east is the greater.
TEST_F(CalendarNatives, CompareToComparesTheShiftedCounts) {
    Value& here = calendarAt(kDecemberMillis);
    Value& same = calendarAt(kDecemberMillis);
    Value& east = calendarAt(kDecemberMillis);
    run("Calendar.setTimeZoneOffset", east, {kLocal + 1});  // same instant, larger count
    EXPECT_EQ(intOf(run("Calendar.compareTo", here, {same})), 0);
    EXPECT_EQ(intOf(run("Calendar.compareTo", here, {east})), -1);
    EXPECT_EQ(intOf(run("Calendar.compareTo", east, {here})), 1);

    struct Case {
        const char* what;
        Value* argument;
        const char* raised;
    };
    // Null and a foreign class both fail when the peer field is looked up. An object of the right
    // class gets past that and fails on its empty peer, hence the different message.
    Value& empty = cell();
    Value& peerless = instanceOf("/Calendar");
    Value& stranger = instanceOf("/Pattern/Result");
    const Case cases[] = {
        {"null", &empty, "/IllegalArgumentException can't found field"},
        {"a calendar without a peer", &peerless, "/IllegalArgumentException object is nilptr"},
        {"an object of another class", &stranger, "/IllegalArgumentException can't found field"},
    };
    for (const Case& k : cases) {
        run("Calendar.compareTo", here, {*k.argument});
        EXPECT_EQ(raised(), k.raised) << k.what;
    }
}

// The calendar is in zone 5, yet the parsed midnight shows as 00:00:00 and not as 02:00:00: the
// count is not shifted by the two hours between the zones. February 30 rolls over to March 1 as it
// does for set.
TEST_F(CalendarNatives, SetTimeParsesInTheMachinesZoneAndKeepsTheZoneField) {
    Value& c = calendarAt(kDecemberMillis);
    run("Calendar.setTimeZoneOffset", c, {5});
    run("Calendar.setTime", c, {"2024-02-30", "%Y-%m-%d"});
    EXPECT_EQ(raised(), "");
    EXPECT_EQ(shown(c), "2024-03-01 00:00:00");
    EXPECT_EQ(field(c, 15), 5);
    run("Calendar.setTime", c, {Arg(), "%Y"});
    EXPECT_EQ(raised(), "/NullPointerException");
    run("Calendar.setTime", c, {"2024/02/30", "%Y-%m-%d"});
    EXPECT_EQ(raised(), "/IllegalArgumentException text does not match the date format");
    // Covers both failures above: neither the null text nor the mismatch may have changed the
    // time.
    EXPECT_EQ(shown(c), "2024-03-01 00:00:00");
}

// In a half-hour zone and across daylight saving, a calendar in the local
// zone holds the instant date(1) gives for its wall time, set in any season,
// and reads that wall time back; a calendar in another zone keeps a fixed
// whole-hour offset.
TEST_F(CalendarNatives, LocalZoneTakesTheOffsetInForceAtTheInstant) {
    // Months count from 0 in the numbers but from 1 in the text. The rows lie on both sides of New
    // York's daylight saving: 12:00 on July 4 is 16:00 UTC, while 07:08:09 on February 5 is
    // 12:08:09 UTC. Kolkata's five and a half hours fit no whole-hour offset.
    const struct {
        const char* wall;
        int year, month, day, hour, minute, second;
    } cases[] = {
        {"2024-02-05 07:08:09", 2024, 1, 5, 7, 8, 9},
        {"2024-07-04 12:00:00", 2024, 6, 4, 12, 0, 0},
        {"2024-12-15 23:30:00", 2024, 11, 15, 23, 30, 0},
    };
    for (const char* zone : {"Asia/Kolkata", "America/New_York"}) {
        // Replaces the fixture's zone in the middle of a test; TearDown still restores the one
        // saved in SetUp.
        setenv("TZ", zone, 1);
        tzset();
        for (const auto& k : cases) {
            SCOPED_TRACE(std::string(zone) + " " + k.wall);
            long long seconds = 0;
            ASSERT_TRUE(dateSeconds(zone, k.wall, seconds));
            Value& c = callStatic(calendarNatives, "Calendar.getInstance()");
            run("Calendar.set(/int,/int,/int,/int,/int,/int)", c,
                {k.year, k.month, k.day, k.hour, k.minute, k.second});
            // The division drops the milliseconds, as the calendar began at the current time and
            // set is given nothing finer than seconds.
            EXPECT_EQ(longOf(run("Calendar.getTimeInMillis", c)) / 1000, seconds);
            EXPECT_EQ(shown(c), k.wall);
            EXPECT_EQ(field(c, 10), k.hour);
            EXPECT_EQ(field(c, 12), k.minute);

            Value& read = calendarAt(seconds * 1000);
            EXPECT_EQ(shown(read), k.wall);
            run("Calendar.setTime", read, {k.wall, "%Y-%m-%d %H:%M:%S"});
            EXPECT_EQ(longOf(run("Calendar.getTimeInMillis", read)), seconds * 1000);

            // Zone 0: the wall time at UTC, whatever the season.
            run("Calendar.setTimeZoneOffset", read, {0});
            // gmtime_r takes no notice of TZ, so the expected text does not rest on the local
            // conversion under test.
            std::time_t at = static_cast<std::time_t>(seconds);
            std::tm utc{};
            gmtime_r(&at, &utc);
            char expected[32];
            std::strftime(expected, sizeof expected, "%Y-%m-%d %H:%M:%S", &utc);
            EXPECT_EQ(shown(read), expected);
        }
    }
}

// An instance made without getInstance has no peer. The constructor refuses it, the other natives
// raise on it, and finalize alone accepts it quietly.
TEST_F(CalendarNatives, PeerChecksAndTheConstructor) {
    Value& peerless = instanceOf("/Calendar");
    run("Calendar.Calendar", peerless);
    EXPECT_EQ(raised(), "/IllegalArgumentException can't new instance");
    const char* names[] = {"Calendar.getTimeInMillis", "Calendar.getTime", "Calendar.clear()",
                           "Calendar.getTimeZoneOffset"};
    for (const char* name : names) {
        run(name, peerless);
        EXPECT_EQ(raised(), "/IllegalArgumentException object is nilptr") << name;
    }
    // A value that is no object fails sooner than a calendar without a peer, at the lookup of the
    // field.
    Value& notAnObject = cell();
    notAnObject.setInt(4);
    run("Calendar.getTime", notAnObject);
    EXPECT_EQ(raised(), "/IllegalArgumentException can't found field");
    run("Calendar.finalize", peerless);
    EXPECT_EQ(raised(), "");
}

} // namespace
} // namespace mrvm::test
