// Native libraries: loading shared objects named by images or by Library.loadLibrary,
// their entry and exit calls, and the binding of their imports.
//
// A library is searched by name in a fixed set of places ("<name>.so" when
// the name has no '.'), then again with the "lib" prefix of its file name
// toggled. Libraries an image lists for link time stay loaded for the run;
// their MNLMain runs from callMnlEntryPoints before main, their MNLExit at
// shutdown, newest first. A class's library binding is loaded and freed by
// the /Library natives; freeing it unbinds exactly the imports that binding
// bound and drops its entry points from both lists, so nothing calls into
// a freed library and the imports of every other load stay bound.
//
// The state lives in the Runtime, under its native-library spin lock.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/core/value.h"
#include "runtime/loader/mnl.h"
#include "runtime/core/native_tables.h"

namespace mrvm {

class Class;
class Context;
class ModuleRegistry;
class Runtime;
struct ArgumentWindow;
struct NativeLibraryEntry;
struct WideString;

// NativeImport fields this loader reads and writes.
inline constexpr uint64_t kImportNameOffset = 4;     // u64, counted from the field itself
inline constexpr uint64_t kImportNameLength = 12;    // u32
inline constexpr uint64_t kImportState = 36;         // u32, 5 once bound
inline constexpr uint64_t kImportAddress = 40;       // u64, 0 while unbound
inline constexpr uint32_t kImportBound = 5;
// A class's library binding, at its definition link: the entry's address,
// then (12 bytes on) the library handle, 0 while not loaded.
inline constexpr uint64_t kBindingHandleOffset = 12;

// Reasons handed to MNLMain: from callMnlEntryPoints, and from
// Library.loadLibrary (Quillon's loadLibrary passes kLibraryReasonStart).
inline constexpr int32_t kLibraryReasonStart = 1;
inline constexpr int32_t kLibraryReasonLoad = 1054;

// Records the folders the search tries: the program's own path, its folder
// and the current folder at start-up (UTF-8 path texts).
void setLibraryFolders(Runtime* runtime, const std::string& programPath, const std::string& currentFolder);

// The path with "." and ".." folded and '\' between its components.
std::string foldPath(const std::string& path);
// The name with the "lib" prefix of its file-name part added or removed.
std::string toggleLibraryPrefix(const std::string& name);

// One search: every candidate tried leaves its lines in `log`. The library
// handle of the first candidate that opens, or null.
void* findNativeLibrary(Runtime* runtime, const std::string& name, std::string& log);

// Resolves one 128-byte import record of the library. On failure `log`
// becomes the "Cannot Locate Program Entry" text and the answer is false.
bool bindNativeImport(Runtime* runtime, void* library, uint8_t* import, const char* libraryName,
                      uint32_t libraryNameLength, std::string& log);

// Loads the link-time libraries of one image (entries of kind 28, in order)
// whose bytes lie in [memory, memory + length): finds each, records its
// entry points and binds its imports. A library or export that cannot be
// found is reported and ends the process (exit code 0); when the failure exit
// returns (tests), the answer is false. An entry loaded before is skipped;
// entries of other kinds are remembered for the class bindings that name them.
bool loadImageLibraries(Runtime* runtime, const NativeLibraryEntry* entries, uint64_t count,
                        const uint8_t* memory, uint64_t length);

// The launcher's step after the program is linked: records the search
// folders and loads the link-time libraries of every registered module.
void linkNativeLibraries(Runtime* runtime, ModuleRegistry& registry, const WideString& programPath);
// Loads the link-time libraries of every registered module not loaded yet:
// after a library module is loaded at run time, this and then
// callMnlEntryPoints give its libraries their entry call.
void loadRegisteredLibraries(Runtime* runtime, ModuleRegistry& registry);

// Runs every pending MNLMain, oldest first, with reason 1, and empties the list.
void callMnlEntryPoints(Runtime* runtime);
// Runs every recorded MNLExit, newest first, and empties the list (shutdown).
void callMnlExitPoints(Runtime* runtime);

// What freeing the library of an object without a binding does.
enum class UnboundHolder { ignore, refuse };

// The /Library operations on the class (or instance) holding a binding;
// `reason` is what MNLMain is handed when it runs at once.
void loadBoundLibrary(Context* context, Class* holder, const Value& path, int32_t reason);
// With `refuse`, a holder without a binding raises /IllegalArgumentException
// "object has no library"; with `ignore` nothing happens.
void unloadBoundLibrary(Context* context, Class* holder, UnboundHolder unbound);

// Natives of /Library (static entries 0 and 1).
void libraryLoadLibrary(Context* context, Value& receiver, const ArgumentWindow& args, Value& result);
void libraryFreeLibrary(Context* context, Value& receiver, const ArgumentWindow& args, Value& result);
// Quillon's: reason 1 for MNLMain, and a class without a binding refused.
void libraryLoadLibraryQuillon(Context* context, Value& receiver, const ArgumentWindow& args, Value& result);
void libraryFreeLibraryQuillon(Context* context, Value& receiver, const ArgumentWindow& args, Value& result);
// The registration of /Library, Tessar's and Quillon's.
extern const NativeClassEntries libraryNatives;
extern const NativeClassEntries libraryNativesQuillon;

// What happens after a link-time failure was reported: ends the process by
// default. Answers the previous function; null restores the default.
using LibraryFailureExit = void (*)(int code);
LibraryFailureExit setLibraryFailureExit(LibraryFailureExit function);

// Where the environment and the function table handed to MNLMain and MNLExit
// come from. Installed by the program entry (and by tests), so that nothing
// that only links the registration tables pulls the environment in; until
// then both are null.
// The table is the program's own (mnl.h's MnlFunctionTable for Tessar,
// mnl_quillon.h's MnlQuillonFunctionTable for Quillon), handed on untyped.
struct LibraryEnvironment {
    MnlEnv* (*environment)(Runtime* runtime) = nullptr;
    void* const* (*table)() = nullptr;
};
void setLibraryEnvironment(const LibraryEnvironment& environment);

// Lets stack traces name native-library functions by address.
void installNativeFunctionNames();

} // namespace mrvm
