// Where Quillon's text natives answer otherwise than Tessar's: one table,
// each row run against the profile this program is built for (the Tessar
// program and its Quillon copy run the same rows), with both answers side by
// side.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <limits>
#include <string>

#include "natives/text/text_classes.h"
#include "programs/quillon/quillon_profile.h"
#include "runtime/core/array.h"
#include "runtime/core/build_profile.h"
#include "tests/natives/text/class_natives_fixture.h"

namespace mrvm::test {
namespace {

// Lets one row run against either profile. kQuillon picks the tables, the native entries and,
// through named(), the name a native goes by, while the helpers turn whatever a call did into a
// string that can be compared. A row therefore needs no branch of its own.
class ProfileTextNatives : public ClassNatives {
protected:
    // The fixture takes its tables from here, so this choice and the entries chosen below have to
    // follow the same flag.
    const NativeTableProfile& tables() const override { return kQuillon ? quillonTables : tessarTables; }

public:
    // The rows of the table below call these.
    using ClassNatives::call;
    using ClassNatives::callStatic;
    using ClassNatives::cell;
    using ClassNatives::instanceOf;

    // patternNatives has no counterpart in this group: the Pattern.test row uses the same entries
    // in both programs.
    static const NativeClassEntries& strings() { return kQuillon ? stringNativesQuillon : stringNatives; }
    static const NativeClassEntries& buffers() { return kQuillon ? stringBufferNativesQuillon : stringBufferNatives; }
    static const NativeClassEntries& base64() { return kQuillon ? base64NativesQuillon : base64Natives; }
    static const NativeClassEntries& results() { return kQuillon ? patternResultNativesQuillon : patternResultNatives; }

    // The native's name in this profile: Tessar's or Quillon's.
    static const char* named(const char* tessar, const char* quillon) { return kQuillon ? quillon : tessar; }

    // The overloads set different tags, so the literal decides which type is tested: 1.5f makes a
    // float, 0.25 a double.
    Value& number(float value) {
        Value& v = cell();
        v.setFloat(value);
        return v;
    }
    Value& number(double value) {
        Value& v = cell();
        v.setDouble(value);
        return v;
    }
    Value& character(int code) {
        Value& v = cell();
        v.setChar(code);
        return v;
    }

    // An /Object array of the values (empty: no elements).
    Value& values(std::initializer_list<Arg> elements) {
        Value& v = cell();
        Array* array = runtime.newArray();
        EXPECT_TRUE(array->init(context, kTagObject, int64_t(elements.size()), classNamed("/Object")));
        int64_t i = 0;
        for (const Arg& element : elements) {
            // Each element passes through a temporary that is made empty, filled, stored and
            // cleared again within its own round.
            Value filled;
            filled.initEmpty();
            element.fill(filled);
            EXPECT_TRUE(array->setElement(context, i++, filled));
            filled.clear();
        }
        // The cell must hold the array before the creator's reference is dropped; the other way
        // round the array could go before anything else held it.
        v.setObject(array);
        array->dropExternal();  // the cell holds it now
        return v;
    }

    // Taking a std::string keeps the length apart from the content, so data with zero bytes is not
    // cut short.
    Value& bytes(const std::string& data) {
        Value& v = cell();
        context->newArray(kTagByte, data.data(), data.size(), v);
        return v;
    }

    // A new /StringBuffer holding the text.
    Value& buffer(const char* text) {
        // The object comes first and the constructor native then fills it, as two separate steps.
        Value& made = instanceOf("/StringBuffer");
        call(buffers(), "StringBuffer.StringBuffer(/String)", made, {text});
        return made;
    }

    // The answer of a call: its text, its array's bytes in hexadecimal, or
    // what it raised.
    std::string answer(const Value& v) {
        // Exceptions are looked at first: after a call that raised, the returned value is not
        // examined.
        std::string thrown = raised();
        if (!thrown.empty())
            return "raised " + thrown;
        if (v.tag == kTagString) {
            std::string text;
            for (char c : textOf(v))
                text += c ? std::string(1, c) : "\\0";  // a zero byte shows as \0
            return text;
        }
        // A null object leaves this pointer null and ends up as its tag at the bottom.
        Object* object = v.tag == kTagObject && v.payload.object ? asObject(v.payload.object) : nullptr;
        if (object && object->isArray()) {
            auto* array = static_cast<Array*>(object);
            // Bytes are shown in the order they lie in memory, so the byte order of a char array
            // is visible. They are read as unsigned, since a negative char would print as more
            // than two digits.
            const auto* data = static_cast<const unsigned char*>(array->storage);
            std::string hex;
            char two[3];
            // Elements count as two bytes for a char array and one for any other, so this suits
            // byte and char arrays only.
            for (int64_t i = 0; i < array->size() * int64_t(array->elementType() == kTagChar ? 2 : 1); i++) {
                std::snprintf(two, sizeof two, "%02X", data[i]);
                hex += two;
            }
            return hex;
        }
        if (v.tag == kTagBool)
            return v.payload.boolean ? "true" : "false";
        // Other types show as their tag number, so a failed row still tells what came back.
        return "<tag " + std::to_string(v.tag) + ">";
    }
    // "raised /Class" of an answer, without a message that names addresses.
    static std::string classOnly(const std::string& answered) {
        // Cuts at the second blank: "raised /X some message" becomes "raised /X". With fewer
        // blanks the search ends in npos and the text stays whole, so the rows can pass the other
        // profile's plain answers, such as "%s" or "", through it too.
        size_t blank = answered.find(' ', answered.find(' ') + 1);
        return answered.substr(0, blank);
    }
    // The text a buffer holds after a call, or what the call raised.
    std::string bufferAfter(Value& made) {
        // What the change to the buffer raised has to be read before toString is called, or the
        // two calls could not be told apart.
        std::string thrown = raised();
        if (!thrown.empty())
            return "raised " + thrown;
        return answer(call(buffers(), "StringBuffer.toString", made));
    }

