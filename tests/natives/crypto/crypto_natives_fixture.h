// The crypto natives' tests: Tessar's classes registered (ClassNatives), a
// scratch folder for the openssl command line the tests compare against,
// byte arrays in and out, hex, and keys made through /KeyFactory.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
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

// A scratch file under /tmp, removed with the object.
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
    void SetUp() override {
        ClassNatives::SetUp();
        char pattern[] = "/tmp/mrvm-crypto-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
    }
    void TearDown() override {
        releaseCryptoState();
        ClassNatives::TearDown();
        std::filesystem::remove_all(folder);
    }

    // The standard output of a shell command; fails the test when it fails.
    static std::string run(const std::string& command) {
        std::string out;
        EXPECT_TRUE(commandOutput(command, out)) << command;
        return out;
    }
    // Runs `openssl arguments` in the scratch folder; its standard output.
    std::string openssl(const std::string& arguments) {
        return run("cd " + folder + " && openssl " + arguments + " 2>/dev/null");
    }

    // A scratch file's path; an absolute name stays as it is.
    std::string path(const std::string& name) const { return name.starts_with("/") ? name : folder + "/" + name; }
    std::string readFile(const std::string& name) const {
        std::ifstream in(path(name), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    void writeFile(const std::string& name, const std::string& data) const {
        std::ofstream(path(name), std::ios::binary) << data;
    }

    Value& bytes(const std::string& data) {
        Value& array = cell();
        context->newArray(kTagByte, data.data(), data.size(), array);
        return array;
    }
    static bool isObject(const Value& v) { return v.tag == kTagObject && v.payload.object; }
    static bool isNull(const Value& v) { return v.tag == kTagObject && !v.payload.object; }
    static bool boolOf(const Value& v) { return v.tag == kTagBool && v.payload.boolean; }
    // The elements of a byte or bool array as bytes; "<not a byte array>" otherwise.
    static std::string bytesOf(const Value& v) {
        Object* object = v.tag == kTagObject ? asObject(v.payload.object) : nullptr;
        auto* array = object && object->isArray() ? static_cast<Array*>(object) : nullptr;
        if (!array || (array->elementType() != kTagByte && array->elementType() != kTagBool))
            return "<not a byte array>";
        return std::string(static_cast<const char*>(array->storage), static_cast<size_t>(array->size()));
    }

    // A new key of the named algorithm and kind, from a /KeyFactory.
    Value& newKey(const char* algorithm, int kind) {
        Value& factory = instanceOf("/KeyFactory");
        return call(keyFactoryNatives, "KeyFactory.generateKey(/String,/int)", factory, {algorithm, kind});
    }
    // A key of the algorithm and kind holding the bytes of a scratch file.
    Value& keyFromFile(const char* algorithm, int kind, const std::string& name) {
        Value& key = newKey(algorithm, kind);
        std::string content = readFile(name);
        EXPECT_TRUE(boolOf(call(keyNatives, "Key.load(/byte[],/int,/int,/String)", key,
                                {bytes(content), 0, static_cast<int>(content.size()), Arg()})));
        return key;
    }

    std::string folder;
};

} // namespace mrvm::test
