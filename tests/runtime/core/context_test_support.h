// A runtime with one context, a scripted interpreter and helpers that play
// the interpreter's part around try frames, for the tests of contexts and
// exceptions.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "runtime/core/class.h"
#include "runtime/core/class_registry.h"
#include "runtime/core/closure.h"
#include "runtime/core/context.h"
#include "runtime/core/exceptions.h"
#include "runtime/core/interpreter_seam.h"
#include "runtime/core/member_table.h"
#include "runtime/core/object.h"
#include "runtime/core/runtime.h"
#include "runtime/core/strings.h"
#include "runtime/core/value.h"

namespace mrvm::test {

// The scripted interpreter: the body registered for the instruction the
// context's ip points at runs in place of bytecode. An ip without a body
// returns at once, as a method that does nothing.
class Scripts {
public:
    using Body = std::function<int32_t(Context*)>;

    Scripts() { previous_ = setInterpreter(run); }
    ~Scripts() {
        setInterpreter(previous_);
        current() = nullptr;
    }
    Scripts(const Scripts&) = delete;
    Scripts& operator=(const Scripts&) = delete;

    // A fresh method whose body is `body`.
    MethodDescriptor* method(Body body) {
        auto& code = code_.emplace_back(std::make_unique<InstructionWord[]>(8));
        bodies_[code.get()] = std::move(body);
        current() = this;
        return reinterpret_cast<MethodDescriptor*>(code.get());
    }
    // A fresh instruction (a handler or finally entry) with a body, or none.
    InstructionWord* instruction(Body body = nullptr) {
        return reinterpret_cast<InstructionWord*>(method(std::move(body)));
    }

private:
    static Scripts*& current() {
        static Scripts* scripts = nullptr;
        return scripts;
    }
    static int32_t run(Context* context) {
        Scripts* scripts = current();
        if (!scripts)
            return 0;
        auto found = scripts->bodies_.find(context->ip);
        if (found == scripts->bodies_.end() || !found->second)
            return 0;
        Body body = found->second;  // a body may add scripts while it runs
        return body(context);
    }

    InterpretFunction previous_;
    std::vector<std::unique_ptr<InstructionWord[]>> code_;
    std::map<const InstructionWord*, Body> bodies_;
};

inline std::string textOf(const Value& value) {
    if (value.tag != kTagString || !value.payload.text)
        return "<not a string>";
    return std::string(value.payload.text, value.length);
}

inline std::string textOf(const ByteString& text) {
    return text.data ? std::string(text.data, text.length) : std::string();
}

// A runtime without a debugger and one context of this thread. Every test
// must give back what it took: objects, counted bytes, value pages, string
// blocks and reference-tree nodes.
class ContextTest : public ::testing::Test {
protected:
    void SetUp() override {
        bytesBefore = countedBytes.load();
        pageBytesBefore = valuePageBytes.load();
        stringBlocksBefore = stringBlocksInUse.load();
        context = runtime.newContext();
        ASSERT_NE(context, nullptr);
    }
    void TearDown() override {
        if (context)
            context->dropExternal();
        EXPECT_EQ(runtime.collector.all.count.load(), 0u) << "objects left alive";
        EXPECT_EQ(countedBytes.load(), bytesBefore);
        EXPECT_EQ(valuePageBytes.load(), pageBytesBefore);
        EXPECT_EQ(stringBlocksInUse.load(), stringBlocksBefore);
    }
    // Plays the try instruction: the prepared frame gets the clauses, the
    // context's state and the finally entry, and goes in front of the list.
    TryListNode* pushTry(std::initializer_list<std::pair<Object*, InstructionWord*>> clauses,
                         InstructionWord* finallyIp = nullptr) {
        TryFrame* frame = context->preparedTry;
        for (auto [classObject, handler] : clauses)
            frame->addHandler(classObject, handler);
        frame->capture(context, 0);
        frame->finallyIp = finallyIp;
        frame->level = context->nestingLevel;
        context->preparedTry = TryFrame::create();
        return context->tryFrames.pushFront(frame);
    }

    // The qualified name of the pending exception's class ("" when none), and
    // its message (field 0) when asked; the pending state is cleared for the
    // next raise.
    std::string takeRaised(std::string* message = nullptr) {
        std::string raised;
        Value& pending = context->pendingException;
        if (pending.tag == kTagObject && pending.payload.object && pending.payload.object->kind == kKindClass) {
            auto* exception = static_cast<Class*>(pending.payload.object);
            Class* type = exception->classOf();
            raised = type && type->getQualifiedName() ? type->getQualifiedName() : "?";
            if (message) {
                Value* cell = exception->getFieldCell(0, 0);
                *message = cell ? textOf(*cell) : "<no field>";
            }
        }
        pending.clear();
        context->aborting = 0;
        context->traceDelivered = 0;
        return raised;
    }

