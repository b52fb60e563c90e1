#include "runtime/core/context.h"

#include <atomic>
#include <cstdlib>
#include <new>

#include "platform/thread.h"
#include "runtime/core/array.h"
#include "runtime/core/class.h"
#include "runtime/core/class_registry.h"
#include "runtime/core/closure.h"
#include "runtime/core/context_seam.h"
#include "runtime/core/object.h"
#include "runtime/core/runtime.h"

namespace mrvm {

std::atomic<uint8_t> profilingFlag{0};

namespace {

bool findNoCodeEntry(Runtime*, const InstructionWord*, CodeMapEntry*) { return false; }
void sendNoEvent(Context*, const Value*, int32_t) {}

// The dispatch is reached from code that only has a context pointer.
void throwDivByZeroOn(Context* context) {
    if (context)
        context->throwDivByZero();
}

// An empty cell owned by `owner`.
inline void initOwned(Value& cell, gcObject* owner) {
    cell.initEmpty();
    cell.owner = owner;
}

// A new value stack held by the context; null when none could be had.
Closesure* attachNewStack(Runtime* runtime, Context* context) {
    Closesure* stack = runtime->newClosure();
    if (!stack)
        return nullptr;
    stack->attachTo(context);
    stack->dropExternal();  // the context's owned reference keeps it
    return stack;
}

// Drops the context's owned reference to a stack it held.
inline void detachStack(Closesure*& stack, Context* context) {
    Closesure* held = stack;
    stack = nullptr;
    if (held)
        held->detachFrom(context);
}

} // namespace

ContextHooks& contextHooks() {
    static ContextHooks hooks{findNoCodeEntry, sendNoEvent};
    return hooks;
}

// ---------------------------------------------------------------------------
// Large-page store

void LargePageStore::addPage() {
    Value* page = checkedAllocArray<Value>(kPageCells);
    for (uint64_t i = 0; i < kPageCells; i++)
        initOwned(page[i], owner);
    pages.push(page);
    cellCapacity += kPageCells;
}

void LargePageStore::freePages() {
    popTo(0);
    for (uint64_t i = 0; i < pages.count; i++)
        std::free(pages.items[i]);
    pages.destroy();
    cellCapacity = 0;
}

// ---------------------------------------------------------------------------
// Construction and teardown

Context::Context(Runtime* owner)
    : gcObject(kKindContext),
      threadId(platform::currentThreadId()),
      finallyCode(0),
      preparedTry(TryFrame::create()),
      tryFrames{nullptr, nullptr, 0},
      savedStacks{},
      stack(nullptr),
      frameObjects{{}, 0, 0, this},
      callFrames{},
      callFrameRoom(0),
      receiverEntry(0),
      topBorrower(0),
      profiling(profilingFlag.load(std::memory_order_relaxed)),
      nativeBases{},
      thisStack{{}, 0, 0, this},
      finallyCodes{},
      tryRegisterStack{{}, 0, 0, this},
      monitors{},
      savedModules{},
      currentModule(nullptr),
      registerStack(nullptr),
      ip(nullptr),
      pendingLength(0),
      overflowGuard(0),
      nativeBase(0),
      nestingLevel(0),
      aborting(0),
      captureUncaught(0),
      traceDelivered(0),
      callFlags(0),
      runtime(owner),
      stopRequested(0),
      waitingForDebugger(0),
      stepMode(0),
      stepLine(0),
      stepFile(0),
      stepDepth(0) {
    for (Value& cell : registers)
        initOwned(cell, this);
    initOwned(receiver, this);
    receiver.tag = kTagObject;  // a null object
    initOwned(pendingException, this);
    initOwned(localObject, this);
    initOwned(noFrameObject, this);
    newestCell = &noFrameObject;
    newestTop = 0;
    threadName.initEmpty();
    traceText.initEmpty();
}

Context::~Context() {
    // clearReferences has run: what is left are containers and empty cells.
    threadName.destroy();
    traceText.destroy();
    if (preparedTry) {
        preparedTry->clear();
        TryFrame::destroy(preparedTry);
        preparedTry = nullptr;
    }
    while (TryListNode* node = tryFrames.first) {
        TryFrame* frame = node->frame;
        tryFrames.erase(node);
        frame->clear();
        TryFrame::destroy(frame);
    }
    savedStacks.destroy();
    frameObjects.freePages();
    callFrames.destroy();
    nativeBases.destroy();
    thisStack.freePages();
    finallyCodes.destroy();
    tryRegisterStack.freePages();
    monitors.destroy();
    savedModules.destroy();
}

void Context::recycle(Runtime* home) {
    Runtime* pools = home ? home : runtime;
    this->~Context();
    if (pools)
        pools->objectPools[kContextPool].free(this);
}

void Context::clearReferences() {
    // Before the receiver goes, as the entry went after it when counted.
    if (receiverEntry)
        countReceiverEntry();
    detachStack(stack, this);
    detachStack(registerStack, this);

    if (preparedTry) {
        preparedTry->releasePinned();
        TryFrame::destroy(preparedTry);
        preparedTry = nullptr;
    }
    while (TryListNode* node = tryFrames.first) {
        TryFrame* frame = node->frame;
        tryFrames.erase(node);
        frame->releasePinned();
        TryFrame::destroy(frame);
    }

    for (uint64_t i = 0; i < savedStacks.count; i++)
        static_cast<Closesure*>(savedStacks.items[i])->detachFrom(this);
    savedStacks.destroy();

    receiver.clear();
    thisStack.freePages();
    tryRegisterStack.freePages();
    for (Value& cell : registers)
        cell.clear();
    localObject.clear();
    pendingException.clear();
    finallyCodes.destroy();
    popFrameObjects(0);
    // Frames left by a thread that ended inside calls still hold their objects.
    while (callFrames.count)
        callFrames.items[--callFrames.count].frameObject.clear();
    noFrameObject.clear();
}

Context* Runtime::newContext() {
    ObjectPoolSlot& slot = objectPools[kContextPool];
    uint64_t serial = 0;
    void* block = slot.allocate(&serial);
    if (!block) {
        // No pool yet (a pool that is merely full stays full).
        if (!createObjectPool(kContextPool, sizeof(Context)))
            return nullptr;
        block = slot.allocate(&serial);
        if (!block)
            return nullptr;
    }
    // Raising division by zero needs the dispatch, which comes with
    // contexts: the first context installs it (once, so that a seam a test
    // installed later stays).
    static const bool dispatchInstalled = (contextSeam().throwDivByZero = throwDivByZeroOn, true);
    (void)dispatchInstalled;

    auto* context = new (block) Context(this);
    // Its registers and stacks change on one thread: their trees take no lock
    // until another thread changes them.
    context->keepTreeToThisThread();
    if (!collector.trackNewContext(context, serial)) {
        context->recycle(this);
        return nullptr;
    }
    context->stack = attachNewStack(this, context);
    context->registerStack = context->stack ? attachNewStack(this, context) : nullptr;
    if (!context->registerStack) {
        context->dropExternal();
        return nullptr;
    }
    return context;
}

// ---------------------------------------------------------------------------
// Calling merle code

namespace {

// Hands a cell's content to `to` as Value::moveFrom does when `to` holds
// nothing to release: every field is copied, and `from` is left empty with
// its flags and owner as they were.
inline void takeCell(Value& to, Value& from) {
    to = from;
    from.tag = kTagEmpty;
    from.payload.bits = 0;
    from.length = 0;
}

// Gives a saved cell back to `cell`: a plain copy when the cell holds no
// reference, else Value::moveFrom, which releases the old content after the move.
inline void restoreCell(Value& cell, Value& saved) {
    if (__builtin_expect(cell.holdsReference(), 0))
        cell.moveFrom(saved);
    else
        cell = saved;
}

// The state invoke saves around a call and gives back after a normal return.
struct SavedCallState {
    InstructionWord* ip;
    int32_t pendingLength;
    Value pendingException;
    Value registers[5];

