// Time texts: a small strftime-like formatter and parser that depend on no
// locale, the conversion of broken-down dates to milliseconds, the local
// zone's offset and the wall clock in milliseconds.
//
// Conversions: %a %A day names, %b %B month names, %H %I %M %S %d %m %j %y
// %Y %U %W %w numbers, %p AM/PM, %X = "%H:%M:%S", %c = "%a %b %X %Y",
// %x = "%a %b %d %Y"; any other character after '%' stands for itself. The
// names are the runtime's own English table (Thursday is written "Thurday").
#pragma once

#include <cstdint>
#include <ctime>

#include "runtime/core/strings.h"

namespace mrvm {

// Zone argument of dateFieldsToMillis that stands for the local zone.
inline constexpr int kLocalZone = 13;

// Writes the time by the format into `out` from its start, followed by a
// zero byte, and answers the characters written (also stored as out's
// length). Numbers are unsigned decimal, zero-padded to their width and never
// cut. A '%' that ends the format writes nothing.
uint64_t formatTime(ByteString& out, const char* format, const std::tm& time);

// Reads the window [start, start + length) of `text` by the format and
// answers the wall time it names in the local zone, in milliseconds since
// 1970-01-01 00:00 UTC. Ordinary format characters must match the input;
// the first difference ends the parse with what was read so far. Numbers are
// read by parseIntText (a leading zero reads octal). Fields not read are 0,
// so a missing day means the last day of the previous month.
int64_t parseTime(const char* format, const char* text, uint64_t length, uint64_t start);

// The local zone's offset from UTC now, in whole hours, -12..12.
int localZoneOffsetHours();

// Milliseconds since 1970-01-01 00:00 UTC of a proleptic Gregorian date and
// time in the zone `zoneHours` east of UTC (kLocalZone: the local zone).
// Fields out of range carry over (month 13, day 0, hour 24, negative
// minutes); arithmetic wraps rather than overflowing.
int64_t dateFieldsToMillis(int year, int month, int day, int hour, int minute, int second, int millisecond,
                           int zoneHours);

// The wall clock: seconds since 1970 times 1000 plus the milliseconds of the
// same reading.
int64_t wallClockMillis();

} // namespace mrvm
