// The loader's raising path (one report per failed load, in order, never a
// success after it), native-call binding, and the class references the
// link walk hands on for resolution.
#include <gtest/gtest.h>
#include <lzma.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "programs/tessar/tessar_profile.h"
#include "runtime/core/class.h"
#include "runtime/core/context.h"
#include "runtime/core/debugger_port.h"
#include "runtime/core/exceptions.h"
#include "runtime/core/runtime.h"
#include "runtime/loader/image_reader.h"
#include "runtime/loader/native_registry.h"
#include "tests/runtime/loader/image_test_support.h"

namespace mrvm {
namespace {

using namespace image_test;

void append(Bytes& to, const Bytes& from) {
    for (uint8_t byte : from)
        to.push_back(byte);
}

Bytes textRecord(const std::string& text) {
    Bytes record(28 + text.size() + 1, 0);   // the text ends with a NUL
    put<uint32_t>(record, 0, kRecordText);
    put<uint32_t>(record, 16, 0x05000000);
    put<uint64_t>(record, 20, text.size());
    std::memcpy(record.data() + 28, text.data(), text.size());
    return record;
}

// A native-call record whose signature text starts `textDistance` bytes after its end.
Bytes nativeCall(uint64_t key, uint64_t textDistance) {
    Bytes record(kNativeCallRecordSize, 0);
    put<uint32_t>(record, 0, kRecordNativeCall);
    put<uint32_t>(record, 4, 0x05000013);
    put<uint64_t>(record, 8, key);
    put<uint32_t>(record, 16, 0x1E);
    put<uint64_t>(record, 20, textDistance);
    return record;
}

// Module memory: header, section offsets, then definitions [S1, S2), texts
// [S2, S3) and link records [S3, end); sealed with size and checksums.
struct Image {
    Bytes definitions, texts, links;
    bool library = false;
    uint32_t major = 6, minor = 0;

    Bytes memory() const {
        Bytes m(192, 0);
        std::memcpy(m.data(), "MB! ", 4);
        put<uint32_t>(m, 0x14, minor);
        put<uint32_t>(m, 0x18, major);
        put<uint64_t>(m, 0x1C, library ? uint64_t{kImageLibrary} : 0);
        uint64_t s2 = 192 + definitions.size(), s3 = s2 + texts.size();
        const uint64_t sections[7] = {192, 192, s2, s3, s3, s3, s3};
        for (int i = 0; i < 7; ++i)
            put<uint64_t>(m, 136 + 8 * i, sections[i]);
        append(m, definitions);
        append(m, texts);
        append(m, links);
        put<uint64_t>(m, 0x2C, m.size());
        put<uint32_t>(m, 0x38, uint32_t(crc32(0, m.data() + 136, uInt(m.size() - 136))));
        put<uint32_t>(m, 0x3C, uint32_t(crc32(0, m.data() + 192, 0)));
        put<uint32_t>(m, 0x40, uint32_t(crc32(0, m.data() + 192, 0)));
        put<uint32_t>(m, 0x44, uint32_t(crc32(0, m.data() + 192, uInt(m.size() - 192))));
        return m;
    }
};

// A class-references record with one entry whose path lies `pathOffset`
// bytes from the entry's path base (entry + 56), and the entry's last eight
// bytes (where that base is) filled with `fill`.
Bytes classReferences(uint64_t pathOffset, uint8_t fill) {
    Bytes record(32 + 64, 0);
    put<uint32_t>(record, 0, kRecordClassReferences);
    put<uint64_t>(record, 8, 1);
    put<uint64_t>(record, 32 + 8, pathOffset);
    std::memset(record.data() + 32 + 56, fill, 8);
    return record;
}

const std::string kCorrupt = "LOAD FAILED,THE DATA IS CORRUPTED";

// A debugger that stops on exceptions and lets every stop go at once: each
// raise on the context shows up here with its message, in order.
struct RaiseRecorder : DebuggerPort {
    static inline std::vector<std::string> messages;

