// Handlers of the try group: catch clauses and try frames (30, 31), leaving a
// try block normally (32), completion states (9, 80), the end of a handler
// or finally part (8) and the instruction of a method without a body (79).
//
// The completion state tells the code after a finally part why the part ran:
// 0 the block ended normally or by an exception, other states are the
// compiler's (1 = a value is being returned; it waits on the value stack
// while the finally part runs). The current exception of a handler lives in
// register 4; each try saves the outer one and the end of its finally part
// takes it back (the leave of a try without one, Context::leaveTry).

#include "runtime/core/closure.h"
#include "runtime/core/context.h"
#include "runtime/core/exceptions.h"
#include "runtime/core/object.h"
#include "runtime/core/operands.h"
#include "runtime/interp/handlers.h"

namespace mrvm {

namespace {

constexpr int32_t kKeepReturnValue = 1;  // the completion state that keeps register 0
constexpr int kCurrentException = 4;     // the register of the handler's exception

static_assert(kOpEndWord == kOpEnd);

// The code address `operand`'s low 32 bits (signed) point at, counted from
// the end of the instruction; null for 0 when `zeroIsNone`.
InstructionWord* offsetTarget(Context* c, int32_t operand, bool zeroIsNone) {
    int32_t offset = operandAt(c->ip, operand).low();
    if (zeroIsNone && offset == 0)
        return nullptr;
    return afterInstruction(c, offset);
}

// 30: adds a clause to the try frame being declared. A class given twice
// keeps the later handler. An operand that holds no object declares nothing:
// no exception could ever match it.
int32_t addCatchClause(Context* c, uint32_t, CallRequest&) {
    Value scratch{};  // empty
    const Value& classValue = readClassOperandOrEmpty(c, 0, scratch);
    if (classValue.tag == kTagObject && classValue.payload.object) {
        if (!c->preparedTry)
            c->preparedTry = TryFrame::create();
        c->preparedTry->setHandler(asObject(classValue.payload.object), offsetTarget(c, 1, false));
    }
    scratch.clear();
    return kContinue;
}

// An empty cell as clear leaves it. The try-register stack's cells above
// its top are such cells, so saving or taking back register 4 when both
// sides are such cells only moves the top.
inline bool isClearedEmpty(const Value& v) {
    return v.tag == kTagEmpty && v.flags == 0 && v.length == 0 && v.payload.bits == 0;
}

// 31: the declared frame becomes the newest active one, with a snapshot of
// the context to unwind to; a fresh frame is prepared for the next try.
int32_t activateTry(Context* c, uint32_t, CallRequest&) {
    activateTryFrame(c, offsetTarget(c, 1, true));

    Value& current = c->registers[kCurrentException];
    Value& saved = c->tryRegisterStack.pushSlot();
    if (isClearedEmpty(current))
        return kContinue;
    saved.assign(current);
    current.clear();
    return kContinue;
}

int32_t runFinallyPart(Context* c);
bool partEndsAtOnce(const Context* c, InstructionWord* part);
void takeSavedRegister(Context* c);

// 32: the newest try frame goes without unwinding and its finally part runs
// (leaveTry takes the completion state from operand 0). The part runs one
// nesting level up, as any nested run does: an exception it raises leaves
// the part and is dispatched from here, where the method's own frames take
// it, instead of jumping to a handler inside the part's activation and
// running the rest of the method there. A part left that way never pops its
// completion state: the states it pushed are dropped.
//
// A try without a finally part, or with one that is only its end and no
// value to keep (state 1), is left here with leaveTryFrame's steps for
// it: the frame retired, the state the part's end would pop, register 4 back
// and ip past this instruction.
int32_t leaveTryNormally(Context* c, uint32_t, CallRequest&) {
    TryListNode* newest = c->tryFrames.first;
    // No try of this activation's level to leave (a frame of an outer run is
    // not this code's to remove): nothing happens.
    if (!newest || newest->frame->level != c->nestingLevel)
        return kContinue;
    uint64_t states = c->finallyCodes.count;
    int32_t level = c->nestingLevel;
    c->nestingLevel = level + 1;
    InstructionWord* part = newest->frame->finallyIp;
    int32_t state = operandAt(c->ip, 0).low();
    if (!part || (state != kKeepReturnValue && partEndsAtOnce(c, part))) {
        uint64_t savedRegisterTop = retireTryFrame(*c, newest);
        if (part) {
            c->finallyCode = state;
            takeSavedRegister(c);
            c->jumpTo(advanceInstruction(c->ip, c->pendingLength));
        }
        if (c->tryRegisterStack.top > savedRegisterTop)
            c->restoreTryRegister(savedRegisterTop);
    } else {
        leaveTryFrame(*c, newest, 0, runFinallyPart);
    }
    c->nestingLevel = level;
    if (!c->aborting)
        return kContinue;
    if (c->finallyCodes.count > states)
        c->finallyCodes.count = states;
    // Look for a handler again at this level: ip on it, or the activation ends.
    return c->dispatchException() == kDispatchHandled ? kContinue : kInvokeAborted;
}

// 80: jumps when the completion state of the last finally part is operand 0.
int32_t branchOnState(Context* c, uint32_t, CallRequest&) {
    auto wanted = static_cast<int64_t>(operandAt(c->ip, 0).payload);
    if (static_cast<int64_t>(c->finallyCode) != wanted)
        return kContinue;
    c->jumpTo(afterInstruction(c, static_cast<int64_t>(operandAt(c->ip, 1).payload)));
    return kContinue;
}

// 9: replaces the completion state of the innermost finally part under way
// (state 1 keeps register 0 on the value stack for the end of the part).
// Outside any part there is no state to replace: the state is pushed, so the
// end of the part pops it with its value.
int32_t setCompletionState(Context* c, uint32_t, CallRequest&) {
    int32_t state = operandAt(c->ip, 0).low();
    if (state == kKeepReturnValue)
        c->stack->pushValue(c->registers[0]);
    IntVector& states = c->finallyCodes;
    if (states.count)
        states.items[states.count - 1] = state;
    else
        states.push(state);
    return kContinue;
}

// 8: the end of a handler or finally part. Empty stacks give state 0, leave
// the current exception as it is, and never pop below the frame.
int32_t endHandler(Context* c, uint32_t, CallRequest&) {
    IntVector& states = c->finallyCodes;
    c->finallyCode = states.count ? states.items[--states.count] : 0;

    takeSavedRegister(c);

    if (c->finallyCode == kKeepReturnValue) {
        Closesure* s = c->stack;
        if (s->top > s->base) {
            c->registers[0].assign(s->cellAt(s->top - 1));
            s->popValues(1);
        }
    }
    return kContinue;
}

// Register 4 takes the newest cell of the try-register stack, which is
// popped (empty stacks leave it as it is).
void takeSavedRegister(Context* c) {
    LargePageStore& saved = c->tryRegisterStack;
    if (!saved.top)
        return;
    Value& cell = saved.topCell();
    Value& current = c->registers[kCurrentException];
    if (isClearedEmpty(cell) && isClearedEmpty(current)) {
        saved.top--;
        return;
    }
    current.assign(cell);
    saved.top--;
    cell.clear();
}

// The opcode of the word at `at` as the loop dispatches it: a breakpoint
// mark keeps it from matching any opcode.
uint32_t dispatchedOpcode(const InstructionWord* at) { return fetchWord(at) & (kOpcodeMask | kBreakpointMark); }

// Whether the finally part at `part` is only its end (endhandler, then end)
// and a new interpreter entry would make no stop before either instruction:
// neither is marked, and the thread is not profiled, stepped through
// statements or asked to stop (the loop's attention test at an entry). Such
// a part runs without the entry: the handler of endhandler, then ip on the
// end.
bool partEndsAtOnce(const Context* c, InstructionWord* part) {
    // A new entry starts without a step count.
    if (needsAttention(c, -1) || c->stopRequested.load(std::memory_order_relaxed))
        return false;
    if (dispatchedOpcode(part) != kOpEndHandler)
        return false;
    uint32_t next = dispatchedOpcode(advanceInstruction(part, instructionLength(kOpEndHandler)));
    return next == kOpEnd || next == kOpEndQuiet;
}

// Runs a finally part for leaveTryFrame: one that ends at once here, any
// other in the interpreter.
int32_t runFinallyPart(Context* c) {
    InstructionWord* part = c->ip;
    if (partEndsAtOnce(c, part)) {
        CallRequest unused{nullptr, 0};
        endHandler(c, kOpEndHandler, unused);
        c->jumpTo(advanceInstruction(part, instructionLength(kOpEndHandler)));
        return 0;
    }
    return runNested(c);
}

// 79: the body of a method declared without one.
int32_t notImplemented(Context* c, uint32_t, CallRequest&) {
    c->throwRuntime("method not implemented!", 1);
    return kContinue;
}

} // namespace

void addTryHandlers(OutlineTable& table) {
    table.set<endHandler>(kOpEndHandler);
    table.set<setCompletionState>(kOpState);
    table.set<addCatchClause>(kOpCatch);
    table.set<activateTry>(kOpTry);
    table.set<leaveTryNormally>(kOpEndTry);
    table.set<notImplemented>(kOpNotImplemented);
    table.set<branchOnState>(kOpJumpState);
}

} // namespace mrvm
