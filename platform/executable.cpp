// The program's own file and plain file reads through POSIX calls.
#include "platform/executable.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mrvm::platform {

// readlink writes no terminating NUL, so the string is built from the count it answers; empty when
// the link cannot be read.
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
    // Directories and devices are refused, and size is left untouched on failure.
    if (stat(systemPath(path).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    *size = static_cast<uint64_t>(info.st_size);
    return true;
}

bool readFileRange(const char* path, uint64_t offset, uint64_t length, void* out) {
    int fd = open(systemPath(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info;
    // Subtracting from the size cannot overflow as offset + length could: with 100 bytes in the
    // file, offset 90 and length 20, 20 is more than the 10 left and nothing is read.
    bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
              offset <= static_cast<uint64_t>(info.st_size) &&
              length <= static_cast<uint64_t>(info.st_size) - offset;
    auto* bytes = static_cast<uint8_t*>(out);
    uint64_t done = 0;
    while (ok && done < length) {
        ssize_t n = pread(fd, bytes + done, length - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        // 0 bytes here means the file became shorter after the check.
        if (n <= 0) ok = false;
        else done += static_cast<uint64_t>(n);
    }
    close(fd);
    return ok;
}

namespace {

bool writeAll(int fd, const char* bytes, size_t length) {
    while (length > 0) {
        // write may take only a part; the loop goes on behind it.
        ssize_t n = write(fd, bytes, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

// Copies `length` bytes from the start of `in` to `out`, in the kernel when
// the file systems allow it, else through a buffer.
bool copyStart(int in, int out, uint64_t length) {
    uint64_t done = 0;
    while (done < length) {
        // With null offsets both files' own positions move along, so out stands right behind the
        // copied bytes when the loop ends.
        ssize_t n = copy_file_range(in, nullptr, out, nullptr, length - done, 0);
        if (n < 0 && errno == EINTR) continue;
        // A failure only ends this way of copying: if 60000 of 100000 bytes went, the buffer loop
        // reads on from offset 60000.
        if (n <= 0) break;
        done += static_cast<uint64_t>(n);
    }
    char buffer[1 << 16];
    while (done < length) {
        ssize_t n = pread(in, buffer, std::min<uint64_t>(sizeof buffer, length - done), static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || !writeAll(out, buffer, static_cast<size_t>(n))) return false;
        done += static_cast<uint64_t>(n);
    }
    return true;
}

} // namespace

bool copyFileStartWithTail(const char* from, uint64_t length, std::string_view tail, const char* to) {
    int in = open(systemPath(from).c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    struct stat info;
    if (fstat(in, &info) != 0 || !S_ISREG(info.st_mode) || static_cast<uint64_t>(info.st_size) < length) {
        close(in);
        return false;
    }
    int out = open(systemPath(to).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, info.st_mode & 07777);
    if (out < 0) {
        close(in);
        return false;
    }
    bool ok = copyStart(in, out, length) && writeAll(out, tail.data(), tail.size());
    // open's mode is cut by the umask and ignored for a file that already exists, so the source's
    // mode is set here. The call stands before ok so that it runs even after a failed copy.
    ok = fchmod(out, info.st_mode & 07777) == 0 && ok;
    // close can report a write that failed late, so it counts towards the result.
    ok = close(out) == 0 && ok;
    close(in);
    return ok;
}

bool isReadableFile(const char* path) {
    std::string linuxPath = systemPath(path);
    struct stat info;
    if (stat(linuxPath.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) return false;
    // Opening the file lets the system itself decide whether this process may read it.
    int fd = open(linuxPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    close(fd);
    return true;
}

} // namespace mrvm::platform
