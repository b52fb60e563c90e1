// Raising, dispatching and unwinding merle exceptions; try frames; the
// uncaught-exception listeners. The trace and the report are in
// stack_trace.cpp.
#include "runtime/core/exceptions.h"

#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "platform/system.h"
#include "runtime/core/build_profile.h"
#include "runtime/core/class.h"
#include "runtime/core/class_registry.h"
#include "runtime/core/closure.h"
#include "runtime/core/context.h"
#include "runtime/core/object.h"
#include "runtime/core/reference_change.h"
#include "runtime/core/runtime.h"

namespace mrvm {

std::atomic<uint8_t> crashShowDialog{1};
std::atomic<uint8_t> crashDumpCore{0};

// ---------------------------------------------------------------------------
// Try frames

namespace {

int compareClassKey(const Object* key, const RbNode* node) {
    auto a = reinterpret_cast<uintptr_t>(key);
    auto b = reinterpret_cast<uintptr_t>(static_cast<const TryHandlerNode*>(node)->classObject);
    return a < b ? -1 : a > b ? 1 : 0;
}

// Blocks of one record kind a thread keeps for its next try: every try
// makes a frame and a node per clause and frees them when it ends, and those mallocs and frees showed in the profile of a program that
// throws in a loop. Plain heap blocks, never counted: a block freed on one
// thread may be reused on another.
template <class Record, int kKept>
struct SpareBlocks {
    void* blocks[kKept];
    int count = 0;  // -1 once the thread's blocks are freed: contexts destroyed
                    // later in the thread's exit free theirs at once

    Record* take() {
        return static_cast<Record*>(count > 0 ? blocks[--count] : checkedAlloc(sizeof(Record)));
    }
    void give(Record* block) {
        if (count >= 0 && count < kKept)
            blocks[count++] = block;
        else
            std::free(block);
    }
    ~SpareBlocks() {
        while (count > 0)
            std::free(blocks[--count]);
        count = -1;
    }
};

// A context keeps one prepared frame beside its active ones; nested tries
// take one more each.
thread_local SpareBlocks<TryFrame, 4> spareFrames;
thread_local SpareBlocks<TryHandlerNode, 8> spareHandlerNodes;

// Gives the tree's nodes back, if the clauses went to a tree, and leaves
// the frame without clauses.
inline void freeHandlerNodes(TryFrame& frame) {
    if (RbNode* root = frame.handlers.root) {
        rbPostOrder(root, [](RbNode* node) { spareHandlerNodes.give(static_cast<TryHandlerNode*>(node)); });
        frame.handlers.root = nullptr;
    }
    frame.handlers.nodeCount = 0;
}

// Adds a clause node to the frame's tree; no reference is taken.
void insertTreeNode(TryFrame& frame, Object* classObject, InstructionWord* handler) {
    RbPosition position =
        rbLocate(frame.handlers.root, [classObject](RbNode* node) { return compareClassKey(classObject, node); });
    TryHandlerNode* node = spareHandlerNodes.take();
    node->classObject = classObject;
    node->handler = handler;
    rbInsert(&frame.handlers.root, position.parent, position.left, node);
}

inline bool addressBelow(const Object* a, const Object* b) {
    return reinterpret_cast<uintptr_t>(a) < reinterpret_cast<uintptr_t>(b);
}

} // namespace

// The bodies of create, capture, pushFront and erase, inline for
// activateTryFrame and leaveTryFrame (the public members may be interposed,
// so the compiler keeps them calls).
namespace {

// A blank frame: the fields are set one by one, which costs less than
// clearing the whole record. The clause places past nodeCount are never
// read and keep what they held; the receiver is written as the all-zero
// empty cell.
inline TryFrame* blankFrame() {
    TryFrame* frame = spareFrames.take();
    frame->handlers.nodeCount = 0;
    frame->handlers.root = nullptr;
    frame->frameDepth = 0;
    frame->savedStackCount = 0;
    frame->stackTop = 0;
    frame->thisTop = 0;
    frame->registerStackTop = 0;
    frame->tryRegisterTop = 0;
    frame->callDepth = 0;
    frame->frameObjectTop = 0;
    frame->handling = 0;
    frame->nativeBase = 0;
    frame->monitorCount = 0;
    frame->finallyIp = nullptr;
    frame->level = 0;
    frame->barrier = 0;
    static_assert(std::is_trivially_copyable_v<Value> && kTagEmpty == 0);
    frame->receiver = Value{};
    frame->link.next = nullptr;
    frame->link.previous = nullptr;
    frame->link.frame = nullptr;
    return frame;
}

inline void captureContext(TryFrame& frame, Context* context, int64_t n) {
    Closesure* stack = context->stack;
    frame.frameDepth = stack->savedBases.count;
    frame.savedStackCount = context->savedStacks.count;
    // Computed in 32 bits as the interpreter does; a top beyond that range does not occur.
    frame.stackTop = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(stack->top - n)));
    frame.callDepth = context->callFrames.count;
    frame.nativeBase = context->nativeBase;
    frame.registerStackTop = context->registerStack->top;
    frame.tryRegisterTop = context->tryRegisterStack.top;
    frame.thisTop = context->thisStack.top;
    frame.monitorCount = context->monitors.count;
    frame.receiver.assign(context->receiver);
    frame.frameObjectTop = context->frameObjects.top;
}

