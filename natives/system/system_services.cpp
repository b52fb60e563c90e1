// Services over systemd. serviceRun hands the calling thread to a loop that
// takes control requests (from SIGTERM, SIGTSTP, SIGCONT and SIGPWR while it
// runs, or from postServiceControl), runs the program's handlers of the
// matching signal on that thread and reports the new state to systemd.
#include "natives/system/system_services.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <deque>
#include <iterator>
#include <mutex>
#include <vector>

#include "natives/system/console_signals.h"
#include "platform/executable.h"
#include "platform/signals.h"
#include "runtime/core/build_profile.h"
#include "runtime/core/context.h"

extern char** environ;

namespace mrvm {

namespace {

constexpr const char* kDefaultUnitFolder = "/etc/systemd/system";
constexpr const char* kUnitFolderVariable = "MRVM_SYSTEMD_UNIT_DIR";
// A unit name is at most 255 bytes, ".service" included.
constexpr size_t kMaxUnitName = 255 - 8;

std::mutex folderLock;
std::string unitFolderSeam;  // guarded by folderLock; empty: none

// One control request: the signal the program's handlers get and the state
// reported afterwards.
struct ServiceControl {
    int32_t control;
    int linuxSignal;
    int32_t signalNumber;
    const char* state;
    bool stops;
};
// Quillon numbers the same events 4 (stop), 2 (pause), 3 (continue) and 5
// (shutdown), as its signal constants do.
constexpr ServiceControl kControls[] = {
    {kServiceStop, SIGTERM, kQuillon ? 4 : 15, "stopped", true},
    {kServicePause, SIGTSTP, kQuillon ? 2 : 20, "paused", false},
    {kServiceContinue, SIGCONT, kQuillon ? 3 : 18, "running", false},
    {kServiceShutdown, SIGPWR, kQuillon ? 5 : 30, "stopped", true},
};

const ServiceControl* controlOf(int32_t control) {
    for (const ServiceControl& entry : kControls)
        if (entry.control == control)
            return &entry;
    return nullptr;
}

// The requests waiting for the running service; `running` is false when no
// serviceRun is in progress (requests are dropped then).
std::mutex queueLock;
std::condition_variable queueChanged;
std::deque<int32_t> requests;
bool running = false;

bool onServiceSignal(int linuxSignal) {
    for (const ServiceControl& entry : kControls)
        if (entry.linuxSignal == linuxSignal) {
            std::lock_guard<std::mutex> guard(queueLock);
            if (!running)
                return false;
            requests.push_back(entry.control);
            queueChanged.notify_all();
            return true;
        }
    return false;
}

bool hasControlCharacter(std::string_view text) {
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7F)
            return true;
    return false;
}

// systemd expands '%' specifiers in both texts; in ExecStart also '$'
// variables, and '\' and '"' inside quotes are escapes.
std::string escapeText(std::string_view text, bool command) {
    std::string out;
    for (char c : text) {
        if (c == '%')
            out += "%%";
        else if (command && c == '$')
            out += "$$";
        else if (command && (c == '\\' || c == '"'))
            out += {'\\', c};
        else
            out += c;
    }
    return out;
}

// The datagram socket address NOTIFY_SOCKET names ('@' starts an abstract name).
bool notifyAddress(sockaddr_un& address, socklen_t& size) {
    const char* name = getenv("NOTIFY_SOCKET");
    if (!name || (name[0] != '/' && name[0] != '@'))
        return false;
    std::string_view text(name);
    address = {};
    address.sun_family = AF_UNIX;
    if (text.size() >= sizeof address.sun_path)
        return false;
    text.copy(address.sun_path, text.size());
    if (address.sun_path[0] == '@')
        address.sun_path[0] = '\0';
    size = socklen_t(offsetof(sockaddr_un, sun_path) + text.size() + (name[0] == '/' ? 1 : 0));
    return true;
}

void notify(int fd, const sockaddr_un& address, socklen_t size, const std::string& message) {
    ssize_t sent;
    do {
        sent = sendto(fd, message.data(), message.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&address),
                      size);
    } while (sent < 0 && errno == EINTR);
}

