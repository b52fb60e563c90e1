// A context with the classes arrays and the support checks need: the
// primitive and string classes by value type, /Object, /Method, the
// exception classes they raise (with message and code fields) and a small
// class hierarchy Base <- Derived plus an unrelated Other. Uncaught
// exceptions go to the (empty) listener list instead of ending the process,
// so a test reads what was raised from the pending exception. /Error is not
// registered, so /OutOfMemoryError is an ordinary exception here.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "context_test_support.h"
#include "runtime/core/array.h"
#include "runtime/core/class.h"
#include "runtime/core/class_registry.h"
#include "runtime/core/member_table.h"

namespace mrvm::test {

class ClassesTest : public ContextTest {
public:
    void SetUp() override {
        ContextTest::SetUp();
        if (HasFatalFailure())
            return;
        context->captureUncaught = 1;
        static const char* const kPrimitives[] = {nullptr,   "/byte",   "/char", "/short", "/int",
                                                  "/long",   "/float",  "/double", "/bool", "/String"};
        for (uint16_t tag = kTagByte; tag <= kTagString; tag++)
            primitive[tag] = define(kPrimitives[tag], tag, 0);
        objectType = define("/Object", kTagObject, 0);
        methodType = define("/Method", kTagObject, 0);
        static const char* const kExceptions[] = {"/OutOfMemoryError", "/ArrayStoreException",
                                                  "/DivByZeroException", "/IllegalArgumentException",
                                                  "/IndexOutOfBoundsException", "/NullPointerException"};
        for (const char* path : kExceptions)
            define(path, kTagObject, 2);
        base = define("/Base", kTagObject, 1);
        derived = define("/Derived", kTagObject, 1);
        other = define("/Other", kTagObject, 1);
        baseCell.initEmpty();
        baseCell.tag = kTagObject;
        baseCell.payload.object = base;  // not counted: the registry holds the class
        derived->superCell = &baseCell;
        ASSERT_TRUE(makePrebuiltExceptions(context));
        storageBefore = arrayStorageBytes.load();
    }

    void TearDown() override {
        if (context) {
            context->pendingException.clear();
            for (Value& cell : context->registers)
                cell.clear();
        }
        EXPECT_EQ(arrayStorageBytes.load(), storageBefore) << "array storage left behind";
        clearPrebuiltExceptions();
        destroyClassTable();
        clearWellKnownClasses();
        for (Class* made : classes)
            made->dropExternal();  // the registration's reference
        runtime.destroyRegistries();
        ContextTest::TearDown();
    }

    // A class registered under the next id; the creator's reference is dropped at once.
    Class* define(const char* path, uint16_t valueType, uint32_t fieldCount) {
        Class* made = runtime.newClass();
        made->valueType = valueType;
        if (fieldCount) {
            static const char* const kNames[] = {"message", "code"};
            made->members = MemberTable::create();
            made->members->defineFields(kNames, fieldCount);
        }
        made->name.assign(path + 1, std::strlen(path) - 1);
        ByteString full = ByteString::borrow(path, std::strlen(path));
        made->qualifiedName = runtime.registerClass(full, made, nextId++);
        EXPECT_NE(made->qualifiedName, nullptr);
        made->dropExternal();
        classes.push_back(made);
        return made;
    }

    // A new instance of the class in `out`.
    void instanceOf(Class* classObject, Value& out) { ASSERT_TRUE(classObject->newInstance(context, out, true)); }

    // As ContextTest::takeRaised; the context also leaves the instruction
    // that raised.
    std::string takeRaised(std::string* message = nullptr) {
        std::string raised = ContextTest::takeRaised(message);
        context->ip = nullptr;
        return raised;
    }

    // A new array owned by the caller (one external reference).
    Array* newArray() {
        Array* array = runtime.newArray();
        EXPECT_NE(array, nullptr);
        return array;
    }

    Class* primitive[kTagString + 1] = {};
    Class* objectType = nullptr;
    Class* methodType = nullptr;
    Class* base = nullptr;
    Class* derived = nullptr;
    Class* other = nullptr;
    Value baseCell;
    std::vector<Class*> classes;
    uint32_t nextId = 1;
    int64_t storageBefore = 0;
};

// Drops the creator's reference of an array at the end of a scope.
struct ArrayRef {
    explicit ArrayRef(Array* made) : array(made) {}
    ~ArrayRef() {
        if (array)
            array->dropExternal();
    }
    ArrayRef(const ArrayRef&) = delete;
    ArrayRef& operator=(const ArrayRef&) = delete;
    Array* operator->() const { return array; }
    Array* get() const { return array; }

    Array* array;
};

} // namespace mrvm::test