inline TryListNode* linkFront(TryFrameList& list, TryFrame* frame) {
    TryListNode* node = &frame->link;
    node->frame = frame;
    node->previous = nullptr;
    node->next = list.first;
    if (list.first)
        list.first->previous = node;
    else
        list.last = node;
    list.first = node;
    list.count++;
    return node;
}

inline void unlinkNode(TryFrameList& list, TryListNode* node) {
    if (node->previous)
        node->previous->next = node->next;
    else
        list.first = node->next;
    if (node->next)
        node->next->previous = node->previous;
    else
        list.last = node->previous;
    list.count--;
}

} // namespace

TryFrame* TryFrame::create() { return blankFrame(); }

void TryFrame::destroy(TryFrame* frame) {
    if (!frame)
        return;
    freeHandlerNodes(*frame);
    spareFrames.give(frame);
}

void TryFrame::capture(Context* context, int64_t n) { captureContext(*this, context, n); }

TryFrame* activateTryFrame(Context* context, InstructionWord* finallyIp) {
    TryFrame* frame = context->preparedTry ? context->preparedTry : blankFrame();
    captureContext(*frame, context, 0);
    frame->level = context->nestingLevel;
    frame->finallyIp = finallyIp;
    frame->handling = 0;
    frame->barrier = 0;
    linkFront(context->tryFrames, frame);
    // The next try's frame: the catch instruction makes one when it needs it,
    // and a frame leaving its list becomes it.
    context->preparedTry = nullptr;
    return frame;
}

namespace {

// insertHandler for a class not in place when the places are full: the
// clauses move into the tree, or the tree takes one more.
[[gnu::noinline]] void insertBeyondPlaces(TryFrame& frame, Object* classObject, InstructionWord* handler,
                                          bool replace) {
    auto& clauses = frame.handlers;
    if (!clauses.root) {
        for (uint64_t i = 0; i < clauses.nodeCount; i++)
            insertTreeNode(frame, clauses.classes[i], clauses.targets[i]);
        insertTreeNode(frame, classObject, handler);
        classObject->addExternal();
        clauses.nodeCount++;
        return;
    }
    RbPosition position =
        rbLocate(clauses.root, [classObject](RbNode* node) { return compareClassKey(classObject, node); });
    if (position.found) {
        if (replace)
            static_cast<TryHandlerNode*>(position.found)->handler = handler;
        return;
    }
    TryHandlerNode* node = spareHandlerNodes.take();
    node->classObject = classObject;
    node->handler = handler;
    classObject->addExternal();
    rbInsert(&clauses.root, position.parent, position.left, node);
    clauses.nodeCount++;
}

// findHandler past the exact match of the clauses in place, or for clauses
// in the tree.
[[gnu::noinline]] InstructionWord* findBeyondPlaces(const TryFrame& frame, Object* exceptionClass) {
    auto& clauses = frame.handlers;
    if (!clauses.root) {
        for (uint64_t i = 0; i < clauses.nodeCount; i++) {
            if (exceptionClass->isSubclassOf(clauses.classes[i]))
                return clauses.targets[i];
        }
        return nullptr;
    }
    RbPosition exact =
        rbLocate(clauses.root, [exceptionClass](RbNode* node) { return compareClassKey(exceptionClass, node); });
    if (exact.found)
        return static_cast<TryHandlerNode*>(exact.found)->handler;
    for (RbNode* node = rbFirst(clauses.root); node; node = rbNext(node)) {
        auto* clause = static_cast<TryHandlerNode*>(node);
        if (exceptionClass->isSubclassOf(clause->classObject))
            return clause->handler;
    }
    return nullptr;
}

} // namespace

