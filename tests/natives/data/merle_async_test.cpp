#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "natives/data/streams/merle_stream.h"
#include "platform/thread.h"
#include "runtime/core/thread_registry.h"
#include "scripted_stream.h"

namespace mrvm::test {
namespace {

// A native side that is no merle adapter.
struct NativeOutput : rostl::roIAsyncDirectOutput {
    bool dataDeparture(rostl::roIAsyncDirectInput*, rostl::roAsyncHandle, uint64_t, const void*, uint32_t) override {
        return false;
    }
    void deleteInstance(rostl::roIAsyncDirectInput*, rostl::roAsyncHandle) override {}
    uint64_t newInstance(rostl::roIAsyncDirectInput*, const char*, uint16_t, uint64_t) override { return 0; }
    int64_t getInstanceId(rostl::roAsyncHandle) override { return 0; }
    rostl::roAsyncHandle cloneContext(rostl::roAsyncHandle) override { return 0; }
    void releaseContext(rostl::roAsyncHandle) override {}
};

struct NativeInput : rostl::roIAsyncDirectInput {
    void notify(rostl::roIAsyncDirectOutput*, int32_t, uint64_t, bool, rostl::roAsyncHandle, int32_t,
                const Value*) override {}
    bool newInstance(rostl::roIAsyncDirectOutput*, int32_t, uint64_t, rostl::roAsyncHandle, const Value*) override {
        return false;
    }
    bool dataArrives(rostl::roIAsyncDirectOutput*, rostl::roAsyncHandle, const void*, uint32_t,
                     const Value*) override {
        return false;
    }
    bool deleteInstance(rostl::roIAsyncDirectOutput*, rostl::roAsyncHandle, const Value*) override { return false; }
    bool inactiveTimeout(rostl::roIAsyncDirectOutput*, rostl::roAsyncHandle, const Value*) override { return false; }
};

constexpr int64_t kHandle = int64_t{0x1234} << 32;
constexpr uint64_t kUserValue = ~uint64_t{0} - 1;  // reaches merle code as the long -2

// The scripted object plays the merle /AsyncInput or /AsyncOutput: its
// methods 0 to 5 record how they were called and answer what the test sets.
// A second scripted object is the peer on the other side.
struct SlotCase;

class MerleAsyncTest : public RegistryStreamTest {
protected:
    void SetUp() override {
        RegistryStreamTest::SetUp();
        if (HasFatalFailure())
            return;
        peer = new ScriptedStream;
        runtime.collector.track(peer);
        peerValue.initObject(nullptr, peer);
        peer->dropExternal();
        for (int index = 0; index < 6; index++) {
            stream->methods[index] = scripts.method([this, index](Context* c) {
                std::string call = "method " + std::to_string(index) + "(";
                for (uint64_t i = c->stack->base; i < c->stack->top; i++)
                    call += (i > c->stack->base ? "," : "") + described(c->stack->cellAt(i));
                calls.push_back(call + ")");
                c->registers[0].assign(answer);
                return 0;
            });
        }
        input.object.assign(self);
        input.runtime = &runtime;
        output.object.assign(self);
        output.runtime = &runtime;
        peerInput.object.assign(peerValue);
        peerInput.runtime = &runtime;
        peerOutput.object.assign(peerValue);
        peerOutput.runtime = &runtime;
    }
    void TearDown() override {
        input.object.clear();
        output.object.clear();
        peerInput.object.clear();
        peerOutput.object.clear();
        answer.clear();
        kept.clear();
        peerValue.clear();
        RegistryStreamTest::TearDown();
    }

    std::string described(const Value& value) const {
        if (value.tag == kTagString && !value.payload.text)
            return "null string";
        if (value.tag != kTagObject)
            return describe(value);
        if (!value.payload.object)
            return "null";
        if (value.payload.object == peer)
            return "peer";
        if (value.payload.object->kind == kKindArray) {
            auto* array = static_cast<Array*>(value.payload.object);
            return "bytes:" + std::string(static_cast<const char*>(array->storage), array->size());
        }
        return "object";
    }

    std::string lastCall() const { return calls.empty() ? "no call" : calls.back(); }

