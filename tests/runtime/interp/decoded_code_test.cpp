// The decoded form of loops: runs built once per loop head whatever the
// threads that reach it first, built anew when the code under them changed,
// and loops run through them with the results and exception positions of the
// instructions they stand for. (A debugger's marks and stop requests met by
// a decoded loop: interpreter_test.cpp, with the other debugger stops.)
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "runtime/core/array.h"
#include "runtime/core/class.h"
#include "runtime/core/class_registry.h"
#include "runtime/core/closure.h"
#include "runtime/core/context.h"
#include "runtime/core/context_seam.h"
#include "runtime/core/debugger_port.h"
#include "runtime/core/exceptions.h"
#include "runtime/core/runtime.h"
#include "runtime/interp/decoded_code.h"
#include "runtime/interp/instruction_set.h"
#include "tests/runtime/interp/program_fixture.h"

namespace mrvm {
namespace {

// ---- runs built from code written here

struct CodeOperand {
    int8_t kind;
    uint64_t payload;
};

// Instructions laid out as the image holds them: the word, then each
// operand's descriptor and payload.
struct Code {
    std::vector<uint32_t> words;
    uint64_t emit(uint32_t opcode, std::initializer_list<CodeOperand> operands) {
        uint64_t offset = words.size() * 4;
        words.push_back(opcode);
        for (const CodeOperand& op : operands) {
            words.push_back(static_cast<uint8_t>(op.kind));
            words.push_back(static_cast<uint32_t>(op.payload));
            words.push_back(static_cast<uint32_t>(op.payload >> 32));
        }
        return offset;
    }
    InstructionWord* at(uint64_t offset) { return words.data() + offset / 4; }
};

constexpr CodeOperand local(int32_t i) { return {kOperandLocal, static_cast<uint32_t>(i)}; }
constexpr CodeOperand integer(int32_t n) { return {kOperandInt, static_cast<uint32_t>(n)}; }
constexpr CodeOperand register0{kOperandRegister, 0};
constexpr CodeOperand none{kOperandEmpty, 0};

// Labels the runs point at; never jumped to here.
char labelBytes[18];
const DecodedLabels kLabels{&labelBytes[0],  &labelBytes[1],  &labelBytes[2],  &labelBytes[3],  &labelBytes[4],
                            &labelBytes[5],  &labelBytes[6],  &labelBytes[7],  &labelBytes[8],  &labelBytes[9],
                            &labelBytes[10], &labelBytes[11], &labelBytes[12], &labelBytes[13], &labelBytes[14],
                            &labelBytes[15], &labelBytes[16], &labelBytes[17]};

// kLabels with a label of its own, unlike any other, in each member named.
DecodedLabels labelsOwning(std::initializer_list<const void* DecodedLabels::*> members) {
    static char own[32];
    DecodedLabels labels = kLabels;
    size_t i = 0;
    for (const void* DecodedLabels::*member : members)
        labels.*member = &own[i++];
    return labels;
}

// loop: s += i; i += 1; if i < limit goto loop; then ret. Answers the
// offset of the compare.
uint64_t countedLoop(Code& code, int32_t limit) {
    code.emit(kOpAdd, {local(1), local(0)});
    code.emit(kOpMove, {local(1), register0});
    code.emit(kOpAdd, {local(0), integer(1)});
    code.emit(kOpMove, {local(0), register0});
    uint64_t compare = code.emit(kOpCompare, {local(0), integer(limit)});
    uint64_t branch = code.words.size() * 4;
    code.emit(kOpJumpLess, {{kOperandCodeValue, static_cast<uint64_t>(-int64_t(branch + 16))}});
    code.emit(kOpReturn, {});
    return compare;
}

TEST(DecodedRuns, ACountedLoopBecomesThreeFusedStepsThatLoopOnThemselves) {
    Code code;
    countedLoop(code, 100);
    DecodedStep* first = decodedRunAt(code.at(0), kLabels);
    ASSERT_NE(first, nullptr);
    DecodedStep* addS = first;
    DecodedStep* addI = addS->following;
    DecodedStep* loop = addI->following;
    DecodedStep* leave = loop->following;
    EXPECT_EQ(addS->handler, kLabels.addLocal);
    EXPECT_EQ(addS->second, code.at(28));
    EXPECT_EQ(addI->handler, kLabels.addImmediate);
    EXPECT_EQ(addI->at, code.at(56));
    EXPECT_EQ(loop->handler, kLabels.compareImmediate);
    EXPECT_EQ(loop->branch, kOpJumpLess);
    EXPECT_EQ(loop->branchTarget, code.at(0));
    EXPECT_EQ(loop->branchStep, first);
    EXPECT_EQ(leave->handler, kLabels.leave);
    EXPECT_EQ(first->localsNeeded, 2u);
    EXPECT_EQ(leave->at, code.at(5 * 28 + 16));  // the ret
}

TEST(DecodedRuns, OnlyACompareBranchingBackInTheRunTakesTheBackLabel) {
    DecodedLabels labels = kLabels;
    char back[2];
    labels.compareLocalBack = &back[0];
    labels.compareImmediateBack = &back[1];
    // Runs are kept per address and code: a limit no other test uses, so
    // that this run is built with these labels.
    Code closing;
    uint64_t compare = countedLoop(closing, 77);
    DecodedStep* loop = decodedRunAt(closing.at(0), labels)->following->following;
    EXPECT_EQ(loop->at, closing.at(compare));
    EXPECT_EQ(loop->handler, labels.compareImmediateBack);
    // A compare whose branch goes forward keeps its own label.
    Code forward;
    forward.emit(kOpCompare, {local(0), local(1)});
    forward.emit(kOpJumpGreaterEqual, {{kOperandCodeValue, 56}});
    forward.emit(kOpAdd, {local(0), integer(1)});
    forward.emit(kOpMove, {local(0), register0});
    forward.emit(kOpReturn, {});
    DecodedStep* first = decodedRunAt(forward.at(0), labels);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->handler, labels.compareLocal);
}

// The in-place forms write the result into x's own cell: only a step whose
// fused move goes back into x's local may take them.
TEST(DecodedRuns, OnlyAResultMovedBackIntoItsOwnLocalTakesTheInPlaceLabel) {
    DecodedLabels labels = kLabels;
    char inPlace[6];
    labels.addLocalInPlace = &inPlace[0];
    labels.addImmediateInPlace = &inPlace[1];
    labels.subtractLocalInPlace = &inPlace[2];
    labels.subtractImmediateInPlace = &inPlace[3];
    labels.addRegisterInPlace = &inPlace[4];
    labels.subtractRegisterInPlace = &inPlace[5];
    Code code;
    code.emit(kOpAdd, {local(1), local(0)});  // s = s + i
    code.emit(kOpMove, {local(1), register0});
    code.emit(kOpSubtract, {local(0), integer(3)});  // i = i - 3
    code.emit(kOpMove, {local(0), register0});
    code.emit(kOpAdd, {local(0), local(1)});  // s = i + s
    code.emit(kOpMove, {local(1), register0});
    code.emit(kOpSubtract, {local(1), integer(5)});  // i = s - 5
    code.emit(kOpMove, {local(0), register0});
    code.emit(kOpReturn, {});
    DecodedStep* step = decodedRunAt(code.at(0), labels);
    ASSERT_NE(step, nullptr);
    const void* expected[] = {labels.addLocalInPlace, labels.subtractImmediateInPlace, labels.addLocal,
                              labels.subtractImmediate};
    for (const void* handler : expected) {
        EXPECT_EQ(step->handler, handler);
        step = step->following;
    }
    EXPECT_EQ(step->handler, labels.leave);
}

// Steps whose operands' kinds are known when the run is built take the
// labels of their own forms; other kinds keep the general ones.
TEST(DecodedRuns, StepsTakeTheLabelsOfTheirOperandKinds) {
    DecodedLabels labels = labelsOwning({&DecodedLabels::jump, &DecodedLabels::jumpBack, &DecodedLabels::readField,
                                         &DecodedLabels::writeField, &DecodedLabels::readFieldLocal,
                                         &DecodedLabels::writeFieldLocal, &DecodedLabels::writeFieldRegister,
                                         &DecodedLabels::writeFieldImmediate, &DecodedLabels::readElementLocal,
                                         &DecodedLabels::writeElementInt});
    Code code;
    code.emit(kOpGetField, {local(0), integer(0), integer(1)});
    code.emit(kOpPutField, {local(0), integer(0), integer(1), register0});
    code.emit(kOpPutField, {local(0), integer(0), integer(1), local(1)});
    code.emit(kOpPutField, {register0, integer(0), integer(1), integer(5)});
    code.emit(kOpPutField, {local(0), integer(0), integer(1), integer(5)});
    code.emit(kOpArrayLoad, {local(2), local(1)});
    code.emit(kOpArrayLoad, {local(2), integer(1)});
    code.emit(kOpArrayStore, {local(2), local(1), integer(3)});
    uint64_t back = code.words.size() * 4;
    code.emit(kOpJump, {{kOperandCodeValue, static_cast<uint64_t>(-int64_t(back + 16))}});
    code.emit(kOpJump, {{kOperandCodeValue, 0}});
    code.emit(kOpReturn, {});
    std::vector<const void*> handlers;
    std::vector<uint64_t> displacements;
    for (DecodedStep* step = decodedRunAt(code.at(0), labels); step && step->handler != kLabels.leave;
         step = step->following) {
        handlers.push_back(step->handler);
        displacements.push_back(step->displacement);
    }
    EXPECT_EQ(handlers, (std::vector<const void*>{labels.readFieldLocal, labels.writeFieldRegister,
                                                  labels.writeFieldLocal, labels.writeField,
                                                  labels.writeFieldImmediate, labels.readElementLocal,
                                                  kLabels.readElement, labels.writeElementInt, labels.jumpBack,
                                                  labels.jump}));
    ASSERT_EQ(displacements.size(), 10u);
    EXPECT_EQ(displacements[8], static_cast<uint64_t>(-int64_t(back + 16)));
}

// Only an in-place add of an int immediate whose next step is the compare
// closing the loop on that same local runs on into the compare; the
// compare keeps its own step either way.
TEST(DecodedRuns, OnlyACountedAddBeforeTheClosingCompareOfItsLocalRunsOnIntoIt) {
    DecodedLabels labels = labelsOwning({&DecodedLabels::compareLocalBack, &DecodedLabels::compareImmediateBack,
                                         &DecodedLabels::addLocalInPlace, &DecodedLabels::addImmediateInPlace,
                                         &DecodedLabels::subtractLocalInPlace, &DecodedLabels::subtractImmediateInPlace,
                                         &DecodedLabels::addRegisterInPlace, &DecodedLabels::subtractRegisterInPlace,
                                         &DecodedLabels::countLocalBack, &DecodedLabels::countImmediateBack});
    struct Case {
        const char* name;
        uint32_t opcode;
        CodeOperand step;      // the operator's y
        int32_t moveTo;        // the local its result is moved into
        int32_t compared;      // the compare's x
        CodeOperand bound;     // the compare's y
        bool back;             // the branch goes back to the run's start
        const void* expected;  // the operator step's label
    };
    const Case cases[] = {
        {"int bound", kOpAdd, integer(1), 0, 0, integer(50), true, labels.countImmediateBack},
        {"local bound", kOpAdd, integer(2), 0, 0, local(1), true, labels.countLocalBack},
        {"another local compared", kOpAdd, integer(1), 0, 1, integer(50), true, labels.addImmediateInPlace},
        {"the result moved elsewhere", kOpAdd, integer(1), 1, 0, integer(50), true, kLabels.addImmediate},
        {"a local added", kOpAdd, local(1), 0, 0, integer(50), true, labels.addLocalInPlace},
        {"a subtraction", kOpSubtract, integer(1), 0, 0, integer(0), true, labels.subtractImmediateInPlace},
        {"a forward branch", kOpAdd, integer(1), 0, 0, integer(50), false, labels.addImmediateInPlace},
    };
    int32_t limit = 1000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A first move whose value no other run has: the run is built with these labels.
        Code code;
        code.emit(kOpMove, {local(2), integer(limit++)});
        code.emit(c.opcode, {local(0), c.step});
        code.emit(kOpMove, {local(c.moveTo), register0});
        code.emit(kOpCompare, {local(c.compared), c.bound});
        uint64_t branch = code.words.size() * 4;
        code.emit(kOpJumpLess, {{kOperandCodeValue, c.back ? static_cast<uint64_t>(-int64_t(branch + 16)) : 0}});
        code.emit(kOpReturn, {});
        DecodedStep* first = decodedRunAt(code.at(0), labels);
        ASSERT_NE(first, nullptr);
        DecodedStep* counted = first->following;
        EXPECT_EQ(counted->handler, c.expected);
        EXPECT_EQ(counted->following->at, code.at(28 * 3));
        EXPECT_EQ(counted->following->handler, c.back ? (c.bound.kind == kOperandLocal ? labels.compareLocalBack
                                                                                       : labels.compareImmediateBack)
                                                      : kLabels.compareImmediate);
    }
}

// A counted add before the compare closing its loop takes the label of
// that compare's branch where there is one, the label for any branch
// otherwise.
TEST(DecodedRuns, ACountedAddTakesTheLabelOfItsClosingBranch) {
    DecodedLabels labels = labelsOwning({&DecodedLabels::compareLocalBack, &DecodedLabels::compareImmediateBack,
                                         &DecodedLabels::addLocalInPlace, &DecodedLabels::addImmediateInPlace,
                                         &DecodedLabels::subtractLocalInPlace, &DecodedLabels::subtractImmediateInPlace,
                                         &DecodedLabels::addRegisterInPlace, &DecodedLabels::subtractRegisterInPlace,
                                         &DecodedLabels::countLocalBack, &DecodedLabels::countImmediateBack,
                                         &DecodedLabels::countLocalBackLess, &DecodedLabels::countImmediateBackLess,
                                         &DecodedLabels::countLocalBackLessEqual,
                                         &DecodedLabels::countImmediateBackLessEqual});
    struct Case {
        uint32_t branch;
        CodeOperand bound;
        const void* expected;
    };
    const Case cases[] = {
        {kOpJumpLess, integer(40), labels.countImmediateBackLess},
        {kOpJumpLess, local(1), labels.countLocalBackLess},
        {kOpJumpLessEqual, integer(40), labels.countImmediateBackLessEqual},
        {kOpJumpLessEqual, local(1), labels.countLocalBackLessEqual},
        {kOpJumpGreater, integer(40), labels.countImmediateBack},
        {kOpJumpNotEqual, local(1), labels.countLocalBack},
        {kOpJumpGreaterEqual, integer(40), labels.countImmediateBack},
    };
    int32_t limit = 2000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.branch);
        Code code;
        code.emit(kOpMove, {local(2), integer(limit++)});
        code.emit(kOpAdd, {local(0), integer(1)});
        code.emit(kOpMove, {local(0), register0});
        code.emit(kOpCompare, {local(0), c.bound});
        uint64_t branch = code.words.size() * 4;
        code.emit(c.branch, {{kOperandCodeValue, static_cast<uint64_t>(-int64_t(branch + 16))}});
        code.emit(kOpReturn, {});
        DecodedStep* first = decodedRunAt(code.at(0), labels);
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(first->following->handler, c.expected);
        EXPECT_EQ(first->following->following->branch, c.branch);
    }
}

// An add or sub of a register and a local or an int with no move after it
// leaves its result in register 0 alone: only that shape takes the labels
// that write register 0 and nothing else.
TEST(DecodedRuns, OnlyARegisterOperatorWithNoMoveAfterItTakesTheRegisterLabels) {
    DecodedLabels labels = labelsOwning({&DecodedLabels::addLocalToRegister, &DecodedLabels::addImmediateToRegister,
                                         &DecodedLabels::subtractLocalFromRegister,
                                         &DecodedLabels::subtractImmediateFromRegister});
    constexpr CodeOperand register1{kOperandRegister, 1};
    Code code;
    code.emit(kOpAdd, {register0, local(1)});
    code.emit(kOpSubtract, {register1, integer(77)});
    code.emit(kOpAdd, {register1, integer(3)});
    code.emit(kOpSubtract, {register0, local(0)});
    code.emit(kOpAdd, {register0, local(1)});  // moved: the general step with its move
    code.emit(kOpMove, {local(1), register0});
    code.emit(kOpAdd, {register0, register1});
    code.emit(kOpMultiply, {register0, local(1)});
    code.emit(kOpAdd, {local(0), local(1)});
    code.emit(kOpReturn, {});
    std::vector<const void*> handlers;
    for (DecodedStep* step = decodedRunAt(code.at(0), labels); step && step->handler != kLabels.leave;
         step = step->following)
        handlers.push_back(step->handler);
    EXPECT_EQ(handlers, (std::vector<const void*>{labels.addLocalToRegister, labels.subtractImmediateFromRegister,
                                                  labels.addImmediateToRegister, labels.subtractLocalFromRegister,
                                                  kLabels.add, kLabels.add, kLabels.multiply, kLabels.add}));
}

// A run takes references only when none of its steps writes register 0 as
// if it held none: then its element and field reads take the general
// labels (whose steps take references in such a run) and each step is
// marked. A compare with none is decoded only with a flag branch after it.
TEST(DecodedRuns, OnlyRunsOfReadsMovesComparesAndJumpsTakeReferences) {
    DecodedLabels labels = labelsOwning({&DecodedLabels::readElementLocal, &DecodedLabels::readField,
                                         &DecodedLabels::readFieldLocal, &DecodedLabels::compareNone,
                                         &DecodedLabels::jump, &DecodedLabels::jumpBack});
    labels.referenceRuns = true;
    auto jumpTo = [](Code& code, uint64_t target) {
        uint64_t at = code.words.size() * 4;
        code.emit(kOpJump, {{kOperandCodeValue, static_cast<uint64_t>(int64_t(target) - int64_t(at + 16))}});
    };
    struct Case {
        const char* name;
        void (*body)(Code&);          // after a first move that no other run starts with
        bool takes;
        std::vector<const void*> handlers;  // the steps after the first move, up to the leave
    };
    const Case cases[] = {
        {"a walk along fields", [](Code& code) {
             code.emit(kOpCompare, {local(0), none});
             code.emit(kOpJumpEqual, {{kOperandCodeValue, 100}});
             code.emit(kOpGetField, {local(0), integer(0), integer(1)});
             code.emit(kOpMove, {local(0), register0});
         },
         true, {labels.compareNone, labels.readField, kLabels.move}},
        {"an element read, a move and a compare with an int", [](Code& code) {
             code.emit(kOpArrayLoad, {local(2), local(1)});
             code.emit(kOpMove, {local(0), register0});
             code.emit(kOpCompare, {local(1), integer(3)});
             code.emit(kOpJumpLess, {{kOperandCodeValue, 0}});
         },
         true, {kLabels.readElement, kLabels.move, kLabels.compareImmediate}},
        {"an operator among them", [](Code& code) {
             code.emit(kOpGetField, {local(0), integer(0), integer(1)});
             code.emit(kOpMove, {local(0), register0});
             code.emit(kOpAdd, {local(1), integer(1)});
             code.emit(kOpMove, {local(1), register0});
         },
         false, {labels.readFieldLocal, kLabels.move, kLabels.addImmediate}},
        {"an element store among them", [](Code& code) {
             code.emit(kOpArrayLoad, {local(2), local(1)});
             code.emit(kOpArrayStore, {local(2), local(1), local(0)});
         },
         false, {labels.readElementLocal, kLabels.writeElement}},
        {"a compare with none and no branch after it", [](Code& code) {
             code.emit(kOpGetField, {local(0), integer(0), integer(1)});
             code.emit(kOpCompare, {local(0), none});
             code.emit(kOpMove, {local(0), register0});
         },
         true, {labels.readField}},
        {"none compared with a local", [](Code& code) {
             code.emit(kOpGetField, {local(1), integer(0), integer(1)});
             code.emit(kOpCompare, {none, local(0)});
             code.emit(kOpJumpEqual, {{kOperandCodeValue, 0}});
         },
         true, {labels.readField}},
    };
    int32_t first = 3000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Code code;
        code.emit(kOpMove, {local(3), integer(first++)});
        c.body(code);
        jumpTo(code, 0);
        code.emit(kOpReturn, {});
        DecodedStep* step = decodedRunAt(code.at(0), labels);
        ASSERT_NE(step, nullptr);
        EXPECT_EQ(step->takesReferences, c.takes);
        std::vector<const void*> handlers;
        for (step = step->following; step->handler != kLabels.leave && step->handler != labels.jumpBack;
             step = step->following) {
            EXPECT_EQ(step->takesReferences, c.takes);
            handlers.push_back(step->handler);
        }
        EXPECT_EQ(handlers, c.handlers);
    }
}

// A field read of a local's object and the move of register 0 into a
// local after it make one step, which keeps the move's instruction for its
// mark; any other object or target leaves two steps. The pair counts as a
// read: a run of it and compares takes references, one with an operator
// does not.
TEST(DecodedRuns, OnlyAFieldReadOfALocalsObjectMovedIntoALocalMakesOneStep) {
    DecodedLabels labels = labelsOwning({&DecodedLabels::readField, &DecodedLabels::readFieldLocal,
                                         &DecodedLabels::compareNone, &DecodedLabels::readFieldMove});
    labels.referenceRuns = true;
    const CodeOperand register1{kOperandRegister, 1};
    struct Case {
        const char* name;
        CodeOperand object, target, source;  // getfield object, 0, 1; mov target, source
        bool fused;
    };
    const Case cases[] = {
        {"a local's object into another local", local(0), local(1), register0, true},
        {"a local's object into its own local", local(0), local(0), register0, true},
        {"register 0's object", register0, local(1), register0, false},
        {"into a register", local(0), register1, register0, false},
        {"a move from another register", local(0), local(1), register1, false},
    };
    int32_t first = 4000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool withOperator : {false, true}) {
            Code code;
            code.emit(kOpMove, {local(3), integer(first++)});  // no other run starts with it
            uint64_t read = code.emit(kOpGetField, {c.object, integer(0), integer(1)});
            uint64_t move = code.emit(kOpMove, {c.target, c.source});
            uint64_t after = code.emit(kOpCompare, {local(0), none});
            code.emit(kOpJumpEqual, {{kOperandCodeValue, 0}});
            if (withOperator)
                code.emit(kOpAdd, {local(2), integer(1)});
            code.emit(kOpReturn, {});
            DecodedStep* step = decodedRunAt(code.at(0), labels);
            ASSERT_NE(step, nullptr);
            EXPECT_EQ(step->takesReferences, !withOperator);
            step = step->following;
            EXPECT_EQ(step->at, code.at(read));
            if (c.fused) {
                EXPECT_EQ(step->handler, labels.readFieldMove);
                EXPECT_EQ(step->second, code.at(move));
                EXPECT_EQ(step->next, code.at(after));
                EXPECT_EQ(step->to.index, static_cast<int32_t>(c.target.payload));
            } else {
                EXPECT_NE(step->handler, labels.readFieldMove);
                EXPECT_EQ(step->second, nullptr);
                EXPECT_EQ(step->following->at, code.at(move));
            }
            EXPECT_EQ(step->following->takesReferences, !withOperator);
        }
    }
}

// The labels of the steps after a run's first, up to its leave, and
// whether each takes references.
struct StepForms {
    std::vector<const void*> handlers;
    std::vector<bool> takes;
};
StepForms formsAfter(const DecodedStep* step) {
    StepForms forms;
    for (step = step->following; step->handler != kLabels.leave; step = step->following) {
        forms.handlers.push_back(step->handler);
        forms.takes.push_back(step->takesReferences);
    }
    return forms;
}

// In a run that does not take references as a whole, a read or a move of
// a cell takes them when every step a reference from it may reach before a
// call has a form for one; such a read keeps its scalar label (register 0
// holds no reference there) unless a run may be entered at it with one
// (after a call), and such a move takes the split one.
TEST(DecodedRuns, AReadTakesReferencesWhenWhatItReachesBeforeACallTakesThem) {
    DecodedLabels labels = labelsOwning({&DecodedLabels::readElementLocal, &DecodedLabels::push, &DecodedLabels::call,
                                         &DecodedLabels::callMethod, &DecodedLabels::enterObject,
                                         &DecodedLabels::leaveObject, &DecodedLabels::moveCell});
    labels.referenceRuns = true;
    const CodeOperand method{kOperandMethod, 0};
    struct Case {
        const char* name;
        void (*body)(Code&, CodeOperand callee);  // after a first move that no other run starts with
        std::vector<const void*> handlers;         // the steps after the first move, up to the leave
        std::vector<bool> takes;
    };
    const Case cases[] = {
        {"an element entered and called", [](Code& code, CodeOperand callee) {
             code.emit(kOpArrayLoad, {local(2), local(1)});
             code.emit(kOpMove, {local(0), register0});
             code.emit(kOpEnterObject, {local(0)});
             code.emit(kOpCall, {callee, integer(0)});
             code.emit(kOpLeaveObject, {});
             code.emit(kOpAdd, {local(1), integer(1)});
             code.emit(kOpMove, {local(1), register0});
         },
         {labels.readElementLocal, kLabels.move, labels.enterObject, labels.callMethod, labels.leaveObject,
          kLabels.addImmediate},
         {true, true, true, true, false, false}},
        {"an element that reaches an add", [](Code& code, CodeOperand) {
             code.emit(kOpArrayLoad, {local(2), local(1)});
             code.emit(kOpMove, {local(0), register0});
             code.emit(kOpAdd, {local(1), integer(1)});
             code.emit(kOpMove, {local(1), register0});
         },
         {labels.readElementLocal, labels.moveCell, kLabels.addImmediate}, {false, false, false}},
        {"an element read after a call", [](Code& code, CodeOperand) {
             code.emit(kOpPush, {local(1)});
             code.emit(kOpCall, {{kOperandCodeValue, 0}, integer(1)});
             code.emit(kOpArrayLoad, {local(2), local(1)});
             code.emit(kOpMove, {local(0), register0});
             code.emit(kOpCall, {{kOperandCodeValue, 0}, integer(0)});
             code.emit(kOpAdd, {local(1), integer(1)});
             code.emit(kOpMove, {local(1), register0});
         },
         {labels.push, labels.call, kLabels.readElement, kLabels.move, labels.call, kLabels.addImmediate},
         {false, false, true, true, true, false}},
        {"a move of a local before a call", [](Code& code, CodeOperand) {
             code.emit(kOpMove, {local(0), local(1)});
             code.emit(kOpPush, {local(0)});
             code.emit(kOpCall, {{kOperandCodeValue, 0}, integer(1)});
             code.emit(kOpAdd, {local(1), integer(1)});
             code.emit(kOpMove, {local(1), register0});
         },
         {labels.moveCell, labels.push, labels.call, kLabels.addImmediate}, {true, true, true, false}},
    };
    int32_t first = 4000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Code code;
        code.emit(kOpMove, {local(3), integer(first++)});
        c.body(code, method);
        code.emit(kOpReturn, {});
        DecodedStep* step = decodedRunAt(code.at(0), labels);
        ASSERT_NE(step, nullptr);
        StepForms forms = formsAfter(step);
        EXPECT_EQ(forms.handlers, c.handlers);
        EXPECT_EQ(forms.takes, c.takes);
    }
}

