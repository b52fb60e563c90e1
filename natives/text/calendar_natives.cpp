// /Calendar: a broken-down date and time with a whole-hour zone offset,
// kept as a count of milliseconds.
//
// A calendar in zone Z on a machine whose local zone is L (whole hours, now)
// holds a shifted count: the UTC instant plus (Z - L) hours. A calendar in
// the local zone (Z = L) therefore holds the instant itself, and its wall
// time is the local time at that instant, by the offset in force then (half
// hours and daylight saving included). Any other zone is a fixed offset: its
// wall time is the count plus L hours read as UTC.
#include "natives/text/text_classes.h"

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "natives/support/native.h"
#include "natives/text/time_text.h"
#include "runtime/core/class.h"
#include "runtime/core/context.h"
#include "runtime/core/object.h"
#include "runtime/core/runtime.h"
#include "runtime/core/strings.h"

namespace mrvm {

namespace {

// Field ids, as the class's constants name them.
enum CalendarField : uint32_t {
    kEra,
    kYear,
    kMonth,
    kWeekOfYear,
    kWeekOfMonth,
    kDayOfMonth,
    kDayOfYear,
    kDayOfWeek,
    kDayOfWeekInMonth,
    kAmPm,
    kHour,
    kHourOfDay,
    kMinute,
    kSecond,
    kMillisecond,
    kZoneOffset,
    kDstOffset,
    kFieldCount,
};

constexpr int64_t kMillisPerHour = 3600000;
constexpr std::string_view kCalendarPath = "/Calendar";
constexpr const char* kUnknownFieldText = "unknow field id";
constexpr const char* kRenderFormat = "%Y-%m-%d %H:%M:%S";

// The peer of a /Calendar object, owned by it and freed by its finalizer.
// ERA, WEEK_OF_MONTH, DAY_OF_WEEK_IN_MONTH, ZONE_OFFSET and DST_OFFSET are
// only stored: no conversion writes them.
struct CalendarData {
    int32_t fields[kFieldCount] = {};  // by field id
    int64_t timeMillis = 0;            // the shifted count (see above)
};

// Sums of counts and hour shifts wrap instead of overflowing: a program may
// store any long and any zone.
int64_t wrappingAdd(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}

int64_t zoneShift(int64_t fromZone, int64_t toZone) {
    return (toZone - fromZone) * kMillisPerHour;
}

// The wall time of the count's whole seconds (truncated) in the calendar's
// zone; false when the C library cannot represent that time.
bool wallTime(const CalendarData& data, std::tm& out) {
    std::time_t seconds = static_cast<std::time_t>(data.timeMillis / 1000);
    out = std::tm{};
    int local = localZoneOffsetHours();
    if (data.fields[kZoneOffset] == local)
        return localtime_r(&seconds, &out) != nullptr;
    seconds = static_cast<std::time_t>(static_cast<uint64_t>(seconds) + static_cast<uint64_t>(int64_t{local} * 3600));
    return gmtime_r(&seconds, &out) != nullptr;
}

// Rewrites the fields a conversion computes from timeMillis. A time the C
// library cannot convert leaves the date and time fields as they were.
void timeToFields(CalendarData& data) {
    std::tm t;
    if (wallTime(data, t)) {
        data.fields[kYear] = t.tm_year + 1900;
        data.fields[kMonth] = t.tm_mon;
        data.fields[kWeekOfYear] = (t.tm_yday + 7 - t.tm_wday) / 7;
        data.fields[kDayOfMonth] = t.tm_mday;
        data.fields[kDayOfYear] = t.tm_yday;
        data.fields[kDayOfWeek] = t.tm_wday;
        data.fields[kAmPm] = t.tm_hour >= 12 ? 1 : 0;
        data.fields[kHour] = t.tm_hour;
        data.fields[kHourOfDay] = t.tm_hour;
        data.fields[kMinute] = t.tm_min;
        data.fields[kSecond] = t.tm_sec;
    }
    data.fields[kMillisecond] = static_cast<int32_t>(data.timeMillis % 1000);
}

// The shifted count of a wall time in the calendar's zone, given as
// milliseconds of that clock since 1970.
int64_t countOfWallTime(const CalendarData& data, int64_t wallMillis) {
    int local = localZoneOffsetHours();
    if (data.fields[kZoneOffset] == local)
        return localWallToUtcMillis(wallMillis);
    return wrappingAdd(wallMillis, -int64_t{local} * kMillisPerHour);
}

// Milliseconds of a wall time in the calendar's zone, as the shifted count.
int64_t shiftedMillis(const CalendarData& data, int32_t year, int32_t month, int32_t day, int32_t hour,
                      int32_t minute, int32_t second) {
    // MONTH counts from 0; its successor wraps like the other field sums.
    int32_t month1 = static_cast<int32_t>(static_cast<uint32_t>(month) + 1);
    return countOfWallTime(data, dateFieldsToMillis(year, month1, day, hour, minute, second,
                                                    data.fields[kMillisecond], 0));
}

// Recomputes timeMillis from the stored fields, then the fields from it,
// which normalises values out of range (month 12 is January of the next
// year, day 0 the last day of the month before). HOUR_OF_DAY, AM_PM and the
// week and day-of-year fields take no part.
void fieldsToTime(CalendarData& data) {
    const int32_t* f = data.fields;
    data.timeMillis = shiftedMillis(data, f[kYear], f[kMonth], f[kDayOfMonth], f[kHour], f[kMinute], f[kSecond]);
    timeToFields(data);
}

// A field id argument read as unsigned; false with "unknow field id" raised
// when it names no field.
bool checkFieldId(Context* context, const ArgumentWindow& args, uint64_t i, uint32_t& id) {
    int32_t value;
    if (!checkInt(context, args, i, value))
        return false;
    id = static_cast<uint32_t>(value);
    if (id < kFieldCount)
        return true;
    context->throwIllegalArgument(kUnknownFieldText);
    return false;
}

// The class by its path: the program's profile gives it its id.
Class* calendarClass(Context* context) {
    return context->runtime->findClassByName(kCalendarPath.data(), kCalendarPath.size());
}

// A new /Calendar object in `result` for the zone (the local one when none
// is given), at the current time: one reading of the wall clock.
void newCalendar(Context* context, std::optional<int32_t> zoneArgument, Value& result) {
    auto* data = new CalendarData;
    int local = localZoneOffsetHours();
    int32_t zone = zoneArgument.value_or(local);
    data->fields[kZoneOffset] = zone;
    data->timeMillis = wrappingAdd(wallClockMillis(), zoneShift(local, zone));
    timeToFields(*data);
    newObjectOwningPeer(context, calendarClass(context), data, result);
    if (result.tag != kTagObject || !result.payload.object)
        delete data;  // no object took it
}


// ---------------------------------------------------------------------------
// Handlers

MRVM_NATIVE(calendarGetInstance) {
    newCalendar(context, std::nullopt, result);
}

MRVM_NATIVE(calendarGetInstanceInZone) {
    int32_t zone;
    if (checkInt(context, args, 0, zone))
        newCalendar(context, zone, result);
}

// A calendar is made only by getInstance.
MRVM_NATIVE(calendarCalendar) {
    context->throwIllegalArgument("can't new instance");
}

MRVM_NATIVE(calendarSetTimeInMillis) {
    auto* data = peerOf<CalendarData>(context, receiver);
    int64_t millis;
    if (!data || !checkLong(context, args, 0, millis))
        return;
    data->timeMillis = millis;
    timeToFields(*data);
}

MRVM_NATIVE(calendarGetTimeInMillis) {
    if (auto* data = peerOf<CalendarData>(context, receiver))
        result.setLong(data->timeMillis);
}

MRVM_NATIVE(calendarGet) {
    auto* data = peerOf<CalendarData>(context, receiver);
    uint32_t id;
    if (data && checkFieldId(context, args, 0, id))
        result.setInt(data->fields[id]);
}

MRVM_NATIVE(calendarSetField) {
    auto* data = peerOf<CalendarData>(context, receiver);
    uint32_t id;
    int32_t value;
    if (!data || !checkFieldId(context, args, 0, id) || !checkInt(context, args, 1, value))
        return;
    data->fields[id] = value;
    fieldsToTime(*data);
}

MRVM_NATIVE(calendarSetDate) {
    auto* data = peerOf<CalendarData>(context, receiver);
    int32_t date[3];
    if (!data)
        return;
    for (uint64_t i = 0; i < 3; i++)
        if (!checkInt(context, args, i, date[i]))
            return;
    data->fields[kYear] = date[0];
    data->fields[kMonth] = date[1];
    data->fields[kDayOfMonth] = date[2];
    fieldsToTime(*data);
}

// (year, month 0-11, day, hour, minute, second) with the calendar's own
// millisecond and zone.
MRVM_NATIVE(calendarSetDateTime) {
    auto* data = peerOf<CalendarData>(context, receiver);
    int32_t f[6];
    if (!data)
        return;
    for (uint64_t i = 0; i < 6; i++)
        if (!checkInt(context, args, i, f[i]))
            return;
    data->timeMillis = shiftedMillis(*data, f[0], f[1], f[2], f[3], f[4], f[5]);
    timeToFields(*data);
}

MRVM_NATIVE(calendarClearField) {
    auto* data = peerOf<CalendarData>(context, receiver);
    uint32_t id;
    if (!data || !checkFieldId(context, args, 0, id))
        return;
    data->fields[id] = 0;
    fieldsToTime(*data);
}

// Every field, the zone included, and the count become 0; nothing is converted.
MRVM_NATIVE(calendarClear) {
    if (auto* data = peerOf<CalendarData>(context, receiver))
        *data = CalendarData{};
}

// Compares the shifted counts, so calendars of different zones compare by
// their wall times. The argument must be a /Calendar: another object's peer
// is not a CalendarData.
MRVM_NATIVE(calendarCompareTo) {
    auto* data = peerOf<CalendarData>(context, receiver);
    if (!data)
        return;
    const Value& other = argumentOrEmpty(args, 0);
    Object* object = other.tag == kTagObject ? asObject(other.payload.object) : nullptr;
    Class* type = calendarClass(context);
    if (object && type && !object->isInstanceOf(type)) {
        context->throwIllegalArgument(kNoFieldText);
        return;
    }
    auto* otherData = peerOf<CalendarData>(context, other);
    if (!otherData)
        return;
    int64_t a = data->timeMillis, b = otherData->timeMillis;
    result.setInt(a > b ? 1 : a < b ? -1 : 0);
}

// The same instant in another zone: the count moves by the zone difference.
MRVM_NATIVE(calendarSetTimeZoneOffset) {
    auto* data = peerOf<CalendarData>(context, receiver);
    int32_t zone;
    if (!data || !checkInt(context, args, 0, zone))
        return;
    data->timeMillis = wrappingAdd(data->timeMillis, zoneShift(data->fields[kZoneOffset], zone));
    data->fields[kZoneOffset] = zone;
    timeToFields(*data);
}

MRVM_NATIVE(calendarGetTimeZoneOffset) {
    if (auto* data = peerOf<CalendarData>(context, receiver))
        result.setInt(data->fields[kZoneOffset]);
}

// "YYYY-MM-DD hh:mm:ss" of the wall time (getTime and toString).
void renderCalendar(Context* context, const Value& receiver, Value& result) {
    auto* data = peerOf<CalendarData>(context, receiver);
    if (!data)
        return;
    std::tm t;
    wallTime(*data, t);  // a time the library cannot convert renders as the zeroed fields
    ByteString text;
    text.initEmpty();
    uint64_t length = formatTime(text, kRenderFormat, t);
    result.setString(text.data, length);
    text.destroy();
}

MRVM_NATIVE(calendarGetTime) {
    renderCalendar(context, receiver, result);
}

MRVM_NATIVE(calendarToString) {
    renderCalendar(context, receiver, result);
}

// (text, format): the calendar takes the wall time the text names; the zone
// field stays. Text that does not match the format raises.
MRVM_NATIVE(calendarSetTime) {
    auto* data = peerOf<CalendarData>(context, receiver);
    std::string_view text, format;
    if (!data || !checkString(context, args, 0, text) || !checkString(context, args, 1, format))
        return;
    std::string formatText(format);  // the parser reads the format up to its terminator
    int64_t wall = 0;
    if (!parseWallTime(formatText.c_str(), text.data(), text.size(), 0, wall)) {
        context->throwIllegalArgument(kDateUnreadableText);
        return;
    }
    data->timeMillis = countOfWallTime(*data, wall);
    timeToFields(*data);
}

MRVM_NATIVE(calendarFinalize) {
    CalendarData* data;
    if (takePeer(context, receiver, data))
        delete data;
}

// ---------------------------------------------------------------------------
// Registration

constexpr uint16_t kStatic = kNativeStatic;
constexpr uint16_t kFinalizer = kNativeFinalizer;

// /Calendar
constexpr const char* kCalendarFields[] = {"internalhandle"};
constexpr NativeMethodSpec kCalendarEntries[] = {
    {"Calendar.getInstance()", calendarGetInstance, kStatic},  // S0
    {"Calendar.getInstance(/int)", calendarGetInstanceInZone, kStatic},  // S1
    {"Calendar.Calendar", calendarCalendar, 0},  // I0
    {"Calendar.setTimeInMillis", calendarSetTimeInMillis, 0},  // I1
    {"Calendar.getTimeInMillis", calendarGetTimeInMillis, 0},  // I2
    {"Calendar.get", calendarGet, 0},  // I3
    {"Calendar.set(/int,/int)", calendarSetField, 0},  // I4
    {"Calendar.set(/int,/int,/int)", calendarSetDate, 0},  // I5
    {"Calendar.set(/int,/int,/int,/int,/int,/int)", calendarSetDateTime, 0},  // I6
    {"Calendar.clear(/int)", calendarClearField, 0},  // I7
    {"Calendar.clear()", calendarClear, 0},  // I8
    {"Calendar.compareTo", calendarCompareTo, 0},  // I9
    {"Calendar.setTimeZoneOffset", calendarSetTimeZoneOffset, 0},  // I10
    {"Calendar.getTimeZoneOffset", calendarGetTimeZoneOffset, 0},  // I11
    {"Calendar.getTime", calendarGetTime, 0},  // I12
    {"Calendar.setTime", calendarSetTime, 0},  // I13
    {"Calendar.toString", calendarToString, 0},  // I14
    {"Calendar.finalize", calendarFinalize, kFinalizer},  // I15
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
    .peerType = &peerTypeOf<CalendarData>,
};

} // namespace mrvm
