// One /StringBuffer shared by many threads: every append lands whole.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "natives/text/string_buffer_data.h"
#include "natives/text/string_extra_natives.h"
#include "runtime/core/context.h"
#include "tests/natives/text/string_extra_fixture.h"

namespace mrvm::test {
namespace {

// Nothing is added to the base fixture; the separate name only gives these tests a suite of their
// own.
class SharedStringBuffer : public StringNativeTest {};

// Each thread appends through its own context, by += and append in turn.
TEST_F(SharedStringBuffer, ConcurrentAppendsKeepEveryByte) {
    instanceOf(define("/StringBuffer", kTagObject, 1), receiver);
    auto noResult = [](const Value&) { return std::string(); };
    ASSERT_EQ(call(stringBufferNew, 0, noResult), "");
    constexpr int kThreads = 8, kAppends = 2000;
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; i++) {
        threads.emplace_back([&] {
            Context* own = runtime.newContext();
            // A fatal assertion only leaves this lambda, so a thread without a context appends
            // nothing and the length check at the end fails as well.
            ASSERT_NE(own, nullptr);
            Value argument;
            argument.initEmpty();
            argument.setString("abc", 3);
            // The window reaches its arguments through a pointer to a page pointer, so both locals
            // stay in scope for all the appends below.
            Value* page = &argument;
            Value** pages = &page;
            // Even k goes through += and odd k through append, 1000 calls of each per thread.
            for (int k = 0; k < kAppends; k++) {
                Value result;
                result.initEmpty();
                (k % 2 ? stringBufferAppend : stringBufferPlusAssign)(own, receiver, ArgumentWindow{&pages, 0, 1},
                                                                      result);
                result.clear();
            }
            argument.clear();
            own->dropExternal();
        });
    }
    // Joining comes before the length is read and the buffer finalized, since the threads use the
    // receiver by reference.
    for (std::thread& thread : threads)
        thread.join();
    auto length = [](const Value& v) { return std::to_string(v.payload.i32); };
    // 8 threads times 2000 appends times 3 bytes gives 48000; an append lost to a race would leave
    // the length short.
    EXPECT_EQ(call(stringBufferLength, 0, length), std::to_string(kThreads * kAppends * 3));
    ASSERT_EQ(call(stringBufferFinalize, 0, noResult), "");
}

} // namespace
} // namespace mrvm::test
