// A context with the collection classes registered under their ids, and
// helpers that call the collection natives by their registration position,
// as the interpreter does.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "natives/data/collections.h"
#include "natives/data/data_classes.h"
#include "native_call_support.h"
#include "tests/runtime/core/array_test_support.h"

namespace mrvm::test {

// The arguments of one call, filled in order, and the window over the
// filled ones.
struct Call : Arguments {
    uint64_t count = 0;

    ArgumentWindow window() const { return Arguments::window(count); }

    Call& i(int32_t v) {
        cells[count++].setInt(v);
        return *this;
    }
    Call& l(int64_t v) {
        cells[count++].setLong(v);
        return *this;
    }
    Call& d(double v) {
        cells[count++].setDouble(v);
        return *this;
    }
    Call& b(bool v) {
        cells[count++].setBool(v);
        return *this;
    }
    Call& s(const std::string& v) {
        cells[count++].setString(v.data(), v.size());
        return *this;
    }
    Call& v(const Value& v) {
        cells[count++].assign(v);
        return *this;
    }
};

class CollectionsTest : public ClassesTest {
public:
    void SetUp() override {
        ClassesTest::SetUp();
        if (HasFatalFailure())
            return;
        define("/InvalidIteratorException", kTagObject, 2);
        nextId = kRangeVector;
        vectorClass = defineNative("/Vector", 1, vectorNatives);
        listClass = defineNative("/List", 1, listNatives);
        defineNative("/List/Iterator", 2, listIteratorNatives);
        mapClass = defineNative("/Map", 1, mapNatives);
        defineNative("/Map/Iterator", 2, mapIteratorNatives);
    }

    // A class registered under the next id with its peer type and view from
    // its family's record, as the registration gives them.
    Class* defineNative(const char* path, uint32_t fieldCount, const NativeClassEntries& natives) {
        Class* made = define(path, kTagObject, fieldCount);
        setNativeClassTraits(made->classId, {natives.peerType, natives.view});
        return made;
    }

    // Finalizes what the test made, iterators before their collections, as
    // reference counting orders them.
    void TearDown() override {
        for (auto& held : iterators)
            finalize(held->natives, *held->cell);
        for (auto& held : collections)
            finalize(held->natives, *held->cell);
        iterators.clear();
        collections.clear();
        ClassesTest::TearDown();
    }

    // Calls entry `position` of a class on `self`; the answer is what it
    // raised, as "class message" ("" when nothing).
    std::string call(const NativeClassEntries& natives, size_t position, Value& self, const Call& arguments,
                     Value& result) {
        natives.entries[position].handler(context, self, arguments.window(), result);
        keepIfIterator(result);
        std::string message;
        std::string type = takeRaised(&message);
        if (type.empty() || message == "<not a string>" || message.empty())
            return type;
        return type + " " + message;
    }
    std::string call(const NativeClassEntries& natives, size_t position, Value& self, const Call& arguments = Call()) {
        ValueCell result;
        return call(natives, position, self, arguments, result);
    }

    // A new collection of the class (constructed by entry 0), finalized at the end.
    Value& make(Class* classObject, const NativeClassEntries& natives) {
        auto& held = collections.emplace_back(std::make_unique<Held>(natives));
        instanceOf(classObject, *held->cell);
        ValueCell result;
        EXPECT_EQ(call(natives, 0, *held->cell, Call(), result), "");
        return *held->cell;
    }
    Value& newList() { return make(listClass, listNatives); }
    Value& newVector() { return make(vectorClass, vectorNatives); }
    Value& newMap() { return make(mapClass, mapNatives); }

    // Keeps an iterator a native returned, finalized at the end.
    Value& keepIterator(const NativeClassEntries& natives, const Value& iterator) {
        auto& held = iterators.emplace_back(std::make_unique<Held>(natives));
        held->cell->assign(iterator);
        return *held->cell;
    }
    // Every iterator a native answers is kept, so that it is finalized.
    void keepIfIterator(const Value& result) {
        Object* object = result.tag == kTagObject && result.payload.object ? asObject(result.payload.object) : nullptr;
        if (!object || !object->isInstance())
            return;
        uint32_t id = static_cast<Class*>(object)->classId;
        if (id == kListIteratorClassId)
            keepIterator(listIteratorNatives, result);
        else if (id == kMapIteratorClassId)
            keepIterator(mapIteratorNatives, result);
    }
    // Calls a native that answers an iterator; the iterator (empty when none).
    Value& iteratorFrom(const NativeClassEntries& natives, size_t position, Value& self,
                        const Call& arguments = Call()) {
        ValueCell result;
        EXPECT_EQ(call(natives, position, self, arguments, result), "");
        if (iterators.empty() || !(result.tag == kTagObject && result.payload.object))
            return noIterator;
        return *iterators.back()->cell;
    }

