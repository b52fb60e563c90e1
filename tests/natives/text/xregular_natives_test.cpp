// /XRegular and /XRegular/Result: matches over array windows, the sections
// and variables a result reads back, and the argument and peer checks.
#include <gtest/gtest.h>

#include <string>

#include "natives/text/text_classes.h"
#include "runtime/core/array.h"
#include "tests/natives/text/class_natives_fixture.h"

namespace mrvm::test {
namespace {

// Each test copies bytes into a runtime byte array, hands a window of it with a pattern to the
// static Match native, and reads the returned object back through the Result natives. Match
// answers null when nothing matches, so isNull is asked before a reader is called. Failures come
// out as exceptions, which the tests compare through raised() straight after the call, the empty
// string meaning that none was thrown.
class XRegularNatives : public ClassNatives {
protected:
    // A cell holding a new byte array with the bytes.
    Value& bytes(const std::string& data) {
        Value& v = cell();
        Array* array = runtime.newArray();
        // The length comes from the string object and not from a terminator, so a zero byte would
        // count as data.
        EXPECT_TRUE(array->initFromData(context, kTagByte, data.data(), int64_t(data.size())));
        v.setObject(array);
        // The cell already refers to the array when dropExternal runs; keep this order.
        array->dropExternal();
        return v;
    }
    Value& match(Value& data, int offset, int length, Arg pattern) {
        return callStatic(xregularNatives, "XRegular.Match", {data, offset, length, pattern});
    }
    Value& result(const char* name, Value& on, std::initializer_list<Arg> arguments = {}) {
        return call(xregularResultNatives, name, on, arguments);
    }
    // Null has two forms, a tag other than object and an object tag with a null pointer. The tag
    // is tested first, so the payload is read as an object just when it holds one.
    static bool isNull(const Value& v) { return v.tag != kTagObject || !v.payload.object; }
};

TEST_F(XRegularNatives, MatchAnswersAResultOrNull) {
    struct Case {
        const char* pattern;
        std::string data;
        int offset, length;
        // Compared with getRegularLength, which answers the array index just past the match and
        // not a count: offset 3 plus two matched bytes gives 5.
        int end;  // -1: null
    };
    // A `<len:...>` belongs to the element before it. In the third row the byte 02 sets l to 2,
    // `*<len:l>` takes AA BB and `?` takes CC: 1 + 2 + 1 = 4.
    const Case cases[] = {
        {"[FFFE]", "\xFF\xFE", 0, 2, 2},
        {"[FFFE]", "\xFF\xFD", 0, 2, -1},
        {"{l:LEBB}<len:1>*<len:l>?", std::string("\x02\xAA\xBB\xCC", 4), 0, 4, 4},
        {"*[0D0A]", "abc\r\n", 0, 5, 5},
        {"[0D0A]", "abc\r\n", 3, 2, 5},          // offsets are the array's
        {"??", "abcd", 3, 1, -1},                  // the window ends the input
        {"[01]*", "\x01\x02", 0, 2, -1},            // a trailing '*' never matches
        {"[FF", "\xFF", 0, 1, -1},                 // a bad pattern gives null
        {"{n:A}<len:20>", std::string(20, '1'), 0, 20, -1},
    };
    for (const Case& c : cases) {
        Value& data = bytes(c.data);
        Value& made = match(data, c.offset, c.length, c.pattern);
        // Checked ahead of the null branch, so the rows that expect null, the unclosed "[FF" among
        // them, also show that nothing was thrown.
        EXPECT_EQ(raised(), "") << c.pattern;
        if (c.end < 0) {
            EXPECT_TRUE(isNull(made)) << c.pattern;
            continue;
        }
        ASSERT_FALSE(isNull(made)) << c.pattern;
        EXPECT_EQ(result("XRegular.Result.isSucceed", made).payload.i32, 1) << c.pattern;
        EXPECT_EQ(intOf(result("XRegular.Result.getMatchResult", made)), 0);
        EXPECT_EQ(intOf(result("XRegular.Result.getRegularLength", made)), c.end) << c.pattern;
        EXPECT_EQ(intOf(result("XRegular.Result.getRegularPosition", made)), c.offset) << c.pattern;
    }
}

TEST_F(XRegularNatives, ResultReadsSectionsAndVariables) {
    Value& data = bytes(std::string("\xFF\x02\xAA\xBB\x0D", 5));
    Value& made = match(data, 0, 5, "[FF]{L:LEBB}<len:1>*<len:l>[0D]");
    ASSERT_FALSE(isNull(made));
    // Variable names ignore case: the pattern declares L, its length refers to l, and both read 2.
    // A name the pattern never set reads as 0 instead of raising.
    EXPECT_EQ(longOf(result("XRegular.Result.getValue", made, {int('l')})), 2);
    EXPECT_EQ(longOf(result("XRegular.Result.getValue", made, {int('L')})), 2);
    EXPECT_EQ(longOf(result("XRegular.Result.getValue", made, {int('q')})), 0);
    EXPECT_EQ(longOf(result("XRegular.Result.getValue", made, {int('#')})), 0);
    ASSERT_EQ(intOf(result("XRegular.Result.getSectionCount", made)), 4);
    // Section i: input offset, input length, pattern position, pattern length.
    const int expected[4][4] = {{0, 1, 0, 4}, {1, 1, 4, 15}, {2, 2, 19, 8}, {4, 1, 27, 4}};
    // The input offset is read through getRegularSectionLength and the input length through
    // getRegularSectionPosition: for the last section they give 4 and 1.
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(intOf(result("XRegular.Result.getRegularSectionLength", made, {i})), expected[i][0]) << i;
        EXPECT_EQ(intOf(result("XRegular.Result.getRegularSectionPosition", made, {i})), expected[i][1]) << i;
        EXPECT_EQ(intOf(result("XRegular.Result.getExpressionSectionPosition", made, {i})), expected[i][2]) << i;
        EXPECT_EQ(intOf(result("XRegular.Result.getExpressionSectionLength", made, {i})), expected[i][3]) << i;
    }
    // With four sections, 4 is the first index past the end and -1 the first below the start.
    for (int outside : {4, -1}) {
        for (const char* name : {"XRegular.Result.getRegularSectionLength", "XRegular.Result.getRegularSectionPosition",
                                 "XRegular.Result.getExpressionSectionLength",
                                 "XRegular.Result.getExpressionSectionPosition"}) {
            result(name, made, {outside});
            EXPECT_EQ(raised(), "/IllegalArgumentException section out of range") << name << outside;
        }
    }
}

TEST_F(XRegularNatives, ArgumentsAndPeersAreChecked) {
    Value& data = bytes("abc");
    match(data, 0, 3, nullptr);
    EXPECT_EQ(raised(), "/IllegalArgumentException Regular is null");
    callStatic(xregularNatives, "XRegular.Match", {Arg(), 0, 0, "?"});
    EXPECT_EQ(raised(), "/IllegalArgumentException array Object is null");
    callStatic(xregularNatives, "XRegular.Match", {"text", 0, 1, "?"});
    EXPECT_EQ(raised(), "/IllegalArgumentException not an array Object");
    // Offset 2 plus length 5 runs past the three bytes. Some exception is required, but its text
    // is left open.
    match(data, 2, 5, "?");
    EXPECT_NE(raised(), "");

    // An instance that did not come from Match has no match behind it: the constructor and the
    // readers raise, while finalize must stay silent.
    Value& empty = instanceOf("/XRegular/Result");
    result("XRegular.Result.Result", empty);
    EXPECT_EQ(raised(), "/IllegalArgumentException class can not be instance");
    for (const char* name : {"XRegular.Result.isSucceed", "XRegular.Result.getSectionCount",
                             "XRegular.Result.getRegularLength"}) {
        result(name, empty);
        EXPECT_EQ(raised(), "/NullPointerException") << name;
    }
    result("XRegular.Result.finalize", empty);
    EXPECT_EQ(raised(), "");

    Value& made = match(data, 0, 3, "???");
    ASSERT_FALSE(isNull(made));
    // After finalize a real result behaves like the empty instance above, so a later read raises
    // instead of using what was released.
    result("XRegular.Result.finalize", made);
    result("XRegular.Result.getSectionCount", made);
    EXPECT_EQ(raised(), "/NullPointerException");
}

} // namespace
} // namespace mrvm::test
