// The pre-decoded form of hot loops: a run of instructions from a loop head,
// decoded once into steps whose operands are read and checked already, run
// by the dispatch loop without decoding operands, fetching opcodes or
// storing the instruction pointer. The original code stays what every
// observer reads: each step keeps the address of its original instruction,
// the loop reads that word's breakpoint mark before the step runs, and any
// step whose quick conditions fail leaves the decoded form at its original
// instruction, which then runs on the ordinary path.
#pragma once

#include <cstdint>

#include "runtime/core/interpreter_seam.h"

namespace mrvm {

// How a decoded operand is read. Anything else ends the run.
enum class DecodedKind : uint8_t {
    local,      // local `index` (not negative) of the running frame
    reg,        // register `index` (checked below 5)
    intValue,   // an int immediate
    longValue,  // a long immediate
    boolValue,  // a bool immediate (compare only)
    none,       // the `none` immediate (a compare's y, with a flag branch after it)
    field,      // level-0 field `index` of the running method's receiver, read through the
                // receiver's member table at each step (method bodies only)
};

struct DecodedOperand {
    DecodedKind kind = DecodedKind::none;  // none for an operand the step does not read
    uint8_t tag;      // an int, long or bool immediate's value tag
    int32_t index;    // local or register number
    uint64_t bits;    // the immediate's payload (an int's 32 bits, zero-extended)
    uint64_t offset;  // a local's or register's byte offset from the first local or register 0
};

// One step: one original instruction or a fused pair (an operator and the
// `mov X, r0` after it, a compare and the flag branch after it).
struct DecodedStep {
    const void* handler;          // the loop's label that runs the step
    InstructionWord* at;          // the original instruction (the first of a pair)
    InstructionWord* second;      // the pair's second instruction; null for one instruction
    InstructionWord* next;        // the original instruction after the step
    InstructionWord* branchTarget;  // the original target of a taken branch; a call's target
    DecodedStep* branchStep;      // the step at branchTarget in this run; null: leave there
    DecodedStep* following;       // the step at `next`
    DecodedOperand x, y;          // the operator's or compare's operands (move: y is the source;
                                  // elements: x the array, y the index)
    DecodedOperand to;            // the cell a move or a fused `mov X, r0` writes; an element
                                  // store's value
    uint32_t branch;              // the flag branch's opcode (compare and branch steps)
    uint32_t takenOn;             // the compare flags `branch` jumps on: bit 0 for -1, bit 1
                                  // for 0, bit 2 for 1
    uint32_t localsNeeded;        // the run's highest local number + 1: the loop enters the run
                                  // only when the frame has that many, and its steps then read
                                  // locals without a bounds test
    bool takesReferences;         // this step and every step after it until a call leave
                                  // register 0 alone or write it as the ordinary path does,
                                  // releasing what it held: the loop may enter the run (or go
                                  // on after a call) here while register 0 holds a reference.
                                  // Or, at a step the run is never entered at, a read or move
                                  // that may put one there where it holds none (takeReferences)
    const void* releasing;        // the label that runs the step while register 0 holds a
                                  // reference, where a body run may be entered at it with one
                                  // (DecodedLabels::moveReleasing); null: none
    int32_t field;                // a field read's or store's member position (x the object,
                                  // `to` a store's value); a method call's method number
    uint32_t receiverFields;      // a step that finds the receiver's cells (DecodedLabels::
                                  // receiverCells): the fields the receiver must have (the
                                  // run's highest field position + 1); with fewer the run
                                  // leaves before the step
    uint64_t displacement;        // a jump's displacement as the run was built from it; a
                                  // call's argument count
};

// The labels of the loop that run each kind of step, handed to the builder.
struct DecodedLabels {
    const void* add;
    const void* subtract;
    const void* multiply;
    const void* bitAnd;
    const void* bitOr;
    const void* bitXor;
    // The counted loops' shapes: a local and a local (or an int), the
    // result moved into a local; a local compared with a local (or an int),
    // a flag branch after it.
    const void* addLocal;
    const void* addImmediate;
    const void* subtractLocal;
    const void* subtractImmediate;
    const void* move;
    const void* compare;
    const void* compareLocal;
    const void* compareImmediate;
    const void* branch;
    const void* readElement;   // aload
    const void* writeElement;  // astore
    const void* leave;  // leaves the decoded form at `at`
    // Kinds a builder without their labels leaves undecoded.
    const void* jump = nullptr;        // jmp
    const void* readField = nullptr;   // getfield of a level-0 field
    const void* writeField = nullptr;  // putfield of a level-0 field
    // The counted shapes with a register operand (`add %s, r0`, `mov %s, r0`).
    const void* addRegister = nullptr;
    const void* subtractRegister = nullptr;
    // compareLocal and compareImmediate whose branch goes back to an earlier
    // step of the run (the compare that closes a counted loop).
    const void* compareLocalBack = nullptr;
    const void* compareImmediateBack = nullptr;
    // The counted shapes whose result goes back into x's own local.
    const void* addLocalInPlace = nullptr;
    const void* addImmediateInPlace = nullptr;
    const void* subtractLocalInPlace = nullptr;
    const void* subtractImmediateInPlace = nullptr;
    const void* addRegisterInPlace = nullptr;
    const void* subtractRegisterInPlace = nullptr;
    // Element steps of an array in a local at an index in a local: a read,
    // and stores of an int, long or bool immediate or of a local.
    const void* readElementLocal = nullptr;
    const void* writeElementInt = nullptr;
    const void* writeElementLong = nullptr;
    const void* writeElementBool = nullptr;
    const void* writeElementLocal = nullptr;
    // A jump whose target is an earlier step of the run.
    const void* jumpBack = nullptr;
    // Field steps of an object in a local: a read, and stores of a local, a
    // register or an int or long immediate.
    const void* readFieldLocal = nullptr;
    const void* writeFieldLocal = nullptr;
    const void* writeFieldRegister = nullptr;
    const void* writeFieldImmediate = nullptr;
    // addImmediateInPlace whose next step is compareLocalBack or
    // compareImmediateBack on the same local (`add %i, 1; mov %i, r0;
    // cmp %i, %n; jlt @head`): the add runs on into that step's compare.
    const void* countLocalBack = nullptr;
    const void* countImmediateBack = nullptr;
    // add and sub of a register and a local or an int with no move after
    // them: the result stays in register 0 (`add r0, %i`).
    const void* addLocalToRegister = nullptr;
    const void* addImmediateToRegister = nullptr;
    const void* subtractLocalFromRegister = nullptr;
    const void* subtractImmediateFromRegister = nullptr;
    // countLocalBack and countImmediateBack whose branch is jlt or jle.
    const void* countLocalBackLess = nullptr;
    const void* countImmediateBackLess = nullptr;
    const void* countLocalBackLessEqual = nullptr;
    const void* countImmediateBackLessEqual = nullptr;
    // A register or a local compared with a bool immediate, a flag branch
    // after it (`cmp r0, bool:1; jne @next`).
    const void* compareRegisterBool = nullptr;
    const void* compareLocalBool = nullptr;
    // A local or a register compared with none, a flag branch after it
    // (`cmp %x, none; jeq @end`).
    const void* compareNone = nullptr;
    // add and sub of a local and an int or a register with no move after
    // them: the result stays in register 0 (`sub %n, 1`, `add %t, r0`).
    const void* localAddImmediate = nullptr;
    const void* localSubtractImmediate = nullptr;
    const void* localAddRegister = nullptr;
    const void* localSubtractRegister = nullptr;
    // Steps of method bodies: a push of a local, a register or an immediate
    // (anything but a string), a call to a code address, and a return;
    // the call and the return hand over to the ordinary path's call and
    // return at their original instruction.
    const void* push = nullptr;
    const void* call = nullptr;
    const void* ret = nullptr;
    // More steps of method bodies: a call of a method of the running
    // receiver (`call method:0.N`), handed over as `call` is; a move of an
    // int or long immediate or cell into a receiver field.
    const void* callMethod = nullptr;
    const void* moveToField = nullptr;
    // A body run that does not take references may still be entered with
    // one in register 0 at its first step and at each step after a call:
    // there a move into a local or register, an add or a sub runs as these
    // labels' steps, which release what register 0 held as the ordinary
    // path does (DecodedStep::releasing), and pushes and enterobjs up to a
    // call or a return take references (they leave register 0 alone).
    const void* moveReleasing = nullptr;
    const void* addReleasing = nullptr;
    const void* subtractReleasing = nullptr;
    // addImmediateInPlace and the counted forms made of it, where a
    // reference from a run's step reaches them (takeReferences): as
    // addReleasing, the counted forms' compare then running as its own step.
    const void* countReleasing = nullptr;
    // fieldAddInPlace and fieldSubtractInPlace as addReleasing and
    // subtractReleasing run them, an int field and an int found at once.
    const void* fieldAddInPlaceReleasing = nullptr;
    const void* fieldSubtractInPlaceReleasing = nullptr;
    // Whether receiver-field operands (DecodedKind::field) are decoded: as
    // an operator's or compare's operand, the target of the `mov` fused
    // after an operator, and the array of an element step.
    bool fieldOperands = false;
    // Forms of receiver-field steps (`plain`: the split field adds and subs
    // in place, fieldSubtractFromImmediateInPlace, compareFieldImmediate and
    // its split forms, moveToField) that
    // reach the fields through the receiver's cells: `finding` finds them
    // (DecodedStep::receiverFields), `found` reads those a step before it
    // found, where every path to it passes such a step and, after it, only
    // steps that keep the receiver and run no code. A plain step takes them
    // where a found step follows it, or where it is one itself.
    struct CellsForms {
        const void* plain;
        const void* finding;
        const void* found;
    };
    CellsForms receiverCells[12] = {};
    // Their shapes in bodies: an add or sub of a field, the result moved
    // back into that field; a field compared with an int, a flag branch
    // after it.
    const void* fieldAddInPlace = nullptr;
    const void* fieldSubtractInPlace = nullptr;
    const void* compareFieldImmediate = nullptr;
    // An element read of a field's array at an index in a local or register.
    const void* readElementField = nullptr;
    // Steps of body runs that take references: an element read of any
    // element type, and element and level-0 field stores of any value
    // (`none` included for a field), each as the ordinary path's handler
    // runs it whether register 0 holds a reference or not. With them, a
    // body run whose every step either keeps register 0 or is one of these
    // takes references, its element and field steps taking these forms.
    const void* readReferenceElement = nullptr;
    const void* writeReferenceElement = nullptr;
    const void* writeReferenceField = nullptr;
    // The element forms of a receiver field's array at an index in a local
    // or register, which find the array and index at once (they come with
    // the three above).
    const void* readReferenceElementField = nullptr;
    const void* writeReferenceElementField = nullptr;
    // A level-0 field read of an object in a local fused with the `mov X,
    // r0` into a local after it: register 0 and the local take the field's
    // value. It reads scalars in any run and, in a run that takes
    // references (where it counts as a read), references too.
    const void* readFieldMove = nullptr;
    // Two readFieldMove steps one after the other in a run that takes
    // references (`getfield %x, 0, 1; mov %x, r0; getfield %y, 0, 1;
    // mov %y, r0`): the first step's label, which runs both at once where
    // both read objects; the second stays a step of its own. Where a jump
    // back after them closes a walk's loop, whose head compares each of
    // two locals the moves write with none before a jeq (`cmp %y, none;
    // jeq; cmp %x, none; jeq`), the step's branchStep is that head: once
    // both moved objects, the jump and the compares are decided (neither
    // is none) and the step runs them and itself again.
    const void* readFieldMoveTwice = nullptr;
    // readReferenceElementField followed by a `mov X, r0` step into a local:
    // both run at once where the element is an object, or a scalar with no
    // reference in register 0 or the local; else each as its own step (the
    // move stays the step after it).
    const void* readReferenceElementFieldMove = nullptr;
    // readReferenceElementField at a local index, a writeReferenceField of
    // register 0 into a field of a local's object and a
    // writeReferenceElementField of that local at the same element (`aload
    // field:0.0, %i; putfield %n, 0, 1, r0; astore field:0.0, %i, %n`): the
    // first step's label, which runs the three at once where register 0
    // holds no reference or the local's object and the field holds none;
    // else each as its own step.
    const void* readReferenceElementFieldLink = nullptr;
    // readReferenceElementFieldMove into a local, a read of a field of that
    // local's object, a writeReferenceElementField of register 0 at the same
    // element, a writeReferenceField of none into the same field and
    // moveLocalReturn of the local (`aload field:0.0, %i; mov %t, r0;
    // getfield %t, 0, 1; astore field:0.0, %i, r0; putfield %t, 0, 1, none;
    // mov r0, %t; ret`): the first step's label, which runs the six at once,
    // then the return, where the element is an object with that field and
    // neither register 0 nor the local holds a reference; else each as its
    // own step.
    const void* readReferenceElementFieldUnlink = nullptr;
    // readReferenceElementFieldMove at local i into local t, then
    // readReferenceElementField at local j and writeReferenceElementFields
    // of register 0 at i and of t at j, all of one field's array (`aload
    // field:0.1, %i; mov %t, r0; aload field:0.1, %j; astore field:0.1, %i,
    // r0; astore field:0.1, %j, %t`), t neither i nor j: the first step's
    // label, which runs the four at once for an array of ints, longs or
    // bools while neither register 0 nor t holds a reference; else each as
    // its own step.
    const void* readReferenceElementFieldSwap = nullptr;
    // A `mov r0, X` of a local in a run that takes references, followed by
    // the return: a local's object moves into register 0 where it holds
    // none; anything else runs as the move.
    const void* moveLocalReturn = nullptr;
    // General steps split by their operands' kinds once every other choice
    // of label is made, so that they read their operands without a switch:
    // a push of a local, a register or an immediate; a move of an immediate
    // or of a local or register into a local or register (in a run that
    // does not take references); an add or sub of two locals with no move
    // after it; an element store into a receiver field's array at a local
    // or register index of a local or register value; fieldAddInPlace and
    // fieldSubtractInPlace of a local, an int or a field; compareLocal,
    // compareImmediate and their back forms whose branch is jlt, the first
    // two whose branch is jge, and compareFieldImmediate whose branch is
    // jlt, jle or jge; compareRegisterBool whose branch is jne or jeq.
    const void* pushLocal = nullptr;
    const void* pushRegister = nullptr;
    const void* pushImmediate = nullptr;
    const void* moveImmediate = nullptr;
    const void* moveCell = nullptr;
    const void* localAddLocal = nullptr;
    const void* localSubtractLocal = nullptr;
    const void* writeElementField = nullptr;
    const void* fieldAddLocalInPlace = nullptr;
    const void* fieldSubtractLocalInPlace = nullptr;
    const void* fieldAddImmediateInPlace = nullptr;
    const void* fieldSubtractImmediateInPlace = nullptr;
    const void* fieldAddFieldInPlace = nullptr;  // y a field of the same receiver
    const void* fieldSubtractFieldInPlace = nullptr;
    // A sub of a field from an int, the result moved into that field
    // (`sub 0, field:0.2; mov field:0.2, r0`).
    const void* fieldSubtractFromImmediateInPlace = nullptr;
    const void* compareLocalLess = nullptr;
    const void* compareImmediateLess = nullptr;
    const void* compareLocalBackLess = nullptr;
    const void* compareImmediateBackLess = nullptr;
    const void* compareLocalGreaterEqual = nullptr;
    const void* compareImmediateGreaterEqual = nullptr;
    const void* compareFieldImmediateLess = nullptr;
    const void* compareFieldImmediateLessEqual = nullptr;
    const void* compareFieldImmediateGreaterEqual = nullptr;
    const void* compareRegisterBoolNotEqual = nullptr;
    const void* compareRegisterBoolEqual = nullptr;
    // `enterobj` of an object in a local or register and `leaveobj`, as
    // their instructions' quick paths run them (register 0 left alone).
    const void* enterObject = nullptr;
    const void* leaveObject = nullptr;
    // Whether runs may take references (DecodedStep::takesReferences): a
    // run takes them when each of its steps is a compare, a branch, a jump,
    // a move, a push, a call, enterobj, leaveobj or a read of an element or
    // a level-0 field; its element and field reads then take the general
    // labels, whose steps, as the move's, read and move strings and objects
    // in such a run. Otherwise the steps a reference read or moved into
    // register 0 may reach before a call take them where each of those has
    // such a form. Every other step writes register 0 as if it held no
    // reference.
    bool referenceRuns = false;
    // rem by a non-zero int immediate, as the other operators' steps run.
    const void* remainder = nullptr;
    // `push class:K; push marker:M; push X; newarray` (X a local, a register
    // or an int) as one step: the array made into register 0 as newarray
    // makes it, writing register 0 as the ordinary path does.
    const void* newVector = nullptr;
};

// The first step of the decoded run that starts at `pc` (a loop head, or
// the first instruction after a method's prologue), built on the first call
// for that address and label set (once, whichever threads ask at the same
// time; each set has runs of its own);
// null when the code there does not start with at least two decodable
// instructions, or the table is full. A run is used only while the code
// under it reads as it did when it was built (apart from the debugger's
// marks): code freed and loaded again at the same address is decoded anew.
DecodedStep* decodedRunAt(InstructionWord* pc, const DecodedLabels& labels);

// How many runs have been built (tests).
uint64_t decodedRunCount();

} // namespace mrvm
