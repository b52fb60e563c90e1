// /JsonNode, /JsonObject and /JsonArray called through their registration
// entries: tables of (document, native, arguments) -> (result, the document
// afterwards, or the exception), the peer checks, identity, cycles and the
// lifetime of nodes that outlive their document. Every test ends with the
// JSON memory counter back at its start.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "natives/data/data_classes.h"
#include "natives/data/json/json_items.h"
#include "natives/text/text_classes.h"
#include "runtime/core/build_profile.h"
#include "tests/natives/text/class_natives_fixture.h"

namespace mrvm::test {
namespace {

// One call on a parsed document: its result (or the exception, as raised()
// writes it) and the document printed compact afterwards ("" to skip).
// A print the cycle check refuses.
constexpr const char* kRefusedPrint =
    kQuillon ? "/IllegalArgumentException Circular Reference" : "/IllegalArgumentException Duplicate Reference Error";

// One table row for runTable. The result is compared with what describe() writes for the returned
// value, or with the exception text if the call raised one.
struct Case {
    const char* document;
    const char* native;
    std::vector<Arg> arguments;
    const char* result;
    const char* after;
};

// Fixture that calls natives by name through their registration tables and turns the answers into
// text, so that a table row can state a whole expectation as strings. It also compares the JSON
// byte counter before and after each test, which makes a leaked hold on an item or entry fail the
// test that caused it.
class JsonNatives : public ClassNatives {
protected:
    void SetUp() override {
        // Read before the base fixture starts, so JSON blocks made during its setup are part of
        // what has to be given back.
        baseline = jsonBytesInUse.load();
        ClassNatives::SetUp();
    }
    void TearDown() override {
        // The base teardown comes first because objects a test leaves behind may hold JSON blocks
        // until then. Comparing the counter earlier would report them as leaks.
        ClassNatives::TearDown();
        EXPECT_EQ(jsonBytesInUse.load(), baseline) << "JSON blocks outlived their objects";
    }

    // Calls `name` of the class with an argument list built at run time.
    Value& callWith(const NativeClassEntries& natives, const char* name, Value& receiver, const std::vector<Arg>& list) {
        return callOn(context, natives, name, receiver, list.data(), list.size(), cell());
    }

    Value& parse(const char* text) {
        // Text that is not JSON makes From answer null without an exception, so the check below
        // does not catch it. Callers must pass valid JSON, or they get a null node back.
        Value& node = callStatic(jsonNodeNatives, "JsonNode.From", {text});
        EXPECT_EQ(raised(), "") << text;
        return node;
    }

    std::string compact(Value& node) {
        // Printing goes through a native of its own, so an exception from an earlier call should
        // be read with raised() before this is used. A tree that the cycle check refuses cannot be
        // printed here.
        return textOf(call(jsonNodeNatives, "JsonNode.toString(/bool)", node, {false}));
    }

    // A value as the tables write it: "int 5", "long 5", "double 2.5",
    // "bool true", "\"text\"", "null", "empty", or a JSON object's class and
    // compact text ("/JsonArray [1]").
    std::string describe(Value& v) {
        char number[64];
        switch (v.tag) {
        case kTagEmpty: return "empty";
        case kTagInt: return "int " + std::to_string(v.payload.i32);
        case kTagLong: return "long " + std::to_string(v.payload.i64);
        case kTagDouble: std::snprintf(number, sizeof number, "double %g", v.payload.f64); return number;
        case kTagBool: return v.payload.boolean ? "bool true" : "bool false";
        // The text is taken by its length and not up to a terminator. A string value without text
        // reads "null string", which keeps it apart from the "null" of an object value without an
        // object.
        case kTagString: return v.payload.text ? "\"" + std::string(v.payload.text, v.length) + "\"" : "null string";
        case kTagObject: {
            if (!v.payload.object)
                return "null";
            // The class name is part of the description because the tables also check which class
            // a node was wrapped in: the scalar 3 reads "/JsonObject 3" and an array reads
            // "/JsonArray [1]".
            Class* type = static_cast<Class*>(asObject(v.payload.object))->classOf();
            return std::string(type->getQualifiedName()) + " " + compact(v);
        }
        default: return "tag " + std::to_string(v.tag);
        }
    }

    // Gives a table row an argument that carries the double tag, which is what the put natives go
    // by when they choose the JSON kind.
    Value& doubleCell(double d) {
        Value& v = cell();
        v.setDouble(d);
        return v;
    }
    // Sets just the tag and counts on a fresh cell having no text. The result is a string argument
    // that is null, a different case from the null argument that Arg() stands for.
    Value& nullString() {
        Value& v = cell();
        v.tag = kTagString;
        return v;
    }