    // Runs each case in turn: sets what the merle method answers, runs the
    // operation and checks its result and the one call it made, raising nothing.
    void runCases(const SlotCase* cases, size_t count);

public:  // the case tables reach these through the fixture
    InternalAsyncInput input;        // over the scripted object
    InternalAsyncOutput output;      // over the scripted object
    InternalAsyncInput peerInput;    // over the peer
    InternalAsyncOutput peerOutput;  // over the peer
    ScriptedStream* peer = nullptr;
    ValueCell peerValue;
    ValueCell answer;  // what every scripted method answers
    ValueCell kept;
    std::vector<std::string> calls;
};

struct SlotCase {
    const char* name;
    std::function<int64_t(MerleAsyncTest&)> invoke;  // the operation's result as a number; 0 when it has none
    std::function<void(Value&)> answer;               // what the merle method answers
    std::string call;                                 // the method and the arguments it was handed
    int64_t result;
};

void MerleAsyncTest::runCases(const SlotCase* cases, size_t count) {
    for (const SlotCase& c : std::span(cases, count)) {
        SCOPED_TRACE(c.name);
        c.answer(answer);
        EXPECT_EQ(c.invoke(*this), c.result);
        EXPECT_EQ(lastCall(), c.call);
        EXPECT_EQ(takeRaised(), "");
    }
    EXPECT_EQ(calls.size(), count);
}

TEST_F(MerleAsyncTest, EachInputOperationCallsItsMethodWithItsArgumentsInOrder) {
    NativeOutput engine;
    const SlotCase cases[] = {
        {"notify",
         [&](MerleAsyncTest& t) {
             t.input.notify(&engine, 4, kUserValue, true, kHandle, 1500, &t.peerValue);
             return int64_t{0};
         },
         [](Value& r) { r.setBool(1); }, "method 0(peer,int:4,long:-2,bool:1,long:20014547599360,int:1500)", 0},
        {"newInstance",
         [&](MerleAsyncTest& t) { return int64_t{t.input.newInstance(&engine, 3, 9, kHandle, &t.peerValue)}; },
         [](Value& r) { r.setBool(1); }, "method 1(peer,int:3,long:9,long:20014547599360)", 1},
        {"newInstance refused",
         [&](MerleAsyncTest& t) { return int64_t{t.input.newInstance(&engine, 1, 0, -1, &t.peerValue)}; },
         [](Value& r) { r.setBool(0); }, "method 1(peer,int:1,long:0,long:-1)", 0},
        {"dataArrives",
         [&](MerleAsyncTest& t) { return int64_t{t.input.dataArrives(&engine, kHandle, "hello", 5, &t.peerValue)}; },
         [](Value& r) { r.setBool(1); }, "method 2(peer,long:20014547599360,bytes:hello,int:0,int:5)", 1},
        {"dataArrives of nothing",
         [&](MerleAsyncTest& t) { return int64_t{t.input.dataArrives(&engine, 1, "", 0, &t.peerValue)}; },
         [](Value& r) { r.setBool(1); }, "method 2(peer,long:1,bytes:,int:0,int:0)", 1},
        {"deleteInstance",
         [&](MerleAsyncTest& t) { return int64_t{t.input.deleteInstance(&engine, kHandle, &t.peerValue)}; },
         [](Value& r) { r.setBool(1); }, "method 3(peer,long:20014547599360)", 1},
        {"inactiveTimeout",
         [&](MerleAsyncTest& t) { return int64_t{t.input.inactiveTimeout(&engine, 5, &t.peerValue)}; },
         [](Value& r) { r.setBool(1); }, "method 4(peer,long:5)", 1},
    };
    runCases(cases, std::size(cases));
}

TEST_F(MerleAsyncTest, EachOutputOperationCallsItsMethodWithItsArgumentsInOrder) {
    const SlotCase cases[] = {
        {"dataDeparture",
         [](MerleAsyncTest& t) {
             return int64_t{t.output.dataDeparture(&t.peerInput, kHandle, kUserValue, "payload", 7)};
         },
         [](Value& r) { r.setBool(1); }, "method 0(peer,long:20014547599360,long:-2,bytes:payload,int:0,int:7)", 1},
        {"dataDeparture refused",
         [](MerleAsyncTest& t) { return int64_t{t.output.dataDeparture(&t.peerInput, 2, 3, "x", 1)}; },
         [](Value& r) { r.setBool(0); }, "method 0(peer,long:2,long:3,bytes:x,int:0,int:1)", 0},
        {"deleteInstance",
         [](MerleAsyncTest& t) {
             t.output.deleteInstance(&t.peerInput, kHandle);
             return int64_t{0};
         },
         [](Value& r) { r.setBool(1); }, "method 1(peer,long:20014547599360)", 0},
        {"newInstance",
         [](MerleAsyncTest& t) {
             return static_cast<int64_t>(t.output.newInstance(&t.peerInput, "example.org", 65535, kUserValue));
         },
         [](Value& r) { r.setLong(int64_t{7} << 40); }, "method 2(peer,string:example.org,int:65535,long:-2)",
         int64_t{7} << 40},
        {"getInstanceId",
         [](MerleAsyncTest& t) { return t.output.getInstanceId(kHandle); }, [](Value& r) { r.setLong(-9); },
         "method 3(long:20014547599360)", -9},
        {"cloneContext",
         [](MerleAsyncTest& t) { return t.output.cloneContext(kHandle); },
         [](Value& r) { r.setLong(kHandle + 8); }, "method 4(long:20014547599360)", kHandle + 8},
        {"releaseContext",
         [](MerleAsyncTest& t) {
             t.output.releaseContext(kHandle + 8);
             return int64_t{0};
         },
         [](Value& r) { r.setLong(1); }, "method 5(long:20014547599368)", 0},
    };
    runCases(cases, std::size(cases));
}

// The merle side is handed the object that stands for the other side: the
// caller's value first, else the object of an adapter, else null.
TEST_F(MerleAsyncTest, ThePeerIsTheObjectStandingForTheOtherSide) {
    NativeOutput engine;
    NativeInput handler;
    ValueCell none;
    answer.setBool(1);
    const struct {
        const char* name;
        std::function<void(MerleAsyncTest&)> invoke;
        std::string call;
    } cases[] = {
        {"the output object given", [&](MerleAsyncTest& t) { t.input.deleteInstance(&engine, 1, &t.peerValue); },
         "method 3(peer,long:1)"},
        {"it wins over an adapter's", [&](MerleAsyncTest& t) { t.input.deleteInstance(&t.output, 1, &t.peerValue); },
         "method 3(peer,long:1)"},
        {"an adapter's when none is given",
         [&](MerleAsyncTest& t) { t.input.deleteInstance(&t.peerOutput, 2, nullptr); }, "method 3(peer,long:2)"},
        {"an adapter's when the value is empty",
         [&](MerleAsyncTest& t) { t.input.deleteInstance(&t.peerOutput, 3, &none); }, "method 3(peer,long:3)"},
        {"null from a native output", [&](MerleAsyncTest& t) { t.input.deleteInstance(&engine, 4, nullptr); },
         "method 3(null,long:4)"},
        {"null without an output", [&](MerleAsyncTest& t) { t.input.deleteInstance(nullptr, 5, nullptr); },
         "method 3(null,long:5)"},
        {"an input adapter's", [&](MerleAsyncTest& t) { t.output.deleteInstance(&t.peerInput, 6); },
         "method 1(peer,long:6)"},
        {"null from a native input", [&](MerleAsyncTest& t) { t.output.deleteInstance(&handler, 7); },
         "method 1(null,long:7)"},
        {"null without an input", [&](MerleAsyncTest& t) { t.output.deleteInstance(nullptr, 8); },
         "method 1(null,long:8)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.invoke(*this);
        EXPECT_EQ(lastCall(), c.call);
    }
}

TEST_F(MerleAsyncTest, ANullHostReachesTheMerleSideAsTheNullString) {
    output.newInstance(&peerInput, nullptr, 80, 1);
    EXPECT_EQ(lastCall(), "method 2(peer,null string,int:80,long:1)");
}

// Merle code that keeps the array it was lent finds it empty afterwards.
TEST_F(MerleAsyncTest, ALentByteArrayKeptByMerleCodeIsEmptiedAfterTheCall) {
    const struct {
        const char* name;
        int method;
        uint64_t argumentIndex;  // where the array sits among the arguments
        std::function<void(MerleAsyncTest&, const std::string&)> invoke;
    } cases[] = {
        {"dataArrives", 2, 2,
         [](MerleAsyncTest& t, const std::string& b) {
             t.input.dataArrives(&t.peerOutput, 1, b.data(), static_cast<uint32_t>(b.size()), nullptr);
         }},
        {"dataDeparture", 0, 3,
         [](MerleAsyncTest& t, const std::string& b) {
             t.output.dataDeparture(&t.peerInput, 1, 2, b.data(), static_cast<uint32_t>(b.size()));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        uint64_t at = c.argumentIndex;
        std::string seen;
        stream->methods[c.method] = scripts.method([&, at](Context* ctx) {
            Value& cell = ctx->stack->cellAt(ctx->stack->base + at);
            seen = described(cell);
            kept.assign(cell);
            ctx->registers[0].setBool(1);
            return 0;
        });
        std::string bytes = "secret";
        c.invoke(*this, bytes);
        EXPECT_EQ(seen, "bytes:secret");
        expectEmptiedArray(kept);
        kept.clear();
    }
}

TEST_F(MerleAsyncTest, MoreBytesThanAnArrayHoldsAreRefusedWithoutACall) {
    // The buffer is never touched: the length is refused first.
    const char* far = "x";
    EXPECT_FALSE(input.dataArrives(&peerOutput, 1, far, 0x80000000u, nullptr));
    EXPECT_FALSE(output.dataDeparture(&peerInput, 1, 2, far, 0xffffffffu));
    EXPECT_TRUE(calls.empty());
}

TEST_F(MerleAsyncTest, AnEmptyObjectAnswersNothingWithoutACall) {
    InternalAsyncInput emptyInput;
    emptyInput.runtime = &runtime;
    InternalAsyncOutput emptyOutput;
    emptyOutput.runtime = &runtime;
    answer.setBool(1);
    emptyInput.notify(&output, 1, 2, true, 3, 4, &peerValue);
    EXPECT_FALSE(emptyInput.newInstance(&output, 1, 2, 3, &peerValue));
    EXPECT_FALSE(emptyInput.dataArrives(&output, 1, "ab", 2, &peerValue));
    EXPECT_FALSE(emptyInput.inactiveTimeout(&output, 1, &peerValue));
    EXPECT_FALSE(emptyOutput.dataDeparture(&input, 1, 2, "ab", 2));
    EXPECT_EQ(emptyOutput.newInstance(&input, "h", 1, 2), 0u);
    EXPECT_EQ(emptyOutput.cloneContext(5), 0);
    EXPECT_TRUE(calls.empty());
}

TEST_F(MerleAsyncTest, AThreadWithoutAContextIsAttachedForTheCallOnly) {
    uint64_t callerId = 0;
    uint64_t seenId = 0;
    bool attachedDuringCall = false;
    stream->methods[2] = scripts.method([&](Context* c) {
        seenId = c->threadId;
        attachedDuringCall = findContext(c->threadId) == c;
        calls.push_back(described(c->stack->cellAt(c->stack->base + 2)));
        c->registers[0].setBool(1);
        return 0;
    });
    bool answered = false;
    std::thread([&] {
        callerId = platform::currentThreadId();
        answered = input.dataArrives(&peerOutput, 1, "ping", 4, nullptr);
        EXPECT_EQ(findContext(callerId), nullptr) << "detached again";
    }).join();
    EXPECT_TRUE(answered);
    EXPECT_EQ(calls, std::vector<std::string>{"bytes:ping"});
    EXPECT_EQ(seenId, callerId);
    EXPECT_TRUE(attachedDuringCall);
    EXPECT_EQ(threadRegistry.count(), 0u);
}

TEST_F(MerleAsyncTest, ACallFromAnAttachedThreadLeavesItsAttachmentAlone) {
    Context* seen = nullptr;
    stream->methods[3] = scripts.method([&](Context* c) {
        seen = c;
        c->registers[0].setLong(42);
        return 0;
    });
    std::thread([&] {
        ContextGuard own(&runtime);
        ASSERT_NE(own.context, nullptr);
        EXPECT_EQ(output.getInstanceId(1), 42);
        EXPECT_EQ(seen, own.context);
        EXPECT_EQ(findContext(platform::currentThreadId()), own.context) << "still attached";
    }).join();
    EXPECT_EQ(threadRegistry.count(), 0u);
}

} // namespace
} // namespace mrvm::test
