// The execution state of one thread that runs merle code: registers, value
// stacks, call frames, the instruction pointer, the pending exception with
// the try frames, the thread's name and its debugger stop state.
//
// Every native handler receives the calling thread's Context. Natives call
// back into merle code through it (push the arguments on `stack`, then
// callMethod or invokeWithThis; a non-zero answer means the method did not
// complete) and raise exceptions through its throw operations, returning at
// once afterwards.
//
// A context is used by its own thread only. The debugger agent reads it while
// holding runLock, which the thread gives up only inside debugStop, and
// writes stopRequested and the step fields under waitLock.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "platform/locks.h"
#include "runtime/core/exceptions.h"
#include "runtime/core/gc_object.h"
#include "runtime/core/interpreter_seam.h"
#include "runtime/core/strings.h"
#include "runtime/core/support_vector.h"
#include "runtime/core/value.h"

namespace mrvm {

class Closesure;
class Object;
class Runtime;
struct MemberInfo;
struct MethodDescriptor;
struct ModuleTypes;

// A frameObjects entry that borrows its object from the entry below it (a
// method called on its caller's own object): an empty cell whose payload
// names the object. Entries are popped newest first, so the entry lent from
// outlives it, and clearing it releases nothing.
inline bool isBorrowedEntry(const Value& entry) { return entry.tag == kTagEmpty && entry.payload.object; }

// The object a frameObjects entry keeps alive, borrowed or counted; null for none.
inline gcObject* entryObject(const Value& entry) {
    return entry.tag == kTagObject || entry.tag == kTagEmpty ? entry.payload.object : nullptr;
}

// One active call: where the caller resumes, and the newest frame object
// when the call was made, which lives at least until the call returns. While
// that object's frameObjects entry (objectsTop - 1) is in place the frame
// borrows it: the frame is listed among Context's borrowing frames and
// `frameObject` stays empty. Popping the entry hands its reference over to
// the frames that borrow it (Context::popFrameObjects); a frame that is not
// listed holds its own copy in `frameObject`.
//
// `windowCells` and `windowCount` keep the interpreter's window on the
// caller's frame as it was at the call (cells of one page, which stay in
// place while the call runs; those from the callee's base up became the
// callee's); a count of 0 keeps none. Only a return that releases nothing
// takes it back, cut at the callee's base.
struct CallFrame {
    Value frameObject;
    InstructionWord* returnIp;
    // frameObjects.top when the call was made. Entries from there up were
    // pushed after the call: no frame up to this one borrows them.
    uint64_t objectsTop;
    Value* windowCells;
    uint32_t windowCount;
    // While the frame is listed as borrowing: 1 + the index of the next
    // listed frame below it, 0 for none.
    uint32_t lowerBorrower;
    // Up to a power-of-two size, so that a frame's index is a shift.
    struct NoPadding {};
    [[no_unique_address]] std::conditional_t<sizeof(Value) == 24, uint64_t, NoPadding> unused;
};
static_assert(sizeof(CallFrame) == 64);

// How a synchronized block holds an object's lock.
enum MonitorKind : int32_t {
    kMonitorSection = 27,    // the monitor's critical section
    kMonitorShared = 28,     // the reader-writer lock, shared
    kMonitorExclusive = 29,  // the reader-writer lock, exclusive
};

// A lock held by a synchronized block; the object holds one external
// reference for as long as the entry exists.
struct MonitorEntry {
    Object* object;
    int32_t kind;  // MonitorKind
};

// A stack of value cells in pages of 1,024 that never move (only the page
// table does). Pages are plain blocks, not counted in countedBytes; every cell
// of a new page is empty and owned by `owner`. Pages are kept until
// freePages, so the cells above `top` are always empty.
struct LargePageStore {
    static constexpr uint64_t kPageCells = 1024;
    static constexpr uint32_t kPageShift = 10;

    SupportVector<Value*> pages;  // grows to 2 * count + 1
    uint64_t top;                 // cells in use
    uint64_t cellCapacity;        // kPageCells * pages.count
    gcObject* owner;