    void save(Context& context) {
        ip = context.ip;
        pendingLength = context.pendingLength;
        takeCell(pendingException, context.pendingException);
#pragma GCC unroll 5
        for (int i = 0; i < 5; i++)
            takeCell(registers[i], context.registers[i]);
    }
    void drop() {
        pendingException.clear();
        for (Value& cell : registers)
            cell.clear();
    }
};

// Pops the newest call frame, releasing its object.
void popCallFrame(Context& context) {
    context.unlistCallFrame();
    context.callFrames.items[--context.callFrames.count].frameObject.clear();
}

} // namespace

int32_t Context::invoke(MethodDescriptor* method, int32_t argc, Value& result) {
    // The callers give receivers back from thisStack around an invoke, which
    // the interpreter's entries cannot follow: none leans on the receiver
    // across it.
    if (receiverEntry)
        countReceiverEntry();
    if (aborting)
        return kInvokeAborted;

    SavedCallState saved;
    saved.save(*this);
    uint64_t entryBases = nativeBases.count;
    // The caller's state less the arguments, to leave behind when the
    // exception leaves this entry unhandled.
    // Only unwindTo reads it, and only the fields capture writes.
    TryFrame entry;
    entry.receiver = Value{};
    entry.capture(this, argc < 0 ? 0 : argc);

    pushCallFrame(advanceInstruction(saved.ip, saved.pendingLength));
    nativeBases.push(nativeBase);
    nativeBase = callFrames.count;
    stack->enterFrame(argc < 0 ? 0 : static_cast<uint64_t>(argc));

    ip = reinterpret_cast<InstructionWord*>(method);
    nestingLevel++;
    interpret(this);
    nestingLevel--;

    if (aborting) {
        int32_t answer = dispatchException();
        saved.drop();
        if (answer != kDispatchHandled) {
            // Whether an older entry unwinds further or the thread's work
            // ends here (the listeners took the trace), the frames of this
            // entry are gone: a context that a native library keeps calling
            // into must not pile them up. The halt stays in place.
            InstructionWord* halt = ip;
            unwindTo(entry);
            // A native body leaves its frame before its raise is dispatched,
            // so the unwinding stops short of this entry's native base.
            if (nativeBases.count > entryBases) {
                nativeBase = nativeBases.items[entryBases];
                nativeBases.count = entryBases;
            }
            jumpTo(halt);
        }
        entry.receiver.clear();
        return answer == kDispatchHandled ? kDispatchHandled : kInvokeAborted;
    }
    entry.receiver.clear();
    if (receiverEntry)
        countReceiverEntry();

    // The method's return pops the entry's frames. When no interpreter ran
    // (none installed) they are still there: pop them here, so the caller's
    // state is whole either way.
    if (nativeBases.count > entryBases) {
        stack->leaveFrame();
        while (callFrames.count && callFrames.count >= nativeBase)
            popCallFrame(*this);
        nativeBase = nativeBases.items[--nativeBases.count];
    }

    ip = saved.ip;
    pendingLength = saved.pendingLength;
    restoreCell(pendingException, saved.pendingException);
    Value answer;
    takeCell(answer, registers[0]);
#pragma GCC unroll 5
    for (int i = 0; i < 5; i++)
        restoreCell(registers[i], saved.registers[i]);
    result.assign(answer);
    answer.clear();
    return kInvokeReturned;
}

int32_t Context::callMethod(const Value& value, uint64_t index, uint64_t argc, Value& result) {
    Object* target = nullptr;
    if (value.tag == kTagString)
        target = stringClass;
    else if (value.tag == kTagObject)
        target = asObject(value.payload.object);
    MethodDescriptor* method =
        target && index <= INT32_MAX ? target->getMethod(0, static_cast<int32_t>(index)) : nullptr;
    if (!method) {
        // Nothing to run: the arguments would stay on the stack for ever.
        stack->popValues(argc);
        int32_t answer = target ? throwRuntime("method not implemented!", 0) : throwNullPointer(nullptr);
        return answer == kDispatchHandled ? kDispatchHandled : kInvokeAborted;
    }
    return invokeWithThis(value, method, argc, result);
}

void Context::checkStackDepth() {
    if (overflowGuard == 0 && callFrames.count >= kMaxCallFrames)
        throwStackOverflow();
    pushCallFrame(advanceInstruction(ip, pendingLength));
}

void Context::pushCallFrameChecked(InstructionWord* returnIp) {
    if (callFrames.count >= kMaxCallFrames)
        checkStackDepth();
    else
        pushCallFrame(returnIp);
    uint64_t room = callFrames.isBorrowed() ? 0 : callFrames.capacity;
    callFrameRoom = room < kMaxCallFrames ? room : kMaxCallFrames;
}

void Context::countReceiverEntry() {
    Value& cell = frameObjects.cell(receiverEntry - 1);
    receiverEntry = 0;
    retainObject(cell.payload.object, cell.owner);
}

void Context::popFrameObjects(uint64_t newTop) {
    // The call frames that take an entry over keep it counted.
    if (receiverEntry > newTop)
        countReceiverEntry();
    while (frameObjects.top > newTop) {
        uint64_t entry = frameObjects.top - 1;
        Value& cell = frameObjects.cell(entry);
        CallFrame* taker = nullptr;
        while (topBorrower) {
            uint64_t index = topBorrower - 1;
            CallFrame& frame = callFrames.items[index];
            bool live = index < callFrames.count;
            if (live && frame.objectsTop - 1 < entry)
                break;
            topBorrower = frame.lowerBorrower;
            // Left over from a popped frame, or an entry popped by other means.
            if (!live || frame.objectsTop - 1 != entry)
                continue;
            if (taker) {
                frame.frameObject.assign(taker->frameObject);
            } else if (isBorrowedEntry(cell)) {
                Value lent;
                lent.initEmpty();
                lent.tag = kTagObject;
                lent.payload.object = cell.payload.object;
                frame.frameObject.assign(lent);
            } else {
                frame.frameObject.moveFrom(cell);
            }
            taker = &frame;
        }
        frameObjects.top = entry;
        cell.clear();
    }
}

void Context::throwStackOverflow() {
    static constexpr char kText[] = "thread stack size overflow 1M";
    overflowGuard = 1;
    Value exception;
    exception.initEmpty();
    if (stackOverflowExceptionClass)
        stackOverflowExceptionClass->newInstance(this, exception, false);
    if (exception.tag == kTagObject && exception.payload.object) {
        Value message;
        message.initEmpty();
        message.setString(kText, sizeof kText - 1);
        static_cast<Object*>(exception.payload.object)->setField(0, 0, message);
        message.clear();
    }
    throwValue(exception);
    exception.clear();
    overflowGuard--;
    // A normal exit: the process's exit handlers run.
    std::exit(kFatalExitCode);
}

// ---------------------------------------------------------------------------
// Values

void Context::setThreadName(const char* text) {
    threadName.assign("", 0);
    if (text)
        threadName.append(text);
    if (runtime->debugger().connected())
        contextHooks().sendThreadsEvent(this, nullptr, kThreadsEventState);
}

// The array is counted under the result cell's own owner, as every store
// into a cell is: a cell inside another object keeps its reference in that
// object's tree.
void Context::newArray(uint32_t elementType, const void* data, uint64_t length, Value& result) {
    Array* array = runtime->newArray();
    if (!array) {
        result.clear();
        return;
    }
    result.clear();
    if (length <= INT64_MAX && array->initFromData(this, elementType, data, static_cast<int64_t>(length)))
        result.setObject(array);
    array->dropExternal();
}

namespace {

// A new boxed object of the class registered for the value's type in `out`
// (whose owner is kept); false for tags outside 1-9 or when none can be made.
bool makeBox(Context* context, const Value& value, Value& out) {
    if (value.tag < kTagByte || value.tag > kTagString)
        return false;
    Class* boxClass = context->runtime->classForTag(value.tag);
    if (!boxClass)
        return false;
    Value made;
    initOwned(made, context);
    boxClass->newInstance(context, made, true);
    Object* object = made.tag == kTagObject ? asObject(made.payload.object) : nullptr;
    if (!object) {
        made.clear();
        return false;
    }
    object->setBoxedValue(value);
    out.setObject(object);
    made.clear();
    return true;
}

} // namespace

// The object takes the cell's own owner: a cell inside another object keeps
// counting its reference in that object's tree.
bool Context::boxValue(Value& value) {
    Value box;
    initOwned(box, value.owner);
    if (!makeBox(this, value, box)) {
        box.clear();
        return false;
    }
    value.moveFrom(box);
    return true;
}

bool Context::boxInto(const Value& value, Value& out) {
    return makeBox(this, value, out);
}

// ---------------------------------------------------------------------------
// Debugger

void Context::debugStop(uint8_t reason, const Value* exception) {
    ContextHooks& hooks = contextHooks();
    runLock.unlockExclusive();
    waitLock.lockExclusive();
    waitingForDebugger.store(1);
    if (exception) {
        stopRequested.store(1);
        hooks.sendThreadsEvent(this, exception, kThreadsEventException);
    } else {
        hooks.sendThreadsEvent(this, nullptr, reason ? kThreadsEventBreak : kThreadsEventState);
    }
    while (stopRequested.load()) {
        waitingForDebugger.store(1);
        resumeCondition.wait(waitLock, false);
    }
    waitingForDebugger.store(0);
    hooks.sendThreadsEvent(this, nullptr, kThreadsEventState);
    waitLock.unlockExclusive();
    runLock.lockExclusive();
}

bool Context::checkBreakpoint(int32_t site) {
    if (!ip || ip == haltInstruction || ip == idleInstruction)
        return false;
    // Code is shared by every thread: the marks are set atomically.
    std::atomic_ref<InstructionWord> word(*ip);
    InstructionWord marks = word.load(std::memory_order_relaxed);
    if (marks & kNoCodeMapMark)
        return false;
    CodeMapEntry entry{};
    bool found = false;
    if (!(marks & kCodeMapMark)) {
        if (!contextHooks().findCodeEntry(runtime, ip, &entry)) {
            word.fetch_or(kNoCodeMapMark, std::memory_order_relaxed);
            return false;
        }
        word.fetch_or(kCodeMapMark, std::memory_order_relaxed);
        found = true;
    }

    int64_t depth = static_cast<int64_t>(callFrames.count);
    switch (stepMode) {
    case 4:  // over
        if (depth < stepDepth)
            return true;
        if (depth > stepDepth)
            return false;
        break;
    case 3:  // into
        if (site != kSiteBeforeInstruction)
            return false;
        if (depth != stepDepth)
            return true;
        break;
    case 5:  // out
        return site == kSiteAfterReturn && depth < stepDepth;
    default:
        return false;
    }

    if (!found && !contextHooks().findCodeEntry(runtime, ip, &entry))
        return false;
    return entry.line != stepLine || entry.file != stepFile;
}

// ---------------------------------------------------------------------------
// Uncaught-exception capture

void Context::armTraceCapture() {
    captureUncaught = 1;
    traceDelivered = 0;
    // Most calls leave no trace: an empty text stays as it is.
    if (traceText.length)
        traceText.assign("", 0);
}

int32_t Context::takeCapturedTrace(ByteString& out) {
    if (!traceDelivered)
        return 0;
    out.assign(traceText.data, traceText.length);
    traceText.assign("", 0);
    traceDelivered = 0;
    aborting = 0;
    return 1;
}

} // namespace mrvm
