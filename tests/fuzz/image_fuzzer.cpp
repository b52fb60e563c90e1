// libFuzzer target over the image reader, the record walkers and the module
// loader.
//
// Built in two modes from this one file:
//   raw     (MRVM_FUZZ_MEMORY=0) the input is an image file as it stands, so
//           the header checks and the LZMA decoder see every mutation; it
//           goes to the reader alone, which answers its verdict without
//           raising, and imported modules are reported missing through the
//           link hook;
//   memory  (MRVM_FUZZ_MEMORY=1) the input is module memory: the target
//           writes the magic, a plain body, a supported version, the total
//           size and the four checksums, so mutations get past the checks
//           and reach the definition and link walkers. It is loaded as the
//           launcher loads a program: through the registry's module loader,
//           with a fresh module registry per input; imports are searched by
//           name only (the registry has no folders), and one that does not
//           load fails the load through the import-failure hook instead of
//           ending the process.
// Every input gets a fresh runtime with the registered native classes, and
// nothing in the load may end the process.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/system.h"
#include "programs/tessar/tessar_profile.h"
#include "runtime/core/context.h"
#include "runtime/core/runtime.h"
#include "runtime/loader/image_reader.h"
#include "runtime/loader/module_loader.h"
#include "runtime/loader/module_registry.h"
#include "runtime/loader/native_registry.h"
#include "tests/fuzz/sealed_image.h"

#ifndef MRVM_FUZZ_MEMORY
#define MRVM_FUZZ_MEMORY 0
#endif

namespace {

using namespace mrvm;
using fuzz::sealMemory;

// No library module is ever found: the walk must end as a failed load.
bool missingModule(void*, Context*, const char* name, uint64_t length, char* message, uint64_t capacity) {
    std::snprintf(message, capacity, "module not found: %.*s", int(length > 200 ? 200 : length), name);
    return false;
}

// The reader alone, with its own link hooks.
void readDirectly(Runtime& runtime, const std::vector<uint8_t>& bytes, bool mainImage) {
    ModuleImage image;
    LinkHooks hooks;
    hooks.loadImport = missingModule;
    ImageCheck check = readImage(image, nullptr, &runtime, bytes.data(), bytes.size(), mainImage, hooks);
    if (std::getenv("MRVM_FUZZ_VERBOSE"))
        std::printf("verdict %d: %s\n", int(check.verdict), check.message);
    // The classes the image defined are in the runtime's class list and go
    // with it, while the module memory their tables point into is still there.
    releaseRuntimeClasses(&runtime);
    image.release();
}

// A failed import ends the load, not the process.
void keepRunning(int) {}

// Once per process: the registry's loader, the import-failure hook, and a
// silent error box (every failed import would show one).
void installLoaderOnce() {
    static const bool installed = [] {
        installModuleLoader();
        setImportFailureExit(keepRunning);
        platform::setErrorSink([](std::string_view, std::string_view) {});
        return true;
    }();
    (void)installed;
}

// Through a fresh registry, as the launcher loads a program. Failures are
// raised on the context, which keeps them instead of ending its work.
void loadThroughRegistry(Runtime& runtime, const std::vector<uint8_t>& bytes, bool mainImage) {
    installLoaderOnce();
    Context* context = runtime.newContext();
    if (!context)
        return;
    registerRuntimeClasses(&runtime, tessarTables);
    context->captureUncaught = 1;
    auto registry = std::make_unique<ModuleRegistry>();
    registry->install();

    WideString path{}, name{};
    path.assignFromUtf8("fuzz.mrl", 8);
    name.assignFromUtf8("fuzz", 4);
    ModuleRef module = moduleLoader()(*registry, context, &runtime, path, name, bytes.data(), bytes.size(), mainImage);
    if (std::getenv("MRVM_FUZZ_VERBOSE"))
        std::printf("loaded %d\n", int(bool(module)));
    module.release();
    path.destroy();
    name.destroy();

    context->pendingException.clear();
    context->traceDelivered = 0;
    context->aborting = 0;
    registry->releaseGlobals();
    registry->uninstall();
    context->dropExternal();
    releaseRuntimeClasses(&runtime);
    registry.reset();  // module memory goes after the classes that point into it
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> bytes(data, data + size);
    if (MRVM_FUZZ_MEMORY)
        sealMemory(bytes);
    // The caller follows the image's own library flag, so both kinds get past that check.
    bool mainImage = !fuzz::isLibraryImage(bytes);

    Runtime runtime;
    if (MRVM_FUZZ_MEMORY)
        loadThroughRegistry(runtime, bytes, mainImage);
    else {
        registerRuntimeClasses(&runtime, tessarTables);
        readDirectly(runtime, bytes, mainImage);
    }
    return 0;
}
