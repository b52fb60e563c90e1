// The HTTP client engine against a python3 peer: header splitting, the body
// hand-over across many reads, query and body building, redirects left
// alone, chunked bodies, time-outs, cancelling, a failed thread start, the
// counted lifetime, and HTTPS with verification on by default.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "natives/net/http_client.h"
#include "tests/natives/net/http_peer.h"

namespace mrvm::test {
namespace {

using rostl::ResponseHeader;
using rostl::roHttpRequest;

// A request that tells when it is destroyed, and can refuse to start its thread.
class Request : public roHttpRequest {
public:
    // The flag is borrowed and written when the request is destroyed, so it has to outlive the
    // last count; null means nobody watches.
    explicit Request(std::atomic<bool>* destroyed = nullptr) : destroyed(destroyed) {}
    bool failThreadStart = false;

protected:
    // Being protected, this keeps tests from deleting a request or declaring one as a local; they
    // create it with new and give it up through release().
    ~Request() override {
        if (destroyed)
            *destroyed = true;
    }
    // A refusal returns before the base is called, so no thread is created and start() meets the
    // same false that a real failure would give.
    bool startTransferThread() override { return failThreadStart ? false : roHttpRequest::startTransferThread(); }

private:
    std::atomic<bool>* destroyed;
};

// Owns one count of a request.
struct Held {
    Request* request;
    // The default argument is evaluated anew for each Held, so every plain "Held request;" gets
    // its own request and the count that came with it.
    explicit Held(Request* request = new Request()) : request(request) {}
    // The reset comes first because it ends a transfer that may still run; release() then gives up
    // the count. As a destructor this also runs when an ASSERT leaves the test early, so no
    // transfer is left talking to the peer when the fixture ends it.
    ~Held() {
        request->reset();
        request->release();
    }
    Request* operator->() const { return request; }
};

// Reads until read() answers 0. A failed transfer ends the same way as a complete one, so callers
// tell them apart by responseCode() and result. A read may fill less than the piece, hence only n
// bytes are appended.
std::string readAll(roHttpRequest& request, size_t piece = 1000) {
    std::string body;
    std::vector<char> buffer(piece);
    while (uint64_t n = request.read(buffer.data(), buffer.size()))
        body.append(buffer.data(), n);
    return body;
}

// The steps depend on each other in this order, and the first false stops the rest. True means
// only that the transfer was started: a refused connection or a time-out still gives true here and
// shows up later in result.
bool get(roHttpRequest& request, const std::string& url, bool insecure = false) {
    return request.createHandle() && request.prepareGet(url, insecure) && request.start();
}

bool post(roHttpRequest& request, const std::string& url, std::string_view body) {
    return request.createHandle() && request.preparePost(url, body, false) && request.start();
}

// Uses the steady clock so that a change of the system time during a test cannot distort the
// measured span.
int64_t millisSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// Each case feeds its pieces one after another and names the headers expected and the text that
// must stay in the buffer, because its line has not ended yet. For "X-D: 3\r\nX-E" that is one
// header and the rest "X-E".
TEST(HttpHeaderSplitting, LinesAreTrimmedAndTheStatusLineAndLinesWithoutColonSkipped) {
    struct Case {
        std::vector<std::string> pieces;
        std::vector<std::pair<std::string, std::string>> expected;
        std::string left;
    } cases[] = {
        {{"HTTP/1.1 200 OK\r\n"}, {}, ""},
        {{"Content-Type: text/html\r\n"}, {{"Content-Type", "text/html"}}, ""},
        {{"X-A:  b \t\r\n"}, {{"X-A", "b"}}, ""},
        {{"X-A: ", "b\r\n"}, {{"X-A", "b"}}, ""},  // one line in two deliveries
        {{"\r\n"}, {}, ""},                        // the end of the headers
        {{"X-B: 1\nX-C: 2\n"}, {{"X-B", "1"}, {"X-C", "2"}}, ""},
        {{"X-D: 3\r\nX-E"}, {{"X-D", "3"}}, "X-E"},
        {{"NoColon\r\n", " : empty name\r\n"}, {}, ""},
        {{"Location: http://h/a?b=c:d\r\n"}, {{"Location", "http://h/a?b=c:d"}}, ""},
    };
    for (const Case& c : cases) {
        // Buffer and headers are shared by the pieces of one case but fresh for the next. So "X-A:
        // " waits in the buffer without yielding a header until "b\r\n" completes the line.
        std::string buffer;
        std::vector<ResponseHeader> headers;
        for (const std::string& piece : c.pieces)
            rostl::splitHeaderLines(buffer, piece.data(), piece.size(), headers);
        // Copied into plain pairs, which can be compared with the expected list and printed when
        // they differ.
        std::vector<std::pair<std::string, std::string>> got;
        for (const ResponseHeader& h : headers)
            got.emplace_back(h.name, h.value);
        EXPECT_EQ(got, c.expected) << c.pieces[0];
        EXPECT_EQ(buffer, c.left) << c.pieces[0];
    }
}

TEST(HttpHeaderSplitting, CrLfAndNulBreakAHeaderLine) {
    // The last text needs its length of 3: built from the pointer alone, the view would end at the
    // NUL and hold just "a", which breaks nothing.
    for (std::string_view text : {std::string_view("a\rb"), std::string_view("a\nb"), std::string_view("a\0b", 3)})
        EXPECT_TRUE(rostl::breaksHeaderLine(text));
    EXPECT_FALSE(rostl::breaksHeaderLine("X-A: b\t c"));
}

// googletest builds a new fixture object for each test, so each one talks to its own peer process
// and none sees what another test left behind.
class HttpClient : public ::testing::Test {
protected:
    HttpPeer peer;
};

// Quillon's requests percent-encode their URL: controls, blanks, the bytes
// from 0x7F and the characters URLs may not hold bare; reserved ones stay.
TEST(HttpUrlEncoding, UnsafeBytesBecomeUpperCaseEscapesAndReservedOnesStay) {
    // The input is a std::string because some cases hold a NUL. Encoding goes byte by byte, so the
    // two bytes C3 A9 give two escapes, and a percent sign is itself escaped: "/%41" becomes
    // "/%2541", so a URL that is already encoded is encoded a second time.
    struct Case {
        std::string url;
        const char* encoded;
    } cases[] = {
        {"http://h:1/a b?q=1&r=2#f", "http://h:1/a%20b?q=1&r=2#f"},
        {"/\"%<>[\\]^`{|}", "/%22%25%3C%3E%5B%5C%5D%5E%60%7B%7C%7D"},
        {"/!$'()*+,;=@~-._:", "/!$'()*+,;=@~-._:"},
        {std::string("/\x01\t\x7f\x80\xff", 6), "/%01%09%7F%80%FF"},
        {std::string("/\0x", 3), "/%00x"},
        {"/\xc3\xa9", "/%C3%A9"},
        {"/%41", "/%2541"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rostl::percentEncodedUrl(c.url), c.encoded) << c.url;
}

TEST_F(HttpClient, ABodyIsHandedOverChunkByChunkInOrderThenReadsZero) {
    Held request;
    ASSERT_TRUE(get(*request.request, peer.url("/big?n=100000")));
    EXPECT_FALSE(request->start()) << "a second start while the transfer runs";
    std::string body = readAll(*request.request);
    ASSERT_EQ(body.size(), 100000u);
    // The pattern repeats every 251 bytes, which does not divide the 1000-byte pieces, so a lost,
    // doubled or swapped piece shows. Byte 1000 must be 1000 % 251 = 247; if the first piece came
    // twice, it would be 0.
    for (size_t i = 0; i < body.size(); i++)
        ASSERT_EQ(static_cast<unsigned char>(body[i]), i % 251) << i;
    // The old body serves as scratch space here; reading again after the end must answer 0 and not
    // wait.
    EXPECT_EQ(request->read(body.data(), 10), 0u);
    EXPECT_EQ(request->responseCode(), 200);
    EXPECT_EQ(request->contentLength(), 100000);
    EXPECT_EQ(request->result, 0);
}

TEST_F(HttpClient, EachRequestKeepsOneEasyHandleAtMost) {
    // The count is static and covers all requests, so the test compares against the value found at
    // the start instead of a fixed number.
    int64_t before = roHttpRequest::liveHandles();
    {
        Held request;
        // Even rounds get and odd rounds post on the same request. Each calls createHandle()
        // again, so the count stays at one more than before only if the former handle is given up.
        for (int i = 0; i < 5; i++) {
            bool started = i % 2 ? post(*request.request, peer.url("/echo"), "x")
                                 : get(*request.request, peer.url("/echo"));
            ASSERT_TRUE(started);
            readAll(*request.request);
            EXPECT_EQ(roHttpRequest::liveHandles(), before + 1) << "after request " << i;
        }
        // A reset drops the handle but leaves the request usable: the next get makes a new one,
        // which goes when Held leaves this scope.
        request->reset();
        EXPECT_EQ(roHttpRequest::liveHandles(), before);
        ASSERT_TRUE(get(*request.request, peer.url("/echo")));
        readAll(*request.request);
    }
    EXPECT_EQ(roHttpRequest::liveHandles(), before) << "destruction cleans the last handle up";
}

TEST_F(HttpClient, QueryIsBuiltFromTheCurrentFieldsOnly) {
    Held request;
    // The fields are set as b, a, cc and expected as a, b, cc: the query follows the order of the
    // names, not the order given here.
    request->formFields = {{"b", "2"}, {"a", "1"}, {"cc", "3"}};
    struct Case {
        const char* path;
        // A path that already has a query is continued with "&" instead of a second "?". The
        // fields stay set between the cases, yet each request must carry them once.
        const char* expected;
    } cases[] = {{"/echo", "GET /echo?a=1&b=2&cc=3"}, {"/echo?x=0", "GET /echo?x=0&a=1&b=2&cc=3"}};
    for (const Case& c : cases) {
        ASSERT_TRUE(get(*request.request, peer.url(c.path)));
        std::string body = readAll(*request.request);
        // The peer's echo begins with the request line, so the text before the first line break
        // shows the query as it was sent.
        EXPECT_EQ(body.substr(0, body.find('\n')), c.expected);
    }
    request->formFields.clear();
    ASSERT_TRUE(get(*request.request, peer.url("/echo")));
    std::string body = readAll(*request.request);
    EXPECT_EQ(body.substr(0, body.find('\n')), "GET /echo") << "a removed field is not sent again";
}

TEST_F(HttpClient, EachPostSendsExactlyItsBody) {
    Held request;
    // The same body twice and then an empty one: anything kept from an earlier post would show up
    // in the next echo.
    for (std::string_view sent : {"a=1&b=2", "a=1&b=2", ""}) {
        ASSERT_TRUE(post(*request.request, peer.url("/echo"), sent));
        std::string body = readAll(*request.request);
        // The echo holds the request's headers, a blank line and then the body, so the comparison
        // starts just after the blank line.
        EXPECT_EQ(body.substr(body.find("\n\n") + 2), sent);
        EXPECT_NE(body.find("Content-Type: application/x-www-form-urlencoded"), std::string::npos);
    }
}

TEST_F(HttpClient, AMultipartFormCarriesFieldsAndStreamedParts) {
    Held request;
    request->formFields = {{"a", "1"}};
    auto part = std::make_shared<rostl::FormPart>();
    part->stream = new rostl::roByteStream("file bytes", 10);
    // The part carries its own way to free the stream, matching the new above.
    part->dispose = [](rostl::roistream* s) { delete s; };
    part->fileName = "f.txt";
    part->contentType = "text/plain";
    request->fileParts["up"] = part;
    for (int round = 0; round < 2; round++) {  // a second post sends the part from its start again
        ASSERT_TRUE(post(*request.request, peer.url("/echo"), "ignored"));
        std::string body = readAll(*request.request);
        EXPECT_NE(body.find("Content-Type: multipart/form-data; boundary="), std::string::npos) << body;
        EXPECT_NE(body.find("name=\"a\"\r\n\r\n1\r\n"), std::string::npos) << body;
        EXPECT_NE(body.find("name=\"up\"; filename=\"f.txt\"\r\nContent-Type: text/plain\r\n\r\nfile bytes\r\n"),
                  std::string::npos)
            << body;
        // Once the form has a file part, the body is built from the fields and parts, and the text
        // passed to post() is not sent.
        EXPECT_EQ(body.find("ignored"), std::string::npos);
    }
}

TEST_F(HttpClient, HeaderLinesGoOutAndResponseHeadersComeBackInOrder) {
    Held request;
    request->headerLines = {"X-Mine: yes", "X-Other: 2"};
    request->userAgent = "merle-test";
    request->cookie = "k=v";
    ASSERT_TRUE(get(*request.request, peer.url("/echo")));
    std::string body = readAll(*request.request);
    for (const char* line : {"X-Mine: yes", "X-Other: 2", "User-Agent: merle-test", "Cookie: k=v"})
        EXPECT_NE(body.find(line), std::string::npos) << line << " in " << body;

    ASSERT_TRUE(get(*request.request, peer.url("/headers")));
    // start() returns while the transfer runs on its own thread, so the headers may not be there
    // yet; this waits for them without reading the body.
    request->waitForResponseInfo();
    std::string name, value, names;
    // Either output may be null when it is not wanted. The loop ends at the first index past the
    // last header, where the call answers false.
    for (size_t i = 0; request->responseHeaderAt(i, &name, nullptr); i++)
        names += name + ";";
    // The exact list also shows that the headers of the earlier /echo response on this request are
    // gone. Counting from 0, X-A is at index 3, which the next lookup uses.
    EXPECT_EQ(names, "Server;Date;Content-Type;X-A;Content-Length;");
    ASSERT_TRUE(request->responseHeaderAt(3, nullptr, &value));
    EXPECT_EQ(value, "b");
    ASSERT_TRUE(request->responseHeaderNamed("content-TYPE", &value));
    EXPECT_EQ(value, "text/html");
    EXPECT_FALSE(request->responseHeaderAt(request->responseHeaderCount(), &name, &value));
    EXPECT_EQ(readAll(*request.request), "ok");
}

TEST_F(HttpClient, RedirectsAreNotFollowedAndChunkedBodiesHaveNoLength) {
    Held request;
    ASSERT_TRUE(get(*request.request, peer.url("/redirect")));
    EXPECT_EQ(readAll(*request.request), "");
    EXPECT_EQ(request->responseCode(), 302);
    std::string location;
    EXPECT_TRUE(request->responseHeaderNamed("Location", &location));
    EXPECT_EQ(location, "/echo");

    ASSERT_TRUE(get(*request.request, peer.url("/chunked")));
    // Reading 3 bytes at a time takes at least five reads for these 13 bytes, so the text must
    // come out whole even when a read ends in the middle of a word.
    EXPECT_EQ(readAll(*request.request, 3), "one,two,three");
    // An unknown length is reported as -1, which keeps it apart from a body known to be empty.
    EXPECT_EQ(request->contentLength(), -1);
}

TEST_F(HttpClient, ATimeOutEndsASilentTransferWithoutACode) {
    Held request;
    request->connectTimeoutMs = request->totalTimeoutMs = 300;
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(get(*request.request, peer.url("/silent")));
    EXPECT_EQ(readAll(*request.request), "");
    // The bound is well above the 300 ms limit to allow for a slow machine, yet still fails if the
    // limit has no effect.
    EXPECT_LT(millisSince(start), 2000);
    EXPECT_EQ(request->responseCode(), 0);
    EXPECT_EQ(request->result, 28);  // CURLE_OPERATION_TIMEDOUT
}

// A response cut short is a failed transfer: no code, whatever came of it.
TEST_F(HttpClient, AResponseCutShortFinishesWithoutACode) {
    struct Case {
        const char* path;
        const char* body;
    } cases[] = {
        {"/cut-head", ""},
        {"/cut-body", ""},
    };
    const std::string firstPart(400, 'x');
    // The table keeps only a pointer into firstPart, so that string has to live, unchanged, until
    // the loop is done.
    cases[1].body = firstPart.c_str();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Held request;
        ASSERT_TRUE(get(*request.request, peer.url(c.path)));
        // The bytes that came before the cut are still handed to the reader; only the code and
        // result tell that the body is incomplete.
        EXPECT_EQ(readAll(*request.request), c.body);
        EXPECT_EQ(request->responseCode(), 0);
        EXPECT_NE(request->result, 0);
    }
}

TEST_F(HttpClient, ResetCancelsASilentTransferWithoutTimeOut) {
    Held request;
    ASSERT_TRUE(get(*request.request, peer.url("/silent")));
    // Gives the transfer time to reach the point where it waits for the silent peer, so that the
    // reset interrupts a wait and not just a start.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto start = std::chrono::steady_clock::now();
    request->reset();
    EXPECT_LT(millisSince(start), 2000);
    EXPECT_FALSE(request->running());
}

TEST_F(HttpClient, ResetWhileTheReaderDoesNotReadEndsTheTransfer) {
    Held request;
    ASSERT_TRUE(get(*request.request, peer.url("/big?n=1048576")));
    request->waitForResponseInfo();
    EXPECT_EQ(request->responseCode(), 200);
    request->reset();
    EXPECT_FALSE(request->running());
    char byte;
    // Body bytes that nobody read before the reset are not handed out afterwards; the read answers
    // 0 at once.
    EXPECT_EQ(request->read(&byte, 1), 0u);
}

TEST(HttpClientFailures, ARefusedConnectionOrAnotherSchemeFinishesWithoutACode) {
    struct Case {
        const char* url;
        int32_t result;
    } cases[] = {
        {"http://127.0.0.1:1/echo", 7},  // CURLE_COULDNT_CONNECT
        {"file:///etc/hostname", 1},     // CURLE_UNSUPPORTED_PROTOCOL: only http and https are spoken
    };
    for (const Case& c : cases) {
        Held request;
        // Even these failures let start() succeed, since they arise in the transfer itself; they
        // are seen in result after reading to the end.
        ASSERT_TRUE(get(*request.request, c.url));
        EXPECT_EQ(readAll(*request.request), "") << c.url;
        EXPECT_EQ(request->responseCode(), 0) << c.url;
        EXPECT_EQ(request->result, c.result) << c.url;
    }
}

TEST_F(HttpClient, AFailedThreadStartAnswersFalseAndLeavesNothingRunning) {
    Held request;
    request->failThreadStart = true;
    // The steps of get() are spelled out because its single bool could not tell a failed start,
    // which is wanted here, from a failed preparation.
    ASSERT_TRUE(request->createHandle() && request->prepareGet(peer.url("/echo"), false));
    EXPECT_FALSE(request->start());
    EXPECT_FALSE(request->running());
    char byte;
    EXPECT_EQ(request->read(&byte, 1), 0u);  // no wait for a transfer that never ran
    // There is nothing to compare: the check is that this call returns although no transfer will
    // ever deliver headers.
    request->waitForResponseInfo();
}

TEST_F(HttpClient, TheOwnerMayLetGoWhileTheTransferRunsAndTheLastCountFrees) {
    std::atomic<bool> destroyed{false};
    // Not wrapped in Held, whose reset would end the transfer before the count is given up. The
    // flag is atomic because the last count may be dropped on the transfer's thread.
    auto* request = new Request(&destroyed);
    ASSERT_TRUE(get(*request, peer.url("/big?n=1048576")));
    request->waitForResponseInfo();
    request->cancelWithoutWaiting();
    // After this the test has no count left and may not touch the request again; it can only watch
    // the flag.
    request->release();
    auto start = std::chrono::steady_clock::now();
    while (!destroyed && millisSince(start) < 5000)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(destroyed);
}

class HttpsClient : public ::testing::Test {
protected:
    // Must be declared before the peer: members are built in this order, so the files exist when
    // the peer starts, and destroyed in reverse, so the peer ends before the folder is removed.
    LocalhostCertificate certificate;
    HttpPeer peer{certificate.certificate(), certificate.key()};
};

TEST_F(HttpsClient, VerificationIsOnByDefaultAndInsecureTurnsItOff) {
    struct Case {
        const char* host;
        bool trustTheCertificate;
        bool insecure;
        long code;
    } cases[] = {
        {"localhost", false, false, 0},     // self-signed: not trusted by the system bundle
        {"localhost", false, true, 200},    // insecure: no checks
        {"localhost", true, false, 200},    // trusted
        {"127.0.0.1", true, false, 0},      // trusted, but another host name
    };
    for (const Case& c : cases) {
        Held request;
        if (c.trustTheCertificate)
            request->caBundle = certificate.certificate();
        // The start succeeds in all cases, as the checks happen during the transfer; a refused
        // certificate shows as code 0 once the reading has ended.
        ASSERT_TRUE(get(*request.request, peer.url("/echo", c.host, "https"), c.insecure));
        readAll(*request.request);
        EXPECT_EQ(request->responseCode(), c.code) << c.host << " trusted " << c.trustTheCertificate;
    }
}

} // namespace
} // namespace mrvm::test
