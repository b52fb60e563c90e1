// Calling /String natives on hand-made values and reading what they did.
//
// A case names a handler, a receiver and arguments written as `Arg`s, and
// the outcome it expects as one text: the result as `show` writes it, or
// "! <exception class> <message>" when the native raised. An expected text
// ending in '*' is a prefix.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "natives/support/native.h"
#include "tests/runtime/core/array_test_support.h"

namespace mrvm::test {

// A value a case passes.
struct Arg {
    // The kind decides which field fill() reads. The null kinds, empty and instance read none of
    // them, and text and bytes share bytesOf.
    enum Kind { empty, nullString, nullObject, text, byteValue, charValue, shortValue, intValue, longValue,
                floatValue, doubleValue, boolValue, bytes, chars, instance };
    Kind kind = empty;
    std::string bytesOf;  // text, bytes
    // Serves the integer kinds and boolValue. fill() narrows it to int32_t for byte, char, short
    // and int, passes it whole for long and compares it with zero for bool.
    int64_t integer = 0;
    double floating = 0;
    std::vector<uint16_t> units;  // chars
};

// Has no parameter for units, so Chars() sets that field itself afterwards.
inline Arg makeArg(Arg::Kind kind, std::string bytes = {}, int64_t integer = 0, double floating = 0) {
    Arg arg;
    arg.kind = kind;
    arg.bytesOf = std::move(bytes);
    arg.integer = integer;
    arg.floating = floating;
    return arg;
}

inline Arg Empty() { return {}; }
inline Arg NullStr() { return makeArg(Arg::nullString); }
// Differs from NullStr() in the tag the native sees: an object cell without an object, not a
// string cell without text.
inline Arg NullObj() { return makeArg(Arg::nullObject); }
// A text given as a std::string, so it may hold zero bytes: Str({"a\0b", 3}).
inline Arg Str(std::string text) { return makeArg(Arg::text, std::move(text)); }
inline Arg Byte(int v) { return makeArg(Arg::byteValue, {}, v); }
inline Arg Char(int v) { return makeArg(Arg::charValue, {}, v); }
inline Arg Short(int v) { return makeArg(Arg::shortValue, {}, v); }
inline Arg Int(int32_t v) { return makeArg(Arg::intValue, {}, v); }
inline Arg Long(int64_t v) { return makeArg(Arg::longValue, {}, v); }
// A float widens to double exactly, so the cast back in fill() restores the same value.
inline Arg Float(float v) { return makeArg(Arg::floatValue, {}, 0, v); }
inline Arg Double(double v) { return makeArg(Arg::doubleValue, {}, 0, v); }
inline Arg Bool(bool v) { return makeArg(Arg::boolValue, {}, v); }
inline Arg Bytes(std::string bytes) { return makeArg(Arg::bytes, std::move(bytes)); }
inline Arg Chars(std::vector<uint16_t> units) {
    Arg arg = makeArg(Arg::chars);
    arg.units = std::move(units);
    return arg;
}
inline Arg Instance() { return makeArg(Arg::instance); }

// A value as a case expects it: "abc" for a string (bytes outside the
// printable ASCII range as \xNN), null, int 3, long 3, char 0x61, byte 0x0A,
// true, double 1.5, [a, b] for a string array, bytes 61 00 for a byte array.
inline std::string show(const Value& value) {
    // Takes a length instead of stopping at a zero byte, so "a\0b" of 3 bytes shows as "a\x00b".
    // The backslash is escaped too, as \x5C, which keeps a real backslash apart from the start of
    // an escape. A double quote inside the text is left as it is.
    auto quoted = [](const char* bytes, uint64_t n) {
        std::string out = "\"";
        for (uint64_t i = 0; i < n; i++) {
            // Where char is signed, a byte such as 0xE9 would be negative: it would fail the range
            // test but print sign-extended as FFFFFFE9, cut short by the buffer.
            unsigned char c = static_cast<unsigned char>(bytes[i]);
            char hex[8];
            if (c >= 0x20 && c < 0x7F && c != '\\') {
                out += static_cast<char>(c);
            } else {
                std::snprintf(hex, sizeof hex, "\\x%02X", c);
                out += hex;
            }
        }
        return out + "\"";
    };
    char buffer[64];
    switch (value.tag) {
    case kTagEmpty: return "empty";
    // Only the pointer tells null from an empty text: with a pointer and length 0 the outcome is a
    // pair of quotes.
    case kTagString: return value.payload.text ? quoted(value.payload.text, value.length) : "null";
    case kTagInt: return "int " + std::to_string(value.payload.i32);
    case kTagLong: return "long " + std::to_string(value.payload.i64);
    case kTagBool: return value.payload.u8 ? "true" : "false";
    case kTagChar: std::snprintf(buffer, sizeof buffer, "char 0x%X", value.payload.u16); return buffer;
    case kTagByte: std::snprintf(buffer, sizeof buffer, "byte 0x%02X", value.payload.u8); return buffer;
    // Nine digits for a float and seventeen for a double are enough to tell neighbouring values
    // apart, so 0.1f shows as "float 0.100000001" and a result off by one bit fails its row.
    case kTagFloat: std::snprintf(buffer, sizeof buffer, "float %.9g", value.payload.f32); return buffer;
    case kTagDouble: std::snprintf(buffer, sizeof buffer, "double %.17g", value.payload.f64); return buffer;
    case kTagObject: {
        Object* object = value.payload.object ? asObject(value.payload.object) : nullptr;
        // A null object and an object that is no array both show as "object", so a row can't tell
        // them apart.
        if (!object || !object->isArray())
            return "object";
        auto* array = static_cast<Array*>(object);
        std::string out;
        // String elements are whole cells, so each goes through show() again and a null element
        // appears as null. The byte and char arrays below are read from raw storage instead.
        if (array->elementType() == kTagString) {
            out = "[";
            for (int64_t i = 0; i < array->size(); i++)
                out += (i ? ", " : "") + show(array->cells()[i]);
            return out + "]";
        }
        if (array->elementType() == kTagByte) {
            out = "bytes";
            for (int64_t i = 0; i < array->size(); i++) {
                std::snprintf(buffer, sizeof buffer, " %02X", static_cast<uint8_t*>(array->storage)[i]);
                out += buffer;
            }
            return out;
        }
        // Each unit takes four hex digits: 0x61 and 0x20AC give "chars 0061 20AC", and an empty
        // array gives just "chars".
        if (array->elementType() == kTagChar) {
            out = "chars";
            for (int64_t i = 0; i < array->size(); i++) {
                std::snprintf(buffer, sizeof buffer, " %04X", static_cast<uint16_t*>(array->storage)[i]);
                out += buffer;
            }
            return out;
        }
        // Arrays of other element types show neither type nor contents, so a row can only check
        // that an array came back.
        return "array";
    }
    default: return "tag " + std::to_string(value.tag);
    }
}

// One row of a native's table.
struct NativeCase {
    const char* native;  // the name, for failure messages
    NativeHandler handler;
    Arg receiver;
    std::vector<Arg> arguments;
    // A trailing '*' is never matched literally, so an outcome that really ends in one can only be
    // checked as a prefix.
    std::string expected;
};

class StringNativeTest : public ClassesTest {
protected:
    // Runs the rows of a table.
    void run(const std::vector<NativeCase>& cases) {
        // The checks are EXPECTs, so one failing row doesn't hide the rows after it; the native's
        // name and row index in the message identify it.
        for (size_t i = 0; i < cases.size(); i++) {
            const NativeCase& c = cases[i];
            std::string outcome = call(c.handler, c.receiver, c.arguments);
            if (c.expected.ends_with('*'))
                EXPECT_TRUE(outcome.starts_with(c.expected.substr(0, c.expected.size() - 1)))
                    << outcome << "\n" << c.native << ", row " << i;
            else
                EXPECT_EQ(outcome, c.expected) << c.native << ", row " << i;
        }
    }

