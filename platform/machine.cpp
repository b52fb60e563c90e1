/*
 * Asks the kernel for its release, host name, clocks and processor affinity, keeping no state
 * between calls. When uname fails the answer is 0 or empty text, and a processor count that cannot
 * be had ends at 1.
 */
#include "platform/machine.h"

#include <sched.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>

namespace mrvm::platform {

namespace {

int64_t clockMillis(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

} // namespace

int32_t packOsRelease(const char* release) {
    uint32_t parts[3] = {0, 0, 0};
    const char* cursor = release;
    for (int i = 0; i < 3 && cursor; i++) {
        char* end = nullptr;
        unsigned long part = std::strtoul(cursor, &end, 10);
        // Parts after the first one that is not a number stay 0, so "6.x" packs as 6. The patch
        // mask keeps 15 bits, so the packed value is never negative.
        if (end == cursor)
            break;
        // Major and minor take a byte each; the patch level takes the rest.
        parts[i] = static_cast<uint32_t>(part) & (i < 2 ? 0xffu : 0x7fffu);
        cursor = *end == '.' ? end + 1 : nullptr;
    }
    return static_cast<int32_t>(parts[0] | parts[1] << 8 | parts[2] << 16);
}

int32_t osVersionNumber() {
    utsname names{};
    if (uname(&names) != 0)
        return 0;
    return packOsRelease(names.release);
}

std::string hostName() {
    utsname names{};
    if (uname(&names) != 0)
        return {};
    return names.nodename;
}

int64_t wallClockMillis() {
    return clockMillis(CLOCK_REALTIME);
}

int64_t bootClockMillis() {
    return clockMillis(CLOCK_BOOTTIME);
}

int32_t usableProcessors() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0)
        return CPU_COUNT(&allowed);
    // The affinity call fails when the kernel's mask is wider than cpu_set_t, so the online count
    // stands in.
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<int32_t>(online) : 1;
}

} // namespace mrvm::platform