// The full path of systemctl in PATH; empty when there is none.
std::string findSystemctl() {
    const char* path = getenv("PATH");
    std::string_view rest = path ? path : "/usr/bin:/bin";
    for (;;) {
        size_t end = rest.find(':');
        std::string folder(rest.substr(0, end));
        std::string candidate = (folder.empty() ? std::string(".") : folder) + "/systemctl";
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
        if (end == std::string_view::npos)
            return {};
        rest.remove_prefix(end + 1);
    }
}

// Runs systemctl with the arguments, its output discarded; true when it exited with 0.
bool systemctl(const std::string& program, std::initializer_list<const char*> arguments) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const char* argument : arguments)
        argv.push_back(const_cast<char*>(argument));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t child;
    int failed = posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0)
        return false;
    int status;
    pid_t waited;
    do {
        waited = waitpid(child, &status, 0);
    } while (waited < 0 && errno == EINTR);
    return waited == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string unitPath(std::string_view name) { return serviceUnitFolder() + "/" + std::string(name) + ".service"; }

// Name argument i: null or empty raises /NullPointerException.
bool checkName(Context* context, const ArgumentWindow& args, uint64_t i, std::string_view& out) {
    if (!checkString(context, args, i, out))
        return false;
    if (out.empty()) {
        context->throwNullPointer(nullptr);
        return false;
    }
    return true;
}

} // namespace

bool validServiceName(std::string_view name) {
    if (name.empty() || name.size() > kMaxUnitName)
        return false;
    for (char c : name) {
        bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ':' ||
                       c == '_' || c == '.' || c == '-';
        if (!allowed)
            return false;
    }
    return true;
}

std::string serviceUnitText(std::string_view path, std::string_view displayName, std::string_view description) {
    if (hasControlCharacter(path) || hasControlCharacter(displayName) || hasControlCharacter(description) ||
        path.find('\0') != std::string_view::npos)
        return {};
    std::string program = platform::systemPath(std::string(path).c_str());
    if (program.empty() || program[0] != '/')
        return {};
    // Each free text stands before an empty line: a trailing '\' would join
    // the next line, which is then empty.
    std::string text;
    if (!description.empty())
        text += "# " + std::string(description) + "\n\n";
    text += "[Unit]\nDescription=" + escapeText(displayName, false) + "\n\n";
    text += "[Service]\nType=notify\nNotifyAccess=main\nExecStart=\"" + escapeText(program, true) + "\"\n\n";
    text += "[Install]\nWantedBy=multi-user.target\n";
    return text;
}

std::string serviceUnitFolder() {
    std::lock_guard<std::mutex> guard(folderLock);
    if (!unitFolderSeam.empty())
        return unitFolderSeam;
    const char* fromEnvironment = getenv(kUnitFolderVariable);
    return fromEnvironment && fromEnvironment[0] == '/' ? fromEnvironment : kDefaultUnitFolder;
}

void setServiceUnitFolder(std::string folder) {
    std::lock_guard<std::mutex> guard(folderLock);
    unitFolderSeam = std::move(folder);
}

void postServiceControl(int32_t control) {
    std::lock_guard<std::mutex> guard(queueLock);
    if (!running)
        return;
    requests.push_back(control);
    queueChanged.notify_all();
}

