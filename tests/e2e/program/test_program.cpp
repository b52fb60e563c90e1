// Tessar with one more native class, /_test_ (id 250), for end-to-end cases
// that need natives the library does not have: a native that raises, one that
// calls back into merle code (plainly, or inside a protected call of the
// native's own). Images call its statics by raw key:
// 0x00FA001A000000NN for static position NN (see kTestEntries).
#include <cstdio>
#include <vector>

#include "platform/system.h"
#include "runtime/core/class_registry.h"
#include "runtime/core/closure.h"
#include "runtime/core/context.h"
#include "runtime/interp/interpreter.h"
#include "runtime/loader/launcher.h"
#include "runtime/loader/native_registry.h"
#include "runtime/loader/native_tables.h"
#include "runtime/loader/program_entry.h"
#include "tests/e2e/program/thread_natives.h"

namespace {

using namespace mrvm;

// S0 raise(String): /IllegalArgumentException with the text.
void testRaise(Context* c, Value&, const ArgumentWindow& args, Value&) {
    const char* text = "raised";
    if (args.count && args[0].tag == kTagString && args[0].payload.text)
        text = args[0].payload.text;
    c->throwIllegalArgument(text);
}

// S1 invoke(long address): runs the merle method at the code address with
// no arguments and prints invoke's answer.
void testInvoke(Context* c, Value&, const ArgumentWindow& args, Value& result) {
    if (!args.count || args[0].tag != kTagLong)
        return;
    auto* method = static_cast<MethodDescriptor*>(args[0].payload.address);
    int32_t answer = c->invoke(method, 0, result);
    std::printf("invoke answered %d\n", answer);
    std::fflush(stdout);
}

// S2 invokeCaught(long address): as invoke, inside a protected call of the
// native's own (a try frame at the native's nesting level that takes every
// /Exception), as native libraries make them. The frame goes afterwards and
// an exception it took is dropped.
void testInvokeCaught(Context* c, Value&, const ArgumentWindow& args, Value& result) {
    if (!args.count || args[0].tag != kTagLong)
        return;
    // Where the dispatch points ip when the frame takes an exception; the
    // native returns instead of running it.
    static InstructionWord landing[4] = {kOpHalt, 0, 0, 0};
    TryFrame* frame = TryFrame::create();
    frame->addHandler(exceptionClass, landing);
    frame->capture(c, 0);
    frame->level = c->nestingLevel;
    c->tryFrames.pushFront(frame);

    auto* method = static_cast<MethodDescriptor*>(args[0].payload.address);
    int32_t answer = c->invoke(method, 0, result);
    std::printf("invoke answered %d\n", answer);
    std::fflush(stdout);

    // A frame the dispatch passed by is gone already.
    for (TryListNode* node = c->tryFrames.first; node; node = node->next) {
        if (node->frame == frame) {
            c->leaveTry(node, 0);
            break;
        }
    }
    if (answer == kDispatchHandled)
        c->pendingException.clear();
}

constexpr NativeMethodSpec kTestEntries[] = {
    {"_test_.raise", testRaise, kNativeStatic},               // S0
    {"_test_.invoke", testInvoke, kNativeStatic},             // S1
    {"_test_.invokeCaught", testInvokeCaught, kNativeStatic},  // S2
};

} // namespace

int main(int argc, char** argv) {
    static std::vector<NativeClassSpec> classes(tessarTables.nativeClasses.begin(), tessarTables.nativeClasses.end());
    classes.push_back({.path = "/_test_", .classId = 250, .entries = kTestEntries});
    classes.push_back(threadTestClass());
    static const NativeTableProfile profile = {
        .name = "Tessar-test",
        .launcherClasses = tessarTables.launcherClasses,
        .nativeClasses = classes,
        .remoteCallProxy = tessarTables.remoteCallProxy,
    };
    installProgramServices();
    launchServices.nativeTables = &profile;
    platform::exitProcess(runProgram(argc, argv));
}
