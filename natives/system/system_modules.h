// The module natives of /_system_: loading a library module at run time and
// the ids, paths, versions and build times of the loaded modules.
#pragma once

#include "natives/support/native.h"

namespace mrvm {

// loadLibrary(name): loads the module (its initialiser and entry run) and
// answers its id; -1 when it did not load, "Cannot Find Module:[name]" raised
// when no file was found.
MRVM_NATIVE(systemLoadLibrary);
// getModuleId(name): the id of the loaded module of that path or name, -1.
MRVM_NATIVE(systemGetModuleId);
// getModulePath(id): the module's path, null for an unknown id.
MRVM_NATIVE(systemGetModulePath);
// getAllModules(): the ids of the loaded modules in load order.
MRVM_NATIVE(systemGetAllModules);
// getVersion(id) / getTimestamp(id): the module's image version and build
// time (milliseconds), -1 for an unknown id.
MRVM_NATIVE(systemGetVersion);
MRVM_NATIVE(systemGetTimestamp);
// getAppVersion() / getAppTimestamp(): the same of the program image; 0
// without one.
MRVM_NATIVE(systemGetAppVersion);
MRVM_NATIVE(systemGetAppTimestamp);

} // namespace mrvm
