// Process-level services: system error texts, the error message box, process exit, random bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace mrvm::platform {

// The system's text for an error number (errno), ending in "\r\n" as the
// runtime's system messages do. Returns false, leaving `out` unchanged, when
// the number has no text of its own.
bool systemMessage(int code, std::string& out);

// A message box: one line "title: text" on stderr, unless a test replaced the sink.
using ErrorSink = std::function<void(std::string_view title, std::string_view text)>;
void showError(std::string_view title, std::string_view text);
// Installs a sink for showError and returns the previous one; an empty sink restores stderr.
ErrorSink setErrorSink(ErrorSink sink);

// Ends the process with `code` (low 8 bits are what the parent sees) after
// removing the socket files listed to go with it (local_sockets.h) and
// flushing stdout and stderr. Static destructors do not run: other threads may
// still be inside the runtime.
[[noreturn]] void exitProcess(int code);

// The process's descriptor limits: `soft` is what opens are held to, `hard`
// the most it may be raised to. Both are 0 when they cannot be read.
struct DescriptorLimits {
    uint64_t soft = 0;
    uint64_t hard = 0;
};
DescriptorLimits descriptorLimits();
// Raises the soft descriptor limit to the hard one (to the system's most
// when the hard one is unlimited); the limits in force afterwards.
DescriptorLimits raiseDescriptorLimit();
// The soft limit the process had before raiseDescriptorLimit raised it:
// child processes start with it again (a program using select expects it).
// 0 while the limit was never raised.
uint64_t inheritedDescriptorLimit();

// One read of up to n bytes from the system's random source (which waits
// until it is seeded): the bytes read, or minus the error number.
int64_t randomBytes(void* out, size_t n);

} // namespace mrvm::platform