namespace {

// insertHandler's body, inline for the catch instruction's setHandler.
inline void insertClause(TryFrame& frame, Object* classObject, InstructionWord* handler, bool replace) {
    if (!classObject)
        return;
    auto& handlers = frame.handlers;
    uint64_t count = handlers.nodeCount;
    if (!handlers.root) {
        for (uint64_t i = 0; i < count; i++) {
            if (handlers.classes[i] == classObject) {
                if (replace)
                    handlers.targets[i] = handler;
                return;
            }
        }
        if (count < TryFrame::kInlineClauses) {
            uint64_t i = count;
            for (; i > 0 && addressBelow(classObject, handlers.classes[i - 1]); i--) {
                handlers.classes[i] = handlers.classes[i - 1];
                handlers.targets[i] = handlers.targets[i - 1];
            }
            handlers.classes[i] = classObject;
            handlers.targets[i] = handler;
            handlers.nodeCount = count + 1;
            classObject->addExternal();
            return;
        }
    }
    insertBeyondPlaces(frame, classObject, handler, replace);
}

} // namespace

void TryFrame::addHandler(Object* classObject, InstructionWord* handler) {
    insertClause(*this, classObject, handler, false);
}

void TryFrame::setHandler(Object* classObject, InstructionWord* handler) {
    insertClause(*this, classObject, handler, true);
}

void TryFrame::insertHandler(Object* classObject, InstructionWord* handler, bool replace) {
    insertClause(*this, classObject, handler, replace);
}

namespace {

// findHandler's body, inline for the dispatch.
inline InstructionWord* handlerFor(const TryFrame& frame, Object* exceptionClass) {
    if (!exceptionClass)
        return nullptr;
    auto& clauses = frame.handlers;
    if (!clauses.root) {
        for (uint64_t i = 0; i < clauses.nodeCount; i++) {
            if (clauses.classes[i] == exceptionClass)
                return clauses.targets[i];
        }
    }
    return findBeyondPlaces(frame, exceptionClass);
}

} // namespace

InstructionWord* TryFrame::findHandler(Object* exceptionClass) const { return handlerFor(*this, exceptionClass); }

void TryFrame::releasePinned() {
    if (!handlers.root) {
        for (uint64_t i = 0; i < handlers.nodeCount; i++)
            handlers.classes[i]->dropExternal();
    } else {
        for (RbNode* node = rbFirst(handlers.root); node; node = rbNext(node))
            static_cast<TryHandlerNode*>(node)->classObject->dropExternal();
    }
    freeHandlerNodes(*this);
    receiver.clear();
}

void TryFrame::clear() {
    freeHandlerNodes(*this);
}

TryListNode* TryFrameList::pushFront(TryFrame* frame) { return linkFront(*this, frame); }

void TryFrameList::erase(TryListNode* node) { unlinkNode(*this, node); }

// ---------------------------------------------------------------------------
// Raising

namespace {

// A new exception of the class in `out` (empty when the class is missing or
// makes no object), with its message and, when given, its code.
void makeException(Context* context, Class* exceptionClass, const char* text, uint64_t length, const int64_t* code,
                   Value& out) {
    if (!exceptionClass)
        return;
    exceptionClass->newInstance(context, out, false);
    if (out.tag != kTagObject || !out.payload.object)
        return;
    Object* exception = static_cast<Object*>(out.payload.object);
    if (text) {
        Value message;
        message.initEmpty();
        message.setString(text, length);
        exception->setField(0, 0, message);
        message.clear();
    }
    if (code) {
        Value number;
        number.initEmpty();
        number.setLong(*code);
        exception->setField(0, 1, number);
    }
}

// The class the handlers are matched against: an instance's class (through
// a bridge), or null for anything that is not a class object or instance.
// Class::classOf with its common cases in line: Class is the one kind of
// class object, and a bridge never is one.
[[gnu::always_inline]] inline Class* exceptionClassOf(const Value& exception) {
    if (exception.tag != kTagObject || !exception.payload.object)
        return nullptr;
    gcObject* object = exception.payload.object;
    if (object->kind != kKindClass)
        return nullptr;
    auto* thrown = static_cast<Class*>(object);
    if (!thrown->isInstance())
        return thrown;
    Object* link = thrown->parent;
    if (link && link->kind == kKindClass)
        return static_cast<Class*>(link);
    return thrown->classOf();
}

// Whether `thrown` is /Error or derives from it, as thrown->isSubclassOf
// answers: the first levels of a chain of class objects are walked here
// (its two virtual calls showed in the profile of a throw), anything the
// walk does not settle asks the class from the start.
bool isErrorClass(Class* thrown) {
    constexpr int kWalkedLevels = 8;
    Class* error = errorClass;
    if (!error)
        return false;
    if (thrown == error)
        return true;
    if (!thrown->isInstance() && error != classClass && error != objectClass) {
        const Class* current = thrown;
        for (int depth = 0; depth < kWalkedLevels; depth++) {
            const Value* cell = current->superCell;
            if (!cell || cell->tag != kTagObject || !cell->payload.object)
                return false;
            Object* super = asObject(cell->payload.object);
            if (!super)
                return false;
            if (super == error)
                return true;
            if (super->kind != kKindClass || super->isInstance())
                break;
            current = static_cast<Class*>(super);
        }
    }
    return thrown->isSubclassOf(error);
}

// The element type and length an index message names.
void describeArray(Object* array, int32_t& type, int64_t& length) {
    type = 0;
    length = 0;
    if (!array)
        return;
    type = array->valueType;
    if (Value* cell = array->getFieldCell(0, 0)) {
        if (!cell->toLong(length))
            length = 0;
    }
}

// The low 32 bits of an address, as the index messages print it.
inline uint32_t lowAddress(const void* address) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(address));
}

