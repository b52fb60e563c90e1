// Handlers of the loop group: the counted loop (105), the range loop (209)
// and the protected block (257, 258). Each runs its body in a nested
// activation one nesting level up, so that a try frame outside the body does
// not take an exception raised inside it: the body leaves with 161 and the
// exception is dispatched again from here, after the level is back.
//
// A body ends each pass with a loop-control instruction that leaves its
// activation: 158 ends the loop, 160 leaves by the second exit, 161 means an
// exception is pending, anything else goes on with the next pass.
#include "runtime/core/array.h"
#include "runtime/core/closure.h"
#include "runtime/core/collection_walks.h"
#include "runtime/core/compare.h"
#include "runtime/core/context.h"
#include "runtime/core/object.h"
#include "runtime/core/operands.h"
#include "runtime/interp/handlers.h"
#include "runtime/interp/numeric.h"

namespace mrvm {

namespace {

// Result codes of a body's activation: the loop and block control
// instructions leave with their own number.
constexpr int32_t kLeaveLoop = kOpBreak;
constexpr int32_t kSecondExit = kOpBreakSecond;
constexpr int32_t kPending = kOpUnwind;
constexpr int32_t kBlockEnded = kOpBlockDone;

// Where an activation that continues after a block's end stops at once.
InstructionWord blockEndWord[4] = {kBlockEnded, 0, 0, 0};
// Where an activation whose entry has ended goes: the end instruction, which
// leaves with 0 as a return from the outermost frame does.
InstructionWord entryEndWord[4] = {kOpEnd, 0, 0, 0};

// The exits of a loop or block, fixed before its body first moves ip, and
// the frame the body runs in.
struct LoopExits {
    InstructionWord* body;    // the end of the loop instruction
    InstructionWord* end;     // the loop end
    InstructionWord* second;  // the second exit
    Closesure* stack;         // the value stack of the frame
    uint64_t calls;           // the call depth of the frame
    bool returned;            // a pass returned from the frame: its cells are gone
};

LoopExits nestedExits(Context* c, InstructionWord* end, InstructionWord* second) {
    return {afterInstruction(c, 0), end, second, c->stack, c->callFrames.count, false};
}

LoopExits loopExits(Context* c) {
    return nestedExits(c, afterInstruction(c, static_cast<int64_t>(operandAt(c->ip, 5).payload)),
                       afterInstruction(c, static_cast<int64_t>(operandAt(c->ip, 6).payload)));
}

// One pass of a body: a nested activation from the body's first instruction.
// A body that returned from its method ran the callers' code to the end of
// the interpreter entry inside that activation; the loop must not touch the
// frame's cells any more.
int32_t runPass(Context* c, LoopExits& exits) {
    c->jumpTo(exits.body);
    int32_t result = runNested(c);
    if (result != kPending && (c->stack != exits.stack || c->callFrames.count < exits.calls))
        exits.returned = true;
    return result;
}

// Leaves a loop or block: the nesting level as it was before, then either
// the pending exception dispatched at that level (kContinue on its handler,
// or 161), or ip on `next`. After a body that returned from the frame the
// entry has ended: so does this activation.
int32_t leaveNested(Context* c, int32_t level, InstructionWord* next, const LoopExits& exits) {
    c->nestingLevel = level;
    if (c->aborting)
        return c->dispatchException() == kDispatchHandled ? kContinue : kInvokeAborted;
    c->jumpTo(exits.returned ? entryEndWord : next);
    return kContinue;
}

// Where a loop goes after a pass that left with `result`; null: on.
InstructionWord* exitAfter(int32_t result, const LoopExits& exits) {
    if (exits.returned)
        return exits.end;
    switch (result) {
    case kLeaveLoop:
    case kPending: return exits.end;
    case kSecondExit: return exits.second;
    default: return nullptr;
    }
}

// Steps a counter cell by one in its own type (+1 when `up`). Integers wrap
// at their width; float and double step by 1.0. False when the cell holds no
// number to step.
bool stepCounter(Value& cell, bool up) {
    int32_t d = up ? 1 : -1;
    uint64_t step = static_cast<uint64_t>(int64_t{d});  // unsigned, so the sums wrap
    switch (cell.tag) {
    case kTagByte: cell.setByte(cell.payload.u8 + d); return true;
    case kTagChar: cell.setChar(cell.payload.u16 + d); return true;
    case kTagShort: cell.setShort(cell.payload.i16 + d); return true;
    case kTagInt: cell.setInt(static_cast<int32_t>(static_cast<uint32_t>(cell.payload.i32) + uint32_t(step))); return true;
    case kTagLong: cell.setLong(static_cast<int64_t>(static_cast<uint64_t>(cell.payload.i64) + step)); return true;
    case kTagFloat: cell.setFloat(cell.payload.f32 + static_cast<float>(d)); return true;
    case kTagDouble: cell.setDouble(cell.payload.f64 + d); return true;
    default: return false;
    }
}

// Stores an integer into a cell of an integral tag (1-5), in that tag.
void storeIntegral(Value& cell, uint8_t tag, int64_t v) {
    switch (tag) {
    case kTagByte: cell.setByte(static_cast<int32_t>(v)); break;
    case kTagChar: cell.setChar(static_cast<int32_t>(v)); break;
    case kTagShort: cell.setShort(static_cast<int32_t>(v)); break;
    case kTagInt: cell.setInt(static_cast<int32_t>(v)); break;
    default: cell.setLong(v); break;
    }
}

bool isIntegralTag(uint8_t tag) { return tag >= kTagByte && tag <= kTagLong; }

// 105: while (variable <comparison> limit) { body; counter += ±1 }. The
// predicate is chosen by the tags the cells hold at each test, so a body
// that changes a tag can not make the loop read a payload the wrong way; a
// pair without a typed predicate (a tag outside 1-7, a comparison above 5)
// runs no further pass. So does a counter that holds no number: it could
// not move the loop on.
int32_t countedLoop(Context* c, uint32_t, CallRequest&) {
    LoopExits exits = loopExits(c);
    Value variableScratch, limitScratch, counterScratch;
    variableScratch.initEmpty();
    limitScratch.initEmpty();
    counterScratch.initEmpty();
    Value* variable = writableOperand(c, 0, variableScratch);
    Value* limit = readOperand(c, 1, limitScratch);
    uint64_t comparison = operandAt(c->ip, 2).payload;
    Value* counter = writableOperand(c, 3, counterScratch);
    bool up = operandAt(c->ip, 4).low() == 1;

    int32_t level = c->nestingLevel;
    c->nestingLevel = level + 1;
    InstructionWord* next = exits.end;
    auto holds = [&] {
        return variable && limit && comparison < kCompareOperators &&
               compareValues(static_cast<uint8_t>(comparison), *variable, *limit);
    };
    while (holds()) {
        if (InstructionWord* out = exitAfter(runPass(c, exits), exits)) {
            next = out;
            break;
        }
        if (!counter || !stepCounter(*counter, up))
            break;
    }
    variableScratch.clear();
    limitScratch.clear();
    counterScratch.clear();
    return leaveNested(c, level, next, exits);
}

// Range kinds of 209.
enum RangeKind : uint64_t {
    kRangeToLimit = 0,  // from the variable's value toward the limit, the limit excluded
    kRangeCount = 1,    // 0, 1, ... below the count
    kRangeArray = 2,    // each element of an array
};

// Kinds 0 and 1: the values run from `from` toward `to` (excluded) in the
// variable's own tag. The values are counted here, so a body that writes the
// variable does not change how many passes run.
InstructionWord* runRange(Context* c, Value& variable, int64_t from, int64_t to, LoopExits& exits) {
    uint8_t tag = variable.tag;
    int64_t step = from < to ? 1 : -1;
    for (int64_t v = from; v != to; v += step) {
        storeIntegral(variable, tag, v);
        if (InstructionWord* out = exitAfter(runPass(c, exits), exits))
            return out;
    }
    return exits.end;
}

// Kind 2: the variable takes each element in index order.
InstructionWord* runArray(Context* c, Value& variable, Array* array, LoopExits& exits) {
    Value element;
    element.initEmpty();
    InstructionWord* next = exits.end;
    for (int64_t i = 0; i < array->size(); i++) {
        if (!array->getElement(c, i, element))
            break;
        variable.assign(element);
        element.clear();
        if (InstructionWord* out = exitAfter(runPass(c, exits), exits)) {
            next = out;
            break;
        }
    }
    element.clear();
    return next;
}

// The collection kinds: the variable takes each value the installed walk
// gives: a vector's elements, a list's values or a map's keys. The walk reads
// the collection again before every pass, so a body may change it; a walk
// that raises ends the loop with the exception pending.
InstructionWord* runCollection(Context* c, Value& variable, const CollectionWalkOperations& walks,
                               CollectionWalk& walk, LoopExits& exits) {
    InstructionWord* next = exits.end;
    while (walks.next(c, walk, variable)) {
        if (InstructionWord* out = exitAfter(runPass(c, exits), exits)) {
            next = out;
            break;
        }
    }
    walks.end(walk);
    return next;
}

bool isCollectionKind(uint64_t kind) {
    return kind == kRangeVector || kind == kRangeList || kind == kRangeMap;
}

// 209: a loop over a range of integers, an array or a collection. Kinds 0
// and 1 need a variable of an integral tag; kinds without a walk of their
// own run no pass, and so do the collection kinds while no walks are
// installed. A collection source the walk refuses raises, and an array
// source that is null or no array raises as the array instructions do.
int32_t rangeLoop(Context* c, uint32_t, CallRequest&) {
    LoopExits exits = loopExits(c);
    uint64_t kind = operandAt(c->ip, 2).payload;
    Value variableScratch, sourceScratch, held;
    variableScratch.initEmpty();
    sourceScratch.initEmpty();
    held.initEmpty();
    Value* variable = writableOperand(c, 0, variableScratch);

    int64_t from = 0, to = 0;
    Array* array = nullptr;
    const CollectionWalkOperations* walks = isCollectionKind(kind) ? collectionWalks() : nullptr;
    CollectionWalk walk{};
    bool run = variable != nullptr;
    if (run && (kind == kRangeToLimit || kind == kRangeCount)) {
        run = isIntegralTag(variable->tag);
        if (run && kind == kRangeToLimit) {
            from = integralOf(*variable);
            to = readOperandInteger(c, 3);
        } else if (run) {
            to = readOperandInteger(c, 1);
            run = to > 0;
            if (!run)
                storeIntegral(*variable, variable->tag, 0);
        }
    } else if (run && kind == kRangeArray) {
        const Value& source = readOperandOrEmpty(c, 1, sourceScratch);
        if (isNullReference(source) || source.tag != kTagObject) {
            sourceScratch.clear();
            variableScratch.clear();
            c->throwIllegalArgument(isNullReference(source) ? "object is nilptr" : "object not an Array");
            return kContinue;
        }
        Object* object = asObject(source.payload.object);
        if (!object->isArray()) {
            sourceScratch.clear();
            variableScratch.clear();
            c->throwIllegalArgument("object not an Array");
            return kContinue;
        }
        held.assign(source);  // the body may drop every other reference
        array = static_cast<Array*>(object);
    } else if (run && walks) {
        const Value& source = readOperandOrEmpty(c, 1, sourceScratch);
        if (const char* refused = walks->begin(kind, source, walk)) {
            sourceScratch.clear();
            variableScratch.clear();
            c->throwIllegalArgument(refused);
            return kContinue;
        }
        held.assign(source);  // keeps the peer while the body runs
    } else {
        walks = nullptr;
        run = false;
    }

    int32_t level = c->nestingLevel;
    c->nestingLevel = level + 1;
    InstructionWord* next = exits.end;
    if (run && array)
        next = runArray(c, *variable, array, exits);
    else if (run && walks)
        next = runCollection(c, *variable, *walks, walk, exits);
    else if (run)
        next = runRange(c, *variable, from, to, exits);
    held.clear();
    sourceScratch.clear();
    variableScratch.clear();
    return leaveNested(c, level, next, exits);
}

// Runs a block's finally part in a nested activation, ip kept. An exception
// on its way out waits: the part runs with the abort flag down (natives and
// invocations inside it work as usual) and the exception is pending again
// afterwards, unless the part let one of its own escape, which replaces it.
void runFinally(Context* c, InstructionWord* part) {
    InstructionWord* saved = c->ip;
    uint8_t wasAborting = c->aborting;
    Value exception;
    exception.initEmpty();
    if (wasAborting)
        exception.assign(c->pendingException);
    c->aborting = 0;
    c->jumpTo(part);
    runNested(c);
    if (wasAborting && !c->aborting) {
        c->pendingException.assign(exception);
        c->aborting = 1;
    }
    exception.clear();
    c->jumpTo(saved);
}

// 257: runs the block after the instruction until a 258 ends it. A block
// ended by 258 goes on at the code address popped from the value stack (a
// long pushed by the block), or at the end of the block when that value is
// 0 or no address. Any other way out runs the finally part and goes on at
// the end of the block, or with the pending exception's handler.
int32_t protectedBlock(Context* c, uint32_t, CallRequest&) {
    InstructionWord* finallyPart = nullptr;
    if (int64_t offset = static_cast<int64_t>(operandAt(c->ip, 0).payload))
        finallyPart = afterInstruction(c, offset);
    InstructionWord* blockEnd = afterInstruction(c, static_cast<int64_t>(operandAt(c->ip, 1).payload));
    LoopExits exits = nestedExits(c, blockEnd, blockEnd);

    int32_t level = c->nestingLevel;
    c->nestingLevel = level + 1;
    int32_t result = runPass(c, exits);
    if (result == kBlockEnded && !c->aborting && !exits.returned) {
        c->nestingLevel = level;
        InstructionWord* next = blockEnd;
        Closesure* s = c->stack;
        if (s->top > s->base) {
            const Value& top = s->cellAt(s->top - 1);
            if (top.tag == kTagLong && top.payload.address)
                next = static_cast<InstructionWord*>(top.payload.address);
            s->popValues(1);
        }
        c->jumpTo(next);
        return kContinue;
    }
    c->nestingLevel = level;
    if (finallyPart && !exits.returned)
        runFinally(c, finallyPart);
    return leaveNested(c, level, blockEnd, exits);
}

// 258: ends the innermost block, first running the code at the target (when
// given) in a nested activation. The target still runs at the block's level:
// an exception it raises leaves it and reaches the block's 257, which
// dispatches it outside, rather than a handler of the method taking it
// inside the target's activation and running the rest of the method there.
// ip stays parked on a word that ends any activation that resumes from it.
int32_t endBlock(Context* c, uint32_t, CallRequest&) {
    if (int64_t offset = static_cast<int64_t>(operandAt(c->ip, 0).payload)) {
        c->jumpTo(afterInstruction(c, offset));
        runNested(c);
    }
    c->nestingLevel--;
    c->jumpTo(blockEndWord);
    return kBlockEnded;
}

} // namespace

void addLoopHandlers(OutlineTable& table) {
    table.set<countedLoop>(kOpFor);
    table.set<rangeLoop>(kOpForEach);
    table.set<protectedBlock>(kOpBlock);
    table.set<endBlock>(kOpEndBlock);
}

} // namespace mrvm
