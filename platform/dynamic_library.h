// Shared objects: open, look up, close.
//
// Paths are runtime path texts (UTF-8): '\' and '/' both separate and a drive
// prefix is dropped at the call. A path without any separator is left to the
// system's own search, as the loader of the original design did.
#pragma once

#include <string>

namespace mrvm::platform {

// Opens the shared object. Null on failure, with the system's reason in
// `error` (one line ending in "\r\n", like the runtime's other system texts).
void* openLibrary(const char* path, std::string& error);

// The address of an exported symbol, or null.
void* findSymbol(void* library, const char* name);

// Drops one reference to the shared object; it leaves the process with its last.
void closeLibrary(void* library);

} // namespace mrvm::platform
