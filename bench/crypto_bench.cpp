// Times /Cipher's AES-256-GCM and SHA256 against the same work done straight
// through OpenSSL's EVP interface: 256 messages of 1 MiB, a fresh /Cipher
// (and a fresh EVP context) for each message.
//
// Usage: mrvm_crypto_bench RUNS
// Prints one line per task: task, MB/s of the natives, MB/s of EVP, and the
// ratio natives/EVP (above 1: the natives are faster), each the median of RUNS.
#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/native_call.h"
#include "natives/crypto/crypto_classes.h"
#include "natives/crypto/crypto_keys.h"
#include "natives/support/native.h"
#include "programs/tessar/tessar_profile.h"
#include "runtime/core/array.h"
#include "runtime/core/class.h"
#include "runtime/core/closure.h"
#include "runtime/core/context.h"
#include "runtime/core/exceptions.h"
#include "runtime/core/runtime.h"
#include "runtime/core/thread_registry.h"
#include "runtime/interp/interpreter.h"
#include "runtime/loader/native_registry.h"

namespace {

using namespace mrvm;

// Both sides need the size to fit an int: doFinal gets it as an int32_t and EVP_EncryptUpdate as
// an int. 1 << 20 is 1048576 bytes.
constexpr size_t kMessageBytes = 1u << 20;
constexpr int kMessages = 256;

// Owns a runtime with Tessar's classes and one context attached to the calling thread. The
// destructor body undoes the setup while the runtime member is still alive, since members are
// destroyed only after it has run.
struct Natives {
    Natives() {
        // The interpreter function that was installed before is kept so that the destructor can
        // put it back.
        previous = installInterpreter();
        context = runtime.newContext();
        // Attached, so that the finalizers of objects that go run at once (as
        // on a program's threads) and each /Cipher frees its output.
        if (!context || !attachThread(context)) {
            std::fprintf(stderr, "no runtime\n");
            std::exit(1);
        }
        registerRuntimeClasses(&runtime, tessarTables);
        if (!makePrebuiltExceptions(context)) {
            std::fprintf(stderr, "no runtime\n");
            std::exit(1);
        }
    }
    ~Natives() {
        context->pendingException.clear();
        clearPrebuiltExceptions();
        // The pin balances the reference that detachThread drops, so the context is still there
        // for the dropExternal call after it.
        findContextPinned(context->threadId);  // detaching drops a reference: keep ours
        detachThread(context);
        context->dropExternal();
        releaseRuntimeClasses(&runtime);
        setInterpreter(previous);
    }

    // `self` is the receiver cell: the class itself for getInstance, the /Cipher instance for init
    // and doFinal.
    void call(const char* name, std::initializer_list<const Value*> arguments, Value& result, const Value* self) {
        bench::callNative(context, cipherNatives, name, arguments, result, self);
    }

    Runtime runtime;
    Context* context = nullptr;
    InterpretFunction previous = nullptr;
};

// One message through a fresh /Cipher: getInstance, init, doFinal.
void cipherMessage(Natives& natives, const char* transformation, const Value& key, const Value& iv,
                   const Value& message, Value& out) {
    Value name, cipher, mode, offset, length, answer;
    for (Value* cell : {&name, &cipher, &mode, &offset, &length, &answer})
        cell->initEmpty();
    Value cipherClass;
    cipherClass.initEmpty();
    // This cell is filled by hand and takes no reference to the class. That is why it is reset
    // with initEmpty after the call and left out of the loop that clears the other cells.
    cipherClass.tag = kTagObject;
    cipherClass.payload.object = natives.runtime.findClassByName("/Cipher", 7);
    name.setString(transformation, std::strlen(transformation));
    natives.call("Cipher.getInstance", {&name}, cipher, &cipherClass);
    cipherClass.initEmpty();
    mode.setInt(1);
    natives.call("Cipher.init", {&mode, &key, &iv}, answer, &cipher);
    offset.setInt(0);
    length.setInt(static_cast<int32_t>(kMessageBytes));
    // Lets go of the previous message's result first. The result of the last message stays in
    // `out`, where main compares it with EVP's.
    out.clear();
    natives.call("Cipher.doFinal", {&message, &offset, &length}, out, &cipher);
    // Clearing `cipher` drops this function's hold on the instance, so the cost of its finalizer
    // falls inside the timed run, just as evpGcm pays for freeing its context.
    for (Value* cell : {&name, &cipher, &mode, &offset, &length, &answer})
        cell->clear();
}

// Writes the ciphertext followed by the 16-byte tag, the layout doFinal's result is compared
// against, so `out` needs room for the message size plus 16.
void evpGcm(const unsigned char* key, const unsigned char* iv, const std::string& message, std::vector<uint8_t>& out) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0, m = 0;
    // Initialised in two steps because the IV length has to be set after the cipher is chosen and
    // before the IV is handed over.
    EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_IVLEN, 12, nullptr);
    EVP_EncryptInit_ex(ctx, nullptr, nullptr, key, iv);
    EVP_EncryptUpdate(ctx, out.data(), &n, reinterpret_cast<const unsigned char*>(message.data()),
                      static_cast<int>(message.size()));
    EVP_EncryptFinal_ex(ctx, out.data() + n, &m);
    // GCM adds no padding, so the final step yields no bytes and m is 0; for a 1 MiB message the
    // tag starts at offset 1048576.
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 16, out.data() + n + m);
    EVP_CIPHER_CTX_free(ctx);
}

