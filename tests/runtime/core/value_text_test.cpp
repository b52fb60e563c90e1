/*
 * Checks the text valueToText produces for scalars, strings, objects and script instances.
 * Expectations go through print(), which fills the output with "before" first, so a call that
 * writes nothing is visible as that word. The toString() tests build a small class image with
 * hand-made type records, load it, and then put C++ lambdas in the method slots: the search reads
 * the records while the call runs the lambda. Cached search results are kept per class, so tests
 * that depend on a first search define a class of their own.
 */
#include "runtime/core/value_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "object_model_test_support.h"
#include "runtime/core/array.h"

namespace mrvm::test {
namespace {

// The head of a method's type record: what the text-method search reads.
struct TypeHead {
    uint16_t dimensions;
    uint16_t unused;
    uint16_t flags;       // bit 0: classReference is a class id
    uint16_t parameters;
    uint64_t classReference;
};
// Records are written as raw bytes and located by multiples of this size, so padding or a changed
// field width would shift every record after the first.
static_assert(sizeof(TypeHead) == 16);

// Flag bit 0 set, no parameters, class id 10: the one combination the tests below expect to be
// accepted. The refused cases each change one of these values or the name.
constexpr TypeHead kAnswersString{0, 0, 1, 0, 10};

// The position in the vector matters: shape i supplies record i and method slot i.
struct MethodShape {
    std::string name;
    TypeHead type;
};

class ValueTextTest : public ObjectModelTest {
protected:
    void SetUp() override {
        ObjectModelTest::SetUp();
        // A fatal assertion in the base SetUp only returns from that function, so without this
        // check the setup would carry on with a half-built fixture.
        if (HasFatalFailure())
            return;
        define({"/int", 4, kTagInt, 0, 0});
    }

    // The text with `out` holding "before" when the call starts.
    std::string print(const Value& value, Context* with, Value* result = nullptr) {
        ByteString out{};
        out.assignText("before");
        valueToText(value, out, with, result);
        // The text is copied out before destroy() releases the byte string.
        std::string text = textOf(out);
        out.destroy();
        return text;
    }

    // A class from an image whose instance methods have the given names and
    // type records; every method runs `body`.
    Class* defineWithMethods(const std::string& path, const std::vector<MethodShape>& shapes, Scripts& scripts,
                             const Scripts::Body& body) {
        image::ImageBuilder builder;
        image::ImageWriter& w = builder.writer();
        // Taken before anything is written to the data area, so the label marks record 0. The loop
        // then appends the records back to back.
        image::Label records = w.here(image::ImageWriter::Area::data);
        image::ClassSpec spec{path};
        for (size_t i = 0; i < shapes.size(); i++) {
            w.bytes(&shapes[i].type, sizeof(TypeHead), image::ImageWriter::Area::data);
            spec.method(shapes[i].name, "/String@" + path + "/" + shapes[i].name + "()");
            // A byte offset into the records, not an index: method 1 gets 16, method 2 gets 32.
            spec.methods.back().linkSlot = int64_t(i * sizeof(TypeHead));
        }
        image::Label record = builder.defineClass(spec);
        LoadedImage& image = load(builder);
        // The label becomes an address only once the image is loaded, and the records must be in
        // place before defineFrom runs. The length is in bytes, so two shapes give 32.
        image.types.records = image.at(records);
        image.types.recordsLength = shapes.size() * sizeof(TypeHead);
        Class* made = defineFrom(image, record, builder.classCell(path));
        if (made) {
            // The slots are overwritten after the class exists; names and type records stay those
            // of the image. A failed definition skips this and returns null, which callers must
            // check.
            for (size_t i = 0; i < shapes.size(); i++)
                made->methods->slots.items[i] = scripts.method(body);
        }
        return made;
    }