    // A view of an object as a value, as the interpreter passes objects and
    // classes (not counted).
    static Value view(gcObject* object) {
        Value cell;
        cell.initEmpty();
        cell.tag = kTagObject;
        cell.payload.object = object;
        return cell;
    }

    Runtime runtime;
    Context* context = nullptr;
    uint64_t bytesBefore = 0;
    int64_t pageBytesBefore = 0;
    int32_t stringBlocksBefore = 0;
};

// An object whose method 0 is a scripted method (a listener, say).
struct ListenerObject : Object {
    MethodDescriptor* method = nullptr;
    void accessField(FieldAccess& access) override {
        if (access.op == FieldOp::getMethod && access.level == 0 && access.index == 0)
            access.answer = method;
    }
    void recycle(Runtime*) override { delete this; }
};

// A value cell on the test's stack: empty when made, cleared when it goes.
struct ValueCell : Value {
    ValueCell() { initEmpty(); }
    explicit ValueCell(gcObject* cellOwner) {
        initEmpty();
        owner = cellOwner;
    }
    ~ValueCell() { clear(); }
    ValueCell(const ValueCell&) = delete;
    ValueCell& operator=(const ValueCell&) = delete;
};

// Registers classes the way the launcher does for the built-in ones: by id,
// so that the well-known pointers, the type table and classTable name them.
// Every class gets two fields (message, code). Forgets them all at the end.
class RegisteredClasses {
public:
    struct Spec {
        const char* path;
        uint32_t id;
        const char* super;  // path of a class registered before, or null
        uint8_t valueType = kTagObject;
    };

    RegisteredClasses(Runtime& runtime, std::initializer_list<Spec> specs) : runtime_(runtime) {
        for (const Spec& spec : specs)
            add(runtime, spec);
    }
    // `specs`, then `more`.
    RegisteredClasses(Runtime& runtime, const std::vector<Spec>& specs, std::initializer_list<Spec> more = {})
        : runtime_(runtime) {
        for (const Spec& spec : specs)
            add(runtime, spec);
        for (const Spec& spec : more)
            add(runtime, spec);
    }
    ~RegisteredClasses() {
        clearPrebuiltExceptions();
        clearWellKnownClasses();
        destroyClassTable();
        for (Class* made : classes_)
            made->dropExternal();  // the registration's own reference
        runtime_.destroyRegistries();
    }
    RegisteredClasses(const RegisteredClasses&) = delete;
    RegisteredClasses& operator=(const RegisteredClasses&) = delete;

    Class* byPath(const std::string& path) const {
        for (size_t i = 0; i < paths_.size(); i++) {
            if (paths_[i] == path)
                return classes_[i];
        }
        ADD_FAILURE() << "no class " << path;
        return nullptr;
    }

private:
    void add(Runtime& runtime, const Spec& spec) {
        static const char* const kFields[] = {"message", "code"};
        Class* made = runtime.newClass();
        ASSERT_NE(made, nullptr);
        made->valueType = spec.valueType;
        made->members = MemberTable::create();
        made->members->defineFields(kFields, 2);
        if (spec.super)
            made->superCell = &classTable.cells[byPath(spec.super)->classId];
        ByteString path = ByteString::borrow(spec.path, std::strlen(spec.path));
        made->qualifiedName = runtime.registerClass(path, made, spec.id);
        ASSERT_NE(made->qualifiedName, nullptr);
        made->dropExternal();  // the table and the registration hold it now
        classes_.push_back(made);
        paths_.push_back(spec.path);
    }

    Runtime& runtime_;
    std::vector<Class*> classes_;
    std::vector<std::string> paths_;
};

// The exception classes as the launcher registers them.
inline const std::vector<RegisteredClasses::Spec> kLauncherExceptionClasses = {
    {"/Exception", 20, nullptr},
    {"/RuntimeException", 21, "/Exception"},
    {"/NullPointerException", 22, "/RuntimeException"},
    {"/ClassCastException", 23, "/RuntimeException"},
    {"/IllegalArgumentException", 24, "/RuntimeException"},
    {"/IndexOutOfBoundsException", 25, "/RuntimeException"},
    {"/DivByZeroException", 26, "/RuntimeException"},
    {"/ArrayStoreException", 27, "/RuntimeException"},
    {"/InvalidIteratorException", 28, "/RuntimeException"},
    {"/IOException", 29, "/Exception"},
    {"/TimeoutException", 30, "/IOException"},
    {"/InterruptedException", 31, "/Exception"},
    {"/StackOverflowException", 32, "/Exception"},
    {"/Error", 33, nullptr},
    {"/RuntimeError", 34, "/Error"},
    {"/OutOfMemoryError", 35, "/Error"},
};

} // namespace mrvm::test