// A vector creation, and an element or field store after a call, whose
// reference in register 0 reaches a move of an immediate, an add or a sub:
// the steps up to there take references, and that step its releasing
// label; one that has none (a remainder) leaves the store its label.
TEST(DecodedRuns, ACreationOrAStoreAfterACallReachesTheReleasingFormOfTheStepOverwritingIt) {
    // Static: runs are kept by code address and label set, and another
    // test's labels on the stack could share this address.
    static DecodedLabels labels = labelsOwning(
        {&DecodedLabels::newVector, &DecodedLabels::push, &DecodedLabels::call, &DecodedLabels::moveReleasing,
         &DecodedLabels::addReleasing, &DecodedLabels::subtractReleasing, &DecodedLabels::readReferenceElement,
         &DecodedLabels::writeReferenceElement, &DecodedLabels::writeReferenceField, &DecodedLabels::writeField,
         &DecodedLabels::localAddImmediate, &DecodedLabels::localSubtractImmediate, &DecodedLabels::localAddRegister,
         &DecodedLabels::localSubtractRegister, &DecodedLabels::addLocalInPlace, &DecodedLabels::addImmediateInPlace,
         &DecodedLabels::subtractLocalInPlace, &DecodedLabels::subtractImmediateInPlace,
         &DecodedLabels::addRegisterInPlace, &DecodedLabels::subtractRegisterInPlace,
         &DecodedLabels::compareImmediateBack, &DecodedLabels::countLocalBack, &DecodedLabels::countImmediateBack,
         &DecodedLabels::countLocalBackLess, &DecodedLabels::countImmediateBackLess,
         &DecodedLabels::countLocalBackLessEqual, &DecodedLabels::countImmediateBackLessEqual,
         &DecodedLabels::remainder, &DecodedLabels::countReleasing});
    labels.referenceRuns = true;
    static const auto creation = [](Code& code) {
        code.emit(kOpPush, {{kOperandClass, 9}});
        code.emit(kOpPush, {{kOperandMarker, 11}});
        code.emit(kOpPush, {integer(3)});
        code.emit(kOpNewArray, {});
    };
    static const auto callAndStore = [](Code& code) {
        code.emit(kOpPush, {local(1)});
        code.emit(kOpCall, {{kOperandCodeValue, 0}, integer(1)});
        code.emit(kOpArrayStore, {local(0), local(1), register0});
    };
    struct Case {
        const char* name;
        void (*body)(Code&);  // after a first move that no other run starts with
        std::vector<const void*> handlers;  // the steps after the first move, up to the leave
        std::vector<bool> takes;
    };
    const Case cases[] = {
        {"a creation moved into a local, then an int moved", [](Code& code) {
             creation(code);
             code.emit(kOpMove, {local(0), register0});
             code.emit(kOpMove, {local(1), integer(0)});
             code.emit(kOpSubtract, {local(2), integer(1)});
         },
         {labels.newVector, kLabels.move, labels.moveReleasing, labels.localSubtractImmediate},
         {true, true, true, false}},
        {"a creation, then a sub", [](Code& code) {
             creation(code);
             code.emit(kOpSubtract, {local(2), integer(1)});
             code.emit(kOpPush, {register0});
         },
         {labels.newVector, labels.subtractReleasing, labels.push}, {true, true, false}},
        {"an element store after a call, then the counted add closing the loop", [](Code& code) {
             callAndStore(code);
             code.emit(kOpAdd, {local(1), integer(1)});
             code.emit(kOpMove, {local(1), register0});
             code.emit(kOpCompare, {local(1), integer(4)});
             uint64_t branch = code.words.size() * 4;
             code.emit(kOpJumpLess, {{kOperandCodeValue, static_cast<uint64_t>(int64_t(28) - int64_t(branch + 16))}});
         },
         {labels.push, labels.call, labels.writeReferenceElement, labels.countReleasing, labels.compareImmediateBack},
         {false, false, true, true, false}},
        {"a field store after a call, then a sub", [](Code& code) {
             code.emit(kOpCall, {{kOperandCodeValue, 0}, integer(0)});
             code.emit(kOpPutField, {local(0), integer(0), integer(1), integer(5)});
             code.emit(kOpSubtract, {local(2), integer(1)});
             code.emit(kOpMove, {local(2), register0});
         },
         {labels.call, labels.writeReferenceField, labels.subtractReleasing}, {false, true, true}},
        {"an element store after a call, then a remainder", [](Code& code) {
             callAndStore(code);
             code.emit(kOpRemainder, {register0, integer(10)});
         },
         {labels.push, labels.call, kLabels.writeElement, labels.remainder}, {false, false, false, false}},
    };
    // Each run's code where no other test's code lies: runs are kept by
    // address, a few to an address.
    static uint32_t space[std::size(cases)][128];
    int32_t first = 5000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Code code;
        code.emit(kOpMove, {local(3), integer(first)});
        c.body(code);
        code.emit(kOpReturn, {});
        uint32_t* at = space[first++ - 5000];
        ASSERT_LE(code.words.size(), std::size(space[0]));
        std::copy(code.words.begin(), code.words.end(), at);
        DecodedStep* step = decodedRunAt(at, labels);
        ASSERT_NE(step, nullptr);
        StepForms forms = formsAfter(step);
        EXPECT_EQ(forms.handlers, c.handlers);
        EXPECT_EQ(forms.takes, c.takes);
    }
}

// Receiver-field steps reach the fields through the receiver's cells
// where a found step follows: the first on each path since the run may be
// entered (its start, after a call) or the receiver may have changed
// (enterobj) finds them for as many fields as the run reads; the steps it
// reaches through steps that keep them read them as found; a field step
// that no found step follows keeps its plain label.
TEST(DecodedRuns, FieldStepsFindTheReceiversCellsOnceOnEachPath) {
    DecodedLabels labels = labelsOwning(
        {&DecodedLabels::fieldAddInPlace, &DecodedLabels::fieldSubtractInPlace, &DecodedLabels::fieldAddFieldInPlace,
         &DecodedLabels::compareFieldImmediate, &DecodedLabels::compareFieldImmediateLess,
         &DecodedLabels::compareFieldImmediateLessEqual, &DecodedLabels::compareFieldImmediateGreaterEqual,
         &DecodedLabels::moveToField, &DecodedLabels::enterObject, &DecodedLabels::call, &DecodedLabels::callMethod});
    labels.fieldOperands = true;
    static char forms[11][2];
    const void* const plain[] = {labels.fieldAddFieldInPlace, labels.compareFieldImmediateLess,
                                 labels.compareFieldImmediateLessEqual, labels.compareFieldImmediateGreaterEqual,
                                 labels.moveToField};
    for (size_t i = 0; i < std::size(plain); i++)
        labels.receiverCells[i] = {plain[i], &forms[i][0], &forms[i][1]};
    auto finding = [&](size_t i) { return labels.receiverCells[i].finding; };
    auto found = [&](size_t i) { return labels.receiverCells[i].found; };
    auto field = [](int32_t i) { return CodeOperand{kOperandField, static_cast<uint32_t>(i)}; };
    Code code;
    // A flag branch to a step emitted later: patched once it is.
    auto branch = [&](uint32_t opcode) { return code.emit(opcode, {{kOperandCodeValue, 0}}); };
    auto land = [&](uint64_t at) {
        uint64_t displacement = code.words.size() * 4 - (at + 16);
        code.words[(at + 8) / 4] = static_cast<uint32_t>(displacement);
        code.words[(at + 12) / 4] = static_cast<uint32_t>(displacement >> 32);
    };
    code.emit(kOpAdd, {field(0), field(1)});
    code.emit(kOpMove, {field(0), register0});
    code.emit(kOpCompare, {field(0), integer(5)});
    uint64_t low = branch(kOpJumpLessEqual);
    code.emit(kOpMove, {field(1), integer(3)});
    land(low);
    code.emit(kOpCompare, {field(1), integer(0)});
    uint64_t entered = branch(kOpJumpGreaterEqual);
    code.emit(kOpEnterObject, {local(0)});
    land(entered);
    code.emit(kOpMove, {field(0), integer(4)});
    code.emit(kOpCompare, {field(1), integer(7)});
    uint64_t called = branch(kOpJumpLess);
    code.emit(kOpCall, {{kOperandMethod, 0}, integer(0)});
    land(called);
    code.emit(kOpMove, {field(1), integer(1)});
    code.emit(kOpReturn, {});
    DecodedStep* step = decodedRunAt(code.at(0), labels);
    ASSERT_NE(step, nullptr);
    std::vector<const void*> handlers;
    std::vector<uint32_t> needed;
    for (; step->handler != kLabels.leave; step = step->following) {
        handlers.push_back(step->handler);
        needed.push_back(step->receiverFields);
    }
    EXPECT_EQ(handlers, (std::vector<const void*>{finding(0), found(2), found(4), found(3), labels.enterObject,
                                                  finding(4), found(1), labels.callMethod, labels.moveToField}));
    EXPECT_EQ(needed, (std::vector<uint32_t>{2, 0, 0, 0, 0, 2, 0, 0, 0}));
}

// An element read of a field's array linked into a local's object stored
// at the same element, an element read unlinked from the element's field
// up to the return, and two elements swapped through a local take the
// linking, unlinking and swapping labels; any other operand in those
// sequences leaves their steps as they were.
TEST(DecodedRuns, OnlyAnElementLinkedUnlinkedOrSwappedMakesOneStep) {
    // Static, as the code below: runs are kept by code address and label set.
    static DecodedLabels labels = labelsOwning(
        {&DecodedLabels::readField, &DecodedLabels::writeField, &DecodedLabels::ret,
         &DecodedLabels::readReferenceElement, &DecodedLabels::writeReferenceElement,
         &DecodedLabels::writeReferenceField, &DecodedLabels::readReferenceElementField,
         &DecodedLabels::writeReferenceElementField, &DecodedLabels::readReferenceElementFieldMove,
         &DecodedLabels::moveLocalReturn, &DecodedLabels::readReferenceElementFieldLink,
         &DecodedLabels::readReferenceElementFieldUnlink, &DecodedLabels::readReferenceElementFieldSwap});
    labels.referenceRuns = true;
    labels.fieldOperands = true;
    const CodeOperand register1{kOperandRegister, 1};
    auto field = [](int32_t i) { return CodeOperand{kOperandField, static_cast<uint32_t>(i)}; };
    // aload field:0.F, I; putfield N, 0, 1, V; astore field:0.G, J, S.
    struct Link {
        int32_t f, g;
        CodeOperand i, n, v, j, s;
    };
    // aload field:0.F, %0; mov %1, r0; getfield %1, 0, 1; astore field:0.G, %0, r0;
    // putfield %1, 0, K, none; mov r0, R.
    struct Unlink {
        int32_t f, g, k;
        CodeOperand r;
    };
    // aload field:0.1, %0; mov T, r0; aload field:0.G, %1; astore field:0.1, %0, r0;
    // astore field:0.1, %1, S.
    struct Swap {
        CodeOperand t;
        int32_t g;
        CodeOperand s;
    };
    enum Shape { linking, unlinking, swapping };
    struct Case {
        const char* name;
        Shape shape;
        Link l;
        Unlink u;
        Swap w;
        const void* DecodedLabels::*read;  // the element read's label
    };
    const Case cases[] = {
        {"a node linked", linking, {0, 0, local(1), local(0), register0, local(1), local(0)}, {}, {},
         &DecodedLabels::readReferenceElementFieldLink},
        {"at another index", linking, {0, 0, local(1), local(0), register0, local(2), local(0)}, {}, {},
         &DecodedLabels::readReferenceElementField},
        {"into another array", linking, {0, 1, local(1), local(0), register0, local(1), local(0)}, {}, {},
         &DecodedLabels::readReferenceElementField},
        {"another local stored", linking, {0, 0, local(1), local(0), register0, local(1), local(2)}, {}, {},
         &DecodedLabels::readReferenceElementField},
        {"another value linked", linking, {0, 0, local(1), local(0), local(2), local(1), local(0)}, {}, {},
         &DecodedLabels::readReferenceElementField},
        {"at a register index", linking, {0, 0, register1, local(0), register0, register1, local(0)}, {}, {},
         &DecodedLabels::readReferenceElementField},
        {"a node unlinked", unlinking, {}, {0, 0, 1, local(1)}, {}, &DecodedLabels::readReferenceElementFieldUnlink},
        {"from another array", unlinking, {}, {0, 1, 1, local(1)}, {}, &DecodedLabels::readReferenceElementFieldMove},
        {"another field cleared", unlinking, {}, {0, 0, 2, local(1)}, {},
         &DecodedLabels::readReferenceElementFieldMove},
        {"another local answered", unlinking, {}, {0, 0, 1, local(2)}, {},
         &DecodedLabels::readReferenceElementFieldMove},
        {"elements swapped", swapping, {}, {}, {local(2), 1, local(2)}, &DecodedLabels::readReferenceElementFieldSwap},
        {"through the second index", swapping, {}, {}, {local(1), 1, local(1)},
         &DecodedLabels::readReferenceElementFieldMove},
        {"of two arrays", swapping, {}, {}, {local(2), 2, local(2)}, &DecodedLabels::readReferenceElementFieldMove},
        {"another local stored back", swapping, {}, {}, {local(2), 1, local(3)},
         &DecodedLabels::readReferenceElementFieldMove},
    };
    static uint32_t space[std::size(cases)][128];
    int32_t first = 6000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Code code;
        code.emit(kOpMove, {local(3), integer(first)});
        if (c.shape == linking) {
            code.emit(kOpArrayLoad, {field(c.l.f), c.l.i});
            code.emit(kOpPutField, {c.l.n, integer(0), integer(1), c.l.v});
            code.emit(kOpArrayStore, {field(c.l.g), c.l.j, c.l.s});
        } else if (c.shape == swapping) {
            code.emit(kOpArrayLoad, {field(1), local(0)});
            code.emit(kOpMove, {c.w.t, register0});
            code.emit(kOpArrayLoad, {field(c.w.g), local(1)});
            code.emit(kOpArrayStore, {field(1), local(0), register0});
            code.emit(kOpArrayStore, {field(1), local(1), c.w.s});
        } else {
            code.emit(kOpArrayLoad, {field(c.u.f), local(0)});
            code.emit(kOpMove, {local(1), register0});
            code.emit(kOpGetField, {local(1), integer(0), integer(1)});
            code.emit(kOpArrayStore, {field(c.u.g), local(0), register0});
            code.emit(kOpPutField, {local(1), integer(0), integer(c.u.k), none});
            code.emit(kOpMove, {register0, c.u.r});
        }
        code.emit(kOpReturn, {});
        uint32_t* at = space[first++ - 6000];
        ASSERT_LE(code.words.size(), std::size(space[0]));
        std::copy(code.words.begin(), code.words.end(), at);
        DecodedStep* step = decodedRunAt(at, labels);
        ASSERT_NE(step, nullptr);
        EXPECT_EQ(step->following->handler, labels.*c.read);
    }
}

// A run is entered only where the frame holds the locals its steps read:
// as many as its highest local names, none when it reads none (the body of
// a method without locals).
TEST(DecodedRuns, ARunNeedsTheLocalsItsStepsRead) {
    const CodeOperand register1{kOperandRegister, 1};
    struct Case {
        const char* name;
        CodeOperand cell;
        uint32_t needed;
    };
    for (const Case& c : {Case{"registers alone", register1, 0}, Case{"local 2", local(2), 3}}) {
        SCOPED_TRACE(c.name);
        Code code;
        code.emit(kOpMove, {c.cell, integer(c.needed == 0 ? 5000 : 5001)});
        code.emit(kOpAdd, {c.cell, integer(1)});
        code.emit(kOpMove, {c.cell, register0});
        code.emit(kOpReturn, {});
        DecodedStep* step = decodedRunAt(code.at(0), kLabels);
        ASSERT_NE(step, nullptr);
        EXPECT_EQ(step->localsNeeded, c.needed);
    }
}

TEST(DecodedRuns, CodeThatDoesNotStartTwoDecodableStepsIsLeftAlone) {
    Code returns;
    returns.emit(kOpReturn, {});
    EXPECT_EQ(decodedRunAt(returns.at(0), kLabels), nullptr);
    Code oneStep;
    oneStep.emit(kOpMove, {local(0), integer(1)});
    oneStep.emit(kOpReturn, {});
    EXPECT_EQ(decodedRunAt(oneStep.at(0), kLabels), nullptr);
    // A field operand is not decoded: the run would be one step.
    Code field;
    field.emit(kOpMove, {local(0), integer(1)});
    field.emit(kOpAdd, {{kOperandField, 0}, integer(1)});
    field.emit(kOpReturn, {});
    EXPECT_EQ(decodedRunAt(field.at(0), kLabels), nullptr);
}

// `push class; push marker; push X; newarray` (X a local, a register or an
// int) makes one creation step that ends after the newarray; a length of
// another kind or another fourth instruction leaves the class's push
// undecoded (the run ends there). A remainder is decoded by a non-zero int
// alone.
TEST(DecodedRuns, OnlyAVectorCreationsFourInstructionsAndARemainderByAnIntMakeTheirSteps) {
    DecodedLabels labels = labelsOwning({&DecodedLabels::newVector, &DecodedLabels::remainder});
    struct Case {
        const char* name;
        void (*body)(Code&);
        const void* handler;  // of the step after the first move; the leave's when it is not decoded
    };
    const Case cases[] = {
        {"a local length", [](Code& code) {
             code.emit(kOpPush, {{kOperandClass, 9}});
             code.emit(kOpPush, {{kOperandMarker, 11}});
             code.emit(kOpPush, {local(1)});
             code.emit(kOpNewArray, {});
         },
         labels.newVector},
        {"a register length", [](Code& code) {
             code.emit(kOpPush, {{kOperandClass, 9}});
             code.emit(kOpPush, {{kOperandMarker, 11}});
             code.emit(kOpPush, {register0});
             code.emit(kOpNewArray, {});
         },
         labels.newVector},
        {"an int length", [](Code& code) {
             code.emit(kOpPush, {{kOperandClass, 9}});
             code.emit(kOpPush, {{kOperandMarker, 11}});
             code.emit(kOpPush, {integer(4)});
             code.emit(kOpNewArray, {});
         },
         labels.newVector},
        {"a long length", [](Code& code) {
             code.emit(kOpPush, {{kOperandClass, 9}});
             code.emit(kOpPush, {{kOperandMarker, 11}});
             code.emit(kOpPush, {{kOperandLong, 4}});
             code.emit(kOpNewArray, {});
         },
         kLabels.leave},
        {"a return after the pushes", [](Code& code) {
             code.emit(kOpPush, {{kOperandClass, 9}});
             code.emit(kOpPush, {{kOperandMarker, 11}});
             code.emit(kOpPush, {integer(4)});
             code.emit(kOpReturn, {});
         },
         kLabels.leave},
        {"a remainder by an int", [](Code& code) { code.emit(kOpRemainder, {local(1), integer(7)}); },
         labels.remainder},
        {"a remainder by zero", [](Code& code) { code.emit(kOpRemainder, {local(1), integer(0)}); },
         kLabels.leave},
        {"a remainder by a local", [](Code& code) { code.emit(kOpRemainder, {local(1), local(2)}); },
         kLabels.leave},
    };
    int32_t first = 7100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Code code;
        code.emit(kOpMove, {local(3), integer(first++)});
        uint64_t second = code.words.size() * 4;
        c.body(code);
        uint64_t end = code.words.size() * 4;
        code.emit(kOpReturn, {});
        DecodedStep* step = decodedRunAt(code.at(0), labels);
        if (c.handler == kLabels.leave) {
            // One step alone: no run.
            EXPECT_EQ(step, nullptr);
            continue;
        }
        ASSERT_NE(step, nullptr);
        step = step->following;
        EXPECT_EQ(step->handler, c.handler);
        EXPECT_EQ(step->at, code.at(second));
        EXPECT_EQ(step->next, code.at(end));
        EXPECT_EQ(step->following->handler, kLabels.leave);
        EXPECT_EQ(step->following->at, code.at(end));
    }
}

TEST(DecodedRuns, ThreadsReachingALoopFirstAtOnceShareOneRun) {
    Code code;
    countedLoop(code, 1000);
    uint64_t before = decodedRunCount();
    constexpr int kThreads = 8;
    std::atomic<int> ready{0};
    DecodedStep* seen[kThreads] = {};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++)
        threads.emplace_back([&, t] {
            ready.fetch_add(1);
            while (ready.load() < kThreads)
                std::this_thread::yield();
            seen[t] = decodedRunAt(code.at(0), kLabels);
        });
    for (std::thread& t : threads)
        t.join();
    ASSERT_NE(seen[0], nullptr);
    for (DecodedStep* step : seen)
        EXPECT_EQ(step, seen[0]);
    EXPECT_EQ(decodedRunCount(), before + 1);
}

TEST(DecodedRuns, MarksKeepARunAndOtherCodeAtTheSameAddressReplacesIt) {
    Code code;
    uint64_t compare = countedLoop(code, 10);
    DecodedStep* first = decodedRunAt(code.at(0), kLabels);
    ASSERT_NE(first, nullptr);
    // The debugger's marks change no instruction.
    *code.at(28) |= kBreakpointMark;
    *code.at(0) |= kNoCodeMapMark;
    EXPECT_EQ(decodedRunAt(code.at(0), kLabels), first);
    // Another limit: the run is decoded from the code as it is now.
    code.words[(compare + 4 + 12 + 4) / 4] = 20;
    DecodedStep* rebuilt = decodedRunAt(code.at(0), kLabels);
    ASSERT_NE(rebuilt, nullptr);
    EXPECT_NE(rebuilt, first);
    EXPECT_EQ(rebuilt->following->following->y.bits, 20u);
    EXPECT_EQ(decodedRunAt(code.at(0), kLabels), rebuilt);
}

// ---- loops run through their runs

// The instruction `n` instructions after `at`.
InstructionWord* instructionAfter(InstructionWord* at, int n) {
    for (int i = 0; i < n; i++)
        at = advanceInstruction(at, instructionLength(*at & kOpcodeMask));
    return at;
}

std::string mainWith(const std::string& body) {
    return mainProgram("main:\n.locals args i s stop a\n    prologue 5\n" + body + "\n    ret\n");
}

bool holdsReferenceTag(uint8_t tag) { return tag == kTagString || tag == kTagObject; }

// The debugger's port, always attached.
struct AttachedDebugger : DebuggerPort {
    bool connected() const override { return true; }
    void postMessage(const char*) override {}
    void postGcMessage(const char*) override {}
};

// The instruction pointer at each breakpoint stop a debugger saw.
std::vector<InstructionWord*>& breakPositions() {
    static std::vector<InstructionWord*> positions;
    return positions;
}

class DecodedLoops : public ProgramFixture {
protected:
    Value& r0() { return context->registers[0]; }
    Value& local(uint64_t i) { return context->stack->cellAt(context->stack->base + i); }
    Value& reg(int i) { return context->registers[i]; }

    // Runs `source` in a fresh runtime with a debugger attached and the
    // instruction `offset` bytes into main marked; answers where the thread
    // stopped, each stop going on at once.
    std::vector<InstructionWord*> stopsAtMark(const std::string& source, uint64_t offset) {
        ContextHooks saved = contextHooks();
        contextHooks().sendThreadsEvent = [](Context* c, const Value*, int32_t action) {
            if (action == kThreadsEventBreak) {
                breakPositions().push_back(c->ip);
                c->stopRequested.store(0);
            }
        };
        AttachedDebugger debugger;
        TearDown();
        SetUp();
        breakPositions().clear();
        runtime->setDebugger(&debugger);
        load(source);
        *codeAt(offset) |= kBreakpointMark;
        context->runLock.lockExclusive();
        start();
        context->runLock.unlockExclusive();
        runtime->setDebugger(nullptr);
        contextHooks() = saved;
        return breakPositions();
    }