    bool connected() const override { return true; }
    void postMessage(const char*) override {}
    void postGcMessage(const char*) override {}

    static bool noCodeMap(Runtime*, const InstructionWord*, CodeMapEntry*) { return false; }
    static void threadsEvent(Context* context, const Value* exception, int32_t action) {
        if (action != kThreadsEventException || !exception)
            return;
        std::string text = "<no message>";
        if (exception->tag == kTagObject && exception->payload.object) {
            Value* cell = static_cast<Class*>(exception->payload.object)->getFieldCell(0, 0);
            if (cell && cell->tag == kTagString && cell->payload.text)
                text.assign(cell->payload.text, cell->length);
        }
        messages.push_back(text);
        context->stopRequested.store(0);
    }
};

// A registered runtime, one context holding its run lock, and try frames
// that catch /RuntimeException so that raises do not end the process.
struct LoaderBench {
    LoaderBench() {
        context = runtime.newContext();
        registerRuntimeClasses(&runtime, tessarTables);
        savedHooks = contextHooks();
        contextHooks() = ContextHooks{RaiseRecorder::noCodeMap, RaiseRecorder::threadsEvent};
        RaiseRecorder::messages.clear();
        runtime.setDebugger(&recorder);
        runtime.debugMode = 1;
        context->runLock.lockExclusive();
        Class* caught = runtime.findClassByName("/RuntimeException", 17);
        EXPECT_NE(caught, nullptr);
        // Each raise takes one frame; a third raise would still be caught and seen.
        static InstructionWord handler[4] = {kOpHalt, 0, 0, 0};
        for (int i = 0; i < 3; ++i) {
            TryFrame* frame = context->preparedTry;
            frame->addHandler(caught, handler);
            frame->capture(context, 0);
            frame->level = context->nestingLevel;
            context->preparedTry = TryFrame::create();
            context->tryFrames.pushFront(frame);
        }
    }
    ~LoaderBench() {
        while (TryListNode* node = context->tryFrames.first)
            context->leaveTry(node, 0);
        context->pendingException.clear();
        context->runLock.unlockExclusive();
        runtime.debugMode = 0;
        runtime.setDebugger(nullptr);
        contextHooks() = savedHooks;
        context->dropExternal();
        releaseRuntimeClasses(&runtime);
        image.release();
    }
    LoaderBench(const LoaderBench&) = delete;
    LoaderBench& operator=(const LoaderBench&) = delete;

    bool load(const Bytes& data, bool mainImage = true, const LinkHooks& hooks = LinkHooks{}) {
        return loadImage(image, context, &runtime, data.data(), data.size(), mainImage, "lib/x.mrl", hooks, false);
    }