double megabytesPerSecond(double seconds) { return kMessages * (kMessageBytes / 1e6) / seconds; }

} // namespace

int main(int argc, char** argv) {
    // Without an argument there are 5 runs; zero, a negative number or text that is no number
    // gives 1.
    int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    Natives natives;
    bench::Random random;
    std::string message(kMessageBytes, '\0');
    for (char& c : message)
        c = static_cast<char>(random.next());
    unsigned char keyBytes[32], ivBytes[12];
    for (unsigned char& c : keyBytes)
        c = static_cast<unsigned char>(random.next());
    for (unsigned char& c : ivBytes)
        c = static_cast<unsigned char>(random.next());

    // A /Key object whose peer the driver owns.
    KeyRecord record(kAlgorithmAes, kKeySecret);
    record.setBytes(keyBytes, sizeof keyBytes);
    Value key, iv, data, out;
    for (Value* cell : {&key, &iv, &data, &out})
        cell->initEmpty();
    Class* keyClass = natives.runtime.findClassByName("/Key", 4);
    keyClass->finalizerMethod = nullptr;  // the driver frees the record itself
    keyClass->newInstance(natives.context, key, true);
    // The peer cell holds the plain address of `record`, which lives on main's stack, so the
    // record must stay in place as long as natives may use the key.
    peerCell(natives.context, key)->setLong(reinterpret_cast<int64_t>(&record));
    natives.context->newArray(kTagByte, ivBytes, sizeof ivBytes, iv);
    natives.context->newArray(kTagByte, message.data(), message.size(), data);

    // Room for the larger result, ciphertext plus a 16-byte tag; a SHA-256 digest takes just the
    // first 32 bytes.
    std::vector<uint8_t> evpOut(kMessageBytes + 32);
    struct Task {
        const char* name;
        const char* transformation;
    } tasks[] = {{"aes-256-gcm", "AES/GCM/NoPadding/128"}, {"sha256", "SHA256"}};
    std::printf("%-12s %12s %12s %8s\n", "task", "natives MB/s", "EVP MB/s", "ratio");
    for (const Task& task : tasks) {
        bool gcm = std::strcmp(task.name, "sha256") != 0;
        std::vector<double> ours, theirs;
        // The two sides take turns within each run, so a slow spell of the machine is less likely
        // to hit only one of them.
        for (int r = 0; r < runs; r++) {
            ours.push_back(bench::secondsOf([&] {
                for (int i = 0; i < kMessages; i++)
                    cipherMessage(natives, task.transformation, key, iv, data, out);
            }));
            theirs.push_back(bench::secondsOf([&] {
                for (int i = 0; i < kMessages; i++) {
                    if (gcm) {
                        evpGcm(keyBytes, ivBytes, message, evpOut);
                    } else {
                        unsigned length = 0;
                        EVP_Digest(message.data(), message.size(), evpOut.data(), &length, EVP_sha256(), nullptr);
                    }
                }
            }));
        }
        // Both sides computed the same bytes.
        if (gcm)
            evpGcm(keyBytes, ivBytes, message, evpOut);
        else
            EVP_Digest(message.data(), message.size(), evpOut.data(), nullptr, EVP_sha256(), nullptr);
        auto* array = static_cast<Array*>(asObject(out.payload.object));
        // For GCM that is 1048576 + 16 = 1048592 bytes. The size is compared before the bytes, so
        // memcmp does not run past a shorter result.
        size_t expected = gcm ? kMessageBytes + 16 : 32;
        if (static_cast<size_t>(array->size()) != expected || std::memcmp(array->storage, evpOut.data(), expected)) {
            std::fprintf(stderr, "%s: the natives and EVP disagree\n", task.name);
            return 1;
        }
        double mine = megabytesPerSecond(bench::median(ours));
        double evp = megabytesPerSecond(bench::median(theirs));
        std::printf("%-12s %12.0f %12.0f %8.2f\n", task.name, mine, evp, mine / evp);
    }
    // Takes the stack address out of the key object before the key is cleared and `record` goes
    // out of scope.
    peerCell(natives.context, key)->setLong(0);
    for (Value* cell : {&key, &iv, &data, &out})
        cell->clear();
    return 0;
}
