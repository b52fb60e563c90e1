// The out-of-memory report when memory is truly gone: the child limits its
// address space and allocates until even the smallest block fails, then the
// runtime's out-of-memory path must still write its line and end with
// exit code 3 (not abort while building the line).
#include <sys/resource.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "platform/system.h"
#include "runtime/core/support_vector.h"

namespace mrvm {
namespace {

constexpr rlim_t kAddressSpaceLimit = rlim_t{1} << 30;

// Called through a volatile pointer: the compiler may not assume that an
// allocation whose block goes unused succeeds.
void* (*volatile allocate)(size_t) = std::malloc;

// Leaves no block of any size to malloc; answers false when that failed.
bool exhaustMemory() {
    rlimit limit{kAddressSpaceLimit, kAddressSpaceLimit};
    if (setrlimit(RLIMIT_AS, &limit) != 0)
        return false;
    for (size_t size = size_t{1} << 30; size >= 8; size /= 2) {
        while (allocate(size) != nullptr) {
        }
    }
    return allocate(32) == nullptr;
}

struct ReportCase {
    const char* name;
    std::string title;
    std::string text;
    const char* expected;   // a pattern of the error output
};

TEST(OutOfMemoryReport, IsWrittenWhenNoAllocationSucceeds) {
    const ReportCase cases[] = {
        {"the runtime's own report", "", "", "System Error: out of memory\n"},
        {"a long error line", "MRVM Runtime Error", std::string(20000, 'x') + "end",
         "MRVM Runtime Error: x+end\n"},
    };
    for (const ReportCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                if (!exhaustMemory())
                    platform::exitProcess(99);
                if (c.title.empty())
                    outOfMemory();
                platform::showError(c.title, c.text);
                platform::exitProcess(3);
            },
            ::testing::ExitedWithCode(3), c.expected);
    }
}

} // namespace
} // namespace mrvm
