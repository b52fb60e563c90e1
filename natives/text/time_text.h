// Time texts: a small strftime-like formatter and parser that depend on no
// locale, the conversion of broken-down dates to milliseconds, the local
// zone's offset and the wall clock in milliseconds.
//
// Conversions, as the C library's strftime and strptime read them in the
// "C" locale: %a %A day names, %b %B month names, %H %I %M %S %d %m %j %y
// %Y %U %W %w numbers, %p AM/PM, %X = "%H:%M:%S", %c = "%a %b %e %H:%M:%S
// %Y" (%e: the day padded with a blank), %x = "%m/%d/%y"; any other
// character after '%' stands for itself.
#pragma once

#include <cstdint>
#include <ctime>

#include "runtime/core/strings.h"

namespace mrvm {

// Zone argument of dateFieldsToMillis that stands for the local zone.
inline constexpr int kLocalZone = 13;

// The message of /IllegalArgumentException for a date text the parser cannot read.
inline constexpr const char* kDateUnreadableText = "text does not match the date format";

// Writes the time by the format into `out` from its start, followed by a
// zero byte, and answers the characters written (also stored as out's
// length). Numbers are unsigned decimal, zero-padded to their width and never
// cut. A '%' that ends the format writes nothing.
uint64_t formatTime(ByteString& out, const char* format, const std::tm& time);

// Reads the window [start, start + length) of `text` by the format into
// `wallMillis`: the wall time it names as milliseconds since 1970-01-01
// 00:00 of that clock. As strptime: blanks in the format match any run of
// blanks, numbers are decimal with at most their field's digits and must
// lie in its range, names match full or abbreviated and ignore case, %I
// with %p gives 12 PM as noon, %y reads 69-99 as 19xx and 00-68 as 20xx, and
// %j gives the month and day when they are not read. Text after the format
// is not looked at. False when the text does not match the format. Fields
// not read are 0, so a missing day means the last day of the previous month;
// an empty format reads nothing and succeeds.
bool parseWallTime(const char* format, const char* text, uint64_t length, uint64_t start, int64_t& wallMillis);

// parseWallTime taken in the local zone: `millis` since 1970-01-01 00:00 UTC.
bool parseTime(const char* format, const char* text, uint64_t length, uint64_t start, int64_t& millis);

// The instant at which the local clock shows the wall time (milliseconds of
// that clock since 1970), by the offset in force at that instant; a wall
// time that a change of offset skips moves forward by the change.
int64_t localWallToUtcMillis(int64_t wallMillis);

// The local zone's offset from UTC now, in whole hours toward zero (5 for
// +5:30), folded into -12..12.
int localZoneOffsetHours();

// Milliseconds since 1970-01-01 00:00 UTC of a proleptic Gregorian date and
// time in the zone `zoneHours` east of UTC (kLocalZone: the local zone, by
// the offset in force at that time).
// Fields out of range carry over (month 13, day 0, hour 24, negative
// minutes); arithmetic wraps rather than overflowing.
int64_t dateFieldsToMillis(int year, int month, int day, int hour, int minute, int second, int millisecond,
                           int zoneHours);

// The wall clock: seconds since 1970 times 1000 plus the milliseconds of the
// same reading.
int64_t wallClockMillis();

} // namespace mrvm
