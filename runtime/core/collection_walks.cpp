/*
 * Holds one process-wide pointer that loops read and installers swap atomically.
 */
#include "runtime/core/collection_walks.h"

#include <atomic>

namespace mrvm {

namespace {

std::atomic<const CollectionWalkOperations*> installed{nullptr};

} // namespace

const CollectionWalkOperations* collectionWalks() {
    return installed.load(std::memory_order_acquire);
}

const CollectionWalkOperations* setCollectionWalks(const CollectionWalkOperations* operations) {
    // Release pairs with the acquire load above: a reader of the new pointer sees the table filled
    // in before it.
    return installed.exchange(operations, std::memory_order_acq_rel);
}

} // namespace mrvm
