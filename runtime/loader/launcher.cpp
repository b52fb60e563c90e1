// The launcher's start-up and shutdown sequences.
#include "runtime/loader/launcher.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "runtime/core/array.h"
#include "runtime/core/class.h"
#include "runtime/core/class_registry.h"
#include "runtime/core/context.h"
#include "runtime/core/member_table.h"
#include "runtime/core/runtime.h"
#include "runtime/core/thread_registry.h"
#include "runtime/loader/crash_handling.h"
#include "runtime/loader/module_loader.h"
#include "runtime/loader/module_registry.h"
#include "runtime/loader/native_calls.h"
#include "runtime/loader/native_libraries.h"
#include "runtime/loader/native_registry.h"
#include "platform/executable.h"

namespace mrvm {

LaunchServices launchServices{
    .installCrashFilter = installCrashFilter,
    .callLibraryEntries = [](Runtime* runtime, Context*) { callMnlEntryPoints(runtime); },
    .callLibraryExits = callMnlExitPoints,
};
Value programArguments{};
uint8_t processShuttingDown = 0;

namespace {

// A full collection repeated until a pass frees nothing. The bound keeps a
// finalizer that keeps making garbage from holding the shutdown forever.
void collectUntilStable(Runtime& runtime) {
    for (int pass = 0; pass < 64; pass++)
        if (runtime.collector.majorGC() == 0)
            return;
}

void postGcMessage(Runtime& runtime, const char* text) {
    if (launchServices.postGcMessage)
        launchServices.postGcMessage(&runtime, text);
}

// The program's arguments as a /String array in programArguments; a null
// entry ends the list early.
void storeArguments(Context* context, const LaunchRequest& request) {
    std::vector<ByteString> texts;
    for (int i = 0; i < request.argumentCount && request.arguments && request.arguments[i]; i++) {
        ByteString text{};
        text.initFromText(request.arguments[i]);
        texts.push_back(text);
    }
    Array* array = context->runtime->newArray();
    if (array) {
        programArguments.setObject(array);
        array->initStrings(context, texts.data(), int64_t(texts.size()));
        array->dropExternal();
    }
    for (ByteString& text : texts)
        text.destroy();
}

// Runs the exit routine of every started library module, newest first,
// under the registry's section; the main module has none of its own.
void runExitRoutines(ModuleRegistry& registry, Context* context) {
    platform::CriticalSectionGuard guard(registry.section);
    registry.close();
    uint64_t count = registry.count();
    for (uint64_t i = count; i-- > 1;) {
        ModuleRef module = registry.at(i);
        if (!module || !module->entryStarted || module->exitRun || !module->exitRoutine)
            continue;
        module->exitRun = 1;
        context->ip = module->exitRoutine;
        context->pendingLength = 16;
        context->checkStackDepth();
        interpret(context);
    }
}

} // namespace

void programModuleName(const WideString& programPath, WideString& name) {
    if (!programPath.data || programPath.length == 0) {
        name.initFromText(u"main");
        return;
    }
    uint64_t start = 0;
    for (uint64_t i = 0; i < programPath.length; i++)
        if (programPath.data[i] == u'/' || programPath.data[i] == u'\\')
            start = i + 1;
    name.initFromUnits(programPath.data + start, programPath.length - start);
}

void shareInheritedStatics() {
    for (uint64_t id = 0; id < classTable.count; id++) {
        Class* c = classById(uint32_t(id));
        if (!c || !c->statics)
            continue;
        Class* super = c->superClass();
        if (!super || !super->statics)
            continue;
        uint64_t n = std::min(super->statics->size(), c->statics->size());
        for (uint64_t i = 0; i < n; i++)
            c->statics->index.items[i] = super->statics->index.items[i];
    }

    // Every cell some index still reaches; a block holding one of them stays.
    std::vector<Value*> reached;
    for (uint64_t id = 0; id < classTable.count; id++) {
        Class* c = classById(uint32_t(id));
        if (c && c->statics)
            reached.insert(reached.end(), c->statics->index.items, c->statics->index.items + c->statics->size());
    }
    std::sort(reached.begin(), reached.end());
    for (uint64_t id = 0; id < classTable.count; id++) {
        Class* c = classById(uint32_t(id));
        if (!c || !c->statics || !c->statics->cells)
            continue;
        Value* first = c->statics->cells;
        Value* end = first + c->statics->cellCount;
        auto it = std::lower_bound(reached.begin(), reached.end(), first);
        if (it == reached.end() || *it >= end)
            c->statics->allocateCells(0);
    }
}

int32_t launchRuntime(const LaunchRequest& request) {
    int32_t exitCode = 0;
    Runtime runtime;
    ModuleRegistry registry;

    WideString startFolder{};
    std::string folder = platform::currentFolder();
    startFolder.initEmpty();
    startFolder.assignFromUtf8(folder.data(), folder.size());
    registry.setFolders(request.programPath, startFolder);
    startFolder.destroy();
    registry.install();
    installModuleLoader();

    runtimeInstance = &runtime;
    if (request.optionBits & kOptionProfile)
        profilingFlag.store(1);
    runtime.nativeResolver = lookupNativeBinding;

    // Everything made from the main context on, until it is attached, lives
    // as long as the run.
    Context* main = runtime.newContext();
    if (!main) {
        registry.uninstall();
        runtimeInstance = nullptr;
        return -1;
    }
    runtime.collector.newObjectGeneration = 3;

    // A program without a profile declares no classes at all.
    static const NativeTableProfile kNoClasses{.name = "none"};
    const NativeTableProfile& profile = launchServices.nativeTables ? *launchServices.nativeTables : kNoClasses;
    registerRuntimeClasses(&runtime, profile);

    WideString moduleName{};
    programModuleName(request.programPath, moduleName);
    main->setThreadName("MainThread");

    if (launchServices.startDebugger)
        launchServices.startDebugger(&runtime, main, request.optionBits, request.optionNumber);

    ModuleRef program = loadModule(registry, main, &runtime, request.programPath, moduleName, request.image,
                                   request.imageLength, true);
    moduleName.destroy();
    bool loaded = bool(program);
    // The native libraries the linked images list; a missing one ends the process.
    if (loaded)
        linkNativeLibraries(&runtime, registry, request.programPath);
    bool attached = false;
    program.release();

    if (!loaded) {
        exitCode = -1;
    } else {
        storeArguments(main, request);
        if (request.optionBits && launchServices.waitForDebuggerStart)
            launchServices.waitForDebuggerStart(&runtime);
        makePrebuiltExceptions(main);
        if (launchServices.callLibraryEntries)
            launchServices.callLibraryEntries(&runtime, main);
        // From here on new objects start young again, the module initialisers' first.
        attached = attachThread(main);
        runtime.collector.newObjectGeneration = 0;
        shareInheritedStatics();

        if (launchServices.beforeProgram)
            launchServices.beforeProgram(&registry, programArguments);
        // The library modules' initialisers, then the program itself.
        registry.initModules(main);
        exitCode = 0;
        if (registry.count() > 0) {
            ModuleRef first = registry.at(0);
            if (first) {
                initModule(first.get(), main);
                exitCode = main->registers[0].payload.i32;
            }
        }
        runExitRoutines(registry, main);
    }
    if (request.optionBits && launchServices.waitForDebuggerEnd)
        launchServices.waitForDebuggerEnd(&runtime);

    // Shutdown: end the services, wait for the language threads, then release
    // values, modules' globals, the main context and the classes, collecting
    // in between so that finalizers still find their classes.
    runShutdownSteps(profile, ShutdownPhase::stopServices);
    threadRegistry.waitUntilAlone();
    runShutdownSteps(profile, ShutdownPhase::alone);
    processShuttingDown = 1;
    // What the natives hold (signal handlers) goes while their classes exist.
    runShutdownSteps(profile, ShutdownPhase::release);
    programArguments.clear();
    if (launchServices.afterProgram)
        launchServices.afterProgram();
    collectUntilStable(runtime);
    {
        platform::CriticalSectionGuard guard(registry.section);
        registry.releaseGlobals();
    }
    collectUntilStable(runtime);
    runtime.releaseConstants();
    collectUntilStable(runtime);
    // The pre-built exceptions are instances of registered classes: they go
    // before their classes do.
    clearPrebuiltExceptions();
    main->pendingException.clear();
    // Detaching drops the context's creation reference.
    if (attached)
        detachThread(main);
    else
        main->dropExternal();
    collectUntilStable(runtime);
    if (uint64_t left = runtime.collector.all.count.load()) {
        char text[128];
        std::snprintf(text, sizeof text,
                      "GC: The remaining %llu object(s) will not be able to get the finalize call.",
                      static_cast<unsigned long long>(left));
        postGcMessage(runtime, text);
    }
    runtime.collector.finalizersOff = 1;
    releaseRuntimeClasses(&runtime);
    if (launchServices.callLibraryExits)
        launchServices.callLibraryExits(&runtime);
    if (runtime.collector.all.count.load()) {
        collectUntilStable(runtime);
        if (uint64_t left = runtime.collector.all.count.load()) {
            char text[128];
            std::snprintf(text, sizeof text,
                          "GC: There are still %llu object(s) in reachabled, so they may be forcibly collected by GC.",
                          static_cast<unsigned long long>(left));
            postGcMessage(runtime, text);
        } else {
            postGcMessage(runtime, "GC: all objects have been collected.");
        }
    } else {
        postGcMessage(runtime, "GC: all objects have been collected.");
    }
    if (launchServices.stopDebugger)
        launchServices.stopDebugger(&runtime);

    // Module memory goes after the classes that point into it.
    registry.clear();
    registry.uninstall();
    // No code that called natives or built layouts runs any more.
    releaseNativeCalls();
    runtimeInstance = nullptr;
    return exitCode;
}

} // namespace mrvm
