// The HTTP server's engine without a daemon: Host cuts, URL patterns, the
// exception report, the error page, Set-Cookie values and session tables
// on a clock the tests set.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "natives/net/http/http_engine.h"

namespace mrvm::test {
namespace {

// A port is cut only where a colon outside brackets has digits behind it and a host before it:
// "alpha:8080" and "[::1]:80" both give 5. "alpha:" and ":80" keep their full lengths, 6 and 3.
TEST(HttpHost, TheHostIsCutAtItsPort) {
    struct Case {
        const char* host;
        size_t length;
    } cases[] = {
        {"", 0}, {"a", 0}, {"alpha:8080", 5}, {"alpha", 5}, {"[::1]:80", 5}, {"[::1]", 5}, {"80", 2}, {":80", 3},
        {"alpha:", 6},
    };
    for (const Case& c : cases)
        EXPECT_EQ(hostLength(c.host), c.length) << c.host;
}

// The regular expression is tried once, and its match must then cover the URL. With "/a|/a/b" the
// first alternative already matches the "/a" of "/a/b" and stops short, so the answer is no. With
// the alternatives swapped the longer one is tried first and fits.
TEST(HttpPattern, AMatchMustStartAtZeroAndCoverTheUrl) {
    struct Case {
        const char* pattern;
        const char* url;
        bool matches;
    } cases[] = {
        {"/api/.*", "/api/x", true},   {"/api/.*", "/api/", true},    {"/api/.*", "/apix", false},
        {"/api/.*", "/v/api/x", false}, {"/a|/a/b", "/a/b", false},   {"/a/b|/a", "/a/b", true},
        {"/hello", "/hello", true},     {"/hello", "/hello/", false},
    };
    for (const Case& c : cases) {
        UrlPattern pattern;
        std::string error;
        bool tooMany = false;
        ASSERT_TRUE(pattern.compile(c.pattern, error, tooMany)) << c.pattern;
        EXPECT_EQ(pattern.matchesWhole(c.url, std::strlen(c.url)), c.matches) << c.pattern << " " << c.url;
        // The compiled pattern is released by an explicit call, so each test that compiles one
        // ends with free.
        pattern.free();
    }
}

// A pattern of plain bytes is compared as text; any metacharacter keeps it
// a regular expression, also when the same record held a plain one before.
TEST(HttpPattern, PlainPatternsMatchOnlyTheirOwnText) {
    struct Case {
        const char* pattern;
        const char* url;
        bool matches;
    } cases[] = {
        {"/a.b", "/axb", true},  {"/x+", "/xxx", true},   {"/a{2}", "/aa", true},    {"^/h$", "/h", true},
        {"/a?", "/", true},      {"/(a)", "/a", true},    {"/[ab]", "/b", true},     {"/a|/b", "/b", true},
        {"/a\\d", "/a1", true}, {"/a*", "/aaa", true},  {"/hello", "/hell", false}, {"/hello", "/hellO", false},
        {"", "", true},          {"", "/", false},        {"/hello", "x/hello", false},
    };
    UrlPattern pattern;
    std::string error;
    bool tooMany = false;
    for (const Case& c : cases) {
        // Puts the record into its plain-text state before every case. If the next compile left
        // that state behind, "/a.b" would be compared as text and miss "/axb".
        ASSERT_TRUE(pattern.compile("/plain", error, tooMany));
        ASSERT_TRUE(pattern.compile(c.pattern, error, tooMany)) << c.pattern;
        EXPECT_EQ(pattern.matchesWhole(c.url, std::strlen(c.url)), c.matches) << c.pattern << " " << c.url;
    }
    pattern.free();
}

TEST(HttpPattern, GroupsAreLimitedAndErrorsReported) {
    std::string twenty;
    for (int i = 0; i < 20; i++)
        twenty += "(a)";
    UrlPattern pattern;
    std::string error;
    bool tooMany = false;
    EXPECT_TRUE(pattern.compile(twenty, error, tooMany));
    // Twenty groups are the most a pattern may have. The twenty-first makes compile fail with
    // tooMany set, which tells this failure from a syntax error.
    EXPECT_FALSE(pattern.compile(twenty + "(a)", error, tooMany));
    EXPECT_TRUE(tooMany);
    EXPECT_FALSE(pattern.compile("(", error, tooMany));
    // The flag was true from the call before, so compile must reset it and not merely set it.
    EXPECT_FALSE(tooMany);
    EXPECT_FALSE(error.empty());
    pattern.free();
}

// A pattern that backtracks without end on a long URL hits the match limit:
// no match, and the call returns.
TEST(HttpPattern, ALimitHitIsNoMatch) {
    UrlPattern pattern;
    std::string error;
    bool tooMany = false;
    ASSERT_TRUE(pattern.compile("/(a+)+b", error, tooMany));
    // Without a "b" in the URL the match must fail, but (a+)+ can split 40 letters in 2^39 ways,
    // and a backtracking matcher would try them one after another.
    std::string url = "/" + std::string(40, 'a') + "c";
    EXPECT_FALSE(pattern.matchesWhole(url.data(), url.size()));
    pattern.free();
}

// Escaping happens in one pass: "<" becomes "&lt;", whose ampersand is not escaped again. Spaces
// and tabs become "&nbsp;" so that the indentation of a trace survives in HTML.
TEST(HttpReport, LinesAreEscapedOnceAndMarked) {
    struct Case {
        const char* trace;
        const char* expected;
    } cases[] = {
        {"Message:oops", "<b style=\"color:#BB1D0C;\">Message:oop</b>s<br/>"},
        {"a < b", "a&nbsp;&lt;&nbsp;b<br/>"},
        {"x & y", "x&nbsp;&amp;&nbsp;y<br/>"},
        {"\"q\" 'r'", "&quot;q&quot;&nbsp;&#39;r&#39;<br/>"},
        {"<br />", "&lt;br&nbsp;/&gt;<br/>"},
        {"  ===> here", "<b style=\"color:#BB1D0C;\">&nbsp;&nbsp;===&gt;&nbsp;her</b>e<br/>"},
        {"Thread 7 ", "<b style=\"color:#293956;\">Thread&nbsp;7&nbsp</b>;<br/>"},
        {"a\tb", "a&nbsp;b<br/>"},
    };
    for (const Case& c : cases) {
        std::string page = exceptionReportPage(c.trace);
        // The expected text is searched together with what stands before and after it on the page,
        // so surplus output on either side fails the test too.
        EXPECT_NE(page.find(std::string("Exception report</b><br />") + c.expected + "</div>"), std::string::npos)
            << c.trace << "\n" << page;
    }
    // Every line of the trace ends in a break, the last one included, though no newline follows
    // it.
    EXPECT_NE(exceptionReportPage("a\nb").find("a<br/>b<br/></div>"), std::string::npos);
}

TEST(HttpErrorPage, PlaceholdersAreFilledInOnePass) {
    // The URL contains a placeholder itself. It must come out as typed, with only the HTML
    // characters escaped, while the page's own placeholder gets 10.0.0.7. Filling the placeholders
    // one after another would replace both.
    std::string page = errorPageText("/x<b>${CLIENTIP}&'\"", 1234, "10.0.0.7");
    EXPECT_NE(page.find("<title>404 NOT FOUND</title>"), std::string::npos);
    EXPECT_NE(page.find("/x&lt;b&gt;${CLIENTIP}&amp;&#39;&quot;"), std::string::npos) << page;
    EXPECT_NE(page.find("1234"), std::string::npos);
    EXPECT_NE(page.find("10.0.0.7"), std::string::npos);
    EXPECT_EQ(page.find("${CODE}"), std::string::npos);
}

TEST(HttpCookies, SetCookieValuesOnePerCookie) {
    XWebsite site;
    HttpRequestContext request;
    request.site = &site;
    request.putCookie("a", "1");
    request.putCookie("MSESSIONID", "ABC");
    // The second value for the same name replaces the first, so only "a=2" is sent.
    request.putCookie("a", "2");
    request.cookies["bb"] = "";
    request.cookies["c"] = "x,y";
    // The session cookie is taken out into sessionId. It is missing from the values below because
    // the session is not marked as new.
    EXPECT_EQ(request.sessionId, "ABC");
    HttpResponseContext response;
    response.request = &request;
    EXPECT_EQ(response.setCookieValues(), (std::vector<std::string>{"a=2", "c=x,y"}));

    request.sessionId = "0123456789ABCDEF0123456789ABCDEF";
    // Only a new session sends its id to the client, and its cookie comes after the ordinary ones.
    request.newSession = 1;
    std::vector<std::string> values = response.setCookieValues();
    ASSERT_EQ(values.size(), 3u);
    EXPECT_EQ(values[2], "MSESSIONID=0123456789ABCDEF0123456789ABCDEF; Path=/; HttpOnly");
    // The parameters replace the default "Path=/; HttpOnly" as a whole and are not added to it.
    response.cookieParams = "Path=/x";
    EXPECT_EQ(response.setCookieValues()[2], "MSESSIONID=0123456789ABCDEF0123456789ABCDEF; Path=/x");
    request.connection.store(nullptr);
}

// Names and values differ on "=": the first one ends the name, so a name cannot contain it, while
// "a=b" is a valid value. Separators, quotes, backslashes and control characters are refused in
// both.
TEST(HttpCookies, NamesAndValuesAreChecked) {
    struct Case {
        const char* text;
        bool name;
        bool value;
    } cases[] = {
        {"a", true, true}, {"", false, true}, {"a b", false, false}, {"a;b", false, false},
        {"a,b", false, false}, {"a\"", false, false}, {"a\\", false, false}, {"a=b", false, true},
        {"a\x01", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isCookieName(c.text), c.name) << c.text;
        EXPECT_EQ(isCookieValue(c.text), c.value) << c.text;
    }
}

class SessionTableTest : public ::testing::Test {
protected:
    // The id goes in as the client sent it and comes out as the session's real one. A session
    // answered carries a reference that the caller must release. The time is an argument, so
    // expiry needs no waiting.
    Session* use(std::string& id, int64_t now, uint8_t& isNew) { return table.findOrCreate(id, now, isNew); }
    SessionTable table;
};

// Sessions exist only once a maximum is set. With the table's defaults the call answers null and
// leaves the id and the flag untouched.
TEST_F(SessionTableTest, OffMeansNoSession) {
    std::string id;
    uint8_t isNew = 0;
    EXPECT_EQ(use(id, 1000, isNew), nullptr);
    EXPECT_EQ(id, "");
    EXPECT_EQ(isNew, 0);
}

TEST_F(SessionTableTest, TheTableKeepsItsMaximumAndReusesExpiredRoom) {
    table.maxSessions = 2;
    table.timeout = 1000;
    std::string ids[4];
    uint8_t isNew[4] = {};
    for (int i = 0; i < 2; i++) {
        Session* session = use(ids[i], 0, isNew[i]);
        ASSERT_NE(session, nullptr);
        session->release();
        EXPECT_EQ(ids[i].size(), 32u);
        EXPECT_EQ(ids[i].find_first_not_of("0123456789ABCDEF"), std::string::npos);
        EXPECT_EQ(isNew[i], 1);
    }
    EXPECT_NE(ids[0], ids[1]);
    // The age is 1000 - 0 = 1000, equal to the time-out, and a session expires only beyond it. The
    // table is full and the request goes without a session.
    EXPECT_EQ(use(ids[2], 1000, isNew[2]), nullptr) << "both live at exactly the time-out";
    Session* reused = use(ids[3], 1001, isNew[3]);
    ASSERT_NE(reused, nullptr);
    reused->release();
    // One millisecond later the room of an expired session is used again, so the count stays at 2.
    // The new session gets a fresh id, and the old id does not lead to it.
    EXPECT_EQ(table.count(), 2);
    EXPECT_NE(ids[3], ids[0]);
    EXPECT_NE(ids[3], ids[1]);
}

TEST_F(SessionTableTest, AnUnknownClientIdIsNotAdopted) {
    table.maxSessions = 2;
    std::string id = "ABC";
    uint8_t isNew = 0;
    Session* session = use(id, 0, isNew);
    ASSERT_NE(session, nullptr);
    session->release();
    // An id the table does not know is replaced by a generated one, so a client cannot choose the
    // id of its session.
    EXPECT_NE(id, "ABC");
    EXPECT_EQ(isNew, 1);
}

TEST_F(SessionTableTest, AnExpiredSessionLosesItsAttributesButKeepsItsId) {
    table.maxSessions = 1;
    table.timeout = 100;
    std::string id;
    uint8_t isNew = 0;
    Session* session = use(id, 0, isNew);
    ASSERT_NE(session, nullptr);
    session->attributes["x"] = new XSessionObject;
    session->release();
    std::string same = id;
    // The age is exactly the time-out of 100, so the session and its attribute are still there.
    // The use at 201 lies 101 after this one, just past the limit.
    session = use(same, 100, isNew);
    EXPECT_EQ(session->attributes.size(), 1u);
    session->release();
    session = use(same, 201, isNew);
    EXPECT_EQ(same, id);
    EXPECT_TRUE(session->attributes.empty());
    session->release();
}

// A session a request still uses survives clearing the table.
TEST_F(SessionTableTest, ClearingNeverFreesASessionInUse) {
    table.maxSessions = 1;
    std::string id;
    uint8_t isNew = 0;
    Session* session = use(id, 0, isNew);
    table.clearAll();
    // The table forgets the session at once, but the reference taken by the request keeps it
    // alive. One reference is left, and the release at the end drops it.
    EXPECT_EQ(table.count(), 0);
    session->attributes["y"] = new XSessionObject;
    EXPECT_EQ(session->refcount.load(), 1);
    session->release();
}

// A stored value replaces the earlier one; reading a missing name leaves the answer as it was.
TEST_F(SessionTableTest, AttributesAreReplacedAndMissingOnesLeaveTheAnswer) {
    table.maxSessions = 1;
    std::string id;
    uint8_t isNew = 0;
    Session* session = use(id, 0, isNew);
    ASSERT_NE(session, nullptr);
    Value value;
    value.initEmpty();
    value.setLong(1);
    session->setAttribute("n", value);
    value.setLong(2);
    session->setAttribute("n", value);
    Value answer;
    answer.initEmpty();
    // A marker value: it must still be 9 after the absent name is read, which shows that
    // getAttribute writes the answer only when it finds something.
    answer.setLong(9);
    session->getAttribute("absent", answer);
    EXPECT_EQ(answer.payload.i64, 9);
    session->getAttribute("n", answer);
    EXPECT_EQ(answer.payload.i64, 2);
    EXPECT_EQ(session->attributes.size(), 1u);
    answer.clear();
    value.clear();
    session->release();
}

TEST_F(SessionTableTest, RenameTakesAFreeIdOnly) {
    table.maxSessions = 2;
    std::string first;
    std::string second;
    uint8_t isNew = 0;
    use(first, 0, isNew)->release();
    use(second, 0, isNew)->release();
    std::string mine = first;
    // The wanted id belongs to the second session, so rename answers false and leaves the caller's
    // id as it was.
    EXPECT_FALSE(table.rename(mine, second, 0));
    EXPECT_EQ(mine, first);
    EXPECT_TRUE(table.rename(mine, "MINE", 0));
    EXPECT_EQ(mine, "MINE");
    // Renaming moves the existing entry to the new id. A leftover under the old one would make the
    // count 3.
    EXPECT_EQ(table.count(), 2);
}

} // namespace
} // namespace mrvm::test
