#include "platform/process_memory.h"

#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace mrvm::platform {

namespace {

// One process_vm call moves at most this much, so that a length is never
// taken as negative.
constexpr uint64_t kChunk = uint64_t{1} << 30;

// Moves the bytes through process_vm_readv or process_vm_writev on the own
// process: the kernel reports a bad remote address as an error, where a
// plain copy would fault. Short transfers go on from where they stopped.
template <class Transfer>
bool transfer(char* local, uint64_t remote, uint64_t bytes, Transfer call) {
    pid_t self = getpid();
    while (bytes > 0) {
        uint64_t step = bytes < kChunk ? bytes : kChunk;
        iovec here{local, static_cast<size_t>(step)};
        iovec there{reinterpret_cast<void*>(remote), static_cast<size_t>(step)};
        ssize_t done = call(self, &here, 1, &there, 1, 0);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return false;
        local += done;
        remote += static_cast<uint64_t>(done);
        bytes -= static_cast<uint64_t>(done);
    }
    return true;
}

} // namespace

bool readOwnMemory(void* to, uint64_t address, uint64_t bytes) {
    return transfer(static_cast<char*>(to), address, bytes, process_vm_readv);
}

bool writeOwnMemory(uint64_t address, const void* from, uint64_t bytes) {
    return transfer(static_cast<char*>(const_cast<void*>(from)), address, bytes, process_vm_writev);
}

// Walks the map's lines in address order: each "start-end perms ..." line
// whose range holds the next byte still to cover must grant "rw".
bool isReadWriteRange(std::string_view maps, uint64_t address, uint64_t bytes) {
    if (bytes == 0 || address + bytes < address)
        return false;
    uint64_t next = address;
    const uint64_t end = address + bytes;
    std::string text(maps);
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        char* rest = nullptr;
        uint64_t start = std::strtoull(line.c_str(), &rest, 16);
        if (!rest || *rest != '-')
            continue;
        uint64_t stop = std::strtoull(rest + 1, &rest, 16);
        if (!rest || *rest != ' ' || stop <= next || start > next)
            continue;
        if (rest[1] != 'r' || rest[2] != 'w')
            return false;
        next = stop;
        if (next >= end)
            return true;
    }
    return false;
}

bool isReadWriteMemory(uint64_t address, uint64_t bytes) {
    std::ifstream file("/proc/self/maps");
    if (!file)
        return false;
    std::stringstream text;
    text << file.rdbuf();
    return isReadWriteRange(text.str(), address, bytes);
}

} // namespace mrvm::platform
