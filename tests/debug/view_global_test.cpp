// A global cell read by the agent while a running thread stores strings
// into it: every copy is whole (one of the stored texts) and nothing is
// freed under the reader or left behind.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "debug/view_frames.h"
#include "debug/view_support.h"
#include "natives/data/json/json_items.h"
#include "natives/data/json/json_text.h"
#include "runtime/core/global_stripes.h"
#include "runtime/core/value.h"

namespace mrvm {
namespace {

TEST(InspectGlobals, ReadsWhileAnotherThreadStoresStringsAreNeverTorn) {
    constexpr int kStores = 1000000;
    const int32_t blocksBefore = stringBlocksInUse.load();
    Value texts[2] = {};
    texts[0].setString("first text", 10);
    texts[1].setString("the second, longer text", 23);
    Value global{};
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < kStores; i++)
            assignGlobalCell(global, texts[i & 1]);
        done.store(true);
    });
    int reads = 0, torn = 0;
    while (!done.load() || reads == 0) {
        std::string out = "{";
        appendGlobalValueMembers(out, RenderScope{}, &global);
        out += '}';
        JsonEntry* parsed = jsonParseText(out.c_str());
        std::string value;
        if (!parsed || !requestText(parsed, "value", value)) {
            torn++;
        } else if (value != R"({"value":"first text","valuetype":0})" &&
                   value != R"({"value":"the second, longer text","valuetype":0})" &&
                   value != R"({"value":"Uninitialized","valuetype":0})") {
            torn++;
        }
        if (parsed)
            jsonRelease(parsed);
        reads++;
    }
    writer.join();
    EXPECT_EQ(torn, 0) << "of " << reads << " reads";
    global.clear();
    texts[0].clear();
    texts[1].clear();
    EXPECT_EQ(stringBlocksInUse.load(), blocksBefore);
}

// The plain and the typed store of a global cell release what they replace.
TEST(InspectGlobals, ReplacingAStringWithAScalarReleasesIt) {
    const int32_t blocksBefore = stringBlocksInUse.load();
    Value text{};
    text.setString("abc", 3);
    Value number{};
    number.setInt(5);
    Value global{};
    assignGlobalCell(global, text);
    replaceGlobalCell(global, number);
    EXPECT_EQ(global.tag, kTagString) << "replace converts into the cell's type";
    assignGlobalCell(global, number);
    EXPECT_EQ(global.tag, kTagInt);
    EXPECT_EQ(global.payload.i32, 5);
    text.clear();
    EXPECT_EQ(stringBlocksInUse.load(), blocksBefore);
}

} // namespace
} // namespace mrvm