    Value& cell(uint64_t index) { return pages.items[index >> kPageShift][index & (kPageCells - 1)]; }
    Value& topCell() { return cell(top - 1); }
    // The next cell (empty), adding a page when the store is full.
    Value& pushSlot() {
        if (top == cellCapacity)
            addPage();
        return cell(top++);
    }
    // pushSlot for a store whose top cell the caller holds: within that
    // cell's page the next one follows it, found without the page table.
    [[gnu::always_inline]] Value& pushAfter(Value& last) {
        if (__builtin_expect(top & (kPageCells - 1), 1)) {
            top++;
            return (&last)[1];
        }
        return pushSlot();
    }
    // Takes off the top cell `last`, which a move has emptied of everything
    // but its flags: the pop without the page lookup and the release test.
    void popMovedTop(Value& last) {
        last.flags = 0;
        top--;
    }
    // Releases the cells from the top down to `newTop`.
    void popTo(uint64_t newTop) {
        while (top > newTop)
            cell(--top).clear();
    }
    // One more page of empty cells owned by `owner`.
    void addPage();
    // Releases every cell and frees the pages and the page table.
    void freePages();
};

// What checkBreakpoint needs of the module registry: the code-map entry of
// an instruction address.
struct CodeMapEntry {
    int32_t line;  // from 0
    int32_t file;  // source-file number plus the module's global base index
};

// The neighbours a context reaches before they are linked in: the module
// registry's code maps and the debugger agent's threads event. The later
// subsystems install theirs; the defaults find nothing and send nothing.
struct ContextHooks {
    // The code-map entry of an instruction, false when no module has one.
    bool (*findCodeEntry)(Runtime* runtime, const InstructionWord* address, CodeMapEntry* out);
    // Reports the thread to a connected debugger: action 0 state, 1
    // started, 4 exception (with the exception value), 8 break.
    void (*sendThreadsEvent)(Context* context, const Value* exception, int32_t action);
};
ContextHooks& contextHooks();

// Debugger threads-event actions.
enum ThreadsEventAction : int32_t {
    kThreadsEventState = 0,
    kThreadsEventStarted = 1,
    kThreadsEventEnded = 2,
    kThreadsEventException = 4,
    kThreadsEventBreak = 8,
};

// Answers of invoke and the dispatch.
enum InvokeResult : int32_t {
    kInvokeReturned = 0,
    kDispatchPropagates = 1,
    kDispatchHandled = 2,      // a handler took the exception; ip points at it
    kInvokeAborted = 161,      // aborting, or the exception still propagates
};

// checkBreakpoint sites.
enum BreakpointSite : int32_t {
    kSiteBeforeInstruction = 3,
    kSiteAfterReturn = 5,
};

// Flags of invokeWithArguments and invokeCallable.
enum InvocationFlags : uint32_t {
    kInvokePushArguments = 0x02,  // push the argument list (else the caller pushed them)
};

// Arguments native code hands to the invocation services: `count` cells,
// read only.
struct ArgumentList {
    const Value* items;
    uint64_t count;
};

// The type record of parameter `index` of a member whose type records
// resolve; null when they do not hold that parameter.
const uint8_t* parameterRecord(MemberInfo* member, uint32_t index);

// callFlags bits that hand uncaught exceptions to the listeners.
inline constexpr uint16_t kCallFlagsListenersMask = 0x18;

// The deepest call nesting: the frame pushed on top of this many fails.
inline constexpr uint64_t kMaxCallFrames = 80000;

// The process-wide profiling flag every new context copies.
extern std::atomic<uint8_t> profilingFlag;

class Context : public gcObject {
public:
    // Built by Runtime::newContext in a block of the context pool.
    explicit Context(Runtime* runtime);
    // Frees the containers; the references were dropped by clearReferences.
    ~Context() override;
    // Destroys the context and returns its block to the runtime's pool.
    void recycle(Runtime* runtime) override;
    // Drops every reference the context holds.
    void clearReferences() override;

    // ---- calling merle code (native-to-merle protocol)

    // Runs a method on this context with argc arguments already pushed on
    // the current value stack. 0: returned, result = the callee's register 0,
    // registers and pending exception as before the call. 2: an exception
    // raised inside was taken by a handler of an outer interpreter entry (ip
    // points at it). 161: the context was aborting, or the exception still
    // propagates.
    int32_t invoke(MethodDescriptor* method, int32_t argc, Value& result);
    // Calls method `index` of the value's object (of the /String class for a
    // string) with the value as `this`. The value must be a non-null object
    // or a string; the answer is that of invokeWithThis.
    int32_t callMethod(const Value& value, uint64_t index, uint64_t argc, Value& result);
    // invoke with `thisValue` as receiver; the caller's receiver is given
    // back unless the answer is 2.
    int32_t invokeWithThis(const Value& thisValue, MethodDescriptor* method, uint64_t argc, Value& result);
    // Saves the receiver on thisStack and makes the value the receiver.
    void pushThis(const Value& value);
    // The receiver takes back the newest receiver pushThis saved.
    void popValue();

