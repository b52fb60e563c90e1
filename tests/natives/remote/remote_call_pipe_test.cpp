// /RemoteCallPipe's natives called as the interpreter calls them: the create
// native takes the two function tables pushed below its frame, and the
// engine accessors refuse a pipe that is not open or has no peer.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "natives/remote/rcp_engine.h"
#include "natives/remote/rcp_pipe_callback.h"
#include "natives/remote/remote_call_classes.h"
#include "natives/remote/remote_call_pipe.h"
#include "runtime/core/closure.h"
#include "tests/runtime/core/argument_page.h"
#include "runtime/core/byte_io.h"
#include "tests/natives/data/native_call_support.h"
#include "tests/runtime/core/array_test_support.h"

namespace mrvm::test {
namespace {

// A function table as the compiled code builds it: entry count, then per
// entry 4 unused bytes, the name length, the return kind and the name.
std::string functionTable(const std::vector<uint8_t>& kinds, uint32_t count, const std::string& name = "f") {
    std::string table(4, '\0');
    for (int i = 0; i < 4; i++)
        table[i] = static_cast<char>(count >> (8 * i));
    for (uint8_t kind : kinds) {
        table += std::string(4, 'x');
        table += static_cast<char>(name.size());
        table += static_cast<char>(kind);
        table += name;
    }
    return table;
}

std::string functionTable(const std::vector<uint8_t>& kinds) {
    return functionTable(kinds, static_cast<uint32_t>(kinds.size()));
}

// A transport that keeps what is sent and delivers nothing.
class SentBytes final : public rostl::roIAsyncDirectOutput {
public:
    bool dataDeparture(rostl::roIAsyncDirectInput*, rostl::roAsyncHandle handle, uint64_t, const void* bytes,
                       uint32_t length) override {
        std::lock_guard lock(mutex);
        const auto* b = static_cast<const uint8_t*>(bytes);
        sent.emplace_back(b, b + length);
        handles.push_back(handle);
        return true;
    }
    void deleteInstance(rostl::roIAsyncDirectInput*, rostl::roAsyncHandle) override {}
    uint64_t newInstance(rostl::roIAsyncDirectInput*, const char*, uint16_t, uint64_t) override { return 0; }
    int64_t getInstanceId(rostl::roAsyncHandle handle) override { return static_cast<int64_t>(handle); }
    rostl::roAsyncHandle cloneContext(rostl::roAsyncHandle handle) override { return handle; }
    void releaseContext(rostl::roAsyncHandle) override {}

    std::mutex mutex;
    std::vector<std::vector<uint8_t>> sent;
    std::vector<rostl::roAsyncHandle> handles;
};

// An engine's language side that takes no calls.
class Silent final : public rcp::RcpCallback {
public:
    bool onCall(uint32_t, rcp::ParamPacket&, rcp::Handle) override { return true; }
    bool onNewInstance(rcp::Handle, int32_t) override { return true; }
    void onDeleteInstance(rcp::Handle) override {}
    void onAccessFailed(rcp::Handle) override {}
    void onTimeout(rcp::Handle) override {}
};

// A result as text: scalars as describe() has them, "null", and arrays as
// their element type with the elements.
std::string resultText(const Value& value) {
    if (value.tag != kTagObject)
        return describe(value);
    if (!value.payload.object)
        return "null";
    auto* array = static_cast<Array*>(asObject(value.payload.object));
    std::string text = "array" + std::to_string(array->elementType()) + "[";
    for (int64_t i = 0; i < array->size(); i++) {
        if (i)
            text += ",";
        const auto* raw = static_cast<const uint8_t*>(array->storage);
        switch (array->elementType()) {
        case kTagByte: text += std::to_string(raw[i]); break;
        case kTagInt: text += std::to_string(readAt<int32_t>(raw + 4 * i)); break;
        case kTagString: text += textOf(array->cells()[i]); break;
        default: text += "?";
        }
    }
    return text + "]";
}

// A string list payload: count, then length and bytes per element.
std::string stringList(const std::vector<std::string>& items, uint32_t count) {
    std::string list;
    auto word = [&](uint32_t v) {
        for (int i = 0; i < 4; i++)
            list += static_cast<char>(v >> (8 * i));
    };
    word(count);
    for (const std::string& item : items) {
        word(static_cast<uint32_t>(item.size()));
        list += item;
    }
    return list;
}

class RemoteCallPipeTest : public ClassesTest {
public:
    void SetUp() override {
        ClassesTest::SetUp();
        if (HasFatalFailure())
            return;
        pipeClass = define("/RemoteCallPipe", kTagObject, 1);
    }

