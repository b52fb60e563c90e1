// Process-level services: system error texts, the error line that stands in
// for a message box, and process exit.
#include "platform/system.h"

#include <sys/random.h>
#include <sys/resource.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>

#include "platform/local_sockets.h"

namespace mrvm::platform {

bool systemMessage(int code, std::string& out) {
    // Unlike strerror, this answers null for a number without a text of its own.
    const char* text = strerrordesc_np(code);
    if (text == nullptr)
        return false;
    out.assign(text);
    out.append("\r\n");
    return true;
}

namespace {

// The installed sink; empty means stderr. Guarded by sinkMutex. Never
// destroyed, so a thread that reports an error while the process winds down
// still finds it; built in static storage, since the first report may be
// that memory ran out.
std::mutex sinkMutex;
ErrorSink& installedSink() {
    alignas(ErrorSink) static unsigned char storage[sizeof(ErrorSink)];
    static ErrorSink* sink = new (storage) ErrorSink;
    return *sink;
}

// The line goes out in one write so that lines from several threads do not
// interleave; a short write (pipe full, signal) continues with the rest.
// Nothing is allocated: this is how an out-of-memory failure is reported.
void writeErrorLine(std::string_view title, std::string_view text) {
    static const char kSeparator[] = ": ";
    static const char kLineEnd[] = "\n";
    iovec parts[] = {
        {const_cast<char*>(title.data()), title.size()},
        {const_cast<char*>(kSeparator), sizeof kSeparator - 1},
        {const_cast<char*>(text.data()), text.size()},
        {const_cast<char*>(kLineEnd), sizeof kLineEnd - 1},
    };
    iovec* next = parts;
    int left = sizeof parts / sizeof parts[0];
    while (left > 0) {
        ssize_t written = writev(STDERR_FILENO, next, left);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        auto done = static_cast<size_t>(written);
        while (left > 0 && done >= next->iov_len) {
            done -= next->iov_len;
            ++next;
            --left;
        }
        if (left > 0) {
            next->iov_base = static_cast<char*>(next->iov_base) + done;
            next->iov_len -= done;
        }
    }
}

} // namespace

void showError(std::string_view title, std::string_view text) {
    ErrorSink sink;
    {
        std::lock_guard<std::mutex> guard(sinkMutex);
        sink = installedSink();
    }
    // Called outside the mutex: a sink may itself report an error or swap sinks.
    if (sink)
        sink(title, text);
    else
        writeErrorLine(title, text);
}

ErrorSink setErrorSink(ErrorSink sink) {
    std::lock_guard<std::mutex> guard(sinkMutex);
    return std::exchange(installedSink(), std::move(sink));
}

void exitProcess(int code) {
    removeListedFiles();
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(code);
}

DescriptorLimits descriptorLimits() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return {};
    return {limit.rlim_cur, limit.rlim_max};
}

namespace {
std::atomic<uint64_t> inheritedSoftLimit{0};
} // namespace

DescriptorLimits raiseDescriptorLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return {};
    if (limit.rlim_cur != limit.rlim_max) {
        uint64_t none = 0;
        inheritedSoftLimit.compare_exchange_strong(none, limit.rlim_cur);
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &raised) != 0 && limit.rlim_max == RLIM_INFINITY) {
            // The kernel refuses an unlimited soft limit: its own most is taken.
            unsigned long most = 0;
            if (FILE* file = std::fopen("/proc/sys/fs/nr_open", "r")) {
                if (std::fscanf(file, "%lu", &most) != 1)
                    most = 0;
                std::fclose(file);
            }
            raised.rlim_cur = most;
            if (most > limit.rlim_cur)
                setrlimit(RLIMIT_NOFILE, &raised);
        }
    }
    return descriptorLimits();
}

uint64_t inheritedDescriptorLimit() { return inheritedSoftLimit.load(std::memory_order_relaxed); }

int64_t randomBytes(void* out, size_t n) {
    ssize_t got = ::getrandom(out, n, 0);
    return got < 0 ? -errno : got;
}

} // namespace mrvm::platform
