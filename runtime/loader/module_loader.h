// The registry's module loader: reads an image with the image reader, keeps
// what the reader built with the module, fills the module's lookup maps and
// loads the library modules the image imports through the registry.
#pragma once

#include <cstdint>

#include "runtime/loader/module_registry.h"

namespace mrvm {

// Registers `path` in `registry` and loads the image into it. A path the
// registry already knows answers that module without reading `data` (it is
// loaded, or being loaded further up this thread's chain of imports). Every
// failure is raised once on `context` and answers an empty reference; a
// closed registry answers an empty reference. The first module that passes
// the image checks becomes the registry's application module and gives the
// runtime its application language.
ModuleRef loadModule(ModuleRegistry& registry, Context* context, Runtime* runtime, const WideString& path,
                     const WideString& name, const uint8_t* data, uint64_t length, bool isMain);

// Makes loadModule the registry's module loader; answers the previous one.
ModuleLoadFunction installModuleLoader();

// How the process ends when an imported module does not load: after the
// failure text went to stdout and to the "Initialization Failed" box, this
// is called with exit code 0. The default ends the process; a replacement
// that returns (tests, the fuzz target) makes the load fail without a
// further report. Answers the previous function.
using ImportFailureExit = void (*)(int code);
ImportFailureExit setImportFailureExit(ImportFailureExit function);

} // namespace mrvm
