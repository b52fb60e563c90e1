// Try frames, the list a context keeps them in, and the uncaught-exception
// listeners.
//
// The throw operations, the dispatch, the unwinding and leaving a try frame
// are members of Context (context.h); their bodies live in exceptions.cpp
// next to the records here.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/locks.h"
#include "runtime/core/interpreter_seam.h"
#include "runtime/core/object.h"
#include "runtime/core/rb_tree.h"
#include "runtime/core/support_vector.h"
#include "runtime/core/value.h"

namespace mrvm {

class Context;

// One catch clause: the class it catches (the key, compared by address) and
// the first instruction of its handler.
struct TryHandlerNode : RbNode {
    Object* classObject;
    InstructionWord* handler;
};

struct TryFrame;

// A frame's link in its context's try-frame list.
struct TryListNode {
    TryListNode* next;      // toward older frames
    TryListNode* previous;  // toward newer frames
    TryFrame* frame;
};

// One active try block, or a restore point of a native-library call. The
// state fields record the context as it was when the block began; the
// dispatch unwinds the context back to them before a handler runs.
struct TryFrame {
    // The clauses a frame keeps in place; more go to a tree.
    static constexpr uint64_t kInlineClauses = 2;

    // Catch clauses keyed by class address; each key holds one external
    // reference to its class, dropped by releasePinned. Up to kInlineClauses
    // clauses sit in classes/targets in ascending address order with root
    // null (most tries have one or two, and need no tree node); a further
    // clause moves them all into the tree.
    struct {
        uint64_t nodeCount;                        // clauses in all
        RbNode* root;                              // the tree; null while the clauses sit in place
        Object* classes[kInlineClauses];           // in place: the first nodeCount, ascending
        InstructionWord* targets[kInlineClauses];  // their handlers
    } handlers;
    uint64_t frameDepth;        // saved frame bases of the current value stack
    uint64_t savedStackCount;   // entries of savedStacks
    uint64_t stackTop;          // top of the current value stack
    uint64_t thisTop;           // top of thisStack
    uint64_t registerStackTop;  // top of registerStack
    uint64_t tryRegisterTop;    // top of tryRegisterStack
    uint64_t callDepth;         // callFrames count
    uint64_t frameObjectTop;    // top of frameObjects
    uint8_t handling;           // one of its handlers took an exception: its catch block runs
    uint64_t nativeBase;        // the context's nativeBase
    uint64_t monitorCount;      // entries of monitors
    InstructionWord* finallyIp; // first instruction of the finally block; null without one
    int32_t level;              // the context's nestingLevel when the frame was pushed
    uint32_t barrier;           // non-zero while a finalizer runs with this frame the newest:
                                // the dispatch stops its walk here
    Value receiver;             // copy of the context's receiver
    TryListNode link;           // the frame's node while it is in a context's list

    // A new frame: no clauses, every count 0, empty receiver.
    static TryFrame* create();
    // Frees the clause nodes and the record; releasePinned must have run.
    static void destroy(TryFrame* frame);

    // Records the context's state; the value-stack top is taken less n
    // (computed in 32 bits and sign-extended).
    void capture(Context* context, int64_t n);
    // Adds a catch clause, pinning the class with one external reference. A
    // class already present keeps its first handler (and its one reference).
    void addHandler(Object* classObject, InstructionWord* handler);
    // As addHandler, but a class already present takes the new handler (it
    // keeps its one reference).
    void setHandler(Object* classObject, InstructionWord* handler);
    // The handler for an exception of class `exceptionClass`: the exact class
    // first, else the first key in ascending order that it is a subclass of;
    // null when none.
    InstructionWord* findHandler(Object* exceptionClass) const;
    // Drops the reference of every clause class (in key order), frees the
    // clauses and clears the receiver copy.
    void releasePinned();
    // Frees the clauses without dropping any reference.
    void clear();

private:
    void insertHandler(Object* classObject, InstructionWord* handler, bool replace);
};

// The active try frames of a context, newest first.
struct TryFrameList {
    TryListNode* first;  // newest
    TryListNode* last;   // oldest
    uint64_t count;

