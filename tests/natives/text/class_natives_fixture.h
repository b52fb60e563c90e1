// A runtime registered from Tessar's profile (or the one tables() names),
// with the interpreter installed and one context attached to the thread (so
// the finalizers of native classes run when their objects go), for calling a
// native class's handlers straight from its registration list.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <string>

#include "natives/support/native.h"
#include "programs/tessar/tessar_profile.h"
#include "runtime/core/class.h"
#include "runtime/core/context.h"
#include "runtime/core/exceptions.h"
#include "runtime/core/interpreter_seam.h"
#include "runtime/core/native_tables.h"
#include "runtime/core/runtime.h"
#include "runtime/core/thread_registry.h"
#include "runtime/interp/interpreter.h"
#include "runtime/loader/native_registry.h"

namespace mrvm::test {

// One argument cell: an int, a long, a bool, a text, a copy of a value, or null.
struct Arg {
    enum Kind { null, intValue, longValue, boolValue, text, value } kind = null;
    int64_t number = 0;
    std::string bytes;
    const Value* source = nullptr;

    Arg() = default;
    Arg(int number) : kind(intValue), number(number) {}
    Arg(int64_t number) : kind(longValue), number(number) {}
    Arg(bool flag) : kind(boolValue), number(flag) {}
    Arg(const char* text) : kind(text ? Kind::text : null), bytes(text ? text : "") {}
    Arg(std::string text) : kind(Kind::text), bytes(std::move(text)) {}
    Arg(const Value& source) : kind(value), source(&source) {}

    void fill(Value& cell) const {
        switch (kind) {
        case null: break;
        case intValue: cell.setInt(static_cast<int32_t>(number)); break;
        case longValue: cell.setLong(number); break;
        case boolValue: cell.setBool(static_cast<int32_t>(number)); break;
        case text: cell.setString(bytes.data(), bytes.size()); break;
        case value: cell.assign(*source); break;
        }
    }
};

class ClassNatives : public ::testing::Test {
protected:
    void SetUp() override {
        previous = installInterpreter();
        context = runtime.newContext();
        ASSERT_NE(context, nullptr);
        ASSERT_TRUE(attachThread(context));
        registerRuntimeClasses(&runtime, tables());
        ASSERT_TRUE(makePrebuiltExceptions(context));
        context->captureUncaught = 1;
    }

    // The profile whose classes the runtime registers.
    virtual const NativeTableProfile& tables() const { return tessarTables; }

    void TearDown() override {
        for (Value& v : cells)
            v.clear();
        cells.clear();
        context->pendingException.clear();
        context->aborting = 0;
        context->traceDelivered = 0;
        for (Value& r : context->registers)
            r.clear();
        context->receiver.clear();
        clearPrebuiltExceptions();
        detach(context);
        context->dropExternal();
        releaseRuntimeClasses(&runtime);
        setInterpreter(previous);
    }

    // Takes the context off its thread's registration. Detaching drops a
    // reference: one is pinned first for the caller's own.
    static void detach(Context* attached) {
        findContextPinned(attached->threadId);
        detachThread(attached);
    }

    // The handler registered under `name`.
    static NativeHandler handler(const NativeClassEntries& natives, const char* name) {
        for (const NativeMethodSpec& entry : natives.entries)
            if (std::strcmp(entry.name, name) == 0)
                return entry.handler;
        ADD_FAILURE() << "no entry " << name;
        return nullptr;
    }

    // A cell released at tear-down (stable address).
    Value& cell() {
        Value& v = cells.emplace_back();
        v.initEmpty();
        return v;
    }

    // Calls the native `name` of the class with the receiver and arguments;
    // answers its result, a cell released at tear-down.
    Value& call(const NativeClassEntries& natives, const char* name, Value& receiver,
                std::initializer_list<Arg> arguments = {}) {
        return callOn(context, natives, name, receiver, arguments, cell());
    }

    // The same on another thread's context (attached to that thread), into a
    // result cell of the caller's.
    static Value& callOn(Context* on, const NativeClassEntries& natives, const char* name, Value& receiver,
                         std::initializer_list<Arg> arguments, Value& result) {
        return callOn(on, natives, name, receiver, arguments.begin(), arguments.size(), result);
    }

    // The same with the `size` arguments at `arguments`, for lists built at run time.
    static Value& callOn(Context* on, const NativeClassEntries& natives, const char* name, Value& receiver,
                         const Arg* arguments, size_t size, Value& result) {
        Value page[kPageCells];
        for (Value& v : page)
            v.initEmpty();
        uint64_t count = 0;
        for (size_t i = 0; i < size; i++)
            arguments[i].fill(page[count++]);
        Value* pages[1] = {page};
        Value** table = pages;
        ArgumentWindow args{&table, 0, count};
        if (NativeHandler h = handler(natives, name))
            h(on, receiver, args, result);
        for (Value& v : page)
            v.clear();
        return result;
    }

    // A static call: the receiver is the class.
    Value& callStatic(const NativeClassEntries& natives, const char* name, std::initializer_list<Arg> arguments = {}) {
        Value& receiver = cell();
        receiver.tag = kTagObject;
        receiver.payload.object = classNamed(natives.path);  // a view: the registry holds the class
        Value& result = call(natives, name, receiver, arguments);
        receiver.initEmpty();
        return result;
    }

    Class* classNamed(const char* path) { return runtime.findClassByName(path, std::strlen(path)); }

    // A new instance of the class, without a peer.
    Value& instanceOf(const char* path) {
        Value& v = cell();
        Class* type = classNamed(path);
        EXPECT_NE(type, nullptr) << path;
        if (type) {
            EXPECT_TRUE(type->newInstance(context, v, true));
        }
        return v;
    }

    // What the last call raised as "class message" ("class" alone without a
    // message), or "" when nothing is pending; the pending state is cleared.
    std::string raised() {
        std::string text;
        Value& pending = context->pendingException;
        if (pending.tag == kTagObject && pending.payload.object) {
            Object* exception = asObject(pending.payload.object);
            Class* type = static_cast<Class*>(exception)->classOf();
            text = type && type->getQualifiedName() ? type->getQualifiedName() : "?";
            Value* message = exception->getFieldCell(0, 0);
            if (message && message->tag == kTagString && message->payload.text && message->length)
                text += " " + std::string(message->payload.text, message->length);
        }
        pending.clear();
        context->aborting = 0;
        context->traceDelivered = 0;
        context->ip = nullptr;
        return text;
    }

    static int32_t intOf(const Value& v) { return v.tag == kTagInt ? v.payload.i32 : INT32_MIN; }
    static int64_t longOf(const Value& v) { return v.tag == kTagLong ? v.payload.i64 : INT64_MIN; }
    static std::string textOf(const Value& v) {
        return v.tag == kTagString && v.payload.text ? std::string(v.payload.text, v.length) : "<not a string>";
    }

    Runtime runtime;
    Context* context = nullptr;
    InterpretFunction previous = nullptr;
    std::deque<Value> cells;
};

} // namespace mrvm::test
