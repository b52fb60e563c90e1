// The registry's module loader, on top of the image reader.
#include "runtime/loader/module_loader.h"
#include "runtime/core/byte_io.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/system.h"
#include "runtime/core/context.h"
#include "runtime/core/runtime.h"
#include "runtime/loader/image_reader.h"

namespace mrvm {

namespace {

[[noreturn]] void endProcess(int code) { platform::exitProcess(code); }

std::atomic<ImportFailureExit> importFailureExit{endProcess};

void releaseModuleImage(void* image) {
    auto* moduleImage = static_cast<ModuleImage*>(image);
    moduleImage->release();
    delete moduleImage;
}

// One image being loaded, as the import hook sees it.
struct ImportLoad {
    ModuleRegistry* registry;
    Runtime* runtime;
    const ModuleRef* module;
    ModuleImage* image;
    bool importFailed = false;  // reported already: the load fails without another raise
};

// The first module that passes the image checks gives the application's header.
void adoptApplication(ModuleRegistry& registry, Runtime* runtime, const ModuleRef& module,
                      const ModuleImage& image) {
    if (registry.adoptApplication(module) && runtime)
        runtime->applicationLanguage.store(int32_t(image.memory.header.applicationLanguage));
}

// Record 165: each imported module is found and loaded by the registry and
// counted by the importer. A module that does not load ends the process.
bool loadImport(void* owner, Context* context, const char* name, uint64_t length, char* message,
                uint64_t capacity) {
    auto& load = *static_cast<ImportLoad*>(owner);
    // The link walk runs only after the importer passed its checks, so it
    // precedes every module it imports.
    adoptApplication(*load.registry, load.runtime, *load.module, *load.image);

    std::string moduleName(name, length);
    ByteString out{};
    ModuleRef imported = loadExternalModule(*load.registry, context, load.runtime, moduleName.c_str(), out);
    if (imported) {
        (*load.module)->imports.push_back(std::move(imported));
        out.destroy();
        return true;
    }
    // A module that was found but did not load leaves no message of its own
    // (its reader raised the reason): the box still says which one.
    std::string text = out.data && out.length ? std::string(out.data, out.length)
                                              : "Module:[" + moduleName + "] Initialize Failed!";
    out.destroy();
    std::fputs(text.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    platform::showError("Initialization Failed", text);
    load.importFailed = true;
    importFailureExit.load()(Context::kFatalExitCode);
    std::snprintf(message, capacity, "%s", text.c_str());
    return false;
}

// Hands what the reader built to the module: memory, sections, header,
// record lists and the lookup maps the trace and the debugger read.
void attachImage(Module& module, const ModuleImage& image) {
    const ImageMemory& memory = image.memory;
    const LinkedRecords& linked = image.linked;
    const DefinedTypes& defined = image.defined;
    module.memory = memory.base;
    module.base = memory.base;
    module.length = memory.length;
    std::memcpy(module.sections, memory.sections, sizeof module.sections);
    std::memcpy(module.header, reinterpret_cast<const uint8_t*>(&memory.header) + 0x08, sizeof module.header);
    module.hasDebugTables = linked.hasDebugTables ? 1 : 0;
    module.globalBase = static_cast<uint32_t>(linked.globalBase);

    for (uint64_t i = 0; i < linked.files.count; ++i) {
        const SourceFileEntry& file = linked.files.items[i];
        uint64_t length = file.length > 0 ? uint64_t(file.length) : 0;
        if (length && file.path[length - 1] == '\0') length--;
        char* copy = static_cast<char*>(checkedAlloc(length + 1));
        std::memcpy(copy, file.path, length);
        copy[length] = '\0';
        module.sourcePaths.push_back(copy);
    }
    // Entries were checked against the section by the walk; the position
    // word of a line entry follows its code offset.
    for (uint64_t i = 0; i < linked.lines.count; ++i)
        module.lineEntries[linked.lines.items[i].address] = readAt<uint64_t>(linked.lines.items[i].entry + 8);
    for (uint64_t i = 0; i < linked.positions.count; ++i) {
        const PositionEntry& position = linked.positions.items[i];
        uint64_t file = position.fileAndLine >> 24, line = position.fileAndLine & 0xFFFFFF;
        module.positions[file << 32 | line] = position.address;
    }
    for (uint64_t i = 0; i < linked.methods.count; ++i)
        module.debugEntries[linked.methods.items[i].address] = linked.methods.items[i].entry;
    for (uint64_t i = 0; i < linked.globals.count; ++i) {
        const uint8_t* entry = linked.globals.items[i].entry;
        int32_t length = readAt<int32_t>(entry + 8);
        uint64_t nameLength = length > 0 ? uint64_t(length) : 0;
        const char* name = reinterpret_cast<const char*>(entry + 12);
        if (nameLength && name[nameLength - 1] == '\0') nameLength--;
        ByteString& slot = module.globalNames[linked.globals.items[i].address];
        slot.assign(name, nameLength);
    }

    for (uint64_t i = 0; i < linked.libraries.count; ++i)
        module.nativeImports.push(linked.libraries.items[i].imports);
    for (uint64_t i = 0; i < defined.descriptorArrays.count; ++i)
        module.descriptorArrays.push(defined.descriptorArrays.items[i]);
    for (uint64_t i = 0; i < defined.globalCells.count; ++i)
        module.globalCells.push(defined.globalCells.items[i]);
    for (uint64_t i = 0; i < defined.relocations.count; ++i)
        module.relocationCells.push(defined.relocations.items[i]);

    // One 16-byte counter per code word of [192, S1).
    uint64_t words = (memory.sections[1] - kImageBodyStart) / 4;
    module.profilerLength = words * 16;
    module.profilerTable = words ? static_cast<uint8_t*>(checkedZeroAlloc(words, 16)) : nullptr;
    module.loaded = 1;
}

} // namespace

ModuleRef loadModule(ModuleRegistry& registry, Context* context, Runtime* runtime, const WideString& path,
                     const WideString& name, const uint8_t* data, uint64_t length, bool isMain) {
    bool created = false;
    ModuleRef ref = registry.acquire(path, &created);
    if (!ref || !created)
        return ref;
    Module* module = ref.get();
    // The reader's records live at this address for the module's life.
    auto* image = new ModuleImage();
    module->image = image;
    module->releaseImage = releaseModuleImage;

    ImportLoad load{&registry, runtime, &ref, image};
    LinkHooks hooks{&load, loadImport};
    ImageCheck check = readImage(*image, context, runtime, data, length, isMain, hooks);
    if (check.ok()) {
        attachImage(*module, *image);
        adoptApplication(registry, runtime, ref, *image);
        module->mapsReady.store(1, std::memory_order_release);
        return ref;
    }
    // The module leaves the list but stays registered: classes its records
    // defined may point into its memory.
    registry.remove(module);
    if (!load.importFailed) {
        ByteString moduleName{};
        moduleName.assignWideUtf8(name.data, name.length);
        raiseImageFailure(context, check, moduleName.data ? moduleName.data : "");
        moduleName.destroy();
    }
    return {};
}

ModuleLoadFunction installModuleLoader() { return setModuleLoader(loadModule); }

ImportFailureExit setImportFailureExit(ImportFailureExit function) {
    return importFailureExit.exchange(function ? function : endProcess);
}

} // namespace mrvm
