/*
 * Keeps the current metadata reader in one atomic pointer, so threads can swap and fetch it
 * without a lock.
 */
#include "runtime/core/metadata_seam.h"

#include <atomic>

namespace mrvm {

namespace {
std::atomic<MetadataReader> installedReader{nullptr};
} // namespace

MetadataReader setMetadataReader(MetadataReader reader) {
    return installedReader.exchange(reader, std::memory_order_acq_rel);
}

MetadataReader metadataReader() { return installedReader.load(std::memory_order_acquire); }

} // namespace mrvm
