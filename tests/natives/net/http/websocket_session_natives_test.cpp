// /WebSocketSession over a connection made here: the server's end of a
// socket pair (no hub, no daemon) and a request whose daemon connection is
// a stand-in that the natives tested here never reach.
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "natives/net/http/http_engine.h"
#include "natives/net/http/ws_hub.h"
#include "runtime/core/support.h"
#include "tests/natives/net/net_natives_fixture.h"

namespace mrvm::test {
namespace {

// Compared whole with what raised() returns: the exception's type, a space, then its message.
constexpr const char* kClosed = "/IllegalArgumentException Session is closed!";

// The fixture holds one count on the connection and the session object holds another, so both must
// be dropped before the connection can go. A test talks to the natives through `on` and plays the
// client by reading the other end of the pair.
class WebSocketSessionNatives : public NetNatives {
protected:
    // The base comes first because objectFor needs its context and cells.
    void SetUp() override {
        NetNatives::SetUp();
        site = new XWebsite;
        site->sessions.maxSessions = 4;
        connection = connect(client);
        session = &objectFor(connection);
    }
    // The site goes last, because the connection's request still points at it.
    void TearDown() override {
        NetNatives::TearDown();  // the objects' finalizers drop their counts
        connection->release();
        if (client >= 0)
            ::close(client);
        delete site;
    }