    Runtime runtime;
    Context* context = nullptr;
    ContextHooks savedHooks{};
    RaiseRecorder recorder;
    ModuleImage image;
};

bool missingImport(void*, Context*, const char* name, uint64_t length, char* message, uint64_t capacity) {
    std::snprintf(message, capacity, "module %.*s not found", int(length), name);
    return false;
}

TEST(ImageLoaderTest, AFailedLoadReportsOnceWithItsTexts) {
    Image plain;
    Image library;
    library.library = true;
    Image old;
    old.minor = 3;
    old.major = 5;
    Image unknownRecord;
    unknownRecord.definitions = {7, 0, 0, 0};
    Image import;
    import.texts = textRecord("lib2");
    import.links.assign(32, 0);
    put<uint32_t>(import.links, 0, kRecordImportedModules);
    put<uint64_t>(import.links, 8, 1);
    // The entry's field at links[24] counts from its end (links[32]) back to the text record.
    put<int64_t>(import.links, 24, -int64_t(32 + import.texts.size()));
    LinkHooks importHooks;
    importHooks.loadImport = missingImport;
    Bytes badMagic = plain.memory();
    badMagic[0] = 'X';
    Bytes badCrcC = plain.memory();
    put<uint32_t>(badCrcC, 0x40, 1);

    const struct {
        const char* name;
        Bytes data;
        bool mainImage;
        LinkHooks hooks;
        std::vector<std::string> raised;
    } cases[] = {
        {"valid", plain.memory(), true, {}, {}},
        {"bad magic", badMagic, true, {}, {kCorrupt, "Invalid Module : lib/x.mrl"}},
        {"truncated lzma", compressImage(plain.memory(), 0, 4), true, {}, {kCorrupt, "Invalid Module : lib/x.mrl"}},
        {"crc C", badCrcC, true, {}, {kCorrupt}},
        {"library as program", library.memory(), true, {}, {"LOAD FAILED,CAN NOT SUPPORT THIS MODULE"}},
        {"version 5.3", old.memory(), true, {},
         {"THE EXECUTABLE FILE VERSION IS TOO OLD(5.3). PLEASE RE-COMPILE IT USING AT LEAST VERSION 5.4 OR HIGHER "
          "OF THE MERLE"}},
        {"unknown record kind", unknownRecord.memory(), true, {}, {kCorrupt}},
        {"imported module missing", import.memory(), true, importHooks, {"module lib2 not found"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoaderBench bench;
        EXPECT_EQ(bench.load(c.data, c.mainImage, c.hooks), c.raised.empty());
        EXPECT_EQ(RaiseRecorder::messages, c.raised);
    }
}

TEST(ImageLoaderTest, NativeCallRecordsBindRelativeToTheirEndOrStayUnbound) {
    LoaderBench bench;
    const NativeKey bound = makeNativeKey(10, kNativeKindInstance, 0);
    const NativeKey unbound = makeNativeKey(10, kNativeKindInstance, 0xFFFFFF);
    ASSERT_NE(lookupNativeBinding(int64_t(bound)), nullptr);
    ASSERT_EQ(lookupNativeBinding(int64_t(unbound)), nullptr);

    Image plain;
    Bytes first = textRecord("/int@/String/length()");
    Bytes second = textRecord("/int@/String/gone()");
    plain.definitions = nativeCall(bound, 28);   // texts start right after both records
    append(plain.definitions, nativeCall(unbound, first.size()));
    plain.texts = first;
    append(plain.texts, second);
    ASSERT_TRUE(bench.load(plain.memory()));
    EXPECT_TRUE(RaiseRecorder::messages.empty());

    const uint8_t* record = bench.image.memory.at(192);
    auto handler = reinterpret_cast<uint64_t>(lookupNativeBinding(int64_t(bound)));
    EXPECT_EQ(get<uint64_t>(record + 8) + reinterpret_cast<uint64_t>(record + kNativeCallRecordSize), handler);
    EXPECT_EQ(get<uint64_t>(record + kNativeCallRecordSize + 8), unbound) << "an unbound key stays as it is";
}

// Class references are resolved after the walk without bounds of their own:
// the walk refuses entries whose path is not a terminated text in the memory.
TEST(ImageClassReferencesTest, PathsMustBeTerminatedTextsInTheMemory) {
    const struct {
        const char* name;
        int64_t pathOffset;   // from the entry's path base
        uint8_t fill;
        std::string message;
    } cases[] = {
        {"far beyond the end", 1 << 20, 0, kCorrupt},
        {"far before the start", -(int64_t(1) << 40), 0, kCorrupt},
        {"unterminated at the end of the memory", 0, 'A', kCorrupt},
        {"a text inside: resolved, not found", 0, 0, "class not found:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Image image;
        image.links = classReferences(uint64_t(c.pathOffset), c.fill);
        Bytes memory = image.memory();
        Runtime runtime;
        ModuleImage module;
        ImageCheck check = readImage(module, nullptr, &runtime, memory.data(), memory.size(), true, LinkHooks{});
        EXPECT_FALSE(check.ok());
        EXPECT_EQ(std::string(check.message), c.message);
        EXPECT_EQ(runtime.pendingClassRefs.count, 0u) << "a failed load leaves no record to resolve";
        module.release();
    }
}

} // namespace
} // namespace mrvm