    void TearDown() override {
        for (Value& cell : objects) {
            ValueCell ignored;
            remoteCallPipeFinalize(context, cell, Arguments().window(0), ignored);
            cell.clear();
        }
        objects.clear();
        ClassesTest::TearDown();
    }

    void byteArray(Value& cell, const std::string& bytes) {
        ArrayRef array(newArray());
        ASSERT_TRUE(array->initFromData(context, kTagByte, bytes.data(), int64_t(bytes.size())));
        cell.setObject(array.get());
    }

    // A new /RemoteCallPipe object without a peer, finalized at the end.
    Value& newPipeObject() {
        objects.emplace_back();
        Value& cell = objects.back();
        cell.initEmpty();
        instanceOf(pipeClass, cell);
        return cell;
    }

    // Runs the create native on a new object with `incoming` and then
    // `outgoing` pushed in the caller's frame; the raised exception (with
    // its message) or "ok". The stack's top and base are checked against
    // the native taking both values or none.
    std::string create(const Value* incoming, const Value* outgoing, Value*& self) {
        Closesure* stack = context->stack;
        stack->enterFrame(0);
        uint64_t callerBase = stack->base;
        for (const Value* table : {incoming, outgoing}) {
            if (table)
                stack->pushValue(*table);
        }
        stack->enterFrame(0);  // the native call's frame
        uint64_t top = stack->top;
        self = &newPipeObject();
        ValueCell result;
        remoteCallPipeCreate(context, *self, Arguments().window(0), result);
        std::string message;
        std::string raised = takeRaised(&message);
        if (raised.empty()) {
            EXPECT_EQ(result.tag, kTagObject);
            EXPECT_EQ(stack->top, top - 2);
            EXPECT_EQ(stack->base, top - 2);
        } else {
            EXPECT_EQ(stack->top, top) << "the stack stays as it was";
            EXPECT_EQ(stack->base, top);
        }
        stack->leaveFrame();
        EXPECT_EQ(stack->base, callerBase);
        stack->leaveFrame();
        return raised.empty() ? "ok" : raised + " " + message;
    }

    std::string callOn(NativeHandler handler, Value& self, Arguments& args, uint64_t count) {
        ValueCell result;
        handler(context, self, args.window(count), result);
        std::string message;
        std::string raised = takeRaised(&message);
        return raised.empty() ? "ok" : raised + " " + message;
    }

    RcpObject* peerOf(Value& self) {
        Value* cell = asObject(self.payload.object)->getFieldCell(0, 0);
        return cell ? static_cast<RcpObject*>(peerIn(*cell)) : nullptr;
    }

    // A constructed pipe whose outgoing functions have the kinds, with an
    // engine of the role in place of open's (a server already established
    // over `wire`).
    Value& pipeWith(const std::vector<uint8_t>& outgoingKinds, bool server) {
        ValueCell incoming, outgoing;
        byteArray(incoming, functionTable({}));
        byteArray(outgoing, functionTable(outgoingKinds));
        Value* self = nullptr;
        EXPECT_EQ(create(&incoming, &outgoing, self), "ok");
        RcpObject* peer = peerOf(*self);
        peer->server = server;
        peer->output = &wire;
        peer->pipe = rcp::RemoteCall::create(server ? rcp::RemoteCall::Role::server : rcp::RemoteCall::Role::client,
                                             &silent);
        uint32_t base = server ? rcp::kServerCallBase : rcp::kClientCallBase;
        for (uint32_t i = 0; i < outgoingKinds.size(); i++)
            peer->pipe->registerFunction(base | i, outgoingKinds[i] != kVoidKind);
        if (server) {
            EXPECT_EQ(peer->pipe->establish(&wire, 0, 0), 0u);
        }
        return *self;
    }

