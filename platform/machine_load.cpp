/*
 * Works out processor counts, load and memory by parsing the text files of /proc and /sys below
 * root_. Small helpers fetch a file's first line or its tick counters, and the methods turn an
 * unreadable file into a fallback value instead of an error. No method changes the object or needs
 * an earlier call. The load measurement blocks its caller, because it sleeps between two samples.
 */
#include "platform/machine_load.h"

#include <dirent.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <utility>

namespace mrvm::platform {

namespace {

// The first line of a file, or "" when it cannot be read.
std::string firstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// Busy and total ticks of the "cpu" line of /proc/stat; false when unread.
bool readTicks(const std::string& path, uint64_t& busy, uint64_t& total) {
    std::istringstream line(firstLine(path));
    std::string label;
    line >> label;
    if (label != "cpu")
        return false;
    // Reading stops at eight fields because the guest times that follow are already part of user
    // time and would count twice.
    uint64_t fields[8] = {};
    int n = 0;
    while (n < 8 && line >> fields[n])
        n++;
    // Idle is the fourth field, so a shorter line cannot be used; a missing iowait stays 0.
    if (n < 4)
        return false;
    total = 0;
    for (int i = 0; i < n; i++)
        total += fields[i];
    uint64_t idle = fields[3] + fields[4];  // idle and iowait
    busy = total - idle;
    return true;
}

void sleepMillis(int millis) {
    timespec left{millis / 1000, static_cast<long>(millis % 1000) * 1000000};
    // An interrupted nanosleep writes the time still to go into left, so the loop resumes rather
    // than starting over.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

} // namespace

int32_t MachineLoad::cores() const {
    std::string folder = root_ + "/sys/devices/system/cpu";
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return 1;
    std::set<std::pair<std::string, std::string>> found;
    while (dirent* entry = readdir(dir)) {
        const char* name = entry->d_name;
        // The digit test passes cpu0 but skips neighbours such as cpufreq and cpuidle.
        if (std::strncmp(name, "cpu", 3) != 0 || name[3] < '0' || name[3] > '9')
            continue;
        std::string topology = folder + "/" + name + "/topology/";
        std::string package = firstLine(topology + "physical_package_id");
        std::string core = firstLine(topology + "core_id");
        // Hardware threads of one core share the pair, so the set keeps one entry for them. The
        // package is part of it because core numbers repeat between packages.
        if (!core.empty())
            found.emplace(package, core);
    }
    closedir(dir);
    return found.empty() ? 1 : static_cast<int32_t>(found.size());
}

int32_t MachineLoad::threads() const {
    // The online list reads as ranges: "0-3,6,8-9".
    std::string online = firstLine(root_ + "/sys/devices/system/cpu/online");
    int32_t count = 0;
    const char* cursor = online.c_str();
    while (*cursor) {
        char* end = nullptr;
        long first = std::strtol(cursor, &end, 10);
        if (end == cursor)
            break;
        long last = first;
        if (*end == '-') {
            cursor = end + 1;
            last = std::strtol(cursor, &end, 10);
            // A broken range ends the scan, but the ranges already counted still stand.
            if (end == cursor || last < first)
                break;
        }
        count += static_cast<int32_t>(last - first + 1);
        if (*end != ',')
            break;
        cursor = end + 1;
    }
    if (count > 0)
        return count;
    // With another root the real machine's count would be wrong, so only an empty root asks the
    // system.
    long system = root_.empty() ? sysconf(_SC_NPROCESSORS_ONLN) : 0;
    return system > 0 ? static_cast<int32_t>(system) : 1;
}

double MachineLoad::usage(int sampleMillis) const {
    std::string path = root_ + "/proc/stat";
    uint64_t busyBefore = 0, totalBefore = 0, busyAfter = 0, totalAfter = 0;
    if (!readTicks(path, busyBefore, totalBefore))
        return 0.0;
    sleepMillis(sampleMillis);
    // The differences are unsigned, so counters that went backwards must be caught before
    // subtracting.
    if (!readTicks(path, busyAfter, totalAfter) || totalAfter <= totalBefore || busyAfter < busyBefore)
        return 0.0;
    // If busy goes from 100 to 130 while total goes from 400 to 520, this gives 30 / 120, or 25.0.
    return static_cast<double>(busyAfter - busyBefore) / static_cast<double>(totalAfter - totalBefore) * 100.0;
}

MemoryFacts MachineLoad::memory() const {
    std::ifstream in(root_ + "/proc/meminfo");
    // -1 marks a required value as not found, while swap may be absent and then counts 0.
    int64_t total = -1, available = -1, swapTotal = 0, swapFree = 0;
    std::string key;
    int64_t kilobytes = 0;
    std::string unit;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        if (!(fields >> key >> kilobytes))
            continue;
        if (key == "MemTotal:")
            total = kilobytes;
        else if (key == "MemAvailable:")
            available = kilobytes;
        else if (key == "SwapTotal:")
            swapTotal = kilobytes;
        else if (key == "SwapFree:")
            swapFree = kilobytes;
    }
    MemoryFacts facts;
    if (total < 0 || available < 0)
        return facts;
    facts.physicalTotal = total * 1024;
    facts.physicalAvailable = available * 1024;
    facts.virtualTotal = (total + swapTotal) * 1024;
    facts.virtualAvailable = (available + swapFree) * 1024;
    return facts;
}

} // namespace mrvm::platform