    // A mark at the instruction `after` instructions past `from`, as an
    // offset into main (the code is loaded anew for each stopsAtMark).
    uint64_t offsetAfter(InstructionWord* from, int after) {
        return static_cast<uint64_t>(reinterpret_cast<uint8_t*>(instructionAfter(from, after)) -
                                     reinterpret_cast<uint8_t*>(codeAt(0)));
    }

    struct MarkCase {
        const char* name;
        uint64_t offset;
        size_t stops;  // how many times the thread stops at the mark
    };

    // stopsAtMark for each case: every stop at the mark, as many as the case
    // says, nothing raised; `check` then reads the registers.
    template <class Check>
    void expectStopsAtEachMark(const std::string& program, std::initializer_list<MarkCase> cases, Check check) {
        for (const MarkCase& c : cases) {
            SCOPED_TRACE(c.name);
            auto stops = stopsAtMark(program, c.offset);
            EXPECT_EQ(stops, std::vector<InstructionWord*>(c.stops, codeAt(c.offset)));
            EXPECT_EQ(pendingClass(), nullptr);
            check();
        }
    }

    // Runs `program(false)`, whose loop must run decoded, and `program(true)`,
    // the same loop with a `nop` at its head (no run starts there), each in a
    // fresh runtime, and expects the same registers 0-3 (their numbers, or
    // just their tags for references) and the same pending exception.
    // With finalizers on (a FinalizersOnFixture lives): runs
    // `program(false)`, which must run decoded, and `program(true)`, each in
    // a fresh runtime, and expects `raised` pending after each (null: none)
    // and, when nothing is raised, `trace` in register 1.
    template <class Program>
    void expectTheTraceBothWays(Program program, Object* raised, int64_t trace);

    template <class Program>
    void expectTheOrdinaryPathsResults(Program program) {
        Value seen[2][4];
        Object* raised[2];
        for (int ordinary = 0; ordinary < 2; ordinary++) {
            TearDown();
            SetUp();
            uint64_t before = decodedRunCount();
            run(program(ordinary != 0));
            raised[ordinary] = pendingClass();
            if (!ordinary) {
                EXPECT_GT(decodedRunCount(), before) << "the loop ran decoded";
            }
            const Value* cells[] = {&r0(), &reg(1), &reg(2), &reg(3)};
            for (int i = 0; i < 4; i++) {
                seen[ordinary][i].tag = cells[i]->tag;
                seen[ordinary][i].payload.bits = holdsReferenceTag(cells[i]->tag) ? 0 : cells[i]->payload.bits;
            }
        }
        EXPECT_EQ(raised[0], raised[1]);
        for (int i = 0; i < 4; i++) {
            SCOPED_TRACE(i);
            EXPECT_EQ(seen[0][i].tag, seen[1][i].tag);
            EXPECT_EQ(seen[0][i].payload.bits, seen[1][i].payload.bits);
        }
    }
};

TEST_F(DecodedLoops, LoopsGiveWhatTheInstructionsOneByOneGive) {
    struct Case {
        const char* name;
        const char* body;  // leaves its answer in r0
        uint8_t tag;
        int64_t expected;
    };
    const Case cases[] = {
        {"long sum of ints",
         "    mov %i, 0\n    mov %s, long:0\nloop:\n    add %s, %i\n    mov %s, r0\n    add %i, 1\n    mov %i, r0\n"
         "    cmp %i, 1000\n    jlt @loop\n    mov r0, %s",
         kTagLong, 499500},
        {"int wraps around",
         "    mov %i, 0\n    mov %s, 2147483000\nloop:\n    add %s, 100\n    mov %s, r0\n    add %i, 1\n    mov %i, r0\n"
         "    cmp %i, 10\n    jlt @loop\n    mov r0, %s",
         kTagInt, int32_t(uint32_t(2147483000) + 1000u)},
        {"countdown with a register and the other operators",
         "    mov %i, 50\n    mov %s, 1\nloop:\n    mul %s, 3\n    mov r1, r0\n    xor r1, 5\n    mov %s, r0\n"
         "    and %s, 65535\n    mov %s, r0\n    or %s, 1\n    mov %s, r0\n    sub %i, 1\n    mov %i, r0\n"
         "    cmp %i, 0\n    jgt @loop\n    mov r0, %s",
         kTagInt, [] {
             int32_t s = 1;
             for (int i = 0; i < 50; i++)
                 s = ((int32_t(uint32_t(s) * 3u) ^ 5) & 65535) | 1;
             return int64_t{s};
         }()},
        {"bool compares and a branch after a move",
         "    mov %i, 0\n    mov %stop, bool:0\nloop:\n    add %i, 1\n    mov %i, r0\n    cmp %i, 7\n    jlt @go\n"
         "    mov %stop, bool:1\ngo:\n    cmp %stop, bool:0\n    jeq @loop\n    mov r0, %i",
         kTagInt, 7},
        // A string in the target cell: the fused move leaves the run and runs
        // on the ordinary path, which releases the string.
        {"a reference in the target leaves the run",
         "    mov %i, 0\n    mov %s, \"text\"\nloop:\n    add %i, 1\n    mov %s, r0\n    add %i, 1\n    mov %i, r0\n"
         "    cmp %i, 6\n    jlt @loop\n    mov r0, %s",
         kTagInt, 6},
        {"int elements written and summed",
         "    push class:5\n    push marker:4\n    push 10\n    newarray\n    mov %a, r0\n    mov %i, 0\n"
         "fill:\n    astore %a, %i, %i\n    add %i, 1\n    mov %i, r0\n    cmp %i, 10\n    jlt @fill\n"
         "    mov %i, 0\n    mov %s, long:0\nsum:\n    aload %a, %i\n    add %s, r0\n    mov %s, r0\n"
         "    add %i, 1\n    mov %i, r0\n    cmp %i, 10\n    jlt @sum\n    mov r0, %s",
         kTagLong, 45},
        {"bool elements",
         "    push class:1\n    push marker:8\n    push 6\n    newarray\n    mov %a, r0\n    mov %i, 0\n"
         "fill:\n    astore %a, %i, bool:1\n    add %i, 2\n    mov %i, r0\n    cmp %i, 6\n    jlt @fill\n"
         "    mov %i, 0\n    mov %s, 0\ncount:\n    aload %a, %i\n    cmp r0, bool:1\n    jne @next\n"
         "    add %s, 1\n    mov %s, r0\nnext:\n    add %i, 1\n    mov %i, r0\n    cmp %i, 6\n    jlt @count\n"
         "    mov r0, %s",
         kTagInt, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        uint64_t before = decodedRunCount();
        run(mainWith(c.body));
        EXPECT_EQ(pendingClass(), nullptr);
        ASSERT_EQ(r0().tag, c.tag);
        EXPECT_EQ(c.tag == kTagLong ? r0().payload.i64 : r0().payload.i32, c.expected);
        EXPECT_GT(decodedRunCount(), before) << "the loop ran decoded";
    }
}

// The newer forms (int-only counted steps, jumps, level-0 fields) against
// the same loop with a `nop` at its head, which no run starts with: both
// must leave the same register 0 and locals, whatever the values met.
TEST_F(DecodedLoops, NewerFormsAndUnusualValuesGiveWhatTheOrdinaryPathGives) {
    struct Case {
        const char* name;
        const char* setup;  // before the loop; %o is a /Counter (count long, n int)
        const char* loop;   // the loop's body after its label `loop:`; no two alike, since
                            // a run is built anew only for code that differs from the last
                            // at its address
    };
    const Case cases[] = {
        {"fields read and stored", "    mov %i, 0",
         "    getfield %o, 0, 0\n    add r0, %i\n    putfield %o, 0, 0, r0\n    add %i, 1\n    mov %i, r0\n"
         "    cmp %i, 50\n    jlt @loop\n    getfield %o, 0, 0"},
        {"a long stored into the int field leaves the run", "    mov %i, 0",
         "    getfield %o, 0, 1\n    add r0, long:3\n    putfield %o, 0, 1, r0\n    add %i, 1\n    mov %i, r0\n"
         "    cmp %i, 5\n    jlt @loop\n    getfield %o, 0, 1"},
        {"a getfield of an array is its length", "    push class:5\n    push marker:4\n    push 4\n    newarray\n"
         "    mov %a, r0\n    mov %i, 0\n    mov %s, 0",
         "    getfield %a, 0, 0\n    add %s, r0\n    mov %s, r0\n    add %i, 1\n    mov %i, r0\n"
         "    cmp %i, 3\n    jlt @loop\n    mov r0, %s"},
        {"an inner loop closed by a jump", "    mov %i, 0\n    mov %s, 0",
         "    mov %stop, 0\ninner:\n    cmp %stop, %i\n    jge @next\n    add %s, %stop\n    mov %s, r0\n"
         "    add %stop, 1\n    mov %stop, r0\n    jmp @inner\nnext:\n    add %i, 1\n    mov %i, r0\n"
         "    cmp %i, 20\n    jlt @loop\n    mov r0, %s"},
        {"a counter that is a long", "    mov %i, long:0\n    mov %s, 0",
         "    add %s, %i\n    mov %s, r0\n    sub %i, -1\n    mov %i, r0\n    cmp %i, %stop\n    jlt @loop"},
        {"an int plus a long local", "    mov %i, 0\n    mov %s, 7\n    mov %stop, long:5000000000",
         "    add %s, %stop\n    mov %s, r0\n    add %i, 1\n    mov %i, r0\n    cmp %i, 3\n    jlt @loop"},
        {"a double in the compared local", "    mov %i, 0\n    mov %s, 0\n    mov %stop, double:2.5",
         "    add %s, 2\n    mov %s, r0\n    add %i, 1\n    mov %i, r0\n    cmp %i, %stop\n    jlt @loop"},
        {"a string added in the loop", "    mov %i, 0\n    mov %s, \"a\"",
         "    add %s, %i\n    mov %s, r0\n    add %i, 1\n    mov %i, r0\n    cmp %i, 3\n    jlt @loop"},
        {"a long accumulator wraps around past 2^63", "    mov %i, 0\n    mov %s, long:9223372036854775000",
         "    add %s, 100\n    mov %s, r0\n    add %i, 1\n    mov %i, r0\n    cmp %i, 20\n    jlt @loop"},
        {"a long accumulator less a long local", "    mov %i, 0\n    mov %s, long:-5\n"
         "    mov %stop, long:4611686018427387904",
         "    sub %s, %stop\n    mov %s, r0\n    add %i, 1\n    mov %i, r0\n    cmp %i, 9\n    jlt @loop"},
        {"a long accumulator plus an int register", "    mov %i, 0\n    mov %s, long:9223372036854775700",
         "    add %i, 1\n    mov %i, r0\n    add %s, r0\n    mov %s, r0\n    cmp %i, 25\n    jlt @loop"},
        {"an int accumulator less an int register wraps around", "    mov %i, 0\n    mov %s, -2147483600",
         "    add %i, 7\n    mov %i, r0\n    sub %s, r0\n    mov %s, r0\n    cmp %i, 70\n    jlt @loop"},
        {"an int accumulator turns long mid-loop", "    mov %i, 0\n    mov %s, 0",
         "    add %s, %i\n    mov %s, r0\n    cmp %i, 10\n    jne @skip\n    add %s, long:2147483647\n"
         "    mov %s, r0\nskip:\n    add %i, 1\n    mov %i, r0\n    cmp %i, 40\n    jlt @loop"},
        {"a long accumulator turns double mid-loop", "    mov %i, 0\n    mov %s, long:3",
         "    add %s, %i\n    mov %s, r0\n    cmp %i, 10\n    jne @skip\n    mov %s, double:1.5\n"
         "skip:\n    add %i, 1\n    mov %i, r0\n    cmp %i, 40\n    jlt @loop"},
        {"a loop closed by jle against an int local", "    mov %i, 0\n    mov %s, 0\n    mov %stop, 9",
         "    add %s, %i\n    mov %s, r0\n    add %i, 1\n    mov %i, r0\n    cmp %i, %stop\n    jle @loop"},
        {"a countdown closed by jgt against a local", "    mov %i, 30\n    mov %s, 0\n    mov %stop, 0",
         "    sub %i, 3\n    mov %i, r0\n    add %s, %i\n    mov %s, r0\n    cmp %i, %stop\n    jgt @loop"},
        {"a long counter closed by jne against an int", "    mov %i, long:0\n    mov %s, 0",
         "    add %s, 3\n    mov %s, r0\n    add %i, 1\n    mov %i, r0\n    cmp %i, 12\n    jne @loop"},
        {"a counter wrapping around at the add before the closing compare", "    mov %i, 2147483630\n    mov %s, 0",
         "    add %s, 1\n    mov %s, r0\n    add %i, 5\n    mov %i, r0\n    cmp %i, 0\n    jgt @loop"},
        {"a bound lowered inside the loop", "    mov %i, 0\n    mov %s, 0\n    mov %stop, 30",
         "    sub %stop, 2\n    mov %stop, r0\n    add %i, 1\n    mov %i, r0\n    cmp %i, %stop\n    jlt @loop"},
        {"an int counter against a long bound", "    mov %i, 0\n    mov %s, 0",
         "    add %s, 3\n    mov %s, r0\n    add %i, 1\n    mov %i, r0\n    cmp %i, %stop\n    jlt @loop"},
        {"a bound turned a long whose low half is 40 mid-loop", "    mov %i, 0\n    mov %s, 0\n    mov %stop, 30",
         "    add %s, 1\n    mov %s, r0\n    cmp %s, 5\n    jne @same\n    mov %stop, long:-4294967256\nsame:\n"
         "    add %i, 1\n    mov %i, r0\n    cmp %i, %stop\n    jlt @loop"},
        {"a counter turned long mid-loop", "    mov %i, 0\n    mov %s, 0",
         "    add %s, 1\n    mov %s, r0\n    cmp %s, 5\n    jne @same\n    mov %i, long:10\nsame:\n"
         "    add %i, 3\n    mov %i, r0\n    cmp %i, 20\n    jlt @loop"},
        {"a closing compare whose local turns long mid-loop", "    mov %i, 0\n    mov %s, 0\n    mov %stop, 30",
         "    add %s, 1\n    mov %s, r0\n    add %i, 1\n    mov %i, r0\n    cmp %i, 5\n    jne @same\n"
         "    mov %stop, long:30\nsame:\n    cmp %i, %stop\n    jlt @loop"},
        // Counted loops closed by jlt and jle: the flag each pass leaves,
        // read by a branch at the loop's head and after the loop.
        {"a jle loop's flag read at its head and after it", "    mov %i, 0\n    mov %s, 0\n    mov %stop, 0",
         "    jne @skip\n    add %s, 1\n    mov %s, r0\nskip:\n    add %i, 1\n    mov %i, r0\n    cmp %i, 6\n"
         "    jle @loop\n    jgt @out\n    mov %stop, 1\nout:"},
        {"a jle loop on a local bound, its flag of -1 read at its head", "    mov %i, 0\n    mov %s, 0\n"
         "    mov %stop, 7",
         "    jge @skip\n    add %s, 1\n    mov %s, r0\nskip:\n    add %i, 2\n    mov %i, r0\n    cmp %i, %stop\n"
         "    jle @loop\n    jle @out\n    mov %stop, 1\nout:"},
        {"a jlt loop ending on its bound, its flag read after it", "    mov %i, 0\n    mov %s, 0\n    mov %stop, 0",
         "    add %s, 3\n    mov %s, r0\n    add %i, 2\n    mov %i, r0\n    cmp %i, 10\n    jlt @loop\n"
         "    jne @out\n    mov %stop, 1\nout:"},
        {"a jlt loop passing its local bound, its flag read at its head and after it",
         "    mov %i, 0\n    mov %s, 0\n    mov %stop, 10",
         "    jlt @skip\n    add %s, 1\n    mov %s, r0\nskip:\n    add %i, 3\n    mov %i, r0\n    cmp %i, %stop\n"
         "    jlt @loop\n    jle @out\n    mov %stop, 1\nout:"},
        {"a counter wrapping around at the add before a closing jle", "    mov %i, 2147483600\n    mov %s, 0",
         "    add %s, 1\n    mov %s, r0\n    add %i, 50\n    mov %i, r0\n    cmp %i, -2147483000\n    jle @loop"},
        {"a jle bound turned long mid-loop", "    mov %i, 0\n    mov %s, 0\n    mov %stop, 30",
         "    add %s, 1\n    mov %s, r0\n    cmp %s, 4\n    jne @same\n    mov %stop, long:-4294967266\nsame:\n"
         "    add %i, 1\n    mov %i, r0\n    cmp %i, %stop\n    jle @loop"},
        // A register or a local compared with a bool immediate.
        {"a bool register compared, its flag read after the loop",
         "    mov %i, 0\n    mov %s, 0\n    mov %stop, bool:1",
         "    mov r1, %stop\n    mov %args, bool:0\n    cmp r1, bool:1\n    jne @skip\n    add %s, 1\n    mov %s, r0\nskip:\n"
         "    add %i, 1\n    mov %i, r0\n    cmp %i, 5\n    jlt @loop\n    cmp r1, bool:0\n    jgt @out\n"
         "    mov %s, 99\nout:"},
        {"a bool local flipped each pass, compared with jgt and jeq", "    mov %i, 0\n    mov %s, 0\n    mov %stop, bool:0",
         "    cmp %stop, bool:0\n    jgt @was\n    mov %stop, bool:1\n    jmp @next\nwas:\n    mov %stop, bool:0\n"
         "    add %s, 1\n    mov %s, r0\nnext:\n    cmp %stop, bool:1\n    jeq @on\n    add %s, 10\n    mov %s, r0\n"
         "on:\n    add %i, 1\n    mov %i, r0\n    cmp %i, 9\n    jlt @loop"},
        {"an int register compared with a bool", "    mov %i, 0\n    mov %s, 0",
         "    mov r1, %i\n    cmp r1, bool:1\n    jne @skip\n    add %s, 1\n    mov %s, r0\nskip:\n    add %i, 1\n"
         "    mov %i, r0\n    cmp %i, 4\n    jlt @loop"},
        {"a bool local turned int mid-loop", "    mov %i, 0\n    mov %s, 0\n    mov %stop, bool:1",
         "    cmp %stop, bool:1\n    jeq @skip\n    add %s, 1\n    mov %s, r0\nskip:\n    cmp %i, 2\n    jne @same\n"
         "    mov %stop, 1\nsame:\n    add %i, 1\n    mov %i, r0\n    cmp %i, 6\n    jlt @loop"},
        // Compares with a forward jgt or jge: the flag they leave, read by a
        // branch after them in the loop and after the loop.
        // (Each closes with a jlt that never leaves it.)
        {"a loop headed by jgt on a local bound", "    mov %i, 0\n    mov %s, 0\n    mov %stop, 5",
         "    cmp %i, %stop\n    jgt @out\n    jne @ne\n    add %s, 100\n    mov %s, r0\nne:\n    jgt @gt\n"
         "    add %s, 1\n    mov %s, r0\ngt:\n    add %i, 1\n    mov %i, r0\n    cmp %i, 50\n    jlt @loop\n"
         "out:\n    jgt @done\n    mov %s, 55\ndone:"},
        {"a loop headed by jge on an int, ending on its bound", "    mov %i, 0\n    mov %s, 0",
         "    cmp %i, 6\n    jge @out\n    jlt @lt\n    add %s, 100\n    mov %s, r0\nlt:\n    add %i, 2\n"
         "    mov %i, r0\n    cmp %i, 51\n    jlt @loop\nout:\n    jeq @done\n    mov %s, 55\ndone:"},
        {"a loop headed by jge on a local bound, passing it", "    mov %i, 0\n    mov %s, 0\n    mov %stop, 6",
         "    cmp %i, %stop\n    jge @out\n    add %i, 4\n    mov %i, r0\n    cmp %i, 52\n    jlt @loop\n"
         "out:\n    jgt @done\n    mov %s, 55\ndone:"},
        {"a loop headed by jgt on an int, its counter turned long mid-loop", "    mov %i, 0\n    mov %s, 0",
         "    cmp %i, 7\n    jgt @out\n    add %s, 1\n    mov %s, r0\n    cmp %s, 3\n    jne @same\n"
         "    mov %i, long:4\nsame:\n    add %i, 1\n    mov %i, r0\n    cmp %i, 53\n    jlt @loop\nout:"},
        {"an inner loop headed by jgt, closed by a jump", "    mov %i, 0\n    mov %s, 0",
         "    mov %stop, 0\ninner:\n    cmp %stop, %i\n    jgt @next\n    add %s, %stop\n    mov %s, r0\n"
         "    add %stop, 2\n    mov %stop, r0\n    jmp @inner\nnext:\n    jeq @never\n    add %i, 1\n    mov %i, r0\n"
         "    cmp %i, 9\n    jlt @loop\nnever:"},
        // Operators on a register whose result stays in register 0.
        {"an int register plus a local wraps around", "    mov %i, 0\n    mov %s, 0\n    mov %stop, 2147483000",
         "    mov r1, %stop\n    add r1, %i\n    add %s, r0\n    mov %s, r0\n    add %i, 100\n    mov %i, r0\n"
         "    cmp %i, 1100\n    jlt @loop"},
        {"a long field less a local", "    mov %i, -30\n    putfield %o, 0, 0, long:-9223372036854775800",
         "    getfield %o, 0, 0\n    sub r0, %i\n    putfield %o, 0, 0, r0\n    add %i, 3\n    mov %i, r0\n"
         "    cmp %i, 21\n    jlt @loop\n    getfield %o, 0, 0"},
        {"an int register plus a long local, then an immediate taken away", "    mov %i, 0\n    mov %s, 0",
         "    mov r1, %i\n    add r1, %stop\n    sub r0, 6\n    add %s, r0\n    mov %s, r0\n    add %i, 1\n"
         "    mov %i, r0\n    cmp %i, 4\n    jlt @loop"},
        {"a long register plus an int immediate past 2^63", "    mov %i, 0\n    mov %s, 0",
         "    mov r2, long:9223372036854775800\n    add r2, %i\n    add r0, 2\n    mov %s, r0\n    add %i, 2\n"
         "    mov %i, r0\n    cmp %i, 16\n    jlt @loop"},
        {"an int register less an int immediate wraps around", "    mov %i, 0\n    mov %s, -2147483647\n"
         "    mov %stop, 0",
         "    mov r1, %s\n    sub r1, 3\n    add %stop, r0\n    mov %stop, r0\n    add %i, 1\n    mov %i, r0\n"
         "    cmp %i, 6\n    jlt @loop"},
        {"a register turned double mid-loop", "    mov %i, 0\n    mov %s, 0",
         "    mov r1, %i\n    cmp %i, 3\n    jne @same\n    mov r1, double:2.5\nsame:\n    add r1, %i\n"
         "    add %s, 1\n    mov %s, r0\n    add %i, 1\n    mov %i, r0\n    cmp %i, 7\n    jlt @loop\n"
         "    mov %stop, r1"},
        {"a local turned double mid-loop", "    mov %i, 0\n    mov %s, 4",
         "    mov r1, 10\n    sub r1, %s\n    mov %stop, r0\n    cmp %i, 2\n    jne @same\n"
         "    mov %s, double:0.5\nsame:\n    add %i, 1\n    mov %i, r0\n    cmp %i, 5\n    jlt @loop"},
        {"a string local added to a register", "    mov %i, 0\n    mov %s, \"b\"",
         "    mov r1, %i\n    add r1, %s\n    add %i, 1\n    mov %i, r0\n    cmp %i, 3\n    jlt @loop\n"
         "    mov %s, 0"},
    };
    auto program = [](const Case& c, bool ordinary) {
        return std::string(".image version=5.4 appversion=1\n.class /Counter\n"
                           ".field count \"/long@/Counter/count\"\n.field n \"/int@/Counter/n\"\n.end\n"
                           ".init\n    entry @main\n    ret\n.code\nmain:\n.locals args i s stop a o\n    prologue 6\n"
                           "    new cell:/Counter\n    mov %o, r0\n    putfield %o, 0, 0, long:0\n"
                           "    putfield %o, 0, 1, 0\n    mov %stop, long:40\n") +
               c.setup + "\nloop:\n" + (ordinary ? "    nop\n" : "") + c.loop +
               // The locals into registers: the frame is gone once main returns.
               "\n    mov r1, %i\n    mov r2, %s\n    mov r3, %stop\n    ret\n";
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Value seen[2][4];
        for (int ordinary = 0; ordinary < 2; ordinary++) {
            TearDown();
            SetUp();
            uint64_t before = decodedRunCount();
            run(program(c, ordinary));
            EXPECT_EQ(pendingClass(), nullptr);
            if (!ordinary) {
                EXPECT_GT(decodedRunCount(), before) << "the loop ran decoded";
            }
            const Value* cells[] = {&r0(), &reg(1), &reg(2), &reg(3)};
            for (int i = 0; i < 4; i++) {
                seen[ordinary][i].tag = cells[i]->tag;
                seen[ordinary][i].payload.bits = cells[i]->tag == kTagString ? cells[i]->length : cells[i]->payload.bits;
            }
        }
        for (int i = 0; i < 4; i++) {
            SCOPED_TRACE(i);
            EXPECT_EQ(seen[0][i].tag, seen[1][i].tag);
            EXPECT_EQ(seen[0][i].payload.bits, seen[1][i].payload.bits);
        }
    }
}

// Element steps of a local array at a local index against the same loop
// with a `nop` at its head: the same registers, locals (copied into
// registers after the loop) and pending exception, whatever the array,
// index and value met on each pass.
TEST_F(DecodedLoops, ElementStepsGiveWhatTheOrdinaryPathGives) {
    struct Case {
        const char* name;
        const char* setup;  // before the loop; %a is an int[8], %b a long[8], %c a bool[8]
        const char* loop;   // the loop's body after its label `loop:`; no two alike, since
                            // a run is built anew only for code that differs from the last
                            // at its address
    };
    const Case cases[] = {
        {"ints stored from a local and read back", "    mov %i, 0\n    mov %s, 0",
         "    astore %a, %i, %i\n    aload %a, %i\n    add %s, r0\n    mov %s, r0\n    add %i, 1\n    mov %i, r0\n"
         "    cmp %i, 8\n    jlt @loop"},
        {"int, long and bool immediates stored and read back", "    mov %i, 0\n    mov %s, long:0",
         "    astore %a, %i, -7\n    astore %b, %i, long:5000000000\n    astore %c, %i, bool:1\n"
         "    aload %a, %i\n    add %s, r0\n    mov %s, r0\n    aload %b, %i\n    add %s, r0\n    mov %s, r0\n"
         "    aload %c, %i\n    add %i, 1\n    mov %i, r0\n    cmp %i, 8\n    jlt @loop"},
        {"longs and bools stored from locals", "    mov %i, 0\n    mov %s, long:-3\n    mov %stop, bool:1",
         "    astore %b, %i, %s\n    astore %c, %i, %stop\n    aload %b, %i\n    add %s, r0\n    mov %s, r0\n"
         "    add %i, 1\n    mov %i, r0\n    cmp %i, 8\n    jlt @loop"},
        {"a stored immediate is left in register 0", "    mov %i, 0\n    mov %s, 0",
         "    add %i, 1\n    mov %i, r0\n    astore %b, %i, long:-4\n    cmp %i, 6\n    jlt @loop"},
        {"an int immediate into an array replaced by a long array mid-loop", "    mov %i, 0\n    mov %s, 0",
         "    astore %a, %i, 3\n    cmp %i, 4\n    jne @same\n    mov %a, %b\nsame:\n    aload %a, %i\n"
         "    add %s, r0\n    mov %s, r0\n    add %i, 1\n    mov %i, r0\n    cmp %i, 8\n    jlt @loop"},
        {"an int local into an array replaced by a bool array mid-loop", "    mov %i, 0\n    mov %s, 0",
         "    astore %a, %i, %i\n    cmp %i, 2\n    jne @same\n    mov %a, %c\nsame:\n    add %i, 1\n"
         "    mov %i, r0\n    cmp %i, 8\n    jlt @loop"},
        {"a bool immediate into an array replaced by an int array mid-loop", "    mov %i, 0\n    mov %s, %a\n    mov %a, %c",
         "    astore %a, %i, bool:1\n    cmp %i, 3\n    jne @same\n    mov %a, %s\nsame:\n    add %i, 1\n"
         "    mov %i, r0\n    cmp %i, 8\n    jlt @loop"},
        {"a long local into an int array", "    mov %i, 0\n    mov %s, long:2",
         "    astore %a, %i, %s\n    add %i, 1\n    mov %i, r0\n    cmp %i, 8\n    jlt @loop"},
        {"the array replaced by null mid-loop", "    mov %i, 0\n    mov %s, 0",
         "    aload %a, %i\n    astore %a, %i, 1\n    cmp %i, 3\n    jne @same\n    mov %a, none\nsame:\n"
         "    add %i, 1\n    mov %i, r0\n    cmp %i, 8\n    jlt @loop"},
        {"the array replaced by a string mid-loop", "    mov %i, 0\n    mov %s, 0",
         "    astore %a, %i, 1\n    aload %a, %i\n    cmp %i, 3\n    jne @same\n    mov %a, \"text\"\nsame:\n"
         "    add %i, 1\n    mov %i, r0\n    cmp %i, 8\n    jlt @loop"},
        {"a negative index stored", "    mov %i, 2\n    mov %s, 0",
         "    sub %i, 1\n    mov %i, r0\n    astore %a, %i, 5\n    cmp %i, -5\n    jgt @loop"},
        {"a negative index read", "    mov %i, 2\n    mov %s, 0",
         "    sub %i, 1\n    mov %i, r0\n    aload %a, %i\n    cmp %i, -5\n    jgt @loop"},
        {"an index past the end read", "    mov %i, 0\n    mov %s, 0",
         "    aload %a, %i\n    add %s, r0\n    mov %s, r0\n    add %i, 1\n    mov %i, r0\n    cmp %i, 12\n"
         "    jlt @loop"},
        {"an index past the end stored from a local", "    mov %i, 4\n    mov %s, 0",
         "    astore %b, %i, %s\n    add %i, 1\n    mov %i, r0\n    cmp %i, 12\n    jlt @loop"},
        {"a long index", "    mov %i, long:0\n    mov %s, 0",
         "    astore %a, %i, %i\n    aload %a, %i\n    add %s, r0\n    mov %s, r0\n    add %i, 1\n    mov %i, r0\n"
         "    cmp %i, 7\n    jlt @loop"},
        {"an index turned long mid-loop", "    mov %i, 0\n    mov %s, 0",
         "    astore %c, %i, bool:1\n    aload %c, %i\n    cmp %i, 4\n    jne @same\n    mov %i, long:4\nsame:\n"
         "    add %i, 1\n    mov %i, r0\n    cmp %i, 8\n    jlt @loop"},
        {"an index turned long past 2^32 mid-loop", "    mov %i, 0\n    mov %s, 0",
         "    astore %a, %i, 9\n    aload %a, %i\n    add %s, 1\n    mov %s, r0\n    cmp %s, 2\n    jne @same\n"
         "    mov %i, long:4294967296\nsame:\n    cmp %s, 6\n    jlt @loop"},
        {"a double local into a long array", "    mov %i, 0\n    mov %s, double:1.5",
         "    astore %b, %i, %s\n    add %i, 1\n    mov %i, r0\n    cmp %i, 8\n    jlt @loop"},
    };
    auto program = [](const Case& c, bool ordinary) {
        auto array = [](const char* type, const char* local) {
            return std::string("    push class:/") + type + "\n    push marker:0\n    push 8\n    newarray\n    mov %" +
                   local + ", r0\n";
        };
        return std::string(".image version=5.4 appversion=1\n.init\n    entry @main\n    ret\n.code\nmain:\n"
                           ".locals args i s stop a b c\n    prologue 7\n") +
               array("int", "a") + array("long", "b") + array("bool", "c") + c.setup + "\nloop:\n" +
               (ordinary ? "    nop\n" : "") + c.loop +
               "\n    mov r1, %i\n    mov r2, %s\n    mov r3, %stop\n    ret\n";
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectTheOrdinaryPathsResults([&](bool ordinary) { return program(c, ordinary); });
    }
}

// Field steps of an object in a local against the same loop with a `nop` at
// its head, as above: stores of a local, a register and immediates, and
// objects and positions the quick steps do not take.
TEST_F(DecodedLoops, FieldStepsGiveWhatTheOrdinaryPathGives) {
    struct Case {
        const char* name;
        const char* setup;  // before the loop; %o is a /Counter (count long, n int), %a an int[4]
        const char* loop;   // the loop's body after its label `loop:`; no two alike, since
                            // a run is built anew only for code that differs from the last
                            // at its address
    };
    const Case cases[] = {
        // Registers and locals hold values of the stored types that a store
        // reading the wrong cell would take.
        {"a local, a register and immediates stored",
         "    mov %i, 0\n    mov %s, long:5\n    mov %stop, 0\n    mov %args, 1000\n    mov r1, 11\n"
         "    mov r2, long:22",
         "    putfield %o, 0, 0, %s\n    getfield %o, 0, 0\n    add %s, r0\n    mov %s, r0\n"
         "    putfield %o, 0, 1, %i\n    getfield %o, 0, 1\n    add r0, 3\n    putfield %o, 0, 1, r0\n"
         "    getfield %o, 0, 1\n    add %stop, r0\n    mov %stop, r0\n    putfield %o, 0, 0, long:-9\n"
         "    getfield %o, 0, 0\n    add %s, r0\n    mov %s, r0\n    putfield %o, 0, 1, 4\n    getfield %o, 0, 1\n"
         "    add %stop, r0\n    mov %stop, r0\n    add %i, 1\n    mov %i, r0\n    cmp %i, 6\n    jlt @loop"},
        {"an int immediate into the long field", "    mov %i, 0",
         "    putfield %o, 0, 0, 3\n    getfield %o, 0, 0\n    add %i, 1\n    mov %i, r0\n    cmp %i, 4\n"
         "    jlt @loop"},
        {"a long local into the int field", "    mov %i, 0\n    mov %s, long:6000000000",
         "    putfield %o, 0, 1, %s\n    getfield %o, 0, 1\n    add %i, 1\n    mov %i, r0\n    cmp %i, 4\n"
         "    jlt @loop"},
        {"a string local into the int field", "    mov %i, 0\n    mov %s, \"7\"",
         "    putfield %o, 0, 1, %s\n    getfield %o, 0, 1\n    add %i, 1\n    mov %i, r0\n    cmp %i, 3\n"
         "    jlt @loop"},
        {"the object replaced by an array mid-loop", "    mov %i, 0\n    mov %s, 0",
         "    getfield %o, 0, 0\n    putfield %o, 0, 0, %i\n    cmp %i, 2\n    jne @same\n    mov %o, %a\nsame:\n"
         "    add %i, 1\n    mov %i, r0\n    cmp %i, 5\n    jlt @loop"},
        {"the object replaced by none mid-loop", "    mov %i, 0\n    mov %s, 0",
         "    putfield %o, 0, 1, 2\n    getfield %o, 0, 1\n    cmp %i, 2\n    jne @same\n    mov %o, none\nsame:\n"
         "    add %i, 1\n    mov %i, r0\n    cmp %i, 5\n    jlt @loop"},
        {"a position past the last field", "    mov %i, 0\n    mov %s, 0",
         "    getfield %o, 0, 2\n    add %i, 1\n    mov %i, r0\n    cmp %i, 3\n    jlt @loop"},
        {"a store past the last field", "    mov %i, 0\n    mov %s, 0",
         "    putfield %o, 0, 2, %i\n    add %i, 1\n    mov %i, r0\n    cmp %i, 3\n    jlt @loop"},
    };
    auto program = [](const Case& c, bool ordinary) {
        return std::string(".image version=5.4 appversion=1\n.class /Counter\n"
                           ".field count \"/long@/Counter/count\"\n.field n \"/int@/Counter/n\"\n.end\n"
                           ".init\n    entry @main\n    ret\n.code\nmain:\n.locals args i s stop a o\n    prologue 6\n"
                           "    push class:/int\n    push marker:0\n    push 4\n    newarray\n    mov %a, r0\n"
                           "    new cell:/Counter\n    mov %o, r0\n    putfield %o, 0, 0, long:0\n"
                           "    putfield %o, 0, 1, 0\n") +
               c.setup + "\nloop:\n" + (ordinary ? "    nop\n" : "") + c.loop +
               "\n    mov r1, %i\n    mov r2, %s\n    mov r3, %stop\n    ret\n";
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectTheOrdinaryPathsResults([&](bool ordinary) { return program(c, ordinary); });
    }
}

// Nodes whose finalizers append their ids to a log's trace (a long read as
// decimal digits), which `append` also extends; `make` answers a new node
// held by register 0 alone, `link` one whose next is the given node.
// `logMethods` are the /Log class's method records.
std::string nodeProgram(const std::string& main, const std::string& logMethods = "") {
    return ".image version=5.4 appversion=1\n"
           ".class /Log\n.field trace \"/long@/Log/trace\"\n" + logMethods + ".end\n"
           ".class /Node\n.field id \"/int@/Node/id\"\n.field next \"/Node@/Node/next\"\n"
           ".field log \"/Log@/Node/log\"\n.method fin \"@/Node/fin()\" @fin\n.finalizer 0\n.end\n"
           ".init\n    entry @main\n    ret\n.code\n" +
           main +
           "\nappend:\n.locals log digit\n    prologue 2\n    getfield %log, 0, 0\n    mul r0, 10\n"
           "    add r0, %digit\n    putfield %log, 0, 0, r0\n    ret\n"
           "make:\n.locals id log node\n    prologue 3\n    new cell:/Node\n    mov %node, r0\n"
           "    putfield %node, 0, 0, %id\n    putfield %node, 0, 2, %log\n    mov r0, %node\n    ret\n"
           "link:\n.locals id log next node\n    prologue 4\n    push %id\n    push %log\n    call @make, 2\n"
           "    mov %node, r0\n    putfield %node, 0, 1, %next\n    mov r0, %node\n    ret\n"
           "fin:\n    prologue 0\n    push field:0.2\n    push field:0.0\n    call @append, 2\n    ret\n";
}

// The context a release's finalizer runs on: the fixture's, through the
// seam, while a FinalizersOnFixture lives and fixtureContext is set (the
// seam has none by default; a tear-down's releases run none).
Context** fixtureContext = nullptr;
struct FinalizersOnFixture {
    explicit FinalizersOnFixture(Context** context) : saved(contextSeam().acquire) {
        fixtureContext = context;
        contextSeam().acquire = [](Runtime*, bool* temporary) {
            *temporary = false;
            return fixtureContext ? *fixtureContext : nullptr;
        };
    }
    ~FinalizersOnFixture() {
        contextSeam().acquire = saved;
        fixtureContext = nullptr;
    }
    Context* (*saved)(Runtime*, bool*);
};

template <class Program>
void DecodedLoops::expectTheTraceBothWays(Program program, Object* raised, int64_t trace) {
    for (int ordinary = 0; ordinary < 2; ordinary++) {
        SCOPED_TRACE(ordinary ? "ordinary" : "decoded");
        fixtureContext = nullptr;
        TearDown();
        SetUp();
        fixtureContext = &context;
        uint64_t before = decodedRunCount();
        run(program(ordinary != 0));
        if (!ordinary) {
            EXPECT_GT(decodedRunCount(), before) << "it ran decoded";
        }
        EXPECT_EQ(pendingClass(), raised);
        if (!raised) {
            EXPECT_EQ(reg(1).payload.i64, trace);
        }
    }
}

// A node program whose loop runs `loop` from %i 0 after `setup` (%x none),
// then appends 9 to the log and answers its trace and %i in r1 and r2; a
// `nop` at the loop's head for the ordinary path.
std::string logLoopProgram(const std::string& setup, const std::string& loop, bool ordinary) {
    return nodeProgram(std::string("main:\n.locals args i x a log k\n    prologue 6\n    new cell:/Log\n"
                                   "    mov %log, r0\n    putfield %log, 0, 0, long:0\n    mov %x, none\n") +
                       setup + "    mov %i, 0\nloop:\n" + (ordinary ? "    nop\n" : "") + loop +
                       "\n    mov %k, 0\n    push %log\n    push 9\n    call @append, 2\n"
                       "    getfield %log, 0, 0\n    mov r1, r0\n    mov r2, %i\n    mov r0, 0\n    ret\n");
}

// A loop of logLoopProgram's against the same loop with a `nop` at its head.
struct LogLoopCase {
    const char* name;
    std::string setup;         // before the loop
    const char* loop;          // no two alike: a run is reused for code that reads as it did
    int64_t trace;             // the trace both paths leave
    Class** raised = nullptr;  // the exception both raise, or null
};

// Loops of reference reads, moves and compares with none against the same
// loop with a `nop` at its head: the finalizers of the objects their steps
// release run at the same steps (the trace), and what the loops raise is
// the same.
TEST_F(DecodedLoops, ReferenceStepsReleaseAndRaiseAsTheOrdinaryPathDoes) {
    // %x holds the list 1 -> 2 -> 3 -> 4 alone; %a an Object[3] of the
    // nodes 1, 2, 3, or of 1, none, 3.
    const std::string list = "    push 4\n    push %log\n    push %x\n    call @link, 3\n    mov %x, r0\n"
                             "    push 3\n    push %log\n    push %x\n    call @link, 3\n    mov %x, r0\n"
                             "    push 2\n    push %log\n    push %x\n    call @link, 3\n    mov %x, r0\n"
                             "    push 1\n    push %log\n    push %x\n    call @link, 3\n    mov %x, r0\n";
    auto array = [](bool gap) {
        std::string s = "    push class:9\n    push marker:11\n    push 3\n    newarray\n    mov %a, r0\n";
        for (int i = 0; i < 3; i++)
            if (!gap || i != 1)
                s += "    push " + std::to_string(i + 1) + "\n    push %log\n    call @make, 2\n    astore %a, " +
                     std::to_string(i) + ", r0\n";
        return s;
    };
    using Case = LogLoopCase;
    const Case cases[] = {
        // Each move drops the last reference to the node it leaves; the loop
        // is entered while register 0 holds the next node.
        {"a walk freeing each node it leaves", list,
         "    getfield %x, 0, 1\n    mov %x, r0\n    cmp %x, none\n    jne @loop", 12349, nullptr},
        {"a walk with a call after its moves", list,
         "    getfield %x, 0, 1\n    mov %x, r0\n    push %log\n    push 9\n    call @append, 2\n"
         "    cmp %x, none\n    jne @loop",
         192939499, nullptr},
        {"a walk closed by a jump", list,
         "    cmp %x, none\n    jeq @out\n    getfield %x, 0, 1\n    mov %x, r0\n    jmp @loop\nout:", 12349,
         nullptr},
        // Register 0 holds a node made on the pass before alone when the
        // field read replaces it: released there, before the move's.
        {"a walk whose field reads release register 0's node", list,
         "    cmp %x, none\n    jeq @out\n    getfield %x, 0, 1\n    mov %x, r0\n    push 5\n    push %log\n"
         "    call @make, 2\n    jmp @loop\nout:",
         152535459, nullptr},
        // The node read goes to %a, whose node 7 goes; an int read then
        // replaces node 8 in %k; the walk moves on by a local's move.
        {"field reads into other locals", list + "    push 7\n    push %log\n    call @make, 2\n    mov %a, r0\n"
                                            "    push 8\n    push %log\n    call @make, 2\n    mov %k, r0\n",
         "    getfield %x, 0, 1\n    mov %a, r0\n    getfield %x, 0, 0\n    mov %k, r0\n    mov %x, %a\n"
         "    cmp %x, none\n    jne @loop",
         7812349, nullptr},
        // Register 0 holds a node made on the pass before alone when the
        // element read replaces it.
        {"an element read releasing the node register 0 held", array(false),
         "    aload %a, %i\n    mov %x, r0\n    push %log\n    push 9\n    call @append, 2\n    add %i, 1\n"
         "    mov %i, r0\n    add %i, 5\n    push r0\n    push %log\n    call @make, 2\n    cmp %i, 3\n"
         "    jlt @loop",
         9697989, nullptr},
        {"none among the elements", array(true),
         "    aload %a, %i\n    mov %x, r0\n    cmp %x, none\n    jeq @empty\n    push %log\n    push 9\n"
         "    call @append, 2\nempty:\n    add %i, 1\n    mov %i, r0\n    cmp %i, 3\n    jlt @loop",
         999, nullptr},
        {"an index past the end", array(false),
         "    aload %a, %i\n    mov %k, r0\n    push %log\n    push 7\n    call @append, 2\n    add %i, 1\n"
         "    mov %i, r0\n    cmp %i, 5\n    jlt @loop",
         0, &indexOutOfBoundsExceptionClass},
    };
    auto program = [](const Case& c, bool ordinary) { return logLoopProgram(c.setup, c.loop, ordinary); };
    FinalizersOnFixture finalizers(&context);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectTheTraceBothWays([&](bool ordinary) { return program(c, ordinary); },
                               c.raised ? static_cast<Object*>(*c.raised) : nullptr, c.trace);
    }
}