    // The pattern must hold exactly one %lld. The address prints as a signed decimal of at most 20
    // characters, so the short patterns used here fit the buffer.
    static std::string addressText(const char* pattern, const void* address) {
        char text[64];
        std::snprintf(text, sizeof text, pattern, static_cast<long long>(reinterpret_cast<intptr_t>(address)));
        return text;
    }
};

TEST_F(ValueTextTest, ScalarsStringsAndNullPrintInTheirFixedFormats) {
    using Set = std::function<void(Value&)>;
    struct Case {
        const char* name;
        Set set;
        // A std::string rather than a C string, so the case with a zero inside compares all three
        // bytes.
        std::string expected;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Char 321 is 0x141, whose low byte 0x41 is "A". Doubles show up to 17 significant digits,
    // hence 0.10000000000000001, while the float prints 0.1. Infinity keeps its sign but NaN loses
    // it. For a bool only the lowest bit counts: 3 is true, 2 is false.
    const Case cases[] = {
        {"empty", [](Value&) {}, "null"},
        {"null string", [](Value& v) { v.tag = kTagString; v.payload.text = nullptr; }, "null"},
        {"null object", [](Value& v) { v.initObject(nullptr, nullptr); }, "null"},
        {"empty string", [](Value& v) { v.setString("", 0); }, ""},
        {"string with a zero inside", [](Value& v) { v.setString("a\0b", 3); }, std::string("a\0b", 3)},
        {"byte 255", [](Value& v) { v.setByte(255); }, "FF"},
        {"byte 7", [](Value& v) { v.setByte(7); }, "07"},
        {"byte 10", [](Value& v) { v.setByte(10); }, "0A"},
        {"char 65", [](Value& v) { v.setChar(65); }, "A"},
        {"char 321 keeps its low byte", [](Value& v) { v.setChar(321); }, "A"},
        {"char 0 ends the text", [](Value& v) { v.setChar(0); }, ""},
        {"short -1", [](Value& v) { v.setShort(-1); }, "-1"},
        {"int minimum", [](Value& v) { v.setInt(INT32_MIN); }, "-2147483648"},
        {"long -1", [](Value& v) { v.setLong(-1); }, "-1"},
        {"long maximum", [](Value& v) { v.setLong(INT64_MAX); }, "9223372036854775807"},
        {"float 0.1", [](Value& v) { v.setFloat(0.1f); }, "0.1"},
        {"float 1", [](Value& v) { v.setFloat(1.0f); }, "1"},
        {"double 0.1", [](Value& v) { v.setDouble(0.1); }, "0.10000000000000001"},
        {"double 1e300", [](Value& v) { v.setDouble(1e300); }, "1.0000000000000001e+300"},
        {"double 1", [](Value& v) { v.setDouble(1.0); }, "1"},
        {"double infinity", [&](Value& v) { v.setDouble(inf); }, "inf"},
        {"double minus infinity", [&](Value& v) { v.setDouble(-inf); }, "-inf"},
        {"float minus infinity", [&](Value& v) { v.setFloat(-float(inf)); }, "-inf"},
        {"double NaN", [&](Value& v) { v.setDouble(nan); }, "nan"},
        {"double negative NaN", [&](Value& v) { v.setDouble(-nan); }, "nan"},
        {"float negative NaN", [&](Value& v) { v.setFloat(-float(nan)); }, "nan"},
        {"true", [](Value& v) { v.setBool(1); }, "true"},
        {"false", [](Value& v) { v.setBool(0); }, "false"},
        {"bool byte 3", [](Value& v) { v.setBool(1); v.payload.u8 = 3; }, "true"},
        {"bool byte 2", [](Value& v) { v.setBool(1); v.payload.u8 = 2; }, "false"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ValueCell value;
        c.set(value);
        ValueCell result;
        // A leftover 99 would show that the result cell was not written.
        result.setInt(99);
        EXPECT_EQ(print(value, context, &result), c.expected);
        EXPECT_EQ(textOf(result), c.expected) << "the result cell holds the text as a new string";
        EXPECT_EQ(print(value, nullptr), c.expected) << "no context is needed";
        // The null string case set its tag by hand with no text behind it, so the cell is made
        // empty again before it goes out of scope.
        if (value.tag == kTagString && !value.payload.text)
            value.tag = kTagEmpty;
    }
}

TEST_F(ValueTextTest, ObjectsPrintTheirAddressAndBoxedPrimitivesTheirValue) {
    ValueCell array;
    const int32_t data[] = {1, 2, 3};
    // The size is passed in bytes, 12 for these three ints.
    context->newArray(kTagInt, data, sizeof data, array);
    ASSERT_EQ(array.tag, kTagObject);
    EXPECT_EQ(print(array, context), addressText("Array[@%lld]", array.payload.object));

    ValueCell classObject;
    classObject.setObject(exceptionClass);
    EXPECT_EQ(print(classObject, context), addressText("Object{@%lld}", exceptionClass));

    // An instance whose class has no toString(): the search finds nothing once.
    ValueCell exception;
    ASSERT_TRUE(illegalArgumentExceptionClass->newInstance(context, exception, true));
    EXPECT_EQ(print(exception, context), addressText("Object{@%lld}", exception.payload.object));
    // All bits set is the cached mark for "searched, nothing found"; a successful search stores
    // the method's address instead.
    EXPECT_EQ(illegalArgumentExceptionClass->methods->textMethod.load(), ~uint64_t{0});

    ValueCell boxed;
    boxed.setInt(42);
    // Boxing replaces the int in the same cell, so the tag check proves that an object, not the
    // plain int, is printed next.
    ASSERT_TRUE(context->boxValue(boxed));
    ASSERT_EQ(boxed.tag, kTagObject);
    ValueCell result;
    EXPECT_EQ(print(boxed, context, &result), "42");
    EXPECT_EQ(textOf(result), "42");
}

TEST_F(ValueTextTest, AScriptInstancePrintsWhatItsToStringAnswersAndTheSearchRunsOnce) {
    Scripts scripts;
    int calls = 0;
    // toString comes second behind a method with an identical type record, so only the name can
    // tell them apart and the cached method must be at(1).
    Class* point = defineWithMethods("/Point", {{"size", kAnswersString}, {"toString", kAnswersString}}, scripts,
                                     [&](Context* c) {
                                         calls++;
                                         c->registers[0].setString("(1, 2)", 6);
                                         return 0;
                                     });
    ASSERT_NE(point, nullptr);
    ValueCell first, second;
    ASSERT_TRUE(point->newInstance(context, first, true));
    ASSERT_TRUE(point->newInstance(context, second, true));

    ValueCell result;
    EXPECT_EQ(print(first, context, &result), "(1, 2)");
    EXPECT_EQ(textOf(result), "(1, 2)");
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(point->methods->textMethod.load(), reinterpret_cast<uintptr_t>(point->methods->at(1)));

    // The cached method is used without looking at the infos again.
    MemberInfo* infos = point->methods->infos;
    // With no infos to read, a second search could not find the method, so the right text must
    // come from the cache. The pointer is put back straight after the call.
    point->methods->infos = nullptr;
    EXPECT_EQ(print(second, context), "(1, 2)");
    point->methods->infos = infos;
    EXPECT_EQ(calls, 2);

    // Without a context the method is not called.
    EXPECT_EQ(print(first, nullptr), addressText("Object{@%lld}", first.payload.object));
    EXPECT_EQ(calls, 2);
}

TEST_F(ValueTextTest, OnlyAParameterlessToStringAnsweringStringByIdIsTaken) {
    struct Case {
        const char* name;
        std::vector<MethodShape> methods;
        bool found;
    };
    // The longer and shorter names rule out a prefix match. In the last case the first toString
    // has a parameter, so the search must go on past it to the second.
    const Case cases[] = {
        {"takes a parameter", {{"toString", {0, 0, 1, 1, 10}}}, false},
        {"answers another class", {{"toString", {0, 0, 1, 0, 11}}}, false},
        {"names its class by cell", {{"toString", {0, 0, 0, 0, 10}}}, false},
        {"a longer name", {{"toStringX", kAnswersString}}, false},
        {"a shorter name", {{"toStrin", kAnswersString}}, false},
        {"an overload first", {{"toString", {0, 0, 1, 1, 10}}, {"toString", kAnswersString}}, true},
    };
    Scripts scripts;
    // A fresh path per case gives each its own class, so no cached outcome carries over.
    int path = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int calls = 0;
        Class* type = defineWithMethods("/Shape" + std::to_string(path++), c.methods, scripts, [&](Context* ctx) {
            calls++;
            ctx->registers[0].setString("shape", 5);
            return 0;
        });
        ASSERT_NE(type, nullptr);
        ValueCell instance;
        ASSERT_TRUE(type->newInstance(context, instance, true));
        std::string expected = c.found ? "shape" : addressText("Object{@%lld}", instance.payload.object);
        EXPECT_EQ(print(instance, context), expected);
        // This call meets the outcome cached by the first, which must hold for a failed search as
        // well as a successful one. A found method still runs on each print, hence two calls
        // below.
        EXPECT_EQ(print(instance, context), expected) << "the second call answers the same";
        EXPECT_EQ(calls, c.found ? 2 : 0);
    }
}

// Covers both ways a found method can fail to give a string: it raises, or it leaves another type
// in register 0. Neither falls back to the address form.
TEST_F(ValueTextTest, AToStringThatDoesNotAnswerAStringLeavesTheTextAsItWas) {
    Scripts scripts;
    Class* raising = defineWithMethods("/Raising", {{"toString", kAnswersString}}, scripts, [](Context* c) {
        c->throwIllegalArgument("no text");
        return 0;
    });
    Class* counting = defineWithMethods("/Counting", {{"toString", kAnswersString}}, scripts, [](Context* c) {
        c->registers[0].setInt(5);
        return 0;
    });
    ASSERT_NE(raising, nullptr);
    ASSERT_NE(counting, nullptr);

    ValueCell instance;
    ASSERT_TRUE(raising->newInstance(context, instance, true));
    ValueCell result;
    // The 99 must disappear even though the method raised, since the result cell takes over
    // whatever the method left.
    result.setInt(99);
    EXPECT_EQ(print(instance, context, &result), "before");
    EXPECT_EQ(result.tag, kTagEmpty) << "the method's (empty) result";
    std::string message;
    // The exception is fetched here, before the same context is used for the second class.
    EXPECT_EQ(takeRaised(&message), "/IllegalArgumentException") << "the exception stays pending";
    EXPECT_EQ(message, "no text");

    ValueCell number;
    ASSERT_TRUE(counting->newInstance(context, number, true));
    EXPECT_EQ(print(number, context, &result), "before");
    // The int arrives as it is, not converted to "5", while the text stays "before".
    EXPECT_EQ(result.tag, kTagInt);
    EXPECT_EQ(result.payload.i32, 5);
}

} // namespace
} // namespace mrvm::test
