// Program entry of Quillon: Tessar's entry, with Quillon's registration.
#include "debug/debuggee_client.h"
#include "platform/system.h"
#include "programs/quillon/quillon_program.h"
#include "runtime/interp/interpreter.h"
#include "runtime/loader/launcher.h"
#include "runtime/loader/program_entry.h"
#include "server-tls/tls_front_end.h"

int main(int argc, char** argv) {
    // The HTTPS front end goes in before runProgram starts.
    mrvm::installProgramServices();
    mrvm::installDebuggerAgent();
    mrvm::tls::installHttpsFrontEnd();
    // Selected before runProgram starts; inside main the class lists are already filled.
    mrvm::launchServices.nativeTables = &mrvm::quillonProgramTables();
    // The status goes to exitProcess, so main itself never returns one.
    mrvm::platform::exitProcess(mrvm::runProgram(argc, argv));
}