// main holding the list 1 -> 2 -> 3 that build links in %x, then
// `afterBuild`, then `loop` from the label loop, then r1 the log's trace
// (123 where the walk leaves the nodes in order).
std::string walkOfThreeProgram(const std::string& afterBuild, const std::string& loop) {
    return nodeProgram(
        "main:\n.locals args i x a log k\n    prologue 6\n    new cell:/Log\n    mov %log, r0\n"
        "    putfield %log, 0, 0, long:0\n    push %log\n    call @build, 1\n    mov %x, r0\n" + afterBuild +
        "loop:\n" + loop + "    getfield %log, 0, 0\n    mov r1, r0\n    mov r0, 0\n    ret\n"
        "build:\n.locals log x\n    prologue 2\n    mov %x, none\n"
        "    push 3\n    push %log\n    push %x\n    call @link, 3\n    mov %x, r0\n"
        "    push 2\n    push %log\n    push %x\n    call @link, 3\n    mov %x, r0\n"
        "    push 1\n    push %log\n    push %x\n    call @link, 3\n    mov %x, r0\n    mov r0, %x\n    ret\n");
}

// A breakpoint mark on any instruction of a walk's run (the field read,
// the move, the compare with none, its branch) stops the thread there on
// every pass.
TEST_F(DecodedLoops, AMarkOnAReferenceStepStopsThereOnEveryPass) {
    // main: prologue (16 bytes), new (16), mov (28), putfield (52), push
    // (16), call (28), two moves (56), then the loop: getfield (212, 40
    // bytes), mov (252), cmp (280), jne (308).
    const std::string program = walkOfThreeProgram(
        "    mov %i, 0\n", "    getfield %x, 0, 1\n    mov %x, r0\n    cmp %x, none\n    jne @loop\n");
    FinalizersOnFixture finalizers(&context);
    expectStopsAtEachMark(program,
                          {{"the field read", 212, 3},
                           {"the move", 252, 3},
                           {"the compare with none", 280, 3},
                           {"its branch", 308, 3}},
                          [&] { EXPECT_EQ(reg(1).payload.i64, 123); });
}

// Two walks in step (`getfield %x, 0, 1; mov %x, r0; getfield %a, 0, 1;
// mov %a, r0`, one step where both read nodes) against the same loop with
// a `nop` at its head: the finalizers of the nodes either walk leaves run
// at the same steps, in the same order.
TEST_F(DecodedLoops, TwoWalksInStepReleaseAsTheOrdinaryPathDoes) {
    // The list 1 -> 2 -> 3 -> 4 into %x and 5 -> 6 -> 7 into %a; %k keeps a
    // list's head where its walk must not free the nodes it leaves.
    auto lists = [](bool keepFirst, bool keepSecond) {
        std::string s;
        for (int id : {4, 3, 2, 1})
            s += "    push " + std::to_string(id) + "\n    push %log\n    push %x\n    call @link, 3\n    mov %x, r0\n";
        for (int id : {7, 6, 5})
            s += "    push " + std::to_string(id) + "\n    push %log\n    push %a\n    call @link, 3\n    mov %a, r0\n";
        if (keepFirst)
            s += "    mov %k, %x\n";
        if (keepSecond)
            s += "    mov %k, %a\n";
        return s;
    };
    using Case = LogLoopCase;
    const Case cases[] = {
        {"the second walk freeing each node it leaves", lists(true, false),
         "    cmp %a, none\n    jeq @out\n    cmp %x, none\n    jeq @out\n    getfield %x, 0, 1\n    mov %x, r0\n"
         "    getfield %a, 0, 1\n    mov %a, r0\n    jmp @loop\nout:",
         5671239},
        {"the first walk freeing each node it leaves", lists(false, true),
         "    cmp %x, none\n    jeq @out\n    cmp %a, none\n    jeq @out\n    getfield %x, 0, 1\n    mov %x, r0\n"
         "    getfield %a, 0, 1\n    mov %a, r0\n    jmp @loop\nout:",
         1235679},
        {"both walks freeing what they leave", lists(false, false),
         "    getfield %x, 0, 1\n    mov %x, r0\n    getfield %a, 0, 1\n    mov %a, r0\n    cmp %a, none\n"
         "    jne @loop",
         1526379},
        {"one walk moving on twice a pass", lists(false, true),
         "    getfield %x, 0, 1\n    mov %x, r0\n    getfield %x, 0, 1\n    mov %x, r0\n    cmp %x, none\n"
         "    jne @loop",
         12349},
    };
    auto program = [](const Case& c, bool ordinary) {
        return logLoopProgram("    mov %a, none\n" + c.setup, c.loop, ordinary);
    };
    FinalizersOnFixture finalizers(&context);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectTheTraceBothWays([&](bool ordinary) { return program(c, ordinary); }, nullptr, c.trace);
    }
}

// A breakpoint mark on any instruction of two walks in step (the reads and
// moves the step runs at once) stops the thread there on every pass.
TEST_F(DecodedLoops, AMarkOnTwoWalksInStepStopsThereOnEveryPass) {
    // main: prologue (16 bytes), new (16), mov (28), putfield (52), push
    // (16), call (28), two moves (56), then the loop: getfield (212, 40
    // bytes), mov (252), getfield (280), mov (320), cmp (348), jne (376).
    const std::string program = walkOfThreeProgram(
        "    mov %a, r0\n", "    getfield %x, 0, 1\n    mov %x, r0\n    getfield %a, 0, 1\n    mov %a, r0\n"
                          "    cmp %x, none\n    jne @loop\n");
    FinalizersOnFixture finalizers(&context);
    expectStopsAtEachMark(program,
                          {{"the first read", 212, 3},
                           {"the first read's move", 252, 3},
                           {"the second read", 280, 3},
                           {"the second read's move", 320, 3},
                           {"the compare with none", 348, 3},
                           {"its branch", 376, 3}},
                          [&] { EXPECT_EQ(reg(1).payload.i64, 123); });
}

