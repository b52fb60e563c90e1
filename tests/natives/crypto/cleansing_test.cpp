// Key bytes and sensitive output are cleansed before their memory is freed:
// this binary's array delete and OpenSSL's heap (where key bytes live) look
// at a watched block as it goes.
#include <gtest/gtest.h>

#include <openssl/crypto.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "natives/crypto/cipher_state.h"
#include "natives/crypto/crypto_keys.h"

namespace {

std::atomic<const void*> watched{nullptr};
std::atomic<size_t> watchedSize{0};
std::atomic<int> freedAllZero{-1};  // -1: the watched block was not freed yet

void watch(const void* block, size_t size) {
    freedAllZero = -1;
    watchedSize = size;
    watched = block;
}

void inspect(void* block) {
    if (!block || block != watched.load())
        return;
    const auto* bytes = static_cast<const unsigned char*>(block);
    bool zero = true;
    for (size_t i = 0; i < watchedSize; i++)
        zero = zero && bytes[i] == 0;
    freedAllZero = zero ? 1 : 0;
    watched = nullptr;
}

} // namespace

void* operator new[](size_t size) {
    if (void* block = std::malloc(size ? size : 1))
        return block;
    throw std::bad_alloc();
}
void operator delete[](void* block) noexcept {
    inspect(block);
    std::free(block);
}
void operator delete[](void* block, size_t) noexcept {
    inspect(block);
    std::free(block);
}

namespace {

void* watchedMalloc(size_t n, const char*, int) { return std::malloc(n); }
void* watchedRealloc(void* p, size_t n, const char*, int) { return std::realloc(p, n); }
void watchedFree(void* p, const char*, int) {
    inspect(p);
    std::free(p);
}
// OpenSSL takes the hooks only before its first allocation: at start-up.
const bool heapHooked = CRYPTO_set_mem_functions(watchedMalloc, watchedRealloc, watchedFree) == 1;

} // namespace

namespace mrvm::test {
namespace {

const uint8_t kSecret[] = "a secret of some length";

TEST(Cleansing, KeyBytesOnReplaceAndFree) {
    ASSERT_TRUE(heapHooked);
    auto record = std::make_unique<KeyRecord>(kAlgorithmAes, kKeySecret);
    record->setBytes(kSecret, sizeof kSecret);
    watch(record->data(), record->size());
    record->setBytes(kSecret, 4);
    EXPECT_EQ(freedAllZero.load(), 1) << "replaced";
    watch(record->data(), record->size());
    record.reset();
    EXPECT_EQ(freedAllZero.load(), 1) << "freed";
}

TEST(Cleansing, SensitiveOutputOnGrowthAndWipe) {
    SecretBuffer buffer;
    buffer.append(kSecret, sizeof kSecret);
    watch(buffer.data(), buffer.size());
    for (int i = 0; i < 8; i++)
        buffer.append(kSecret, sizeof kSecret);  // grows past its first area
    EXPECT_EQ(freedAllZero.load(), 1) << "grown";
    watch(buffer.data(), buffer.size());
    buffer.wipe();
    EXPECT_EQ(freedAllZero.load(), 1) << "wiped";
}

} // namespace
} // namespace mrvm::test
