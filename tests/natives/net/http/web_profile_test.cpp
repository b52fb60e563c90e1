// What the HTTP server does differently in Tessar and Quillon, built under
// both profiles: each row names Tessar's answer and Quillon's. Then
// Quillon's two-generation session table and its plain exception report,
// which both builds compile.
#include <gtest/gtest.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "natives/net/http/http_engine.h"
#include "runtime/core/build_profile.h"

namespace mrvm::test {
namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The Set-Cookie values of an answer to a request with the cookie a=1 and
// the session id S (new or not).
std::vector<std::string> setCookies(uint8_t newSession) {
    XWebsite site;
    HttpRequestContext request;
    request.site = &site;
    request.putCookie("a", "1");
    request.sessionId = "S";
    request.newSession = newSession;
    HttpResponseContext response;
    response.request = &request;
    std::vector<std::string> values = response.setCookieValues();
    request.connection.store(nullptr);
    return values;
}

// A request whose session cookie names an old session and which now has
// another: Tessar expires the old cookie.
std::vector<std::string> setCookiesAfterSessionChange() {
    XWebsite site;
    HttpRequestContext request;
    request.site = &site;
    request.cookies[site.cookieName()] = "OLD";
    request.sessionId = "NEW";
    HttpResponseContext response;
    response.request = &request;
    std::vector<std::string> values = response.setCookieValues();
    request.connection.store(nullptr);
    return values;
}

// Whether a started server runs a WebSocket hub (and so upgrades requests).
std::string hubAfterStart() {
    int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (probe < 0 || ::bind(probe, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        return "no port";
    ::close(probe);
    roHttpServer server;
    if (!server.start(MHD_USE_INTERNAL_POLLING_THREAD, ntohs(address.sin_port)))
        return "not started";
    std::string hub = server.hub.load() ? "hub" : "none";
    server.stop();
    return hub;
}

using Texts = std::vector<std::string>;

TEST(WebProfileDifferences, EachRowAnswersAsItsProfileDoes) {
    XWebsite site;
    SessionTable table;
    std::string errorPage = errorPageText("/missing", 1234, "10.0.0.7");
    struct Row {
        const char* what;
        Texts tessar;
        Texts quillon;
        Texts actual;
    } rows[] = {
        {"session cookie name", {"MSESSIONID"}, {"msessionid"}, {site.cookieName()}},
        {"WebSocket hub of a started server", {"hub"}, {"none"}, {hubAfterStart()}},
        {"default session time-out", {"1800000"}, {"150000"}, {std::to_string(table.timeout.load())}},
        {"cookies, the session not new", {"a=1"}, {"a=1", "msessionid=S"}, setCookies(0)},
        {"cookies, a new session", {"a=1", "MSESSIONID=S; Path=/; HttpOnly"}, {"a=1", "msessionid=S"}, setCookies(1)},
        {"an old session cookie", {"MSESSIONID=OLD; expires=Thu, 01 Jan 1970 00:00:00 GMT; max-age=0;"},
         {"msessionid=OLD", "msessionid=NEW"}, setCookiesAfterSessionChange()},
        {"error page banner", {"dark"}, {"plain"},
         {contains(errorPage, "<b>Url: </b>/missing") && contains(errorPage, "#1395E9")        ? "dark"
          : contains(errorPage, "Requset Url: /missing") && contains(errorPage, "NOT FOUND - 404") ? "plain"
                                                                                                 : errorPage}},
    };
    for (const Row& row : rows)
        EXPECT_EQ(row.actual, kQuillon ? row.quillon : row.tessar) << row.what;
    // Both pages carry the same values.
    for (const char* value : {"<title>404 NOT FOUND</title>", "1234", "10.0.0.7"})
        EXPECT_TRUE(contains(errorPage, value)) << value;
}

// ---------------------------------------------------------------------------
// Quillon's session table

class GenerationalSessions : public ::testing::Test {
protected:
    // Half the configured time-out and maximum, as configSession stores them.
    void SetUp() override {
        table.timeout.store(1000);
        table.maxSessions.store(0);
    }
    // The id the lookup left; the session is let go at once.
    std::string use(std::string id, int64_t now) {
        uint8_t isNew = 0;
        Session* session = table.findOrCreateGenerational(id, now, isNew);
        EXPECT_NE(session, nullptr);
        if (session)
            session->release();
        return id;
    }
    SessionTable table;
};

TEST_F(GenerationalSessions, IdsAreSixteenCharactersOfTheAlphabetAndNeverRepeat) {
    const std::string alphabet = "0123456789abcdefghigklmnopqrstuvwxyz";
    std::set<std::string> seen;
    for (int i = 0; i < 2000; i++) {
        std::string id = newShortSessionId();
        ASSERT_EQ(id.size(), 16u);
        EXPECT_EQ(id.find_first_not_of(alphabet), std::string::npos) << id;
        seen.insert(id);
    }
    // Ids drawn in the same millisecond differ: they come from no clock-seeded generator.
    EXPECT_EQ(seen.size(), 2000u);
}

TEST_F(GenerationalSessions, EveryRequestWithoutAKnownSessionGetsANewOne) {
    std::string first = use("", 0);
    EXPECT_EQ(first.size(), 16u);
    EXPECT_EQ(use(first, 10), first);
    // A client's id that names no session is replaced, never adopted.
    std::string other = use("chosen-by-client", 20);
    EXPECT_NE(other, "chosen-by-client");
    EXPECT_NE(other, first);
    EXPECT_EQ(table.count(), 2);
}

TEST_F(GenerationalSessions, ASessionLivesBetweenHalfAndAllOfTheTimeOut) {
    std::string id = use("", 0);
    // Half the time-out later the generations turn: the session is older, still known.
    EXPECT_EQ(use(id, 1000), id);
    // Its use moved it into the current generation; one turn later it is older again.
    std::string other = use("", 2000);
    EXPECT_NE(other, id);
    // Unused for two turns, it is gone: the same cookie gets a new session.
    use("", 3000);
    EXPECT_NE(use(id, 3001), id);
}

TEST_F(GenerationalSessions, AttributesStayWithTheSessionAcrossATurn) {
    std::string id;
    uint8_t isNew = 0;
    Session* session = table.findOrCreateGenerational(id, 0, isNew);
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(isNew, 1);
    Value value;
    value.initEmpty();
    value.setInt(7);
    session->setAttribute("n", value);
    session->release();
    value.clear();

    session = table.findOrCreateGenerational(id, 1500, isNew);
    ASSERT_NE(session, nullptr);
    Value read;
    read.initEmpty();
    session->getAttribute("n", read);
    EXPECT_EQ(read.tag, kTagInt);
    EXPECT_EQ(read.payload.i32, 7);
    read.clear();
    session->release();
}

TEST_F(GenerationalSessions, MoreSessionsThanHalfTheMaximumTurnTheGenerations) {
    table.maxSessions.store(2);
    std::string a = use("", 0);
    std::string b = use("", 1);
    std::string c = use("", 2);  // three in the current generation: the next lookup turns
    use("", 3);                  // a, b and c are older now
    EXPECT_EQ(use(a, 4), a);     // a is current again, with the session of time 3
    use("", 5);                  // three current again
    EXPECT_EQ(use(a, 6), a);     // the turn dropped b and c, not a
    EXPECT_NE(use(b, 7), b);
    EXPECT_NE(use(c, 8), c);
}

TEST_F(GenerationalSessions, ClearingEmptiesBothGenerations) {
    std::string a = use("", 0);
    use("", 1000);
    EXPECT_EQ(table.count(), 2);
    table.clearAll();
    EXPECT_EQ(table.count(), 0);
    EXPECT_NE(use(a, 1001), a);
}

// ---------------------------------------------------------------------------
// Quillon's exception report

TEST(PlainExceptionReport, MarkupInTheTraceIsEscapedBeforeBlanksAndLinesBecomeMarkup) {
    struct Case {
        const char* trace;
        const char* body;
    } cases[] = {
        {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
        {"a b\tc", "a&nbsp;b&nbsp;c"},
        {"one\ntwo", "one<br />two"},
        {"x < y\n", "x&nbsp;&lt;&nbsp;y<br />"},
        {"&nbsp;", "&nbsp;"},
    };
    const std::string head = "<div style=\"font-size:12px; color: #955;\">";
    for (const Case& c : cases) {
        std::string report = plainExceptionReport(c.trace);
        EXPECT_TRUE(contains(report, head + c.body + "<div /><hr/>")) << c.trace << "\n" << report;
        EXPECT_FALSE(contains(report, "<script>"));
        EXPECT_TRUE(report.starts_with("<div style=\"background-color: #888888;")) << report;
        EXPECT_TRUE(contains(report, "Exception report</b></div><hr/>"));
        EXPECT_TRUE(report.ends_with("</a></div>"));
    }
}

} // namespace
} // namespace mrvm::test