// A breakpoint mark on any instruction of a walk's loop (the compares with
// none and their branches at its head, the two reads and moves, the jump
// back: decoded, the reads' step runs the jump and the compares itself
// while both read nodes) stops the thread there on every pass.
TEST_F(DecodedLoops, AMarkOnAWalksLoopStopsThereOnEveryPass) {
    // main: prologue (16 bytes), new (16), mov (28), putfield (52), push
    // (16), call (28), two moves (56), then the loop: cmp (212, 28 bytes),
    // jeq (240, 16), cmp (256), jeq (284), getfield (300, 40), mov (340),
    // getfield (368), mov (408), jmp (436).
    const std::string program = walkOfThreeProgram(
        "    mov %a, r0\n", "    cmp %a, none\n    jeq @out\n    cmp %x, none\n    jeq @out\n    getfield %x, 0, 1\n"
                          "    mov %x, r0\n    getfield %a, 0, 1\n    mov %a, r0\n    jmp @loop\nout:\n");
    FinalizersOnFixture finalizers(&context);
    // The head's first compare and branch run once more, on the pass that leaves.
    expectStopsAtEachMark(program,
                          {{"the head's first compare", 212, 4},
                           {"the first compare's branch", 240, 4},
                           {"the head's second compare", 256, 3},
                           {"the second compare's branch", 284, 3},
                           {"the first read", 300, 3},
                           {"the first read's move", 340, 3},
                           {"the second read", 368, 3},
                           {"the second read's move", 408, 3},
                           {"the jump back", 436, 3}},
                          [&] { EXPECT_EQ(reg(1).payload.i64, 123); });
}

// An element store past the end leaves the run at its own instruction and
// raises there, after the passes before it stored their elements.
TEST_F(DecodedLoops, AnIndexPastTheEndLeavesTheRunAndRaises) {
    run(mainWith("    push class:5\n    push marker:4\n    push 5\n    newarray\n    mov %a, r0\n    mov %i, 0\n"
                 "fill:\n    astore %a, %i, 7\n    add %i, 1\n    mov %i, r0\n    cmp %i, 9\n    jlt @fill"));
    EXPECT_EQ(pendingClass(), indexOutOfBoundsExceptionClass);
    EXPECT_EQ(local(1).payload.i32, 5);
}

// The instruction pointer each exception event of a debugger saw.
std::vector<InstructionWord*>& exceptionPositions() {
    static std::vector<InstructionWord*> positions;
    return positions;
}

// An instruction the run does not decode leaves it: what it raises is
// raised at its own instruction, as the debugger's exception stop shows.
TEST_F(DecodedLoops, AnExceptionInsideADecodedLoopIsRaisedAtItsOwnInstruction) {
    ContextHooks saved = contextHooks();
    contextHooks().sendThreadsEvent = [](Context* context, const Value* exception, int32_t action) {
        if (exception && action == kThreadsEventException) {
            exceptionPositions().push_back(context->ip);
            context->stopRequested.store(0);  // runs on at once
        }
    };
    exceptionPositions().clear();
    AttachedDebugger debugger;
    runtime->setDebugger(&debugger);
    runtime->debugMode = 1;
    // main: prologue (16 bytes), two moves (56), catch and try (56), four
    // loop steps (112), then the divide; the handler answers %s.
    run(mainWith("    mov %i, 5\n    mov %s, 0\n    catch class:20, @caught\n    try none, 0\nloop:\n"
                 "    sub %i, 1\n    mov %i, r0\n    add %s, 1\n    mov %s, r0\n    div 100, %i\n"
                 "    cmp %s, 100\n    jlt @loop\ncaught:\n    endtry 0\n    mov r0, %s"));
    runtime->debugMode = 0;
    runtime->setDebugger(nullptr);
    contextHooks() = saved;
    EXPECT_EQ(r0().payload.i32, 5);  // caught on the fifth pass
    EXPECT_EQ(exceptionPositions(), (std::vector<InstructionWord*>{codeAt(16 + 56 + 56 + 112)}));
}

// A breakpoint mark on an instruction of a counted add and the compare it
// runs on into stops the thread there on every pass, decoded passes
// included; the loop then ends as it does unmarked.
TEST_F(DecodedLoops, AMarkInACountedAddAndItsClosingCompareStopsThereOnEveryPass) {
    // main: prologue (16 bytes), three moves (84), then the loop: the add
    // and move of %s (100, 128), the add of %i (156) and its move (184), the compare
    // (212), the branch (240).
    struct Closing {
        const char* bound;
        const char* branch;
        int32_t passes;
    };
    const Closing closings[] = {{"6", "jlt", 6}, {"%stop", "jlt", 6}, {"5", "jle", 6}, {"%stop", "jle", 7}};
    const uint64_t offsets[] = {156, 184, 212, 240};
    for (const Closing& closing : closings) {
        for (uint64_t offset : offsets) {
            SCOPED_TRACE(std::string(closing.bound) + " " + closing.branch + " " + std::to_string(offset));
            auto stops = stopsAtMark(
                mainWith(std::string("    mov %i, 0\n    mov %s, 0\n    mov %stop, 6\nloop:\n    add %s, 1\n"
                                     "    mov %s, r0\n    add %i, 1\n    mov %i, r0\n    cmp %i, ") +
                         closing.bound + "\n    " + closing.branch + " @loop\n    mov r1, %i\n    mov r0, %s"),
                offset);
            EXPECT_EQ(stops, std::vector<InstructionWord*>(closing.passes, codeAt(offset)));
            EXPECT_EQ(pendingClass(), nullptr);
            EXPECT_EQ(r0().payload.i32, closing.passes);
            EXPECT_EQ(reg(1).payload.i32, closing.passes);
        }
    }
}

// A breakpoint mark on a compare fused with its branch (with a bool, or
// with a forward jgt or jge), or on that branch, stops the thread there on
// every pass.
TEST_F(DecodedLoops, AMarkOnAFusedCompareOrItsBranchStopsThereOnEveryPass) {
    // main: prologue (16 bytes), two moves (56), then the loop: a move (28
    // bytes) where the compare reads r2 or %s, the compare, the branch,
    // which never jumps.
    struct Case {
        const char* head;     // before the compare, from the loop's label
        const char* compare;  // the compare and its branch to @skip
        uint64_t offset;      // the marked instruction
    };
    const Case cases[] = {
        {"", "cmp %stop, bool:1\n    jne @skip", 72},
        {"", "cmp %stop, bool:1\n    jne @skip", 100},
        {"    mov r2, %stop\n", "cmp r2, bool:1\n    jne @skip", 100},
        {"    mov r2, %stop\n", "cmp r2, bool:1\n    jne @skip", 128},
        {"", "cmp %i, 9\n    jgt @skip", 72},
        {"", "cmp %i, 7\n    jge @skip", 100},
        {"    mov %s, 9\n", "cmp %i, %s\n    jgt @skip", 100},
        {"    mov %s, 7\n", "cmp %i, %s\n    jge @skip", 128},
        {"", "cmp %i, -1\n    jlt @skip", 72},
        {"", "cmp %i, -1\n    jlt @skip", 100},
        {"    mov %s, -1\n", "cmp %i, %s\n    jlt @skip", 100},
        {"    mov %s, -1\n", "cmp %i, %s\n    jlt @skip", 128},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.compare) + " " + std::to_string(c.offset));
        auto stops = stopsAtMark(mainWith(std::string("    mov %i, 0\n    mov %stop, bool:1\nloop:\n") + c.head +
                                          "    " + c.compare +
                                          "\n    add %i, 1\n    mov %i, r0\nskip:\n    cmp %i, 5\n    jlt @loop\n"
                                          "    mov r0, %i"),
                                 c.offset);
        EXPECT_EQ(stops, std::vector<InstructionWord*>(5, codeAt(c.offset)));
        EXPECT_EQ(pendingClass(), nullptr);
        EXPECT_EQ(r0().payload.i32, 5);
    }
}

// ---- method bodies called at a code address

// main calls f with the arguments `call` pushes, then keeps r0 in r1.
std::string bodyProgram(const std::string& call, const std::string& locals, int32_t cells,
                        const std::string& body, bool ordinary) {
    return mainProgram("main:\n.locals args\n    prologue 1\n" + call + "\n    mov r1, r0\n    ret\n"
                       "f:\n.locals " + locals + "\n    prologue " + std::to_string(cells) + "\n" +
                       (ordinary ? "    nop\n" : "") + body + "\n");
}

const char* const kFibBody = "    cmp %n, 2\n    jlt @small\n    sub %n, 1\n    push r0\n    call @f, 1\n"
                             "    mov %t, r0\n    sub %n, 2\n    push r0\n    call @f, 1\n    add %t, r0\n    ret\n"
                             "small:\n    mov r0, %n\n    ret";

// A body of f (after `prologue 2`, .locals n t) and the number main passes it.
struct ReceiverBody {
    const char* name;
    int32_t argument;
    const char* body;
};

class DecodedBodies : public DecodedLoops {
protected:
    // Each body on receivers of kReceiverClasses, against the same body
    // with a `nop` after each prologue (expectTheOrdinaryPathsResults).
    void expectReceiverBodiesResults(std::initializer_list<ReceiverBody> cases);
    // Loads `program`, made with pileBodies(false): pushNode's and popNode's
    // prologues.
    std::pair<InstructionWord*, InstructionWord*> pileBodyPrologues(const std::string& program);
};

