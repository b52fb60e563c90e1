// Processor counts, processor load and memory, read from /proc and /sys.
#pragma once

#include <cstdint>
#include <string>

namespace mrvm::platform {

// Memory in bytes. "Virtual" adds swap to physical memory.
struct MemoryFacts {
    int64_t physicalTotal = 0;
    int64_t physicalAvailable = 0;
    int64_t virtualTotal = 0;
    int64_t virtualAvailable = 0;
};

// The files read, under a root ("" for the machine's own; tests pass a fake tree).
class MachineLoad {
public:
    explicit MachineLoad(std::string root = "") : root_(std::move(root)) {}

    // Distinct (package, core) pairs among the CPUs listed in /sys; 1 when
    // none can be read.
    int32_t cores() const;
    // Online logical processors: /sys's online list, else the system's count.
    int32_t threads() const;
    // Percent of processor time not idle between two reads of /proc/stat
    // `sampleMillis` apart; 0.0 when it cannot be read or nothing passed.
    double usage(int sampleMillis) const;
    // /proc/meminfo's MemTotal, MemAvailable, SwapTotal and SwapFree; all 0
    // when it cannot be read.
    MemoryFacts memory() const;

private:
    std::string root_;
};

} // namespace mrvm::platform
