// The defaults of /IRCPEventHandler's byte-stream natives: bytes pass
// unchanged and each delivery is one frame.
#include <gtest/gtest.h>

#include "natives/remote/remote_call_classes.h"
#include "tests/runtime/core/argument_page.h"

namespace mrvm {
namespace {

TEST(IRCPEventHandlerDefaults, CodecsPassAndDecodeLengthIsTheDelivery) {
    struct Case {
        const char* name;
        NativeHandler handler;
        int32_t expected;
    };
    const Case cases[] = {
        {"onDecode", ircpEventHandlerOnDecode, -1},
        {"onEncode", ircpEventHandlerOnEncode, -1},
        {"getDecodeLength", ircpEventHandlerGetDecodeLength, kQuillon ? -1 : 4242},
    };
    for (const Case& c : cases) {
        test::Arguments args;
        args.cells[0].setLong(0);
        args.cells[2].setInt(4242);
        args.cells[3].setInt(7);
        Value receiver{};
        receiver.initEmpty();
        Value result{};
        result.initEmpty();
        c.handler(nullptr, receiver, args.window(4), result);
        ASSERT_EQ(result.tag, kTagInt) << c.name;
        EXPECT_EQ(result.payload.i32, c.expected) << c.name;
    }
}

// The connection defaults leave the result unset: the engine reads false,
// so a handler that does not override onNewInstance refuses everyone.
TEST(IRCPEventHandlerDefaults, ConnectionEventsSetNoResult) {
    for (NativeHandler handler : {ircpEventHandlerOnNewInstance, ircpEventHandlerOnDeleteInstance,
                                  ircpEventHandlerOnAccessFailed, ircpEventHandlerOnTimeout}) {
        test::Arguments args;
        args.cells[0].setLong(5);
        args.cells[1].setInt(3);
        Value receiver{};
        receiver.initEmpty();
        Value result{};
        result.initEmpty();
        handler(nullptr, receiver, args.window(2), result);
        EXPECT_EQ(result.tag, kTagEmpty);
    }
}

} // namespace
} // namespace mrvm