    // Hands pair[0] to the connection and pair[1] to the caller, who closes it. The caller also
    // owns one count on the returned connection and must release it; the request is left to the
    // connection, and nothing in the fixture releases it.
    WebSocketConnection* connect(int& clientEnd) {
        int pair[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        clientEnd = pair[1];
        auto* request = new HttpRequestContext;
        request->site = site;
        request->url = "/chat";
        request->host = "alpha";
        request->target = "/chat?room=7";
        request->args["room"].push_back("7");
        // Only the address matters: a non-null pointer makes the request look attached to a daemon
        // until close() is called on it. Nothing may dereference it as a real connection.
        request->connection.store(reinterpret_cast<MHD_Connection*>(&standIn));
        return new WebSocketConnection(pair[0], nullptr, request);
    }
    // The value lives in a fixture cell, so the reference stays good after this returns.
    Value& objectFor(WebSocketConnection* peer) {
        Value& v = cell();
        newObjectWithPeer(context, classNamed("/WebSocketSession"), peer, v);
        return v;
    }
    // Overloaded natives are looked up with their parameter list in the name, as in
    // "sendBinary(/byte[])"; the others by bare name.
    Value& on(const char* name, std::initializer_list<Arg> arguments = {}) {
        return call(webSocketSessionNatives, name, *session, arguments);
    }
    // Loops because a stream socket may return fewer bytes than asked for. End of stream or an
    // error gives a shorter string, but while the server's end is open, asking for more than was
    // sent blocks the test.
    std::string received(size_t n) {
        std::string got(n, '\0');
        size_t have = 0;
        while (have < n) {
            ssize_t r = ::read(client, got.data() + have, n - have);
            if (r <= 0)
                break;
            have += size_t(r);
        }
        got.resize(have);
        return got;
    }

    // 1 or 0 for a bool answer, -1 for anything else.
    static int answerOf(const Value& v) { return v.tag == kTagBool ? (v.payload.i32 != 0) : -1; }

    int standIn = 0;
    int client = -1;
    XWebsite* site = nullptr;
    WebSocketConnection* connection = nullptr;
    Value* session = nullptr;
};

TEST_F(WebSocketSessionNatives, SendsCheckTheirArguments) {
    EXPECT_EQ(answerOf(on("WebSocketSession.sendText", {"hi"})), 1);
    // 0x81 is a final text frame, 0x02 its unmasked length.
    EXPECT_EQ(received(4), "\x81\x02hi");
    struct Case {
        const char* name;
        // The lists' arrays live as long as `refused` because it is a plain array initialized with
        // braces. A std::vector<Case> would copy the lists and leave them dangling.
        std::initializer_list<Arg> arguments;
        const char* raises;
    };
    // An empty `raises` means the call answers false and raises nothing; any other text means only
    // that some exception is raised, its wording not compared. With three bytes, offset 1 and
    // length 3 reach 4 and raise, while length 0 is merely refused.
    const Case refused[] = {
        {"WebSocketSession.sendText", {std::string("\xFF\xFE")}, ""},
        {"WebSocketSession.sendText", {Arg()}, ""},
        {"WebSocketSession.sendBinary(/byte[])", {Arg()}, ""},
        {"WebSocketSession.sendBinary(/byte[],/int,/int)", {Arg(), 0, 1}, ""},
        {"WebSocketSession.sendBinary(/byte[],/int,/int)", {bytes("abc"), 1, 0}, ""},
        {"WebSocketSession.sendBinary(/byte[],/int,/int)", {bytes("abc"), 1, 3}, "index"},
        {"WebSocketSession.sendBinary(/byte[],/int,/int)", {bytes("abc"), -1, 1}, "index"},
    };
    for (const Case& c : refused) {
        Value& answer = on(c.name, c.arguments);
        const std::string exception = raised();
        if (*c.raises) {
            EXPECT_NE(exception, "") << c.name;
        } else {
            EXPECT_EQ(exception, "") << c.name;
            EXPECT_EQ(answerOf(answer), 0) << c.name;
        }
    }
    EXPECT_EQ(answerOf(on("WebSocketSession.sendBinary(/byte[],/int,/int)", {bytes("abc"), 1, 2})), 1);
    EXPECT_EQ(answerOf(on("WebSocketSession.sendBinary(/byte[])", {bytes("xy")})), 1);
    // These must be the next bytes on the socket, so a refused send that had written anything
    // would show here. The literal is split because "\x02bc" would read b and c as further hex
    // digits.
    EXPECT_EQ(received(8), std::string("\x82\x02" "bc" "\x82\x02" "xy", 8));
    EXPECT_EQ(answerOf(on("WebSocketSession.isOpened")), 1);
}

TEST_F(WebSocketSessionNatives, CloseSendsCloseOnceThenSendsRaise) {
    EXPECT_EQ(answerOf(on("WebSocketSession.close")), 1);
    EXPECT_EQ(answerOf(on("WebSocketSession.close")), 0);
    // The payload 0x03E8 is 1000, the normal close code.
    EXPECT_EQ(received(4), std::string("\x88\x02\x03\xE8", 4));
    // The session counts as closed as soon as its own close is sent, with no answer from the
    // client.
    EXPECT_EQ(answerOf(on("WebSocketSession.isOpened")), 0);
    on("WebSocketSession.sendText", {"late"});
    EXPECT_EQ(raised(), kClosed);
    on("WebSocketSession.sendBinary(/byte[])", {bytes("x")});
    EXPECT_EQ(raised(), kClosed);
    on("WebSocketSession.getClientAddress");
    EXPECT_EQ(raised(), kClosed);
}

TEST_F(WebSocketSessionNatives, ReadsTheUpgradeRequest) {
    EXPECT_EQ(textOf(on("WebSocketSession.getUrl")), "/chat");
    EXPECT_EQ(textOf(on("WebSocketSession.getHost")), "alpha");
    EXPECT_EQ(textOf(on("WebSocketSession.getArg", {"room"})), "7");
    // A missing argument answers an object-tagged value, whereas a missing cookie below answers
    // empty text.
    EXPECT_EQ(on("WebSocketSession.getArg", {"none"}).tag, kTagObject);
    // The question mark is kept, and the text agrees with the request's target, "/chat?room=7".
    EXPECT_EQ(textOf(on("WebSocketSession.getQueryString")), "?room=7");
    EXPECT_EQ(textOf(on("WebSocketSession.getScheme")), "");
    EXPECT_EQ(textOf(on("WebSocketSession.getCookie", {"absent"})), "");
    on("WebSocketSession.setSession", {"user", "ann"});
    EXPECT_EQ(raised(), "");
    EXPECT_EQ(textOf(on("WebSocketSession.getSession", {"user"})), "ann");
    on("WebSocketSession.setUserData", {"kept"});
    EXPECT_EQ(textOf(on("WebSocketSession.getUserData")), "kept");
    on("WebSocketSession.WebSocketSession");
    EXPECT_EQ(raised(), "/IllegalArgumentException can not instance");

    // Once the daemon's connection is gone the session natives refuse.
    connection->request->close();
    // getQueryString is refused too, though it answered above while the connection was there.
    for (const char* name : {"WebSocketSession.getSession", "WebSocketSession.getServerName",
                             "WebSocketSession.getServerPort", "WebSocketSession.getQueryString"}) {
        on(name, {"user"});
        EXPECT_EQ(raised(), "/IllegalArgumentException request is closed!") << name;
    }
}

// Holds only while no other connection is made between the one from SetUp and this one.
TEST_F(WebSocketSessionNatives, IdsOfConsecutiveConnectionsDifferByOne) {
    int otherClient = -1;
    WebSocketConnection* other = connect(otherClient);
    Value& otherSession = objectFor(other);
    const int64_t first = longOf(on("WebSocketSession.getId"));
    const int64_t second = longOf(call(webSocketSessionNatives, "WebSocketSession.getId", otherSession, {}));
    EXPECT_EQ(second, first + 1);
    // Drops only this test's count; the object's own goes in the base's TearDown. That TearDown
    // closes just `client`, so this second client end is closed here.
    other->release();
    ::close(otherClient);
}

} // namespace
} // namespace mrvm::test
