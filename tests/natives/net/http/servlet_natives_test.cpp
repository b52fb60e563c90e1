// The request and response natives over records made here: a response
// that is never queued, a request whose connection is a stand-in that the
// natives tested here never reach.
#include <string>
#include <vector>

#include "natives/net/http/http_engine.h"
#include "runtime/core/support.h"
#include "tests/natives/net/net_natives_fixture.h"

namespace mrvm::test {
namespace {

// Runs the request and response natives on script objects whose C++ peers SetUp builds and links
// by hand: the response record points at the request, and the request at the site. The onRequest
// and onResponse helpers pass a call through the fixture to these objects, so SetUp has to run
// before them. A test then checks the answer or the raised text, and what the native left in the
// shared records. Tests also change those records directly, for example by clearing the connection
// or setting the session limit, to reach a state without a daemon.
class ServletNatives : public NetNatives {
protected:
    void SetUp() override {
        NetNatives::SetUp();
        site = new XWebsite;
        request = new HttpRequestContext;
        request->site = site;
        request->url = "/a";
        request->target = "/a?x=1&x=2";
        // A non-null connection is enough for the request to count as open. Once null is stored
        // here, getUrl raises "request is closed!".
        request->connection.store(reinterpret_cast<MHD_Connection*>(&standIn));
        record = new HttpResponseContext;
        record->request = request;
        requestObject = &objectFor("/HttpServletRequest", request);
        responseObject = &objectFor("/HttpServletResponse", record);
    }
    // Takes the links down in the order they point: the response record first, then the request it
    // refers to, then the site the request refers to. The connection is cleared before that, so
    // the finalizers no longer find the address of standIn in it.
    void TearDown() override {
        request->connection.store(nullptr);
        NetNatives::TearDown();  // the objects' finalizers drop their counts
        record->release();
        request->release();
        delete site;
    }

    // Makes an instance of the class at `path` with `peer` behind it, held in a fixture cell.
    // SetUp keeps the address of the returned reference, so the cell has to stay in place until
    // the test ends.
    Value& objectFor(const char* path, void* peer) {
        Value& v = cell();
        newObjectWithPeer(context, classNamed(path), peer, v);
        return v;
    }
    Value& onResponse(const char* name, std::initializer_list<Arg> arguments = {}) {
        return call(httpServletResponseNatives, name, *responseObject, arguments);
    }
    Value& onRequest(const char* name, std::initializer_list<Arg> arguments = {}) {
        return call(httpServletRequestNatives, name, *requestObject, arguments);
    }
    // Matches names without regard to case but returns each key as it was stored, so a test can
    // see which spelling survived a replacement.
    std::vector<std::string> headers(const char* name) {
        std::vector<std::string> found;
        for (const auto& [key, value] : record->headers)
            if (strcasecmp(key.c_str(), name) == 0)
                found.push_back(key + ": " + value);
        return found;
    }
    std::vector<std::string> texts(const Value& array) {
        std::vector<std::string> out;
        // A null answer becomes the single text "<null>", which keeps it apart from an empty
        // array, whose result is an empty vector.
        if (array.tag != kTagObject || !array.payload.object)
            return {"<null>"};
        auto* items = static_cast<Array*>(asObject(array.payload.object));
        for (int64_t i = 0; i < items->size(); i++)
            out.push_back(textOf(items->cells()[i]));
        return out;
    }