// Recursive bodies against the same bodies with a `nop` after the prologue,
// where no run starts: the same registers, whatever the values met, at any
// depth.
TEST_F(DecodedBodies, BodiesCalledAtACodeAddressGiveWhatTheOrdinaryPathGives) {
    struct Case {
        const char* name;
        const char* call;
        const char* locals;
        int32_t cells;
        std::string body;
    };
    const Case cases[] = {
        {"fib of an int", "    push 15\n    call @f, 1", "n t", 2, kFibBody},
        {"fib of a long", "    push long:16\n    call @f, 1", "n t", 2,
         std::string(kFibBody) + "\n    nop"},
        {"a sum deeper than the frames a run remembers", "    push 300\n    call @f, 1", "n", 1,
         "    cmp %n, 0\n    jeq @zero\n    sub %n, 1\n    push r0\n    call @f, 1\n    add %n, r0\n    ret\n"
         "zero:\n    mov r0, 0\n    ret"},
        {"ints wrapping around after the call", "    push 40\n    call @f, 1", "n t", 2,
         "    cmp %n, 0\n    jeq @zero\n    sub %n, 1\n    push r0\n    call @f, 1\n    mov %t, r0\n"
         "    add %t, 2147483000\n    mov %t, r0\n    ret\nzero:\n    mov r0, 5\n    ret"},
        // A string pushed leaves the run at the push; one in r0 after the
        // return keeps the caller on the ordinary path.
        {"a string argument and result", "    push \"text\"\n    push 20\n    call @f, 2", "s n", 2,
         "    cmp %n, 0\n    jeq @end\n    sub %n, 1\n    push %s\n    push r0\n    call @f, 2\n"
         "    mov r2, 7\n    ret\nend:\n    mov r0, %s\n    ret"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectTheOrdinaryPathsResults(
            [&](bool ordinary) { return bodyProgram(c.call, c.locals, c.cells, c.body, ordinary); });
    }
}

// A breakpoint mark on an instruction of a decoded body (its first, a push,
// the instruction after a call, a return) stops the thread there each time
// it runs: fib(6) makes 25 calls, 12 of them past the first branch.
TEST_F(DecodedBodies, AMarkInADecodedBodyStopsThereEachTimeItRuns) {
    const std::string program = bodyProgram("    push 6\n    call @f, 1", "n t", 2, kFibBody, false);
    load(program);
    InstructionWord* f = instructionAfter(codeAt(0), 5);  // main: prologue, push, call, mov, ret
    ASSERT_EQ(*f & kOpcodeMask, kOpPrologue);
    expectStopsAtEachMark(program,
                          {{"first", offsetAfter(f, 1), 25},
                           {"push", offsetAfter(f, 4), 12},
                           {"after the call", offsetAfter(f, 6), 12},
                           {"return", offsetAfter(f, 11), 12},
                           {"the leaf's return", offsetAfter(f, 13), 13}},
                          [&] { EXPECT_EQ(reg(1).payload.i32, 8); });
}

// Where each stop for a stop request found the thread.
std::vector<InstructionWord*>& requestedStops() {
    static std::vector<InstructionWord*> positions;
    return positions;
}

// A stop request while decoded bodies recurse, with no loop to read it at,
// stops the thread on an instruction of the body; it then runs on to the
// result the ordinary path gives.
TEST_F(DecodedBodies, AStopRequestWhileDecodedBodiesRecurseStopsInTheBody) {
    ContextHooks saved = contextHooks();
    contextHooks().sendThreadsEvent = [](Context* c, const Value*, int32_t action) {
        if (action == kThreadsEventState && c->stopRequested.load()) {
            requestedStops().push_back(c->ip);
            c->stopRequested.store(0);  // runs on at once
        }
    };
    requestedStops().clear();
    AttachedDebugger debugger;
    runtime->setDebugger(&debugger);
    load(bodyProgram("    push 30\n    call @f, 1", "n t", 2, kFibBody, false));
    InstructionWord* f = instructionAfter(codeAt(0), 5);  // main: prologue, push, call, mov, ret
    InstructionWord* end = instructionAfter(f, 14);
    std::thread agent([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        context->stopRequested.store(1);
    });
    context->runLock.lockExclusive();
    start();
    context->runLock.unlockExclusive();
    agent.join();
    runtime->setDebugger(nullptr);
    contextHooks() = saved;
    ASSERT_EQ(requestedStops().size(), 1u);
    EXPECT_GE(requestedStops()[0], f);
    EXPECT_LT(requestedStops()[0], end);
    EXPECT_EQ(pendingClass(), nullptr);
    EXPECT_EQ(reg(1).payload.i32, 832040);
}

// A raise deep inside decoded calls unwinds to main's handler; the calls
// made after it return to their own steps, not to those the unwound frames
// were to resume at.
TEST_F(DecodedBodies, CallsAfterARaiseFromADecodedBodyResumeWhereTheyWereMade) {
    run(mainProgram("main:\n.locals args k\n    prologue 2\n    mov %k, 0\n    catch class:20, @caught\n"
                    "    try none, 0\n    push 40\n    push 0\n    call @f, 2\n    mov %k, 1\n"
                    "caught:\n    endtry 0\n    push 40\n    push 1\n    call @g, 2\n    mov r1, r0\n"
                    "    push 40\n    push 1\n    call @f, 2\n    mov r2, r0\n    mov r3, %k\n    ret\n"
                    "f:\n.locals n z\n    prologue 2\n    cmp %n, 0\n    jeq @divide\n    sub %n, 1\n"
                    "    push r0\n    push %z\n    call @f, 2\n    add %n, r0\n    ret\n"
                    "divide:\n    div 100, %z\n    ret\n"
                    "g:\n.locals n z\n    prologue 2\n    cmp %n, 0\n    jeq @one\n    sub %n, 1\n"
                    "    push r0\n    push %z\n    call @g, 2\n    mul r0, 3\n    ret\n"
                    "one:\n    mov r0, %z\n    ret\n"));
    EXPECT_EQ(pendingClass(), divByZeroExceptionClass);  // the one caught
    EXPECT_EQ(reg(3).payload.i32, 0);  // the first call raised
    uint32_t power = 1;
    for (int i = 0; i < 40; i++)
        power *= 3;
    EXPECT_EQ(reg(1).payload.i32, static_cast<int32_t>(power));  // 3^40, wrapped
    EXPECT_EQ(reg(2).payload.i32, 100 + 820);                    // 100 / 1 + 1 + ... + 40
}

// ---- method bodies of a receiver

// `methods` with each `@@` (after a prologue) made a `nop` when `ordinary`
// (no run starts there), or nothing.
std::string withNops(std::string methods, bool ordinary) {
    for (size_t at = methods.find("@@"); at != std::string::npos; at = methods.find("@@", at))
        methods.replace(at, 2, ordinary ? "    nop\n" : "");
    return methods;
}

// An image of `classes`, `main` and `methods` (withNops).
std::string methodProgram(const std::string& classes, const std::string& main, const std::string& methods,
                          bool ordinary) {
    return ".image version=5.4 appversion=1\n" + classes + ".init\n    entry @main\n    ret\n.code\n" + main +
           withNops(methods, ordinary);
}

// /A (n int, count long, flags bool[4]), /B (count long, n int: the same
// positions with the other types) and /C (n int alone) share method f.
const char* const kReceiverClasses =
    ".class /A\n.field n \"/int@/A/n\"\n.field count \"/long@/A/count\"\n.field flags \"/bool[]@/A/flags\"\n"
    ".method f \"/int@/A/f(/int)\" @f\n.end\n"
    ".class /B\n.field count \"/long@/B/count\"\n.field n \"/int@/B/n\"\n.method f \"/int@/B/f(/int)\" @f\n.end\n"
    ".class /C\n.field n \"/int@/C/n\"\n.method f \"/int@/C/f(/int)\" @f\n.end\n";

// f(`argument`) on an /A, a /B and a /C in turn: r1, r2 and r3 keep the
// results, r0 ends with the /A's n.
std::string receiversMain(int32_t argument) {
    std::string call = "    push " + std::to_string(argument) + "\n    call method:0.0, 1\n    leaveobj\n";
    return "main:\n.locals args a b k\n    prologue 4\n    new cell:/A\n    mov %a, r0\n    putfield %a, 0, 0, 5\n"
           "    putfield %a, 0, 1, long:7\n    push class:1\n    push marker:8\n    push 4\n    newarray\n"
           "    putfield %a, 0, 2, r0\n    new cell:/B\n    mov %b, r0\n    putfield %b, 0, 0, long:11\n"
           "    putfield %b, 0, 1, 13\n    new cell:/C\n    mov %k, r0\n    putfield %k, 0, 0, 17\n"
           "    enterobj %a\n" + call + "    mov r1, r0\n    enterobj %b\n" + call + "    mov r2, r0\n"
           "    enterobj %k\n" + call + "    mov r3, r0\n    getfield %a, 0, 0\n    ret\n";
}

void DecodedBodies::expectReceiverBodiesResults(std::initializer_list<ReceiverBody> cases) {
    for (const ReceiverBody& c : cases) {
        SCOPED_TRACE(c.name);
        expectTheOrdinaryPathsResults([&](bool ordinary) {
            return methodProgram(kReceiverClasses, receiversMain(c.argument),
                                 std::string("f:\n.locals n t\n    prologue 2\n@@") + c.body + "\n", ordinary);
        });
    }
}

// Bodies reading and writing their receiver's fields and calling its
// methods, against the same bodies with a `nop` after the prologue: the
// same registers and pending exception, whatever the receiver's class and
// its fields' types (the run is built for the first receiver's) and
// however deep the calls.
TEST_F(DecodedBodies, FieldAndMethodStepsGiveWhatTheOrdinaryPathGives) {
    expectReceiverBodiesResults({
        {"adds to fields in a recursion deeper than the frames a run remembers", 40,
         "    add field:0.0, 1\n    mov field:0.0, r0\n    cmp %n, 0\n    jeq @end\n    add field:0.1, %n\n"
         "    mov field:0.1, r0\n    sub %n, 1\n    push r0\n    call method:0.0, 1\n    add r0, field:0.0\n"
         "    ret\nend:\n    mov r0, 100\n    ret"},
        {"results and moves of another type than the field", 3,
         "    cmp %n, 0\n    jeq @end\n    add field:0.0, long:3\n    mov field:0.0, r0\n    sub 0, field:0.1\n"
         "    mov field:0.1, r0\n    mov field:0.0, %n\n    mov field:0.1, long:9\n    sub 0, %n\n"
         "    mov field:0.1, r0\n    sub %n, 1\n    push r0\n    call method:0.0, 1\nend:\n    mov r0, field:0.1\n"
         "    ret"},
        {"compares with fields and moves of immediates into them", 30,
         "    mov %t, 0\n    add field:0.0, %n\n    mov field:0.0, r0\n    cmp field:0.0, 20\n    jle @low\n"
         "    mov field:0.0, 20\n    sub 0, field:0.0\n    mov field:0.0, r0\n    mov %t, 1\nlow:\n"
         "    cmp %n, 0\n    jeq @end\n    sub %n, 1\n    push r0\n    call method:0.0, 1\n    add r0, %t\n"
         "    ret\nend:\n    mov r0, %t\n    ret"},
        {"elements of a field's array up to an index past the end", 0,
         "    astore field:0.2, %n, bool:1\n    aload field:0.2, %n\n    cmp r0, bool:1\n    jne @end\n"
         "    add %n, 1\n    push r0\n    call method:0.0, 1\nend:\n    ret"},
        {"elements of a field's array at a register's index, then a receiver without the array", 0,
         "    cmp %n, 4\n    jge @end\n    add %n, 0\n    aload field:0.2, r0\n    cmp r0, bool:0\n    jne @end\n"
         "    add %n, 1\n    push r0\n    call method:0.0, 1\nend:\n    ret"},
        {"an element of a field's array read and moved into a local", 1,
         "    mov %t, 0\n    astore field:0.2, %n, bool:1\n    aload field:0.2, %n\n    mov %t, r0\n"
         "    mov r0, %t\n    ret"},
        {"an object pushed after a call that answered it", 6,
         "    cmp %n, 0\n    jeq @end\n    sub %n, 1\n    push r0\n    call method:0.0, 1\n    push r0\n"
         "    push %n\n    call @g, 2\n    add field:0.0, r0\n    mov field:0.0, r0\n    ret\n"
         "end:\n    new cell:/C\n    ret\n"
         "g:\n.locals o m\n    prologue 2\n    mov r0, %m\n    ret"},
    });
}

// Steps split by their operands' kinds (pushes, moves, local operators,
// element stores into a field's array, field adds in place), against the
// same bodies with a `nop` after each prologue: the same registers and
// pending exception, whatever the operands' types met after the runs were
// built (ints, longs, bools, a receiver without the field).
TEST_F(DecodedBodies, StepsSplitByOperandKindsGiveWhatTheOrdinaryPathGives) {
    expectReceiverBodiesResults({
        {"pushes of locals, registers and immediates, moves of immediates and cells", 12,
         "    cmp %n, 0\n    jeq @end\n    mov %t, long:3\n    mov r2, %t\n    mov %t, 2147483647\n    push %n\n"
         "    push r2\n    push %t\n    push bool:1\n    push long:-4\n    call @g, 5\n    mov %t, r0\n"
         "    sub %n, 1\n    push r0\n    call method:0.0, 1\n    add %t, r0\n    ret\nend:\n    mov r0, %n\n    ret\n"
         "g:\n.locals a b c d e\n    prologue 5\n@@    add %a, %b\n    add r0, %c\n    add r0, %e\n    cmp %d, bool:1\n"
         "    jne @no\n    ret\nno:\n    mov r0, 0\n    ret"},
        {"local adds and subs of locals that turn from ints to longs", 9,
         "    mov %t, 1\n    cmp %n, 5\n    jgt @wide\n    mov %t, long:1\nwide:\n    cmp %n, 0\n    jle @end\n"
         "    sub %n, %t\n    push r0\n    call method:0.0, 1\n    add %n, %t\n    ret\nend:\n    add %n, %t\n    ret"},
        {"element stores into a field's array of bools and of another type", 0,
         "    cmp %n, 3\n    jge @end\n    mov %t, bool:1\n    astore field:0.2, %n, %t\n    add %n, 1\n"
         "    mov r2, bool:0\n    astore field:0.2, r0, r2\n    mov r2, 5\n    add %n, 1\n    astore field:0.2, r0, r2\n"
         "    add %n, 1\n    push r0\n    call method:0.0, 1\nend:\n    aload field:0.2, 1\n    ret"},
        {"field adds and subs in place of a local and an int", 20,
         "    add field:0.0, %n\n    mov field:0.0, r0\n    sub field:0.0, 2\n    mov field:0.0, r0\n"
         "    add field:0.1, %n\n    mov field:0.1, r0\n    sub field:0.1, 2147483647\n    mov field:0.1, r0\n"
         "    cmp %n, 0\n    jeq @end\n    sub %n, 1\n    push r0\n    call method:0.0, 1\nend:\n"
         "    mov r0, field:0.0\n    ret"},
        // /A adds an int and a long, /B a long and an int; /C has no field 1.
        {"field adds and subs in place of another field", 7,
         "    add field:0.0, field:0.1\n    mov field:0.0, r0\n    sub field:0.1, field:0.0\n    mov field:0.1, r0\n"
         "    cmp %n, 0\n    jeq @end\n    sub %n, 1\n    push r0\n    call method:0.0, 1\nend:\n"
         "    mov r0, field:0.1\n    ret"},
        {"field compares before a jlt, a jge and a jle, and a local compare before a jge", 9,
         "    add field:0.0, %n\n    mov field:0.0, r0\n    cmp field:0.0, 10\n    jlt @small\n    sub field:0.0, 3\n"
         "    mov field:0.0, r0\nsmall:\n    cmp field:0.0, 24\n    jge @end\n    cmp field:0.0, 12\n    jle @end\n"
         "    mov %t, 4\n    cmp %n, %t\n    jge @deeper\n    cmp %n, 2\n    jge @end\ndeeper:\n    sub %n, 1\n"
         "    push r0\n    call method:0.0, 1\nend:\n    mov r0, field:0.0\n    ret"},
        {"register bools compared before a jeq and a jne, and an int compared with a bool", 6,
         "    mov r2, bool:0\n    cmp %n, 3\n    jge @high\n    mov r2, bool:1\nhigh:\n    mov r0, r2\n"
         "    cmp r0, bool:1\n    jeq @end\n    mov r0, r2\n    cmp r0, bool:1\n    jne @down\n    mov r3, 99\n"
         "down:\n    sub %n, 1\n    push r0\n    call method:0.0, 1\n    mov r0, %n\n    cmp r0, bool:1\n"
         "    jeq @end\n    add %n, 1\nend:\n    ret"},
    });
}

// A breakpoint mark on a step split by its operands' kinds (a move of an
// immediate, a sub of two locals, pushes of a local and an immediate, a
// move of a register) stops the thread there each time it runs: f(6) runs
// 4 times, 3 of them past its branch.
TEST_F(DecodedBodies, AMarkOnAStepSplitByOperandKindsStopsThereEachTimeItRuns) {
    const std::string program =
        bodyProgram("    push 6\n    push 0\n    push 0\n    call @f, 3", "n t u", 3,
                    "    cmp %n, 0\n    jle @end\n    mov %t, 2\n    sub %n, %t\n    push r0\n    push %t\n"
                    "    push 1\n    call @f, 3\n    mov %u, r0\n    add %u, 1\n    ret\nend:\n    mov r0, %n\n    ret",
                    false);
    load(program);
    InstructionWord* f = instructionAfter(codeAt(0), 7);  // main: prologue, 3 pushes, call, mov, ret
    ASSERT_EQ(*f & kOpcodeMask, kOpPrologue);
    expectStopsAtEachMark(program,
                          {{"an immediate move", offsetAfter(f, 3), 3},
                           {"a sub of two locals", offsetAfter(f, 4), 3},
                           {"a local push", offsetAfter(f, 6), 3},
                           {"an immediate push", offsetAfter(f, 7), 3},
                           {"a register move", offsetAfter(f, 9), 3}},
                          [&] { EXPECT_EQ(reg(1).payload.i32, 3); });
}

// Field steps that reach the fields through the receiver's cells (found
// once on each path, read as found after it), against the same bodies with
// a `nop` after each prologue: the same registers and pending exception on
// receivers of three classes at the same steps (a long field where /A has
// an int, /C without field 1, which the finding step leaves the run for),
// on paths that join after a branch, and with the receiver changed by
// enterobj and leaveobj between two field steps.
TEST_F(DecodedBodies, FieldStepsSharingTheReceiversCellsGiveWhatTheOrdinaryPathGives) {
    expectReceiverBodiesResults({
        {"compares, moves and subs in place of one field on paths that join", 30,
         "    mov %t, 0\n    add field:0.0, %n\n    mov field:0.0, r0\n    cmp field:0.0, 20\n    jle @low\n"
         "    mov field:0.0, 20\n    sub 0, field:0.0\n    mov field:0.0, r0\n    mov %t, 1\nlow:\n"
         "    cmp field:0.0, 0\n    jge @high\n    mov field:0.0, 0\n    mov %t, 2\nhigh:\n    cmp field:0.0, 10\n"
         "    jlt @small\n    sub field:0.0, 3\n    mov field:0.0, r0\nsmall:\n    cmp %n, 0\n    jeq @end\n"
         "    sub %n, 1\n    push r0\n    call method:0.0, 1\n    add r0, %t\n    ret\nend:\n    mov r0, field:0.0\n"
         "    ret"},
        {"adds of two fields and a compare of the second", 12,
         "    add field:0.0, field:0.1\n    mov field:0.0, r0\n    cmp field:0.1, 40\n    jge @end\n"
         "    add field:0.1, 3\n    mov field:0.1, r0\n    cmp %n, 0\n    jeq @end\n    sub %n, 1\n    push r0\n"
         "    call method:0.0, 1\nend:\n    mov r0, field:0.0\n    ret"},
    });
    const char* const classes =
        ".class /P\n.field x \"/int@/P/x\"\n.field y \"/int@/P/y\"\n.method f \"/void@/P/f(/P)\" @f\n.end\n";
    const std::string main =
        "main:\n.locals args p q i\n    prologue 4\n    new cell:/P\n    mov %p, r0\n    putfield %p, 0, 0, 3\n"
        "    putfield %p, 0, 1, 1\n    new cell:/P\n    mov %q, r0\n    putfield %q, 0, 0, 8\n    putfield %q, 0, 1, 0\n"
        "    mov %i, 0\nagain:\n    enterobj %p\n    push %q\n    call method:0.0, 1\n    leaveobj\n    add %i, 1\n"
        "    mov %i, r0\n    cmp %i, 6\n    jlt @again\n    getfield %p, 0, 0\n    mov r1, r0\n    getfield %p, 0, 1\n"
        "    mov r2, r0\n    getfield %q, 0, 0\n    mov r3, r0\n    getfield %q, 0, 1\n    ret\n";
    const std::string methods =
        "f:\n.locals other\n    prologue 1\n@@    add field:0.0, field:0.1\n    mov field:0.0, r0\n"
        "    cmp field:0.0, 10\n    jle @low\n    mov field:0.0, 0\nlow:\n    enterobj %other\n    add field:0.0, 5\n"
        "    mov field:0.0, r0\n    cmp field:0.1, 2\n    jge @done\n    mov field:0.1, 7\ndone:\n    leaveobj\n"
        "    add field:0.1, 1\n    mov field:0.1, r0\n    cmp field:0.1, 4\n    jlt @end\n    mov field:0.1, 0\n"
        "end:\n    ret\n";
    SCOPED_TRACE("the receiver changed between field steps");
    expectTheOrdinaryPathsResults([&](bool ordinary) { return methodProgram(classes, main, methods, ordinary); });
}

// A field step that finds the receiver's cells, on a receiver that is not
// an object (a body called at a code address) or lacks a field the run
// reads, leaves the run: the same registers and pending exception as the
// ordinary path's.
TEST_F(DecodedBodies, AFieldStepFindingNoCellsGivesWhatTheOrdinaryPathGives) {
    const char* const classes = ".class /C\n.field n \"/int@/C/n\"\n.method f \"/int@/C/f()\" @f\n.end\n";
    const std::string body = "f:\n    prologue 0\n@@    cmp field:0.0, 5\n    jge @big\n    add field:0.0, 1\n"
                             "    mov field:0.0, r0\n    add field:0.1, 2\n    mov field:0.1, r0\n    mov r2, r0\n"
                             "big:\n    ret\n";
    struct Case {
        const char* name;
        const char* main;
    };
    const Case cases[] = {
        {"no object as the receiver", "main:\n.locals args\n    prologue 1\n    call @f, 0\n    mov r1, r0\n    ret\n"},
        {"a receiver without field 1",
         "main:\n.locals args c\n    prologue 2\n    new cell:/C\n    mov %c, r0\n    putfield %c, 0, 0, 1\n"
         "    enterobj %c\n    call method:0.0, 0\n    leaveobj\n    mov r1, r0\n    getfield %c, 0, 0\n"
         "    mov r3, r0\n    ret\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectTheOrdinaryPathsResults([&](bool ordinary) { return methodProgram(classes, c.main, body, ordinary); });
    }
}

// A breakpoint mark on a step that finds the receiver's cells, on steps
// that read them as found (a compare, a move into a field, subs in place of
// a local and from an int) and on the fused move of a found step stops the
// thread there each time it runs: f(6) runs 7 times.
TEST_F(DecodedBodies, AMarkOnAStepSharingTheReceiversCellsStopsThereEachTimeItRuns) {
    const std::string program = methodProgram(
        ".class /A\n.field n \"/int@/A/n\"\n.field m \"/int@/A/m\"\n.method f \"/int@/A/f(/int)\" @f\n.end\n",
        "main:\n.locals args a\n    prologue 2\n    new cell:/A\n    mov %a, r0\n    putfield %a, 0, 0, 0\n"
        "    putfield %a, 0, 1, 0\n    enterobj %a\n    push 6\n    call method:0.0, 1\n    leaveobj\n"
        "    mov r1, r0\n    getfield %a, 0, 1\n    mov r2, r0\n    ret\n",
        "f:\n.locals n\n    prologue 1\n    add field:0.0, 3\n    mov field:0.0, r0\n    cmp field:0.0, 100\n"
        "    jge @end\n    mov field:0.1, 9\n    sub field:0.1, %n\n    mov field:0.1, r0\n    sub 0, field:0.1\n"
        "    mov field:0.1, r0\n    cmp %n, 0\n    jeq @end\n    sub %n, 1\n    push r0\n    call method:0.0, 1\nend:\n    mov r0, field:0.0\n    ret\n",
        false);
    load(program);
    InstructionWord* f = instructionAfter(codeAt(0), 13);  // main's 13 instructions
    ASSERT_EQ(*f & kOpcodeMask, kOpPrologue);
    expectStopsAtEachMark(program,
                          {{"the finding add", offsetAfter(f, 1), 7},
                           {"a found compare", offsetAfter(f, 3), 7},
                           {"a found move into a field", offsetAfter(f, 5), 7},
                           {"a found sub in place", offsetAfter(f, 6), 7},
                           {"its fused move", offsetAfter(f, 7), 7},
                           {"a found sub from an int", offsetAfter(f, 8), 7}},
                          [&] {
                              EXPECT_EQ(reg(1).payload.i32, 21);
                              EXPECT_EQ(reg(2).payload.i32, -9);
                          });
}

// More methods than an activation's table of entry runs holds, called in
// turn 40 times (past the lookups it makes before it rations them), each
// body of its own length: the same results as the ordinary path's.
TEST_F(DecodedBodies, MoreMethodsThanTheEntryTableHoldsGiveWhatTheOrdinaryPathGives) {
    constexpr int kMethods = 150;
    std::string classes = ".class /M\n";
    std::string calls, methods;
    for (int k = 0; k < kMethods; k++) {
        std::string name = "m" + std::to_string(k);
        classes += ".method " + name + " \"/int@/M/" + name + "(/int)\" @" + name + "\n";
        calls += "    push %t\n    call method:0." + std::to_string(k) + ", 1\n    and r0, 65535\n    mov %t, r0\n";
        methods += name + ":\n.locals x\n    prologue 1\n@@    add %x, " + std::to_string(k + 1) + "\n    mov %x, r0\n";
        for (int i = 0; i < k % 4; i++)
            methods += "    sub %x, 3\n    mov %x, r0\n    add %x, 2\n    mov %x, r0\n";
        methods += "    mul %x, 3\n    ret\n";
    }
    classes += ".end\n";
    const std::string main = "main:\n.locals args m t i\n    prologue 4\n    new cell:/M\n    mov %m, r0\n    mov %t, 1\n"
                             "    mov %i, 0\n    enterobj %m\nagain:\n" + calls +
                             "    add %i, 1\n    mov %i, r0\n    cmp %i, 40\n    jlt @again\n    leaveobj\n"
                             "    mov r1, %t\n    ret\n";
    expectTheOrdinaryPathsResults([&](bool ordinary) { return methodProgram(classes, main, methods, ordinary); });
}

// A breakpoint mark on a field or method-call step of a body (a field add,
// the field move fused after it, a move into a field, a method call, the
// instruction after it), or on the prologue a method call reaches through
// the method's jump, stops the thread there each time it runs: f(6) runs 7
// times, 6 of them past its branch.
TEST_F(DecodedBodies, AMarkOnAFieldOrMethodCallStepStopsThereEachTimeItRuns) {
    const std::string program = methodProgram(
        ".class /A\n.field n \"/int@/A/n\"\n.field count \"/long@/A/count\"\n.method f \"/int@/A/f(/int)\" @f\n.end\n",
        "main:\n.locals args a\n    prologue 2\n    new cell:/A\n    mov %a, r0\n    putfield %a, 0, 0, 0\n"
        "    putfield %a, 0, 1, long:0\n    enterobj %a\n    push 6\n    call method:0.0, 1\n    leaveobj\n"
        "    mov r1, r0\n    getfield %a, 0, 0\n    mov r2, r0\n    ret\n",
        "f:\n.locals n\n    prologue 1\n    add field:0.0, 1\n    mov field:0.0, r0\n    cmp %n, 0\n    jeq @end\n"
        "    mov field:0.1, long:5\n    sub %n, 1\n    push r0\n    call method:0.0, 1\n    add r0, field:0.0\n"
        "    ret\nend:\n    mov r0, 0\n    ret\n",
        false);
    load(program);
    InstructionWord* f = instructionAfter(codeAt(0), 13);  // main's 13 instructions
    ASSERT_EQ(*f & kOpcodeMask, kOpPrologue);
    expectStopsAtEachMark(program,
                          {{"the prologue", offsetAfter(f, 0), 7},
                           {"the field add", offsetAfter(f, 1), 7},
                           {"the fused field move", offsetAfter(f, 2), 7},
                           {"a long into a field", offsetAfter(f, 5), 6},
                           {"the method call", offsetAfter(f, 8), 6},
                           {"after the method call", offsetAfter(f, 9), 6}},
                          [&] {
                              EXPECT_EQ(reg(1).payload.i32, 6 * 7);
                              EXPECT_EQ(reg(2).payload.i32, 7);
                          });
}

// A body entered while register 0 holds the last reference to a node (at
// its first step, or after a call that answered one) releases it where the
// ordinary path does: at the first step that writes register 0, a move or
// a sub, before the body appends its own digit to the log.
TEST_F(DecodedBodies, AReferenceInRegister0IsReleasedWhereTheOrdinaryPathReleasesIt) {
    auto program = [](bool ordinary) {
        const std::string append = "    mul field:0.0, 10\n    add r0, %d\n    mov field:0.0, r0\n";
        return nodeProgram(
            "main:\n.locals args log\n    prologue 2\n    new cell:/Log\n    mov %log, r0\n"
            "    putfield %log, 0, 0, long:0\n    push 1\n    push %log\n    call @make, 2\n    enterobj %log\n"
            "    push 2\n    push %log\n    call method:0.0, 2\n    leaveobj\n    push 3\n    push %log\n"
            "    call @make, 2\n    enterobj %log\n    push 4\n    push %log\n    call method:0.1, 2\n    leaveobj\n"
            "    getfield %log, 0, 0\n    mov r1, r0\n    mov r0, 0\n    ret\n" +
                withNops("note:\n.locals d log k\n    prologue 3\n@@    mov %k, 0\n" + append +
                             "    push 9\n    push %log\n    call @make, 2\n    sub %d, 0\n" + append +
                             "    ret\nnoteAgain:\n.locals d log\n    prologue 2\n@@    sub %d, 0\n" + append +
                             "    ret\n",
                         ordinary),
            ".method note \"/void@/Log/note(/int,/Log)\" @note\n"
            ".method noteAgain \"/void@/Log/noteAgain(/int,/Log)\" @noteAgain\n");
    };
    FinalizersOnFixture finalizers(&context);
    expectTheTraceBothWays(program, nullptr, 129234);
}

// An integral result written over what register 0 holds, twice in a body
// (after a call that answers the content): a node's last reference is
// released at that step (its finalizer traces 9 before the result's digit),
// a node a local keeps where the local lets it go (after the digit), and a
// null or a string leaves nothing to trace; an int or a long result alike.
TEST_F(DecodedBodies, AnIntegralResultOverRegister0ReleasesItsContentAtThatStep) {
    struct Case {
        const char* name;
        const char* before;  // leaves register 0's content
        const char* y;
        int64_t trace;
    };
    const char* const made = "    push 9\n    push %log\n    call @make, 2\n";
    const std::string kept = std::string(made) + "    mov %k, r0\n";
    const Case cases[] = {
        {"the last reference", made, "1", 9393},
        {"the last reference, long", made, "long:1", 9393},
        {"a node a local keeps", kept.c_str(), "1", 3939},
        {"a node a local keeps, long", kept.c_str(), "long:1", 3939},
        {"a null object", "    mov r0, none\n", "1", 33},
        {"a null object, long", "    mov r0, none\n", "long:1", 33},
        {"a string", "    totext %d\n", "1", 33},
        {"a string, long", "    totext %d\n", "long:1", 33},
    };
    int32_t serial = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A body of the case's own, so that a run is built even where the
        // others' code is loaded again at the same address (a note that
        // starts with totext makes no run).
        std::string own =
            "own:\n    prologue 0\n    mov r1, " + std::to_string(serial++) + "\n    mov r2, r1\n    ret\n";
        std::string step = std::string(c.before) + "    add %d, " + c.y +
                           "\n    mov %e, r0\n    push %log\n    push %e\n    call @append, 2\n    mov %k, 0\n";
        auto program = [&](bool ordinary) {
            return nodeProgram("main:\n.locals args log\n    prologue 2\n    call @own, 0\n    new cell:/Log\n"
                               "    mov %log, r0\n    putfield %log, 0, 0, long:0\n    push 2\n    push %log\n"
                               "    call @note, 2\n    getfield %log, 0, 0\n    mov r1, r0\n    mov r0, 0\n    ret\n" +
                                   own +
                                   withNops("note:\n.locals d log k e\n    prologue 4\n@@" + step + step + "    ret\n",
                                            ordinary));
        };
        FinalizersOnFixture finalizers(&context);
        expectTheTraceBothWays(program, nullptr, c.trace);
    }
}

// A field add or sub moved back into its field, run where register 0
// holds what a call answered: a node register 0 alone holds is released
// (its finalizer appends its id) at that step, as on the ordinary path,
// before the field's new value is appended.
TEST_F(DecodedBodies, AFieldAddInPlaceAfterACallReleasesRegister0AtThatStep) {
    struct Case {
        const char* name;
        const char* keep;  // after the call
        const char* step;  // the operator and field, without its `mov`'s field
        const char* field;
        int64_t trace;
    };
    const Case cases[] = {
        {"an int field and an int, the node's last reference", "", "add field:0.1, 5", "field:0.1", 2540},
        {"an int field and a local", "", "add field:0.1, %n", "field:0.1", 2235},
        {"a sub", "", "sub field:0.1, 4", "field:0.1", 1622},
        {"a node a local keeps", "    mov %k, r0\n", "add field:0.1, 5", "field:0.1", 5303},
        {"a long field", "", "add field:0.2, 5", "field:0.2", 2540},
    };
    std::string shift;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        shift += "    nop\n";
        auto program = [&](bool ordinary) {
            return nodeProgram(
                "main:\n.locals args log\n    prologue 2\n" + shift +
                    "    new cell:/Log\n    mov %log, r0\n    putfield %log, 0, 0, long:0\n"
                    "    putfield %log, 0, 1, 0\n    putfield %log, 0, 2, long:0\n    enterobj %log\n"
                    "    push 2\n    push %log\n    call method:0.0, 2\n    push 3\n    push %log\n"
                    "    call method:0.0, 2\n    leaveobj\n    getfield %log, 0, 0\n    mov r1, r0\n    mov r0, 0\n"
                    "    ret\n" +
                    withNops(std::string("bump:\n.locals n log k\n    prologue 3\n@@    push %n\n    push %log\n"
                                         "    call @make, 2\n") + c.keep + "    " + c.step + "\n    mov " +
                                 c.field + ", r0\n    mov %n, r0\n    push %log\n    push %n\n"
                                 "    call @append, 2\n    ret\n",
                             ordinary),
                ".field count \"/int@/Log/count\"\n.field total \"/long@/Log/total\"\n"
                ".method bump \"/void@/Log/bump(/int,/Log)\" @bump\n");
        };
        FinalizersOnFixture finalizers(&context);
        expectTheTraceBothWays(program, nullptr, c.trace);
    }
}

// Where the thread stopped in a step into begun inside a finalizer.
std::vector<InstructionWord*>& stepStops() {
    static std::vector<InstructionWord*> positions;
    return positions;
}

// A step of a decoded body releases a node, whose finalizer stops at a
// mark; the debugger then steps into from there. Back in the body the
// thread stops before the instruction after the releasing step, as the
// ordinary path stops (the same bodies with a `nop` after the prologue).
TEST_F(DecodedBodies, AStepIntoBegunInAReleasesFinalizerStopsAfterTheReleasingStep) {
    struct Case {
        const char* name;
        const char* body;  // after `mov %d, 1`, which follows the prologue
        int after;         // the stop's instruction, counted from `mov %d, 1`
    };
    const char* const made = "    push 9\n    call @make, 1\n";
    const Case cases[] = {
        // The node in register 0 is released by the integral result written over it.
        {"an integral result", "    add %d, 1\n    mov %e, r0\n    mov r0, %e\n    ret", 4},
        {"a counted add", "    add %d, 1\n    mov %d, r0\n    mov r0, %d\n    ret", 4},
        // ... by the move of a local into register 0.
        {"a move into register 0", "    mov r0, %d\n    mov %e, 5\n    ret", 4},
    };
    ContextHooks saved = contextHooks();
    contextHooks().sendThreadsEvent = [](Context* c, const Value*, int32_t action) {
        if (action == kThreadsEventBreak) {
            // The finalizer's mark: a step into from its frame.
            stepStops().push_back(c->ip);
            c->stepMode = 3;
            c->stepDepth = static_cast<int32_t>(c->callFrames.count);
            c->stepLine = 0;
            c->stepFile = 0;
            c->stopRequested.store(0);
        } else if (action == kThreadsEventState && c->stopRequested.load()) {
            stepStops().push_back(c->ip);
            c->stepMode = 0;
            c->stopRequested.store(0);
        }
    };
    for (const Case& c : cases) {
        for (int ordinary = 0; ordinary < 2; ordinary++) {
            SCOPED_TRACE(std::string(c.name) + (ordinary ? ", ordinary" : ", decoded"));
            FinalizersOnFixture finalizers(&context);
            AttachedDebugger debugger;
            TearDown();
            SetUp();
            // Every instruction on one line (after the registry's hook went
            // in): only the change of frame stops the step.
            contextHooks().findCodeEntry = [](Runtime*, const InstructionWord*, CodeMapEntry* out) {
                out->line = 0;
                out->file = 0;
                return true;
            };
            stepStops().clear();
            runtime->setDebugger(&debugger);
            uint64_t before = decodedRunCount();
            load(".image version=5.4 appversion=1\n"
                 ".class /Node\n.method fin \"@/Node/fin()\" @fin\n.finalizer 0\n.end\n"
                 ".init\n    entry @main\n    ret\n.code\n"
                 "fin:\n    prologue 0\n    nop\n    ret\n"
                 "main:\n.locals args\n    prologue 1\n    call @f, 0\n    mov r1, r0\n    ret\n"
                 "make:\n.locals id\n    prologue 1\n    new cell:/Node\n    ret\n"
                 "f:\n.locals d e\n    prologue 2\n" + std::string(ordinary ? "    nop\n" : "") +
                 "    mov %d, 1\n" + made + c.body + "\n");
            InstructionWord* fin = codeAt(0);
            InstructionWord* f = instructionAfter(fin, 3 + 4 + 3 + 1 + ordinary);  // fin, main, make, prologue
            *instructionAfter(fin, 1) |= kBreakpointMark;
            context->runLock.lockExclusive();
            start();
            context->runLock.unlockExclusive();
            runtime->setDebugger(nullptr);
            if (!ordinary) {
                EXPECT_GT(decodedRunCount(), before) << "the body ran decoded";
            }
            EXPECT_EQ(stepStops(), (std::vector<InstructionWord*>{instructionAfter(fin, 1), instructionAfter(f, c.after)}));
            EXPECT_EQ(pendingClass(), nullptr);
        }
    }
    contextHooks() = saved;
}

// ---- element and field stores of references in bodies

// /Log's records for nodeProgram: a second field, piles (an Object[2] made
// by pilesMain), and methods that move nodes between piles as element reads
// and element and field stores of references: a pile is a list of nodes
// through their next fields, its top node an element of piles.
const char* const kPileRecords =
    ".field piles \"/Object[]@/Log/piles\"\n"
    ".method pushNode \"/void@/Log/pushNode(/Node,/int)\" @pushNode\n"
    ".method popNode \"/Node@/Log/popNode(/int)\" @popNode\n"
    ".method set \"/void@/Log/set(/Node,/int,/Log)\" @set\n"
    ".method unlink \"/void@/Log/unlink(/Node,/Log)\" @unlink\n"
    ".method copy \"/void@/Log/copy(/int,/int)\" @copy\n"
    ".method read \"/Object@/Log/read(/Object[],/int)\" @read\n";

// The bodies of kPileRecords' methods (withNops); `read` reads an array in
// a local, the others the receiver's piles. set and unlink then append 8
// and 7 to the log: a node their store releases is traced before that.
std::string pileBodies(bool ordinary) {
    return withNops("pushNode:\n.locals node pile\n    prologue 2\n@@    aload field:0.1, %pile\n"
                    "    putfield %node, 0, 1, r0\n    astore field:0.1, %pile, %node\n    ret\n"
                    "popNode:\n.locals pile top\n    prologue 2\n@@    aload field:0.1, %pile\n    mov %top, r0\n"
                    "    getfield %top, 0, 1\n    astore field:0.1, %pile, r0\n    putfield %top, 0, 1, none\n"
                    "    mov r0, %top\n    ret\n"
                    "set:\n.locals node pile log\n    prologue 3\n@@    astore field:0.1, %pile, %node\n"
                    "    push %log\n    push 8\n    call @append, 2\n    ret\n"
                    "unlink:\n.locals node log\n    prologue 2\n@@    putfield %node, 0, 1, none\n"
                    "    push %log\n    push 7\n    call @append, 2\n    ret\n"
                    "copy:\n.locals from to\n    prologue 2\n@@    aload field:0.1, %from\n"
                    "    astore field:0.1, %to, r0\n    ret\n"
                    "read:\n.locals array i\n    prologue 2\n@@    aload %array, %i\n    ret\n",
                    ordinary);
}

// main with a log whose piles are an Object[2], running `work` on it as
// the receiver, then r1 the log's trace; `work` may use %i, %x and %y. The
// piles are dropped last: nodes left on them and the log hold each other.
std::string pilesMain(const std::string& work) {
    return "main:\n.locals args log i x y\n    prologue 5\n    new cell:/Log\n    mov %log, r0\n"
           "    putfield %log, 0, 0, long:0\n    push class:9\n    push marker:11\n    push 2\n    newarray\n"
           "    putfield %log, 0, 1, r0\n    enterobj %log\n" + work +
           "\n    leaveobj\n    getfield %log, 0, 0\n    mov r1, r0\n    putfield %log, 0, 1, none\n"
           "    mov r0, 0\n    ret\n";
}

