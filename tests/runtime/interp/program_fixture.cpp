/*
 * Builds and dismantles the world a test program runs in, and carries the program from text to a
 * finished run. SetUp leaves a context and a registry that load needs; load turns text into an
 * image and then a module, and start runs that module's initialiser on the same context. The
 * pending-exception readers look at what the run left in that context. TearDown undoes the set-up
 * with the runtime near the end, because cells, registers and globals may still hold objects.
 */
#include "tests/runtime/interp/program_fixture.h"

#include "programs/tessar/tessar_profile.h"
#include "runtime/core/class_registry.h"
#include "runtime/core/object.h"
#include "runtime/interp/interpreter.h"
#include "runtime/loader/module_loader.h"
#include "runtime/loader/native_registry.h"
#include "tools/assembler/text_assembler.h"
#include "tools/image_builder/image_assembler.h"

namespace mrvm {

std::string mainProgram(const std::string& code) {
    return ".image version=5.4 appversion=1\n"
           ".native Write /_system_ consoleWrite\n"
           ".init\n    entry @main\n    ret\n"
           ".code\n" + code;
}

void ProgramFixture::SetUp() {
    // Kept so that TearDown can put it back as its last step, once the runtime is gone.
    previous = installInterpreter();
    runtime = std::make_unique<Runtime>();
    context = runtime->newContext();
    ASSERT_NE(context, nullptr);
    registerRuntimeClasses(runtime.get(), tessarTables);
    ASSERT_TRUE(makePrebuiltExceptions(context));
    context->captureUncaught = 1;
    registry = std::make_unique<ModuleRegistry>();
    registry->install();
    installModuleLoader();
    programEntry().registry = registry.get();
}

void ProgramFixture::TearDown() {
    for (std::unique_ptr<Value>& v : cells)
        v->clear();
    cells.clear();
    // The entry holds a plain pointer, so it is nulled before the registry is destroyed below.
    programEntry().registry = nullptr;
    // What a run may leave in the context: a raise, try states whose ends a
    // test program omits, registers and a receiver holding objects.
    context->pendingException.clear();
    context->traceDelivered = 0;
    context->aborting = 0;
    context->ip = nullptr;
    context->finallyCodes.count = 0;
    context->tryRegisterStack.popTo(0);
    for (Value& r : context->registers)
        r.clear();
    context->receiver.clear();
    clearPrebuiltExceptions();
    registry->releaseGlobals();
    registry->uninstall();
    context->dropExternal();
    releaseRuntimeClasses(runtime.get());
    module.release();
    registry.reset();
    runtime.reset();
    setInterpreter(previous);
}

void ProgramFixture::load(const std::string& text) {
    image::ImageAssembler assembler;
    std::string error;
    ASSERT_TRUE(assembler::assembleText(text, assembler, error)) << error;
    bytes = assembler.build().file;
    WideString path{}, name{};
    std::u16string p = u"/tmp/prog/Tessar", n = u"Tessar";
    path.initFromUnits(p.data(), p.size());
    name.initFromUnits(n.data(), n.size());
    module = loadModule(*registry, context, runtime.get(), path, name, bytes.data(), bytes.size(), true);
    // Destroyed before the assertion, which returns at once when the load failed and would skip
    // them.
    path.destroy();
    name.destroy();
    ASSERT_TRUE(module);
}

void ProgramFixture::start(InstructionWord* resume) {
    context->ip = resume;
    context->pendingLength = 0;
    initModule(module.get(), context);
}

void ProgramFixture::run(const std::string& text) {
    // A failed assertion inside load returns only from load; this check keeps start from running
    // without a module.
    ASSERT_NO_FATAL_FAILURE(load(text));
    start();
}

InstructionWord* ProgramFixture::codeAt(uint64_t offset) {
    // sections[0] is the code's distance from the module's memory, so offset 16 means 16 bytes
    // past the first method's start, not 16 instruction words.
    return reinterpret_cast<InstructionWord*>(module->memory + module->sections[0] + offset);
}

Value& ProgramFixture::cell() {
    // Each cell has its own allocation, so references handed out earlier stay valid when the
    // vector grows.
    cells.push_back(std::make_unique<Value>());
    Value& v = *cells.back();
    v.initEmpty();
    return v;
}

Object* ProgramFixture::pendingClass() {
    Value& v = context->pendingException;
    if (v.tag != kTagObject || !v.payload.object)
        return nullptr;
    return static_cast<Class*>(asObject(v.payload.object))->classOf();
}

std::string ProgramFixture::pendingMessage() {
    Value& v = context->pendingException;
    if (v.tag != kTagObject || !v.payload.object)
        return "";
    // The message is read from the exception's first field; a field that is missing or holds no
    // string gives "".
    Value* text = asObject(v.payload.object)->getFieldCell(0, 0);
    if (!text || text->tag != kTagString || !text->payload.text)
        return "";
    return std::string(text->payload.text, text->length);
}

} // namespace mrvm
