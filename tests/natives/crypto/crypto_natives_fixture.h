// The crypto natives' tests: Tessar's classes registered (ClassNatives), byte
// arrays in and out, hex, and the openssl command line as the peer.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "natives/crypto/crypto_classes.h"
#include "runtime/core/array.h"
#include "tests/natives/text/class_natives_fixture.h"
#include "tests/natives/text/command_output.h"

namespace mrvm::test {

inline std::string hexOf(const std::string& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : bytes) {
        hex += kDigits[c >> 4];
        hex += kDigits[c & 15];
    }
    return hex;
}

// Bytes from a seeded generator (repeatable cases).
inline std::string pseudoRandomBytes(size_t size, uint32_t seed) {
    std::string bytes(size, '\0');
    for (char& c : bytes) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>(seed >> 16);
    }
    return bytes;
}

// A scratch file under the build tree's temporary folder, removed with the object.
struct ScratchFile {
    std::string path;
    explicit ScratchFile(const std::string& contents) {
        char name[] = "/tmp/mrvm_crypto_XXXXXX";
        int fd = mkstemp(name);
        path = name;
        FILE* file = fdopen(fd, "wb");
        std::fwrite(contents.data(), 1, contents.size(), file);
        std::fclose(file);
    }
    ~ScratchFile() { std::remove(path.c_str()); }
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;
};

class CryptoNatives : public ClassNatives {
protected:
    void TearDown() override {
        releaseCryptoState();
        ClassNatives::TearDown();
    }

    Value& bytes(const std::string& data) {
        Value& array = cell();
        context->newArray(kTagByte, data.data(), data.size(), array);
        return array;
    }

    static std::string bytesOf(const Value& v) {
        Object* object = v.tag == kTagObject ? asObject(v.payload.object) : nullptr;
        if (!object || !object->isArray() || static_cast<Array*>(object)->elementType() != kTagByte)
            return "<not a byte array>";
        auto* array = static_cast<Array*>(object);
        return std::string(static_cast<const char*>(array->storage), static_cast<size_t>(array->size()));
    }

    static bool isNull(const Value& v) { return v.tag == kTagObject && !v.payload.object; }

    // The standard output of a shell command; fails the test when it fails.
    static std::string run(const std::string& command) {
        std::string out;
        EXPECT_TRUE(commandOutput(command, out)) << command;
        return out;
    }
};

} // namespace mrvm::test
