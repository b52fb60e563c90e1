// A runtime with the classes natives raise and box with, and a call helper
// that runs a native on a receiver and argument cells and reports the result
// or what it raised, so that test cases read as one table row each.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "natives/support/native.h"
#include "tests/runtime/core/array_test_support.h"

namespace mrvm::test {

// Fills one argument cell; the fixture owns the arrays it makes.
using CellMaker = std::function<void(Value&)>;

class StringNativeTest : public ClassesTest {
public:
    void TearDown() override {
        receiver.clear();
        for (Value& cell : cells)
            cell.clear();
        for (Array* array : arrays)
            array->dropExternal();
        arrays.clear();
        ClassesTest::TearDown();
    }

    // A raw array of the element type over `bytes`.
    Array* rawArray(uint32_t elementType, const void* bytes, int64_t byteLength) {
        Array* array = newArray();
        EXPECT_TRUE(array->initFromData(context, elementType, bytes, byteLength));
        arrays.push_back(array);
        return array;
    }
    Array* byteArray(std::string_view bytes) { return rawArray(kTagByte, bytes.data(), int64_t(bytes.size())); }
    Array* charArray(const std::u16string& units) {
        return rawArray(kTagChar, units.data(), int64_t(units.size() * 2));
    }
    // An array of /Object elements holding the values as they are, unboxed.
    Array* valueArray(const std::vector<CellMaker>& makers) {
        Array* array = newArray();
        EXPECT_TRUE(array->init(context, kTagObject, int64_t(makers.size()), objectType));
        for (size_t i = 0; i < makers.size(); i++) {
            Value cell;
            cell.initEmpty();
            makers[i](cell);
            array->cells()[i].replace(cell);
            cell.clear();
        }
        arrays.push_back(array);
        return array;
    }

    // Runs the native on `receiver` and the cells. The answer is the result
    // rendered by `show`, or "raised <class> <message>" when it raised.
    std::string call(NativeHandler handler, uint64_t count, const std::function<std::string(const Value&)>& show) {
        Value* page = cells;
        Value** pages = &page;
        ArgumentWindow args{&pages, 0, count};
        Value result;
        result.initEmpty();
        handler(context, receiver, args, result);
        std::string message;
        std::string type = takeRaised(&message);
        if (message == "<not a string>")
            message.clear();  // raised without a message
        std::string answer = type.empty() ? show(result) : "raised " + type + (message.empty() ? "" : " " + message);
        if (!type.empty() && result.tag != kTagEmpty)
            answer += " (result stored)";
        result.clear();
        return answer;
    }

    // A string result as its bytes; anything else as "<tag N>".
    static std::string text(const Value& value) {
        if (value.tag != kTagString)
            return "<tag " + std::to_string(value.tag) + ">";
        return value.payload.text ? std::string(value.payload.text, value.length) : std::string();
    }
    // The raw storage of an array result.
    static std::string arrayBytes(const Value& value) {
        Object* object = value.tag == kTagObject ? asObject(value.payload.object) : nullptr;
        if (!object || !object->isArray())
            return "<not an array>";
        auto* array = static_cast<Array*>(object);
        uint64_t size = rawElementSize(array->elementType());
        return std::string(static_cast<const char*>(array->storage), size * uint64_t(array->size()));
    }

    void setText(Value& cell, std::string_view bytes) { cell.setString(bytes.data(), bytes.size()); }
    void setArray(Value& cell, Array* array) { cell.setObject(array); }

    Value receiver{};
    Value cells[8] = {};
    std::vector<Array*> arrays;
};

} // namespace mrvm::test