    // ---- invocation services for native code (runtime/core/invocation.cpp)

    // The class (or array type) a parameter's type record names: by class id,
    // or by the image cell at that offset from the module's base; null for no
    // record, class reference 0 or a reference to no class.
    Object* resolveParamClass(const uint8_t* parameter, const ModuleTypes* module);
    // Pushes the arguments in order. Without type codes a boxed value is
    // pushed unboxed, anything else unchanged. Code i's low byte converts
    // argument i to tag 1-7 (a value that is no number converts to 0), 0
    // pushes it as without codes, any other code pushes an empty value.
    void pushArguments(const ArgumentList& arguments, const uint16_t* typeCodes);
    // True when the arguments are as many as the member's parameters and each
    // is accepted by its parameter's class. With `typeCodes` (one per
    // argument), code i receives the number tag the check asks argument i
    // converted to, 0 for none. With acceptConvertible, an argument refused
    // only for want of that conversion counts as accepted.
    bool checkArguments(MemberInfo* member, const ArgumentList& arguments, uint16_t* typeCodes,
                        bool acceptConvertible);
    // Pushes the elements of the argument array when it has exactly the
    // member's parameter count and each element is accepted by its
    // parameter's class (numbers converted as the check asks). False, with
    // nothing pushed, otherwise.
    bool pushCheckedArguments(MemberInfo* member, const Value& arguments);
    // Runs a method member on a receiver (a string runs on the /String class,
    // any other value on the class registered for its tag); with
    // kInvokePushArguments the arguments are pushed first. False when the
    // member is missing, does not resolve, is a constructor or is not the
    // receiver's method at its position, or the arguments to push are not as
    // many as its parameters; true when the call was made (an exception it
    // raised is pending on the context) or there was nothing to call.
    bool invokeWithArguments(const Value& thisValue, MemberInfo* member, const ArgumentList& arguments,
                             Value& result, uint32_t flags, const uint16_t* typeCodes);
    // Makes an instance of the class value, runs its initialiser and then the
    // constructor member when given; result receives the object (its boxed
    // value when it has one). The initialiser takes no arguments; the
    // constructor takes them as invokeWithArguments. False when no instance is
    // made, the initialiser does not return, or the member is not a
    // constructor of the class or is given a wrong number of arguments.
    bool invokeCallable(const Value& classValue, MemberInfo* constructor, const ArgumentList& arguments,
                        Value& result, uint32_t flags, const uint16_t* typeCodes);

