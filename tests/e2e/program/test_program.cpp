// Tessar with one more native class, /_test_ (id 250), for end-to-end cases
// that need natives the library does not have: a native that raises, one that
// calls back into merle code. Images call its statics by raw key:
// 0x00FA001A000000NN for static position NN (see kTestEntries).
#include <cstdio>
#include <vector>

#include "platform/system.h"
#include "runtime/core/closure.h"
#include "runtime/core/context.h"
#include "runtime/interp/interpreter.h"
#include "runtime/loader/launcher.h"
#include "runtime/loader/native_registry.h"
#include "runtime/loader/native_tables.h"
#include "runtime/loader/program_entry.h"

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

constexpr NativeMethodSpec kTestEntries[] = {
    {"_test_.raise", testRaise, kNativeStatic},    // S0
    {"_test_.invoke", testInvoke, kNativeStatic},  // S1
};

} // namespace

int main(int argc, char** argv) {
    static std::vector<NativeClassSpec> classes(tessarTables.nativeClasses.begin(), tessarTables.nativeClasses.end());
    classes.push_back({.path = "/_test_", .classId = 250, .entries = kTestEntries});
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
