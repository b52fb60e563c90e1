// /HttpRequest's natives against the python3 peer: argument checks (header
// injection included), the raw body and the query of repeated requests, the
// body read through byte arrays, multipart parts from files and arrays, and
// an object dropped with its body unread.
#include <gtest/gtest.h>

#include <dirent.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "tests/natives/net/http_peer.h"
#include "tests/natives/net/net_natives_fixture.h"

namespace mrvm::test {
namespace {

// The tests call the request natives by name on runtime objects and judge them by what a loopback
// peer received or served. `request` builds an object, `run` calls a native on it, and `body`
// drains the response through the read native. The peer's /echo path sends the request back as
// text, so a test checks what went out by reading what came in. A response is read to its end, or
// the object reset, before the same object starts another request, because a get over an unread
// body answers false. Failures show either as a false result or as the exception text given by
// `raised`.
class HttpRequestNatives : public NetNatives {
protected:
    Value& request() { return made(httpRequestNatives, "HttpRequest.HttpRequest"); }
    Value& run(const char* name, Value& self, std::initializer_list<Arg> arguments = {}) {
        return call(httpRequestNatives, name, self, arguments);
    }
    // The whole body read through an array of `piece` bytes.
    std::string body(Value& self, int piece = 1000) {
        // The zero bytes just give the array its size. It is allocated once and each read
        // overwrites it from offset 0.
        Value& array = bytes(std::string(size_t(piece), '\0'));
        std::string all;
        // A read of 0 marks the end of the body and stops the loop. A read may fill less than the
        // array, so just its first n bytes are appended and leftovers of the previous read stay
        // out. With pieces of 1000 a body of 100000 bytes takes at least 100 reads that bring
        // data.
        while (int n = intOf(run("HttpRequest.read", self, {array, 0, piece})))
            all += bytesOf(array, size_t(n > 0 ? n : 0));
        return all;
    }
    // The echo's body (what the peer received), after its headers.
    std::string echoedBody(Value& self) {
        std::string all = body(self);
        // The first blank line ends the echoed headers, and the 2 steps over its two newlines to
        // the body's first byte. Taking the first one keeps a body whole even if it holds blank
        // lines itself.
        return all.substr(all.find("\n\n") + 2);
    }
    // A null reference is a value with the object tag and no object, so a value of another tag
    // does not pass for null.
    static bool isNull(const Value& v) { return v.tag == kTagObject && !v.payload.object; }