    // Pushes a call frame for a call made by the interpreter, a module
    // initialisation, a native-library call or the launcher. The push on top
    // of kMaxCallFrames frames raises the stack-overflow exception and ends
    // the process.
    void checkStackDepth();
    // Pushes a call frame that resumes at returnIp, keeping the newest frame
    // object alive until it is popped (see CallFrame).
    [[gnu::always_inline]] void pushCallFrame(InstructionWord* returnIp) {
        uint64_t index = callFrames.count;
        unlistFramesFrom(index);
        buildCallFrame(callFrames.pushUninitialised(), index, returnIp, nullptr, 0, newestFrameObject());
    }
    // pushCallFrame for a call made while callFrames.count is below
    // callFrameRoom: the frame fits without a check. It keeps the caller's
    // window (see CallFrame); `newest` is newestFrameObject().
    [[gnu::always_inline]] void pushCallFrameInRoom(InstructionWord* returnIp, Value* windowCells,
                                                    uint64_t windowCount, const Value& newest) {
        uint64_t index = callFrames.count++;
        unlistFramesFrom(index);
        buildCallFrame(callFrames.items[index], index, returnIp, windowCells, windowCount, newest);
    }
    // The interpreter's call once callFrames.count has reached callFrameRoom:
    // checkStackDepth at the deepest nesting, else pushCallFrame; then
    // callFrameRoom is worked out again.
    void pushCallFrameChecked(InstructionWord* returnIp);
    // The top frameObjects entry, or noFrameObject when there is none.
    [[gnu::always_inline]] Value& newestFrameObject() {
        if (__builtin_expect(newestTop == frameObjects.top, 1))
            return *newestCell;
        Value* cell = frameObjects.top ? &frameObjects.topCell() : &noFrameObject;
        rememberNewest(cell);
        return *cell;
    }
    // Notes `cell` as the top frameObjects entry (noFrameObject for none).
    [[gnu::always_inline]] void rememberNewest(Value* cell) {
        newestCell = cell;
        newestTop = frameObjects.top;
    }
    // Takes the frames from `index` up off the borrowing list: frames popped
    // since they were listed stay there until a frame takes their index.
    // Their records stay as they were meanwhile (a push comes here before it
    // writes or moves callFrames' array), so the list can be followed
    // through them.
    [[gnu::always_inline]] void unlistFramesFrom(uint64_t index) {
        while (__builtin_expect(topBorrower > index, 0))
            topBorrower = callFrames.items[topBorrower - 1].lowerBorrower;
    }
    // Fills call frame `index`, just pushed (unlistFramesFrom done), as
    // pushCallFrame describes; `newest` is newestFrameObject().
    [[gnu::always_inline]] void buildCallFrame(CallFrame& frame, uint64_t index, InstructionWord* returnIp,
                                               Value* windowCells, uint64_t windowCount, const Value& newest) {
        // Built in place: the frame object starts as an empty cell.
        frame.returnIp = returnIp;
        frame.objectsTop = frameObjects.top;
        frame.windowCells = windowCells;
        frame.windowCount = static_cast<uint32_t>(windowCount);
        Value& cell = frame.frameObject;
        // Everything before the owner zeroed at once: an empty cell.
        static_assert(kTagEmpty == 0);
        std::memset(static_cast<void*>(&cell), 0, offsetof(Value, owner));
        cell.owner = this;
        // holdsReference() || isBorrowedEntry(), the payload tested first.
        if (newest.payload.bits &&
            (newest.tag == kTagString || newest.tag == kTagObject || newest.tag == kTagEmpty)) {
            frame.lowerBorrower = static_cast<uint32_t>(topBorrower);
            topBorrower = index + 1;
        } else {
            // A scalar (or the null object): copied as Value::assign copies one into an empty cell.
            cell.tag = newest.tag;
            cell.payload.bits = newest.payload.bits;
            if (newest.tag == kTagLong)
                cell.flags = newest.flags & kAddressFlags;
        }
    }
    // Takes the newest call frame off the borrowing list when it is listed
    // there; called as the frame is popped.
    void unlistCallFrame() {
        if (topBorrower == callFrames.count)
            topBorrower = callFrames.items[topBorrower - 1].lowerBorrower;
    }
    // Whether popping frameObjects entry `entry` may hand it over to call
    // frames: only frames whose call was made while it was in place borrow it.
    bool entryMayBeBorrowed(uint64_t entry) const {
        return !callFrames.count || entry < callFrames.items[callFrames.count - 1].objectsTop;
    }
    // Pushes the receiver on frameObjects (a method's prologue): a copy, or
    // a borrowed entry when the newest entry holds the same object; an
    // object entry takes its count at once.
    void pushFrameObject() {
        pushFrameObjectOnReceiver();
        if (receiverEntry == frameObjects.top)
            countReceiverEntry();
    }
    // The interpreter's prologue: pushFrameObject, except that an object
    // entry leans on the receiver's own count instead of taking one
    // (receiverEntry); the entry that leaned on it before is counted first.
    [[gnu::always_inline]] void pushFrameObjectOnReceiver() { pushFrameObjectOnReceiver(newestFrameObject()); }
    // pushFrameObjectOnReceiver with `newest` = newestFrameObject(), which
    // the interpreter's call has found already.
    [[gnu::always_inline]] void pushFrameObjectOnReceiver(Value& newest) {
        gcObject* object = receiver.tag == kTagObject ? receiver.payload.object : nullptr;
        Value* slot;
        if (uint64_t top = frameObjects.top) {
            // pushAfter, with the new top noted as the newest entry's.
            if (__builtin_expect(top & (LargePageStore::kPageCells - 1), 1)) {
                frameObjects.top = ++top;
                slot = &newest + 1;
                newestCell = slot;
                newestTop = top;
            } else {
                slot = &frameObjects.pushSlot();
                rememberNewest(slot);
            }
            // entryObject(newest) == object, the payload compared first.
            if (object && newest.payload.object == object &&
                (newest.tag == kTagObject || newest.tag == kTagEmpty)) {
                slot->payload.object = object;
                return;
            }
        } else {
            slot = &frameObjects.pushSlot();
            rememberNewest(slot);
        }
        Value& entry = *slot;
        if (receiver.tag != kTagObject) {
            entry.assign(receiver);
            return;
        }
        entry.tag = kTagObject;
        entry.payload.object = object;
        if (object) {
            if (receiverEntry)
                countReceiverEntry();
            receiverEntry = frameObjects.top;
        }
    }
    // Gives the entry that leans on the receiver a count of its own: called
    // before anything but a move onto thisStack changes the receiver or
    // the saved receivers, and before the entry is handed to call frames.
    void countReceiverEntry();
    // Pops frameObjects down to newTop, newest first. An entry that call
    // frames borrow moves into the newest of them and is copied into the
    // others; a borrowed entry is copied into each.
    void popFrameObjects(uint64_t newTop);
    // Pops the newest frame object (a return).
    void popFrameObject() {
        uint64_t entry = frameObjects.top - 1;
        if (entryMayBeBorrowed(entry)) {
            popFrameObjects(entry);
            return;
        }
        Value& cell = newestFrameObject();
        frameObjects.top = entry;
        if (entry & (LargePageStore::kPageCells - 1))
            rememberNewest(&cell - 1);
        if (entry + 1 == receiverEntry) {
            dropReceiverEntry(cell);
        } else if (cell.holdsReference()) {
            cell.clear();
        } else {
            // Nothing to release: emptied as clear() would, in one store.
            static_assert(kTagEmpty == 0);
            std::memset(static_cast<void*>(&cell), 0, offsetof(Value, owner));
        }
    }
    // Empties the entry that leans on the receiver, as it is popped: it
    // holds no count to release.
    void dropReceiverEntry(Value& cell) {
        receiverEntry = 0;
        cell.tag = kTagEmpty;
        cell.payload.bits = 0;
    }
    // Raises "thread stack size overflow 1M" and ends the process.
    [[noreturn]] void throwStackOverflow();

