// libFuzzer target over a program's start-up and shutdown: the input is
// module memory, sealed so that it passes the header checks, handed to the
// launcher as the program's image. The launcher loads and links it (imported
// modules are searched by name and do not exist; native libraries the image
// names are looked up as the launcher does), builds the argument array and
// the pre-built exceptions, runs the module initialisers and takes
// everything down again.
//
// No bytecode runs: the interpreter is not installed, so the core's default
// seam answers every initialiser at once and an input cannot loop. Load and
// link failures stay on the main context (the harness takes the debugger's
// start-up step to mark it so) and a failed import or native library fails
// the run instead of ending the process. Native libraries' start calls are
// not made.
#include <cstdint>
#include <vector>

#include "platform/system.h"
#include "programs/tessar/tessar_profile.h"
#include "runtime/core/context.h"
#include "runtime/loader/launcher.h"
#include "runtime/loader/module_loader.h"
#include "runtime/loader/native_libraries.h"
#include "tests/fuzz/sealed_image.h"

namespace {

using namespace mrvm;

void keepRunning(int) {}

// Failures raised while loading go to the context's listeners instead of the
// runtime-error report that ends the process.
void keepFailures(Runtime*, Context* main, uint32_t, int32_t) { main->captureUncaught = 1; }

void installOnce() {
    static const bool installed = [] {
        setImportFailureExit(keepRunning);
        setLibraryFailureExit(keepRunning);
        platform::setErrorSink([](std::string_view, std::string_view) {});
        launchServices.startDebugger = keepFailures;
        launchServices.callLibraryEntries = nullptr;
        launchServices.nativeTables = &tessarTables;
        return true;
    }();
    (void)installed;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    installOnce();
    std::vector<uint8_t> bytes(data, data + size);
    fuzz::sealMemory(bytes);

    static char program[] = "fuzz";
    static char argument[] = "argument";
    char* arguments[] = {program, argument};
    LaunchRequest request;
    request.programPath.assignFromUtf8("/nonexistent/fuzz", 17);
    request.image = bytes.data();
    request.imageLength = bytes.size();
    request.argumentCount = 2;
    request.arguments = arguments;
    launchRuntime(request);
    request.programPath.destroy();
    return 0;
}
