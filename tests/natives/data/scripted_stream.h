// A merle stream played by scripts, for the natives and adapters that call
// the methods of stream objects.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "native_call_support.h"
#include "runtime/core/context_seam.h"
#include "runtime/core/thread_registry.h"
#include "tests/runtime/core/array_test_support.h"

namespace mrvm::test {

inline std::string hex(const std::string& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

inline std::string unhex(const std::string& text) {
    std::string out;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        out += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
    return out;
}

// The hex bytes each Python expression of bytes evaluates to, from one run of Python.
inline std::vector<std::string> pythonBytes(const std::vector<std::string>& expressions) {
    std::string list;
    for (const std::string& expression : expressions)
        list += "(" + expression + ").hex(),";
    std::string command =
        std::string(MRVM_TEST_PYTHON) + " -c \"import struct,sys; print('\\n'.join([" + list + "]))\"";
    std::vector<std::string> lines;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return lines;
    std::string out;
    char buffer[256];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe))
        out.append(buffer, n);
    pclose(pipe);
    size_t start = 0;
    for (size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(out.substr(start, end - start));
    return lines;
}

// A merle stream played by scripts: write (method 1) records what it is
// handed; read (method 0) delivers the next of its chunks into the array it
// is handed. A test may script methods 2 to 7 too.
struct ScriptedStream : Object {
    MethodDescriptor* methods[8] = {};
    std::vector<std::string> writes;  // one entry per write call
    std::vector<std::string> chunks;  // what each read delivers, in turn
    size_t reads = 0;                 // read calls made

    void accessField(FieldAccess& access) override {
        if (access.op == FieldOp::getMethod && access.level == 0 && access.index >= 0 && access.index < 8)
            access.answer = methods[access.index];
    }
    void recycle(Runtime*) override { delete this; }
};

class ScriptedStreamTest : public ClassesTest {
protected:
    void SetUp() override {
        ClassesTest::SetUp();
        if (HasFatalFailure())
            return;
        stream = new ScriptedStream;
        runtime.collector.track(stream);
        stream->methods[0] = scripts.method([this](Context* c) {
            Value& arrayCell = c->stack->cellAt(c->stack->base);
            int32_t count = c->stack->cellAt(c->stack->base + 2).payload.i32;
            auto* array = static_cast<Array*>(arrayCell.payload.object);
            std::string chunk = stream->reads < stream->chunks.size() ? stream->chunks[stream->reads] : "";
            stream->reads++;
            size_t n = std::min<size_t>(chunk.size(), static_cast<size_t>(count));
            std::memcpy(array->storage, chunk.data(), n);
            c->registers[0].setInt(static_cast<int32_t>(n));
            return 0;
        });
        stream->methods[1] = scripts.method([this](Context* c) {
            auto* array = static_cast<Array*>(c->stack->cellAt(c->stack->base).payload.object);
            int32_t offset = c->stack->cellAt(c->stack->base + 1).payload.i32;
            int32_t count = c->stack->cellAt(c->stack->base + 2).payload.i32;
            stream->writes.emplace_back(static_cast<const char*>(array->storage) + offset, count);
            c->registers[0].setInt(count);
            return 0;
        });
        self.initObject(nullptr, stream);
        stream->dropExternal();
    }
    void TearDown() override {
        self.clear();
        ClassesTest::TearDown();
    }

    std::string raised() {
        std::string message;
        std::string type = takeRaised(&message);
        return type.empty() ? "" : type + " " + message;
    }

    // Checks that `cell` holds a byte array lent to the merle side for one
    // call and emptied after it, so that no element reaches the old buffer.
    void expectEmptiedArray(const Value& cell) {
        ASSERT_EQ(cell.tag, kTagObject);
        auto* array = static_cast<Array*>(cell.payload.object);
        EXPECT_EQ(array->size(), 0);
        EXPECT_EQ(array->storage, nullptr);
        Value element;
        element.initEmpty();
        EXPECT_FALSE(array->getElement(context, 0, element)) << "no element reaches the old buffer";
        takeRaised();
    }

    std::string written() const {
        std::string all;
        for (const std::string& part : stream->writes)
            all += part;
        return all;
    }

    void call(NativeHandler handler, const Value* argument, Value& result) {
        Arguments arguments;
        if (argument)
            arguments.cells[0].assign(*argument);
        handler(context, self, arguments.window(argument ? 1 : 0), result);
    }

    Scripts scripts;
    ScriptedStream* stream = nullptr;
    ValueCell self;
};

// A scripted stream test whose threads without a context find theirs through
// the process's registry; the context seam is put back at the end, once the
// derived fixture has let go of what it held.
class RegistryStreamTest : public ScriptedStreamTest {
protected:
    void SetUp() override {
        ScriptedStreamTest::SetUp();
        if (HasFatalFailure())
            return;
        savedAcquire = contextSeam().acquire;
        savedReleaseTemporary = contextSeam().releaseTemporary;
        installThreadRegistrySeam();
    }
    void TearDown() override {
        EXPECT_EQ(threadRegistry.count(), 0u);
        contextSeam().acquire = savedAcquire;
        contextSeam().releaseTemporary = savedReleaseTemporary;
        ScriptedStreamTest::TearDown();
    }

private:
    decltype(ContextSeam::acquire) savedAcquire = nullptr;
    decltype(ContextSeam::releaseTemporary) savedReleaseTemporary = nullptr;
};

// A registry stream test whose own context is attached to the test's thread
// for the whole test, as the natives that call merle streams need.
class AttachedStreamTest : public RegistryStreamTest {
protected:
    void SetUp() override {
        RegistryStreamTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(attachThread(context));
    }
    void TearDown() override {
        context->addExternal();  // detaching drops a reference the fixture still needs
        detachThread(context);
        RegistryStreamTest::TearDown();
    }
};

} // namespace mrvm::test
