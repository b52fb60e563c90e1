// /Pattern and /Pattern/Result: the matches and groups a search records
// (against Python's re),
// progress past empty matches, a subject deep enough to exhaust the stack,
// result nodes that outlive their parents and later matches, the argument
// and peer checks, and one pattern shared by two threads.
#include <gtest/gtest.h>

#include <pthread.h>

#include <sstream>
#include <string>
#include <thread>

#include "natives/text/text_classes.h"
#include "tests/natives/text/class_natives_fixture.h"
#include "tests/natives/text/command_output.h"

namespace mrvm::test {
namespace {

// These are PCRE's own option bits, written out because no PCRE header is included here. They can
// be or-ed together, as in kCaseless | kUtf8.
constexpr int kUtf8 = 0x800;
constexpr int kCaseless = 0x1;
constexpr int kNoUtf8Check = 0x2000;
constexpr int kRecursionLimit = -21;  // PCRE_ERROR_RECURSIONLIMIT

// Wraps the natives so that a test can compile a pattern, search with it and compare the whole
// result tree as one string. compiled() checks by itself that nothing was raised. matchAll() and
// result() do not, so a test that expects an exception reads raised() after them.
class PatternNatives : public ClassNatives {
protected:
    // A new /Pattern compiled with the options (UTF-8 when none are given).
    Value& compiled(const char* source, int options = -1) {
        // Zero is a real option set (no UTF-8, case matters), so the marker for "none given" has
        // to be negative. A row with options 0 goes through the two-argument compiler.
        Value& made = options < 0 ? callStatic(patternNatives, "Pattern.Compile(/String)", {source})
                                  : callStatic(patternNatives, "Pattern.Compile(/String,/int)", {source, options});
        // EXPECT, not ASSERT: a fatal assertion returns without a value and so cannot stand in a
        // function that returns one.
        EXPECT_EQ(raised(), "") << source;
        return made;
    }
    // Start and length are bytes of the text, and a length of -1 reaches to its end. Recorded
    // offsets count from the start of the text, not of the window: "a" over "aaaa" from 1 for 2
    // bytes gives (1,2)(2,3).
    Value& matchAll(Value& pattern, const std::string& text, int start = 0, int length = -1, int options = 0) {
        return call(patternNatives, "Pattern.matchAll", pattern, {text, start, length, options});
    }
    Value& result(const char* name, Value& node, std::initializer_list<Arg> arguments = {}) {
        return call(patternResultNatives, name, node, arguments);
    }

    // A match list as its natives read it: "(start,end start,end ...)" per
    // match, groups from 0, then the error code.
    std::string shown(Value& list) { return shownOn(context, list); }

