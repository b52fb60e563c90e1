/*
 * Caches one fetched EVP algorithm per digest kind without a lock, and starts heap-allocated
 * digests on it that the caller must delete.
 */
#include "natives/crypto/crypto_digest.h"

#include <atomic>

namespace mrvm {

const EVP_MD* digestAlgorithm(DigestKind kind) {
    // Indexed by DigestKind, so the order must match the enum: sm3 is 3 and picks "SM3".
    static constexpr const char* kNames[] = {"MD5", "SHA1", "SHA256", "SM3"};
    static std::atomic<EVP_MD*> fetched[4];
    auto index = static_cast<size_t>(kind);
    EVP_MD* md = fetched[index].load(std::memory_order_acquire);
    if (md)
        return md;
    // A failed fetch is not cached, so the next call tries again.
    md = EVP_MD_fetch(nullptr, kNames[index], nullptr);
    EVP_MD* expected = nullptr;
    if (md && !fetched[index].compare_exchange_strong(expected, md, std::memory_order_acq_rel)) {
        EVP_MD_free(md);  // another thread fetched it first
        return expected;
    }
    return md;
}

MessageDigest* MessageDigest::start(DigestKind kind) {
    const EVP_MD* md = digestAlgorithm(kind);
    if (!md)
        return nullptr;
    auto* digest = new MessageDigest;
    digest->context = EVP_MD_CTX_new();
    if (!digest->context || EVP_DigestInit_ex(digest->context, md, nullptr) != 1) {
        delete digest;
        return nullptr;
    }
    return digest;
}

} // namespace mrvm