// Node `id` (an int or a local) made into r0, then `then`.
std::string made(const std::string& id, const std::string& then) {
    return "    push " + id + "\n    push %log\n    call @make, 2\n" + then + "\n";
}
const char* const kNine = "    push %log\n    push 9\n    call @append, 2\n";

// Three nodes pushed, then popped, through pushNode and popNode; r1 ends
// 3219.
std::string threeNodesThroughAPile() {
    return nodeProgram(
        pilesMain("    mov %i, 1\nfill:\n" + made("%i", "    push r0\n    push 0\n    call method:0.0, 2") +
                  "    add %i, 1\n    mov %i, r0\n    cmp %i, 4\n    jlt @fill\n    mov %i, 0\nempty:\n"
                  "    push 0\n    call method:0.1, 1\n    add %i, 1\n    mov %i, r0\n    cmp %i, 3\n"
                  "    jlt @empty\n    mov r0, 0\n" + kNine) +
            pileBodies(false),
        kPileRecords);
}

std::pair<InstructionWord*, InstructionWord*> DecodedBodies::pileBodyPrologues(const std::string& program) {
    load(program);
    // The first prologue after main's: pushNode's.
    InstructionWord* pushNode = codeAt(0);
    while ((*pushNode & kOpcodeMask) != kOpPrologue || pushNode == codeAt(0))
        pushNode = instructionAfter(pushNode, 1);
    InstructionWord* popNode = instructionAfter(pushNode, 5);
    EXPECT_EQ(*popNode & kOpcodeMask, kOpPrologue);
    return {pushNode, popNode};
}

// Bodies that read elements and store references into elements and fields,
// against the same bodies with a `nop` after the prologue: the finalizers
// of the nodes their steps release run at the same steps (the trace), and
// what they raise is the same.
TEST_F(DecodedBodies, ReferenceElementAndFieldStoresReleaseAndRaiseAsTheOrdinaryPathDoes) {
    const std::string moves =
        "    mov %i, 1\nfill:\n" + made("%i", "    push r0\n    push 0\n    call method:0.0, 2") +
        "    add %i, 1\n    mov %i, r0\n    cmp %i, 4\n    jlt @fill\n    mov %i, 0\nmove:\n"
        "    push 0\n    call method:0.1, 1\n    push r0\n    push 1\n    call method:0.0, 2\n    add %i, 1\n"
        "    mov %i, r0\n    cmp %i, 3\n    jlt @move\n    mov %i, 0\ndrop:\n    push 1\n    call method:0.1, 1\n"
        "    mov r0, 0\n" + kNine + "    add %i, 1\n    mov %i, r0\n    cmp %i, 3\n    jlt @drop";
    struct Case {
        const char* name;
        std::string work;  // pilesMain's
        int64_t trace;     // the trace both paths leave (0 when they raise)
        Class** raised;    // the exception both raise, or null
    };
    const Case cases[] = {
        // Nodes 1-3 pushed onto pile 0, each entering pushNode with
        // register 0 holding it, moved onto pile 1, then popped and dropped.
        {"nodes moved from pile to pile and dropped", moves, 192939, nullptr},
        // popNode entered while register 0 holds node 5 alone: its first
        // step, the element read, releases it.
        {"an element read releasing the node register 0 held",
         made("1", "    push r0\n    push 0\n    call method:0.0, 2") + "    mov r0, 0\n" +
             made("5", "    push 0\n    call method:0.1, 1") + "    mov r0, 0\n" + kNine,
         519, nullptr},
        {"an element store releasing the node the element held",
         made("1", "    push r0\n    push 0\n    push %log\n    call method:0.2, 3") + "    mov r0, 0\n" +
             made("2", "    push r0\n    push 0\n    push %log\n    call method:0.2, 3") + kNine + "    mov r0, 0",
         8189, nullptr},
        {"a field store of none releasing the node the field held",
         made("1", "    mov %x, r0") + "    push 2\n    push %log\n    push %x\n    call @link, 3\n    mov %y, r0\n"
                                    "    mov %x, none\n    push %y\n    push %log\n    call method:0.3, 2\n" + kNine,
         179, nullptr},
        // The run is built for piles of nodes; an int[] then takes their
        // place (dropping nodes 2 and 3): ints are read and stored.
        {"elements of another type than when the run was built",
         made("1", "    push r0\n    push 0\n    push %log\n    call method:0.2, 3") +
             "    push 0\n    push 1\n    call method:0.4, 2\n    mov r0, 0\n" +
             made("2", "    push r0\n    push 0\n    push %log\n    call method:0.2, 3") + "    mov r0, 0\n" +
             made("3", "    push r0\n    push 1\n    push %log\n    call method:0.2, 3") + "    mov r0, 0\n" + kNine +
             "    push class:/int\n    push marker:4\n    push 2\n    newarray\n    putfield %log, 0, 1, r0\n"
             "    push 7\n    push 0\n    push %log\n    call method:0.2, 3\n"
             "    push 0\n    push 1\n    call method:0.4, 2\n"
             "    getfield %log, 0, 1\n    push r0\n    push 1\n    call method:0.5, 2\n    push %log\n    push r0\n"
             "    call @append, 2",
         881892387, nullptr},
        {"a node read from an array in a local",
         made("1", "    push r0\n    push 1\n    push %log\n    call method:0.2, 3") + "    mov r0, 0\n"
         "    getfield %log, 0, 1\n    push r0\n    push 1\n    call method:0.5, 2\n    mov %x, r0\n"
         "    push %x\n    push %log\n    call method:0.3, 2\n    mov r0, 0\n" + kNine,
         879, nullptr},
        {"an element read past the end", made("1", "    push r0\n    push 2\n    call method:0.0, 2"), 0,
         &indexOutOfBoundsExceptionClass},
        {"an element store past the end after a read", "    push 0\n    push 2\n    call method:0.4, 2", 0,
         &indexOutOfBoundsExceptionClass},
    };
    FinalizersOnFixture finalizers(&context);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectTheTraceBothWays(
            [&](bool ordinary) { return nodeProgram(pilesMain(c.work) + pileBodies(ordinary), kPileRecords); },
            c.raised ? static_cast<Object*>(*c.raised) : nullptr, c.trace);
    }
}

// /Yard for nodeProgram's logMethods after kPileRecords: its piles at the
// position of /Log's, its pushNode and popNode /Log's bodies.
const char* const kYardRecords =
    ".end\n.class /Yard\n.field n \"/int@/Yard/n\"\n.field piles \"/Object[]@/Yard/piles\"\n"
    ".method pushNode \"/void@/Yard/pushNode(/Node,/int)\" @pushNode\n"
    ".method popNode \"/Node@/Yard/popNode(/int)\" @popNode\n";

// pushNode's and popNode's bodies, each run as one step where it can be,
// against the same bodies with a `nop` after the prologue: the nodes they
// release are traced at the same steps, and what they raise is the same.
TEST_F(DecodedBodies, NodesLinkedIntoAndUnlinkedFromPilesReleaseAndRaiseAsTheOrdinaryPathDoes) {
    const std::string append8 = "    push %log\n    push 8\n    call @append, 2\n";
    // Node 3 into %x, its next node 4, which %y keeps or not.
    auto linked = [](bool kept) {
        return made("4", "    mov %y, r0") + "    push 3\n    push %log\n    push %y\n    call @link, 3\n"
               "    mov %x, r0\n" + (kept ? "" : "    mov %y, none\n");
    };
    const std::string pushX = "    push %x\n    push 0\n    call method:0.0, 2\n";
    const std::string popAndDrop = "    push 0\n    call method:0.1, 1\n    mov r0, 0\n    mov %x, none\n";
    struct Case {
        const char* name;
        std::string work;  // pilesMain's
        int64_t trace;     // the trace both paths leave (0 when they raise)
        Class** raised;    // the exception both raise, or null
    };
    const Case cases[] = {
        // Register 0's node 2 goes at the element read.
        {"a node pushed while register 0 holds another", made("1", "    mov %x, r0") + made("2", pushX) +
         append8 + popAndDrop + kNine, 2819, nullptr},
        // Node 4 goes at the field store.
        {"a node pushed over the last hold of its next node", linked(false) + pushX + append8 + popAndDrop + kNine,
         4839, nullptr},
        {"a node pushed over a next node held elsewhere",
         linked(true) + pushX + append8 + "    mov %y, none\n" + popAndDrop + kNine, 8439, nullptr},
        // Register 0 ends holding the node pushed, kept in %y.
        {"a node pushed while register 0 holds an int", made("1", "    mov %x, r0") + "    mov r0, 5\n" + pushX +
         "    mov %y, r0\n" + popAndDrop + append8 + "    mov %y, none\n" + kNine, 819, nullptr},
        // The node popped first holds no other after: node 1 goes first.
        {"nodes popped, the one popped first dropped last",
         made("1", "    push r0\n    push 0\n    call method:0.0, 2") + "    mov r0, 0\n" +
             made("2", "    push r0\n    push 0\n    call method:0.0, 2") +
             "    mov r0, 0\n    push 0\n    call method:0.1, 1\n    mov %x, r0\n    push 0\n"
             "    call method:0.1, 1\n    mov r0, 0\n" + append8 + "    mov %x, none\n" + kNine,
         1829, nullptr},
        {"nodes pushed and popped by receivers of two classes",
         "    new cell:/Yard\n    mov %y, r0\n    push class:9\n    push marker:11\n    push 2\n    newarray\n"
         "    putfield %y, 0, 1, r0\n" + made("1", "    mov %x, r0") + pushX + "    enterobj %y\n" +
         made("2", "    push r0\n    push 1\n    call method:0.0, 2") + "    push 1\n    call method:0.1, 1\n"
         "    mov r0, 0\n    leaveobj\n    mov %y, none\n" + append8 + popAndDrop + kNine, 2819, nullptr},
        {"a node pushed onto none", made("1", "    mov %x, r0") + "    putfield %log, 0, 1, none\n" + pushX, 0,
         &nullPointerExceptionClass},
        {"a node popped from none", "    putfield %log, 0, 1, none\n    push 0\n    call method:0.1, 1", 0,
         &nullPointerExceptionClass},
        {"a node popped past the end", "    push 2\n    call method:0.1, 1", 0, &indexOutOfBoundsExceptionClass},
        {"a node popped from an empty pile", "    push 0\n    call method:0.1, 1", 0, &nullPointerExceptionClass},
        {"a node pushed onto an int[]",
         made("1", "    mov %x, r0") + "    push class:5\n    push marker:4\n    push 2\n    newarray\n"
         "    putfield %log, 0, 1, r0\n" + pushX, 0, &arrayStoreExceptionClass},
        // The log on its own pile (`set`, appending 8): its next field is the
        // piles, which take their own place; then none over it.
        {"a pile's top of another class, whose field holds the piles",
         std::string("    getfield %log, 0, 1\n    mov %y, r0\n    push %log\n    push 0\n    push %log\n"
         "    call method:0.2, 3\n    push 0\n    call method:0.1, 1\n    putfield %log, 0, 1, %y\n"
         "    push none\n    push 0\n    push %log\n    call method:0.2, 3\n    mov %y, none\n    mov r0, 0\n") +
             kNine,
         889, nullptr},
    };
    FinalizersOnFixture finalizers(&context);
    // The bodies lie at another address in each program: a run built for
    // the same code at the same address would be used again.
    std::string shift;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        shift += "    nop\n";
        expectTheTraceBothWays(
            [&](bool ordinary) {
                return nodeProgram(pilesMain(shift + c.work) + pileBodies(ordinary),
                                   std::string(kPileRecords) + kYardRecords);
            },
            c.raised ? static_cast<Object*>(*c.raised) : nullptr, c.trace);
    }
}

// A breakpoint mark on an element read, an element store or a field store
// of a reference in a body stops the thread there each time it runs: three
// nodes pushed, then popped.
TEST_F(DecodedBodies, AMarkOnAReferenceElementOrFieldStepStopsThereEachTimeItRuns) {
    const std::string program = threeNodesThroughAPile();
    FinalizersOnFixture finalizers(&context);
    auto [pushNode, popNode] = pileBodyPrologues(program);
    expectStopsAtEachMark(program,
                          {{"pushNode's element read", offsetAfter(pushNode, 1), 3},
                           {"pushNode's field store", offsetAfter(pushNode, 2), 3},
                           {"pushNode's element store", offsetAfter(pushNode, 3), 3},
                           {"popNode's element read", offsetAfter(popNode, 1), 3},
                           {"popNode's move of the node read", offsetAfter(popNode, 2), 3},
                           {"popNode's element store", offsetAfter(popNode, 4), 3},
                           {"popNode's store of none", offsetAfter(popNode, 5), 3}},
                          [&] { EXPECT_EQ(reg(1).payload.i64, 3219); });
}

// A mark on any instruction of pushNode's or popNode's bodies, each run as
// one step, stops the thread there each time it runs, the return's
// included: three nodes pushed, then popped.
TEST_F(DecodedBodies, AMarkInsideALinkOrUnlinkStepStopsThereEachTimeItRuns) {
    const std::string program = threeNodesThroughAPile();
    FinalizersOnFixture finalizers(&context);
    auto [pushNode, popNode] = pileBodyPrologues(program);
    expectStopsAtEachMark(program,
                          {{"pushNode's return", offsetAfter(pushNode, 4), 3},
                           {"popNode's field read", offsetAfter(popNode, 3), 3},
                           {"popNode's move into register 0", offsetAfter(popNode, 6), 3},
                           {"popNode's return", offsetAfter(popNode, 7), 3}},
                          [&] { EXPECT_EQ(reg(1).payload.i64, 3219); });
}

// /S and /T, whose second field is an array, share swap: elements i and j
// of that array swapped through a local, run as one step where it can be.
const char* const kSwapClasses =
    ".class /S\n.field n \"/int@/S/n\"\n.field v \"/Object[]@/S/v\"\n"
    ".method swap \"/void@/S/swap(/int,/int)\" @swap\n.method swaps \"/void@/S/swaps()\" @swaps\n.end\n"
    ".class /T\n.field a \"/long@/T/a\"\n.field v \"/Object[]@/T/v\"\n"
    ".method swap \"/void@/T/swap(/int,/int)\" @swap\n.method swaps \"/void@/T/swaps()\" @swaps\n.end\n";
const char* const kSwapBody =
    "swap:\n.locals i j t\n    prologue 3\n@@    aload field:0.1, %i\n    mov %t, r0\n    aload field:0.1, %j\n"
    "    astore field:0.1, %i, r0\n    astore field:0.1, %j, %t\n    ret\n";

// main makes a `receiver` holding `array` (creation arguments, three
// elements), stores `fill` (three values) into it, runs `swaps` (pairs of
// indexes) on it from the body of its `swaps` method, and leaves the
// elements in r1 to r3 and register 0 as the last swap leaves it. Then
// the bodies (kSwapBody and swaps').
std::string swapMain(const std::string& receiver, const std::string& array, const std::string& fill,
                     const std::string& swaps, const std::string& shift) {
    std::string calls;
    for (size_t at = 0; at + 1 < swaps.size(); at += 2)
        calls += std::string("    push ") + swaps[at] + "\n    push " + swaps[at + 1] + "\n    call method:0.0, 2\n";
    return "swaps:\n    prologue 0\n" + calls + "    ret\n"
           "main:\n.locals args s a\n    prologue 3\n" + shift + "    new cell:" + receiver +
           "\n    mov %s, r0\n" + array + "    newarray\n    mov %a, r0\n" + fill + "    putfield %s, 0, 1, %a\n"
           "    enterobj %s\n    mov r0, 0\n    call method:0.1, 0\n    leaveobj\n    mov %a, r0\n"
           "    getfield %s, 0, 1\n"
           "    mov %s, r0\n    aload %s, 0\n    mov r1, r0\n    aload %s, 1\n    mov r2, r0\n    aload %s, 2\n"
           "    mov r3, r0\n    mov r0, %a\n    ret\n";
}

// Swaps of two elements of a receiver field's array against the same body
// with a `nop` after the prologue: the same elements, register 0 and
// exception, whatever the array's element type, the receiver's class and
// the indexes.
TEST_F(DecodedBodies, ElementSwapsOfAFieldsArrayGiveWhatTheOrdinaryPathGives) {
    const std::string ints = "    push class:5\n    push marker:4\n    push 3\n";
    const std::string intFill = "    astore %a, 0, 10\n    astore %a, 1, 20\n    astore %a, 2, 30\n";
    struct Case {
        const char* name;
        const char* receiver;
        std::string array, fill;
        const char* swaps;  // index pairs, one digit each ('3' past the end, 'n' a negative index)
    };
    const Case cases[] = {
        {"ints", "/S", ints, intFill, "0210"},
        {"one element with itself", "/S", ints, intFill, "11"},
        {"longs", "/S", "    push class:6\n    push marker:5\n    push 3\n",
         "    astore %a, 0, long:10\n    astore %a, 1, long:20\n    astore %a, 2, long:30\n", "0221"},
        {"doubles", "/S", "    push class:8\n    push marker:7\n    push 3\n",
         "    astore %a, 0, double:1.5\n    astore %a, 1, double:2.5\n    astore %a, 2, double:3.5\n", "02"},
        {"ints in an /Object[]", "/S", "    push class:9\n    push marker:11\n    push 3\n", intFill, "0210"},
        {"a receiver of another class", "/T", ints, intFill, "0210"},
        {"past the end", "/S", ints, intFill, "0113"},
        {"the first past the end", "/S", ints, intFill, "31"},
        {"at a negative index", "/S", ints, intFill, "0n"},
        {"none", "/S", ints, intFill + "    mov %a, none\n", "01"},
    };
    std::string shift;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        shift += "    nop\n";
        std::string swaps = c.swaps;
        std::string pairs;
        for (char index : swaps)
            pairs += index == 'n' ? '9' : index;
        std::string main = swapMain(c.receiver, c.array, c.fill, pairs, shift);
        // A negative index: `push 9` becomes `push -1`.
        for (size_t at = main.find("push 9\n"); at != std::string::npos; at = main.find("push 9\n", at))
            main.replace(at, 6, "push -1");
        expectTheOrdinaryPathsResults(
            [&](bool ordinary) { return methodProgram(kSwapClasses, main, kSwapBody, ordinary); });
    }
}

// A mark on any instruction of swap's body, run as one step, stops the
// thread there each time it runs.
TEST_F(DecodedBodies, AMarkInsideASwapStepStopsThereEachTimeItRuns) {
    const std::string program =
        methodProgram(kSwapClasses,
                      swapMain("/S", "    push class:5\n    push marker:4\n    push 3\n",
                               "    astore %a, 0, 10\n    astore %a, 1, 20\n    astore %a, 2, 30\n", "021012", ""),
                      kSwapBody, false);
    load(program);
    // The third prologue: swaps', main's, then swap's.
    InstructionWord* swap = codeAt(0);
    for (int prologues = 0; (*swap & kOpcodeMask) != kOpPrologue || prologues++ < 2;)
        swap = instructionAfter(swap, 1);
    expectStopsAtEachMark(program,
                          {{"the first read", offsetAfter(swap, 1), 3},
                           {"the move", offsetAfter(swap, 2), 3},
                           {"the second read", offsetAfter(swap, 3), 3},
                           {"the first store", offsetAfter(swap, 4), 3},
                           {"the second store", offsetAfter(swap, 5), 3},
                           {"the return", offsetAfter(swap, 6), 3}},
                          [&] {
                              EXPECT_EQ(reg(1).payload.i32, 20);
                              EXPECT_EQ(reg(2).payload.i32, 10);
                              EXPECT_EQ(reg(3).payload.i32, 30);
                          });
}

// ---- loop runs that call

// /P (v int) with methods step (v += 3; answers whether v passed 10), make
// (answers a new /P) and divide (100 / v), and g(a, b) at a code address
// (a + b), each with `@@` after its prologue (withNops).
const char* const kLoopClass =
    ".class /P\n.field v \"/int@/P/v\"\n.method step \"/bool@/P/step()\" @step\n"
    ".method make \"/P@/P/make()\" @make\n.method divide \"/int@/P/divide()\" @divide\n.end\n";
const char* const kLoopMethods =
    "step:\n    prologue 0\n@@    add field:0.0, 3\n    mov field:0.0, r0\n    cmp field:0.0, 10\n    jle @small\n"
    "    mov r0, bool:1\n    ret\nsmall:\n    mov r0, bool:0\n    ret\n"
    "make:\n    prologue 0\n@@    new cell:/P\n    ret\n"
    "divide:\n    prologue 0\n@@    div 100, field:0.0\n    ret\n"
    "g:\n.locals a b\n    prologue 2\n@@    add %a, %b\n    ret\n";

// main fills %a with five /P of v 0 to 4, sets %k, %s and %i to 0, runs
// `setup`, then `loop` from the label `loop` (after a `nop` when
// `ordinary`), and leaves %s, %k and %i in r1 to r3.
std::string callingLoopProgram(const std::string& setup, const std::string& loop, bool ordinary) {
    return methodProgram(kLoopClass,
                         withNops("main:\n.locals args a i k s p\n    prologue 6\n    push class:9\n"
                                  "    push marker:11\n    push 5\n    newarray\n    mov %a, r0\n    mov %i, 0\n"
                                  "fill:\n    new cell:/P\n    mov %p, r0\n    putfield %p, 0, 0, %i\n"
                                  "    astore %a, %i, %p\n    add %i, 1\n    mov %i, r0\n    cmp %i, 5\n    jlt @fill\n"
                                  "    mov %k, 0\n    mov %s, 0\n    mov %i, 0\n" +
                                      setup + "loop:\n@@" + loop +
                                      "\n    mov r1, %s\n    mov r2, %k\n    mov r3, %i\n    ret\n",
                                  ordinary),
                         kLoopMethods, ordinary);
}

// Passes over the elements calling a method of each (as bounce's loop).
const char* const kStepLoop =
    "    aload %a, %i\n    mov %p, r0\n    enterobj %p\n    call method:0.0, 0\n    leaveobj\n    cmp r0, bool:1\n"
    "    jne @still\n    add %s, 1\n    mov %s, r0\nstill:\n    add %i, 1\n    mov %i, r0\n    cmp %i, 5\n"
    "    jlt @loop\n    add %k, 1\n    mov %k, r0\n    mov %i, 0\n    cmp %k, 4\n    jlt @loop";

// Loops whose runs call methods and code addresses and enter and leave
// objects, against the same loops with a `nop` at their head and after
// each prologue (no run starts there): the same registers and pending
// exception, whatever the calls answer and raise.
TEST_F(DecodedLoops, LoopsThatCallGiveWhatTheOrdinaryPathGives) {
    struct Case {
        const char* name;
        const char* setup;
        const char* loop;
    };
    const Case cases[] = {
        {"method calls on the elements of an Object[]", "", kStepLoop},
        // The object a call answers is in register 0 at the add after it.
        {"a method answering an object, then an add", "",
         "    aload %a, %i\n    enterobj r0\n    call method:0.1, 0\n    leaveobj\n    add %s, 1\n    mov %s, r0\n"
         "    add %i, 1\n    mov %i, r0\n    cmp %i, 5\n    jlt @loop"},
        {"none among the elements", "    astore %a, 3, none\n", kStepLoop},
        {"a call at a code address with pushed arguments", "",
         "    push %i\n    push %s\n    call @g, 2\n    mov %s, r0\n    add %i, 1\n    mov %i, r0\n    cmp %i, 50\n"
         "    jlt @loop"},
        // The last element's v is 0: its call raises, caught in main.
        {"a raise inside a method the loop calls", "    mov %i, 4\n    catch class:20, @caught\n    try none, 0\n",
         "    aload %a, %i\n    enterobj r0\n    call method:0.2, 0\n    leaveobj\n    add %s, r0\n    mov %s, r0\n"
         "    sub %i, 1\n    mov %i, r0\n    cmp %i, 0\n    jge @loop\ncaught:\n    endtry 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectTheOrdinaryPathsResults([&](bool ordinary) { return callingLoopProgram(c.setup, c.loop, ordinary); });
    }
}

// A breakpoint mark on a step of a loop run that calls (the enterobj, the
// method call, the step after it, the leaveobj) stops the thread there on
// every pass: 4 passes over 5 elements.
TEST_F(DecodedLoops, AMarkOnACallingLoopsStepStopsThereOnEveryPass) {
    const std::string program = callingLoopProgram("", kStepLoop, false);
    load(program);
    // The loop's first instruction: main's 18 before it.
    InstructionWord* loop = instructionAfter(codeAt(0), 18);
    ASSERT_EQ(*loop & kOpcodeMask, kOpArrayLoad);
    ASSERT_EQ(*instructionAfter(loop, 2) & kOpcodeMask, kOpEnterObject);
    expectStopsAtEachMark(program,
                          {{"enterobj", offsetAfter(loop, 2), 20},
                           {"the method call", offsetAfter(loop, 3), 20},
                           {"leaveobj", offsetAfter(loop, 4), 20},
                           {"the compare after it", offsetAfter(loop, 5), 20}},
                          [&] { EXPECT_EQ(reg(1).payload.i32, 8); });
}

// A loop run whose leaveobj drops the last reference to the receiver a
// call answered runs its finalizer at the same point as the ordinary path
// (each node's id after the 9 the loop appends), and a raise inside a call
// it makes unwinds as there.
TEST_F(DecodedLoops, ALoopRunThatCallsReleasesAndRaisesAsTheOrdinaryPathDoes) {
    struct Case {
        const char* name;
        const char* loop;
        int64_t trace;
        Class** raised;
    };
    const Case cases[] = {
        {"the receiver released at leaveobj",
         "    push %i\n    push %log\n    call @make, 2\n    enterobj r0\n    push %log\n    push 9\n"
         "    call @append, 2\n    leaveobj\n    add %i, 1\n    mov %i, r0\n    cmp %i, 4\n    jlt @loop",
         9192939, nullptr},
        // tenth(0) on the fourth pass.
        {"a raise in a call", "    push %log\n    push %i\n    call @append, 2\n    push %i\n    call @tenth, 1\n"
         "    sub %i, 1\n    mov %i, r0\n    cmp %i, 0\n    jge @loop",
         0, &divByZeroExceptionClass},
    };
    auto program = [](const Case& c, bool ordinary) {
        return nodeProgram(std::string("main:\n.locals args i x a log k\n    prologue 6\n    new cell:/Log\n"
                                       "    mov %log, r0\n    putfield %log, 0, 0, long:0\n    mov %i, 1\n") +
                           (c.raised ? "    mov %i, 3\n" : "") + "loop:\n" + (ordinary ? "    nop\n" : "") + c.loop +
                           "\n    push %log\n    push 9\n    call @append, 2\n"
                           "    getfield %log, 0, 0\n    mov r1, r0\n    mov r2, %i\n    mov r0, 0\n    ret\n"
                           "tenth:\n.locals n\n    prologue 1\n    div 10, %n\n    ret\n");
    };
    FinalizersOnFixture finalizers(&context);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectTheTraceBothWays([&](bool ordinary) { return program(c, ordinary); },
                               c.raised ? static_cast<Object*>(*c.raised) : nullptr, c.trace);
    }
}

