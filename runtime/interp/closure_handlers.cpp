// Closure environments: a method body moves its frame onto a value stack of
// its own (54), which an object can hold (55) so that the cells outlive the
// call; code on that object reaches them through closure-cell operands. The
// body's return (5, in the loop) brings the caller's stack back. 57 closes a
// block frame.
#include "runtime/core/closure.h"
#include "runtime/core/object.h"
#include "runtime/core/operands.h"
#include "runtime/core/runtime.h"
#include "runtime/interp/handlers.h"

namespace mrvm {

namespace {

// The frames below move: a return from the current call no longer finds
// its caller's cells where the call left them.
void forgetCallerWindow(Context* c) {
    if (c->callFrames.count)
        c->callFrames.items[c->callFrames.count - 1].windowCount = 0;
}

// 54 local-count: push the current stack on the closure stack, continue on
// a new one that holds a copy of the current frame (which leaves the old
// stack), then as the method prologue with the given local count.
int32_t openEnvironment(Context* c, uint32_t, CallRequest&) {
    Closesure* previous = c->stack;
    Closesure* environment = c->runtime->newClosure();
    if (!environment) {
        // Running on without a stack of its own would let the body's return
        // take a caller's stack off the closure stack.
        c->throwOutOfMemory();
        return kContinue;
    }
    c->savedStacks.push(previous);
    forgetCallerWindow(c);
    environment->attachTo(c);
    environment->dropExternal();  // the context's reference keeps it
    environment->enterFrame(0);
    c->stack = environment;

    for (uint64_t i = previous->base; i < previous->top; i++)
        environment->pushValue(previous->cellAt(i));
    previous->leaveFrame();

    int32_t locals = operandAt(c->ip, 0).low();
    c->pushFrameObject();
    environment->reserveFrame(locals < 0 ? 0 : static_cast<uint64_t>(locals));
    return kContinue;
}

// 55: an object receiver holds the current stack as its closure cells.
int32_t bindEnvironment(Context* c, uint32_t, CallRequest&) {
    const Value& r = c->receiver;
    if (r.tag == kTagObject && r.payload.object) {
        if (Object* object = asObject(r.payload.object))
            object->setClosure(c->stack);
    }
    return kContinue;
}

// 57: pops the current frame and restores the previous frame base.
int32_t closeBlockFrame(Context* c, uint32_t, CallRequest&) {
    forgetCallerWindow(c);
    c->stack->leaveFrame();
    return kContinue;
}

} // namespace

void addClosureHandlers(OutlineTable& table) {
    table.set<openEnvironment>(kOpClosure);
    table.set<bindEnvironment>(kOpBindClosure);
    table.set<closeBlockFrame>(kOpEndFrame);
}

} // namespace mrvm