// Makes the value pending: the old pending content is released and the new
// one stored (a string shared, an object counted in the context's tree). An
// object going into the emptied cell is written as store writes it there,
// its count taken in line (each throw passes here); a cell that the old
// content's release filled again takes the store.
void makePending(Context& context, const Value& value) {
    Value& pending = context.pendingException;
    if (&value == &pending)
        return;
    pending.clear();
    if (value.tag == kTagObject && value.payload.object && pending.tag == kTagEmpty) {
        gcObject* object = value.payload.object;
        pending.tag = kTagObject;
        pending.payload.object = object;
        if (gcObject* owner = pending.owner)
            object->attachInline(owner, nullptr);
        else
            object->addExternal();
        return;
    }
    pending.store(value);
}

// Set while this thread makes an exception object. A raise met meanwhile
// comes from the making itself failing (no block for the instance): it is
// left to the outer raise, which then takes the out-of-memory path instead
// of raising again and again, one native frame deeper each time.
thread_local bool makingException = false;

// Raises a new exception of the class with its message and code; the
// pre-built out-of-memory error when no object can be made for it.
int32_t raise(Context& context, Class* exceptionClass, const char* text, uint64_t length,
              const int64_t* code = nullptr) {
    if (makingException)
        return kDispatchPropagates;
    Value exception;
    exception.initEmpty();
    makingException = true;
    makeException(&context, exceptionClass, text, length, code, exception);
    makingException = false;
    if (exceptionClass && (exception.tag != kTagObject || !exception.payload.object)) {
        exception.clear();
        return context.throwOutOfMemory();
    }
    makePending(context, exception);
    exception.clear();
    return context.dispatchException();
}

int32_t raiseText(Context& context, Class* exceptionClass, const char* text) {
    return raise(context, exceptionClass, text, text ? std::strlen(text) : 0);
}

} // namespace

int32_t Context::throwValue(const Value& value) {
    makePending(*this, value);
    return dispatchException();
}

int32_t throwCopy(Context& context, const Value& value) {
    if (value.tag == kTagObject && value.payload.object) {
        // The copy's own steps for an object, without the general paths of
        // assign and clear: one external reference taken and dropped.
        gcObject* object = value.payload.object;
        object->addExternal();
        Value copy{};
        copy.tag = kTagObject;
        copy.payload.object = object;
        makePending(context, copy);
        int32_t answer = context.dispatchException();
        object->dropExternal();
        return answer;
    }
    Value copy;
    copy.initEmpty();
    copy.assign(value);
    int32_t answer = context.throwValue(copy);
    copy.clear();
    return answer;
}

int32_t Context::throwDivByZero() { return throwValue(prebuiltDivByZero); }
int32_t Context::throwArrayStore() { return throwValue(prebuiltArrayStore); }
int32_t Context::throwOutOfMemory() {
    releaseMemoryReserve();
    // Raised by the making of an exception: the outer raise, left without
    // its exception, raises this error itself.
    if (makingException)
        return kDispatchPropagates;
    return throwValue(prebuiltOutOfMemory);
}

int32_t Context::throwNullPointer(const char* text) { return raiseText(*this, nullPointerExceptionClass, text); }
int32_t Context::throwClassCast() { return raise(*this, classCastExceptionClass, nullptr, 0); }

int32_t Context::throwRuntime(const char* text, uint8_t isError) {
    if (isError && !runtimeErrorClass) {
        // Without /RuntimeError the failure is a /RuntimeException, still fatal.
        ByteString message{};
        message.assign(text ? text : "", text ? std::strlen(text) : 0);
        failWithRuntimeError(message);
    }
    return raiseText(*this, isError ? runtimeErrorClass : runtimeExceptionClass, text);
}