    // Tessar has one "String.+" for every operand here, while Quillon has one per type, so the
    // caller passes the typed name.
    std::string concat(const char* receiverText, Value& argument, const char* quillonName) {
        Value& receiver = cell();
        receiver.setString(receiverText, std::strlen(receiverText));
        return answer(call(strings(), named("String.+", quillonName), receiver, {argument}));
    }
    std::string format(const char* pattern, Value& arguments) {
        return answer(callStatic(strings(), "String.format", {pattern, arguments}));
    }
};

// One row: its label, the answer expected in each profile, and the call. The fixture is handed to
// run as an argument, so the lambdas capture nothing.
struct DifferenceCase {
    const char* what;
    const char* tessar;
    const char* quillon;
    std::function<std::string(ProfileTextNatives&)> run;
};

TEST_F(ProfileTextNatives, QuillonDifferencesAgainstTessar) {
    using T = ProfileTextNatives;
    // Tessar writes the digits a value needs, up to 17 for a double, so 0.1 shows as
    // 0.10000000000000001. Quillon writes a fixed six decimals for a float and fifteen for a
    // double. In the "%x" row only the low 32 bits of 0x1234567890 remain for Quillon, which gives
    // 34567890. Rows with equal answers hold down what must stay the same in both.
    const DifferenceCase cases[] = {
        // Typed `+`: floats and doubles in fixed notation; glibc writes
        // infinity as "inf", so the exponent form for "#INF" never shows.
        {"float text", "2.5", "2.500000", [](T& t) { return t.concat("", t.number(2.5f), "String.+(/float)"); }},
        {"double text", "x0.10000000000000001", "x0.100000000000000",
         [](T& t) { return t.concat("x", t.number(0.1), "String.+(/double)"); }},
        {"float infinity", "inf", "inf",
         [](T& t) { return t.concat("", t.number(std::numeric_limits<float>::infinity()), "String.+(/float)"); }},
        {"bool byte 2", "false", "true", [](T& t) {
             Value& two = t.cell();
             two.setBool(0);
             // setBool gives the value its tag, then the raw byte is overwritten. The two answers
             // show that one profile tests the lowest bit and the other the whole byte.
             two.payload.u8 = 2;  // bit 0 clear, the byte not zero
             return t.concat("", two, "String.+(/bool)");
         }},
        {"typed + of an int", "n=7", "n=7", [](T& t) {
             Value& seven = t.cell();
             seven.setInt(7);
             return t.concat("n=", seven, "String.+(/int)");
         }},
        // += on a buffer.
        {"+= float", "a1.5", "a1.500000", [](T& t) {
             Value& made = t.buffer("a");
             // The answer of += is ignored; the row reads the text back from the buffer, which
             // shows that the receiver itself changed.
             t.call(t.buffers(), t.named("StringBuffer.+=", "StringBuffer.+=(/float)"), made, {t.number(1.5f)});
             return t.bufferAfter(made);
         }},
        {"+= double", "a0.25", "a0.250000000000000", [](T& t) {
             Value& made = t.buffer("a");
             t.call(t.buffers(), t.named("StringBuffer.+=", "StringBuffer.+=(/double)"), made, {t.number(0.25)});
             return t.bufferAfter(made);
         }},
        // append(/char): the low byte, as Tessar's append(/*) writes a char.
        {"buffer append(/char)", "abA", "abA", [](T& t) {
             // 0x141 does not fit in a byte; its low byte is 0x41, the letter "A".
             Value& made = t.buffer("ab");
             t.call(t.buffers(), t.named("StringBuffer.append(/*)", "StringBuffer.append(/char)"), made,
                    {t.character(0x141)});
             return t.bufferAfter(made);
         }},
        {"string append(/char) of a zero byte", "ab", "ab", [](T& t) {
             // A zero byte that had been added would show as "ab\0", so "ab" means that nothing
             // was appended.
             Value& receiver = t.cell();
             receiver.setString("ab", 2);
             return t.answer(
                 t.call(t.strings(), t.named("String.append", "String.append(/char)"), receiver, {t.character(0)}));
         }},
        {"append(/String) of null", "abnull", "raised /IllegalArgumentException text is nilptr", [](T& t) {
             Value& receiver = t.cell();
             receiver.setString("ab", 2);
             // The cast gives the null a string pointer's type, so it is passed as a null text.
             return t.answer(t.call(t.strings(), t.named("String.append", "String.append(/String)"), receiver,
                                    {static_cast<const char*>(nullptr)}));
         }},
        {"buffer append(/String) of null", "abnull", "raised /IllegalArgumentException text is nilptr",
         [](T& t) {
             Value& made = t.buffer("ab");
             t.call(t.buffers(), t.named("StringBuffer.append(/*)", "StringBuffer.append(/String)"), made,
                    {static_cast<const char*>(nullptr)});
             // In Quillon the append raises, and bufferAfter then reports that instead of the
             // unchanged text.
             return t.bufferAfter(made);
         }},
        // insert(/int,/char) of a zero byte keeps the receiver's length.
        {"string insert(/int,/char) of a zero byte", "ab", "a\\0", [](T& t) {
             // Inserting at 1 makes "a", a zero byte and "b". Cut back to the receiver's two
             // bytes, "a" and the zero byte are left, while Tessar inserts nothing.
             Value& receiver = t.cell();
             receiver.setString("ab", 2);
             return t.answer(t.call(t.strings(), t.named("String.insert", "String.insert(/int,/char)"), receiver,
                                    {1, t.character(0)}));
         }},
        {"buffer from a null byte range", "raised /NullPointerException",
         "raised /IllegalArgumentException data is null", [](T& t) {
             // Start and length are both 0, so it is the null array that is refused and not the
             // range.
             Value& made = t.instanceOf("/StringBuffer");
             return t.answer(t.call(t.buffers(), "StringBuffer.StringBuffer(/byte[],/int,/int)", made,
                                    {static_cast<const char*>(nullptr), 0, 0}));
         }},
        // The older String.format.
        {"format x with a long", "1234567890", "34567890",
         [](T& t) { return t.format("%x", t.values({int64_t{0x1234567890}})); }},
        {"format flags are no spec characters", "[7    ]", "[%-5d]",
         [](T& t) { return t.format("[%-5d]", t.values({7})); }},
        {"format i is no conversion", "7", "%i", [](T& t) { return t.format("%i", t.values({7})); }},
        {"format texts unformatted", "[   ab]", "[ab]", [](T& t) { return t.format("[%5s]", t.values({"ab"})); }},
        {"format %% with no elements", "100%%", "100%", [](T& t) { return t.format("100%%", t.values({})); }},
        {"format a conversion with no elements", "%s", "raised /IndexOutOfBoundsException",
         [](T& t) { return t.classOnly(t.format("%s", t.values({}))); }},
        // toCharArray(false): big-endian units, or iconv's "UTF-16" (a
        // byte-order mark, then the machine's order).
        {"toCharArray BOM", "0041", "FFFE4100", [](T& t) {
             // Tessar's 0041 is one big-endian unit. Quillon's FFFE is the byte-order mark and
             // 4100 the letter, an answer that holds only on a little-endian machine.
             Value& receiver = t.cell();
             receiver.setString("A", 1);
             return t.answer(t.call(t.strings(), "String.toCharArray", receiver, {false}));
         }},
        // Base64's range encoder.
        {"Base64 range of a null array", "", "raised /NullPointerException", [](T& t) {
             // The range is empty, so Tessar has nothing to encode and answers an empty text
             // without objecting to the null.
             return t.answer(t.callStatic(t.base64(), "Base64.encodeToString(/byte[],/int,/int,/bool)",
                                          {static_cast<const char*>(nullptr), 0, 0, false}));
         }},
        {"Base64 range at the array's end", "", "raised /IndexOutOfBoundsException", [](T& t) {
             // Start 3 is just past the last of the three bytes, with length 0. Tessar takes this
             // as an empty range, Quillon as an index out of bounds. Only the class is compared.
             return t.classOnly(t.answer(t.callStatic(
                 t.base64(), "Base64.encodeToString(/byte[],/int,/int,/bool)", {t.bytes("abc"), 3, 0, false})));
         }},
        // Pattern without UTF8: "é" is two bytes, so "^.$" misses it.
        {"Pattern.test without UTF8", "true", "false", [](T& t) {
             return t.answer(t.callStatic(patternNatives, "Pattern.test", {"\xC3\xA9", "^.$", 0, true}));
         }},
        {"Pattern result with an empty peer", "raised /IllegalArgumentException object is nilptr",
         "raised /IllegalArgumentException result is nilptr", [](T& t) {
             // No constructor native is run on this object, so it has no node. The profiles raise
             // the same class and differ in one word of the message.
             Value& empty = t.instanceOf("/Pattern/Result");
             return t.answer(t.call(t.results(), "Pattern.Result.length", empty));
         }},
    };
    for (const DifferenceCase& c : cases) {
        // Names the row in a failure, as all rows share the one assertion below. That assertion is
        // not fatal, so the remaining rows still run.
        SCOPED_TRACE(c.what);
        // A build checks only its own column, so a changed row is fully tested only once both
        // programs have run.
        EXPECT_EQ(c.run(*this), kQuillon ? c.quillon : c.tessar);
    }
}

} // namespace
} // namespace mrvm::test
