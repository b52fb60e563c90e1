// Images written by the builder, loaded through the registry: imported
// library modules found in the program's "slms" folder, failures of imports,
// the application module and the code-map lookups around a load.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/system.h"
#include "programs/tessar/tessar_profile.h"
#include "runtime/core/class_registry.h"
#include "runtime/core/context.h"
#include "runtime/core/runtime.h"
#include "runtime/loader/image_reader.h"
#include "runtime/loader/module_loader.h"
#include "runtime/loader/native_registry.h"
#include "tools/assembler/text_assembler.h"
#include "tools/image_builder/image_assembler.h"

namespace mrvm {
namespace {

namespace fs = std::filesystem;
using image::AssembledImage;
using image::ImageAssembler;

WideString wide(const fs::path& path) {
    std::u16string text = path.u16string();
    WideString out{};
    out.initFromUnits(text.data(), text.size());
    return out;
}

std::string textOf(const ByteString& text) { return text.data ? std::string(text.data, text.length) : ""; }

// Registered paths are in the runtime's form, '\\' separated: the file name
// and the name of its folder.
std::pair<std::string, std::string> folderAndName(const ByteString& path) {
    std::string text = textOf(path);
    for (char& c : text)
        if (c == '\\') c = '/';
    fs::path p(text);
    return {p.parent_path().filename().string(), p.filename().string()};
}

// An image whose method code holds one instruction at line `line` of its
// one source file, importing `imports`.
struct ImageSpec {
    bool library = false;
    uint32_t language = 0;
    std::vector<std::string> imports;
    uint32_t line = 1;
};

struct BuiltImage {
    AssembledImage image;
    uint64_t codeOffset;  // module memory offset of the instruction with the line entry
};

BuiltImage build(const ImageSpec& spec) {
    ImageAssembler assembler;
    assembler.options.library = spec.library;
    assembler.options.language = spec.language;
    assembler.initCode();
    assembler.instruction(image::kOpReturn, {});
    assembler.methodCode();
    image::Label code = assembler.instruction(image::kOpReturn, {});
    assembler.imports = spec.imports;
    assembler.sourceFiles = {"main.m"};
    assembler.lines.push_back({code, 0, spec.line, 3, {}});
    BuiltImage built{assembler.build(), 0};
    built.codeOffset = built.image.offsetOf(code);
    return built;
}

// Runtime, registry and the folders of a program: <root>/prog/Tessar with
// its "slms" folder, and a start-up folder. Loads go through the installed
// loader, seen by a spy that records each call; an import failure does not
// end the process but is counted.
class ModuleLoading : public ::testing::Test {
protected:
    void SetUp() override {
        current() = this;
        root = fs::temp_directory_path() / ("mrvm-loading-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        fs::create_directories(root / "prog" / "slms");
        fs::create_directories(root / "start");
        programPath = root / "prog" / "Tessar";

        context = runtime.newContext();
        ASSERT_NE(context, nullptr);
        registerRuntimeClasses(&runtime, tessarTables);
        context->captureUncaught = 1;  // raises end the context's work, not the process

        registry = std::make_unique<ModuleRegistry>();
        WideString program = wide(programPath), start = wide(root / "start");
        registry->setFolders(program, start);
        program.destroy();
        start.destroy();
        registry->install();

        installModuleLoader();
        previousLoader = setModuleLoader(spy);
        previousExit = setImportFailureExit(countExit);
        exits = 0;
        previousSink = platform::setErrorSink(
            [this](std::string_view title, std::string_view text) { boxes.emplace_back(title, text); });
    }

    void TearDown() override {
        platform::setErrorSink(previousSink);
        setImportFailureExit(previousExit);
        setModuleLoader(previousLoader);
        context->pendingException.clear();
        context->traceDelivered = 0;
        context->aborting = 0;
        context->ip = nullptr;
        registry->releaseGlobals();
        registry->uninstall();
        context->dropExternal();
        releaseRuntimeClasses(&runtime);
        registry.reset();  // module memory goes after the classes that point into it
        fs::remove_all(root);
        current() = nullptr;
    }

    void write(const fs::path& path, const std::vector<uint8_t>& bytes) {
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }

    // Loads the program image as the launcher does.
    ModuleRef loadProgram(const std::vector<uint8_t>& bytes) {
        WideString path = wide(programPath), name = wide("Tessar");
        ModuleRef ref = moduleLoader()(*registry, context, &runtime, path, name, bytes.data(), bytes.size(), true);
        path.destroy();
        name.destroy();
        return ref;
    }

    bool findsLine(const uint8_t* address, CodeMapEntry* entry) {
        return contextHooks().findCodeEntry(&runtime, reinterpret_cast<const InstructionWord*>(address), entry);
    }

    // The class and message of what was raised last.
    std::pair<Class*, std::string> pending() {
        Value& value = context->pendingException;
        if (value.tag != kTagObject || !value.payload.object) return {nullptr, ""};
        auto* exception = static_cast<Class*>(static_cast<Object*>(value.payload.object));
        Value* message = exception->getFieldCell(0, 0);
        std::string text = message && message->tag == kTagString && message->payload.text
                               ? std::string(message->payload.text, message->length)
                               : "";
        return {exception->classOf(), text};
    }

    static ModuleLoading*& current() {
        static ModuleLoading* test = nullptr;
        return test;
    }
    static ModuleRef spy(ModuleRegistry& registry, Context* context, Runtime* runtime, const WideString& path,
                         const WideString& name, const uint8_t* data, uint64_t length, bool isMain) {
        ModuleLoading* test = current();
        ByteString text{};
        text.assignWideUtf8(path.data, path.length);
        test->loads.push_back(folderAndName(text).second);
        text.destroy();
        if (test->duringLoad) test->duringLoad();
        return loadModule(registry, context, runtime, path, name, data, length, isMain);
    }
    static void countExit(int code) {
        EXPECT_EQ(code, 1);
        current()->exits++;
    }

    fs::path root, programPath;
    Runtime runtime;
    Context* context = nullptr;
    std::unique_ptr<ModuleRegistry> registry;
    std::vector<std::string> loads;              // file names, in the order the loader was entered
    std::function<void()> duringLoad;            // runs at each entry of the loader
    std::vector<std::pair<std::string, std::string>> boxes;
    int exits = 0;
    ModuleLoadFunction previousLoader = nullptr;
    ImportFailureExit previousExit = nullptr;
    platform::ErrorSink previousSink;
};

TEST_F(ModuleLoading, ProgramLoadsItsImportFromSlmsOnceAndCountsEachImport) {
    write(root / "prog" / "slms" / "util.mrl", build({true, 9, {}, 2}).image.file);
    write(root / "start" / "util.mrl", {1, 2, 3});  // later in the search: never read
    BuiltImage program = build({false, 7, {"util.mrl", "util.mrl"}, 1});

    ModuleRef main = loadProgram(program.image.file);
    ASSERT_TRUE(main) << pending().second;
    EXPECT_EQ(loads, (std::vector<std::string>{"Tessar", "util.mrl"}));
    ASSERT_EQ(registry->count(), 2u);
    EXPECT_EQ(registry->at(0).get(), main.get());
    ModuleRef util = registry->at(1);
    EXPECT_EQ(main->id, 1u);
    EXPECT_EQ(util->id, 2u);
    EXPECT_EQ(folderAndName(util->pathUtf8), (std::pair<std::string, std::string>{"slms", "util.mrl"}));
    ASSERT_EQ(main->imports.size(), 2u);
    EXPECT_EQ(main->imports[0].get(), util.get());
    EXPECT_EQ(main->imports[1].get(), util.get());
    // The list, the vector of all modules, two imports and `util` itself.
    EXPECT_EQ(util.useCount(), 5);
    EXPECT_TRUE(main->loaded && util->loaded);
    EXPECT_EQ(context->pendingException.tag, kTagEmpty) << pending().second;

    // The program is the application although its import finished first.
    EXPECT_EQ(registry->application().get(), main.get());
    EXPECT_EQ(runtime.applicationLanguage.load(), 7);

    // The same path again is the loaded module; its data is not read.
    const std::vector<uint8_t> garbage = {0, 1, 2};
    EXPECT_EQ(loadProgram(garbage).get(), main.get());
    EXPECT_EQ(registry->count(), 2u);
}

// Libraries that import each other load once each; the cycle of counted
// imports does not keep them alive past the registry (the leak check).
TEST_F(ModuleLoading, ImportCycleLoadsEachModuleOnce) {
    write(root / "prog" / "slms" / "a.mrl", build({true, 0, {"b.mrl"}, 1}).image.file);
    write(root / "prog" / "slms" / "b.mrl", build({true, 0, {"a.mrl"}, 1}).image.file);
    ModuleRef main = loadProgram(build({false, 0, {"a.mrl"}, 1}).image.file);
    ASSERT_TRUE(main) << pending().second;
    EXPECT_EQ(loads, (std::vector<std::string>{"Tessar", "a.mrl", "b.mrl"}));
    ASSERT_EQ(registry->count(), 3u);
    ModuleRef a = registry->at(1), b = registry->at(2);
    ASSERT_EQ(b->imports.size(), 1u);
    EXPECT_EQ(b->imports[0].get(), a.get());
    ASSERT_EQ(a->imports.size(), 1u);
    EXPECT_EQ(a->imports[0].get(), b.get());
}

TEST_F(ModuleLoading, ImportThatDoesNotLoadFailsTheProgramWithOneReport) {
    std::vector<uint8_t> corrupt = build({true, 0, {}, 1}).image.file;
    corrupt.back() ^= 0x55;  // the whole-body checksum no longer fits
    write(root / "prog" / "slms" / "corrupt.mrl", corrupt);
    write(root / "prog" / "slms" / "program.mrl", build({false, 0, {}, 1}).image.file);
    struct Case {
        const char* import;
        Class** raised;
        std::string raisedText;
        std::string box;
    } cases[] = {
        {"absent.mrl", &illegalArgumentExceptionClass, "Cannot Find Module:[absent.mrl]",
         "Cannot Find Module:[absent.mrl]"},
        {"corrupt.mrl", &runtimeExceptionClass, "LOAD FAILED,THE DATA IS CORRUPTED",
         "Module:[corrupt.mrl] Initialize Failed!"},
        {"program.mrl", &runtimeExceptionClass, "LOAD FAILED,CAN NOT SUPPORT THIS MODULE",
         "Module:[program.mrl] Initialize Failed!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.import);
        boxes.clear();
        exits = 0;
        context->pendingException.clear();
        context->traceDelivered = 0;
        testing::internal::CaptureStdout();
        ModuleRef main = loadProgram(build({false, 0, {c.import}, 1}).image.file);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_FALSE(main);
        EXPECT_EQ(exits, 1);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].first, "Initialization Failed");
        EXPECT_EQ(boxes[0].second, c.box);
        EXPECT_EQ(out, c.box + "\n");
        // What the import raised is the last word: the program's load adds none.
        auto [raised, text] = pending();
        EXPECT_EQ(raised, *c.raised);
        EXPECT_EQ(text, c.raisedText);
        EXPECT_EQ(registry->count(), 0u) << "failed modules leave the list";
    }
}

TEST_F(ModuleLoading, CodeMapFindsAModuleOnlyOnceItsLoadIsComplete) {
    BuiltImage library = build({true, 0, {}, 5});
    write(root / "prog" / "slms" / "util.mrl", library.image.file);
    BuiltImage program = build({false, 0, {"util.mrl"}, 41});
    const uint8_t* mainCode = nullptr;
    bool seenDuringLoad = true;
    duringLoad = [&] {
        ModuleRef main = registry->at(0);
        if (!main || !main->image || loads.size() != 2) return;
        // The program is still linking (its imports come before its debug tables).
        mainCode = static_cast<ModuleImage*>(main->image)->memory.base + program.codeOffset;
        CodeMapEntry entry{};
        seenDuringLoad = findsLine(mainCode, &entry);
    };
    ModuleRef main = loadProgram(program.image.file);
    ASSERT_TRUE(main) << pending().second;
    ASSERT_NE(mainCode, nullptr);
    EXPECT_FALSE(seenDuringLoad);

    CodeMapEntry entry{};
    ASSERT_TRUE(findsLine(main->memory + program.codeOffset, &entry));
    EXPECT_EQ(entry.line, 41);
    EXPECT_EQ(entry.file, int32_t(main->globalBase));
    ASSERT_EQ(main->sourcePaths.size(), 1u);
    EXPECT_STREQ(main->sourcePaths[0], "main.m");
    EXPECT_FALSE(findsLine(main->memory + program.codeOffset + 4, &entry)) << "exact addresses only";

    ModuleRef util = registry->at(1);
    ASSERT_TRUE(util);
    ASSERT_TRUE(findsLine(util->memory + library.codeOffset, &entry));
    EXPECT_EQ(entry.line, 5);
    EXPECT_NE(util->globalBase, main->globalBase) << "each module has its own source-file range";
}

// Language-table constants written in the text form and read by the core's
// operand access from the loaded program: the text of the program's
// language (the header's, as the load sets it), the lowest id's text for
// any other language.
TEST_F(ModuleLoading, LanguageTableOperandsReadTheTextOfTheProgramsLanguage) {
    ImageAssembler assembler;
    std::string error;
    ASSERT_TRUE(assembler::assembleText(R"(
.image language=2
.langs A 2 "two" 1 "one"
.langs B 7 "seven" 3 "" 5 "five"
.langs C 9 "alone"
.init
    ret
.code
    push lang:A
    push lang:B
    push lang:C
    ret
)",
                                        assembler, error))
        << error;
    AssembledImage image = assembler.build();
    ModuleRef main = loadProgram(image.file);
    ASSERT_TRUE(main) << pending().second;
    EXPECT_EQ(runtime.applicationLanguage.load(), 2);

    constexpr int32_t kPushLength = 4 + 12;  // the word and one operand
    struct Case {
        int instruction;
        int32_t language;  // -1: the header's
        const char* text;
    } cases[] = {
        {0, -1, "two"}, {0, 1, "one"}, {0, 3, "one"},   {0, 0, "one"},
        {1, 3, ""},     {1, 5, "five"}, {1, 7, "seven"}, {1, 8, ""},
        {2, -1, "alone"}, {2, 9, "alone"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.instruction) + " for language " + std::to_string(c.language));
        if (c.language >= 0)
            runtime.applicationLanguage.store(c.language);
        context->ip = reinterpret_cast<InstructionWord*>(main->memory + image.sections[0] + kPushLength * c.instruction);
        context->pendingLength = kPushLength;
        Value out;
        context->loadOperand(0, out);
        ASSERT_EQ(out.tag, kTagString);
        EXPECT_EQ(std::string(out.payload.text, out.length), c.text);
        out.clear();
    }
    context->ip = nullptr;
}

} // namespace
} // namespace mrvm
