// Fatal signals.
//
// A fault on any thread is parked in one of eight crash slots and handed to
// a crash worker thread, which may write a dump file beside the program
// ("proc.crash.dump_core") and then either reports a fatal runtime error on
// the faulting thread's context or ends the process with exit code 1.
#pragma once

#include <cstdint>
#include <string>

namespace mrvm {

// Installs the fault handlers and the crash worker (the program entry's
// first step).
void installCrashFilter();

// Exception codes the faults are reported with.
uint32_t faultExceptionCode(uint8_t faultKind);
// " [IllegalArgumentException]", " [DivByZeroException]",
// " [StackOverflowException]" or "" for the code.
const char* faultExceptionSuffix(uint32_t code);
// "Exception <name> at 0x" for a code with a suffix, else null.
const char* faultConsoleText(uint32_t code);
// "Native System Exception<suffix>:0x%08X at %p".
std::string faultReportText(uint32_t code, const void* address);
// The dump file for the program path and the time: the program's folder
// and "minidump-<ms in hex>.dmp"; empty when the path has no folder.
std::string faultDumpPath(const std::string& programPath, uint64_t milliseconds);

} // namespace mrvm