    // Runs the finalizer entry (the last) on an object whose cell still holds it.
    void finalize(const NativeClassEntries& natives, Value& self) {
        if (self.tag == kTagObject && self.payload.object)
            call(natives, natives.entries.size() - 1, self);
    }

    // Every entry of `natives` from `first` up to the finalizer refuses a
    // receiver whose field 0 holds no peer and one that is no object, called
    // with the arguments `fill` puts in; the finalizer takes the peerless one.
    void expectEveryNativeChecksPeer(Class* classObject, const NativeClassEntries& natives, size_t first,
                                     void (*fill)(Call&)) {
        ValueCell bare;
        instanceOf(classObject, bare);  // constructor not run: field 0 holds no peer
        ValueCell number;
        number.setInt(3);
        size_t finalizer = natives.entries.size() - 1;
        for (size_t position = first; position < finalizer; position++) {
            SCOPED_TRACE(natives.entries[position].name);
            Call toBare;
            fill(toBare);
            EXPECT_EQ(call(natives, position, bare, toBare), "/IllegalArgumentException object is nilptr");
            Call toNumber;
            fill(toNumber);
            EXPECT_EQ(call(natives, position, number, toNumber), "/IllegalArgumentException can't found field");
        }
        EXPECT_EQ(call(natives, finalizer, bare), "");
    }

    template <class T>
    T* peer(const Value& self) {
        Value* cell = asObject(self.payload.object)->getFieldCell(0, 0);
        return static_cast<T*>(peerIn(*cell));
    }

    struct Held {
        explicit Held(const NativeClassEntries& n) : natives(n), cell(std::make_unique<ValueCell>()) {}
        const NativeClassEntries& natives;
        std::unique_ptr<ValueCell> cell;
    };

    ValueCell noIterator;
    Class* vectorClass = nullptr;
    Class* listClass = nullptr;
    Class* mapClass = nullptr;
    std::vector<std::unique_ptr<Held>> collections;
    std::vector<std::unique_ptr<Held>> iterators;
};

// The index of the first or the last element of a model container equal to
// `value`; -1 when there is none.
template <class Model>
int32_t firstIndexIn(const Model& model, int32_t value) {
    auto found = std::find(model.begin(), model.end(), value);
    return found == model.end() ? -1 : static_cast<int32_t>(std::distance(model.begin(), found));
}
template <class Model>
int32_t lastIndexIn(const Model& model, int32_t value) {
    auto found = std::find(model.rbegin(), model.rend(), value);
    return found == model.rend()
               ? -1
               : static_cast<int32_t>(model.size()) - 1 - static_cast<int32_t>(std::distance(model.rbegin(), found));
}

// Registration positions.
namespace list {
enum : size_t { ctor, add, addAt, insert, removeIterator, removeAt, removeValue, get, clear, iterator, pollLast,
                pollHead, toArray, contains, indexOf, lastIndexOf, addAll, size, finalize };
}
namespace listIterator {
enum : size_t { hasNext, next, hasPrevious, set, get, getPrev, getNext, head, tail, clone, equals, finalize };
}
namespace vector {
enum : size_t { ctor, ctorReserving, size, add, insert, get, removeAt, removeValue, indexOf, lastIndexOf, contains,
                removeRange, clear, toArray, set, setIndexed, getIndexed, addAll, finalize };
}
namespace map {
enum : size_t { ctor, put, get, findHigher, findLower, containsKey, removeKey, removeIterator, clear, iterator, find,
                setIndexed, getIndexed, size, finalize };
}
namespace mapIterator {
enum : size_t { hasNext, next, hasPrevious, getKey, getValue, setValue, head, tail, previous, clone, equals,
                finalize };
}

} // namespace mrvm::test
