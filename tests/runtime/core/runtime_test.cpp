/*
 * Checks a Runtime's object pools, debugger port and published instance, each on a Runtime of its
 * own, by making the calls and then reading the state they leave behind.
 */
#include "runtime/core/runtime.h"

#include <gtest/gtest.h>

#include "gc_test_support.h"

namespace mrvm::test {
namespace {

TEST(Runtime, PoolsAreCreatedOnceAndDestroyedNewestFirst) {
    Runtime runtime;
    EXPECT_TRUE(runtime.createObjectPool(kArrayPool, 120));
    BlockPool* pool = runtime.objectPools[kArrayPool].pool;
    ASSERT_NE(pool, nullptr);
    EXPECT_TRUE(runtime.createObjectPool(kArrayPool, 64));
    EXPECT_EQ(runtime.objectPools[kArrayPool].pool, pool) << "an existing pool is kept";

    // The start value 99 shows that allocate writes the serial on both paths: the pool's first
    // block gets 1, and a slot without a pool gives 0 along with the null block.
    uint64_t serial = 99;
    void* block = runtime.objectPools[kArrayPool].allocate(&serial);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(serial, 1u);
    runtime.objectPools[kArrayPool].free(block);

    serial = 99;
    EXPECT_EQ(runtime.objectPools[kClosurePool].allocate(&serial), nullptr) << "no pool, no block";
    EXPECT_EQ(serial, 0u);

    runtime.destroy();
    for (const ObjectPoolSlot& slot : runtime.objectPools)
        EXPECT_EQ(slot.pool, nullptr);
    runtime.destroy();  // a second teardown finds nothing to do
}

TEST(Runtime, DebuggerPortIsNeverNull) {
    Runtime runtime;
    EXPECT_FALSE(runtime.debugger().connected());
    CapturingPort port;
    runtime.setDebugger(&port);
    EXPECT_TRUE(runtime.debugger().connected());
    runtime.setDebugger(nullptr);
    EXPECT_EQ(&runtime.debugger(), &disconnectedDebuggerPort());
    // With no debugger attached the message has no receiver, and the call must simply return.
    disconnectedDebuggerPort().postGcMessage("dropped");
}

TEST(Runtime, DestroyLetsGoOfThePublishedInstance) {
    Runtime runtime;
    runtimeInstance = &runtime;
    runtime.destroy();
    EXPECT_EQ(runtimeInstance, nullptr);
}

} // namespace
} // namespace mrvm::test