    // Runs each case on a document of its own.
    void runTable(const NativeClassEntries& natives, const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            // Names the native and the document in a failure message, since all rows share the
            // same expectation lines.
            SCOPED_TRACE(std::string(c.native) + " on " + c.document);
            Value& node = parse(c.document);
            Value& result = callWith(natives, c.native, node, c.arguments);
            // The exception is read before describe() and compact() run, because both may call
            // natives themselves.
            std::string exception = raised();
            EXPECT_EQ(exception.empty() ? describe(result) : exception, c.result);
            // The document is compared after a raised exception too. That is how rows such as a
            // remove at index 2 of [1,2] show that a refused call changed nothing.
            if (*c.after) {
                EXPECT_EQ(compact(node), c.after);
            }
        }
    }

    int64_t baseline = 0;
};

// Reading a member converts it to the type asked for. The number 2.5 becomes int 2 and, as a
// string, gets fifteen decimals; the string "010" is read as octal by getInt, giving 8, but as
// decimal by getDouble, giving 10. JSON null becomes the text "nilptr" through getString and a
// null value through the index operator.
TEST_F(JsonNatives, ObjectMembersByName) {
    // A missing name answers zero, false or null and raises nothing. The name may be a number, so
    // 5 finds the member "5", and names match regardless of case: getObject with "A" finds "a".
    // The index operator picks the type from the JSON value, so 2 comes back as a long and 1.5 as
    // a double. A scalar reached through get is wrapped in a /JsonObject.
    const std::vector<Case> cases = {
        {R"({"a":1,"A":2})", "JsonObject.getInt(/*)", {"a"}, "int 1", ""},
        {R"({"a":1,"A":2})", "JsonObject.has", {"A"}, "bool true", ""},
        {R"({"a":1,"A":2})", "JsonObject.remove", {"a"}, "bool true", R"({"A":2})"},
        {R"({"a":1,"A":2})", "JsonObject.remove", {"b"}, "bool false", R"({"a":1,"A":2})"},
        {R"({"5":true})", "JsonObject.getBool(/*)", {5}, "bool true", ""},
        {R"({"5":true})", "JsonObject.getBool(/*)", {"5"}, "bool true", ""},
        {R"({"n":2.5})", "JsonObject.getInt(/*)", {"n"}, "int 2", ""},
        {R"({"n":2.5})", "JsonObject.getLong(/*)", {"n"}, "long 2", ""},
        {R"({"n":2.5})", "JsonObject.getString(/*)", {"n"}, "\"2.500000000000000\"", ""},
        {R"({"m":7})", "JsonObject.getString(/*)", {"m"}, "\"7\"", ""},
        {R"({"s":"010"})", "JsonObject.getInt(/*)", {"s"}, "int 8", ""},
        {R"({"s":"010"})", "JsonObject.getDouble(/*)", {"s"}, "double 10", ""},
        {R"({"t":"TRUE"})", "JsonObject.getBool(/*)", {"t"}, "bool true", ""},
        {R"({"t":"TRUEX"})", "JsonObject.getBool(/*)", {"t"}, "bool false", ""},
        {R"({"z":null})", "JsonObject.getString(/*)", {"z"}, "\"nilptr\"", ""},
        {R"({"z":null})", "JsonObject.[](/*)", {"z"}, "null", ""},
        {R"({"a":[1]})", "JsonObject.getString(/*)", {"a"}, "\"[1]\"", ""},
        {R"({})", "JsonObject.getInt(/*)", {"missing"}, "int 0", ""},
        {R"({})", "JsonObject.getLong(/*)", {"missing"}, "long 0", ""},
        {R"({})", "JsonObject.getDouble(/*)", {"missing"}, "double 0", ""},
        {R"({})", "JsonObject.getBool(/*)", {"missing"}, "bool false", ""},
        {R"({})", "JsonObject.getString(/*)", {"missing"}, "null", ""},
        {R"({})", "JsonObject.isNull", {"any"}, "bool false", ""},
        {R"({"a":[1]})", "JsonObject.getArray", {"a"}, "/JsonArray [1]", ""},
        {R"({"a":{}})", "JsonObject.getArray", {"a"}, "null", ""},
        {R"({"a":{}})", "JsonObject.getObject", {"A"}, "/JsonObject {}", ""},
        {R"({"a":[1]})", "JsonObject.getObject", {"a"}, "null", ""},
        {R"({"a":3})", "JsonObject.get", {"a"}, "/JsonObject 3", ""},
        {R"({"a":3})", "JsonObject.get", {"b"}, "null", ""},
        {R"({"a":1.5})", "JsonObject.[](/*)", {"a"}, "double 1.5", ""},
        {R"({"a":2})", "JsonObject.[](/*)", {"a"}, "long 2", ""},
        {R"({"a":"x"})", "JsonObject.[](/*)", {"a"}, "\"x\"", ""},
        {R"({"a":false})", "JsonObject.[](/*)", {"a"}, "bool false", ""},
        {R"({"a":[2]})", "JsonObject.[](/*)", {"a"}, "/JsonArray [2]", ""},
        {R"(7)", "JsonObject.getInt()", {}, "int 7", ""},
        {R"("12")", "JsonObject.getLong()", {}, "long 12", ""},
        {R"(true)", "JsonObject.getDouble()", {}, "double 1", ""},
        {R"(null)", "JsonObject.getBool()", {}, "bool false", ""},
        {R"({"a":[1]})", "JsonObject.getString()", {}, R"("{"a":[1]}")", ""},
        {R"(1e300)", "JsonObject.getInt()", {}, "int -2147483648", ""},
        // Integers beyond a double's 53 bits stay exact.
        {R"({"n":9223372036854775807})", "JsonObject.getLong(/*)", {"n"}, "long 9223372036854775807", ""},
        {R"({"n":-9007199254740993})", "JsonObject.[](/*)", {"n"}, "long -9007199254740993", ""},
        {R"({"n":9007199254740993})", "JsonObject.getString(/*)", {"n"}, "\"9007199254740993\"", ""},
    };
    // The rows without a name read the node itself. There 1e300, far outside the range of an int,
    // comes back as the lowest int, -2147483648.
    runTable(jsonObjectNatives, cases);
}

// The tag of the argument decides which JSON kind is written, and a number given as the name is
// turned into text, so 5 becomes the key "5". Putting "K" beside "k" appends a second member and
// does not replace the first, although lookups treat the two names as equal.
TEST_F(JsonNatives, ObjectPutConvertsByTag) {
    // The value 9007199254740993 is 2^53 + 1, which a double cannot represent, so these rows fail
    // if a long passes through a double on its way into the tree. The double 2.5 prints with six
    // decimals on one profile and in short form on the other, while 0.1234567 keeps its seven
    // digits on both.
    const std::vector<Case> cases = {
        {R"({})", "JsonObject.put", {"k", 5}, "empty", R"({"k":5})"},
        {R"({})", "JsonObject.put", {5, true}, "empty", R"({"5":true})"},
        {R"({})", "JsonObject.put", {"k", Arg()}, "empty", R"({"k":null})"},
        {R"({})", "JsonObject.put", {"k", nullString()}, "empty", R"({"k":null})"},
        {R"({})", "JsonObject.put", {"k", "v"}, "empty", R"({"k":"v"})"},
        {R"({})", "JsonObject.put", {"k", doubleCell(2.5)}, "empty", kQuillon ? R"({"k":2.500000})" : R"({"k":2.5})"},
        {R"({})", "JsonObject.put", {"big", int64_t{9007199254740993}}, "empty", R"({"big":9007199254740993})"},
        {R"({})", "JsonObject.put", {"big", int64_t{INT64_MAX}}, "empty", R"({"big":9223372036854775807})"},
        {R"({})", "JsonObject.put", {"k", doubleCell(0.1234567)}, "empty", R"({"k":0.1234567})"},
        {R"({"k":1})", "JsonObject.put", {"K", 2}, "empty", R"({"k":1,"K":2})"},
        {R"({})", "JsonObject.[](/*,/*)", {"k", 3}, "int 3", R"({"k":3})"},
    };
    // The last row shows the difference in answers: put returns the empty value, while the index
    // operator returns the value that was assigned.
    runTable(jsonObjectNatives, cases);
}

// Reading or removing outside the array raises an exception, but the two ways to write differ. An
// untyped put takes -1 as index 0, turning [1,2,3] into [9,2,3], and ignores an index at or past
// the end. The index operator raises for -1 and for 4.
TEST_F(JsonNatives, ArrayElementsByIndex) {
    // For an array of three, index 3 passes the check of the index operator: the call answers the
    // assigned 9 and leaves the array as it was. The put without an index appends, and a null
    // string is stored as JSON null.
    const std::vector<Case> cases = {
        {R"([])", "JsonArray.length", {}, "int 0", ""},
        {R"([])", "JsonArray.getInt", {0}, "/IllegalArgumentException index out of size", ""},
        {R"([])", "JsonArray.getInt", {-1}, "/IllegalArgumentException index out of size", ""},
        {R"([])", "JsonArray.put(/int,/*)", {0, 5}, "empty", "[]"},
        {R"([1,2,3])", "JsonArray.put(/int,/*)", {-1, 9}, "empty", "[9,2,3]"},
        {R"([1,2,3])", "JsonArray.put(/int,/*)", {3, 9}, "empty", "[1,2,3]"},
        {R"([1,2,3])", "JsonArray.[](/int,/*)", {3, 9}, "int 9", "[1,2,3]"},
        {R"([1,2,3])", "JsonArray.[](/int,/*)", {4, 9}, "/IllegalArgumentException index out of size", "[1,2,3]"},
        {R"([1,2,3])", "JsonArray.[](/int,/*)", {-1, 9}, "/IllegalArgumentException index out of size", "[1,2,3]"},
        {R"([1,2,3])", "JsonArray.put(/int,/*)", {1, doubleCell(2.5)}, "empty", kQuillon ? "[1,2.500000,3]" : "[1,2.5,3]"},
        {R"([1,2,3])", "JsonArray.put(/int,/*)", {1, true}, "empty", "[1,true,3]"},
        {R"([1,2,3])", "JsonArray.put(/int,/*)", {1, int64_t{5000000000}}, "empty", "[1,5000000000,3]"},
        {R"([1])", "JsonArray.put(/*)", {"s"}, "empty", R"([1,"s"])"},
        {R"([1])", "JsonArray.put(/*)", {nullString()}, "empty", "[1,null]"},
        {R"([1,2])", "JsonArray.remove", {0}, "bool true", "[2]"},
        {R"([1,2])", "JsonArray.remove", {2}, "/IllegalArgumentException index out of size", "[1,2]"},
        {R"([null])", "JsonArray.getString", {0}, "\"nilptr\"", ""},
        {R"([null])", "JsonArray.[](/int)", {0}, "null", ""},
        {R"([null])", "JsonArray.isNull", {0}, "bool false", ""},
        {R"(["TRUE"])", "JsonArray.getBool", {0}, "bool true", ""},
        {R"([2.75])", "JsonArray.getLong", {0}, "long 2", ""},
        {R"([2.75])", "JsonArray.getDouble", {0}, "double 2.75", ""},
        {R"([[1],{"a":1}])", "JsonArray.getArray", {0}, "/JsonArray [1]", ""},
        {R"([[1],{"a":1}])", "JsonArray.getArray", {1}, "null", ""},
        {R"([[1],{"a":1}])", "JsonArray.getObject", {1}, R"(/JsonObject {"a":1})", ""},
        {R"([[1],{"a":1}])", "JsonArray.get", {0}, "/JsonArray [1]", ""},
        {R"([[1],{"a":1}])", "JsonArray.[](/int)", {1}, R"(/JsonObject {"a":1})", ""},
        {R"([[1],{"a":1}])", "JsonArray.getString", {1}, R"("{"a":1}")", ""},
    };
    runTable(jsonArrayNatives, cases);
}

// The type numbers are part of what scripts see: 0 for false, 1 for true, 2 for null, 4 for a
// string and 6 for an object. The root of a document has no name and no neighbours, and a scalar
// has no child, so these navigation calls answer null.
TEST_F(JsonNatives, NodeNavigationAndTypes) {
    // toString without an argument gives the same indented text as toString with true, with tabs
    // and line breaks. equals raises an exception for a null argument, but answers false for an
    // int or a string, even for a string that spells the same JSON.
    const std::vector<Case> cases = {
        {R"([])", "JsonNode.isArray", {}, "bool true", ""},
        {R"({})", "JsonNode.isArray", {}, "bool false", ""},
        {R"(false)", "JsonNode.getType", {}, "int 0", ""},
        {R"(true)", "JsonNode.getType", {}, "int 1", ""},
        {R"(null)", "JsonNode.getType", {}, "int 2", ""},
        {R"("x")", "JsonNode.getType", {}, "int 4", ""},
        {R"({"a":1})", "JsonNode.getType", {}, "int 6", ""},
        {R"(5)", "JsonNode.child", {}, "null", ""},
        {R"([5,6])", "JsonNode.child", {}, "/JsonObject 5", ""},
        {R"([5])", "JsonNode.next", {}, "null", ""},
        {R"([5])", "JsonNode.prev", {}, "null", ""},
        {R"({"a":1})", "JsonNode.getName", {}, "null", ""},
        {R"({"a":1})", "JsonNode.toString(/bool)", {false}, R"("{"a":1}")", ""},
        {R"({"a":1})", "JsonNode.toString(/bool)", {true}, "\"{\n\t\"a\":\t1\n}\"", ""},
        {R"({"a":1})", "JsonNode.toString()", {}, "\"{\n\t\"a\":\t1\n}\"", ""},
        {R"([1])", "JsonNode.equals", {Arg()}, "/IllegalArgumentException another is nilptr", ""},
        {R"([1])", "JsonNode.equals", {5}, "bool false", ""},
        {R"([1])", "JsonNode.equals", {"[1]"}, "bool false", ""},
    };
    runTable(jsonNodeNatives, cases);
}

// An array becomes a /JsonArray and any other kind shown here, scalars included, a /JsonObject.
// Parsing stops after the first complete value, so "[1] garbage" is accepted as [1]. Blank or
// malformed text answers null.
TEST_F(JsonNatives, FromWrapsByKindAndAnswersNullForNoJson) {
    struct FromCase {
        const char* text;
        const char* expected;
    };
    const FromCase cases[] = {
        {"5", "/JsonObject 5"},
        {"[]", "/JsonArray []"},
        {"  {\"a\":[1]}", R"(/JsonObject {"a":[1]})"},
        {"[1] garbage", "/JsonArray [1]"},
        {"", "null"},
        {"   ", "null"},
        {"{x}", "null"},
    };
    for (const FromCase& c : cases)
        EXPECT_EQ(describe(callStatic(jsonNodeNatives, "JsonNode.From", {c.text})), c.expected) << c.text;
    // A null text is a different case from an empty one: it raises an exception where "" just
    // answers null.
    callStatic(jsonNodeNatives, "JsonNode.From", {Arg()});
    EXPECT_EQ(raised(), "/NullPointerException");
}

// Unlike From, the constructors raise an exception when the text does not parse, and they refuse
// the container kind that belongs to the other class. Scalars are accepted by both classes.
TEST_F(JsonNatives, ConstructorsParseOrRefuse) {
    struct CtorCase {
        const NativeClassEntries& natives;
        // The class to instantiate. The constructor native then runs on that instance as an
        // ordinary call.
        const char* path;
        const char* native;
        Arg text;
        std::string expected;  // the exception, or the object printed
    };
    // The parse error quotes the text from the point of failure. In the long row the parser stops
    // at the 1, after the five bytes of {"a" and a space, hence "at byte 5". The quote keeps 9 +
    // 54 = 63 bytes, and the next character takes two, so a cut one byte later would split it. The
    // row with 63 spaces fails far into the text, but its rest is just "]", so it is quoted whole
    // and without an offset.
    const CtorCase cases[] = {
        {jsonObjectNatives, "/JsonObject", "JsonObject.JsonObject()", Arg(), "{}"},
        {jsonObjectNatives, "/JsonObject", "JsonObject.JsonObject(/String)", "7", "7"},
        {jsonObjectNatives, "/JsonObject", "JsonObject.JsonObject(/String)", " {\"a\":1}", R"({"a":1})"},
        {jsonObjectNatives, "/JsonObject", "JsonObject.JsonObject(/String)", "[1]",
         "/IllegalArgumentException object is an array, Use JsonArray or JsonNode.From instead!"},
        {jsonObjectNatives, "/JsonObject", "JsonObject.JsonObject(/String)", "{\"a",
         "/IllegalArgumentException Parse Error\n:"},
        {jsonObjectNatives, "/JsonObject", "JsonObject.JsonObject(/String)", Arg(), "/NullPointerException"},
        // A long rest is cut (never inside a UTF-8 character) and the offset given.
        {jsonObjectNatives, "/JsonObject", "JsonObject.JsonObject(/String)",
         "{\"a\" 1, \"b\": \"" + std::string(54, 'x') + "\xC3\xA9" + std::string(1000, 'y') + "\"}",
         "/IllegalArgumentException Parse Error\n:1, \"b\": \"" + std::string(54, 'x') + "... at byte 5"},
        {jsonObjectNatives, "/JsonObject", "JsonObject.JsonObject(/String)", "[" + std::string(63, ' ') + "1,]",
         "/IllegalArgumentException Parse Error\n:]"},
        {jsonObjectNatives, "/JsonObject", "JsonObject.JsonObject(/String)", "{\"\\u0000\": 1}",
         "/IllegalArgumentException Parse Error\n:\\u0000\": 1}"},
        {jsonArrayNatives, "/JsonArray", "JsonArray.JsonArray()", Arg(), "[]"},
        {jsonArrayNatives, "/JsonArray", "JsonArray.JsonArray(/String)", "5", "5"},
        {jsonArrayNatives, "/JsonArray", "JsonArray.JsonArray(/String)", "{}",
         "/IllegalArgumentException object is not an array, Use JsonObject or JsonNode.From instead!"},
        {jsonArrayNatives, "/JsonArray", "JsonArray.JsonArray(/String)", "[1,]",
         "/IllegalArgumentException Parse Error\n:]"},
    };
    for (const CtorCase& c : cases) {
        SCOPED_TRACE(c.native);
        Value& object = instanceOf(c.path);
        // The signature in the name decides whether an argument is passed. That way a row with
        // Arg() can mean a null text for the String constructor and nothing at all for the one
        // without parameters.
        bool withText = std::string(c.native).find("(/String)") != std::string::npos;
        Value& result = withText ? call(c.natives, c.native, object, {c.text}) : call(c.natives, c.native, object);
        std::string exception = raised();
        // A refused constructor leaves no tree to print, so the row ends here. If a row expects an
        // exception and none comes, the print below is compared with the exception text and fails.
        if (!exception.empty()) {
            EXPECT_EQ(exception, c.expected);
            continue;
        }
        EXPECT_EQ(compact(object), c.expected);
        if (withText) {
            EXPECT_EQ(result.payload.object, object.payload.object) << "the result is the receiver";
        }
    }
    // A scalar inside a /JsonArray: no elements, its own type.
    Value& scalar = instanceOf("/JsonArray");
    call(jsonArrayNatives, "JsonArray.JsonArray(/String)", scalar, {"5"});
    EXPECT_EQ(intOf(call(jsonArrayNatives, "JsonArray.length", scalar)), 0);
    // Type 3 is a number: the node keeps the type of its JSON value even though its class is
    // /JsonArray.
    EXPECT_EQ(intOf(call(jsonNodeNatives, "JsonNode.getType", scalar)), 3);
}

TEST_F(JsonNatives, PeerChecksAndFinalize) {
    // An int has no field that could hold a peer, so the receiver is refused before any JSON is
    // looked at.
    Value& number = cell();
    number.setInt(5);
    call(jsonNodeNatives, "JsonNode.isArray", number);
    EXPECT_EQ(raised(), "/IllegalArgumentException can't found field");
    // The instance is made without running a constructor, so it has the field but no peer in it.
    Value& bare = instanceOf("/JsonObject");
    call(jsonObjectNatives, "JsonObject.getInt(/*)", bare, {"a"});
    EXPECT_EQ(raised(), kQuillon ? "/NullPointerException" : "/IllegalArgumentException object is nilptr");

    Value& node = parse("[1]");
    // Finalizing drops the peer while the script object itself lives on, so the next call meets a
    // valid receiver with nothing behind it.
    call(jsonNodeNatives, "JsonNode.finalize", node);
    EXPECT_EQ(raised(), "");
    Value& answer = call(jsonNodeNatives, "JsonNode.isArray", node);
    EXPECT_EQ(raised(), kQuillon ? "" : "/IllegalArgumentException object is nilptr");
    // The answer is described on this profile alone, because the other one raises an exception and
    // gives no result to check.
    if (kQuillon) {
        EXPECT_EQ(describe(answer), "bool false");
    }
    call(jsonNodeNatives, "JsonNode.finalize", node);  // a second finalize finds no peer
    EXPECT_EQ(raised(), "");
}

TEST_F(JsonNatives, EqualsIsIdentityOfThePositionAndChecksTheClass) {
    Value& doc = parse(R"({"a":{"b":1}})");
    Value& first = call(jsonObjectNatives, "JsonObject.get", doc, {"a"});
    // A second get makes another node on the same entry. The two count as equal because the
    // position in the tree is compared, not the script objects.
    Value& second = call(jsonObjectNatives, "JsonObject.get", doc, {"a"});
    // The clone has the same content but an entry of its own, so it is not equal to the node it
    // was made from.
    Value& copy = call(jsonNodeNatives, "JsonNode.clone", first);
    EXPECT_EQ(describe(call(jsonNodeNatives, "JsonNode.equals", first, {second})), "bool true");
    EXPECT_EQ(describe(call(jsonNodeNatives, "JsonNode.equals", first, {copy})), "bool false");
    EXPECT_EQ(describe(call(jsonNodeNatives, "JsonNode.equals", doc, {doc})), "bool true");

    // An object of another native class with a peer of its own is never equal,
    // and its peer is not read as a JSON one.
    Value& calendar = callStatic(calendarNatives, "Calendar.getInstance()");
    // Without a calendar the comparison below would prove nothing, so the test stops here if it
    // could not be made.
    ASSERT_EQ(raised(), "");
    EXPECT_EQ(describe(call(jsonNodeNatives, "JsonNode.equals", doc, {calendar})), "bool false");
    EXPECT_EQ(raised(), "");
}

TEST_F(JsonNatives, CloneIsDeepAndRefusesATreeThatContainsItself) {
    Value& doc = parse(R"({"a":[1,2]})");
    Value& copy = call(jsonNodeNatives, "JsonNode.clone", doc);
    // The node returned by getArray is a view into the copy. Appending through it changes what the
    // copy prints, while the document it was cloned from keeps [1,2].
    Value& inner = call(jsonObjectNatives, "JsonObject.getArray", copy, {"a"});
    call(jsonArrayNatives, "JsonArray.put(/*)", inner, {3});
    EXPECT_EQ(compact(copy), R"({"a":[1,2,3]})");
    EXPECT_EQ(compact(doc), R"({"a":[1,2]})");
    // Cloning works from any node, not just a root: the result is a tree of its own that starts at
    // this array.
    EXPECT_EQ(describe(call(jsonNodeNatives, "JsonNode.clone", inner)), "/JsonArray [1,2,3]");

    // The document inside its own array: print and clone refuse it.
    Value& array = call(jsonObjectNatives, "JsonObject.getArray", doc, {"a"});
    // put adds an entry on the document's own item and does not copy it. The array is now
    // [1,2,document], and the document leads back to the array. The two items hold each other, so
    // without the removal at index 2 below their memory would stay in use and the teardown check
    // would fail.
    call(jsonArrayNatives, "JsonArray.put(/*)", array, {doc});
    call(jsonNodeNatives, "JsonNode.toString()", doc);
    EXPECT_EQ(raised(), kRefusedPrint);
    call(jsonNodeNatives, "JsonNode.clone", doc);
    // clone raises the same exception text as print, so scripts see one error for a tree that
    // contains itself.
    EXPECT_EQ(raised(), kRefusedPrint);
    call(jsonArrayNatives, "JsonArray.remove", array, {2});  // the cycle goes: the memory comes back
    // The document can be printed again, which shows that the refused print and clone left no mark
    // on the tree.
    EXPECT_EQ(compact(doc), R"({"a":[1,2]})");
}

TEST_F(JsonNatives, SharedItemsShowChangesInBothTrees) {
    Value& source = parse(R"({"inner":{"v":1}})");
    Value& inner = call(jsonObjectNatives, "JsonObject.get", source, {"inner"});
    Value& target = parse(R"({})");
    // The target's new member shares the item with the source. The name is stored in that item, so
    // this call also renames the member inside the source document.
    call(jsonObjectNatives, "JsonObject.put", target, {"renamed", inner});
    Value& list = parse("[]");
    // An array element takes no name, so the key stays "renamed", and the list prints the object
    // without it.
    call(jsonArrayNatives, "JsonArray.put(/*)", list, {inner});
    // The change is made through one node and shows in all three documents, because they hold the
    // same item.
    call(jsonObjectNatives, "JsonObject.put", inner, {"w", 2});
    // One item in three places: its key is the last name put gave it.
    EXPECT_EQ(compact(source), R"({"renamed":{"v":1,"w":2}})");
    EXPECT_EQ(compact(target), R"({"renamed":{"v":1,"w":2}})");
    EXPECT_EQ(compact(list), R"([{"v":1,"w":2}])");

    // The same array under two keys cannot be printed.
    Value& twice = parse("{}");
    Value& array = parse("[1]");
    // Both members lead to one item. There is no cycle here, but the print refuses any container
    // it meets a second time in this tree. Copying such a tree with jsonDuplicate does work and
    // gives two separate arrays.
    call(jsonObjectNatives, "JsonObject.put", twice, {"a", array});
    call(jsonObjectNatives, "JsonObject.put", twice, {"b", array});
    call(jsonNodeNatives, "JsonNode.toString()", twice);
    EXPECT_EQ(raised(), kRefusedPrint);
}

// A node that outlives the entries before it in its chain: prev answers
// null instead of reaching a freed entry, next still works.
TEST_F(JsonNatives, PrevOfANodeThatOutlivedItsPredecessors) {
    Value& doc = parse("[1,2,3]");
    // This node holds the entry itself, so the entry and those after it survive the document.
    Value& middle = call(jsonArrayNatives, "JsonArray.get", doc, {1});
    Value& before = call(jsonNodeNatives, "JsonNode.prev", middle);
    EXPECT_EQ(describe(before), "/JsonObject 1");
    before.clear();  // its object goes, and with it the last hold on the first entry
    // Releasing the array frees the first entry and stops at the middle one, which is still held,
    // and clears its link to the freed one. If the node for the first entry had not been cleared
    // above, the release would stop there instead and prev would still find 1.
    call(jsonNodeNatives, "JsonNode.finalize", doc);
    EXPECT_EQ(describe(call(jsonNodeNatives, "JsonNode.prev", middle)), "null");
    EXPECT_EQ(describe(call(jsonNodeNatives, "JsonNode.next", middle)), "/JsonObject 3");
    // The node still reads its own value, so the item behind the middle entry was kept along with
    // the entry.
    EXPECT_EQ(describe(call(jsonObjectNatives, "JsonObject.getInt()", middle)), "int 2");
}

TEST_F(JsonNatives, GetNameOfMembersAndElements) {
    Value& doc = parse(R"({"first":[7],"second":2})");
    // The lookup ignores case, but getName answers the spelling stored in the document, "first".
    Value& member = call(jsonObjectNatives, "JsonObject.get", doc, {"FIRST"});
    EXPECT_EQ(describe(call(jsonNodeNatives, "JsonNode.getName", member)), "\"first\"");
    // next moves along the chain of members, so the node it returns has the key of the following
    // member.
    Value& next = call(jsonNodeNatives, "JsonNode.next", member);
    EXPECT_EQ(describe(call(jsonNodeNatives, "JsonNode.getName", next)), "\"second\"");
    Value& element = call(jsonArrayNatives, "JsonArray.get", member, {0});
    EXPECT_EQ(describe(call(jsonNodeNatives, "JsonNode.getName", element)), "null");
}

// Quillon's typed puts and setters: the name is a string (a null one raises
// /NullPointerException), put answers a /JsonObject on the new member; the
// put at an index checks the index as the setter does; remove answers
// nothing.
TEST_F(JsonNatives, QuillonTypedEntries) {
    // These tables are called directly and not under a profile check, so the typed natives are
    // tested on every build. In the second row put appends another "a" and answers a node on the
    // new member, not on the first one that a lookup by name would find.
    runTable(jsonObjectNativesQuillon, {
        {R"({})", "JsonObject.put(/String,/int)", {"a", 1}, "/JsonObject 1", R"({"a":1})"},
        {R"({"a":1})", "JsonObject.put(/String,/String)", {"a", "x"}, "/JsonObject \"x\"", R"({"a":1,"a":"x"})"},
        {R"({})", "JsonObject.put(/String,/bool)", {nullString(), true}, "/NullPointerException", R"({})"},
        {R"({})", "JsonObject.[](/String,/double)", {"d", doubleCell(4)}, "double 4", R"({"d":4})"},
        {R"({})", "JsonObject.[](/String,/long)", {nullString(), 1}, "/NullPointerException", R"({})"},
    });
    // Index 3 of a three element array passes the check and changes nothing, while 4 and -1 raise
    // an exception. This put therefore differs from the untyped one, which takes -1 as index 0.
    runTable(jsonArrayNativesQuillon, {
        {"[1,2,3]", "JsonArray.put(/int,/int)", {3, 9}, "empty", "[1,2,3]"},
        {"[1,2,3]", "JsonArray.put(/int,/int)", {4, 9}, "/IllegalArgumentException index out of size", "[1,2,3]"},
        {"[1,2,3]", "JsonArray.put(/int,/String)", {0, "z"}, "empty", R"(["z",2,3])"},
        {"[1,2,3]", "JsonArray.put(/int,/String)", {-1, "z"}, "/IllegalArgumentException index out of size", "[1,2,3]"},
        {"[1,2]", "JsonArray.remove(/int)", {0}, "empty", "[2]"},
        {"[1,2]", "JsonArray.remove(/int)", {2}, "/IllegalArgumentException index out of size", "[1,2]"},
    });
}

// Quillon's natives on an object whose peer is gone: no memory is touched;
// /JsonNode's natives answer null, false or -1, JsonArray.isNull true, the
// rest raise /NullPointerException. A receiver without the field still
// raises "can't found field"; Tessar raises "object is nilptr".
TEST_F(JsonNatives, QuillonAnswersWithoutAPeer) {
    // One native called on a receiver without a peer. Only the quillon answer is stored per row,
    // because on the other profile all rows share one exception.
    struct Peerless {
        const NativeClassEntries& natives;
        const char* path;
        const char* name;
        std::vector<Arg> arguments;
        const char* quillon;
    };
    // Each row uses a class that fits its native and arguments that would be valid on a working
    // object, so the absent peer is what decides the outcome.
    const std::vector<Peerless> cases = {
        {jsonNodeNativesQuillon, "/JsonObject", "JsonNode.isArray", {}, "bool false"},
        {jsonNodeNativesQuillon, "/JsonObject", "JsonNode.next", {}, "null"},
        {jsonNodeNativesQuillon, "/JsonObject", "JsonNode.prev", {}, "null"},
        {jsonNodeNativesQuillon, "/JsonObject", "JsonNode.child", {}, "null"},
        {jsonNodeNativesQuillon, "/JsonObject", "JsonNode.getName", {}, "null"},
        {jsonNodeNativesQuillon, "/JsonObject", "JsonNode.clone", {}, "null"},
        {jsonNodeNativesQuillon, "/JsonObject", "JsonNode.getType", {}, "int -1"},
        {jsonNodeNativesQuillon, "/JsonObject", "JsonNode.toString(/bool)", {true}, "null"},
        {jsonObjectNativesQuillon, "/JsonObject", "JsonObject.getInt(/String)", {"a"}, "/NullPointerException"},
        {jsonObjectNativesQuillon, "/JsonObject", "JsonObject.getString()", {}, "/NullPointerException"},
        {jsonObjectNativesQuillon, "/JsonObject", "JsonObject.isNull(/String)", {"a"}, "/NullPointerException"},
        {jsonObjectNativesQuillon, "/JsonObject", "JsonObject.put(/String,/int)", {"a", 1}, "/NullPointerException"},
        {jsonObjectNativesQuillon, "/JsonObject", "JsonObject.[](/String)", {"a"}, "/NullPointerException"},
        {jsonArrayNativesQuillon, "/JsonArray", "JsonArray.isNull(/int)", {0}, "bool true"},
        {jsonArrayNativesQuillon, "/JsonArray", "JsonArray.length", {}, "/NullPointerException"},
        {jsonArrayNativesQuillon, "/JsonArray", "JsonArray.remove(/int)", {0}, "/NullPointerException"},
        {jsonArrayNativesQuillon, "/JsonArray", "JsonArray.put(/int)", {1}, "/NullPointerException"},
        {jsonArrayNativesQuillon, "/JsonArray", "JsonArray.[](/int,/int)", {0, 1}, "/NullPointerException"},
    };
    // One int serves as the receiver without a field for all rows. It is not changed by the calls,
    // since each is refused.
    Value& number = cell();
    number.setInt(5);
    for (const Peerless& c : cases) {
        SCOPED_TRACE(c.name);
        // A new instance per row, with no constructor run on it, so no earlier call can have given
        // it a peer.
        Value& bare = instanceOf(c.path);
        Value& result = callWith(c.natives, c.name, bare, c.arguments);
        std::string exception = raised();
        EXPECT_EQ(exception.empty() ? describe(result) : exception,
                  kQuillon ? c.quillon : "/IllegalArgumentException object is nilptr");
        // The same native and arguments again on the int. The text is the same on both profiles,
        // which shows that the check for the field comes before the check for the peer.
        callWith(c.natives, c.name, number, c.arguments);
        EXPECT_EQ(raised(), "/IllegalArgumentException can't found field");
    }
}

} // namespace
} // namespace mrvm::test