int32_t Context::throwIOException(const ByteString& text) {
    return raise(*this, ioExceptionClass, text.data ? text.data : "", text.data ? text.length : 0);
}

int32_t Context::throwIOExceptionWithCode(const char* bytes, uint64_t length, int64_t code) {
    return raise(*this, ioExceptionClass, bytes ? bytes : "", bytes ? length : 0, &code);
}

int32_t Context::throwTimeout() { return raise(*this, timeoutExceptionClass, nullptr, 0); }
int32_t Context::throwInterrupted() { return raise(*this, interruptedExceptionClass, nullptr, 0); }
int32_t Context::throwInvalidIterator() { return raise(*this, invalidIteratorExceptionClass, nullptr, 0); }

int32_t Context::throwIllegalArgument(const char* text) {
    return raiseText(*this, illegalArgumentExceptionClass, text ? text : "");
}

int32_t Context::throwIllegalArgumentString(const ByteString& text) {
    return raise(*this, illegalArgumentExceptionClass, text.data ? text.data : "", text.data ? text.length : 0);
}

int32_t Context::throwIllegalArgumentWithCode(const ByteString& text, int64_t code) {
    return raise(*this, illegalArgumentExceptionClass, text.data ? text.data : "", text.data ? text.length : 0,
                 &code);
}

int32_t Context::throwArrayIndex(Object* array, uint64_t index) {
    int32_t type;
    int64_t length;
    describeArray(array, type, length);
    ByteString text{};
    text.format("object = 0x%08X , type = %d, length of array  = %lld, access index = %lld", lowAddress(array),
                type, static_cast<long long>(length), static_cast<long long>(index));
    int32_t answer = raise(*this, indexOutOfBoundsExceptionClass, text.data, text.length);
    text.destroy();
    return answer;
}

int32_t Context::throwValueArrayIndex(const TypedArrayView& view, uint64_t index) {
    ByteString text{};
    text.format("object = 0x%08X , type = %d, length of array  = %lld, access index = %lld", lowAddress(view.array),
                view.elementType, static_cast<long long>(view.length), static_cast<long long>(index));
    int32_t answer = raise(*this, indexOutOfBoundsExceptionClass, text.data, text.length);
    text.destroy();
    return answer;
}

int32_t Context::throwIndexOutOfBounds(uint32_t length, uint32_t index) {
    ByteString text{};
    text.format("length = %d, access index = %d", static_cast<int32_t>(length), static_cast<int32_t>(index));
    int32_t answer = raise(*this, indexOutOfBoundsExceptionClass, text.data, text.length);
    text.destroy();
    return answer;
}

int32_t Context::throwArrayRange(Object* array, uint64_t index, uint64_t requestLength) {
    int32_t type;
    int64_t length;
    describeArray(array, type, length);
    ByteString text{};
    text.format("object = 0x%08X , type = %d, length of array  = %lld, access index = %lld, request len = %lld",
                lowAddress(array), type, static_cast<long long>(length), static_cast<long long>(index),
                static_cast<long long>(requestLength));
    int32_t answer = raise(*this, indexOutOfBoundsExceptionClass, text.data, text.length);
    text.destroy();
    return answer;
}

void Context::failWithRuntimeError(const ByteString& text) {
    Value exception;
    exception.initEmpty();
    Class* failureClass = runtimeErrorClass ? runtimeErrorClass : runtimeExceptionClass;
    makeException(this, failureClass, text.data ? text.data : "", text.data ? text.length : 0, nullptr, exception);
    makePending(*this, exception);
    exception.clear();
    // A program without /Error reports every failure as an exception.
    reportRuntimeError(errorClass != nullptr);
    platform::exitProcess(kFatalExitCode);
}

// ---------------------------------------------------------------------------
// Dispatch

namespace {

// releasePinned and destroy for a frame that leaves its list, in the same
// order, with the common case of clauses in place done here: each try ends
// this way. A frame with its clauses in place becomes the context's
// prepared frame when it has none (the try instruction leaves it none), so
// the next try takes it without a blank frame: without clauses and with an
// empty receiver it is one, but for the context state, which activation and
// capture write again.
inline void retireFrame(Context& context, TryFrame* frame) {
    auto& clauses = frame->handlers;
    if (clauses.root) {
        frame->releasePinned();
        TryFrame::destroy(frame);
        return;
    }
    for (uint64_t i = 0; i < clauses.nodeCount; i++)
        clauses.classes[i]->dropExternal();
    clauses.nodeCount = 0;
    frame->receiver.clear();
    if (!context.preparedTry) {
        frame->handling = 0;
        frame->barrier = 0;
        frame->finallyIp = nullptr;
        context.preparedTry = frame;
        return;
    }
    spareFrames.give(frame);
}

// Tessar shows a raised exception to a debugger in debug mode 1 before any
// handler is looked for; Quillon makes no such stop.
constexpr bool kStopsBeforeSearch = !kQuillon;

// Whether an exception no frame took goes to the listeners (true) or is
// reported and ends the process (false).
bool tessarUncaughtToListeners(const Context& context) {
    if (context.callFlags & kCallFlagsListenersMask)
        return true;  // a native-library call asked for it
    return !context.runtime->debugger().connected() &&
           (context.captureUncaught || context.runtime->handleAllExceptions == 1);
}

// Quillon asks the context's capture flag alone.
bool quillonUncaughtToListeners(const Context& context) { return context.captureUncaught; }

constexpr auto uncaughtToListeners = kQuillon ? quillonUncaughtToListeners : tessarUncaughtToListeners;

} // namespace

