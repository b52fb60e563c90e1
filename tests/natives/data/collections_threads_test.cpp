#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "collection_test_support.h"

namespace mrvm::test {
namespace {

constexpr int kThreads = 4;
constexpr int32_t kPerThread = 500;

class CollectionThreadsTest : public CollectionsTest {
public:
    // Runs `body(context, thread)` on kThreads threads, each with a context of its own.
    template <class Body>
    void onThreads(Body body) {
        std::vector<Context*> contexts;
        for (int t = 0; t < kThreads; t++)
            contexts.push_back(runtime.newContext());
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; t++)
            threads.emplace_back([&, t] { body(contexts[t], t); });
        for (std::thread& thread : threads)
            thread.join();
        for (Context* c : contexts)
            c->dropExternal();
    }

    // Calls a native on another thread's context; true when nothing was raised.
    static bool run(Context* c, const NativeClassEntries& natives, size_t position, Value& self, const Call& args,
                    Value& result) {
        natives.entries[position].handler(c, self, args.window(), result);
        return !c->aborting;
    }
};

// Each thread adds its own values, checks them and removes them again: every
// value is seen by its thread, and the collections end empty and intact.
TEST_F(CollectionThreadsTest, ConcurrentAddAndRemoveOnOneCollection) {
    Value& list = newList();
    Value& vector = newVector();
    Value& map = newMap();
    onThreads([&](Context* c, int t) {
        ValueCell result;
        for (int32_t i = 0; i < kPerThread; i++) {
            int32_t v = t * kPerThread + i;
            EXPECT_TRUE(run(c, listNatives, list::add, list, Call().i(v), result));
            EXPECT_TRUE(run(c, vectorNatives, vector::add, vector, Call().i(v), result));
            EXPECT_TRUE(run(c, mapNatives, map::setIndexed, map, Call().i(v).i(v), result));
        }
        for (int32_t i = 0; i < kPerThread; i++) {
            int32_t v = t * kPerThread + i;
            run(c, listNatives, list::contains, list, Call().i(v), result);
            EXPECT_TRUE(result.payload.boolean);
            run(c, vectorNatives, vector::contains, vector, Call().i(v), result);
            EXPECT_TRUE(result.payload.boolean);
            run(c, mapNatives, map::get, map, Call().i(v), result);
            EXPECT_EQ(result.payload.i32, v);
            EXPECT_TRUE(run(c, listNatives, list::removeValue, list, Call().i(v), result));
            EXPECT_TRUE(run(c, vectorNatives, vector::removeValue, vector, Call().i(v), result));
            EXPECT_TRUE(run(c, mapNatives, map::removeKey, map, Call().i(v), result));
        }
        result.clear();
    });
    EXPECT_EQ(peer<ListData>(list)->count, 0u);
    EXPECT_EQ(peer<ListData>(list)->first, peer<ListData>(list)->end);
    EXPECT_EQ(peer<VectorData>(vector)->count, 0u);
    EXPECT_EQ(peer<MapData>(map)->count, 0u);
    EXPECT_EQ(peer<MapData>(map)->root, nullptr);
}

} // namespace
} // namespace mrvm::test