// serviceRun(name): 0 at once when systemd did not start the program (no
// NOTIFY_SOCKET); otherwise reports ready, serves control requests until a
// stop or shutdown has run its handlers, and answers 1.
MRVM_NATIVE(systemServiceRun) {
    std::string_view name;
    if (!checkName(context, args, 0, name))
        return;
    result.setInt(0);
    sockaddr_un address;
    socklen_t size;
    if (!notifyAddress(address, size))
        return;
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    {
        std::lock_guard<std::mutex> guard(queueLock);
        if (running) {
            close(fd);
            return;
        }
        running = true;
        requests.clear();
    }
    bool caughtBefore[std::size(kControls)];
    platform::setServiceSignalHandler(onServiceSignal);
    for (size_t i = 0; i < std::size(kControls); i++) {
        caughtBefore[i] = platform::catchingConsoleSignal(kControls[i].linuxSignal);
        platform::catchConsoleSignal(kControls[i].linuxSignal, true);
    }
    notify(fd, address, size, "READY=1\nSTATUS=running");

    const char* state = "running";
    for (;;) {
        int32_t control;
        {
            std::unique_lock<std::mutex> guard(queueLock);
            queueChanged.wait(guard, [] { return !requests.empty(); });
            control = requests.front();
            requests.pop_front();
        }
        const ServiceControl* entry = controlOf(control);
        if (entry) {
            dispatchSystemSignal(context->runtime, entry->signalNumber);
            state = entry->state;
        }
        notify(fd, address, size, std::string("STATUS=") + state);
        if (entry && entry->stops) {
            notify(fd, address, size, "STOPPING=1");
            break;
        }
    }

    {
        std::lock_guard<std::mutex> guard(queueLock);
        running = false;
        requests.clear();
    }
    platform::setServiceSignalHandler(nullptr);
    for (size_t i = 0; i < std::size(kControls); i++)
        if (!caughtBefore[i])
            platform::catchConsoleSignal(kControls[i].linuxSignal, false);
    close(fd);
    result.setInt(1);
}

// isServiceInstalled(name): whether the unit file exists; false without systemctl.
MRVM_NATIVE(systemIsServiceInstalled) {
    std::string_view name;
    if (!checkName(context, args, 0, name))
        return;
    struct stat info;
    result.setBool(validServiceName(name) && !findSystemctl().empty() && lstat(unitPath(name).c_str(), &info) == 0);
}

// installService(path, name, displayName, description): writes the unit
// (never over an existing one), reloads systemd and enables the unit; on
// any failure nothing stays behind.
MRVM_NATIVE(systemInstallService) {
    std::string_view path, name, displayName, description;
    if (!checkName(context, args, 0, path) || !checkName(context, args, 1, name) ||
        !checkName(context, args, 2, displayName) || !optString(context, args, 3, "", description))
        return;
    result.setBool(0);
    std::string text = serviceUnitText(path, displayName, description);
    std::string program = findSystemctl();
    if (!validServiceName(name) || text.empty() || program.empty())
        return;
    std::string unit = unitPath(name);
    int fd = open(unit.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
        return;
    bool written = write(fd, text.data(), text.size()) == ssize_t(text.size());
    written = close(fd) == 0 && written;
    std::string unitName = std::string(name) + ".service";
    if (written && systemctl(program, {"daemon-reload"}) && systemctl(program, {"enable", unitName.c_str()})) {
        result.setBool(1);
        return;
    }
    unlink(unit.c_str());
    systemctl(program, {"daemon-reload"});
}

// uninstallService(name): stops and disables the unit (not awaited), then
// deletes its file; true when the file went.
MRVM_NATIVE(systemUninstallService) {
    std::string_view name;
    if (!checkName(context, args, 0, name))
        return;
    result.setBool(0);
    std::string program = findSystemctl();
    if (!validServiceName(name) || program.empty())
        return;
    std::string unit = unitPath(name);
    struct stat info;
    if (lstat(unit.c_str(), &info) != 0)
        return;
    std::string unitName = std::string(name) + ".service";
    systemctl(program, {"disable", "--now", unitName.c_str()});
    bool removed = unlink(unit.c_str()) == 0;
    systemctl(program, {"daemon-reload"});
    result.setBool(removed ? 1 : 0);
}

} // namespace mrvm