namespace {

// Whether the context holds nothing above the frame's snapshot, so that
// every step of the unwinding but the last finds nothing to pop: a handler
// in the method that threw, with no call or operand left above its try.
inline bool nothingAbove(const Context& c, const TryFrame& frame) {
    const Closesure* stack = c.stack;
    return !c.receiverEntry && c.savedStacks.count <= frame.savedStackCount &&
           stack->savedBases.count <= frame.frameDepth && stack->top <= frame.stackTop &&
           c.thisStack.top <= frame.thisTop && c.registerStack->top <= frame.registerStackTop &&
           c.monitors.count <= frame.monitorCount && c.frameObjects.top <= frame.frameObjectTop &&
           c.callFrames.count <= frame.callDepth;
}

// Context::unwindTo's steps when something lies above the frame.
[[gnu::noinline]] void unwindAbove(Context& c, TryFrame& frame) {
    // The saved receivers are given back before the frame objects go.
    if (c.receiverEntry)
        c.countReceiverEntry();

    // 1. Value stacks of calls that got their own.
    while (c.savedStacks.count > frame.savedStackCount) {
        Closesure* left = c.stack;
        c.stack = static_cast<Closesure*>(c.savedStacks.items[--c.savedStacks.count]);
        if (left)
            left->detachFrom(&c);
    }

    // 2. Frames of the current value stack, each with its call frame.
    while (c.stack->savedBases.count > frame.frameDepth) {
        c.stack->leaveFrame();
        if (c.callFrames.count > c.nativeBase) {
            c.jumpTo(c.callFrames.items[c.callFrames.count - 1].returnIp);
            c.callFrames.items[--c.callFrames.count].frameObject.clear();
        } else if (c.nativeBases.count) {
            c.nativeBase = c.nativeBases.items[--c.nativeBases.count];
            if (c.callFrames.count)
                c.callFrames.items[--c.callFrames.count].frameObject.clear();
        }
    }

    // 3. Operands above the try's top.
    if (c.stack->top > frame.stackTop)
        c.stack->popValues(c.stack->top - frame.stackTop);

    // 4. Saved receivers.
    while (c.thisStack.top > frame.thisTop) {
        c.receiver.moveFrom(c.thisStack.topCell());
        c.thisStack.top--;
    }

    // 5. Saved registers.
    if (c.registerStack->top > frame.registerStackTop)
        c.registerStack->popValues(c.registerStack->top - frame.registerStackTop);

    // 6. Locks of synchronized blocks.
    while (c.monitors.count > frame.monitorCount) {
        MonitorEntry entry = c.monitors.items[c.monitors.count - 1];
        switch (entry.kind) {
        case kMonitorExclusive:
            entry.object->rwLock->unlockExclusive();
            break;
        case kMonitorShared:
            entry.object->rwLock->unlockShared();
            break;
        case kMonitorSection:
            entry.object->monitor->section.leave();
            break;
        default:
            break;
        }
        entry.object->dropExternal();
        c.monitors.count--;
    }

    // 7, 8. Frame objects and call frames above the try.
    if (c.frameObjects.top > frame.frameObjectTop)
        c.popFrameObjects(frame.frameObjectTop);
    while (c.callFrames.count > frame.callDepth)
        c.callFrames.items[--c.callFrames.count].frameObject.clear();
}

// unwindTo's body, inline for the dispatch.
inline void unwindToFrame(Context& c, TryFrame& frame) {
    if (!nothingAbove(c, frame))
        unwindAbove(c, frame);
    // 9.
    c.nativeBase = frame.nativeBase;
    c.receiver.assign(frame.receiver);
}

// The end instruction (leaves the activation with 0), where a finally part
// that returned from its entry's own method points the context.
InstructionWord entryEndInstruction[4] = {kOpEndWord, 0, 0, 0};

// How a finally part run for a passing exception ended.
enum class PartEnd { ended, raised, returned };

// Leaves a try with a finally part that the exception in flight passes. The
// part runs one nesting level up, as on a normal leave, and with the abort
// flag down: an exception it raises and does not take itself leaves the
// part's entry (this level's frames belong to an outer one there) and
// replaces the one in flight, which the search then goes on with from here,
// ip on the halt until a handler takes it; the completion states the part
// pushed are dropped. A part that returns from its method ends the
// exception: ip is where that return goes (leaveTryFrame).
// Out of line, as is the class of a part's exception: the dispatch's common
// case, a handler in the newest frame, stays short.
[[gnu::noinline]] PartEnd passFinallyPart(Context& c, TryListNode* node) {
    uint8_t wasAborting = c.aborting;
    uint64_t callDepth = node->frame->callDepth;
    uint64_t states = c.finallyCodes.count;
    c.aborting = 0;
    c.nestingLevel++;
    c.leaveTry(node, 1);
    c.nestingLevel--;
    if (c.callFrames.count < callDepth) {
        c.aborting = 0;
        return PartEnd::returned;
    }
    if (!c.aborting) {
        c.aborting = wasAborting;
        return PartEnd::ended;
    }
    if (c.finallyCodes.count > states)
        c.finallyCodes.count = states;
    c.jumpTo(haltInstruction);
    return PartEnd::raised;
}

[[gnu::noinline]] Class* pendingExceptionClass(const Context& c) { return exceptionClassOf(c.pendingException); }

} // namespace

