// The service manager (systemd): the socket that carries a service's state
// reports, the systemctl program, and unit files.
//
// Paths here are Linux paths, used as given (no path-text conversion).
#pragma once

#include <initializer_list>
#include <string>

namespace mrvm::platform {

// The datagram socket to the service manager that started this process, as
// NOTIFY_SOCKET names it ('@' starts an abstract name).
class ServiceNotifier {
public:
    ServiceNotifier() = default;
    ServiceNotifier(const ServiceNotifier&) = delete;
    ServiceNotifier& operator=(const ServiceNotifier&) = delete;
    ~ServiceNotifier() { close(); }

    // False when NOTIFY_SOCKET names no socket or none can be made.
    bool open();
    // Sends one report ("READY=1", "STATUS=..."); a failed send is ignored.
    void send(const std::string& message) const;
    void close();

private:
    int fd_ = -1;
    std::string address_;  // the socket address's bytes, as long as the address is
};

// The full path of systemctl in PATH ("/usr/bin:/bin" without one); empty
// when there is none.
std::string findSystemctl();
// Runs `program` with the arguments, its output discarded; true when it
// exited with 0.
bool runSystemctl(const std::string& program, std::initializer_list<const char*> arguments);

// Whether a file (or link) is at `path`.
bool unitFileExists(const std::string& path);
// Writes `text` to a new file of mode 0644 at `path`, never over an existing
// file or through a link. `failed`: the file was made but not written whole
// (it stays).
enum class UnitWrite { written, notMade, failed };
UnitWrite writeNewUnitFile(const std::string& path, const std::string& text);
bool removeUnitFile(const std::string& path);

} // namespace mrvm::platform