    // ---- values

    // Sets the thread name and tells the debugger.
    void setThreadName(const char* text);
    // A new array of the element type from `length` bytes of data in
    // `result`; empty when the array cannot be made.
    void newArray(uint32_t elementType, const void* data, uint64_t length, Value& result);
    // Replaces a scalar or string value (tags 1-9) by a new boxed object of
    // the class registered for its type, counted under the cell's own
    // owner. False, value unchanged, otherwise.
    bool boxValue(Value& value);
    // As boxValue, but the object goes to `out` and the value stays.
    bool boxInto(const Value& value, Value& out);

    // ---- moving ip (the invariant is on pendingLength)

    // Goes on at `target` instead of after the current instruction.
    void jumpTo(InstructionWord* target) {
        ip = target;
        pendingLength = 0;
    }
    // Whether ip has moved since the current instruction began: a jump, or a
    // throw that went to a handler or parked ip.
    bool movedIp() const { return pendingLength == 0; }

    // ---- operands of the instruction at ip (operands.cpp; layouts in operands.h)

    // Stores the operand's value into out; cells are copied with Value::assign.
    // Kinds that name a missing cell, and unknown kinds, leave out unchanged.
    void loadOperand(int32_t operand, Value& out);
    // The cell the operand names, or scratch holding its value (immediates,
    // computed values). Null when the named cell does not exist: no object
    // receiver for a member kind, a local, register or class id out of range.
    Value* loadConstant(int32_t operand, Value& scratch);
    // The cell of an addressable operand (kinds 9, 11, 14, 19, 21, 31); null
    // for every other kind and for a missing cell.
    Value* operandCell(int32_t operand);
    // The value of the in-code constant record at `record`: a borrowed string,
    // the text a language table holds for the program's language, or the byte
    // array made once for the record and cached in it.
    void loadCodeConstant(uint8_t* record, Value& out);
    // When operand 0 names a cell holding an object, out receives a new
    // instance made by that object (counted in this context's tree).
    void newInstanceOfOperand(Value& out);
    // Operand 0 as a long (a bool for kind 8; kind 23 leaves out unchanged).
    void loadOperandAsLong(Value& out);