    // Only the address of this field is used, as the request's connection.
    int standIn = 0;
    XWebsite* site = nullptr;
    HttpRequestContext* request = nullptr;
    HttpResponseContext* record = nullptr;
    Value* requestObject = nullptr;
    Value* responseObject = nullptr;
};

TEST_F(ServletNatives, TheBodyTakesPrintsAndCheckedWrites) {
    onResponse("HttpServletResponse.print", {"a"});
    // The numbers are offset and length: 1 and 2 take "bc" out of "xbcx". Below, offset 2 with
    // length 3 would end at 5 in a 4-byte array, so that write raises and adds nothing.
    onResponse("HttpServletResponse.write", {bytes("xbcx"), 1, 2});
    EXPECT_EQ(raised(), "");
    onResponse("HttpServletResponse.write", {bytes("abcd"), 2, 3});
    EXPECT_NE(raised(), "");
    // This table lets a null array pass without an exception and without output, while printing a
    // null text raises. The body therefore ends as "a" plus "bc".
    onResponse("HttpServletResponse.write", {Arg(), 0, 1});
    EXPECT_EQ(raised(), "");
    onResponse("HttpServletResponse.print", {Arg()});
    EXPECT_EQ(raised(), "/NullPointerException");
    EXPECT_EQ(record->body, "abc");
}

// Quillon's write names a null array; its other writes take the same ranges.
TEST_F(ServletNatives, QuillonsWriteRefusesANullArray) {
    auto write = [&](std::initializer_list<Arg> arguments) {
        return call(httpServletResponseNativesQuillon, "HttpServletResponse.write", *responseObject, arguments);
    };
    write({Arg(), 0, 1});
    EXPECT_EQ(raised(), "/IllegalArgumentException canot create stream");
    write({bytes("xbcx"), 1, 2});
    EXPECT_EQ(raised(), "");
    write({bytes("abcd"), 2, 3});
    EXPECT_NE(raised(), "");
    EXPECT_EQ(record->body, "bc");
}

TEST_F(ServletNatives, StatusesOutsideTheAnsweredRangeAreRefused) {
    struct Case {
        int code;
        bool taken;
    } cases[] = {{0, false}, {99, false}, {100, false}, {101, false}, {1000, false}, {302, true}, {599, true}};
    for (const Case& c : cases) {
        // Reset for each case, so that a refused code must leave 200 behind and not the code an
        // earlier case stored.
        record->status = 200;
        onResponse("HttpServletResponse.setResponseCode", {c.code});
        EXPECT_EQ(raised(), c.taken ? "" : "/IllegalArgumentException invalid status code") << c.code;
        EXPECT_EQ(record->status, c.taken ? uint32_t(c.code) : 200u) << c.code;
    }
}

TEST_F(ServletNatives, HeadersAreCheckedReplacedAndAdded) {
    onResponse("HttpServletResponse.addHeader", {"x-a", "1"});
    onResponse("HttpServletResponse.addHeader", {"x-a", "2"});
    // addHeader keeps both earlier x-a entries; setHeader removes them whatever their case and
    // leaves one entry in the new spelling.
    onResponse("HttpServletResponse.setHeader", {"X-A", "3"});
    EXPECT_EQ(headers("x-a"), (std::vector<std::string>{"X-A: 3"}));
    onResponse("HttpServletResponse.setContentType", {"text/plain"});
    onResponse("HttpServletResponse.setContentType", {"text/html"});
    // setContentType adds an entry on each call and does not replace the earlier one, hence two.
    EXPECT_EQ(headers("content-type").size(), 2u);
    // A CR or LF in the name or the value is refused, since it would end the header line early and
    // let the rest pass as another header. An empty name is refused too.
    const char* bad[][2] = {{"X-B", "a\r\nInjected: 1"}, {"X-B", "a\nb"}, {"X\rB", "1"}, {"", "1"}};
    for (auto& header : bad) {
        onResponse("HttpServletResponse.addHeader", {header[0], header[1]});
        EXPECT_EQ(raised(), "/IllegalArgumentException invalid header") << header[1];
        onResponse("HttpServletResponse.setHeader", {header[0], header[1]});
        EXPECT_EQ(raised(), "/IllegalArgumentException invalid header") << header[1];
    }
    EXPECT_TRUE(headers("x-b").empty());
    // The explicit length of 3 carries the NUL into the text; a plain literal would stop at "a".
    // The refused call must also leave the earlier X-A entry as it was.
    onResponse("HttpServletResponse.setHeader", {"X-A", std::string("a\0b", 3)});
    EXPECT_EQ(raised(), "/IllegalArgumentException invalid header");
    EXPECT_EQ(headers("x-a"), (std::vector<std::string>{"X-A: 3"}));
    onResponse("HttpServletResponse.addHeader", {"X-C", Arg()});
    EXPECT_EQ(raised(), "/IllegalArgumentException value is null");
}

TEST_F(ServletNatives, CookiesAreCheckedAndTheSessionCookieIsLeftAlone) {
    onResponse("HttpServletResponse.setCookie", {"a", "1"});
    // Setting the session cookie's name raises nothing, yet the cookie list checked below holds
    // only a=1.
    onResponse("HttpServletResponse.setCookie", {"MSESSIONID", "X"});
    EXPECT_EQ(raised(), "");
    const char* bad[][2] = {{"a b", "1"}, {"a;", "1"}, {"b", "x;y"}, {"b", "x y"}, {"b", "\"q\""}, {"", "1"}};
    for (auto& cookie : bad) {
        onResponse("HttpServletResponse.setCookie", {cookie[0], cookie[1]});
        EXPECT_EQ(raised(), "/IllegalArgumentException invalid cookie") << cookie[0] << "=" << cookie[1];
    }
    EXPECT_EQ(record->setCookieValues(), (std::vector<std::string>{"a=1"}));
    // A null value takes back the cookie set earlier under that name, so the list becomes empty.
    onResponse("HttpServletResponse.setCookie", {"a", Arg()});
    EXPECT_TRUE(record->setCookieValues().empty());
}

TEST_F(ServletNatives, AClosedResponseRefusesAndSoDoesAClosedRequest) {
    record->open.store(false);
    onResponse("HttpServletResponse.print", {"a"});
    EXPECT_EQ(raised(), "/IllegalArgumentException response is closed!");
    record->open.store(true);
    request->connection.store(nullptr);
    onRequest("HttpServletRequest.getUrl");
    EXPECT_EQ(raised(), "/IllegalArgumentException request is closed!");
    // The request is still closed here, but the key is checked first, so a null key gets its own
    // message. setSessionId does not raise on a closed request.
    onRequest("HttpServletRequest.getArg", {Arg()});
    EXPECT_EQ(raised(), "/IllegalArgumentException key is null");
    onRequest("HttpServletRequest.setSessionId", {"ID"});
    EXPECT_EQ(raised(), "");
}

// Only a streamed form body has a processor of the servlet's own: a parsed
// or plain request answers false after the same range checks as reads.
TEST_F(ServletNatives, PostedDataIsParsedOnlyForAStreamedForm) {
    Value& answer = onRequest("HttpServletRequest.parsePostedData", {bytes("a=1"), 0, 3});
    EXPECT_EQ(raised(), "");
    EXPECT_TRUE(answer.tag == kTagBool && !answer.payload.i32);
    // For the 3-byte array, 2 + 2 ends at 4, one past the end; the other two pairs have a negative
    // offset and a negative length. Only the start of the message is compared.
    for (auto [offset, length] : {std::pair{2, 2}, std::pair{-1, 1}, std::pair{0, -1}}) {
        onRequest("HttpServletRequest.parsePostedData", {bytes("a=1"), offset, length});
        EXPECT_EQ(raised().rfind("/IndexOutOfBoundsException", 0), 0u) << offset << " " << length;
    }
    request->connection.store(nullptr);
    onRequest("HttpServletRequest.parsePostedData", {bytes("a=1"), 0, 3});
    EXPECT_EQ(raised(), "/IllegalArgumentException request is closed!");
}

TEST_F(ServletNatives, ArgumentsCookiesAndTheQuery) {
    request->args["b"] = {"1"};
    request->args["aa"] = {"2"};
    request->args["a"] = {"3", "4"};
    // The keys come back neither as inserted (b, aa, a) nor in plain alphabetical order (a, aa,
    // b): here the shorter names come first.
    EXPECT_EQ(texts(onRequest("HttpServletRequest.getArgKeys")), (std::vector<std::string>{"a", "b", "aa"}));
    EXPECT_EQ(texts(onRequest("HttpServletRequest.getArgs", {"a"})), (std::vector<std::string>{"3", "4"}));
    EXPECT_EQ(textOf(onRequest("HttpServletRequest.getArg", {"a"})), "3");
    EXPECT_TRUE(onRequest("HttpServletRequest.getArg", {"zz"}).isNullObject());
    // The query is cut from the target, not from the url, and keeps its question mark. A target
    // without one gives null.
    EXPECT_EQ(textOf(onRequest("HttpServletRequest.getQueryString")), "?x=1&x=2");
    request->target = "/a";
    EXPECT_TRUE(onRequest("HttpServletRequest.getQueryString").isNullObject());
    // A missing cookie reads as an empty text, unlike a missing argument, which is null. Asking
    // for it must not put a cookie on the response either.
    EXPECT_EQ(textOf(onRequest("HttpServletRequest.getCookie", {"nope"})), "");
    EXPECT_TRUE(record->setCookieValues().empty());
    EXPECT_EQ(textOf(onRequest("HttpServletRequest.getScheme")), "");
}

TEST_F(ServletNatives, SessionIdsAreCookieTextsAndAnnounced) {
    // Leaves room for a second session, so the count of 1 at the end shows that the second
    // accepted id did not add one.
    site->sessions.maxSessions = 2;
    struct Case {
        std::string id;
        // The longest id taken has 128 characters; 129 is refused. A refused id answers false and
        // leaves the request's id as it was.
        bool taken;
    } cases[] = {{";", false}, {"", false}, {"a b", false}, {std::string(129, 'A'), false},
                 {std::string(128, 'A'), true}, {"MINE", true}};
    for (const Case& c : cases) {
        std::string before = request->sessionId;
        Value& answer = onRequest("HttpServletRequest.setSessionId", {c.id});
        EXPECT_EQ(answer.tag == kTagBool && answer.payload.i32, c.taken) << c.id;
        EXPECT_EQ(request->sessionId, c.taken ? c.id : before) << c.id;
    }
    EXPECT_EQ(request->newSession, 1);
    EXPECT_EQ(site->sessions.count(), 1);
    onRequest("HttpServletRequest.setSessionId", {Arg()});
    EXPECT_EQ(raised(), "/NullPointerException");
}

TEST_F(ServletNatives, SessionValuesAreReplacedInPlace) {
    site->sessions.maxSessions = 1;
    // Reading a key before anything was stored gives null.
    EXPECT_TRUE(onRequest("HttpServletRequest.getSession", {"k"}).isNullObject());
    onRequest("HttpServletRequest.setSession", {"k", "one"});
    onRequest("HttpServletRequest.setSession", {"k", "two"});
    EXPECT_EQ(textOf(onRequest("HttpServletRequest.getSession", {"k"})), "two");
    EXPECT_EQ(request->newSession, 1);
    // The test never names an id, so this one of 32 characters was made by the natives.
    EXPECT_EQ(request->sessionId.size(), 32u);
}

} // namespace
} // namespace mrvm::test
