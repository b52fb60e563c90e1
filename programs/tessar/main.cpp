// Program entry of Tessar (and, for now, of Quillon).
#include "platform/system.h"
#include "runtime/loader/launcher.h"
#include "runtime/loader/program_entry.h"

#ifdef MRVM_HAVE_INTERP
#include "runtime/interp/interpreter.h"

namespace {

// The interpreter learns the registry and main's argument array from the launcher.
void handOverProgram(mrvm::ModuleRegistry* registry, const mrvm::Value& arguments) {
    mrvm::ProgramEntry& entry = mrvm::programEntry();
    entry.registry = registry;
    entry.arguments = &arguments;
}

void dropProgram() {
    mrvm::programEntry().arguments = nullptr;
    mrvm::programEntry().registry = nullptr;
}

} // namespace
#endif

int main(int argc, char** argv) {
#ifdef MRVM_HAVE_INTERP
    mrvm::installInterpreter();
    mrvm::launchServices.beforeProgram = handOverProgram;
    mrvm::launchServices.afterProgram = dropProgram;
#endif
    mrvm::platform::exitProcess(mrvm::runProgram(argc, argv));
}
