/*
 * Loads library modules while the program runs and answers questions about loaded ones by looking
 * them up in the installed module registry. A load runs under one recursive lock: first the module
 * is read in, then native library entry points, module initialisers and module entries run in that
 * order. Queries by id share one lookup, and the version and build time are read straight from the
 * stored image header. Without a registry, each native gives its failure value or an empty list
 * rather than raising an error.
 */
#include "natives/system/system_modules.h"

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/core/context.h"
#include "runtime/core/runtime.h"
#include "runtime/loader/module_registry.h"
#include "runtime/loader/native_libraries.h"

namespace mrvm {

namespace {

// Offsets in Module::header, which holds the image header from byte 0x08.
constexpr size_t kVersionOffset = 0x08 - 0x08;
// Gives 28, counted from the start of the stored header.
constexpr size_t kBuildTimeOffset = 0x24 - 0x08;

// One load at a time: a module's initialisers and entry run under it, and
// may load modules themselves.
std::recursive_mutex moduleLoadLock;

// memcpy is used because offset 28 is no multiple of 8, so a direct int64_t read could be
// misaligned.
int64_t headerLong(const Module& module, size_t offset) {
    int64_t value = 0;
    std::memcpy(&value, module.header + offset, sizeof value);
    return value;
}

// The loaded module with the id in argument 0, or empty.
ModuleRef moduleById(const ArgumentWindow& args) {
    ModuleRegistry* registry = installedModuleRegistry();
    // Starting at -1 makes an argument that yields no number an unknown id.
    int32_t id = -1;
    valueToInt(argumentOrEmpty(args, 0), id);
    if (!registry || id < 0)
        return {};
    return registry->findById(static_cast<uint32_t>(id));
}

void headerFieldOf(const ArgumentWindow& args, size_t offset, Value& result) {
    ModuleRef module = moduleById(args);
    result.setLong(module ? headerLong(*module.get(), offset) : -1);
}

// Unlike the lookup by id, a missing program image gives 0, not -1.
void applicationField(size_t offset, Value& result) {
    ModuleRegistry* registry = installedModuleRegistry();
    ModuleRef application = registry ? registry->application() : ModuleRef{};
    result.setLong(application ? headerLong(*application.get(), offset) : 0);
}

} // namespace

MRVM_NATIVE(systemLoadLibrary) {
    std::string_view name;
    if (!checkString(context, args, 0, name, "module name is nilptr"))
        return;
    if (name.empty()) {
        context->throwIllegalArgument("module name is nilptr");
        return;
    }
    ModuleRegistry* registry = installedModuleRegistry();
    // A name holding a NUL byte would name a shorter one.
    if (!registry || name.find('\0') != std::string_view::npos) {
        result.setInt(-1);
        return;
    }
    std::lock_guard<std::recursive_mutex> guard(moduleLoadLock);
    std::string text(name);
    ByteString message{};
    message.initEmpty();
    // The loader's message is dropped; the script sees -1 and whatever exception the loader raised
    // on the context.
    ModuleRef module = loadExternalModule(*registry, context, context->runtime, text.c_str(), message);
    message.destroy();
    if (!module) {
        result.setInt(-1);
        return;
    }
    // The new module's native libraries, then the initialisers and entries
    // of every module that has not run them yet.
    callMnlEntryPoints(context->runtime);
    // Initialisers finish before entries start, so entry code can rely on initialised modules.
    registry->initModules(context);
    registry->startModules(context);
    result.setInt(static_cast<int32_t>(module->id));
}

MRVM_NATIVE(systemGetModuleId) {
    ModuleRegistry* registry = installedModuleRegistry();
    const Value& cell = argumentOrEmpty(args, 0);
    // The tag is tested first, so a number or object is treated as an empty name and gives -1
    // instead of being turned into text.
    std::string_view name = cell.tag == kTagString && cell.payload.text ? printableText(args, 0) : std::string_view{};
    if (!registry || name.empty() || name.find('\0') != std::string_view::npos) {
        result.setInt(-1);
        return;
    }
    WideString path{};
    path.initEmpty();
    path.assignFromUtf8(name.data(), name.size());
    ModuleRef module = registry->findByName(path);
    // The temporary path is released by hand, after the lookup that reads it.
    path.destroy();
    result.setInt(module ? static_cast<int32_t>(module->id) : -1);
}

MRVM_NATIVE(systemGetModulePath) {
    ModuleRef module = moduleById(args);
    if (!module) {
        setNullObject(result);
        return;
    }
    result.setString(module->pathUtf8.data ? module->pathUtf8.data : "", module->pathUtf8.length);
}

MRVM_NATIVE(systemGetAllModules) {
    ModuleRegistry* registry = installedModuleRegistry();
    std::vector<int32_t> ids;
    if (registry) {
        // The registry's section is held so that the count and the indexes agree during the walk.
        // It is released before the array is allocated below.
        platform::CriticalSectionGuard guard(registry->section);
        for (uint64_t i = 0, n = registry->count(); i < n; i++)
            if (ModuleRef module = registry->at(i))
                ids.push_back(static_cast<int32_t>(module->id));
    }
    // The size is in bytes: three ids make 12.
    context->newArray(kTagInt, ids.data(), ids.size() * sizeof(int32_t), result);
}

MRVM_NATIVE(systemGetVersion) {
    headerFieldOf(args, kVersionOffset, result);
}

MRVM_NATIVE(systemGetTimestamp) {
    headerFieldOf(args, kBuildTimeOffset, result);
}

MRVM_NATIVE(systemGetAppVersion) {
    applicationField(kVersionOffset, result);
}

MRVM_NATIVE(systemGetAppTimestamp) {
    applicationField(kBuildTimeOffset, result);
}

} // namespace mrvm