    void TearDown() override {
        // The cells still hold the arguments of the last call, possibly arrays or objects, so they
        // are emptied before the base class tears down.
        for (Value& cell : cells)
            cell.clear();
        ClassesTest::TearDown();
    }

    // Starts the cell over with initEmpty(), so the cell should hold nothing by then; call()
    // clears the cells before filling them.
    void fill(const Arg& arg, Value& cell) {
        cell.initEmpty();
        switch (arg.kind) {
        case Arg::empty: break;
        case Arg::nullString: cell.setString(nullptr, 0); break;
        // Sets the tag alone; the payload stays as initEmpty() left it.
        case Arg::nullObject: cell.tag = kTagObject; break;
        case Arg::text: cell.setString(arg.bytesOf.data(), arg.bytesOf.size()); break;
        case Arg::byteValue: cell.setByte(static_cast<int32_t>(arg.integer)); break;
        case Arg::charValue: cell.setChar(static_cast<int32_t>(arg.integer)); break;
        case Arg::shortValue: cell.setShort(static_cast<int32_t>(arg.integer)); break;
        case Arg::intValue: cell.setInt(static_cast<int32_t>(arg.integer)); break;
        case Arg::longValue: cell.setLong(arg.integer); break;
        case Arg::floatValue: cell.setFloat(static_cast<float>(arg.floating)); break;
        case Arg::doubleValue: cell.setDouble(arg.floating); break;
        case Arg::boolValue: cell.setBool(arg.integer != 0); break;
        // newArray() takes the length in bytes. For bytes that equals the element count; for chars
        // below it is twice the count, so three units pass 6.
        case Arg::bytes: context->newArray(kTagByte, arg.bytesOf.data(), arg.bytesOf.size(), cell); break;
        case Arg::chars:
            context->newArray(kTagChar, arg.units.data(), arg.units.size() * sizeof(uint16_t), cell);
            break;
        case Arg::instance: instanceOf(base, cell); break;
        }
    }

