// The registration of /Calendar; its natives are not built yet.
#include "natives/text/text_classes.h"

#include <cstdint>

#include "runtime/core/native_placeholders.h"
#include "runtime/core/native_tables.h"

namespace mrvm {

namespace {

constexpr uint16_t kStatic = kNativeStatic;
constexpr uint16_t kFinalizer = kNativeFinalizer;

// /Calendar
constexpr const char* kCalendarFields[] = {"internalhandle"};
constexpr NativeMethodSpec kCalendarEntries[] = {
    unavailable<"Calendar.getInstance()">(kStatic),  // S0
    unavailable<"Calendar.getInstance(/int)">(kStatic),  // S1
    unavailable<"Calendar.Calendar">(),  // I0
    unavailable<"Calendar.setTimeInMillis">(),  // I1
    unavailable<"Calendar.getTimeInMillis">(),  // I2
    unavailable<"Calendar.get">(),  // I3
    unavailable<"Calendar.set(/int,/int)">(),  // I4
    unavailable<"Calendar.set(/int,/int,/int)">(),  // I5
    unavailable<"Calendar.set(/int,/int,/int,/int,/int,/int)">(),  // I6
    unavailable<"Calendar.clear(/int)">(),  // I7
    unavailable<"Calendar.clear()">(),  // I8
    unavailable<"Calendar.compareTo">(),  // I9
    unavailable<"Calendar.setTimeZoneOffset">(),  // I10
    unavailable<"Calendar.getTimeZoneOffset">(),  // I11
    unavailable<"Calendar.getTime">(),  // I12
    unavailable<"Calendar.setTime">(),  // I13
    unavailable<"Calendar.toString">(),  // I14
    unavailable<"Calendar.finalize">(kFinalizer),  // I15
};
constexpr NativeConstantSpec kCalendarConstants[] = {
    intConstant("ERA", 0),
    intConstant("YEAR", 1),
    intConstant("MONTH", 2),
    intConstant("WEEK_OF_YEAR", 3),
    intConstant("WEEK_OF_MONTH", 4),
    intConstant("DATE", 5),
    intConstant("DAY_OF_MONTH", 5),
    intConstant("DAY_OF_YEAR", 6),
    intConstant("DAY_OF_WEEK", 7),
    intConstant("DAY_OF_WEEK_IN_MONTH", 8),
    intConstant("AM_PM", 9),
    intConstant("HOUR", 10),
    intConstant("HOUR_OF_DAY", 11),
    intConstant("MINUTE", 12),
    intConstant("SECOND", 13),
    intConstant("MILLISECOND", 14),
    intConstant("ZONE_OFFSET", 15),
    intConstant("DST_OFFSET", 16),
    intConstant("FIELD_COUNT", 17),
    intConstant("SUNDAY", 1),
    intConstant("MONDAY", 2),
    intConstant("TUESDAY", 3),
    intConstant("WEDNESDAY", 4),
    intConstant("THURSDAY", 5),
    intConstant("FRIDAY", 6),
    intConstant("SATURDAY", 7),
    intConstant("JANUARY", 0),
    intConstant("FEBRUARY", 1),
    intConstant("MARCH", 2),
    intConstant("APRIL", 3),
    intConstant("MAY", 4),
    intConstant("JUNE", 5),
    intConstant("JULY", 6),
    intConstant("AUGUST", 7),
    intConstant("SEPTEMBER", 8),
    intConstant("OCTOBER", 9),
    intConstant("NOVEMBER", 10),
    intConstant("DECEMBER", 11),
    intConstant("UNDECIMBER", 12),
    intConstant("AM", 0),
    intConstant("PM", 1),
    intConstant("ALL_STYLES", 0),
    intConstant("STANDALONE_MASK", 32768),
    intConstant("SHORT", 1),
    intConstant("LONG", 2),
    intConstant("NARROW_FORMAT", 4),
    intConstant("NARROW_STANDALONE", 32772),
    intConstant("SHORT_FORMAT", 1),
    intConstant("LONG_FORMAT", 2),
    intConstant("SHORT_STANDALONE", 32769),
    intConstant("LONG_STANDALONE", 32770),
};

} // namespace

constinit const NativeClassEntries calendarNatives = {
    .path = "/Calendar",
    .fields = kCalendarFields,
    .entries = kCalendarEntries,
    .constants = kCalendarConstants,
};

} // namespace mrvm
