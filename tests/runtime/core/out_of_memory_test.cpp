// The out-of-memory report when memory is truly gone: the child limits its
// address space and allocates until even the smallest block fails, then the
// runtime's out-of-memory path must still write its line and end with
// exit code 3 (not abort while building the line); and making an object in
// that state raises the out-of-memory error instead.
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "context_test_support.h"
#include "platform/system.h"
#include "runtime/core/block_pool.h"
#include "runtime/core/collector.h"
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

// An object is made from pool blocks (its own, the collector's list nodes,
// its member table) and heap blocks (its cells, its name). Whichever of them
// runs out first, the making raises /OutOfMemoryError, whose report ends the
// process with exit code 1. The pools' chunks are taken before the memory
// goes, so the making meets the part the case leaves without a block.
TEST(OutOfMemoryReport, MakingAnObjectRaisesTheErrorWhateverRunsOutFirst) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct MakeCase {
        const char* name;
        bool withFields;       // false: a class without members, so the name is the first heap block
        bool fillListNodes;    // the collector's node pool has no block left either
    };
    const MakeCase cases[] = {
        {"the heap has no block for the cells", true, false},
        {"the heap has no block for the name", false, false},
        {"the collector has no list node", true, true},
    };
    for (const MakeCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                std::freopen("/dev/null", "w", stdout);
                Runtime runtime;
                new test::RegisteredClasses(runtime, test::kLauncherExceptionClasses);  // lives until the process ends
                Context* context = runtime.newContext();
                if (!context || !makePrebuiltExceptions(context))
                    platform::exitProcess(98);
                Class* made = nullptr;
                if (c.withFields) {
                    made = nullPointerExceptionClass;
                } else {
                    made = runtime.newClass();
                    made->name.assignText("Bare");
                }
                if (c.fillListNodes) {
                    PoolHolder& nodes = runtime.collector.nodes;
                    while (nodes.pool->freeHead || nodes.pool->bump <= nodes.pool->limit)
                        nodes.allocate(sizeof(GcListNode));
                }
                if (!exhaustMemory())
                    platform::exitProcess(99);
                Value out;
                out.initEmpty();
                made->newInstance(context, out, true);
                platform::exitProcess(9);
            },
            ::testing::ExitedWithCode(1), "Error:/OutOfMemoryError");
    }
}

} // namespace
} // namespace mrvm