// A body run that does not take references (its remainder writes register
// 0 as if it held none), entered while register 0 holds the last reference
// to a node at an enterobj before a method call: the node is released
// where the ordinary path releases it, at the callee's first write of
// register 0 (9 before the body's 5).
TEST_F(DecodedBodies, AnEnterobjBeforeACallTakesTheReferenceRegister0HoldsAtEntry) {
    auto program = [](bool ordinary) {
        return nodeProgram("main:\n.locals args log\n    prologue 2\n    new cell:/Log\n    mov %log, r0\n"
                           "    putfield %log, 0, 0, long:0\n    push 9\n    push %log\n    call @make, 2\n"
                           "    push %log\n    call @note, 1\n    getfield %log, 0, 0\n    mov r1, r0\n    mov r0, 0\n"
                           "    ret\n"
                           "five:\n    prologue 0\n    mov r0, 12\n    ret\n" +
                               withNops("note:\n.locals log\n    prologue 1\n@@    enterobj %log\n"
                                        "    call method:0.0, 0\n    leaveobj\n    rem r0, 7\n    push %log\n"
                                        "    push r0\n    call @append, 2\n    ret\n",
                                        ordinary),
                           ".method five \"/int@/Log/five()\" @five\n");
    };
    FinalizersOnFixture finalizers(&context);
    expectTheTraceBothWays(program, nullptr, 95);
}

// ---- array creation in bodies

// Bodies that make an array (`push class; push marker; push X; newarray`,
// one step when decoded) against the same bodies with a `nop` after the
// prologue: the same array (length, element type and class), the same
// storage counted and the value stack left alike, whatever the class, the
// length and its operand.
TEST_F(DecodedBodies, ArrayCreationStepsMakeWhatTheOrdinaryPathMakes) {
    const std::string objects = "    push class:9\n    push marker:11\n    push %n\n    newarray";
    struct Case {
        const char* name;
        const char* argument;  // f's n
        std::string body;      // leaves the array in r0
    };
    const Case cases[] = {
        {"Object[] of a local's length", "3", objects},
        {"an empty Object[]", "0", objects},
        {"the longest small Object[]", "15", objects},
        {"an Object[] longer than the small ones", "16", objects},
        {"String[] of an int's length", "0", "    push class:10\n    push marker:9\n    push 5\n    newarray"},
        {"Object[] of a register's length", "7",
         "    mov r2, %n\n    push class:9\n    push marker:11\n    push r2\n    newarray"},
        {"int[]", "4", "    push class:5\n    push marker:4\n    push %n\n    newarray"},
        {"a long length", "long:3", objects},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string seen[2];
        for (int ordinary = 0; ordinary < 2; ordinary++) {
            TearDown();
            SetUp();
            uint64_t before = decodedRunCount();
            int64_t storageBefore = arrayStorageBytes.load();
            run(bodyProgram(std::string("    push ") + c.argument + "\n    call @f, 1", "n", 1, c.body + "\n    ret",
                            ordinary != 0));
            if (!ordinary) {
                EXPECT_GT(decodedRunCount(), before) << "the body ran decoded";
            }
            auto nameOf = [](Object* k) {
                const ByteString& name = static_cast<Class*>(k)->name;
                return std::string(name.data, name.length);
            };
            Object* raised = pendingClass();
            seen[ordinary] = (raised ? nameOf(raised) : std::string("-")) + " stack " +
                             std::to_string(context->stack->top) + " storage " +
                             std::to_string(arrayStorageBytes.load() - storageBefore);
            Object* made = reg(1).tag == kTagObject ? asObject(reg(1).payload.object) : nullptr;
            if (made && made->isArray()) {
                auto* array = static_cast<Array*>(made);
                seen[ordinary] += " length " + std::to_string(array->size()) + " type " +
                                  std::to_string(array->elementType()) + " class " + nameOf(array->elementClass);
            }
        }
        EXPECT_EQ(seen[0], seen[1]);
    }
}

// A creation step over the last reference to a node in register 0
// releases it there, as newarray does (its finalizer traces 9 before the
// body's 3); the array made holds the nodes stored in it and releases them
// in order when it goes (7 and 8 after the body's 4, before its 5).
TEST_F(DecodedBodies, ArrayCreationReleasesRegister0AndItsElementsAsTheOrdinaryPathDoes) {
    auto program = [](bool ordinary) {
        auto append = [](int digit) { return "    push %log\n    push " + std::to_string(digit) + "\n    call @append, 2\n"; };
        auto node = [](int id) { return "    push " + std::to_string(id) + "\n    push %log\n    call @make, 2\n"; };
        return nodeProgram("main:\n.locals args log\n    prologue 2\n    new cell:/Log\n    mov %log, r0\n"
                           "    putfield %log, 0, 0, long:0\n    push %log\n    call @note, 1\n"
                           "    getfield %log, 0, 0\n    mov r1, r0\n    mov r0, 0\n    ret\n" +
                           withNops("note:\n.locals log a\n    prologue 2\n@@" + node(9) +
                                        "    push class:9\n    push marker:11\n    push 2\n    newarray\n"
                                        "    mov %a, r0\n" + append(3) + node(7) + "    astore %a, 0, r0\n" +
                                        node(8) + "    astore %a, 1, r0\n    mov r0, 0\n" + append(4) +
                                        "    mov %a, 0\n" + append(5) + "    ret\n",
                                    ordinary));
    };
    FinalizersOnFixture finalizers(&context);
    expectTheTraceBothWays(program, nullptr, 934785);
}

// A tree of arrays built by a recursive body (a leaf's length the
// remainder of its seed, as the decoded remainder gives it) holds the
// same storage as the ordinary path's, and gives all of it back when the
// registers holding it let it go; each inner array holds its children in
// order.
TEST_F(DecodedBodies, ATreeOfArraysIsCountedAndGivenBackAsTheOrdinaryPathDoes) {
    const char* const body =
        "    cmp %depth, 1\n    jne @inner\n    mul %seed, 7\n    rem r0, 10\n    push class:9\n"
        "    push marker:11\n    push r0\n    newarray\n    ret\ninner:\n    push class:9\n    push marker:11\n"
        "    push 3\n    newarray\n    mov %array, r0\n    mov %i, 0\nchildren:\n    sub %depth, 1\n"
        "    push r0\n    add %seed, %i\n    push r0\n    call @f, 2\n    astore %array, %i, r0\n    add %i, 1\n"
        "    mov %i, r0\n    cmp %i, 3\n    jlt @children\n    mov r0, %array\n    ret";
    int64_t held[2];
    std::string shape[2];
    for (int ordinary = 0; ordinary < 2; ordinary++) {
        TearDown();
        SetUp();
        uint64_t before = decodedRunCount();
        int64_t storageBefore = arrayStorageBytes.load();
        uint64_t countedBefore = countedBytes.load();
        run(bodyProgram("    push 4\n    push 5\n    call @f, 2", "depth seed array i", 4, body, ordinary != 0));
        ASSERT_EQ(pendingClass(), nullptr);
        if (!ordinary) {
            EXPECT_GT(decodedRunCount(), before) << "the body ran decoded";
        }
        held[ordinary] = arrayStorageBytes.load() - storageBefore;
        // The leaves' lengths, depth first.
        std::function<void(const Value&)> walk = [&](const Value& v) {
            auto* array = static_cast<Array*>(asObject(v.payload.object));
            for (int64_t i = 0; i < array->size(); i++)
                if (array->cells()[i].tag == kTagObject)
                    walk(array->cells()[i]);
            shape[ordinary] += std::to_string(array->size()) + " ";
        };
        ASSERT_EQ(reg(1).tag, kTagObject);
        walk(reg(1));
        r0().clear();
        reg(1).clear();
        EXPECT_EQ(arrayStorageBytes.load(), storageBefore);
        EXPECT_EQ(countedBytes.load(), countedBefore);
    }
    EXPECT_EQ(held[0], held[1]);
    EXPECT_EQ(shape[0], shape[1]);
}

// fill(log): node 8 into %x; an array made into %a; nodes 1-3 stored
// into it after their calls (the add after each releases register 0's
// count); nodes 4-6 stored over them (each store releases the node the
// element held, traced before the 9 appended after it); node 7 made, a
// field of %x stored (register 0 left alone) and an add moved back into
// its local releasing node 7 over register 0 (traced before a 9); node 6
// likewise, released by a sub. With `@@` after the prologue and at the
// loop heads (withNops).
std::string storesAfterCalls(const std::string& arrayClass, int32_t bound, bool ordinary) {
    return nodeProgram("main:\n.locals args log\n    prologue 2\n    new cell:/Log\n    mov %log, r0\n"
                       "    putfield %log, 0, 0, long:0\n    push %log\n    call @fill, 1\n    getfield %log, 0, 0\n"
                       "    mov r1, r0\n    mov r0, 0\n    ret\n" +
                       withNops("fill:\n.locals log a i x\n    prologue 4\n@@    push 8\n    push %log\n"
                                "    call @make, 2\n    mov %x, r0\n    push " + arrayClass + "\n    push 4\n"
                                "    newarray\n    mov %a, r0\n    mov %i, 1\nfirst:\n@@    push %i\n"
                                "    push %log\n    call @make, 2\n    astore %a, %i, r0\n    add %i, 1\n"
                                "    mov %i, r0\n    cmp %i, 4\n    jlt @first\n    mov %i, 1\nsecond:\n@@"
                                "    add %i, 3\n    push r0\n    push %log\n    call @make, 2\n"
                                "    astore %a, %i, r0\n    push %log\n    push 9\n    call @append, 2\n"
                                "    add %i, 1\n    mov %i, r0\n    cmp %i, " + std::to_string(bound) + "\n"
                                "    jlt @second\n    push 7\n    push %log\n    call @make, 2\n"
                                "    putfield %x, 0, 0, 5\n    add %i, 1\n    mov %i, r0\n    push %log\n"
                                "    push 9\n    call @append, 2\n    push 6\n    push %log\n    call @make, 2\n"
                                "    putfield %x, 0, 0, 5\n    sub %i, 1\n    push %log\n    push 9\n"
                                "    call @append, 2\n    ret\n",
                                ordinary));
}
const char* const kObjects = "class:9\n    push marker:11";

// storesAfterCalls against the same body with its runs defeated: the
// nodes released at the same steps (the trace), and what the stores raise
// is the same.
TEST_F(DecodedBodies, ReferenceStepsAfterCallsReleaseAndRaiseAsTheOrdinaryPathDoes) {
    struct Case {
        const char* name;
        const char* arrayClass;
        int32_t bound;
        int64_t trace;
        Class** raised;
    };
    const Case cases[] = {
        {"nodes stored after calls, over nodes and released by the steps after", kObjects, 4, 19293979695456,
         nullptr},
        {"an element store past the end after a call", kObjects, 5, 0, &indexOutOfBoundsExceptionClass},
        {"a node stored into an int[] after a call", "class:5\n    push marker:4", 4, 0,
         &arrayStoreExceptionClass},
    };
    FinalizersOnFixture finalizers(&context);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectTheTraceBothWays([&](bool ordinary) { return storesAfterCalls(c.arrayClass, c.bound, ordinary); },
                               c.raised ? static_cast<Object*>(*c.raised) : nullptr, c.trace);
    }
}

// main (pilesMain) storing `value` (an operand, or %x holding node 1) into
// element `index` of `array` (%y holding the piles, or none) through put,
// a body whose run stores a local's array at a local index (withNops),
// then dropping node 1 and appending 9; the piles are dropped last. Each
// program's put differs (r2 set to a serial number): a run built for an
// earlier program loaded at the same address is not taken again.
std::string storeThroughPut(const std::string& array, const std::string& index, const std::string& value,
                            bool ordinary) {
    static int serial = 0;
    const std::string put = "put:\n.locals a i v\n    prologue 3\n@@    astore %a, %i, %v\n    mov r2, " +
                            std::to_string(serial++) + "\n    ret\n";
    return nodeProgram(pilesMain(made("1", "    mov %x, r0") + "    getfield %log, 0, 1\n    mov %y, r0\n"
                                 "    push " + array + "\n    push " + index + "\n    push " + value +
                                 "\n    call @put, 3\n    push " + array + "\n    push " + index + "\n    push none\n"
                                 "    call @put, 3\n    mov r0, 0\n    mov %x, none\n" + kNine) +
                           withNops(put, ordinary) +
                           pileBodies(ordinary),
                       kPileRecords);
}

// Element stores into a local's array against the same body with its run
// defeated: the node each store releases is traced at the same step, and
// what they raise is the same.
TEST_F(DecodedBodies, StoresIntoALocalsArrayReleaseAndRaiseAsTheOrdinaryPathDoes) {
    struct Case {
        const char* name;
        const char* array;
        const char* index;
        const char* value;
        int64_t trace;
        Class** raised;
    };
    const Case cases[] = {
        {"a node stored, then none over it", "%y", "1", "%x", 19, nullptr},
        {"at a long index", "%y", "long:1", "%x", 19, nullptr},
        {"an int into an /Object[]", "%y", "0", "5", 19, nullptr},
        {"past the end", "%y", "2", "%x", 0, &indexOutOfBoundsExceptionClass},
        {"at a negative index", "%y", "-1", "%x", 0, &indexOutOfBoundsExceptionClass},
        {"into a none array", "none", "0", "%x", 0, &nullPointerExceptionClass},
    };
    FinalizersOnFixture finalizers(&context);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectTheTraceBothWays([&](bool ordinary) { return storeThroughPut(c.array, c.index, c.value, ordinary); },
                               c.raised ? static_cast<Object*>(*c.raised) : nullptr, c.trace);
    }
}

// A breakpoint mark on the store into a local's array stops the thread
// there each time the body runs.
TEST_F(DecodedBodies, AMarkOnAStoreIntoALocalsArrayStopsThereEachTimeItRuns) {
    const std::string program = storeThroughPut("%y", "1", "%x", false);
    FinalizersOnFixture finalizers(&context);
    load(program);
    // put's store: the first element store in the code.
    InstructionWord* store = codeAt(0);
    while ((*store & kOpcodeMask) != kOpArrayStore)
        store = instructionAfter(store, 1);
    ASSERT_EQ(*instructionAfter(store, 2) & kOpcodeMask, kOpReturn);
    expectStopsAtEachMark(program, {{"put's store", offsetAfter(store, 0), 2}},
                          [&] { EXPECT_EQ(reg(1).payload.i64, 19); });
}

// A breakpoint mark on a step that takes register 0's reference after a
// creation or a call, or on the step releasing it, stops the thread there
// each time it runs.
TEST_F(DecodedBodies, AMarkOnAStepTakingOrReleasingAReferenceAfterACallStopsThereEachTimeItRuns) {
    const std::string program = storesAfterCalls(kObjects, 4, false);
    FinalizersOnFixture finalizers(&context);
    load(program);
    InstructionWord* fill = codeAt(0);
    while ((*fill & kOpcodeMask) != kOpPrologue || fill == codeAt(0))
        fill = instructionAfter(fill, 1);
    ASSERT_EQ(*instructionAfter(fill, 14) & kOpcodeMask, kOpArrayStore);
    expectStopsAtEachMark(program,
                          {{"the creation's move", offsetAfter(fill, 9), 1},
                           {"the int moved over the creation", offsetAfter(fill, 10), 1},
                           {"the first store after a call", offsetAfter(fill, 14), 3},
                           {"the add after it", offsetAfter(fill, 15), 3},
                           {"the store over a node", offsetAfter(fill, 24), 3},
                           {"the field store after a call", offsetAfter(fill, 35), 1},
                           {"the add after it", offsetAfter(fill, 36), 1},
                           {"the move after that add", offsetAfter(fill, 37), 1},
                           {"the sub after the second field store", offsetAfter(fill, 45), 1}},
                          [&] { EXPECT_EQ(reg(1).payload.i64, 19293979695456); });
}

// A breakpoint mark on any of a creation step's four instructions stops
// the thread there each time the body runs: f(3) runs 4 times.
TEST_F(DecodedBodies, AMarkOnACreationStepsInstructionStopsThereEachTimeItRuns) {
    const std::string program =
        bodyProgram("    push 3\n    call @f, 1", "n", 1,
                    "    cmp %n, 0\n    jeq @end\n    push class:9\n    push marker:11\n    push %n\n    newarray\n"
                    "    sub %n, 1\n    push r0\n    call @f, 1\n    ret\nend:\n    mov r0, 6\n    ret",
                    false);
    load(program);
    InstructionWord* f = instructionAfter(codeAt(0), 5);  // main: prologue, push, call, mov, ret
    ASSERT_EQ(*f & kOpcodeMask, kOpPrologue);
    expectStopsAtEachMark(program,
                          {{"the class's push", offsetAfter(f, 3), 3},
                           {"the marker's push", offsetAfter(f, 4), 3},
                           {"the length's push", offsetAfter(f, 5), 3},
                           {"newarray", offsetAfter(f, 6), 3}},
                          [&] { EXPECT_EQ(reg(1).payload.i32, 6); });
}

// A group of its own, run after the others: the runs its loops build take no
// slot of the runs' table that the others' loops need.
class DecodedAddressMarks : public DecodedLoops {};

// Register 0 takes an address at the end of the third pass: from the next,
// a counted long result moved into a local takes its address marks as the
// move one by one does.
TEST_F(DecodedAddressMarks, CountedLongResultsTakeRegister0sAddressMarksAsTheOrdinaryPathDoes) {
    const char* loops[] = {
        "    add %s, %i\n    mov %s, r0",
        "    add %s, 3\n    mov %s, r0",
        "    sub %s, %i\n    mov %stop, r0",
    };
    for (const char* loop : loops) {
        SCOPED_TRACE(loop);
        std::string seen[2];
        for (int ordinary = 0; ordinary < 2; ordinary++) {
            TearDown();
            SetUp();
            uint64_t before = decodedRunCount();
            run(mainWith(std::string("    mov %a, \"text\"\n    mov %i, 0\n    mov %s, long:10\n    mov %stop, long:0\n"
                                     "loop:\n") +
                         (ordinary ? "    nop\n" : "") + loop +
                         "\n    cmp %i, 2\n    jne @same\n    nativeaddr %a\nsame:\n    add %i, 1\n    mov %i, r0\n"
                         "    cmp %i, 6\n    jlt @loop\n    mov r1, %s\n    mov r2, %stop\n    mov r3, %i"));
            EXPECT_EQ(pendingClass(), nullptr);
            if (!ordinary) {
                EXPECT_GT(decodedRunCount(), before) << "the loop ran decoded";
            }
            for (int i = 0; i < 4; i++) {
                const Value& v = reg(i);
                seen[ordinary] += std::to_string(v.tag) + "/" + std::to_string(v.flags & kAddressFlags) + "/" +
                                  std::to_string(v.length) + "/" + std::to_string(v.payload.bits) + " ";
            }
        }
        EXPECT_EQ(seen[0], seen[1]);
    }
}

} // namespace
// Two field reads of locals' objects, each moved into a local, one after
// the other: in a run that takes references the first step takes the
// label that runs both, the second stays a step of its own; in one that
// does not, both stay readFieldMove steps.
TEST(DecodedRuns, TwoFieldReadsMovedIntoLocalsRunAsOneStepWhereTheRunTakesReferences) {
    DecodedLabels labels =
        labelsOwning({&DecodedLabels::readField, &DecodedLabels::readFieldLocal, &DecodedLabels::compareNone,
                      &DecodedLabels::readFieldMove, &DecodedLabels::readFieldMoveTwice});
    labels.referenceRuns = true;
    int32_t first = 9300;
    for (bool withOperator : {false, true}) {
        SCOPED_TRACE(withOperator ? "a run with an operator" : "a run of reads and compares");
        Code code;
        // Past the start of the code, where the other tests' runs take the table's slots.
        code.emit(kOpReturn, {});
        code.emit(kOpReturn, {});
        uint64_t start = code.emit(kOpMove, {local(3), integer(first++)});  // no other run starts with it
        uint64_t read = code.emit(kOpGetField, {local(0), integer(0), integer(1)});
        code.emit(kOpMove, {local(0), register0});
        uint64_t second = code.emit(kOpGetField, {local(1), integer(0), integer(1)});
        code.emit(kOpMove, {local(1), register0});
        code.emit(kOpCompare, {local(0), none});
        code.emit(kOpJumpEqual, {{kOperandCodeValue, 0}});
        if (withOperator)
            code.emit(kOpAdd, {local(2), integer(1)});
        code.emit(kOpReturn, {});
        DecodedStep* step = decodedRunAt(code.at(start), labels);
        ASSERT_NE(step, nullptr);
        step = step->following;
        EXPECT_EQ(step->at, code.at(read));
        EXPECT_EQ(step->handler, withOperator ? labels.readFieldMove : labels.readFieldMoveTwice);
        EXPECT_EQ(step->following->at, code.at(second));
        EXPECT_EQ(step->following->handler, labels.readFieldMove);
    }
}


// A walk's loop (`cmp %y, none; jeq; cmp %x, none; jeq`, the two reads
// moved into %x and %y, a jump back to the first compare): the first
// read's step has the loop's head as its branchStep. Not where a compare
// reads another local, where its branch is taken for a node, or where the
// jump goes back elsewhere.
TEST(DecodedRuns, AWalksLoopHeadIsTheBranchStepOfItsTwoReads) {
    DecodedLabels labels = labelsOwning({&DecodedLabels::readField, &DecodedLabels::readFieldLocal,
                                         &DecodedLabels::compareNone, &DecodedLabels::readFieldMove,
                                         &DecodedLabels::readFieldMoveTwice, &DecodedLabels::jump,
                                         &DecodedLabels::jumpBack});
    labels.referenceRuns = true;
    struct Case {
        const char* name;
        int32_t firstCompared;
        uint32_t headBranch;
        bool backToSecondCompare;
        bool walk;
    };
    const Case cases[] = {
        {"a walk's loop", 1, kOpJumpEqual, false, true},
        {"a compare of a local the reads do not write", 2, kOpJumpEqual, false, false},
        {"a branch taken for a node", 1, kOpJumpNotEqual, false, false},
        {"a jump back to the second compare", 1, kOpJumpEqual, true, false},
    };
    int32_t first = 9400;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Code code;
        // Past the start of the code, where the other tests' runs take the table's slots.
        code.emit(kOpReturn, {});
        code.emit(kOpReturn, {});
        uint64_t start = code.emit(kOpMove, {local(3), integer(first++)});  // no other run starts with it
        uint64_t head = code.emit(kOpCompare, {local(c.firstCompared), none});
        code.emit(c.headBranch, {{kOperandCodeValue, 0}});
        uint64_t second = code.emit(kOpCompare, {local(0), none});
        code.emit(kOpJumpEqual, {{kOperandCodeValue, 0}});
        uint64_t read = code.emit(kOpGetField, {local(0), integer(0), integer(1)});
        code.emit(kOpMove, {local(0), register0});
        code.emit(kOpGetField, {local(1), integer(0), integer(1)});
        code.emit(kOpMove, {local(1), register0});
        uint64_t back = code.words.size() * 4;
        uint64_t target = c.backToSecondCompare ? second : head;
        code.emit(kOpJump, {{kOperandCodeValue, static_cast<uint64_t>(-int64_t(back + 16 - target))}});
        code.emit(kOpReturn, {});
        DecodedStep* step = decodedRunAt(code.at(start), labels);
        ASSERT_NE(step, nullptr);
        DecodedStep* headStep = step->following;
        while (step->at != code.at(read) && step->handler != kLabels.leave)
            step = step->following;
        ASSERT_EQ(step->at, code.at(read));
        EXPECT_EQ(step->handler, labels.readFieldMoveTwice);
        EXPECT_EQ(step->following->following->handler, labels.jumpBack);
        EXPECT_EQ(step->branchStep, c.walk ? headStep : nullptr);
    }
}

} // namespace mrvm