    HttpPeer peer;
};

TEST_F(HttpRequestNatives, BadArgumentsRaiseTheirMessagesAndHeaderBreaksAreRefused) {
    // A row names the native, the arguments in its declared order and the message expected after
    // the exception's class name. `Arg()` passes null, so a row such as the proxy with a null user
    // but the password "secret" shows that a password needs a user.
    struct Case {
        const char* native;
        std::vector<Arg> arguments;
        const char* raised;
    } cases[] = {
        {"HttpRequest.get", {Arg(), 0, false}, "url is nilptr"},
        {"HttpRequest.post", {Arg(), 0, false}, "url is nilptr"},
        {"HttpRequest.setProxy", {Arg(), 8080, 0, Arg(), Arg()}, "host is nilptr"},
        {"HttpRequest.setProxy", {"proxy", 8080, 0, Arg(), "secret"}, "invalid args"},
        {"HttpRequest.setProxy", {"proxy\r\nX: y", 8080, 0, Arg(), Arg()}, "args is invalid"},
        {"HttpRequest.setProxy", {"proxy", 8080, 0, "user\n", Arg()}, "args is invalid"},
        {"HttpRequest.putHeader", {Arg()}, "args is nilptr"},
        {"HttpRequest.putHeader", {"X-A: 1\r\nX-B: 2"}, "args is invalid"},
        {"HttpRequest.removeHeader", {Arg()}, "args is nilptr"},
        {"HttpRequest.setUserAgent", {"agent\n"}, "args is invalid"},
        {"HttpRequest.setCookie", {std::string("a=1\0b", 5)}, "args is invalid"},
        {"HttpRequest.setCookieInputFile", {Arg()}, "args is nilptr"},
        {"HttpRequest.putFormField(/String,/String)", {Arg(), "v"}, "args is invalid"},
        {"HttpRequest.putFormField(/String,/String)", {"n", Arg()}, "args is invalid"},
        {"HttpRequest.putFormField(/String,/String,/String,/String)", {"f", Arg(), Arg(), Arg()}, "args is invalid"},
        {"HttpRequest.putFormField(/String,/String,/String,/String)",
         {"f", Arg(), "text/plain\r\nX: y", "/etc/hostname"}, "args is invalid"},
        {"HttpRequest.putFormField(/String,/String,/String,/byte[])", {"f", "n", "t", Arg()}, "args is invalid"},
        {"HttpRequest.putFormField(/String,/String,/String,/Stream)", {"f", "n", "t", Arg()}, "args is invalid"},
        {"HttpRequest.removeField", {Arg()}, "args is invalid"},
    };
    for (const Case& c : cases) {
        // Each row gets a new object, so nothing that an earlier refused call did can change the
        // outcome of this one.
        Value& self = request();
        // The row's arguments are a vector whose length is known at run time, while `run` takes a
        // braced list, hence the direct call with pointer and count.
        Value& result = callOn(context, httpRequestNatives, c.native, self, c.arguments.data(), c.arguments.size(),
                               cell());
        EXPECT_EQ(raised(), std::string("/IllegalArgumentException ") + c.raised) << c.native;
        (void)result;
    }
    // `instanceOf` makes the object without running a constructor native, so there is no native
    // state behind it and a getter has to raise instead of reading through null.
    Value& bare = instanceOf("/HttpRequest");
    run("HttpRequest.getResponseCode", bare);
    EXPECT_EQ(raised(), "/IllegalArgumentException object is nilptr");
}

TEST_F(HttpRequestNatives, EachPostSendsExactlyTheCurrentRawBody) {
    Value& self = request();
    run("HttpRequest.putField(/String,/String)", self, {"a", "1"});
    Value& b2 = bytes("xb=2y");
    // The two numbers are offset and length: from "xb=2y", offset 3 and length 1 give "2", which
    // makes the field "b=2".
    run("HttpRequest.putField(/String,/byte[],/int,/int)", self, {"b", b2, 3, 1});
    // A null name puts the bare value into the body, with no "=". A null value, as in the next
    // call, adds nothing. The body is thus "a=1", "b=2" and "x" joined by "&" in the order they
    // were put.
    run("HttpRequest.putField(/String,/String)", self, {Arg(), "x"});
    run("HttpRequest.putField(/String,/String)", self, {"ignored", Arg()});
    // The second round shows that a post neither uses up the fields nor appends them to the body
    // of the previous one.
    for (int round = 0; round < 2; round++) {
        ASSERT_TRUE(run("HttpRequest.post", self, {peer.url("/echo"), 5000, false}).payload.boolean);
        EXPECT_EQ(echoedBody(self), "a=1&b=2&x") << "round " << round;
    }
    // Reset drops the fields, so the same object now posts an empty body.
    run("HttpRequest.reset", self);
    ASSERT_TRUE(run("HttpRequest.post", self, {peer.url("/echo"), 5000, false}).payload.boolean);
    EXPECT_EQ(echoedBody(self), "");
}

TEST_F(HttpRequestNatives, TheQueryFollowsTheFieldsAndRemoveFieldAnswersFalse) {
    Value& self = request();
    // The fields are put as b, then a, yet the query below reads a=1&b=2: it does not follow the
    // order of the puts.
    run("HttpRequest.putFormField(/String,/String)", self, {"b", "2"});
    run("HttpRequest.putFormField(/String,/String)", self, {"a", "1"});
    ASSERT_TRUE(run("HttpRequest.get", self, {peer.url("/echo"), 5000, false}).payload.boolean);
    std::string first = body(self);
    EXPECT_EQ(first.substr(0, first.find('\n')), "GET /echo?a=1&b=2");
    // The answer is false although the field existed. That the removal worked shows only in the
    // next request, whose line has neither the fields nor a "?".
    EXPECT_EQ(run("HttpRequest.removeField", self, {"a"}).payload.boolean, 0);
    EXPECT_EQ(run("HttpRequest.removeField", self, {"b"}).payload.boolean, 0);
    ASSERT_TRUE(run("HttpRequest.get", self, {peer.url("/echo"), 5000, false}).payload.boolean);
    std::string second = body(self);
    EXPECT_EQ(second.substr(0, second.find('\n')), "GET /echo");
}

TEST_F(HttpRequestNatives, TheBodyIsReadThroughArraysAndTheResponseDescribed) {
    Value& self = request();
    ASSERT_TRUE(run("HttpRequest.get", self, {peer.url("/big?n=100000"), 5000, false}).payload.boolean);
    // The first response is still unread, so a second get is refused. It must also leave that
    // response alone: the code and length checked next are those of the first request.
    EXPECT_FALSE(run("HttpRequest.get", self, {peer.url("/echo"), 5000, false}).payload.boolean);
    EXPECT_EQ(intOf(run("HttpRequest.getResponseCode", self)), 200);
    EXPECT_EQ(longOf(run("HttpRequest.getLength", self)), 100000);
    EXPECT_GT(longOf(run("HttpRequest.available", self, {true})), 0);
    // Two bytes are enough for the read of length 0 and, later, for a range that runs past the
    // array's end.
    Value& array = bytes("..");
    int64_t pending = longOf(run("HttpRequest.available", self, {false}));
    EXPECT_EQ(intOf(run("HttpRequest.read", self, {array, 0, 0})), 0);
    EXPECT_EQ(longOf(run("HttpRequest.available", self, {false})), pending) << "a read of 0 takes nothing";
    std::string all = body(self);
    ASSERT_EQ(all.size(), 100000u);
    // The peer's byte i is i mod 251, a period that does not divide the 1000-byte pieces: byte 0
    // is 0 but byte 1000 is 247. A lost, repeated or swapped piece therefore shows. The cast is
    // needed because values over 127 may be negative as plain char.
    for (size_t i = 0; i < all.size(); i++)
        ASSERT_EQ(static_cast<unsigned char>(all[i]), i % 251) << i;
    // Reading again after the end answers 0 once more instead of raising.
    EXPECT_EQ(intOf(run("HttpRequest.read", self, {array, 0, 2})), 0);
    // Offset 1 plus length 2 ends at 3, past the 2-byte array. The range is checked even though no
    // body is left to copy.
    run("HttpRequest.read", self, {array, 1, 2});
    EXPECT_NE(raised(), "");

    int count = intOf(run("HttpRequest.getResponseHeaderCount", self));
    EXPECT_GE(count, 3);
    // Valid indexes run from 0 to count - 1, so -1 and count are the nearest ones outside. Both
    // answer null, as does a null name.
    EXPECT_TRUE(isNull(run("HttpRequest.getResponseHeaderKey", self, {-1})));
    EXPECT_TRUE(isNull(run("HttpRequest.getResponseHeaderValue(/int)", self, {count})));
    EXPECT_EQ(textOf(run("HttpRequest.getResponseHeaderValue(/String)", self, {"content-length"})), "100000");
    EXPECT_TRUE(isNull(run("HttpRequest.getResponseHeaderValue(/String)", self, {Arg()})));
}

TEST_F(HttpRequestNatives, FilePartsComeFromLocalFilesAndArrays) {
    // The process id in the name keeps test runs going on at the same time out of each other's
    // folder.
    std::string folder = "/tmp/mrvm_http_parts_" + std::to_string(::getpid());
    ASSERT_EQ(std::system(("mkdir -p " + folder + "/sub").c_str()), 0);
    std::ofstream(folder + "/sub/f.txt") << "from a file";
    Value& self = request();
    // The path mixes "\" and "/", and the part must still be read from sub/f.txt, so a backslash
    // counts as a separator. With a null file name the part takes the path's last component,
    // "f.txt".
    EXPECT_TRUE(run("HttpRequest.putFormField(/String,/String,/String,/String)", self,
                    {"doc", Arg(), "text/plain", folder + "\\sub/f.txt"})
                    .payload.boolean);
    // A file that cannot be found answers false and must leave no part behind; the search for
    // "none" in the sent body checks that.
    EXPECT_FALSE(run("HttpRequest.putFormField(/String,/String,/String,/String)", self,
                     {"none", Arg(), Arg(), folder + "/missing"})
                     .payload.boolean);
    Value& data = bytes("from an array");
    // A given file name is cut to its last component too: "c:\x\a.bin" is sent as "a.bin".
    EXPECT_TRUE(run("HttpRequest.putFormField(/String,/String,/String,/byte[])", self,
                    {"arr", "c:\\x\\a.bin", Arg(), data})
                    .payload.boolean);
    ASSERT_TRUE(run("HttpRequest.post", self, {peer.url("/echo"), 5000, false}).payload.boolean);
    std::string sent = echoedBody(self);
    // The match runs over the line breaks on purpose: part headers, an empty line, the content and
    // the break before the next boundary must follow each other exactly.
    EXPECT_NE(sent.find("name=\"doc\"; filename=\"f.txt\"\r\nContent-Type: text/plain\r\n\r\nfrom a file\r\n"),
              std::string::npos)
        << sent;
    EXPECT_NE(sent.find("name=\"arr\"; filename=\"a.bin\"\r\n"), std::string::npos) << sent;
    EXPECT_NE(sent.find("\r\n\r\nfrom an array\r\n"), std::string::npos) << sent;
    EXPECT_EQ(sent.find("none"), std::string::npos);
    std::system(("rm -rf " + folder).c_str());
}

TEST_F(HttpRequestNatives, AProxyGetsTheAbsoluteUrl) {
    Value& self = request();
    int32_t proxyHttp = 0;
    // The peer itself plays the proxy. A user with a null password is accepted and sent with an
    // empty password.
    EXPECT_TRUE(run("HttpRequest.setProxy", self, {"127.0.0.1", peer.port, proxyHttp, "user", Arg()}).payload.boolean);
    // Names under .invalid never resolve, so this get can succeed only if the name is handed to
    // the proxy instead of being looked up here.
    ASSERT_TRUE(run("HttpRequest.get", self, {"http://example.invalid/page", 5000, false}).payload.boolean);
    std::string echoed = body(self);
    EXPECT_EQ(echoed.substr(0, echoed.find('\n')), "GET http://example.invalid/page");
    EXPECT_NE(echoed.find("Proxy-Authorization: Basic dXNlcjo="), std::string::npos) << echoed;  // "user:"
    run("HttpRequest.reset", self);
    ASSERT_TRUE(run("HttpRequest.get", self, {peer.url("/echo"), 5000, false}).payload.boolean);
    echoed = body(self);
    EXPECT_EQ(echoed.substr(0, echoed.find('\n')), "GET /echo") << "reset drops the proxy";
}

TEST_F(HttpRequestNatives, TheCookieJarIsWrittenAtResetAndReadBack) {
    std::string jar = "/tmp/mrvm_http_jar_" + std::to_string(::getpid());
    Value& self = request();
    run("HttpRequest.setCookieOutputFile", self, {jar});
    ASSERT_TRUE(run("HttpRequest.get", self, {peer.url("/cookie"), 5000, false}).payload.boolean);
    EXPECT_EQ(body(self), "set");
    // The jar is written by the reset, so the file is opened only after it.
    run("HttpRequest.reset", self);
    std::ifstream saved(jar);
    std::string text((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("\tk\tv"), std::string::npos) << text;

    // A second object shares nothing with the first but the jar file, so the cookie it sends must
    // have been read from there.
    Value& other = request();
    run("HttpRequest.setCookieInputFile", other, {jar});
    ASSERT_TRUE(run("HttpRequest.get", other, {peer.url("/echo"), 5000, false}).payload.boolean);
    EXPECT_NE(body(other).find("Cookie: k=v"), std::string::npos);
    std::remove(jar.c_str());
}

size_t threadCount() {
    // Linux lists one numbered entry per thread in this directory. Names starting with a dot, "."
    // and "..", are not counted, and a directory that cannot be opened gives 0.
    size_t n = 0;
    if (DIR* tasks = ::opendir("/proc/self/task")) {
        while (dirent* entry = ::readdir(tasks))
            n += entry->d_name[0] != '.';
        ::closedir(tasks);
    }
    return n;
}

// A get started as soon as the last one's body ended: the ending transfer
// lets its hold on the object go before the next one takes it.
TEST_F(HttpRequestNatives, RequestsStartedBackToBackHoldTheirObjectInTurn) {
    // The object is built by hand because `made` would leave the constructor's result, a second
    // reference, in a cell. Clearing that result here makes the final count of 1 meaningful.
    Value& self = instanceOf("/HttpRequest");
    run("HttpRequest.HttpRequest", self).clear();
    for (int i = 0; i < 40; i++) {
        // Nothing waits between the end of one body and the next get, so a transfer that still
        // held the object would show up as a refused get in one of the 40 rounds.
        ASSERT_TRUE(run("HttpRequest.get", self, {peer.url("/echo"), 5000, false}).payload.boolean) << i;
        ASSERT_EQ(body(self).substr(0, 9), "GET /echo") << i;
    }
    Object* object = asObject(self.payload.object);
    EXPECT_EQ(object->externalCount(), 1u) << "only the test's own reference is left";
}

TEST_F(HttpRequestNatives, AnObjectDroppedWithItsBodyUnreadEndsItsTransfer) {
    // Taken before the request, with the fixture's peer already built, so what comes on top
    // belongs to the transfer.
    size_t baseline = threadCount();
    {
        Value& self = instanceOf("/HttpRequest");
        run("HttpRequest.HttpRequest", self).clear();  // the constructor answers the receiver
        // The body is 1 MiB and none of it is read, so the transfer is still under way when the
        // object goes.
        ASSERT_TRUE(run("HttpRequest.get", self, {peer.url("/big?n=1048576"), 0, false}).payload.boolean);
        EXPECT_EQ(intOf(run("HttpRequest.getResponseCode", self)), 200);
        EXPECT_GT(threadCount(), baseline);
        self.clear();  // the last reference: the finalizer cancels without waiting
    }
    auto start = std::chrono::steady_clock::now();
    // The finalizer does not wait for the transfer, so its thread may outlive `clear` for a
    // moment. The count is polled every 10 ms for up to 2 seconds.
    while (threadCount() > baseline && millisSince(start) < 2000)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(threadCount(), baseline);
}

} // namespace
} // namespace mrvm::test
