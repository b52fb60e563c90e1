// Services over systemd. serviceRun hands the calling thread to a loop that
// takes control requests (from SIGTERM, SIGTSTP, SIGCONT and SIGPWR while it
// runs, or from postServiceControl), runs the program's handlers of the
// matching signal on that thread and reports the new state to systemd.
#include "natives/system/system_services.h"

#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <deque>
#include <iterator>
#include <mutex>

#include "natives/system/console_signals.h"
#include "platform/executable.h"
#include "platform/service_manager.h"
#include "platform/signals.h"
#include "runtime/core/build_profile.h"
#include "runtime/core/context.h"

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
    platform::SignalName signal;
    int32_t signalNumber;
    const char* state;
    bool stops;
};
// Quillon numbers the same events 4 (stop), 2 (pause), 3 (continue) and 5
// (shutdown), as its signal constants do.
constexpr ServiceControl kControls[] = {
    {kServiceStop, platform::SignalName::terminate, kQuillon ? 4 : 15, "stopped", true},
    {kServicePause, platform::SignalName::stop, kQuillon ? 2 : 20, "paused", false},
    {kServiceContinue, platform::SignalName::resume, kQuillon ? 3 : 18, "running", false},
    {kServiceShutdown, platform::SignalName::powerFail, kQuillon ? 5 : 30, "stopped", true},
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
        if (platform::signalNumber(entry.signal) == linuxSignal) {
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
    platform::ServiceNotifier notifier;
    if (!notifier.open())
        return;
    {
        std::lock_guard<std::mutex> guard(queueLock);
        if (running) {
            notifier.close();
            return;
        }
        running = true;
        requests.clear();
    }
    bool caughtBefore[std::size(kControls)];
    platform::setServiceSignalHandler(onServiceSignal);
    for (size_t i = 0; i < std::size(kControls); i++) {
        caughtBefore[i] = platform::catchingConsoleSignal(platform::signalNumber(kControls[i].signal));
        platform::catchConsoleSignal(platform::signalNumber(kControls[i].signal), true);
    }
    notifier.send("READY=1\nSTATUS=running");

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
        notifier.send(std::string("STATUS=") + state);
        if (entry && entry->stops) {
            notifier.send("STOPPING=1");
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
            platform::catchConsoleSignal(platform::signalNumber(kControls[i].signal), false);
    notifier.close();
    result.setInt(1);
}

// isServiceInstalled(name): whether the unit file exists; false without systemctl.
MRVM_NATIVE(systemIsServiceInstalled) {
    std::string_view name;
    if (!checkName(context, args, 0, name))
        return;
    result.setBool(validServiceName(name) && !platform::findSystemctl().empty() &&
                   platform::unitFileExists(unitPath(name)));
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
    std::string program = platform::findSystemctl();
    if (!validServiceName(name) || text.empty() || program.empty())
        return;
    std::string unit = unitPath(name);
    platform::UnitWrite write = platform::writeNewUnitFile(unit, text);
    if (write == platform::UnitWrite::notMade)
        return;
    std::string unitName = std::string(name) + ".service";
    if (write == platform::UnitWrite::written && platform::runSystemctl(program, {"daemon-reload"}) &&
        platform::runSystemctl(program, {"enable", unitName.c_str()})) {
        result.setBool(1);
        return;
    }
    platform::removeUnitFile(unit);
    platform::runSystemctl(program, {"daemon-reload"});
}

// uninstallService(name): stops and disables the unit (not awaited), then
// deletes its file; true when the file went.
MRVM_NATIVE(systemUninstallService) {
    std::string_view name;
    if (!checkName(context, args, 0, name))
        return;
    result.setBool(0);
    std::string program = platform::findSystemctl();
    if (!validServiceName(name) || program.empty())
        return;
    std::string unit = unitPath(name);
    if (!platform::unitFileExists(unit))
        return;
    std::string unitName = std::string(name) + ".service";
    platform::runSystemctl(program, {"disable", "--now", unitName.c_str()});
    bool removed = platform::removeUnitFile(unit);
    platform::runSystemctl(program, {"daemon-reload"});
    result.setBool(removed ? 1 : 0);
}

} // namespace mrvm
