// Services over systemd: a program installs itself as a unit
// ("<folder>/<name>.service", Type=notify), runs as one (READY=1 and status
// through NOTIFY_SOCKET, control requests as the program's signals), and is
// removed again. systemctl is found in PATH; without it nothing is installed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "natives/support/native.h"

namespace mrvm {

// Control requests, by the numbers a service is sent.
inline constexpr int32_t kServiceStop = 1;
inline constexpr int32_t kServicePause = 2;
inline constexpr int32_t kServiceContinue = 3;
inline constexpr int32_t kServiceInterrogate = 4;
inline constexpr int32_t kServiceShutdown = 5;

// A service name systemd accepts as a unit name: [A-Za-z0-9:_.-], not empty,
// short enough for "<name>.service".
bool validServiceName(std::string_view name);
// The unit text; empty when a text holds a control character or the path
// is not absolute. `description` may be empty.
std::string serviceUnitText(std::string_view path, std::string_view displayName, std::string_view description);

// The folder units are written to: /etc/systemd/system, or the seam's
// folder (MRVM_SYSTEMD_UNIT_DIR in the environment, or setServiceUnitFolder).
std::string serviceUnitFolder();
// Replaces the unit folder (tests); empty goes back to the default.
void setServiceUnitFolder(std::string folder);

// Hands a control request to the running serviceRun, as a signal would
// (tests inject requests this way). Ignored when no service runs.
void postServiceControl(int32_t control);

MRVM_NATIVE(systemServiceRun);
MRVM_NATIVE(systemIsServiceInstalled);
MRVM_NATIVE(systemInstallService);
MRVM_NATIVE(systemUninstallService);

} // namespace mrvm
