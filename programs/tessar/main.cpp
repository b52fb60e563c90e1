// Program entry of Tessar.
#include "debug/debuggee_client.h"
#include "platform/system.h"
#include "programs/tessar/tessar_profile.h"
#include "runtime/interp/interpreter.h"
#include "runtime/loader/launcher.h"
#include "runtime/loader/program_entry.h"

int main(int argc, char** argv) {
    mrvm::installProgramServices();
    mrvm::installDebuggerAgent();
    // Must precede runProgram; inside main the class lists are already filled.
    mrvm::launchServices.nativeTables = &mrvm::tessarTables;
    // runProgram's result goes to exitProcess, so main has no return statement.
    mrvm::platform::exitProcess(mrvm::runProgram(argc, argv));
}
