/*
 * Tests the helpers that native handlers are built from: argument readers, peer access through an
 * object's field 0, integer conversion of cells, and the writing of object results. The larger
 * tests walk a table of cases; each case builds fresh cells, calls a helper and compares both its
 * answer and the exception it left pending. The fixture's raised() takes that pending exception,
 * so it has to run before the next helper call, or a failure would be charged to the wrong step.
 * The peers here are addresses of the tests' own local variables, which must outlive the objects'
 * use of them.
 */
#include "natives/support/native.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <type_traits>

#include "tests/runtime/core/argument_page.h"
#include "tests/runtime/core/array_test_support.h"

namespace mrvm::test {
namespace {

// A handler written with the macro has the native signature.
MRVM_NATIVE(addToPeer) {
    auto* total = peerOf<int64_t>(context, receiver);
    int32_t amount;
    // Both helpers raise before they answer null or false, so a plain return is enough, with
    // neither the total nor the result touched. The short circuit matters: a bad receiver stops
    // before the argument is read, so one call raises one exception. A missing amount counts as 1.
    if (!total || !optInt(context, args, 0, 1, amount))
        return;
    *total += amount;
    result.setLong(*total);
}
// Stops the build, instead of failing a test, when the macro's parameter list and NativeHandler
// drift apart.
static_assert(std::is_same_v<decltype(&addToPeer), NativeHandler>);

class NativeTest : public ClassesTest {
protected:
    void SetUp() override {
        ClassesTest::SetUp();
        // A fatal assertion in the base set-up only returns from that function, so without this
        // check define() would run on a fixture that is not fully built.
        if (HasFatalFailure())
            return;
        // The 0 leaves instances without a field 0, which the peer tests need to get the "can't
        // found field" exception.
        bare = define("/Bare", kTagObject, 0);
    }

    // What the last call raised as "class message" ("class" alone without a
    // message), or "" when nothing is pending.
    std::string raised() {
        std::string message;
        std::string type = takeRaised(&message);
        // An empty message and the marker "<not a string>" both count as no message, so a plain
        // null failure compares as "/NullPointerException", while one with a text compares as
        // "/IllegalArgumentException param invalid".
        if (type.empty() || message == "<not a string>" || message.empty())
            return type;
        return type + " " + message;
    }

    // The arguments a case passes: one cell filled by its kind, or none.
    enum class Kind { missing, empty, nullString, nullObject, intValue, doubleValue, boolValue, text, emptyText,
                      instance, intArray, byteArray };
    // Expects a fresh, empty cell. The kinds missing and empty both leave it that way and differ
    // only in the argument count the test passes.
    void fill(Kind kind, Value& cell) {
        switch (kind) {
        case Kind::missing:
        case Kind::empty: break;
        // A string without bytes is a null, which the readers must tell from the zero-length
        // string of emptyText.
        case Kind::nullString: cell.setString(nullptr, 0); break;
        // Sets the tag alone and relies on the payload of a fresh cell being null; in a used cell
        // the old payload would be taken for an object.
        case Kind::nullObject: cell.tag = kTagObject; break;
        case Kind::intValue: cell.setInt(-7); break;
        case Kind::doubleValue: cell.setDouble(2.75); break;
        case Kind::boolValue: cell.setBool(1); break;
        // The explicit length 3 keeps the zero and the b; a reader that stopped at the zero would
        // answer just "a".
        case Kind::text: cell.setString("a\0b", 3); break;
        case Kind::emptyText: cell.setString("", 0); break;
        case Kind::instance: instanceOf(base, cell); break;
        case Kind::intArray:
        case Kind::byteArray: {
            ArrayRef array(newArray());
            ASSERT_TRUE(array->initEmpty(context, kind == Kind::intArray ? kTagInt : kTagByte, 2));
            // The cell outlives the ArrayRef, which ends with this block, so from here on the test
            // reaches the array through the cell.
            cell.setObject(array.get());
            break;
        }
        }
    }

