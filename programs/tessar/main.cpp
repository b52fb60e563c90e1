// Program entry of Tessar (and, for now, of Quillon).
#include "platform/system.h"
#include "runtime/interp/interpreter.h"
#include "runtime/loader/program_entry.h"

int main(int argc, char** argv) {
    mrvm::installProgramServices();
    mrvm::platform::exitProcess(mrvm::runProgram(argc, argv));
}
