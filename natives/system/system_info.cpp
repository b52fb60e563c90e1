#include "natives/system/system_info.h"

#include <cstdio>
#include <string>

#include "platform/machine.h"

namespace mrvm {

namespace {

constexpr int32_t kPlatformLinux = 1;
constexpr int32_t kArchX64 = 2;
// UTF-8's code page number; the charset aliases map "CP65001" to UTF-8.
constexpr const char kDefaultEncoding[] = "CP65001";

} // namespace

MRVM_NATIVE(systemGetPlatformId) {
    result.setInt(kPlatformLinux);
}

MRVM_NATIVE(systemGetArchId) {
    result.setInt(kArchX64);
}

MRVM_NATIVE(systemGetOSBit) {
    result.setInt(64);
}

MRVM_NATIVE(systemGetDefaultEncoding) {
    result.setString(kDefaultEncoding, sizeof kDefaultEncoding - 1);
}

// getOSVersion(): the packed kernel version as a signed decimal text.
MRVM_NATIVE(systemGetOSVersion) {
    char text[16];
    int n = std::snprintf(text, sizeof text, "%d", platform::osVersionNumber());
    result.setString(text, static_cast<uint64_t>(n));
}

MRVM_NATIVE(systemGetHostName) {
    std::string name = platform::hostName();
    result.setString(name.data(), name.size());
}

// One read of the wall clock: seconds and milliseconds read apart can step back.
MRVM_NATIVE(systemCurrentTimeMillis) {
    result.setLong(platform::wallClockMillis());
}

MRVM_NATIVE(systemElapsedRealtime) {
    result.setLong(platform::bootClockMillis());
}

} // namespace mrvm