int32_t Context::dispatchException() {
    Class* thrown = exceptionClassOf(pendingException);

    if (kStopsBeforeSearch && runtime->debugMode == 1 && runtime->debugger().connected())
        debugStop(0, &pendingException);

    // An /Error is never caught.
    if (thrown && isErrorClass(thrown)) {
        reportRuntimeError(true);
        platform::exitProcess(kFatalExitCode);
    }

    while (TryListNode* node = tryFrames.first) {
        TryFrame* frame = node->frame;
        if (frame->barrier)
            break;  // a finalizer runs above this frame: nothing older takes it
        if (frame->level != nestingLevel) {
            // The frame belongs to an outer interpreter entry: leave this one;
            // the outer invoke continues the search.
            aborting = 1;
            if (!ip || (*ip & kOpcodeMask) != kOpHalt)
                jumpTo(haltInstruction);
            return kDispatchPropagates;
        }
        if (!frame->handling) {
            aborting = 0;
            if (InstructionWord* handler = handlerFor(*frame, thrown)) {
                frame->handling = 1;
                unwindToFrame(*this, *frame);
                jumpTo(handler);
                return kDispatchHandled;
            }
        }
        // Passed, or raised inside one of this frame's catch blocks.
        if (!frame->finallyIp) {
            leaveTry(node, 1);
            continue;
        }
        switch (passFinallyPart(*this, node)) {
        case PartEnd::ended:
            break;
        case PartEnd::raised:
            thrown = pendingExceptionClass(*this);
            break;
        case PartEnd::returned:
            return kDispatchHandled;
        }
    }

    // No frame took it.
    if (!uncaughtToListeners(*this)) {
        reportRuntimeError(false);
        platform::exitProcess(kFatalExitCode);
    }
    if (traceDelivered)
        return kDispatchPropagates;
    formatStackTrace(traceText, false, false);
    runtime->callErrorHandlers(this, traceText);
    aborting = 1;
    jumpTo(haltInstruction);
    traceDelivered = 1;
    return kDispatchPropagates;
}

void Context::unwindTo(TryFrame& frame) { unwindToFrame(*this, frame); }

uint64_t retireTryFrame(Context& context, TryListNode* node) {
    TryFrame* frame = node->frame;
    unlinkNode(context.tryFrames, node);
    uint64_t savedRegisterTop = frame->tryRegisterTop;
    retireFrame(context, frame);
    return savedRegisterTop;
}

int32_t Context::leaveTry(TryListNode* node, uint8_t byException) {
    return leaveTryFrame(*this, node, byException, interpret);
}

