// Tessar's classes with the crypto natives, a scratch folder for the
// openssl command line the tests compare against, and byte-array helpers.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "natives/crypto/crypto_classes.h"
#include "natives/crypto/implementation_registry.h"
#include "runtime/core/array.h"
#include "tests/natives/text/class_natives_fixture.h"
#include "tests/natives/text/command_output.h"

namespace mrvm::test {

class CryptoNatives : public ClassNatives {
protected:
    void SetUp() override {
        ClassNatives::SetUp();
        char pattern[] = "/tmp/mrvm-crypto-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
    }
    void TearDown() override {
        releaseCryptoRegistries();
        ClassNatives::TearDown();
        std::filesystem::remove_all(folder);
    }

    // Runs `openssl arguments` in the scratch folder; its standard output.
    std::string openssl(const std::string& arguments) {
        std::string output;
        EXPECT_TRUE(commandOutput("cd " + folder + " && openssl " + arguments + " 2>/dev/null", output))
            << "openssl " << arguments;
        return output;
    }

    // A scratch file's path; an absolute name stays as it is.
    std::string path(const std::string& name) const { return name.starts_with("/") ? name : folder + "/" + name; }
    std::string readFile(const std::string& name) const {
        std::ifstream in(path(name), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    void writeFile(const std::string& name, const std::string& bytes) const {
        std::ofstream(path(name), std::ios::binary) << bytes;
    }

    Value& byteArray(const std::string& bytes) {
        Value& v = cell();
        context->newArray(kTagByte, bytes.data(), bytes.size(), v);
        return v;
    }
    static bool isObject(const Value& v) { return v.tag == kTagObject && v.payload.object; }
    static bool isNull(const Value& v) { return v.tag == kTagObject && !v.payload.object; }
    // The elements of a byte or bool array as bytes; "<not an array>" otherwise.
    static std::string bytesOf(const Value& v) {
        if (!isObject(v))
            return "<not an array>";
        auto* array = static_cast<Array*>(v.payload.object);
        return std::string(static_cast<const char*>(array->storage), static_cast<size_t>(array->size()));
    }
    static bool boolOf(const Value& v) { return v.tag == kTagBool && v.payload.boolean; }

    // A new key of the named algorithm and kind, from a /KeyFactory.
    Value& newKey(const char* algorithm, int kind) {
        Value& factory = instanceOf("/KeyFactory");
        return call(keyFactoryNatives, "KeyFactory.generateKey(/String,/int)", factory, {algorithm, kind});
    }
    // A key of the algorithm and kind holding the bytes of a scratch file.
    Value& keyFromFile(const char* algorithm, int kind, const std::string& name) {
        Value& key = newKey(algorithm, kind);
        Value& data = byteArray(readFile(name));
        int length = static_cast<int>(readFile(name).size());
        EXPECT_TRUE(boolOf(call(keyNatives, "Key.load(/byte[],/int,/int,/String)", key, {data, 0, length, Arg()})));
        return key;
    }

    std::string folder;
};

} // namespace mrvm::test