    Class* pipeClass = nullptr;
    std::deque<Value> objects;
    SentBytes wire;
    Silent silent;
};

TEST_F(RemoteCallPipeTest, CreateTakesValidTablesAndLeavesTheStackOtherwise) {
    struct Case {
        const char* name;
        std::string incoming, outgoing;
        bool ok;
    };
    std::vector<uint8_t> every;
    for (uint8_t kind : {1, 2, 3, 4, 5, 6, 7, 8, 9, 15, 17, 18, 19, 20, 21, 22, 23, 24, 25})
        every.push_back(kind);
    std::vector<uint8_t> full(256, 15);
    std::string cut = functionTable({4, 4}, 2, "name");
    cut.resize(cut.size() - 1);
    const Case cases[] = {
        {"every kind", functionTable(every), functionTable({15, 4}), true},
        {"empty tables", functionTable({}), functionTable({}), true},
        {"256 entries", functionTable(full), functionTable(full), true},
        {"257 entries", functionTable({4}), functionTable(std::vector<uint8_t>(257, 15)), false},
        {"kind 0", functionTable({0}), functionTable({}), false},
        {"kind 10", functionTable({}), functionTable({10}), false},
        {"kind 16", functionTable({16}), functionTable({}), false},
        {"kind 26", functionTable({}), functionTable({26}), false},
        {"count beyond the entries", functionTable({4}, 2), functionTable({}), false},
        {"name cut short", functionTable({}), cut, false},
        {"count cut short", functionTable({}), std::string("\1\0", 2), false},
        {"count near 2^32", functionTable({4}, 0xFFFFFFFFu), functionTable({}), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ValueCell incoming, outgoing;
        byteArray(incoming, c.incoming);
        byteArray(outgoing, c.outgoing);
        Value* self = nullptr;
        EXPECT_EQ(create(&incoming, &outgoing, self),
                  c.ok ? "ok" : "/IllegalArgumentException invalid function table");
        ASSERT_NE(self, nullptr);
        Value* cell = self->payload.object ? asObject(self->payload.object)->getFieldCell(0, 0) : nullptr;
        ASSERT_NE(cell, nullptr);
        EXPECT_EQ(peerIn(*cell) != nullptr, c.ok) << "a refused table leaves no peer";
    }
}

TEST_F(RemoteCallPipeTest, CreateRefusesMissingOrForeignTables) {
    ValueCell table, ints, text;
    byteArray(table, functionTable({4}));
    ArrayRef intArray(newArray());
    ASSERT_TRUE(intArray->initFromData(context, kTagInt, "\4\0\0\0", 4));
    ints.setObject(intArray.get());
    text.setString("\0\0\0\0", 4);
    struct Case {
        const char* name;
        const Value* incoming;
        const Value* outgoing;
    };
    const Case cases[] = {
        {"none pushed", nullptr, nullptr},
        {"one pushed", nullptr, &table},
        {"an int array", &table, &ints},
        {"a string", &text, &table},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Value* self = nullptr;
        EXPECT_EQ(create(c.incoming, c.outgoing, self), "/IllegalArgumentException invalid function table");
    }
}

// Before open (and after close) every engine accessor refuses; close itself
// is harmless, as is closing twice.
TEST_F(RemoteCallPipeTest, AccessorsOfAPipeNotOpenRaiseNotEstablished) {
    ValueCell incoming, outgoing;
    byteArray(incoming, functionTable({4}));
    byteArray(outgoing, functionTable({15}));
    Value* self = nullptr;
    ASSERT_EQ(create(&incoming, &outgoing, self), "ok");
    Arguments args;
    args.cells[0].setLong(1234);
    args.cells[1].setInt(100);
    for (NativeHandler handler : {remoteCallPipeEstablish, remoteCallPipeEstablishOn, remoteCallPipeGetRoundTripTime,
                                  remoteCallPipeGetPeerTime, remoteCallPipeGetAsyncInput}) {
        EXPECT_EQ(callOn(handler, *self, args, 2), "/IllegalArgumentException RCP NOT ESTABLISHED");
    }
    Arguments on;
    on.cells[0].setBool(true);
    EXPECT_EQ(callOn(remoteCallPipeSetStreamMode, *self, on, 1), "/IllegalArgumentException RCP NOT ESTABLISHED");
    EXPECT_EQ(callOn(remoteCallPipeClose, *self, args, 0), "ok");
    EXPECT_EQ(callOn(remoteCallPipeClose, *self, args, 0), "ok");
}

// open makes the engine of the role; a server whose outgoing table holds a
// function with a result is refused and stays closed. A pipe opens again
// after close, and opening an open pipe replaces its engine.
TEST_F(RemoteCallPipeTest, OpenMakesTheEngineOfTheRole) {
    struct Case {
        const char* name;
        std::vector<uint8_t> outgoing;
        bool server;
        std::string open;
        int32_t establish;  // establish()'s answer once open
    };
    const Case cases[] = {
        {"client", {4, 15}, false, "ok", static_cast<int32_t>(rcp::kStatusFailed)},
        {"server of void functions", {15, 15}, true, "ok", 0},
        {"server with a result", {15, 9}, true,
         std::string("/IllegalArgumentException ") +
             (kQuillon ? "client function return type must be void" : "server function return type must be void"),
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ValueCell incoming, outgoing;
        byteArray(incoming, functionTable({4, 15}));
        byteArray(outgoing, functionTable(c.outgoing));
        Value* self = nullptr;
        ASSERT_EQ(create(&incoming, &outgoing, self), "ok");
        Arguments open;
        open.cells[3].setBool(c.server);
        for (int round = 0; round < 2; round++) {
            EXPECT_EQ(callOn(remoteCallPipeOpen, *self, open, 4), c.open);
            Arguments none;
            if (c.open != "ok") {
                EXPECT_EQ(callOn(remoteCallPipeEstablish, *self, none, 0),
                          "/IllegalArgumentException RCP NOT ESTABLISHED");
                continue;
            }
            ValueCell answer;
            remoteCallPipeEstablish(context, *self, none.window(0), answer);
            EXPECT_EQ(takeRaised(), "");
            EXPECT_EQ(answer.payload.i32, c.establish);
            EXPECT_EQ(callOn(remoteCallPipeGetAsyncInput, *self, none, 0), "ok");
            EXPECT_EQ(peerOf(*self)->server, c.server);
        }
        Arguments none;
        EXPECT_EQ(callOn(remoteCallPipeClose, *self, none, 0), "ok");
        EXPECT_EQ(callOn(remoteCallPipeGetAsyncInput, *self, none, 0),
                  "/IllegalArgumentException RCP NOT ESTABLISHED");
        if (c.open == "ok") {
            EXPECT_EQ(callOn(remoteCallPipeOpen, *self, open, 4), "ok") << "opens again after close";
        }
    }
}

// An object whose create native never ran has no peer: every other native
// raises instead of reaching the engine; a receiver without fields too.
TEST_F(RemoteCallPipeTest, NativesOnAnUnconstructedPeerRaise) {
    Value& unconstructed = newPipeObject();
    ValueCell plain;
    plain.setInt(3);
    Arguments args;
    args.cells[0].setLong(1);
    args.cells[1].setInt(1);
    for (NativeHandler handler : {remoteCallPipeEstablish, remoteCallPipeEstablishOn, remoteCallPipeGetRoundTripTime,
                                  remoteCallPipeGetPeerTime, remoteCallPipeSetStreamMode, remoteCallPipeClose,
                                  remoteCallPipeOpen, remoteCallPipeGetAsyncInput}) {
        EXPECT_EQ(callOn(handler, unconstructed, args, 2), "/IllegalArgumentException object is nilptr");
        EXPECT_EQ(callOn(handler, plain, args, 2), "/IllegalArgumentException can't found field");
    }
    EXPECT_EQ(callOn(remoteCallPipeFinalize, unconstructed, args, 0), "ok");
}

// Quillon never hands the byte stream to the handler, whatever object it
// is: bytes pass unchanged and each delivery is one whole frame.
TEST_F(RemoteCallPipeTest, QuillonRunsNoCodec) {
    if (!kQuillon)
        GTEST_SKIP() << "Tessar runs the handler's codec";
    Value& handler = newPipeObject();  // its methods would answer anything but the defaults
    ValueCell service;
    PipeCallback callback(context->runtime, true, FunctionTable{}, handler, service);
    const uint8_t bytes[] = {1, 2, 3, 4, 5};
    std::vector<uint8_t> out = {9};
    EXPECT_EQ(callback.getDecodeLength(bytes, 5), 5);
    EXPECT_EQ(callback.onEncode(1, bytes, 5, out), -1);
    EXPECT_EQ(callback.onDecode(1, bytes, 5, out), -1);
    EXPECT_EQ(out, std::vector<uint8_t>{9});
    EXPECT_EQ(takeRaised(), "");
}

// A reply's first parameter becomes the function's result by its return
// kind; one that cannot be that result is refused.
TEST_F(RemoteCallPipeTest, RepliesConvertByTheReturnKind) {
    using rcp::ParamPacket;
    const int32_t ints[] = {1, -2};
    const std::string list = stringList({"ab", ""}, 2);
    struct Case {
        const char* name;
        uint8_t kind;
        void (*fill)(ParamPacket&, const void*);
        const void* data;
        std::string expected;  // "refused": not a result of the kind
    };
    const Case cases[] = {
        {"int", kTagInt, [](ParamPacket& p, const void*) { p.putInt(7); }, nullptr, "int:7"},
        {"long", kTagLong, [](ParamPacket& p, const void*) { p.putLong(-3); }, nullptr, "long:-3"},
        {"float", kTagFloat, [](ParamPacket& p, const void*) { p.putFloat(1.5f); }, nullptr, "float:1.500000"},
        {"double", kTagDouble, [](ParamPacket& p, const void*) { p.putDouble(2.25); }, nullptr, "double:2.250000"},
        {"bool", kTagBool, [](ParamPacket& p, const void*) { p.putBool(true); }, nullptr, "bool:1"},
        {"char", kTagChar, [](ParamPacket& p, const void*) { p.putChar(0x41); }, nullptr, "char:65"},
        {"string", kTagString, [](ParamPacket& p, const void*) { p.putString("hi", 2); }, nullptr, "string:hi"},
        {"no string", kTagString, nullptr, nullptr, "null"},
        {"no int", kTagInt, nullptr, nullptr, "refused"},
        {"no bool", kTagBool, nullptr, nullptr, "refused"},
        {"string from an int", kTagString, [](ParamPacket& p, const void*) { p.putInt(5); }, nullptr, "refused"},
        {"int from a string", kTagInt, [](ParamPacket& p, const void*) { p.putString("5", 1); }, nullptr, "refused"},
        {"int[]", kArrayKind + kTagInt,
         [](ParamPacket& p, const void* d) { p.putTypedBlob(rcp::kParamInt, d, 8); }, ints, "array4[1,-2]"},
        {"no int[]", kArrayKind + kTagInt, nullptr, nullptr, "null"},
        {"int[] from bytes", kArrayKind + kTagInt,
         [](ParamPacket& p, const void* d) { p.putTypedBlob(rcp::kParamByte, d, 8); }, ints, "refused"},
        {"int[] with a partial element", kArrayKind + kTagInt,
         [](ParamPacket& p, const void* d) { p.putTypedBlob(rcp::kParamInt, d, 6); }, ints, "refused"},
        {"int[] from a string", kArrayKind + kTagInt,
         [](ParamPacket& p, const void*) { p.putString("abcd", 4); }, nullptr, "refused"},
        {"byte[] from a plain blob", kArrayKind + kTagByte,
         [](ParamPacket& p, const void*) { p.putBlob("ab", 2); }, nullptr, "array1[97,98]"},
        {"String[]", kArrayKind + kTagString,
         [](ParamPacket& p, const void* d) {
             auto* l = static_cast<const std::string*>(d);
             p.putTypedBlob(rcp::kParamString, l->data(), uint32_t(l->size()));
         },
         &list, "array9[ab,]"},
        {"String[] from a string", kArrayKind + kTagString,
         [](ParamPacket& p, const void*) { p.putString("ab", 2); }, nullptr, "refused"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ParamPacket* reply = ParamPacket::obtain();
        ASSERT_NE(reply, nullptr);
        if (c.fill)
            c.fill(*reply, c.data);
        ValueCell result;
        bool converted = rcpReplyToValue(context, c.kind, reply, result);
        EXPECT_EQ(converted ? resultText(result) : "refused", c.expected);
        ParamPacket::release(reply);
    }
}

// String lists whose counts or lengths do not fill the payload exactly.
TEST_F(RemoteCallPipeTest, MalformedStringListsAreRefused) {
    const std::string cases[] = {
        stringList({"ab"}, 2),                       // fewer elements than counted
        stringList({"ab"}, 1) + "x",                 // a byte left over
        stringList({"ab"}, 1).substr(0, 9),          // an element cut short
        stringList({}, 0xFFFFFFFFu),                 // a count near 2^32
        std::string("\1\0", 2),                      // no whole count
    };
    for (const std::string& list : cases) {
        rcp::ParamPacket* reply = rcp::ParamPacket::obtain();
        ASSERT_NE(reply, nullptr);
        reply->putTypedBlob(rcp::kParamString, list.data(), uint32_t(list.size()));
        ValueCell result;
        EXPECT_FALSE(rcpReplyToValue(context, kArrayKind + kTagString, reply, result)) << list.size();
        rcp::ParamPacket::release(reply);
    }
}

// A proxy stub sends argument 0 as the handle and the rest as parameters;
// a null is not sent, String[] elements go as they are.
TEST_F(RemoteCallPipeTest, AVoidStubSendsItsArgumentsAndReturnsAtOnce) {
    Value& self = pipeWith({kVoidKind}, true);
    ValueCell strings;
    ByteString items[] = {ByteString::borrow("ab", 2)};
    ArrayRef array(newArray());
    ASSERT_TRUE(array->initStrings(context, items, 1));
    strings.setObject(array.get());
    Arguments args;
    args.cells[0].setLong(0x55);
    args.cells[1].setInt(7);
    setNullObject(args.cells[2]);
    args.cells[3].setString("text", 4);
    args.cells[4].assign(strings);
    EXPECT_EQ(callOn(remoteCallProxy(0), self, args, 5), "ok");
    ASSERT_EQ(wire.sent.size(), 1u);
    EXPECT_EQ(wire.handles[0], 0x55u);
    rcp::ParamPacket* sent = rcp::ParamPacket::obtain();
    ASSERT_EQ(sent->decode(wire.sent[0].data(), wire.sent[0].size(), *peerOf(self)->pipe),
              int64_t(wire.sent[0].size()));
    EXPECT_EQ(sent->callId(), rcp::kServerCallBase | 0);
    ASSERT_EQ(sent->paramCount(), 3u);
    EXPECT_EQ(sent->param(0)->value, 7u);
    EXPECT_EQ(sent->text(*sent->param(1)), "text");
    const rcp::ParamSlot* list = sent->param(2);
    EXPECT_EQ(list->elementTag, rcp::kParamString);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(sent->payload(*list)), list->length),
              stringList({"ab"}, 1));
    rcp::ParamPacket::release(sent);
}

// Calls that cannot succeed raise the failure status instead of a result;
// a packet that cannot go on the wire is refused before sending, void or not.
TEST_F(RemoteCallPipeTest, StubsRaiseWhatTheCallCannotDo) {
    Value& server = pipeWith({kVoidKind}, true);
    std::string big(30000, 'x');
    Arguments args;
    args.cells[0].setLong(1);
    for (int i = 1; i <= 3; i++)
        args.cells[i].setString(big.data(), big.size());
    EXPECT_EQ(callOn(remoteCallProxy(0), server, args, 4), "/IllegalArgumentException RCP FATAL:0xF5000000");
    EXPECT_TRUE(wire.sent.empty());

    Value& client = pipeWith({kTagInt, kArrayKind + kTagInt}, false);  // never established: no transport
    Arguments one;
    one.cells[0].setLong(1);
    one.cells[1].setInt(2);
    EXPECT_EQ(callOn(remoteCallProxy(0), client, one, 2), "/IllegalArgumentException RCP FATAL:0xFF000000");
    EXPECT_EQ(callOn(remoteCallProxy(1), client, one, 2), "/IllegalArgumentException RCP FATAL:0xFF000000");

    EXPECT_EQ(callOn(remoteCallPipeClose, client, one, 0), "ok");
    EXPECT_EQ(callOn(remoteCallProxy(0), client, one, 2), "/IllegalArgumentException RCP NOT ESTABLISHED");
    Value& unconstructed = newPipeObject();
    EXPECT_EQ(callOn(remoteCallProxy(9), unconstructed, one, 2), "/IllegalArgumentException object is nilptr");
}

} // namespace
} // namespace mrvm::test