namespace {

// The part run by leaveTryFrame returned from its method: the method's
// frame and the barrier are gone. Its other tries go too, without their
// parts (they would need the frame), the states pushed for the part are
// dropped, and ip goes where the method's return goes: its caller's
// instruction, or the end of the entry when the frame was the entry's own
// (an invoked method's, whose barrier goes as that return takes it) or
// had no caller to resume.
[[gnu::noinline]] void returnedFromPart(Context& context, uint64_t callDepth, InstructionWord* resume, uint64_t states) {
    if (context.finallyCodes.count > states)
        context.finallyCodes.count = states;
    while (TryListNode* node = context.tryFrames.first) {
        if (node->frame->callDepth < callDepth || node->frame->barrier)
            break;
        uint64_t savedRegisterTop = retireTryFrame(context, node);
        if (context.tryRegisterStack.top > savedRegisterTop)
            context.restoreTryRegister(savedRegisterTop);
    }
    if (callDepth <= context.nativeBase) {
        if (context.nativeBases.count)
            context.nativeBase = context.nativeBases.items[--context.nativeBases.count];
        resume = nullptr;
    }
    context.jumpTo(resume ? resume : entryEndInstruction);
}

} // namespace

int32_t leaveTryFrame(Context& context, TryListNode* node, uint8_t byException, InterpretFunction runPart) {
    TryFrame* frame = node->frame;
    unlinkNode(context.tryFrames, node);
    InstructionWord* finallyIp = frame->finallyIp;
    uint64_t savedRegisterTop = frame->tryRegisterTop;
    if (byException && finallyIp)
        context.unwindTo(*frame);
    retireFrame(context, frame);

    // Only a finally block pops its completion code: a frame without one
    // pushes none, or the codes would pile up for every try. Nor does it
    // pop the register its try saved: that is done here.
    if (!finallyIp) {
        if (context.tryRegisterStack.top > savedRegisterTop)
            context.restoreTryRegister(savedRegisterTop);
        return 0;
    }
    InstructionWord* ip = context.ip;
    int32_t code = 0;
    if (!byException && ip) {
        std::memcpy(&code, reinterpret_cast<const uint8_t*>(ip) + 8, sizeof code);
        if (code == 1)
            context.stack->pushValue(context.registers[0]);  // the value being returned
    }
    uint64_t states = context.finallyCodes.count;
    context.finallyCodes.push(code);

    int32_t savedLength = context.pendingLength;
    context.ip = finallyIp;
    // The part runs behind a return barrier, as an invoked method does: a
    // return from the part's method ends the part's run there, instead of
    // running the callers' code one level up.
    uint64_t callDepth = context.callFrames.count;
    InstructionWord* resume = callDepth ? context.callFrames.items[callDepth - 1].returnIp : nullptr;
    uint64_t bases = context.nativeBases.count;
    context.nativeBases.push(context.nativeBase);
    context.nativeBase = callDepth;
    int32_t answer = runPart(&context);
    if (context.nativeBases.count > bases) {
        context.nativeBase = context.nativeBases.items[--context.nativeBases.count];
        context.jumpTo(advanceInstruction(ip, savedLength));
    } else {
        returnedFromPart(context, callDepth, resume, states);
    }
    // A finally block left by an exception never reached its end.
    if (context.tryRegisterStack.top > savedRegisterTop)
        context.restoreTryRegister(savedRegisterTop);
    return answer;
}

// Register 4 as the try that saved it at `top` found it; the cells saved
// from there up are released.
void Context::restoreTryRegister(uint64_t top) {
    if (tryRegisterStack.top <= top)
        return;
    registers[4].assign(tryRegisterStack.cell(top));
    tryRegisterStack.popTo(top);
}

// ---------------------------------------------------------------------------
// Uncaught-exception listeners

// Each listener's method 0 receives the text. The walk works on a snapshot
// and holds no lock while merle code runs, so a listener may register more
// listeners (they are called from the next trace on). A context that is
// leaving its interpreter entries would refuse every call: the listeners
// run with the abort flag lowered and it is raised again afterwards.
void Runtime::callErrorHandlers(Context* context, const ByteString& text) {
    if (!context)
        return;
    PointerVector listeners{};
    errorHandlers.snapshot(listeners);
    if (listeners.count == 0) {
        listeners.destroy();
        return;
    }
    Value textValue;
    textValue.initEmpty();
    textValue.setString(text.data ? text.data : "", text.data ? text.length : 0);
    uint8_t wasAborting = context->aborting;
    context->aborting = 0;
    for (uint64_t i = 0; i < listeners.count; i++) {
        auto* listener = static_cast<Object*>(listeners.items[i]);
        MethodDescriptor* method = listener->getMethod(0, 0);
        if (!method)
            continue;
        Value self;
        self.initObject(nullptr, listener);
        Value result;
        result.initEmpty();
        context->stack->pushValue(textValue);
        context->invokeWithThis(self, method, 1, result);
        self.clear();
        result.clear();
        context->aborting = 0;
    }
    context->aborting = wasAborting;
    textValue.clear();
    ErrorHandlerList::dropSnapshot(listeners);
}

} // namespace mrvm
