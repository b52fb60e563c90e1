// Tessar with one more native class, /_test_ (id 250), for end-to-end cases
// that need natives the library does not have: a native that raises, one that
// calls back into merle code (plainly, or inside a protected call of the
// native's own), natives that fault or signal the process on purpose. Images
// call its statics by raw key:
// 0x00FA001A000000NN for static position NN (see kTestEntries). /_thread_
// (thread_natives.h) and /_file_ (file_stream_natives.h) come with it.
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/signals.h"
#include "platform/system.h"
#include "runtime/core/class_registry.h"
#include "runtime/core/closure.h"
#include "runtime/core/context.h"
#include "runtime/interp/interpreter.h"
#include "runtime/loader/launcher.h"
#include "runtime/loader/native_registry.h"
#include "runtime/core/native_tables.h"
#include "runtime/loader/program_entry.h"
#include "tests/e2e/program/file_stream_natives.h"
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

// S3 crash(): a null dereference on the calling thread.
void testCrash(Context*, Value&, const ArgumentWindow&, Value&) {
    volatile int* nowhere = nullptr;
    *nowhere = 1;
}

// S4 crashOnForeignThread(): the same on a thread the runtime does not know;
// the caller waits for it, so only the crash handling ends the process.
void testCrashOnForeignThread(Context*, Value&, const ArgumentWindow&, Value&) {
    std::thread foreign([] {
        volatile int* nowhere = nullptr;
        *nowhere = 1;
    });
    foreign.join();
}

// Never true; keeps the recursion below from being proven endless.
volatile bool recursionDone = false;

__attribute__((noinline)) int64_t recurseDeeply(volatile char* previous) {
    volatile char frame[512];
    frame[0] = previous ? previous[0] : 1;
    if (recursionDone)
        return frame[0];
    return recurseDeeply(frame) + frame[0];
}

// S5 overflowStack(): a native recursion that exhausts the C stack.
void testOverflowStack(Context*, Value&, const ArgumentWindow&, Value& result) {
    result.setLong(recurseDeeply(nullptr));
}

std::mutex signalSeenLock;
std::condition_variable signalSeenChanged;
bool signalSeen = false;

// S6 raiseSignal(int): sends the signal to the own process and waits until a
// handler reported through signalSeen (a generous bound, so that a lost
// signal shows up as a wrong output rather than a hung case).
void testRaiseSignal(Context*, Value&, const ArgumentWindow& args, Value&) {
    int32_t number = 0;
    if (!args.count || !args[0].toInt(number))
        return;
    std::unique_lock<std::mutex> lock(signalSeenLock);
    signalSeen = false;
    platform::raiseProcessSignal(number);
    if (!signalSeenChanged.wait_for(lock, std::chrono::seconds(60), [] { return signalSeen; }))
        std::printf("no handler reported the signal\n");
    std::fflush(stdout);
}

// S7 signalSeen(): called by the last handler a case expects to run.
void testSignalSeen(Context*, Value&, const ArgumentWindow&, Value&) {
    std::lock_guard<std::mutex> lock(signalSeenLock);
    signalSeen = true;
    signalSeenChanged.notify_all();
}

constexpr NativeMethodSpec kTestEntries[] = {
    {"_test_.raise", testRaise, kNativeStatic},               // S0
    {"_test_.invoke", testInvoke, kNativeStatic},             // S1
    {"_test_.invokeCaught", testInvokeCaught, kNativeStatic},  // S2
    {"_test_.crash", testCrash, kNativeStatic},                // S3
    {"_test_.crashOnForeignThread", testCrashOnForeignThread, kNativeStatic},  // S4
    {"_test_.overflowStack", testOverflowStack, kNativeStatic},  // S5
    {"_test_.raiseSignal", testRaiseSignal, kNativeStatic},      // S6
    {"_test_.signalSeen", testSignalSeen, kNativeStatic},        // S7
};

} // namespace

// The program's own profile, which the test classes extend: Tessar's
// (tessar_base.cpp) or Quillon's (quillon_base.cpp).
const NativeTableProfile& baseTables();

int main(int argc, char** argv) {
    const NativeTableProfile& base = baseTables();
    static std::vector<NativeClassSpec> classes(base.nativeClasses.begin(), base.nativeClasses.end());
    classes.push_back({.path = "/_test_", .classId = 250, .entries = kTestEntries});
    classes.push_back(threadTestClass());
    classes.push_back(fileStreamTestClass());
    static const NativeTableProfile profile = {
        .name = "Tessar-test",
        .launcherClasses = base.launcherClasses,
        .nativeClasses = classes,
        .remoteCallProxy = base.remoteCallProxy,
    };
    // The signal cases expect SIGINT's default action, whatever the runner
    // left in place (a shell without job control ignores it in background jobs).
    std::signal(SIGINT, SIG_DFL);
    installProgramServices();
    launchServices.nativeTables = &profile;
    platform::exitProcess(runProgram(argc, argv));
}