    // Links the frame in front as the newest; returns its node (the frame's
    // own link).
    TryListNode* pushFront(TryFrame* frame);
    // Unlinks a node; its frame is the caller's.
    void erase(TryListNode* node);
};

// What the try instruction does to the frames: the context's prepared frame
// (a blank one when there is none) records the context's state, the nesting
// level and `finallyIp` (null without a finally block) and becomes the
// newest active frame. The context is left without a prepared frame: the
// next catch clause makes one, or the next frame to leave its list becomes
// it.
TryFrame* activateTryFrame(Context* context, InstructionWord* finallyIp);

// Context::leaveTry with `runPart` in place of the interpreter: it runs the
// finally part from the context's ip and answers as interpret does. The
// interpreter's own handlers pass a runner that may end a part without
// entering the loop again.
int32_t leaveTryFrame(Context& context, TryListNode* node, uint8_t byException, InterpretFunction runPart);

// Unlinks the frame of `node` and gives it back (its clause classes
// dropped, its receiver copy cleared), the first steps of leaveTryFrame
// when nothing is unwound; answers the frame's tryRegisterTop.
uint64_t retireTryFrame(Context& context, TryListNode* node);

// The throw instruction's raise of a value that is not the pending
// exception: Context::throwValue of a copy of `value` in a cell without an
// owner, which holds its object (or text) until the dispatch is over.
int32_t throwCopy(Context& context, const Value& value);

// The opcode of the end instruction, which leaves the activation with 0.
inline constexpr InstructionWord kOpEndWord = 14;

// A view of a typed array as natives keep it: element type, length, array.
struct TypedArrayView {
    uint8_t elementType;
    int32_t length;
    Object* array;
};

// Uncaught-exception listeners. Each listed object holds one external
// reference taken when it was added. Registration may happen on any thread
// while another walks the list, so the list is guarded and the walk works on
// a snapshot: a listener may register further listeners while it is called.
class ErrorHandlerList {
public:
    ErrorHandlerList() = default;
    ~ErrorHandlerList() { clear(); }
    ErrorHandlerList(const ErrorHandlerList&) = delete;
    ErrorHandlerList& operator=(const ErrorHandlerList&) = delete;

    // Appends the listener with one external reference. False for null or an
    // object already listed.
    bool add(Object* listener) {
        if (!listener)
            return false;
        platform::SrwLockGuard guard(lock_);
        for (uint64_t i = 0; i < objects_.count; i++) {
            if (objects_.items[i] == listener)
                return false;
        }
        listener->addExternal();
        objects_.push(listener);
        return true;
    }

    uint64_t size() {
        platform::SrwLockGuard guard(lock_, platform::SrwLockGuard::Mode::shared);
        return objects_.count;
    }

    // The listeners in list order, each with one external reference of the
    // snapshot's own that the caller drops (dropSnapshot).
    void snapshot(PointerVector& out) {
        platform::SrwLockGuard guard(lock_, platform::SrwLockGuard::Mode::shared);
        for (uint64_t i = 0; i < objects_.count; i++) {
            static_cast<Object*>(objects_.items[i])->addExternal();
            out.push(objects_.items[i]);
        }
    }
    static void dropSnapshot(PointerVector& listeners) {
        for (uint64_t i = 0; i < listeners.count; i++)
            static_cast<Object*>(listeners.items[i])->dropExternal();
        listeners.destroy();
    }

    // Forgets every listener; their references are not dropped (the shutdown
    // sequence has released the objects before).
    void clear() {
        platform::SrwLockGuard guard(lock_);
        objects_.destroy();
    }

private:
    PointerVector objects_{};  // Object*, guarded by lock_
    platform::SrwLock lock_;
};

// The process properties that steer uncaught exceptions and the report:
// "proc.crash.show_dialog" (1 at start).
extern std::atomic<uint8_t> crashShowDialog;
// "proc.crash.dump_core": write a dump file on a fault (0 at start).
extern std::atomic<uint8_t> crashDumpCore;

} // namespace mrvm
