// Builds and finds the decoded runs of hot loops. Runs live for the whole
// process in one table keyed by the address they start at: lookups read it
// without a lock (a slot is published with release order and read with
// acquire), builds and replacements take the table's lock, so that each run
// is built once however many threads reach it first.
#include "runtime/interp/decoded_code.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "runtime/core/operands.h"
#include "runtime/core/value.h"
#include "runtime/interp/instruction_set.h"

namespace mrvm {

namespace {

// The longest run decoded from one loop head.
constexpr size_t kMaxSteps = 64;
// Slots of the table, and how far a lookup probes from an address's own slot.
constexpr size_t kSlots = 1 << 13;
constexpr size_t kProbes = 8;
// The bits of an instruction word that are not its opcode: the debugger's
// and the code map's marks, which may change under a run.
constexpr InstructionWord kMarks = ~kOpcodeMask;

struct DecodedRun {
    InstructionWord* start = nullptr;
    const DecodedLabels* labels = nullptr;  // the labels it was built with
    std::vector<uint8_t> original;  // the code the run was built from, marks cleared
    std::vector<uint32_t> lengths;  // the lengths of its instructions, in order
    std::vector<DecodedStep> steps;  // never resized after the build: steps point at each other
};

struct RunTable {
    std::atomic<DecodedRun*> slots[kSlots] = {};
    std::mutex lock;  // builds and replacements
    std::vector<std::unique_ptr<DecodedRun>> owned;  // every run ever built, replaced ones included
};

RunTable& runTable() {
    static RunTable table;
    return table;
}

InstructionWord readWord(const InstructionWord* at) {
    InstructionWord word;
    std::memcpy(&word, at, sizeof word);
    return word;
}

size_t slotOf(const InstructionWord* pc) {
    auto bits = reinterpret_cast<uintptr_t>(pc);
    return ((bits >> 2) * 0x9E3779B97F4A7C15ull >> 40) & (kSlots - 1);
}

// Operand i of the instruction at `at` as a decoded operand; false for a
// kind the decoded form does not read.
bool decodeOperand(const InstructionWord* at, int32_t i, DecodedOperand& out, bool allowBool,
                   bool allowField = false) {
    Operand op = operandAt(at, i);
    out.tag = kTagEmpty;
    out.index = 0;
    out.bits = 0;
    out.offset = 0;
    switch (op.kind) {
    case kOperandLocal:
        if (op.low() < 0)
            return false;
        out.kind = DecodedKind::local;
        out.index = op.low();
        out.offset = static_cast<uint64_t>(out.index) * sizeof(Value);
        return true;
    case kOperandRegister:
        if (static_cast<uint32_t>(op.low()) >= 5)
            return false;
        out.kind = DecodedKind::reg;
        out.index = op.low();
        out.offset = static_cast<uint64_t>(out.index) * sizeof(Value);
        return true;
    case kOperandInt:
        out.kind = DecodedKind::intValue;
        out.tag = kTagInt;
        out.bits = static_cast<uint32_t>(op.low());
        return true;
    case kOperandLong:
        out.kind = DecodedKind::longValue;
        out.tag = kTagLong;
        out.bits = op.payload;
        return true;
    case kOperandBool:
        if (!allowBool)
            return false;
        out.kind = DecodedKind::boolValue;
        out.tag = kTagBool;
        out.bits = op.payload != 0;
        return true;
    case kOperandField:
        if (!allowField || op.high() != 0 || op.low() < 0)
            return false;
        out.kind = DecodedKind::field;
        out.index = op.low();
        out.offset = static_cast<uint64_t>(out.index) * sizeof(Value);
        return true;
    default:
        return false;
    }
}

// A cell operand: a local or a register.
bool decodeCell(const InstructionWord* at, int32_t i, DecodedOperand& out) {
    return decodeOperand(at, i, out, false) && (out.kind == DecodedKind::local || out.kind == DecodedKind::reg);
}

// Whether the instruction at `at` is `mov X, r0` with X a local or register
// (or a receiver field, with `allowField`).
bool isMoveFromRegister0(const InstructionWord* at, DecodedOperand& to, bool allowField) {
    if ((readWord(at) & kOpcodeMask) != kOpMove)
        return false;
    Operand from = operandAt(at, 1);
    if (from.kind != kOperandRegister || from.low() != 0)
        return false;
    return decodeCell(at, 0, to) ||
           (allowField && decodeOperand(at, 0, to, false, true) && to.kind == DecodedKind::field);
}

bool isFlagBranch(uint32_t opcode) { return opcode >= kOpJumpLess && opcode <= kOpJumpNotEqual; }

// The compare flags a flag branch jumps on (DecodedStep::takenOn).
uint32_t flagsTaken(uint32_t opcode) {
    switch (opcode) {
    case kOpJumpLess: return 0b001;
    case kOpJumpGreater: return 0b100;
    case kOpJumpGreaterEqual: return 0b110;
    case kOpJumpLessEqual: return 0b011;
    case kOpJumpEqual: return 0b010;
    default: return 0b101;  // jne
    }
}

const void* operatorLabel(uint32_t opcode, const DecodedLabels& labels) {
    switch (opcode) {
    case kOpAdd: return labels.add;
    case kOpSubtract: return labels.subtract;
    case kOpMultiply: return labels.multiply;
    case kOpAnd: return labels.bitAnd;
    case kOpOr: return labels.bitOr;
    case kOpXor: return labels.bitXor;
    case kOpRemainder: return labels.remainder;
    default: return nullptr;
    }
}

// The element step of a local array at a local index, by what a store
// stores; null where only the general step runs it.
const void* localElementLabel(uint32_t opcode, DecodedKind value, const DecodedLabels& labels) {
    if (opcode == kOpArrayLoad)
        return labels.readElementLocal;
    switch (value) {
    case DecodedKind::intValue: return labels.writeElementInt;
    case DecodedKind::longValue: return labels.writeElementLong;
    case DecodedKind::boolValue: return labels.writeElementBool;
    case DecodedKind::local: return labels.writeElementLocal;
    default: return nullptr;
    }
}

// The field step of an object in a local, by what a store stores; null
// where only the general step runs it.
const void* localFieldLabel(uint32_t opcode, DecodedKind value, const DecodedLabels& labels) {
    if (opcode == kOpGetField)
        return labels.readFieldLocal;
    switch (value) {
    case DecodedKind::local: return labels.writeFieldLocal;
    case DecodedKind::reg: return labels.writeFieldRegister;
    case DecodedKind::intValue:
    case DecodedKind::longValue: return labels.writeFieldImmediate;
    default: return nullptr;
    }
}

// The instructions of a vector creation step after its first: the
// marker's push, the length's push and newarray.
InstructionWord* vectorCreationPart(InstructionWord* first, int part) {
    return advanceInstruction(first, static_cast<int64_t>(part) * instructionLength(kOpPush));
}

// Whether `push class:K; push marker:M; push X; newarray` (X a local, a
// register or an int) starts at `at`: the step's field is then K, y is X
// and second the marker's push.
bool decodeVectorCreation(InstructionWord* at, DecodedStep& step) {
    Operand classOperand = operandAt(at, 0);
    if (classOperand.kind != kOperandClass || classOperand.low() < 0)
        return false;
    InstructionWord* marker = vectorCreationPart(at, 1);
    InstructionWord* length = vectorCreationPart(at, 2);
    InstructionWord* creation = vectorCreationPart(at, 3);
    if ((readWord(marker) & kOpcodeMask) != kOpPush || operandAt(marker, 0).kind != kOperandMarker ||
        (readWord(length) & kOpcodeMask) != kOpPush || !decodeOperand(length, 0, step.y, false) ||
        step.y.kind == DecodedKind::longValue || (readWord(creation) & kOpcodeMask) != kOpNewArray)
        return false;
    step.field = classOperand.low();
    step.second = marker;
    step.next = advanceInstruction(creation, instructionLength(kOpNewArray));
    return true;
}

// Decodes one step at `at`; false when the instruction there is not one
// the decoded form runs.
bool decodeStep(InstructionWord* at, const DecodedLabels& labels, DecodedStep& step) {
    step = DecodedStep{};
    step.at = at;
    uint32_t opcode = readWord(at) & kOpcodeMask;
    const bool fields = labels.fieldOperands;
    if (const void* label = operatorLabel(opcode, labels)) {
        if (!decodeOperand(at, 0, step.x, false, fields) || !decodeOperand(at, 1, step.y, false, fields))
            return false;
        // A remainder's divisor is a non-zero int: the step cannot raise.
        if (opcode == kOpRemainder && (step.y.kind != DecodedKind::intValue || step.y.bits == 0))
            return false;
        step.handler = label;
        step.next = advanceInstruction(at, instructionLength(opcode));
        if (isMoveFromRegister0(step.next, step.to, fields)) {
            step.second = step.next;
            step.next = advanceInstruction(step.next, instructionLength(kOpMove));
            if (step.x.kind == DecodedKind::local && step.to.kind == DecodedKind::local &&
                (opcode == kOpAdd || opcode == kOpSubtract)) {
                bool inPlace = step.to.index == step.x.index;
                // The in-place labels come as a set: addLocalInPlace stands for all six.
                auto pick = [&](const void* adding, const void* subtracting, const void* addingInPlace,
                                const void* subtractingInPlace) {
                    if (inPlace && labels.addLocalInPlace)
                        return opcode == kOpAdd ? addingInPlace : subtractingInPlace;
                    return opcode == kOpAdd ? adding : subtracting;
                };
                if (step.y.kind == DecodedKind::local)
                    step.handler = pick(labels.addLocal, labels.subtractLocal, labels.addLocalInPlace,
                                        labels.subtractLocalInPlace);
                else if (step.y.kind == DecodedKind::intValue)
                    step.handler = pick(labels.addImmediate, labels.subtractImmediate, labels.addImmediateInPlace,
                                        labels.subtractImmediateInPlace);
                else if (step.y.kind == DecodedKind::reg && labels.addRegister)
                    step.handler = pick(labels.addRegister, labels.subtractRegister, labels.addRegisterInPlace,
                                        labels.subtractRegisterInPlace);
            }
            if (step.x.kind == DecodedKind::field && step.to.kind == DecodedKind::field &&
                step.to.index == step.x.index && (opcode == kOpAdd || opcode == kOpSubtract) &&
                labels.fieldAddInPlace)
                step.handler = opcode == kOpAdd ? labels.fieldAddInPlace : labels.fieldSubtractInPlace;
        } else if (step.x.kind == DecodedKind::reg && (opcode == kOpAdd || opcode == kOpSubtract) &&
                   labels.addLocalToRegister) {
            // The labels come as a set: addLocalToRegister stands for all four.
            if (step.y.kind == DecodedKind::local)
                step.handler = opcode == kOpAdd ? labels.addLocalToRegister : labels.subtractLocalFromRegister;
            else if (step.y.kind == DecodedKind::intValue)
                step.handler = opcode == kOpAdd ? labels.addImmediateToRegister : labels.subtractImmediateFromRegister;
        } else if (step.x.kind == DecodedKind::local && (opcode == kOpAdd || opcode == kOpSubtract) &&
                   labels.localAddImmediate) {
            // The labels come as a set: localAddImmediate stands for all four.
            if (step.y.kind == DecodedKind::intValue)
                step.handler = opcode == kOpAdd ? labels.localAddImmediate : labels.localSubtractImmediate;
            else if (step.y.kind == DecodedKind::reg)
                step.handler = opcode == kOpAdd ? labels.localAddRegister : labels.localSubtractRegister;
        }
        return true;
    }
    if (opcode == kOpMove) {
        if (!decodeOperand(at, 1, step.y, true))
            return false;
        step.handler = labels.move;
        if (!decodeCell(at, 0, step.to)) {
            // Into a receiver field: an int or long immediate or a cell.
            if (!labels.moveToField || !decodeOperand(at, 0, step.to, false, true) ||
                step.to.kind != DecodedKind::field || step.y.kind == DecodedKind::boolValue)
                return false;
            step.handler = labels.moveToField;
        }
        step.next = advanceInstruction(at, instructionLength(kOpMove));
        return true;
    }
    if (opcode == kOpCompare) {
        if (!decodeOperand(at, 0, step.x, true, fields))
            return false;
        // `none` is read only by the step of a cell compared with it before a flag branch.
        bool none = operandAt(at, 1).kind == kOperandEmpty;
        if (none) {
            if (!labels.compareNone || (step.x.kind != DecodedKind::local && step.x.kind != DecodedKind::reg))
                return false;
            step.y = DecodedOperand{DecodedKind::none, kTagEmpty, 0, 0, 0};
        } else if (!decodeOperand(at, 1, step.y, true, fields)) {
            return false;
        }
        step.handler = labels.compare;
        step.next = advanceInstruction(at, instructionLength(kOpCompare));
        uint32_t following = readWord(step.next) & kOpcodeMask;
        if (none && !isFlagBranch(following))
            return false;
        if (isFlagBranch(following)) {
            step.second = step.next;
            step.branch = following;
            step.takenOn = flagsTaken(following);
            step.branchTarget = advanceInstruction(step.next, instructionLength(following) +
                                                                  static_cast<int64_t>(operandAt(step.next, 0).payload));
            step.next = advanceInstruction(step.next, instructionLength(following));
            if (none)
                step.handler = labels.compareNone;
            else if (step.x.kind == DecodedKind::local && step.y.kind == DecodedKind::local)
                step.handler = labels.compareLocal;
            else if (step.x.kind == DecodedKind::local && step.y.kind == DecodedKind::intValue)
                step.handler = labels.compareImmediate;
            else if (step.x.kind == DecodedKind::field && step.y.kind == DecodedKind::intValue &&
                     labels.compareFieldImmediate)
                step.handler = labels.compareFieldImmediate;
            else if (step.y.kind == DecodedKind::boolValue && step.x.kind == DecodedKind::reg &&
                     labels.compareRegisterBool)
                step.handler = labels.compareRegisterBool;
            else if (step.y.kind == DecodedKind::boolValue && step.x.kind == DecodedKind::local &&
                     labels.compareRegisterBool)
                step.handler = labels.compareLocalBool;
        }
        return true;
    }
    if (opcode == kOpArrayLoad || opcode == kOpArrayStore) {
        if (!decodeOperand(at, 0, step.x, false, fields) || !decodeOperand(at, 1, step.y, false))
            return false;
        if (step.x.kind != DecodedKind::local && step.x.kind != DecodedKind::reg && step.x.kind != DecodedKind::field)
            return false;
        if (opcode == kOpArrayStore && !decodeOperand(at, 2, step.to, true))
            return false;
        step.handler = opcode == kOpArrayLoad ? labels.readElement : labels.writeElement;
        if (step.x.kind == DecodedKind::local && step.y.kind == DecodedKind::local)
            if (const void* label = localElementLabel(opcode, step.to.kind, labels))
                step.handler = label;
        if (step.x.kind == DecodedKind::field && opcode == kOpArrayLoad && labels.readElementField &&
            (step.y.kind == DecodedKind::local || step.y.kind == DecodedKind::reg))
            step.handler = labels.readElementField;
        step.next = advanceInstruction(at, instructionLength(opcode));
        return true;
    }
    if (opcode == kOpJump && labels.jump) {
        step.handler = labels.jump;
        step.next = advanceInstruction(at, instructionLength(opcode));
        step.displacement = operandAt(at, 0).payload;
        step.branchTarget = advanceInstruction(step.next, static_cast<int64_t>(step.displacement));
        return true;
    }
    if ((opcode == kOpGetField && labels.readField) || (opcode == kOpPutField && labels.writeField)) {
        if (!decodeCell(at, 0, step.x) || operandAt(at, 1).low() != 0)
            return false;
        if (opcode == kOpPutField && !decodeOperand(at, 3, step.to, true)) {
            // `none` is stored only by the reference form (takeReferences).
            if (!labels.writeReferenceField || operandAt(at, 3).kind != kOperandEmpty)
                return false;
            step.to = DecodedOperand{DecodedKind::none, kTagEmpty, 0, 0, 0};
        }
        step.field = operandAt(at, 2).low();
        step.handler = opcode == kOpGetField ? labels.readField : labels.writeField;
        if (step.x.kind == DecodedKind::local)
            if (const void* label = localFieldLabel(opcode, step.to.kind, labels))
                step.handler = label;
        step.next = advanceInstruction(at, instructionLength(opcode));
        if (opcode == kOpGetField && labels.readFieldMove && step.x.kind == DecodedKind::local &&
            isMoveFromRegister0(step.next, step.to, false) && step.to.kind == DecodedKind::local) {
            step.handler = labels.readFieldMove;
            step.second = step.next;
            step.next = advanceInstruction(step.next, instructionLength(kOpMove));
        }
        return true;
    }
    if (opcode == kOpPush && labels.newVector && decodeVectorCreation(at, step)) {
        step.handler = labels.newVector;
        return true;
    }
    if (opcode == kOpPush && labels.push) {
        if (!decodeOperand(at, 0, step.y, true))
            return false;
        step.handler = labels.push;
        step.next = advanceInstruction(at, instructionLength(opcode));
        return true;
    }
    if (opcode == kOpCall && labels.call) {
        Operand callee = operandAt(at, 0);
        int32_t argc = operandAt(at, 1).low();
        step.next = advanceInstruction(at, instructionLength(opcode));
        step.displacement = argc < 0 ? 0 : static_cast<uint64_t>(argc);
        if (callee.kind == kOperandMethod && callee.high() == 0 && labels.callMethod) {
            step.handler = labels.callMethod;
            step.field = callee.low();
            return true;
        }
        if (callee.kind != kOperandCodeValue)
            return false;
        step.handler = labels.call;
        step.branchTarget = advanceInstruction(step.next, static_cast<int64_t>(callee.payload));
        return true;
    }
    if (opcode == kOpEnterObject && labels.enterObject) {
        if (!decodeCell(at, 0, step.x))
            return false;
        step.handler = labels.enterObject;
        step.next = advanceInstruction(at, instructionLength(opcode));
        return true;
    }
    if (opcode == kOpLeaveObject && labels.leaveObject) {
        step.handler = labels.leaveObject;
        step.next = advanceInstruction(at, instructionLength(opcode));
        return true;
    }
    if (opcode == kOpReturn && labels.ret) {
        step.handler = labels.ret;
        step.next = advanceInstruction(at, instructionLength(opcode));
        return true;
    }
    if (isFlagBranch(opcode)) {
        step.handler = labels.branch;
        step.branch = opcode;
        step.takenOn = flagsTaken(opcode);
        step.next = advanceInstruction(at, instructionLength(opcode));
        step.branchTarget = advanceInstruction(step.next, static_cast<int64_t>(operandAt(at, 0).payload));
        return true;
    }
    return false;
}

// The original instructions a step covers.
void recordInstructions(const DecodedStep& step, const DecodedLabels& labels,
                        std::vector<InstructionWord*>& instructions) {
    instructions.push_back(step.at);
    if (step.second)
        instructions.push_back(step.second);
    if (labels.newVector && step.handler == labels.newVector) {
        instructions.push_back(vectorCreationPart(step.at, 2));
        instructions.push_back(vectorCreationPart(step.at, 3));
    }
}

// Copies the code under the run into `original`, each instruction word
// without its marks.
void snapshot(DecodedRun& run) {
    auto* code = reinterpret_cast<const uint8_t*>(run.start);
    size_t offset = 0;
    for (uint32_t length : run.lengths) {
        run.original.insert(run.original.end(), code + offset, code + offset + length);
        InstructionWord clean = readWord(reinterpret_cast<const InstructionWord*>(code + offset)) & ~kMarks;
        std::memcpy(run.original.data() + offset, &clean, sizeof clean);
        offset += length;
    }
}

// Whether the code at the run's start still reads as it did when it was
// built, the words' marks aside. Instruction by instruction, each word
// before its operands: no byte is read past an instruction that differs.
// Instructions are whole words long, compared a word at a time in line
// (method entries look their runs up again whenever the activation's
// table has lost them).
bool stillMatches(const DecodedRun& run) {
    auto* code = reinterpret_cast<const uint8_t*>(run.start);
    const uint8_t* was = run.original.data();
    size_t offset = 0;
    for (uint32_t length : run.lengths) {
        InstructionWord word = readWord(reinterpret_cast<const InstructionWord*>(code + offset)) & ~kMarks;
        if (word != readWord(reinterpret_cast<const InstructionWord*>(was + offset)))
            return false;
        for (size_t at = offset + sizeof word; at < offset + length; at += sizeof word)
            if (readWord(reinterpret_cast<const InstructionWord*>(code + at)) !=
                readWord(reinterpret_cast<const InstructionWord*>(was + at)))
                return false;
        offset += length;
    }
    return true;
}

const void* releasingLabel(const DecodedStep& step, const DecodedLabels& labels);

// The releasing label of a step that writes register 0 without reading a
// reference (DecodedLabels::moveReleasing): a move of an immediate, an add
// or a sub in any of its forms (the counted ones as countReleasing, or the
// general add, their compare then running as its own step); null for any
// other step.
const void* overwritingLabel(const DecodedStep& step, const DecodedLabels& labels) {
    if (step.handler == labels.move)
        return step.y.kind == DecodedKind::local || step.y.kind == DecodedKind::reg ? nullptr : labels.moveReleasing;
    const void* const counting[] = {labels.addImmediateInPlace,     labels.countLocalBack,
                                    labels.countImmediateBack,      labels.countLocalBackLess,
                                    labels.countImmediateBackLess,  labels.countLocalBackLessEqual,
                                    labels.countImmediateBackLessEqual};
    for (const void* label : counting)
        if (label && step.handler == label)
            return labels.countReleasing ? labels.countReleasing : labels.addReleasing;
    return releasingLabel(step, labels);
}

// Lets the loop run steps while register 0 holds a reference
// (DecodedStep::takesReferences), where each such step leaves register 0
// alone or has a general form that writes it as the ordinary path does
// (DecodedLabels::referenceRuns): its element and field steps then take
// those forms. When every step of the run has one, all take references.
// Otherwise the run is entered only while register 0 holds no reference,
// and one there comes from an element or field read or a move; it lasts
// until a call (a return goes on in the run only as an entry does). Each
// of these sources takes references only when every step a reference from
// it may reach has such a form; a read of one that does not leaves the run
// for a reference, and so does a store. A vector creation, and a step after
// a call that has a reference form (register 0 may hold the call's result
// there), may also have their reference overwritten by a move of an
// immediate, an add or a sub, which then take their releasing labels
// (overwritingLabel). Any other step writes register 0 as if it held no
// reference.
void takeReferences(DecodedRun& run, const DecodedLabels& labels) {
    if (!labels.referenceRuns)
        return;
    const void* const keeping[] = {labels.compare,          labels.compareLocal,       labels.compareImmediate,
                                   labels.compareLocalBack, labels.compareImmediateBack, labels.compareRegisterBool,
                                   labels.compareLocalBool, labels.compareNone,        labels.branch,
                                   labels.jump,             labels.jumpBack,           labels.move,
                                   labels.readElement,      labels.readField,          labels.leave,
                                   labels.push,             labels.call,               labels.ret,
                                   labels.callMethod,       labels.readFieldMove,      labels.enterObject,
                                   labels.leaveObject,      labels.newVector};
    auto keeps = [&](const void* handler) {
        for (const void* label : keeping)
            if (handler && handler == label)
                return true;
        return false;
    };
    // With the reference forms, every element step and field store of a
    // cell takes its reference form.
    const void* const elementReads[] = {labels.readElement, labels.readElementLocal, labels.readElementField};
    const void* const elementWrites[] = {labels.writeElement,     labels.writeElementInt,  labels.writeElementLong,
                                         labels.writeElementBool, labels.writeElementLocal};
    const void* const fieldWrites[] = {labels.writeField, labels.writeFieldLocal, labels.writeFieldRegister,
                                       labels.writeFieldImmediate};
    auto referenceForm = [&](const DecodedStep& s) -> const void* {
        if (!labels.readReferenceElement || !s.handler)
            return nullptr;
        // A receiver field's array at a local or register index has forms of its own.
        bool fieldArray =
            s.x.kind == DecodedKind::field && (s.y.kind == DecodedKind::local || s.y.kind == DecodedKind::reg);
        for (const void* label : elementReads)
            if (s.handler == label)
                return fieldArray ? labels.readReferenceElementField : labels.readReferenceElement;
        for (const void* label : elementWrites)
            if (s.handler == label)
                return fieldArray ? labels.writeReferenceElementField : labels.writeReferenceElement;
        for (const void* label : fieldWrites)
            if (s.handler == label)
                return labels.writeReferenceField;
        return nullptr;
    };
    auto hasForm = [&](const DecodedStep& s) {
        return keeps(s.handler) || s.handler == labels.readElementLocal || s.handler == labels.readFieldLocal ||
               (labels.readElementField && s.handler == labels.readElementField) || referenceForm(s);
    };
    const size_t count = run.steps.size();
    std::vector<bool> takes(count, true), overwrites(count, false);
    bool all = true;
    for (const DecodedStep& s : run.steps)
        all = all && hasForm(s);
    if (!all) {
        // Marks in `seen` the steps a reference in register 0 at step `from`
        // may reach; false when one of them has no form that takes it. With
        // `overwriting`, a step with an overwriting label ends the reach
        // there, marked in `overwritten`.
        auto reach = [&](size_t from, std::vector<bool>& seen, bool overwriting, std::vector<bool>& overwritten) {
            std::vector<size_t> pending{from};
            while (!pending.empty()) {
                size_t i = pending.back();
                pending.pop_back();
                if (seen[i] || overwritten[i])
                    continue;
                const DecodedStep& s = run.steps[i];
                if (overwriting && overwritingLabel(s, labels)) {
                    overwritten[i] = true;
                    continue;
                }
                seen[i] = true;
                if (!hasForm(s))
                    return false;
                if (s.handler == labels.call || s.handler == labels.callMethod || s.handler == labels.ret ||
                    s.handler == labels.leave)
                    continue;
                if (s.branchStep)
                    pending.push_back(static_cast<size_t>(s.branchStep - run.steps.data()));
                if (s.handler != labels.jump && s.handler != labels.jumpBack && i + 1 < count)
                    pending.push_back(i + 1);
            }
            return true;
        };
        auto puts = [&](const DecodedStep& s) {
            if (s.handler == labels.move)
                return s.y.kind == DecodedKind::local || (s.y.kind == DecodedKind::reg && s.y.index != 0);
            for (const void* label : elementReads)
                if (s.handler == label)
                    return true;
            return s.handler == labels.readField || s.handler == labels.readFieldLocal ||
                   (labels.readFieldMove && s.handler == labels.readFieldMove) ||
                   (labels.newVector && s.handler == labels.newVector);
        };
        std::fill(takes.begin(), takes.end(), false);
        std::vector<bool> sources(count, false);
        for (size_t i = 0; i + 1 < count; i++) {
            const DecodedStep& s = run.steps[i];
            const void* before = i ? run.steps[i - 1].handler : nullptr;
            bool afterCall = i && (before == labels.call || before == labels.callMethod) && referenceForm(s);
            bool source = puts(s) && hasForm(s);
            if (!source && !afterCall)
                continue;
            std::vector<bool> seen(count, false), overwritten(count, false);
            if (!source || !reach(i + 1, seen, false, overwritten)) {
                bool creation = source && labels.newVector && s.handler == labels.newVector;
                if (!creation && !afterCall)
                    continue;
                std::fill(seen.begin(), seen.end(), false);
                std::fill(overwritten.begin(), overwritten.end(), false);
                if (!reach(source ? i + 1 : i, seen, true, overwritten))
                    continue;
                for (size_t j = 0; j < count; j++)
                    if (overwritten[j])
                        overwrites[j] = true;
            }
            sources[i] = source;
            for (size_t j = 0; j < count; j++)
                if (seen[j])
                    takes[j] = true;
        }
        // A source that no reference reaches keeps its label, where it has
        // the scalar one (register 0 holds none there), unless the run may
        // be entered at it with one: its first step and the one after a call.
        for (size_t i = 0; i < count; i++) {
            DecodedStep& s = run.steps[i];
            if (!sources[i] || takes[i])
                continue;
            const void* before = i ? run.steps[i - 1].handler : nullptr;
            bool entered = !i || before == labels.call || before == labels.callMethod;
            if (!entered && (s.handler == labels.readElementLocal ||
                             (labels.readElementField && s.handler == labels.readElementField))) {
                s.takesReferences = true;
                continue;
            }
            // The split move goes on to the general one for a reference in
            // either cell or register 0, so it may be entered with one.
            if (s.handler == labels.move && labels.moveCell) {
                s.handler = labels.moveCell;
                s.takesReferences = true;
                continue;
            }
            takes[i] = true;
        }
    }
    for (size_t i = 0; i < count; i++) {
        DecodedStep& s = run.steps[i];
        if (overwrites[i]) {
            s.handler = overwritingLabel(s, labels);
            s.takesReferences = true;
            continue;
        }
        if (!takes[i])
            continue;
        if (const void* form = referenceForm(s)) {
            s.handler = form;
            s.takesReferences = true;
            continue;
        }
        if (s.handler == labels.readElementLocal || (labels.readElementField && s.handler == labels.readElementField))
            s.handler = labels.readElement;
        else if (s.handler == labels.readFieldLocal)
            s.handler = labels.readField;
        else if (s.handler == labels.move && labels.moveImmediate && s.y.kind != DecodedKind::local &&
                 s.y.kind != DecodedKind::reg)
            s.handler = labels.moveImmediate;  // on to the general move for a reference
        s.takesReferences = true;
    }
}

// Gives readReferenceElementField steps followed by a move of register 0
// into a local their fused label (DecodedLabels::
// readReferenceElementFieldMove).
void fuseElementMoves(DecodedRun& run, const DecodedLabels& labels) {
    if (!labels.readReferenceElementFieldMove)
        return;
    for (size_t i = 0; i + 1 < run.steps.size(); i++) {
        DecodedStep& s = run.steps[i];
        const DecodedStep& t = run.steps[i + 1];
        if (s.handler == labels.readReferenceElementField && t.handler == labels.move && t.takesReferences &&
            t.y.kind == DecodedKind::reg && t.y.index == 0 && t.to.kind == DecodedKind::local)
            s.handler = labels.readReferenceElementFieldMove;
    }
}

// Gives readReferenceElementField steps at a local index followed by a
// store of register 0 into a field of a local's object and a store of that
// local at the same element their linking label (DecodedLabels::
// readReferenceElementFieldLink).
void fuseElementLinks(DecodedRun& run, const DecodedLabels& labels) {
    if (!labels.readReferenceElementFieldLink)
        return;
    for (size_t i = 0; i + 2 < run.steps.size(); i++) {
        DecodedStep& s = run.steps[i];
        const DecodedStep& t = run.steps[i + 1];
        const DecodedStep& u = run.steps[i + 2];
        if (s.handler == labels.readReferenceElementField && s.y.kind == DecodedKind::local &&
            t.handler == labels.writeReferenceField && t.x.kind == DecodedKind::local &&
            t.to.kind == DecodedKind::reg && t.to.index == 0 && u.handler == labels.writeReferenceElementField &&
            u.x.kind == DecodedKind::field && u.x.index == s.x.index && u.y.kind == DecodedKind::local &&
            u.y.index == s.y.index && u.to.kind == DecodedKind::local && u.to.index == t.x.index)
            s.handler = labels.readReferenceElementFieldLink;
    }
}

// Gives readReferenceElementFieldMove steps at a local index into a local
// followed by the field read, element store, field store of none and
// moveLocalReturn of readReferenceElementFieldUnlink their unlinking label.
void fuseElementUnlinks(DecodedRun& run, const DecodedLabels& labels) {
    if (!labels.readReferenceElementFieldUnlink)
        return;
    for (size_t i = 0; i + 5 < run.steps.size(); i++) {
        DecodedStep& s = run.steps[i];
        const DecodedStep* steps = &run.steps[i];
        const DecodedStep &move = steps[1], &read = steps[2], &store = steps[3], &clear = steps[4],
                          &back = steps[5];
        int32_t local = move.to.index;
        bool readsLocal = read.x.kind == DecodedKind::local && read.x.index == local;
        if (s.handler == labels.readReferenceElementFieldMove && s.y.kind == DecodedKind::local &&
            s.y.index != local && (read.handler == labels.readField || read.handler == labels.readFieldLocal) &&
            readsLocal && store.handler == labels.writeReferenceElementField && store.x.kind == DecodedKind::field &&
            store.x.index == s.x.index && store.y.kind == DecodedKind::local && store.y.index == s.y.index &&
            store.to.kind == DecodedKind::reg && store.to.index == 0 && clear.handler == labels.writeReferenceField &&
            clear.x.kind == DecodedKind::local && clear.x.index == local && clear.to.kind == DecodedKind::none &&
            clear.field == read.field && back.handler == labels.moveLocalReturn && back.y.index == local)
            s.handler = labels.readReferenceElementFieldUnlink;
    }
}

// Gives readReferenceElementFieldMove steps followed by the element read
// and two stores of readReferenceElementFieldSwap their swapping label.
void fuseElementSwaps(DecodedRun& run, const DecodedLabels& labels) {
    if (!labels.readReferenceElementFieldSwap)
        return;
    auto sameArray = [](const DecodedStep& s, const DecodedStep& t) {
        return t.x.kind == DecodedKind::field && t.x.index == s.x.index && t.y.kind == DecodedKind::local;
    };
    for (size_t i = 0; i + 4 < run.steps.size(); i++) {
        DecodedStep& s = run.steps[i];
        const DecodedStep *steps = &run.steps[i], &move = steps[1], &read = steps[2], &store = steps[3],
                          &storeBack = steps[4];
        int32_t local = move.to.index;
        if (s.handler == labels.readReferenceElementFieldMove && s.y.kind == DecodedKind::local &&
            read.handler == labels.readReferenceElementField && sameArray(s, read) &&
            store.handler == labels.writeReferenceElementField && sameArray(s, store) &&
            store.y.index == s.y.index && store.to.kind == DecodedKind::reg && store.to.index == 0 &&
            storeBack.handler == labels.writeReferenceElementField && sameArray(s, storeBack) &&
            storeBack.y.index == read.y.index && storeBack.to.kind == DecodedKind::local &&
            storeBack.to.index == local && local != s.y.index && local != read.y.index)
            s.handler = labels.readReferenceElementFieldSwap;
    }
}

// Gives a readFieldMove step followed by another, both taking references,
// the label that runs the two at once (DecodedLabels::readFieldMoveTwice).
void fuseFieldMoves(DecodedRun& run, const DecodedLabels& labels) {
    if (!labels.readFieldMoveTwice)
        return;
    for (size_t i = 0; i + 1 < run.steps.size(); i++) {
        DecodedStep& s = run.steps[i];
        const DecodedStep& t = run.steps[i + 1];
        if (s.handler == labels.readFieldMove && t.handler == labels.readFieldMove && s.takesReferences &&
            t.takesReferences)
            s.handler = labels.readFieldMoveTwice;
    }
}

// Gives readFieldMoveTwice steps that close a walk's loop the loop's head
// as their branchStep (DecodedLabels::readFieldMoveTwice).
void fuseWalks(DecodedRun& run, const DecodedLabels& labels) {
    if (!labels.readFieldMoveTwice || !labels.compareNone || !labels.jumpBack)
        return;
    // A compare of one of the moves' locals with none whose branch a
    // non-null object does not take (compareNone's flag 1).
    auto decidedBy = [&](const DecodedStep& compare, const DecodedStep& first, const DecodedStep& second) {
        return compare.handler == labels.compareNone && compare.x.kind == DecodedKind::local &&
               !((compare.takenOn >> 2) & 1) &&
               (compare.x.offset == first.to.offset || compare.x.offset == second.to.offset);
    };
    for (size_t i = 0; i + 2 < run.steps.size(); i++) {
        DecodedStep& s = run.steps[i];
        const DecodedStep& t = run.steps[i + 1];
        const DecodedStep& back = run.steps[i + 2];
        if (s.handler != labels.readFieldMoveTwice || back.handler != labels.jumpBack || !back.branchStep)
            continue;
        const DecodedStep& head = *back.branchStep;
        if (!head.following || head.following->following != &s || !decidedBy(head, s, t) ||
            !decidedBy(*head.following, s, t))
            continue;
        s.branchStep = back.branchStep;
    }
}

// Gives moves of a local into register 0 in a run that takes references,
// followed by the return, their label (DecodedLabels::moveLocalReturn).
void fuseReturnMoves(DecodedRun& run, const DecodedLabels& labels) {
    if (!labels.moveLocalReturn)
        return;
    for (size_t i = 0; i + 1 < run.steps.size(); i++) {
        DecodedStep& s = run.steps[i];
        bool move = s.handler == labels.move || (labels.moveCell && s.handler == labels.moveCell);
        if (move && s.takesReferences && s.y.kind == DecodedKind::local &&
            s.to.kind == DecodedKind::reg && s.to.index == 0 && run.steps[i + 1].handler == labels.ret)
            s.handler = labels.moveLocalReturn;
    }
}

// The releasing label (DecodedLabels::moveReleasing) of a move into a
// local or register, or of an add or sub in any of its forms but the
// counted ones that run on into a compare; null for any other step.
const void* releasingLabel(const DecodedStep& step, const DecodedLabels& labels) {
    if (step.handler == labels.move)
        return labels.moveReleasing;
    const void* const adding[] = {labels.add,           labels.addLocal,           labels.addImmediate,
                                  labels.addRegister,   labels.addLocalInPlace,    labels.addImmediateInPlace,
                                  labels.addRegisterInPlace, labels.addLocalToRegister, labels.addImmediateToRegister,
                                  labels.localAddImmediate,  labels.localAddRegister, labels.fieldAddInPlace};
    const void* const subtracting[] = {labels.subtract,
                                       labels.subtractLocal,
                                       labels.subtractImmediate,
                                       labels.subtractRegister,
                                       labels.subtractLocalInPlace,
                                       labels.subtractImmediateInPlace,
                                       labels.subtractRegisterInPlace,
                                       labels.subtractLocalFromRegister,
                                       labels.subtractImmediateFromRegister,
                                       labels.localSubtractImmediate,
                                       labels.localSubtractRegister,
                                       labels.fieldSubtractInPlace};
    if (step.handler == labels.fieldAddInPlace && labels.fieldAddInPlaceReleasing)
        return labels.fieldAddInPlaceReleasing;
    if (step.handler == labels.fieldSubtractInPlace && labels.fieldSubtractInPlaceReleasing)
        return labels.fieldSubtractInPlaceReleasing;
    for (const void* label : adding)
        if (step.handler == label)
            return labels.addReleasing;
    for (const void* label : subtracting)
        if (step.handler == label)
            return labels.subtractReleasing;
    return nullptr;
}

// Lets a body run that does not take references be entered with one in
// register 0 at its first step and after each call (DecodedLabels::
// moveReleasing): such a step that is a move, an add or a sub gets its
// releasing label, and pushes and enterobjs up to a call or a return take
// references.
void enterWithReferences(DecodedRun& run, const DecodedLabels& labels) {
    if (!labels.moveReleasing)
        return;
    size_t count = run.steps.size() - 1;  // the leave step aside
    for (size_t i = 0; i < count; i++) {
        const void* before = i ? run.steps[i - 1].handler : nullptr;
        if ((i && before != labels.call && before != labels.callMethod) || run.steps[i].takesReferences)
            continue;
        if (const void* releasing = releasingLabel(run.steps[i], labels)) {
            run.steps[i].releasing = releasing;
            continue;
        }
        size_t j = i;
        while (j < count && (run.steps[j].handler == labels.push ||
                             (labels.enterObject && run.steps[j].handler == labels.enterObject)))
            j++;
        if (j == count)
            continue;
        const void* last = run.steps[j].handler;
        if (last == labels.call || last == labels.callMethod || last == labels.ret)
            for (size_t k = i; k <= j; k++)
                run.steps[k].takesReferences = true;
    }
}

// Gives the general steps their labels by their operands' kinds
// (DecodedLabels::pushLocal and those after it), each where the builder
// has it.
void byOperandKinds(DecodedRun& run, const DecodedLabels& labels) {
    auto isCell = [](const DecodedOperand& op) { return op.kind == DecodedKind::local || op.kind == DecodedKind::reg; };
    // Compares whose branch decides the step directly.
    struct BranchSplit {
        uint32_t branch;
        const void* general;
        const void* split;
    };
    const BranchSplit branchSplits[] = {
        {kOpJumpLess, labels.compareLocal, labels.compareLocalLess},
        {kOpJumpLess, labels.compareImmediate, labels.compareImmediateLess},
        {kOpJumpLess, labels.compareLocalBack, labels.compareLocalBackLess},
        {kOpJumpLess, labels.compareImmediateBack, labels.compareImmediateBackLess},
        {kOpJumpLess, labels.compareFieldImmediate, labels.compareFieldImmediateLess},
        {kOpJumpGreaterEqual, labels.compareLocal, labels.compareLocalGreaterEqual},
        {kOpJumpGreaterEqual, labels.compareImmediate, labels.compareImmediateGreaterEqual},
        {kOpJumpGreaterEqual, labels.compareFieldImmediate, labels.compareFieldImmediateGreaterEqual},
        {kOpJumpLessEqual, labels.compareFieldImmediate, labels.compareFieldImmediateLessEqual},
        {kOpJumpNotEqual, labels.compareRegisterBool, labels.compareRegisterBoolNotEqual},
        {kOpJumpEqual, labels.compareRegisterBool, labels.compareRegisterBoolEqual},
    };
    for (DecodedStep& s : run.steps) {
        const void* split = nullptr;
        if (s.handler == labels.push)
            split = s.y.kind == DecodedKind::local ? labels.pushLocal
                    : s.y.kind == DecodedKind::reg ? labels.pushRegister
                                                   : labels.pushImmediate;
        else if (s.handler == labels.move && !s.takesReferences)
            split = isCell(s.y) ? labels.moveCell : labels.moveImmediate;
        else if ((s.handler == labels.add || s.handler == labels.subtract) && !s.second &&
                 s.x.kind == DecodedKind::local && s.y.kind == DecodedKind::local)
            split = s.handler == labels.add ? labels.localAddLocal : labels.localSubtractLocal;
        else if (s.handler == labels.subtract && s.second && s.x.kind == DecodedKind::intValue &&
                 s.y.kind == DecodedKind::field && s.to.kind == DecodedKind::field && s.to.index == s.y.index)
            split = labels.fieldSubtractFromImmediateInPlace;
        else if (s.handler == labels.writeElement && s.x.kind == DecodedKind::field && isCell(s.y) && isCell(s.to))
            split = labels.writeElementField;
        else if ((s.handler == labels.fieldAddInPlace || s.handler == labels.fieldSubtractInPlace) &&
                 (s.y.kind == DecodedKind::local || s.y.kind == DecodedKind::intValue ||
                  s.y.kind == DecodedKind::field)) {
            bool adding = s.handler == labels.fieldAddInPlace;
            if (s.y.kind == DecodedKind::local)
                split = adding ? labels.fieldAddLocalInPlace : labels.fieldSubtractLocalInPlace;
            else if (s.y.kind == DecodedKind::field)
                split = adding ? labels.fieldAddFieldInPlace : labels.fieldSubtractFieldInPlace;
            else
                split = adding ? labels.fieldAddImmediateInPlace : labels.fieldSubtractImmediateInPlace;
        }
        for (const BranchSplit& b : branchSplits)
            if (b.general && s.branch == b.branch && s.handler == b.general)
                split = b.split;
        if (split)
            s.handler = split;
    }
}

// Gives receiver-field steps the forms that reach the fields through the
// receiver's cells (DecodedLabels::receiverCells): found at a step every
// path to which, from where the run may be entered (its first step and the
// one after each call), passes a step that finds them and, after it, only
// steps that keep the receiver and run no code (no enterobj or leaveobj,
// nothing that takes references or releases); finding at a step from which
// such a step is reached.
void shareReceiverCells(DecodedRun& run, const DecodedLabels& labels) {
    if (!labels.receiverCells[0].plain)
        return;
    auto formOf = [&](const void* handler) -> const DecodedLabels::CellsForms* {
        for (const DecodedLabels::CellsForms& f : labels.receiverCells)
            if (f.plain && handler == f.plain)
                return &f;
        return nullptr;
    };
    // Steps that neither change the receiver nor run code where they take
    // no references and have no releasing form.
    const void* const keeping[] = {labels.add,
                                   labels.subtract,
                                   labels.multiply,
                                   labels.bitAnd,
                                   labels.bitOr,
                                   labels.bitXor,
                                   labels.addLocal,
                                   labels.addImmediate,
                                   labels.subtractLocal,
                                   labels.subtractImmediate,
                                   labels.addRegister,
                                   labels.subtractRegister,
                                   labels.addLocalInPlace,
                                   labels.addImmediateInPlace,
                                   labels.subtractLocalInPlace,
                                   labels.subtractImmediateInPlace,
                                   labels.addRegisterInPlace,
                                   labels.subtractRegisterInPlace,
                                   labels.addLocalToRegister,
                                   labels.addImmediateToRegister,
                                   labels.subtractLocalFromRegister,
                                   labels.subtractImmediateFromRegister,
                                   labels.localAddImmediate,
                                   labels.localSubtractImmediate,
                                   labels.localAddRegister,
                                   labels.localSubtractRegister,
                                   labels.localAddLocal,
                                   labels.localSubtractLocal,
                                   labels.move,
                                   labels.moveImmediate,
                                   labels.moveCell,
                                   labels.compare,
                                   labels.compareLocal,
                                   labels.compareImmediate,
                                   labels.compareLocalBack,
                                   labels.compareImmediateBack,
                                   labels.compareLocalLess,
                                   labels.compareImmediateLess,
                                   labels.compareLocalBackLess,
                                   labels.compareImmediateBackLess,
                                   labels.compareLocalGreaterEqual,
                                   labels.compareImmediateGreaterEqual,
                                   labels.compareRegisterBool,
                                   labels.compareLocalBool,
                                   labels.compareRegisterBoolNotEqual,
                                   labels.compareRegisterBoolEqual,
                                   labels.compareNone,
                                   labels.branch,
                                   labels.jump,
                                   labels.jumpBack,
                                   labels.push,
                                   labels.pushLocal,
                                   labels.pushRegister,
                                   labels.pushImmediate};
    auto keeps = [&](const DecodedStep& s) {
        if (s.takesReferences || s.releasing)
            return false;
        if (formOf(s.handler))
            return true;
        for (const void* label : keeping)
            if (label && s.handler == label)
                return true;
        return false;
    };
    const size_t count = run.steps.size();
    uint32_t needed = 0;
    for (const DecodedStep& s : run.steps)
        if (formOf(s.handler))
            for (const DecodedOperand* op : {&s.x, &s.y, &s.to})
                if (op->kind == DecodedKind::field && static_cast<uint32_t>(op->index) + 1 > needed)
                    needed = static_cast<uint32_t>(op->index) + 1;
    if (!needed)
        return;
    // The steps each step goes on to in the run.
    std::vector<std::vector<size_t>> next(count);
    for (size_t i = 0; i < count; i++) {
        const DecodedStep& s = run.steps[i];
        if (s.branchStep)
            next[i].push_back(static_cast<size_t>(s.branchStep - run.steps.data()));
        bool ends = s.handler == labels.jump || s.handler == labels.jumpBack || s.handler == labels.ret ||
                    s.handler == labels.leave;
        if (!ends && i + 1 < count)
            next[i].push_back(i + 1);
    }
    // found[i]: the cells are found on entry to step i on every path: false
    // where the run may be entered, else true until a path without them
    // reaches it.
    std::vector<bool> found(count, true);
    for (bool changed = true; changed;) {
        changed = false;
        std::vector<bool> reached(count, false), all(count, true);
        for (size_t i = 0; i < count; i++) {
            const DecodedStep& s = run.steps[i];
            bool after = keeps(s) && (found[i] || formOf(s.handler));
            for (size_t j : next[i]) {
                reached[j] = true;
                all[j] = all[j] && after;
            }
        }
        for (size_t i = 0; i < count; i++) {
            const void* before = i ? run.steps[i - 1].handler : nullptr;
            bool entered = !i || before == labels.call || before == labels.callMethod;
            bool now = !entered && reached[i] && all[i];
            if (now != found[i]) {
                found[i] = now;
                changed = true;
            }
        }
    }
    // A step finds the cells where a found step follows it through steps
    // that keep them (a plain one would not find them for it).
    for (size_t i = 0; i < count; i++) {
        DecodedStep& s = run.steps[i];
        const DecodedLabels::CellsForms* form = formOf(s.handler);
        if (!form)
            continue;
        if (found[i]) {
            s.handler = form->found;
            continue;
        }
        std::vector<bool> seen(count, false);
        std::vector<size_t> pending;
        if (keeps(s))
            pending = next[i];
        bool useful = false;
        while (!pending.empty() && !useful) {
            size_t j = pending.back();
            pending.pop_back();
            if (seen[j])
                continue;
            seen[j] = true;
            const DecodedStep& t = run.steps[j];
            if (formOf(t.handler) && found[j])
                useful = true;
            else if (keeps(t) && !formOf(t.handler))
                pending.insert(pending.end(), next[j].begin(), next[j].end());
        }
        if (useful) {
            s.handler = form->finding;
            s.receiverFields = needed;
        }
    }
}

// Decodes the run from `pc`: steps until an instruction the decoded form
// does not run (where a leave step ends the run) or kMaxSteps. Null when
// fewer than two steps would run: entering would not pay.
std::unique_ptr<DecodedRun> buildRun(InstructionWord* pc, const DecodedLabels& labels) {
    auto run = std::make_unique<DecodedRun>();
    run->start = pc;
    run->steps.reserve(kMaxSteps + 1);
    std::vector<InstructionWord*> instructions;
    InstructionWord* at = pc;
    DecodedStep step;
    while (run->steps.size() < kMaxSteps && decodeStep(at, labels, step)) {
        run->steps.push_back(step);
        recordInstructions(step, labels, instructions);
        at = step.next;
    }
    if (run->steps.size() < 2)
        return nullptr;
    DecodedStep leave{};
    leave.handler = labels.leave;
    leave.at = at;
    leave.next = at;
    run->steps.push_back(leave);

    uint32_t localsNeeded = 0;
    for (const DecodedStep& s : run->steps)
        for (const DecodedOperand* op : {&s.x, &s.y, &s.to})
            if (op->kind == DecodedKind::local && static_cast<uint32_t>(op->index) + 1 > localsNeeded)
                localsNeeded = static_cast<uint32_t>(op->index) + 1;
    for (DecodedStep& s : run->steps)
        s.localsNeeded = localsNeeded;

    // Links: each step to the one after it, each branch to its target's step
    // when the target starts a step of this run.
    for (size_t i = 0; i + 1 < run->steps.size(); i++) {
        DecodedStep& s = run->steps[i];
        s.following = &run->steps[i + 1];
        if (!s.branchTarget || s.handler == labels.call)
            continue;
        for (size_t j = 0; j + 1 < run->steps.size(); j++)
            if (run->steps[j].at == s.branchTarget)
                s.branchStep = &run->steps[j];
        if (s.branchStep && s.branchStep <= &s) {
            if (s.handler == labels.compareLocal && labels.compareLocalBack)
                s.handler = labels.compareLocalBack;
            else if (s.handler == labels.compareImmediate && labels.compareImmediateBack)
                s.handler = labels.compareImmediateBack;
            else if (s.handler == labels.jump && labels.jumpBack)
                s.handler = labels.jumpBack;
        }
    }

    // A counted add in place followed by the compare that closes the loop on
    // the same local runs on into that compare, which stays a step of its own.
    for (size_t i = 0; i + 1 < run->steps.size(); i++) {
        DecodedStep& s = run->steps[i];
        const DecodedStep& t = run->steps[i + 1];
        if (s.handler != labels.addImmediateInPlace || !labels.countLocalBack || t.x.index != s.x.index)
            continue;
        bool local = t.handler == labels.compareLocalBack;
        if (!local && t.handler != labels.compareImmediateBack)
            continue;
        // By the branch where it has labels of its own (they come as a set).
        if (t.branch == kOpJumpLess && labels.countLocalBackLess)
            s.handler = local ? labels.countLocalBackLess : labels.countImmediateBackLess;
        else if (t.branch == kOpJumpLessEqual && labels.countLocalBackLess)
            s.handler = local ? labels.countLocalBackLessEqual : labels.countImmediateBackLessEqual;
        else
            s.handler = local ? labels.countLocalBack : labels.countImmediateBack;
    }

    takeReferences(*run, labels);
    fuseElementMoves(*run, labels);
    fuseElementLinks(*run, labels);
    enterWithReferences(*run, labels);
    byOperandKinds(*run, labels);
    shareReceiverCells(*run, labels);
    fuseFieldMoves(*run, labels);
    fuseWalks(*run, labels);
    fuseReturnMoves(*run, labels);
    fuseElementUnlinks(*run, labels);
    fuseElementSwaps(*run, labels);

    instructions.push_back(at);
    for (size_t i = 0; i + 1 < instructions.size(); i++)
        run->lengths.push_back(static_cast<uint32_t>(reinterpret_cast<const uint8_t*>(instructions[i + 1]) -
                                                     reinterpret_cast<const uint8_t*>(instructions[i])));
    snapshot(*run);
    return run;
}

} // namespace

DecodedStep* decodedRunAt(InstructionWord* pc, const DecodedLabels& labels) {
    RunTable& table = runTable();
    size_t home = slotOf(pc);
    for (size_t probe = 0; probe < kProbes; probe++) {
        DecodedRun* run = table.slots[(home + probe) & (kSlots - 1)].load(std::memory_order_acquire);
        if (!run)
            break;
        if (run->start == pc && run->labels == &labels) {
            if (stillMatches(*run))
                return run->steps.empty() ? nullptr : run->steps.data();
            break;
        }
    }

    std::lock_guard<std::mutex> guard(table.lock);
    // Another thread may have built it, or replaced a stale one, meanwhile.
    size_t free = kSlots;
    for (size_t probe = 0; probe < kProbes; probe++) {
        size_t slot = (home + probe) & (kSlots - 1);
        DecodedRun* run = table.slots[slot].load(std::memory_order_relaxed);
        if (!run) {
            free = slot;
            break;
        }
        if (run->start == pc && run->labels == &labels) {
            if (stillMatches(*run))
                return run->steps.empty() ? nullptr : run->steps.data();
            free = slot;  // built from other code: replaced in place
            break;
        }
    }
    if (free == kSlots)
        return nullptr;
    std::unique_ptr<DecodedRun> built = buildRun(pc, labels);
    if (!built) {
        // Remembered as not worth decoding: an empty run.
        built = std::make_unique<DecodedRun>();
        built->start = pc;
        built->lengths.push_back(sizeof(InstructionWord));
        snapshot(*built);
    }
    DecodedRun* run = built.get();
    run->labels = &labels;
    table.owned.push_back(std::move(built));
    table.slots[free].store(run, std::memory_order_release);
    return run->steps.empty() ? nullptr : run->steps.data();
}

uint64_t decodedRunCount() {
    RunTable& table = runTable();
    std::lock_guard<std::mutex> guard(table.lock);
    uint64_t n = 0;
    for (const auto& run : table.owned)
        if (!run->steps.empty())
            n++;
    return n;
}

} // namespace mrvm