    // ---- debugger

    // Stops the thread until the debugger resumes it. reason: 1 before an
    // instruction, 0 after a return; `exception` when the dispatch stops.
    void debugStop(uint8_t reason, const Value* exception);
    // Whether the interpreter must stop at site 3 (before an instruction) or
    // 5 (after a return) for the current stepping mode.
    bool checkBreakpoint(int32_t site);

    // ---- uncaught-exception capture (servlet code)

    // Turns capture on and forgets an earlier trace.
    void armTraceCapture();
    // 1 with the trace moved into `out` when one was delivered (clearing the
    // delivered and abort flags), else 0.
    int32_t takeCapturedTrace(ByteString& out);

    // ---- raising: the value becomes the pending exception, then the
    // dispatch answers 2 (a handler took it, ip points at it) or 1 (it
    // propagates). Natives return right after raising.
    int32_t throwValue(const Value& value);
    int32_t throwDivByZero();
    int32_t throwArrayStore();
    int32_t throwOutOfMemory();
    int32_t throwNullPointer(const char* text);
    int32_t throwClassCast();
    int32_t throwRuntime(const char* text, uint8_t isError);
    int32_t throwIOException(const ByteString& text);
    int32_t throwIOExceptionWithCode(const char* bytes, uint64_t length, int64_t code);
    int32_t throwTimeout();
    int32_t throwInterrupted();
    int32_t throwInvalidIterator();
    int32_t throwIllegalArgument(const char* text);
    int32_t throwIllegalArgumentString(const ByteString& text);
    int32_t throwIllegalArgumentWithCode(const ByteString& text, int64_t code);
    int32_t throwArrayIndex(Object* array, uint64_t index);
    int32_t throwValueArrayIndex(const TypedArrayView& view, uint64_t index);
    int32_t throwIndexOutOfBounds(uint32_t length, uint32_t index);
    int32_t throwArrayRange(Object* array, uint64_t index, uint64_t requestLength);
    // Makes a /RuntimeError with the text pending, reports it and ends the
    // process; a program that registers no /RuntimeError makes a
    // /RuntimeException instead, as fatal. throwRuntime with isError set
    // fails the same way there.
    [[noreturn]] void failWithRuntimeError(const ByteString& text);

    // ---- dispatch

    // Looks for a handler of the pending exception: 2 when one took it, 1
    // when it propagates. /Error and unhandled exceptions end the process
    // unless the listeners take them.
    int32_t dispatchException();
    // Unwinds the context to the state recorded in the frame.
    void unwindTo(TryFrame& frame);
    // Pops the try frame of `node` (the newest) and runs its finally block.
    // byException: the frame is left by an exception passing through it.
    int32_t leaveTry(TryListNode* node, uint8_t byException);
    // Register 4 back from the try-register stack's cell `top`, the cells
    // from there up released; nothing when the stack is no higher.
    void restoreTryRegister(uint64_t top);

    // ---- report

    // Replaces `out` by the trace of the pending exception: thread, kind
    // ("Error" when isError), class, position, message, a source excerpt and
    // one entry per call (stack_trace.cpp). consoleText: excerpts are made
    // console text.
    void formatStackTrace(ByteString& out, bool consoleText, bool isError);
    // When `address` has a debug record whose source file is known: *sourceName
    // = the file's path, `out` = the position line and ten lines of source
    // around it (or "Cannot Load Source File"), true. Else *sourceName = null, false.
    bool printSourceExcerpt(ByteString& out, const void* address, const char** sourceName, bool consoleText);
    // Reports the pending exception: held for a connected debugger (never
    // returns), else to the listeners, or to the console and the message box.
    void reportRuntimeError(bool isError);
    // The process exit code after a fatal report: a crash never reads as success.
    static constexpr int kFatalExitCode = 1;