    // Runs the handler and answers its outcome; `receiverAfter`, when
    // given, receives the receiver as the call left it.
    std::string call(NativeHandler handler, const Arg& receiverArg, const std::vector<Arg>& arguments,
                     std::string* receiverAfter = nullptr) {
        // Clears the whole page, not just the cells about to be filled, so a call with fewer
        // arguments leaves nothing of the previous one beyond its count.
        for (Value& cell : cells)
            cell.clear();
        Value receiver, result;
        fill(receiverArg, receiver);
        // Ends as the argument count handed to the handler. A row may pass at most kPageCells
        // arguments, the size of the page.
        uint64_t n = 0;
        for (const Arg& arg : arguments)
            fill(arg, cells[n++]);
        result.initEmpty();
        // The window reaches its cells through a table of pages. Here the table has one entry, the
        // fixture's own cells, starting at offset 0. Both pointers are locals, so the window is
        // valid only during this call.
        Value* page = cells;
        Value** pages = &page;
        handler(context, receiver, ArgumentWindow{&pages, 0, n}, result);
        std::string message;
        std::string raised = takeRaised(&message);
        // This placeholder stands for a message that isn't a string; dropping it leaves the
        // outcome as "! " and the class alone.
        if (message == "<not a string>")
            message.clear();
        std::string outcome = raised.empty() ? show(result) : "! " + raised + (message.empty() ? "" : " " + message);
        // A native that raises is expected to leave the result empty. If it stored int 3 as well,
        // the outcome gains " (result int 3)" and an exact row fails.
        if (!raised.empty() && result.tag != kTagEmpty)
            outcome += " (result " + show(result) + ")";
        // Must be rendered before the receiver is cleared below.
        if (receiverAfter)
            *receiverAfter = show(receiver);
        receiver.clear();
        result.clear();
        return outcome;
    }

    // A single page, reused by each call() of a test.
    Value cells[kPageCells] = {};
};

} // namespace mrvm::test
