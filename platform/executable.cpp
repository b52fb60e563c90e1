// The program's own file and plain file reads through POSIX calls.
#include "platform/executable.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mrvm::platform {

std::string executablePath() {
    char buffer[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return {};
    return std::string(buffer, static_cast<size_t>(n));
}

std::string currentFolder() {
    char buffer[PATH_MAX];
    if (!getcwd(buffer, sizeof buffer)) return {};
    return buffer;
}

bool fileSize(const char* path, uint64_t* size) {
    struct stat info;
    if (stat(systemPath(path).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    *size = static_cast<uint64_t>(info.st_size);
    return true;
}

bool readFileRange(const char* path, uint64_t offset, uint64_t length, void* out) {
    int fd = open(systemPath(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info;
    bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
              offset <= static_cast<uint64_t>(info.st_size) &&
              length <= static_cast<uint64_t>(info.st_size) - offset;
    auto* bytes = static_cast<uint8_t*>(out);
    uint64_t done = 0;
    while (ok && done < length) {
        ssize_t n = pread(fd, bytes + done, length - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) ok = false;
        else done += static_cast<uint64_t>(n);
    }
    close(fd);
    return ok;
}

bool isReadableFile(const char* path) {
    std::string linuxPath = systemPath(path);
    struct stat info;
    if (stat(linuxPath.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) return false;
    int fd = open(linuxPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    close(fd);
    return true;
}

} // namespace mrvm::platform
