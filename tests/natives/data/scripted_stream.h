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

#include "tests/runtime/core/array_test_support.h"

namespace mrvm::test {

// A page of argument cells and the window over its first `count`.
struct Arguments {
    Value cells[kPageCells] = {};
    Value* page = cells;
    Value** pages = &page;

    Arguments() {
        for (Value& cell : cells)
            cell.initEmpty();
    }
    ~Arguments() {
        for (Value& cell : cells)
            cell.clear();
    }
    Arguments(const Arguments&) = delete;
    Arguments& operator=(const Arguments&) = delete;
    ArgumentWindow window(uint64_t count) const { return ArgumentWindow{&pages, 0, count}; }
};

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

// A value as "tag:text" for comparing what went in with what came back.
inline std::string shown(const Value& value) {
    switch (value.tag) {
    case kTagEmpty: return "empty";
    case kTagByte: return "byte:" + std::to_string(static_cast<int8_t>(value.payload.u8));
    case kTagChar: return "char:" + std::to_string(value.payload.u16);
    case kTagShort: return "short:" + std::to_string(value.payload.i16);
    case kTagInt: return "int:" + std::to_string(value.payload.i32);
    case kTagLong: return "long:" + std::to_string(value.payload.i64);
    case kTagFloat: return "float:" + std::to_string(value.payload.f32);
    case kTagDouble: return "double:" + std::to_string(value.payload.f64);
    case kTagBool: return "bool:" + std::to_string(value.payload.boolean);
    case kTagString: return "string:" + textOf(value);
    default: return "tag " + std::to_string(value.tag);
    }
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

} // namespace mrvm::test