    // ---- fields after the gcObject header, in layout order
    uint64_t threadId;               // the creating thread's id; the registry key
    Value registers[5];              // interpreter registers; register 0 takes return values
    int32_t finallyCode;             // completion code of the finally block that just ended
    TryFrame* preparedTry;           // the frame the interpreter fills for the next try
    TryFrameList tryFrames;          // active try frames, newest first
    PointerVector savedStacks;       // Closesure*: value stacks of outer calls
    Closesure* stack;                // current value stack (owned)
    void* nativeArgPointers[64];     // native-call scratch: libffi argument pointers
    uint64_t nativeArgValues[64];    // native-call scratch: converted arguments
    void* nativeArgTypes[64];        // native-call scratch: structure types
    LargePageStore frameObjects;     // the object of each active call
    SupportVector<CallFrame> callFrames;  // active calls; count = call depth
    // While callFrames.count is below it, one more call frame fits in
    // callFrames and stays within kMaxCallFrames: the lesser of the two as
    // last worked out. The capacity never shrinks, so an old value is only
    // too low.
    uint64_t callFrameRoom;
    // 1 + the index of the frameObjects entry that holds the receiver's
    // object without a count of its own, or 0. The receiver, or the
    // thisStack cell a move put it in, keeps the object alive meanwhile;
    // every other change of the receiver or the saved receivers counts the
    // entry first (countReceiverEntry), so the object goes where it went
    // when the entry was counted from the start.
    uint64_t receiverEntry;
    // 1 + the index of the newest call frame listed as borrowing its frame
    // object, 0 for none; the list goes on through lowerBorrower. A frame
    // at or above callFrames.count is left over from a popped frame.
    uint64_t topBorrower;
    uint8_t profiling;               // record time stamps per instruction
    WordVector nativeBases;          // nativeBase of the outer interpreter entries
    LargePageStore thisStack;        // saved receivers
    IntVector finallyCodes;          // completion codes of the finally blocks under way
    LargePageStore tryRegisterStack; // register 4 saved by each try
    SupportVector<MonitorEntry> monitors;  // locks held by synchronized blocks
    uint8_t blockedOnLock = 0;       // 1 while blocked entering or waiting on a lock; written under waitLock
    uint8_t inNativeWait = 0;        // 1 while a native blocks in input or output; written under waitLock
    PointerVector savedModules;      // modules of outer module initialisations
    void* currentModule;             // module whose initialiser runs here, or null
    Closesure* registerStack;        // register save stack (owned)
    Value receiver;                  // current `this`; a null object when none
    Value pendingException;          // the exception being dispatched or just caught
    InstructionWord* ip;             // instruction pointer
    // What the interpreter adds to ip when the current instruction ends.
    // Before the instruction's work begins it holds the instruction's length
    // from the instruction table: the loop's own paths set it, and an
    // out-of-line handler's table entry sets it before the handler runs, so
    // a handler never sets it. An instruction that goes on elsewhere (a jump,
    // a throw that found a handler or parked ip on the halt word) moves ip
    // with jumpTo, which makes it 0. No instruction is shorter than 4 bytes,
    // so 0 means ip has moved (movedIp). Code-relative operands count from
    // ip plus this length.
    int32_t pendingLength;
    uint32_t overflowGuard;          // non-zero while the stack overflow is raised
    uint64_t nativeBase;             // callFrames count at the newest interpreter entry
    int32_t nestingLevel;            // interpreter entries under way (invoke)
    uint8_t aborting;                // the exception must leave the current entry
    ByteString threadName;
    Value localObject;               // Thread.setLocalObject
    uint8_t captureUncaught;         // uncaught exceptions go to the listeners
    uint8_t traceDelivered;          // the uncaught trace went to the listeners once
    uint16_t callFlags;              // from native-library calls; kCallFlagsListenersMask
    ByteString traceText;            // the last delivered trace
    Runtime* runtime;
    Value noFrameObject;             // frame object when frameObjects is empty
    // newestFrameObject's cell as last found or pushed, while frameObjects.top
    // is still newestTop.
    Value* newestCell;
    uint64_t newestTop;
    std::atomic<uint8_t> stopRequested;      // stop for the debugger at the next check
    std::atomic<uint8_t> waitingForDebugger; // inside debugStop
    int32_t stepMode;                // 3 into, 4 over, 5 out, else no stepping
    int32_t stepLine;                // code-map line where the step began
    int32_t stepFile;                // code-map file where the step began
    int32_t stepDepth;               // callFrames count where the step began
    platform::SrwLock runLock;       // held while the thread runs merle code
    platform::SrwLock waitLock;      // guards the stop flags while waiting
    platform::ConditionVariable resumeCondition;  // the debugger wakes a stopped thread
};

} // namespace mrvm
