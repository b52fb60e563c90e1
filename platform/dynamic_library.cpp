// Shared objects through dlopen, dlsym and dlclose.
#include "platform/dynamic_library.h"

#include <dlfcn.h>
#include <mutex>

#include "platform/executable.h"

namespace mrvm::platform {

namespace {

// dlerror's text is per thread but is overwritten by any later dl call of
// the same thread; the lock keeps the call and the read of its reason together.
std::mutex dlLock;

} // namespace

void* openLibrary(const char* path, std::string& error) {
    std::string local = systemPath(path);
    std::lock_guard<std::mutex> guard(dlLock);
    dlerror();
    void* library = dlopen(local.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* reason = dlerror();
        error = reason ? reason : "cannot open shared object";
        error += "\r\n";
    }
    return library;
}

void* findSymbol(void* library, const char* name) {
    if (!library || !name)
        return nullptr;
    std::lock_guard<std::mutex> guard(dlLock);
    return dlsym(library, name);
}

void closeLibrary(void* library) {
    if (library) {
        std::lock_guard<std::mutex> guard(dlLock);
        dlclose(library);
    }
}

} // namespace mrvm::platform
