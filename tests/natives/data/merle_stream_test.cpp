#include "natives/data/streams/merle_stream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>

#include "platform/thread.h"
#include "runtime/core/thread_registry.h"
#include "scripted_stream.h"

namespace mrvm::test {
namespace {

// An adapter over the scripted stream; methods 2 to 7 record how they were
// called and answer fixed results. Threads without a context find theirs
// through the process's registry.
class MerleStreamTest : public RegistryStreamTest {
protected:
    void SetUp() override {
        RegistryStreamTest::SetUp();
        if (HasFatalFailure())
            return;
        adapter = new InternalStream;
        adapter->object.assign(self);
        adapter->runtime = &runtime;
        struct Scripted {
            int index;
            const char* name;
            void (*answer)(Value&);
        };
        static const Scripted kScripted[] = {
            {2, "seek", [](Value& r) { r.setLong(int64_t{5} << 32); }},
            {3, "getPosition", [](Value& r) { r.setInt(7); }},
            {4, "length", [](Value& r) { r.setLong(-3); }},
            {5, "available", [](Value& r) { r.setLong(11); }},
            {6, "flush", [](Value& r) { r.setInt(99); }},
            {7, "close", [](Value& r) { r.setBool(1); }},
        };
        for (const Scripted& s : kScripted) {
            stream->methods[s.index] = scripts.method([this, s](Context* c) {
                std::string call = std::string(s.name) + "(";
                for (uint64_t i = c->stack->base; i < c->stack->top; i++)
                    call += (i > c->stack->base ? "," : "") + describe(c->stack->cellAt(i));
                calls.push_back(call + ")");
                s.answer(c->registers[0]);
                return 0;
            });
        }
    }
    void TearDown() override {
        delete adapter;
        kept.clear();
        RegistryStreamTest::TearDown();
    }

    InternalStream* adapter = nullptr;
    std::vector<std::string> calls;
    ValueCell kept;
};

TEST_F(MerleStreamTest, EachOperationCallsItsMethodWithItsArguments) {
    EXPECT_TRUE(adapter->open());
    EXPECT_TRUE(adapter->isOpen());
    EXPECT_EQ(adapter->seek(rostl::kSeekEnd, -(int64_t{1} << 40)), int64_t{5} << 32);
    EXPECT_EQ(adapter->position(), 7);
    EXPECT_EQ(adapter->length(), -3);
    EXPECT_EQ(adapter->available(), 11);
    adapter->flush();
    EXPECT_TRUE(adapter->close());
    adapter->release();  // an InternalStream stays
    EXPECT_EQ(calls, (std::vector<std::string>{"seek(int:2,long:-1099511627776)", "getPosition()", "length()",
                                               "available(bool:0)", "flush()", "close()"}));
    EXPECT_EQ(takeRaised(), "");
}

TEST_F(MerleStreamTest, ReadAndWriteHandTheCallersBytesThrough) {
    stream->chunks = {"abc"};
    char buffer[8] = {};
    EXPECT_EQ(adapter->read(buffer, 8), 3);
    EXPECT_EQ(std::string(buffer, 3), "abc");
    EXPECT_EQ(adapter->write("xyz", 3), 3);
    EXPECT_EQ(written(), "xyz");
}

TEST_F(MerleStreamTest, ANegativeReadResultPassesThroughUnchanged) {
    stream->methods[0] = scripts.method([](Context* c) {
        c->registers[0].setInt(-1);
        return 0;
    });
    char buffer[4];
    EXPECT_EQ(adapter->read(buffer, 4), -1);
}

TEST_F(MerleStreamTest, AnArrayTheMerleSideKeepsIsEmptiedAfterTheCall) {
    stream->methods[1] = scripts.method([this](Context* c) {
        kept.assign(c->stack->cellAt(c->stack->base));
        c->registers[0].setInt(c->stack->cellAt(c->stack->base + 2).payload.i32);
        return 0;
    });
    std::string bytes = "secret";
    EXPECT_EQ(adapter->write(bytes.data(), 6), 6);
    expectEmptiedArray(kept);
}

TEST_F(MerleStreamTest, AThreadWithoutAContextIsAttachedForTheCallOnly) {
    uint64_t callerId = 0;
    uint64_t seenId = 0;
    bool attachedDuringCall = false;
    stream->methods[0] = scripts.method([&](Context* c) {
        seenId = c->threadId;
        attachedDuringCall = findContext(c->threadId) == c;
        auto* array = static_cast<Array*>(c->stack->cellAt(c->stack->base).payload.object);
        std::memcpy(array->storage, "hello", 5);
        c->registers[0].setInt(5);
        return 0;
    });
    std::string got;
    std::thread([&] {
        callerId = platform::currentThreadId();
        char buffer[8] = {};
        int32_t n = adapter->read(buffer, 8);
        got = std::string(buffer, n > 0 ? n : 0);
        EXPECT_EQ(findContext(callerId), nullptr) << "detached again";
    }).join();
    EXPECT_EQ(got, "hello");
    EXPECT_EQ(seenId, callerId);
    EXPECT_TRUE(attachedDuringCall);
    EXPECT_EQ(threadRegistry.count(), 0u);
}

TEST_F(MerleStreamTest, AnEmptyObjectAnswersZeroWithoutACall) {
    InternalStream empty;
    empty.runtime = &runtime;
    char buffer[4];
    EXPECT_EQ(empty.read(buffer, 4), 0);
    EXPECT_EQ(empty.write("x", 1), 0);
    EXPECT_EQ(empty.seek(0, 1), 0);
    EXPECT_EQ(empty.available(), 0);
    EXPECT_FALSE(empty.close());
    EXPECT_TRUE(calls.empty());
}

TEST_F(MerleStreamTest, ReleaseDestroysAStdStream) {
    auto* handed = new StdStream;
    handed->object.assign(self);
    handed->runtime = &runtime;
    EXPECT_EQ(handed->position(), 7);
    handed->release();  // ASan reports a leak if it stays
}

} // namespace
} // namespace mrvm::test