    Class* bare = nullptr;
};

// Each reader gives its answer as "= value", or "!" when it answered false.
using Reader = std::function<std::string(Context*, const ArgumentWindow&)>;

// Prints by the type of the value, so strings come out quoted with their zero bytes visible and
// bools as true or false. When the reader answered false the value is ignored, since it means
// nothing then.
template <class T>
std::string shown(bool answered, const T& value) {
    return answered ? "= " + testing::PrintToString(value) : "!";
}

// The lambda keeps the pointer, not a copy of the text, so nullText must outlive the reader; the
// cases pass literals. With nullptr a null argument raises /NullPointerException, with a text it
// raises /IllegalArgumentException carrying that text.
Reader readInt(const char* nullText = nullptr) {
    return [nullText](Context* c, const ArgumentWindow& args) {
        int32_t out = 0;
        return shown(checkInt(c, args, 0, out, nullText), out);
    };
}
Reader readLong() {
    return [](Context* c, const ArgumentWindow& args) {
        int64_t out = 0;
        return shown(checkLong(c, args, 0, out), out);
    };
}
Reader readDouble() {
    return [](Context* c, const ArgumentWindow& args) {
        double out = 0;
        return shown(checkDouble(c, args, 0, out), out);
    };
}
Reader readBool() {
    return [](Context* c, const ArgumentWindow& args) {
        bool out = false;
        return shown(checkBool(c, args, 0, out), out);
    };
}
Reader readString(const char* nullText = nullptr) {
    return [nullText](Context* c, const ArgumentWindow& args) {
        std::string_view out;
        bool answered = checkString(c, args, 0, out, nullText);
        // Copied by the view's length while the argument cell still exists, so bytes after a zero
        // are kept.
        return shown(answered, std::string(out));
    };
}
// checkObject has no separate flag: a null pointer is its failure. The address changes from run to
// run, so only its presence is shown.
Reader readObject() {
    return [](Context* c, const ArgumentWindow& args) {
        Object* object = checkObject(c, args, 0);
        return object ? std::string("= object") : "!";
    };
}
// The size is part of the answer, which proves that the array pointer is usable and not merely
// non-null.
Reader readArray(uint32_t elementType) {
    return [elementType](Context* c, const ArgumentWindow& args) {
        Array* array = checkArray(c, args, 0, elementType);
        return array ? "= array of " + std::to_string(array->size()) : "!";
    };
}
// The default 42 is a value no case passes in, so seeing it proves that the default was used.
Reader readOptInt() {
    return [](Context* c, const ArgumentWindow& args) {
        int32_t out = 0;
        return shown(optInt(c, args, 0, 42, out), out);
    };
}
Reader readOptString() {
    return [](Context* c, const ArgumentWindow& args) {
        std::string_view out;
        bool answered = optString(c, args, 0, "fallback", out);
        return shown(answered, std::string(out));
    };
}
// printableText gets no context and reports no failure, so its answer is shown as given. Null,
// missing and non-string arguments come back as the text "nilptr".
Reader readPrintable() {
    return [](Context*, const ArgumentWindow& args) { return shown(true, std::string(printableText(args, 0))); };
}

// Answer and exception are checked as a pair: "!" goes with a raised exception and a value with
// none. A null or missing argument and a present one of the wrong type raise different exceptions.
// The optional readers take their default for a null or missing argument but still refuse a wrong
// type.
TEST_F(NativeTest, ReadersRaiseTheStandardExceptionForEachArgument) {
    const std::string npe = "/NullPointerException";
    const std::string invalid = "/IllegalArgumentException param invalid";
    struct Case {
        const char* what;
        Reader reader;
        Kind kind;
        std::string answer;  // "= value" or "!"
        std::string raised;  // "" when nothing is raised
    };
    const Case cases[] = {
        {"int: missing", readInt(), Kind::missing, "!", npe},
        {"int: empty", readInt(), Kind::empty, "!", npe},
        {"int: null object", readInt(), Kind::nullObject, "!", npe},
        {"int: the native's null text", readInt("size is nilptr"), Kind::empty, "!",
         "/IllegalArgumentException size is nilptr"},
        {"int: a string", readInt(), Kind::text, "!", invalid},
        {"int: an object that boxes nothing", readInt(), Kind::instance, "!", invalid},
        {"int", readInt(), Kind::intValue, "= -7", ""},
        {"int: a double truncates", readInt(), Kind::doubleValue, "= 2", ""},
        {"int: a bool", readInt(), Kind::boolValue, "= 1", ""},
        {"long", readLong(), Kind::intValue, "= -7", ""},
        {"long: null string", readLong(), Kind::nullString, "!", npe},
        {"double", readDouble(), Kind::doubleValue, "= 2.75", ""},
        {"double: an array", readDouble(), Kind::intArray, "!", invalid},
        {"bool", readBool(), Kind::boolValue, "= true", ""},
        {"bool: a string", readBool(), Kind::text, "!", invalid},
        {"string: bytes after a zero", readString(), Kind::text, "= \"a\\0b\"", ""},
        {"string: empty is no null", readString(), Kind::emptyText, "= \"\"", ""},
        {"string: null", readString(), Kind::nullString, "!", npe},
        {"string: the native's null text", readString("text is nilptr"), Kind::nullString, "!",
         "/IllegalArgumentException text is nilptr"},
        {"string: an int", readString(), Kind::intValue, "!", "/IllegalArgumentException not valid string"},
        {"string: an object", readString(), Kind::instance, "!", "/IllegalArgumentException not valid string"},
        {"object", readObject(), Kind::instance, "= object", ""},
        {"object: null", readObject(), Kind::nullObject, "!", npe},
        {"object: a string", readObject(), Kind::text, "!", invalid},
        {"array", readArray(kTagInt), Kind::intArray, "= array of 2", ""},
        {"array: any element type", readArray(kAnyElementType), Kind::byteArray, "= array of 2", ""},
        {"array: another element type", readArray(kTagInt), Kind::byteArray, "!", invalid},
        {"array: null", readArray(kTagInt), Kind::nullObject, "!", npe},
        {"array: an object", readArray(kTagInt), Kind::instance, "!", "/IllegalArgumentException not an array Object"},
        {"array: a string", readArray(kTagInt), Kind::text, "!", "/IllegalArgumentException not an array Object"},
        {"optional int: missing", readOptInt(), Kind::missing, "= 42", ""},
        {"optional int: null object", readOptInt(), Kind::nullObject, "= 42", ""},
        {"optional int: given", readOptInt(), Kind::intValue, "= -7", ""},
        {"optional int: a string", readOptInt(), Kind::text, "!", invalid},
        {"optional string: missing", readOptString(), Kind::missing, "= \"fallback\"", ""},
        {"optional string: given", readOptString(), Kind::text, "= \"a\\0b\"", ""},
        {"optional string: an int", readOptString(), Kind::intValue, "!", "/IllegalArgumentException not valid string"},
        {"printable: null", readPrintable(), Kind::nullString, "= \"nilptr\"", ""},
        {"printable: missing", readPrintable(), Kind::missing, "= \"nilptr\"", ""},
        {"printable: not a string", readPrintable(), Kind::intValue, "= \"nilptr\"", ""},
        {"printable: empty", readPrintable(), Kind::emptyText, "= \"\"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Arguments args;
        fill(c.kind, args.cells[0]);
        // A second argument that must never be read in place of the first.
        args.cells[1].setInt(99);
        // Only this count separates missing from empty, as cell 0 is empty in both. With a count
        // of 0 a reader must go by the window and not by what the page holds.
        ArgumentWindow window = args.window(c.kind == Kind::missing ? 0 : 1);
        EXPECT_EQ(c.reader(context, window), c.answer);
        // Taking the exception also clears it, so the next case starts with nothing pending.
        EXPECT_EQ(raised(), c.raised);
    }
}

// ---------------------------------------------------------------------------
// Peers

TEST_F(NativeTest, PeerAccessRaisesForHoldersWithoutAPeer) {
    int64_t peer = 5;
    const std::string noField = "/IllegalArgumentException can't found field";
    const std::string nilPeer = "/IllegalArgumentException object is nilptr";
    struct Case {
        const char* what;
        std::function<void(Value&)> make;
        std::string peerOf;   // what peerOf answers or raises
        std::string takePeer; // the finalizer form
    };
    // Builds a maker that creates an instance and lets setField write its field 0. The maker is
    // called after this lambda has returned, so it must hold setField by value; a reference would
    // dangle.
    auto instanceHolding = [&](std::function<void(Value&)> setField) {
        return [this, setField](Value& holder) {
            instanceOf(base, holder);
            setField(*asObject(holder.payload.object)->getFieldCell(0, 0));
        };
    };
    const Case cases[] = {
        {"a string", [](Value& v) { v.setString("x", 1); }, noField, noField},
        {"a null object", [](Value& v) { v.tag = kTagObject; }, noField, noField},
        {"an int", [](Value& v) { v.setInt(1); }, noField, noField},
        {"an object without fields", [&](Value& v) { instanceOf(bare, v); }, noField, noField},
        {"an array: its length is no peer",
         [&](Value& v) {
             ArrayRef array(newArray());
             // The length is not zero on purpose of the check: read in place of a field, 8 would
             // pass for a peer's address instead of a null one.
             ASSERT_TRUE(array->initEmpty(context, kTagInt, 8));
             v.setObject(array.get());
         },
         noField, noField},
        {"an empty field", instanceHolding([](Value&) {}), nilPeer, "= null"},
        {"a zero peer", instanceHolding([](Value& f) { f.setLong(0); }), nilPeer, "= null"},
        {"a field holding no long", instanceHolding([](Value& f) { f.setString("p", 1); }), nilPeer, "= null"},
        {"a peer", instanceHolding([&](Value& f) { f.setLong(reinterpret_cast<intptr_t>(&peer)); }), "= peer",
         "= peer"},
    };
    // On failure the exception itself is the text. On success a pending exception is still looked
    // for, so a helper that both answers and raises shows as "= null but raised ..." and fails the
    // comparison. "= ?" stands for a pointer that is neither null nor the expected peer.
    auto shownPeer = [&](bool answered, int64_t* found) {
        if (!answered)
            return raised();
        std::string text = found == &peer ? "= peer" : found ? "= ?" : "= null";
        std::string pending = raised();
        return pending.empty() ? text : text + " but raised " + pending;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ValueCell holder;
        c.make(holder);
        // peerOf has to come first, because takePeer empties the field and the case with a real
        // peer would then find none.
        int64_t* found = peerOf<int64_t>(context, holder);
        EXPECT_EQ(shownPeer(found != nullptr, found), c.peerOf);

        int64_t* taken = nullptr;
        // The bool and the pointer are separate answers here: true with a null pointer means that
        // the holder has the field but no peer in it.
        bool answered = takePeer(context, holder, taken);
        EXPECT_EQ(shownPeer(answered, taken), c.takePeer);
        if (taken) {
            EXPECT_EQ(peerOf<int64_t>(context, holder), nullptr) << "the peer left its cell";
            // The lookup just above raised as expected; it is taken here so that it does not show
            // up in the next case.
            EXPECT_EQ(raised(), nilPeer);
        }
    }
}

TEST_F(NativeTest, AHandlerReadsItsPeerAndArguments) {
    int64_t total = 10;
    ValueCell receiver, result;
    instanceOf(base, receiver);
    asObject(receiver.payload.object)->getFieldCell(0, 0)->setLong(reinterpret_cast<intptr_t>(&total));
    Arguments args;
    args.cells[0].setInt(5);

    // The total goes from 10 to 15 with the 5 in cell 0. The second call passes the same page with
    // a count of 0, which hides the 5, so the default 1 is added and the total is 16.
    addToPeer(context, receiver, args.window(1), result);
    addToPeer(context, receiver, args.window(0), result);  // the optional amount
    EXPECT_EQ(raised(), "");
    EXPECT_EQ(total, 16);
    EXPECT_EQ(result.tag, kTagLong);
    EXPECT_EQ(result.payload.i64, 16);

    // A string has no field 0, so the handler returns before it reads the 5 that is still in cell
    // 0.
    ValueCell stranger;
    stranger.setString("x", 1);
    addToPeer(context, stranger, args.window(1), result);
    EXPECT_EQ(raised(), "/IllegalArgumentException can't found field");
    EXPECT_EQ(total, 16) << "nothing done after the failed check";
}

// The integer view of every kind of cell; "untouched" cells keep the preset.
TEST_F(NativeTest, ValueToIntAndLongReadEveryCellKind) {
    // No case converts to 77, so finding it afterwards shows that the helper did not write its
    // output.
    constexpr int32_t kPresetInt = 77;
    constexpr int64_t kPresetLong = 77;
    struct Case {
        const char* what;
        std::function<void(Value&)> make;
        int32_t asInt;
        int64_t asLong;
    };
    // Where a cell converts, the int is the low 32 bits of the long. 4294967299.0 becomes the long
    // 0x100000003 and so the int 3. NaN and 1e300 become INT64_MIN, whose low half is 0, so their
    // int is 0 and not INT32_MIN.
    const Case cases[] = {
        {"empty", [](Value&) {}, kPresetInt, kPresetLong},
        {"byte 0xF0 zero-extended", [](Value& v) { v.setByte(0xF0); }, 0xF0, 0xF0},
        {"bool", [](Value& v) { v.setBool(1); }, 1, 1},
        {"char 0xFFFF zero-extended", [](Value& v) { v.setChar(0xFFFF); }, 0xFFFF, 0xFFFF},
        {"short -2 sign-extended", [](Value& v) { v.setShort(-2); }, -2, -2},
        {"int -5", [](Value& v) { v.setInt(-5); }, -5, -5},
        {"long: low 32 bits as int", [](Value& v) { v.setLong(0x1'0000'0007); }, 7, 0x1'0000'0007},
        {"double -2.9 toward zero", [](Value& v) { v.setDouble(-2.9); }, -2, -2},
        {"double 2^32 + 3: low bits of the long", [](Value& v) { v.setDouble(4294967299.0); }, 3, 4294967299},
        {"float 7.5", [](Value& v) { v.setFloat(7.5f); }, 7, 7},
        {"double NaN gives the minimum", [](Value& v) { v.setDouble(std::nan("")); }, 0, INT64_MIN},
        {"double 1e300 gives the minimum", [](Value& v) { v.setDouble(1e300); }, 0, INT64_MIN},
        {"string", [](Value& v) { v.setString("12", 2); }, kPresetInt, kPresetLong},
        {"null object", [](Value& v) { v.tag = kTagObject; }, kPresetInt, kPresetLong},
        {"plain instance", [&](Value& v) { instanceOf(base, v); }, kPresetInt, kPresetLong},
        {"boxed short", [&](Value& v) {
             v.setShort(-9);
             // Boxes the short in place, so the cell now holds an object that still reads as -9.
             // The plain instance is an object too, but boxes nothing and leaves the preset.
             ASSERT_TRUE(context->boxValue(v));
         }, -9, -9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ValueCell cell;
        c.make(cell);
        int32_t asInt = kPresetInt;
        int64_t asLong = kPresetLong;
        valueToInt(cell, asInt);
        valueToLong(cell, asLong);
        EXPECT_EQ(asInt, c.asInt);
        EXPECT_EQ(asLong, c.asLong);
        // Unlike checkInt, these helpers raise nothing for a string or a null; the untouched
        // output is the sole sign that nothing was converted.
        EXPECT_EQ(raised(), "");
    }
}

TEST_F(NativeTest, NewObjectOwningPeerStoresTheUncountedAddressInFieldZero) {
    int32_t peer[2] = {5, 0};  // a counted peer would see its first word raised
    ValueCell result;
    // The result starts with a string, so the test also covers replacing a value already there.
    result.setString("old", 3);
    newObjectOwningPeer(context, base, peer, result);
    ASSERT_EQ(result.tag, kTagObject);
    ASSERT_NE(result.payload.object, nullptr);
    EXPECT_EQ(peerOf<int32_t>(context, result), peer);
    EXPECT_EQ(peer[0], 5) << "the object owns the peer without counting it";
    EXPECT_EQ(raised(), "");

    ValueCell nothing;
    // Starting from an int shows that a null class clears the result instead of leaving the old
    // value in it.
    nothing.setInt(3);
    newObjectOwningPeer(context, nullptr, peer, nothing);
    EXPECT_EQ(nothing.tag, kTagEmpty) << "no class: the result is left empty";
}

TEST_F(NativeTest, SetNullObjectReleasesWhatTheResultHeld) {
    ValueCell result;
    result.setString("held", 4);
    setNullObject(result);
    // A null object is an object tag with a null payload, which is not the same as the empty cell
    // checked in the test above.
    EXPECT_TRUE(result.isNullObject());
    // The fixture's tear-down finds the string block released.
}

} // namespace
} // namespace mrvm::test
