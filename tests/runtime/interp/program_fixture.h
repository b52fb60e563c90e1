// The fixture the interpreter's unit tests share: a runtime and a context
// with the runtime classes, the prebuilt exceptions and a module registry
// behind the module loader; a program assembled from the assembler's text
// form and loaded as the main module; a tear-down that leaves no interpreter,
// registry or runtime state behind for the next test.
//
// A fixture that needs more (a program loaded before every test, objects
// kept between steps) overrides SetUp and TearDown and calls these first
// and last. A table of cases may call TearDown() then SetUp() to run each
// case on a fresh runtime.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "runtime/core/class.h"
#include "runtime/core/context.h"
#include "runtime/core/interpreter_seam.h"
#include "runtime/core/runtime.h"
#include "runtime/core/value.h"
#include "runtime/loader/module_registry.h"

namespace mrvm {

// The text of a program whose initialiser calls main, with the console
// native as Write; `code` follows `.code` and defines main.
std::string mainProgram(const std::string& code);

class ProgramFixture : public ::testing::Test {
protected:
    // Installs the interpreter and makes the runtime, its context and the
    // registry. An uncaught raise ends the run with the exception left
    // pending instead of ending the process.
    void SetUp() override;
    // Releases the cells, the context's pending state, the module and the
    // runtime, and puts the previous interpreter back.
    void TearDown() override;

    // Assembles `text` and loads it as the main module /tmp/prog/Tessar.
    void load(const std::string& text);
    // Runs the main module's initialiser as the launcher does, the outermost
    // return going on at `resume`.
    void start(InstructionWord* resume = haltInstruction);
    // Loads the text and runs its initialiser.
    void run(const std::string& text);

    // The instruction `offset` bytes into the method code.
    InstructionWord* codeAt(uint64_t offset);

    // A cell released at tear-down.
    Value& cell();

    // The class of the pending exception, or null.
    Object* pendingClass();
    // The message of the pending exception ("" without one).
    std::string pendingMessage();

    std::unique_ptr<Runtime> runtime;
    Context* context = nullptr;
    std::unique_ptr<ModuleRegistry> registry;
    std::vector<uint8_t> bytes;  // the loaded image; the module reads from it
    ModuleRef module;
    InterpretFunction previous = nullptr;
    std::vector<std::unique_ptr<Value>> cells;
};

} // namespace mrvm
