// Process-level services: system error texts, the error line that stands in
// for a message box, and process exit.
#include "platform/system.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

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
// still finds it.
std::mutex sinkMutex;
ErrorSink& installedSink() {
    static ErrorSink* sink = new ErrorSink;
    return *sink;
}

// The line goes out in one write so that lines from several threads do not
// interleave; a short write (pipe full, signal) continues with the rest.
void writeErrorLine(std::string_view title, std::string_view text) {
    std::string line;
    line.reserve(title.size() + text.size() + 3);
    line.append(title).append(": ").append(text).push_back('\n');
    const char* data = line.data();
    size_t left = line.size();
    while (left > 0) {
        ssize_t written = write(STDERR_FILENO, data, left);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        data += written;
        left -= static_cast<size_t>(written);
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
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(code);
}

} // namespace mrvm::platform