    // Static, with the context passed in and no fixture cells used, so that threads can call it
    // with a context of their own. It walks two levels with the same natives: the list's children
    // are matches, a match's children are its groups.
    static std::string shownOn(Context* on, Value& list) {
        std::string text;
        Value length, match, group, start, end, code;
        // These locals are not fixture cells, so they are made empty before a native writes to
        // them and cleared by hand before the return.
        for (Value* v : {&length, &match, &group, &start, &end, &code})
            v->initEmpty();
        callOn(on, patternResultNatives, "Pattern.Result.length", list, {}, length);
        for (int i = 0; i < length.payload.i32; i++) {
            callOn(on, patternResultNatives, "Pattern.Result.get", list, {i}, match);
            callOn(on, patternResultNatives, "Pattern.Result.length", match, {}, group);
            // The count is copied out first because the inner loop reuses the same Value for each
            // group node.
            int groups = group.payload.i32;
            text += "(";
            for (int g = 0; g < groups; g++) {
                callOn(on, patternResultNatives, "Pattern.Result.get", match, {g}, group);
                callOn(on, patternResultNatives, "Pattern.Result.start", group, {}, start);
                callOn(on, patternResultNatives, "Pattern.Result.end", group, {}, end);
                // A group that took no part in the match has start and end -1 and shows as
                // "-1,-1".
                text += (g ? " " : "") + std::to_string(start.payload.i32) + "," + std::to_string(end.payload.i32);
            }
            text += ")";
        }
        // The code follows a blank even when there are no matches, so an empty list that ended in
        // "no match" shows as " -1". A positive code is PCRE's count: the highest group set, plus
        // one.
        callOn(on, patternResultNatives, "Pattern.Result.errorCode", list, {}, code);
        text += " " + std::to_string(code.payload.i32);
        for (Value* v : {&length, &match, &group, &start, &end, &code})
            v->clear();
        return text;
    }
};

TEST_F(PatternNatives, MatchAllRecordsEveryMatchAndItsGroups) {
    struct Case {
        const char* pattern;
        int options;  // -1: the one-argument compiler (UTF-8)
        std::string text;
        int start, length;
        const char* shown;
    };
    // The last number tells how the search ended. "a(b)?c" over "ac" stops at the text's end with
    // 1, as only group 0 is set, while "(x)|(y)" over "y" gives 3, as group 2 is set although
    // group 1 is not. "a(b)?(c)" over "acx" stops at 2 with a byte left, so one more search runs
    // and its -1 is what remains. In the UTF-8 row the + repeats a two-byte character, hence the
    // byte range 1 to 5.
    const Case cases[] = {
        {"a(b)?", -1, "abab", 0, -1, "(0,2 1,2)(2,4 3,4) 2"},  // ends at the text's end: the last answer
        {"a(b)?(c)", -1, "acx", 0, -1, "(0,2 -1,-1 1,2) -1"},
        {"a(b)?c", -1, "ac", 0, -1, "(0,2 -1,-1) 1"},  // unset groups at the end are reported too
        {"(x)|(y)", -1, "y", 0, -1, "(0,1 -1,-1 0,1) 3"},
        {"x", -1, "abc", 0, -1, " -1"},
        {"a", -1, "aaaa", 1, 2, "(1,2)(2,3) -1"},
        {"A", kCaseless, "bab", 0, -1, "(1,2) -1"},
        {"A", 0, "bab", 0, -1, " -1"},
        {"\xC3\xA9+", -1, "a\xC3\xA9\xC3\xA9", 0, -1, "(1,5) 1"},
        {"\\d+", -1, "a1b22x", 0, -1, "(1,2)(3,5) -1"},
        {"a", -1, "a\xFF", 0, -1, " -10"},  // PCRE_ERROR_BADUTF8
        {"a", 0, "a\xFF", 0, -1, "(0,1) -1"},  // without UTF-8 the bytes are not checked
    };
    // The text is checked even when the search asks PCRE not to: PCRE's
    // behaviour on bad UTF-8 without its check is undefined.
    constexpr int kNoUtf8Check = 0x2000;
    for (const Case& k : cases) {
        Value& pattern = compiled(k.pattern, k.options);
        Value& list = matchAll(pattern, k.text, k.start, k.length);
        // Fatal, so that shown() does not walk a list whose search raised.
        ASSERT_EQ(raised(), "") << k.pattern;
        EXPECT_EQ(shown(list), k.shown) << k.pattern << " over " << k.text;
    }
    Value& pattern = compiled("\\w");
    // The text is checked as a whole before the search: the "a" at 0 would match, yet the broken
    // sequence after it leaves no match at all, only the code.
    EXPECT_EQ(shown(matchAll(pattern, "a\xC3", 0, -1, kNoUtf8Check)), " -10");
    Value& list = cell();
    // Pattern.match adds to a result the caller supplies, and that object needs its constructor
    // native run first. Without a node match refuses it, as ArgumentsAndPeersAreChecked shows.
    ASSERT_TRUE(classNamed("/Pattern/Result")->newInstance(context, list, true));
    result("Pattern.Result.Result", list);
    // The return value says only that there is no further offset (-1). The reason, bad UTF-8, is
    // found in the list's error code.
    EXPECT_EQ(intOf(call(patternNatives, "Pattern.match", pattern, {"\xC3", list, 0, -1, kNoUtf8Check})), -1);
    EXPECT_EQ(intOf(result("Pattern.Result.errorCode", list)), -10);
}

// After an empty match the search retries at the same place for a
// non-empty match, else steps one character (a whole UTF-8 sequence).
TEST_F(PatternNatives, EmptyMatchesMoveOn) {
    struct Case {
        const char* pattern;
        std::string text;
        const char* shown;
        // Defaults let most rows leave out the window and search the whole text.
        int start = 0, length = -1;
    };
    // "x*" over "axb": empty at 0, no non-empty match there, so step to 1; "x" at 1 to 2; empty at
    // 2; step to 3; empty at the end. With the lazy "a*?" the retry does succeed, so (0,0) is
    // followed by (0,1) from the same place. The step over "é" goes from 0 to 2, never into the
    // sequence. Its literal is split before "a" because a hex escape would otherwise take that
    // letter as another digit.
    const Case cases[] = {
        {"x*", "axb", "(0,0)(1,2)(2,2)(3,3) 1"},
        {"a*?", "aa", "(0,0)(0,1)(1,1)(1,2)(2,2) 1"},
        {"", "\xC3\xA9" "a", "(0,0)(2,2)(3,3) 1"},
        {"\\b", "ab cd", "(0,0)(2,2)(3,3)(5,5) 1"},
        {"", "", "(0,0) 1"},
        // A window shorter than the text: the empty match at its end, then "no match".
        {"a*", "baaac", "(0,0)(1,3)(3,3) -1", 0, 3},
        {"a", "aaa", "(0,1)(1,2)(2,3) 1"},  // a search past the last match leaves its answer
    };
    for (const Case& k : cases) {
        Value& pattern = compiled(k.pattern);
        EXPECT_EQ(shown(matchAll(pattern, k.text, k.start, k.length)), k.shown) << k.pattern;
    }
}

// Every match and group re.finditer reports, the empty match at the end of
// the text and the unset groups after the last one set included.
TEST_F(PatternNatives, MatchAllAgreesWithPythonRe) {
    std::string output;
    // The interpreter and the script come from macros set outside this file. Each line the script
    // prints holds a pattern, a text and the expected matches, separated by tabs.
    ASSERT_TRUE(commandOutput(std::string(MRVM_TEST_PYTHON) + " " + MRVM_PATTERN_CASES, output));
    std::istringstream lines(output);
    std::string line;
    int cases = 0;
    while (std::getline(lines, line)) {
        // A line without tabs is caught as well: npos + 1 wraps to 0, the second search also finds
        // nothing, and tab2 is npos.
        size_t tab1 = line.find('\t'), tab2 = line.find('\t', tab1 + 1);
        ASSERT_NE(tab2, std::string::npos) << line;
        std::string source = line.substr(0, tab1), text = line.substr(tab1 + 1, tab2 - tab1 - 1);
        std::string matches = line.substr(tab2 + 1);
        Value& pattern = compiled(source.c_str());
        std::string answer = shown(matchAll(pattern, text));
        // Python reports no error code, so the last blank and what follows it are cut off. It has
        // to be the last one, since blanks also separate groups: "(0,2 1,2) 2" becomes "(0,2
        // 1,2)", and " -1" becomes the empty string.
        EXPECT_EQ(answer.substr(0, answer.rfind(' ')), matches) << source << " over " << text;
        cases++;
    }
    // Without this a script that printed nothing would pass.
    EXPECT_GT(cases, 0);
}

// (a|b)*c recurses once per character: a long subject ends the search with
// PCRE's recursion-limit code, on the main stack and on a small one.
TEST_F(PatternNatives, DeepRecursionEndsWithAnErrorCode) {
    // There is no "c" in the subject, so the group repeats over the "a"s and the match can never
    // complete.
    std::string subject(100000, 'a');
    Value& pattern = compiled("(a|b)*c");
    EXPECT_EQ(shown(matchAll(pattern, subject)), " " + std::to_string(kRecursionLimit));
    // Pattern.test has no place for an error code: reaching the limit answers false and raises
    // nothing.
    Value& tested = callStatic(patternNatives, "Pattern.test", {subject, "(a|b)*c", 0, false});
    EXPECT_EQ(raised(), "");
    EXPECT_EQ(tested.tag, kTagBool);
    EXPECT_EQ(tested.payload.boolean, 0);

    // pthread passes a single pointer, so everything the thread reads, and the text it hands back,
    // travels in this struct. It lives on this test's stack, which is sound only because the
    // thread is joined before the test returns.
    struct Run {
        Runtime* runtime;
        Value* pattern;
        std::string* subject;
        std::string shown;
    } run{&runtime, &pattern, &subject, ""};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    // std::thread cannot set a stack size, hence pthread here. 256 KiB for 100000 characters is
    // under three bytes per level, so recursion without a limit could not fit.
    pthread_attr_setstacksize(&attributes, 256 * 1024);
    pthread_t thread;
    // The lambda captures nothing, which is what lets it convert to the plain function pointer
    // pthread_create takes.
    auto body = [](void* argument) -> void* {
        auto* r = static_cast<Run*>(argument);
        // The thread works in a context of its own, attached before the first native call. The way
        // out keeps an order: the list is cleared while the context is still attached, then the
        // context is detached and dropped.
        Context* own = r->runtime->newContext();
        attachThread(own);
        Value list;
        list.initEmpty();
        callOn(own, patternNatives, "Pattern.matchAll", *r->pattern, {*r->subject, 0, -1, 0}, list);
        r->shown = shownOn(own, list);
        list.clear();
        detach(own);
        own->dropExternal();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attributes, body, &run), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
    EXPECT_EQ(run.shown, " " + std::to_string(kRecursionLimit));
}

// Children name their match by index and hold their parent: later matches
// that grow the list, and the parent's object going, leave them valid.
TEST_F(PatternNatives, ResultsOutliveTheirParentsAndLaterMatches) {
    Value& pattern = compiled("(\\w)\\w*");
    Value& list = cell();
    ASSERT_TRUE(classNamed("/Pattern/Result")->newInstance(context, list, true));
    result("Pattern.Result.Result", list);
    // A newly constructed list has no matches and the code 0, which neither a match nor a failed
    // search leaves.
    EXPECT_EQ(shown(list), " 0");

    std::string text;
    // The text is "w0 w1 ... w199 ", 200 words. The blank after the last one keeps the final match
    // away from the text's end, so one more search runs and fails.
    for (int i = 0; i < 200; i++)
        text += "w" + std::to_string(i) + " ";
    // match records one match and answers the offset where it ends: "w0" ends at 2.
    int offset = intOf(call(patternNatives, "Pattern.match", pattern, {text, list, 0, -1, 0}));
    EXPECT_EQ(offset, 2);
    // Both children are fetched while the list holds a single match, so the 199 matches added
    // below grow it under them.
    Value& first = result("Pattern.Result.get", list, {0});
    Value& firstGroup = result("Pattern.Result.get", first, {1});
    // Each answer is the next start. found is the number of matches already in the list, so the
    // call that fails must see 200.
    for (int found = 1; offset > 0; found++) {
        offset = intOf(call(patternNatives, "Pattern.match", pattern, {text, list, offset, -1, 0}));
        if (offset < 0) {
            EXPECT_EQ(found, 200);
            EXPECT_EQ(intOf(result("Pattern.Result.errorCode", list)), -1);
        }
    }
    EXPECT_EQ(intOf(result("Pattern.Result.length", list)), 200);
    list.clear();  // the parent's object goes; its children keep the node
    EXPECT_EQ(intOf(result("Pattern.Result.start", first)), 0);
    EXPECT_EQ(intOf(result("Pattern.Result.end", first)), 2);
    // A match's length counts group 0, so one capturing group gives 2. A group has no children and
    // its length is 0.
    EXPECT_EQ(intOf(result("Pattern.Result.length", first)), 2);
    EXPECT_EQ(intOf(result("Pattern.Result.errorCode", first)), 0);
    EXPECT_EQ(intOf(result("Pattern.Result.start", firstGroup)), 0);
    EXPECT_EQ(intOf(result("Pattern.Result.end", firstGroup)), 1);
    EXPECT_EQ(intOf(result("Pattern.Result.length", firstGroup)), 0);

    struct Case {
        const char* what;
        Value* node;
        int index;
        const char* raised;
    };
    // Two words give two matches, so index 2 is the first one out of range. The match taken
    // earlier has children 0 and 1, so 2 is out of range there too.
    Value& fresh = matchAll(pattern, "ab cd");
    const Case cases[] = {
        {"the list's length", &fresh, 2, "/IllegalArgumentException out of bound"},
        {"a negative index", &fresh, -1, "/IllegalArgumentException out of bound"},
        {"a match's group count", &first, 2, "/IllegalArgumentException out of bound"},
        {"any index of a group", &firstGroup, 0, "/IllegalArgumentException Invalid Result: length = 0"},
    };
    for (const Case& k : cases) {
        result("Pattern.Result.get", *k.node, {k.index});
        EXPECT_EQ(raised(), k.raised) << k.what;
    }
    // Only matches and groups have a place in the text; the list itself answers -1 for both ends.
    EXPECT_EQ(intOf(result("Pattern.Result.start", fresh)), -1);
    EXPECT_EQ(intOf(result("Pattern.Result.end", fresh)), -1);
}

TEST_F(PatternNatives, ArgumentsAndPeersAreChecked) {
    Value& pattern = compiled("b");
    Value& peerless = instanceOf("/Pattern");
    Value& emptyResult = instanceOf("/Pattern/Result");
    struct Case {
        const char* what;
        const NativeClassEntries* natives;
        const char* name;
        Value* receiver;
        // The list only points at its elements. Initialising the rows in place makes those
        // elements live as long as the cases array, so a Case copied out of this scope would
        // dangle.
        std::initializer_list<Arg> arguments;
        const char* raised;
    };
    // Order matters: the first rows fail to compile into peerless, and later rows rely on it still
    // having no peer. Error offsets are bytes into the pattern: "a(b" ends at 3, and the first bad
    // byte after "(?:ab" is at 5. The last window fails because 1 + 3 passes the three bytes of
    // "abc".
    const Case cases[] = {
        {"compile error", &patternNatives, "Pattern.Pattern(/String)", &peerless, {"a(b"},
         "/IllegalArgumentException compile error: missing ), on offset:3"},
        // PCRE_NO_UTF8_CHECK does not reach the compiler: a pattern that is
        // not UTF-8 is refused, never read past its end.
        {"pattern not UTF-8, check off", &patternNatives, "Pattern.Pattern(/String,/int)", &peerless,
         {"(?:ab\xff\xff\xff\x01a|cd)+", kUtf8 | kNoUtf8Check},
         "/IllegalArgumentException compile error: invalid UTF-8 string, on offset:5"},
        {"null pattern", &patternNatives, "Pattern.Pattern(/String)", &peerless, {Arg()}, "/NullPointerException"},
        {"matchAll without a peer", &patternNatives, "Pattern.matchAll", &peerless, {"abc", 0, -1, 0},
         "/IllegalArgumentException object is nilptr"},
        {"match without a peer", &patternNatives, "Pattern.match", &peerless, {"abc", pattern, 0, -1, 0},
         "/IllegalArgumentException object is nilptr"},
        {"null text", &patternNatives, "Pattern.matchAll", &pattern, {Arg(), 0, -1, 0}, "/NullPointerException"},
        {"negative start", &patternNatives, "Pattern.matchAll", &pattern, {"abc", -1, -1, 0},
         "/IllegalArgumentException index out of string"},
        {"start past the end", &patternNatives, "Pattern.matchAll", &pattern, {"abc", 4, -1, 0},
         "/IllegalArgumentException index out of string"},
        {"window past the end", &patternNatives, "Pattern.matchAll", &pattern, {"abc", 1, 3, 0},
         "/IllegalArgumentException index out of string"},
        {"null result", &patternNatives, "Pattern.match", &pattern, {"abc", Arg(), 0, -1, 0},
         "/NullPointerException"},
        {"result without a node", &patternNatives, "Pattern.match", &pattern, {"abc", emptyResult, 0, -1, 0},
         "/IllegalArgumentException object is nilptr"},
        {"a pattern as the result", &patternNatives, "Pattern.match", &pattern, {"abc", pattern, 0, -1, 0},
         "/IllegalArgumentException can't found field"},
        {"result natives without a node", &patternResultNatives, "Pattern.Result.length", &emptyResult, {},
         "/IllegalArgumentException object is nilptr"},
    };
    for (const Case& k : cases) {
        call(*k.natives, k.name, *k.receiver, k.arguments);
        EXPECT_EQ(raised(), k.raised) << k.what;
    }
    // Finalizers accept objects without a peer.
    call(patternNatives, "Pattern.finalize", peerless);
    result("Pattern.Result.finalize", emptyResult);
    EXPECT_EQ(raised(), "");

    // The constructor compiles into its receiver and answers it.
    Value& made = call(patternNatives, "Pattern.Pattern(/String,/int)", peerless, {"B", kCaseless | kUtf8});
    // The object that failed to compile and was then finalized can still be constructed. The
    // search below finds "b" with the pattern "B", so the options reached the compiler.
    EXPECT_EQ(made.payload.object, peerless.payload.object);
    EXPECT_EQ(shown(matchAll(peerless, "abc")), "(1,2) -1");
}

TEST_F(PatternNatives, TestMatchesOnceOrWhole) {
    struct Case {
        const char* text;
        const char* pattern;
        bool whole;
        bool answer;
    };
    // With whole set the match must cover the entire text, so "b" fails on "abc" while ".*"
    // succeeds. The last row passes options 0, yet "." takes both bytes of "é", so this call
    // searches as UTF-8.
    const Case cases[] = {
        {"abc", "b", false, true},   {"abc", "b", true, false},  {"abc", ".*", true, true},
        {"abc", "x", false, false},  {"", "", true, true},       {"\xC3\xA9", "^.$", true, true},
    };
    for (const Case& k : cases) {
        Value& answer = callStatic(patternNatives, "Pattern.test", {k.text, k.pattern, 0, k.whole});
        ASSERT_EQ(answer.tag, kTagBool) << k.pattern;
        EXPECT_EQ(answer.payload.boolean != 0, k.answer) << k.text << " ~ " << k.pattern << " whole " << k.whole;
    }
    callStatic(patternNatives, "Pattern.test", {"abc", "(", 0, false});
    // This message has neither the "compile error" prefix nor the offset that the constructor
    // reports for a bad pattern.
    EXPECT_EQ(raised(), "/IllegalArgumentException missing )");
    callStatic(patternNatives, "Pattern.test", {Arg(), "a", 0, false});
    EXPECT_EQ(raised(), "/NullPointerException");
}

// Threads search with one pattern at once: each search has its own capture vector.
TEST_F(PatternNatives, TwoThreadsShareOnePattern) {
    Value& pattern = compiled("(\\d+)-(\\d+)");
    // Each thread has its own context, list and failure string; only the pattern is shared.
    // Mismatches are stored as text and checked by the main thread after the joins.
    auto work = [&](int seed, std::string& failure) {
        Context* own = runtime.newContext();
        attachThread(own);
        Value list;
        list.initEmpty();
        for (int round = 0; round < 300 && failure.empty(); round++) {
            // The number on the right grows from one to four digits over the rounds, so threads in
            // different rounds often expect different offsets, and a mixed-up capture would show.
            int a = seed * 1000 + round, b = round * 7;
            std::string left = std::to_string(a), right = std::to_string(b);
            std::string text = "x" + left + "-" + right + " " + left + "-" + right;
            callOn(own, patternNatives, "Pattern.matchAll", pattern, {text, 0, -1, 0}, list);
            // Seed 1, round 2: the text is "x1002-14 1002-14", mid is 5, end is 8 and second is 9.
            // That expects "(1,8 1,5 6,8)(9,16 9,13 14,16) 3": the second match is the first one
            // moved by second - 1, and 3 stands for group 0 and two groups.
            int mid = 1 + static_cast<int>(left.size()), end = mid + 1 + static_cast<int>(right.size());
            int second = end + 1;
            std::string expected = "(1," + std::to_string(end) + " 1," + std::to_string(mid) + " " +
                                   std::to_string(mid + 1) + "," + std::to_string(end) + ")(" +
                                   std::to_string(second) + "," + std::to_string(second + end - 1) + " " +
                                   std::to_string(second) + "," + std::to_string(second + mid - 1) + " " +
                                   std::to_string(second + mid) + "," + std::to_string(second + end - 1) + ") " +
                                   std::to_string(3);
            std::string got = shownOn(own, list);
            if (got != expected)
                failure = text + ": " + got + " expected " + expected;
        }
        list.clear();
        detach(own);
        own->dropExternal();
    };
    std::string failures[2];
    // std::thread copies its arguments; std::ref makes the thread write to the string checked
    // below.
    std::thread first(work, 1, std::ref(failures[0]));
    std::thread second(work, 2, std::ref(failures[1]));
    first.join();
    second.join();
    EXPECT_EQ(failures[0], "");
    EXPECT_EQ(failures[1], "");
}

} // namespace
} // namespace mrvm::test
