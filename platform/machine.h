// Facts about the machine: kernel version, host name and clocks.
#pragma once

#include <cstdint>
#include <string>

namespace mrvm::platform {

// The kernel release packed as major | minor << 8 | patch << 16 (6.1.0 is
// 262); parts that do not read as numbers count 0.
int32_t osVersionNumber();
// Packs a release text such as "6.1.0-18-amd64" as osVersionNumber does.
int32_t packOsRelease(const char* release);
// The host name as the system gives it; empty when it cannot be read.
std::string hostName();
// Milliseconds since 1970 from one read of the wall clock.
int64_t wallClockMillis();
// Milliseconds since the machine started, time asleep included.
int64_t bootClockMillis();

} // namespace mrvm::platform
