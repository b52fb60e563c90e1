/*
 * Checks the natives that search, count and split a string by calling them through tables. Each
 * row names a signature and gives the native, the receiver, the argument cells and the expected
 * outcome written as text; the fixture's run takes the whole table. An outcome that starts with an
 * exclamation mark stands for a raised exception. Text patterns, byte patterns and splitting have
 * separate tables, as they differ in how an argument is converted and where it ends.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "natives/text/string_natives.h"
#include "string_native_test_support.h"

namespace mrvm::test {
namespace {

using StringSearchNatives = StringNativeTest;

// Expected when the text argument is a null string or an empty cell. It carries no result part,
// unlike the outcome below.
const std::string kNilText = "! /IllegalArgumentException text is nilptr";
// Expected when the receiver is an empty cell or a null string: the native raises and still leaves
// -1 in the result. The pattern is checked first, so an empty receiver with a null pattern gives
// kNilText instead.
const std::string kNotStringMinusOne = "! /IllegalArgumentException not valid string (result int -1)";

// In the last-index searches with a limit, the limit is the last byte a match may cover: "bc" in
// "abcabc" up to 4 gives 1, because the match at 4 ends at 5. A limit equal to the length is
// refused for "bc" but accepted for an empty pattern, so "" in "abc" up to 3 gives 3.
TEST_F(StringSearchNatives, TextPatterns) {
    // The length is passed because construction from a plain C string would stop at the zero byte
    // and leave just "b".
    const std::string zeroInside("b\0c", 3);
    // The zero byte shows where each native ends its pattern. find cuts "b\0c" to "b" and gives 1,
    // but lastIndexOf compares all three bytes: in "b\0cb" it gives 0, where a cut pattern would
    // give 3. The last argument of the ranged find is a byte count, so "cd" from 1 needs a count
    // of 3, and -1 or 100 searches to the end.
    run({
        {"find(/String)", stringFind, Str(""), {Str("")}, "int -1"},
        {"find(/String)", stringFind, Str("abc"), {Str("")}, "int 0"},
        {"find(/String)", stringFind, Str("abc"), {Str(zeroInside)}, "int 1"},
        {"find(/String)", stringFind, Str("abc"), {NullStr()}, kNilText},
        {"find(/String,/int,/int)", stringFindInRange, Str("abcdef"), {Str("cd"), Int(1), Int(3)}, "int 2"},
        {"find(/String,/int,/int)", stringFindInRange, Str("abcdef"), {Str("cd"), Int(1), Int(2)}, "int -1"},
        {"find(/String,/int,/int)", stringFindInRange, Str("abcdef"), {Str("cd"), Int(4), Int(5)}, "int -1"},
        {"find(/String,/int,/int)", stringFindInRange, Str("abcdef"), {Str("cd"), Int(1), Int(100)}, "int 2"},
        {"find(/String,/int,/int)", stringFindInRange, Str("abcdef"), {Str("cd"), Int(1), Int(-1)}, "int 2"},
        {"find(/String,/int,/int)", stringFindInRange, Str("abc"), {Str(zeroInside), Int(0), Int(3)}, "int -1"},
        {"indexOf(/String)", stringIndexOfText, Str("abcabc"), {Str("ca")}, "int 2"},
        {"indexOf(/String)", stringIndexOfText, Str("abc"), {Empty()}, kNilText},
        {"indexOf(/String,/int)", stringIndexOfTextFrom, Str("abc"), {Str(""), Int(2)}, "int 2"},
        {"indexOf(/String,/int)", stringIndexOfTextFrom, Str("abc"), {Str(""), Int(3)}, "int -1"},
        {"indexOf(/String,/int)", stringIndexOfTextFrom, Str("abcabc"), {Str("bc"), Int(2)}, "int 4"},
        {"indexOf(/String,/int)", stringIndexOfTextFrom, Str("abc"), {Str("c"), Int(-1)}, "int -1"},
        {"indexOfIgnoreCase(/String)", stringIndexOfTextIgnoreCase, Str("xABc"), {Str("bC")}, "int 2"},
        {"indexOfIgnoreCase(/String,/int)", stringIndexOfTextIgnoreCaseFrom, Str("aBab"), {Str("AB"), Int(1)},
         "int 2"},
        {"lastIndexOf(/String)", stringLastIndexOfText, Str("abcabc"), {Str("bc")}, "int 4"},
        {"lastIndexOf(/String)", stringLastIndexOfText, Str("abc"), {Str("")}, "int 2"},
        {"lastIndexOf(/String)", stringLastIndexOfText, Str(""), {Str("")}, "int -1"},
        {"lastIndexOf(/String)", stringLastIndexOfText, Str({"b\0cb", 4}), {Str(zeroInside)},
         "int 0"},
        {"lastIndexOfIgnoreCase(/String)", stringLastIndexOfTextIgnoreCase, Str("AbcaBc"), {Str("BC")}, "int 4"},
        {"lastIndexOf(/String,/int)", stringLastIndexOfTextUpTo, Str("abcabc"), {Str("bc"), Int(4)}, "int 1"},
        {"lastIndexOf(/String,/int)", stringLastIndexOfTextUpTo, Str("abcabc"), {Str("bc"), Int(5)}, "int 4"},
        {"lastIndexOf(/String,/int)", stringLastIndexOfTextUpTo, Str("abcabc"), {Str("bc"), Int(6)}, "int -1"},
        {"lastIndexOf(/String,/int)", stringLastIndexOfTextUpTo, Str("abc"), {Str(""), Int(3)}, "int 3"},
        {"lastIndexOf(/String,/int)", stringLastIndexOfTextUpTo, Str("abc"), {Str(""), Int(4)}, "int -1"},
        {"lastIndexOf(/String,/int)", stringLastIndexOfTextUpTo, Str("abc"), {Str(""), Int(-7)}, "int -1"},
        {"lastIndexOf(/String,/int)", stringLastIndexOfTextUpTo, Empty(), {Str("a"), Int(0)}, kNotStringMinusOne},
        {"lastIndexOf(/String,/int)", stringLastIndexOfTextUpTo, Empty(), {NullStr(), Int(0)}, kNilText},
        {"lastIndexOfIgnoreCase(/String,/int)", stringLastIndexOfTextIgnoreCaseUpTo, Str("aBcAbC"),
         {Str("bc"), Int(4)}, "int 1"},
        {"lastIndexOfIgnoreCase(/String,/int)", stringLastIndexOfTextIgnoreCaseUpTo, NullStr(), {Str("a"), Int(0)},
         kNotStringMinusOne},
        {"startsWith", stringStartsWith, Str("abc"), {Str("ab")}, "true"},
        {"startsWith", stringStartsWith, Str("abc"), {Str({"ab\0x", 4})}, "true"},
        {"startsWith", stringStartsWith, Str("abc"), {Str("abcd")}, "false"},
        {"startsWith", stringStartsWith, Str("abc"), {NullStr()}, kNilText},
        {"endsWith", stringEndsWith, Str("abc"), {Str("bc")}, "true"},
        {"endsWith", stringEndsWith, Str("abc"), {Str("")}, "true"},
        {"endsWith", stringEndsWith, Str("abc"), {Str("b")}, "false"},
        {"countString", stringCountString, Str("aaaa"), {Str("aa")}, "int 2"},
        {"countString", stringCountString, Str("abc"), {Str("")}, "int 0"},
        {"countString", stringCountString, Str({"b\0cb\0c", 6}), {Str(zeroInside)}, "int 2"},
        {"countStringIgnoreCase", stringCountStringIgnoreCase, Str("AbaBab"), {Str("ab")}, "int 3"},
        {"countString", stringCountString, Str("abc"), {Empty()}, kNilText},
    });
}

// Index searches use the low eight bits of the char: 0x163 keeps 0x63, which is 'c', and is found
// at 2. countChar compares the full value, so 0x161 matches no 'a', and 0xE9, which is 233, misses
// the stored byte that reads as -23.
TEST_F(StringSearchNatives, BytePatterns) {
    // With a byte pattern the limit may equal the length: 4 on "abca" gives 3. A limit of 10 gives
    // -1 here, although lastIndexOfByteUpTo itself searches everything for a limit past the end.
    run({
        {"indexOf(/char)", stringIndexOfByte, Str("abc\xE9"), {Char(0xE9)}, "int 3"},
        {"indexOf(/char)", stringIndexOfByte, Str("abc"), {Char(0x163)}, "int 2"},
        {"indexOf(/char,/int)", stringIndexOfByteFrom, Str("abcabc"), {Char('a'), Int(1)}, "int 3"},
        {"indexOf(/char,/int)", stringIndexOfByteFrom, Str("abc"), {Char('c'), Int(-1)}, "int -1"},
        {"indexOfIgnoreCase(/char)", stringIndexOfByteIgnoreCase, Str("xyZ"), {Char('z')}, "int 2"},
        {"indexOfIgnoreCase(/char,/int)", stringIndexOfByteIgnoreCaseFrom, Str("AbA"), {Char('a'), Int(1)},
         "int 2"},
        {"lastIndexOf(/char)", stringLastIndexOfByte, Str("abca"), {Char('a')}, "int 3"},
        // Converted through its value: the double 98.9 searches 'b'.
        {"lastIndexOf(/char)", stringLastIndexOfByte, Str("abcb"), {Double(98.9)}, "int 3"},
        {"lastIndexOfIgnoreCase(/char)", stringLastIndexOfByteIgnoreCase, Str("aBcb"), {Char('B')}, "int 3"},
        {"lastIndexOf(/char,/int)", stringLastIndexOfByteUpTo, Str("abca"), {Char('a'), Int(4)}, "int 3"},
        {"lastIndexOf(/char,/int)", stringLastIndexOfByteUpTo, Str("abca"), {Char('a'), Int(2)}, "int 0"},
        {"lastIndexOf(/char,/int)", stringLastIndexOfByteUpTo, Str("abca"), {Char('a'), Int(10)}, "int -1"},
        {"lastIndexOf(/char,/int)", stringLastIndexOfByteUpTo, Str("abca"), {Char('a'), Int(-1)}, "int -1"},
        {"lastIndexOf(/char,/int)", stringLastIndexOfByteUpTo, Empty(), {Char('a'), Int(0)}, kNotStringMinusOne},
        {"lastIndexOfIgnoreCase(/char,/int)", stringLastIndexOfByteIgnoreCaseUpTo, Str("AbcA"), {Char('a'), Int(2)},
         "int 0"},
        {"countChar", stringCountChar, Str("a\xE9\xE9"), {Char(0xE9)}, "int 0"},
        {"countChar", stringCountChar, Str("banana"), {Char('a')}, "int 3"},
        {"countChar", stringCountChar, Str("banana"), {Char(0x161)}, "int 0"},
    });
}

// One empty piece at the end is dropped, so "a," gives a single piece, while empty pieces between
// separators stay. An empty receiver still gives one empty piece.
TEST_F(StringSearchNatives, Splitting) {
    // A text separator is cut at its zero byte, so ":\0x" splits by ":" alone. The byte form also
    // takes an int cell, here the value of '.'.
    run({
        {"split(/String)", stringSplitText, Str("a,b,,c"), {Str(",")}, "[\"a\", \"b\", \"\", \"c\"]"},
        {"split(/String)", stringSplitText, Str("a,"), {Str(",")}, "[\"a\"]"},
        {"split(/String)", stringSplitText, Str(""), {Str(",")}, "[\"\"]"},
        {"split(/String)", stringSplitText, Str("abc"), {Str("")}, "[\"a\", \"b\", \"c\"]"},
        {"split(/String)", stringSplitText, Str("a::b::c"), {Str("::")}, "[\"a\", \"b\", \"c\"]"},
        {"split(/String)", stringSplitText, Str("a:b"), {Str({":\0x", 3})}, "[\"a\", \"b\"]"},
        {"split(/String)", stringSplitText, Str("a"), {NullStr()}, kNilText},
        {"split(/char)", stringSplitByte, Str("a,b,,c"), {Char(',')}, "[\"a\", \"b\", \"\", \"c\"]"},
        {"split(/char)", stringSplitByte, Str("a,b,"), {Char(',')}, "[\"a\", \"b\"]"},
        {"split(/char)", stringSplitByte, Str(""), {Char(',')}, "[\"\"]"},
        {"split(/char)", stringSplitByte, Str("1.2.3"), {Int('.')}, "[\"1\", \"2\", \"3\"]"},
    });
}

} // namespace
} // namespace mrvm::test
