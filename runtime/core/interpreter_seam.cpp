/*
 * Keeps the installed interpreter in one atomic pointer that is never null: installing null stores
 * returnAtOnce instead, so interpret calls through it without a check, whichever thread swaps it.
 */
#include "runtime/core/interpreter_seam.h"

#include <atomic>

namespace mrvm {

InstructionWord haltInstruction[4] = {kOpHalt, 0, 0, 0};
InstructionWord idleInstruction[4] = {kOpHalt, 0, 0, 0};

namespace {

int32_t returnAtOnce(Context*) { return 0; }

std::atomic<InterpretFunction> installed{returnAtOnce};

} // namespace

int32_t interpret(Context* context) {
    return installed.load(std::memory_order_acquire)(context);
}

InterpretFunction setInterpreter(InterpretFunction function) {
    return installed.exchange(function ? function : returnAtOnce, std::memory_order_acq_rel);
}

} // namespace mrvm
