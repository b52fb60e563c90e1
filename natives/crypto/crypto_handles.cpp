// The /Crypto handle table. A handle is (generation << 32) | (slot + 1): the
// slot's generation grows each time the slot is closed, so an old handle of a
// reused slot no longer matches. The table's lock guards the slots only; the
// objects are used outside it (a handle must not be used by two threads at once).
#include "natives/crypto/crypto_handles.h"

#include <mutex>
#include <vector>

namespace mrvm {

namespace {

struct Slot {
    CryptoHandleFamily family{};
    uint32_t generation = 1;  // never 0, so no handle is 0
    void* object = nullptr;   // null: the slot is free
    CryptoHandleDestroy destroy = nullptr;
};

std::mutex tableLock;
std::vector<Slot> slots;           // guarded by tableLock
std::vector<uint32_t> freeSlots;   // indices of free slots, guarded by tableLock

// The slot a handle names when it is open and of `family`; null otherwise.
Slot* slotOf(int64_t handle, CryptoHandleFamily family) {
    uint64_t bits = static_cast<uint64_t>(handle);
    uint64_t index = (bits & 0xFFFFFFFFu);
    uint32_t generation = static_cast<uint32_t>(bits >> 32);
    if (index == 0 || index > slots.size())
        return nullptr;
    Slot& slot = slots[index - 1];
    if (!slot.object || slot.generation != generation || slot.family != family)
        return nullptr;
    return &slot;
}

} // namespace

int64_t openCryptoHandle(CryptoHandleFamily family, void* object, CryptoHandleDestroy destroy) {
    std::lock_guard guard(tableLock);
    uint32_t index;
    if (!freeSlots.empty()) {
        index = freeSlots.back();
        freeSlots.pop_back();
    } else {
        index = static_cast<uint32_t>(slots.size());
        slots.emplace_back();
    }
    Slot& slot = slots[index];
    slot.family = family;
    slot.object = object;
    slot.destroy = destroy;
    return static_cast<int64_t>((static_cast<uint64_t>(slot.generation) << 32) | (index + 1u));
}

void* findCryptoHandle(int64_t handle, CryptoHandleFamily family) {
    std::lock_guard guard(tableLock);
    Slot* slot = slotOf(handle, family);
    return slot ? slot->object : nullptr;
}

void* closeCryptoHandle(int64_t handle, CryptoHandleFamily family) {
    std::lock_guard guard(tableLock);
    Slot* slot = slotOf(handle, family);
    if (!slot)
        return nullptr;
    void* object = slot->object;
    slot->object = nullptr;
    slot->destroy = nullptr;
    if (++slot->generation == 0)
        slot->generation = 1;
    freeSlots.push_back(static_cast<uint32_t>(slot - slots.data()));
    return object;
}

void releaseCryptoHandles() {
    std::vector<Slot> left;
    {
        std::lock_guard guard(tableLock);
        for (Slot& slot : slots)
            if (slot.object)
                left.push_back(slot);
        // Generations stay, so handles of this run never match a later one.
        freeSlots.clear();
        for (uint32_t i = 0; i < slots.size(); i++) {
            if (slots[i].object) {
                slots[i].object = nullptr;
                if (++slots[i].generation == 0)
                    slots[i].generation = 1;
            }
            freeSlots.push_back(i);
        }
    }
    for (Slot& slot : left)
        slot.destroy(slot.object);
}

uint32_t openCryptoHandleCount() {
    std::lock_guard guard(tableLock);
    return static_cast<uint32_t>(slots.size() - freeSlots.size());
}

} // namespace mrvm
