// Facts about the machine: kernel version, host name, clocks and processors.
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
// How many processors the calling thread may run on (its affinity, not the
// machine's count); at least 1.
int32_t usableProcessors();

} // namespace mrvm::platform
