/*
 * Builds, reads and pools the packets that carry calls and replies. A sender obtains a packet,
 * appends parameters as tagged little-endian values, adds a header and an id in front, then
 * finalizes it so that the size and timestamp match the finished body. A receiver runs the same
 * layout backwards through decode, which fills the slots and keeps a copy of the bytes. Slots hold
 * offsets counted from the end of the header, so front insertions and copies leave them valid.
 * Packets share one process-wide pool, and size or count overruns are remembered until finalize
 * refuses the packet.
 */
#include "natives/remote/rcp_packet.h"

#include <bit>
#include <chrono>
#include <cstring>
#include <new>

#include "platform/locks.h"
#include "runtime/core/array.h"
#include "runtime/core/block_pool.h"
#include "runtime/core/build_profile.h"
#include "runtime/core/object.h"

namespace mrvm::rcp {

namespace {

// The process-wide packet pool, made on first use and guarded by its own word.
BlockPool* packetPool = nullptr;
platform::SpinWord packetPoolWord{0};
// Taken only while the pool is being made; packetPoolWord guards taking and returning blocks.
platform::SpinWord packetPoolCreateWord{0};

// Double-checked creation: the acquire load pairs with the release store, so a thread that skips
// the lock still sees a fully built pool. The second test under the lock stops two racing threads
// from making two pools. A failed creation leaves null, and the next call tries again.
BlockPool* pool() {
    BlockPool* made = __atomic_load_n(&packetPool, __ATOMIC_ACQUIRE);
    if (made)
        return made;
    platform::SpinGuard guard(packetPoolCreateWord);
    if (!packetPool)
        __atomic_store_n(&packetPool, BlockPool::create(sizeof(ParamPacket), 32), __ATOMIC_RELEASE);
    return packetPool;
}

// Where empty strings and blobs point.
const uint8_t kEmptyPayload = 0;

// Wall-clock time rather than a steady clock, since the stamp travels to another machine.
uint64_t nowMilliseconds() {
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

// Writes the low `width` bytes, lowest first, whatever the host's byte order: 0x0102 with width 2
// becomes 02 01. The width must not exceed 8.
void storeLe(uint8_t* at, uint64_t v, uint32_t width) {
    for (uint32_t i = 0; i < width; ++i)
        at[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint64_t loadLe(const uint8_t* at, uint32_t width) {
    uint64_t v = 0;
    for (uint32_t i = 0; i < width; ++i)
        v |= static_cast<uint64_t>(at[i]) << (8 * i);
    return v;
}

// Payload width of a scalar type; 0 for blobs and strings, -1 for an invalid type.
int scalarWidth(uint8_t type) {
    switch (type) {
    case kParamBlob:
    case kParamString:
        return 0;
    case kParamByte:
    case kParamBool:
        return 1;
    case kParamShort:
    case kParamChar:
        return 2;
    case kParamInt:
    case kParamFloat:
        return 4;
    case kParamLong:
    case kParamDouble:
        return 8;
    default:
        return -1;
    }
}

// Quillon's packet has no float operation: float values are not sent, and
// float arrays go out as an empty blob like other arrays without a type.
constexpr bool kCarriesFloats = !kQuillon;

// Array element storage types and their packet element types.
uint8_t elementTypeOfArray(uint32_t valueType) {
    switch (valueType) {
    case kTagByte: return kParamByte;
    case kTagChar: return kParamChar;
    case kTagShort: return kParamShort;
    case kTagInt: return kParamInt;
    case kTagLong: return kParamLong;
    case kTagFloat: return kCarriesFloats ? kParamFloat : 0;
    case kTagDouble: return kParamDouble;
    case kTagBool: return kParamBool;
    default: return 0;
    }
}

} // namespace

// Null when the pool or a block cannot be had. Only the block allocation is locked; the
// constructor runs outside the spin lock.
ParamPacket* ParamPacket::obtain() {
    BlockPool* blocks = pool();
    if (!blocks)
        return nullptr;
    void* block;
    {
        platform::SpinGuard guard(packetPoolWord);
        block = blocks->allocate();
    }
    return block ? new (block) ParamPacket() : nullptr;
}

// Null and fixed packets are ignored, so a fixed packet never goes back to the pool through here.
// The destructor runs before the lock is taken, which keeps the freeing of the body out of the
// spin-locked section.
void ParamPacket::release(ParamPacket* packet) {
    if (!packet || packet->fixed_)
        return;
    packet->~ParamPacket();
    platform::SpinGuard guard(packetPoolWord);
    packetPool->free(packet);
}

// Blanks the content for reuse but leaves the status and the fixed mark as they are.
void ParamPacket::reset() {
    callId_ = 0;
    id_ = 0;
    hasId_ = false;
    hasHeader_ = false;
    needsReply_ = false;
    body_.clear();
    count_ = 0;
    flags_ = 0;
    timestamp_ = 0;
    missing_ = false;
    oversized_ = false;
    for (ParamSlot& slot : slots_)
        slot = ParamSlot{};
}

// Adds one parameter to body and slot together. With the count full nothing is added; an overlong
// body is still appended but marked, and both cases make finalize fail.
bool ParamPacket::append(uint8_t tag, const void* bytes, uint32_t length, bool withLength) {
    if (count_ >= kMaxParams) {
        oversized_ = true;
        return false;
    }
    // Measured from the end of the header, present or not. An int put first has start 0 and end 5;
    // a string "abc" after it starts at 5, has its payload at 10 (tag, then four length bytes) and
    // ends at 13.
    uint64_t start = body_.size() - headerSize();
    body_.push_back(tag);
    if (withLength) {
        uint8_t word[4];
        storeLe(word, length, 4);
        body_.insert(body_.end(), word, word + 4);
    }
    const uint8_t* from = static_cast<const uint8_t*>(bytes);
    if (length)
        body_.insert(body_.end(), from, from + length);
    if (body_.size() > kMaxPacketSize)
        oversized_ = true;
    ParamSlot& slot = slots_[count_++];
    slot.tag = tag & 0x0F;
    slot.elementTag = slot.tag == kParamBlob ? tag >> 4 : 0;
    slot.end = static_cast<int32_t>(body_.size() - headerSize());
    slot.length = withLength ? length : 0;
    uint64_t payloadAt = start + 1 + (withLength ? 4 : 0);
    // A slot holds the payload's offset for strings and blobs, but the raw bits themselves for
    // scalars.
    slot.value = withLength ? payloadAt : loadLe(from, length);
    return true;
}

void ParamPacket::appendFixed(uint8_t tag, uint64_t bits, uint32_t width) {
    uint8_t b[8];
    storeLe(b, bits, width);
    append(tag, b, width, false);
}

void ParamPacket::putByte(uint8_t v) { append(kParamByte, &v, 1, false); }
void ParamPacket::putBool(bool v) {
    uint8_t b = v ? 1 : 0;
    append(kParamBool, &b, 1, false);
}

void ParamPacket::putShort(int16_t v) { appendFixed(kParamShort, static_cast<uint16_t>(v), 2); }
void ParamPacket::putChar(uint16_t v) { appendFixed(kParamChar, v, 2); }
void ParamPacket::putInt(int32_t v) { appendFixed(kParamInt, static_cast<uint32_t>(v), 4); }
void ParamPacket::putLong(int64_t v) { appendFixed(kParamLong, static_cast<uint64_t>(v), 8); }
void ParamPacket::putFloat(float v) { appendFixed(kParamFloat, std::bit_cast<uint32_t>(v), 4); }
void ParamPacket::putDouble(double v) { appendFixed(kParamDouble, std::bit_cast<uint64_t>(v), 8); }

void ParamPacket::putString(const char* bytes, uint32_t length) { append(kParamString, bytes, length, true); }

// The element type goes in the tag's high four bits and the blob type in the low four, which is
// how append and decode split it again.
void ParamPacket::putTypedBlob(uint8_t elementType, const void* bytes, uint32_t length) {
    append(static_cast<uint8_t>(elementType << 4 | kParamBlob), bytes, length, true);
}

// Appends a runtime value by its tag. A null string, a null or non-array object and an unlisted
// tag add no parameter at all, so the count then stays behind the number of values passed.
void ParamPacket::putValue(const Value& value) {
    switch (value.tag) {
    case kTagByte: putByte(value.payload.u8); return;
    case kTagChar: putChar(value.payload.u16); return;
    case kTagShort: putShort(value.payload.i16); return;
    case kTagInt: putInt(value.payload.i32); return;
    case kTagLong: putLong(value.payload.i64); return;
    case kTagFloat:
        if (kCarriesFloats)
            putFloat(value.payload.f32);
        return;
    case kTagDouble: putDouble(value.payload.f64); return;
    case kTagBool: putBool(value.payload.boolean != 0); return;
    case kTagString:
        if (value.payload.text)
            putString(value.payload.text, value.length);
        return;
    case kTagObject: break;
    default: return;
    }
    gcObject* held = value.payload.object;
    if (!held || !static_cast<Object*>(held)->isArray())
        return;
    Array* array = static_cast<Array*>(static_cast<Object*>(held));
    uint64_t n = array->storage ? static_cast<uint64_t>(array->size()) : 0;
    uint32_t valueType = array->elementType();
    if (uint8_t element = elementTypeOfArray(valueType)) {
        // Multiplied in 64 bits and checked before the narrowing cast below, so a huge array
        // cannot wrap to a small length.
        uint64_t bytes = n * rawElementSize(valueType);
        if (bytes > kMaxPacketSize) {  // could never go out: refuse it here
            oversized_ = true;
            return;
        }
        putTypedBlob(element, n ? array->storage : nullptr, static_cast<uint32_t>(bytes));
        return;
    }
    if (valueType != kTagString) {
        putBlob(nullptr, 0);
        return;
    }
    // A string list: count, then length and bytes per element (null as empty).
    std::vector<uint8_t> list(4);
    storeLe(list.data(), n, 4);
    // {"ab", null} gives 14 bytes: count 2, length 2, two characters, length 0. The size test in
    // the loop stops copying once the list is already too big to send.
    for (uint64_t i = 0; i < n && list.size() <= kMaxPacketSize; ++i) {
        const Value& cell = array->cells()[i];
        uint32_t length = cell.tag == kTagString && cell.payload.text ? cell.length : 0;
        uint8_t word[4];
        storeLe(word, length, 4);
        list.insert(list.end(), word, word + 4);
        if (length)
            list.insert(list.end(), cell.payload.text, cell.payload.text + length);
    }
    if (list.size() > kMaxPacketSize) {
        oversized_ = true;
        return;
    }
    putTypedBlob(kParamString, list.data(), static_cast<uint32_t>(list.size()));
}

// Needs the 16 header bytes to be in the body already; they sit after the id when there is one.
void ParamPacket::writeCallHeaderFields() {
    uint8_t* header = body_.data() + (hasId_ ? 8 : 0);
    storeLe(header, callId_, 4);
    header[4] = static_cast<uint8_t>(count_);
    header[5] = flags_;
    // The size counts the whole body, id included, so it goes stale whenever the body grows and
    // finalize has to write it again.
    storeLe(header + 6, body_.size() & 0xFFFF, 2);
    storeLe(header + 8, timestamp_, 8);
}

// A zero call id keeps the one already set. The space is inserted once; later calls only rewrite
// the fields.
void ParamPacket::writeHeader(uint32_t callId) {
    if (callId)
        callId_ = callId;
    timestamp_ = nowMilliseconds();
    if (!hasHeader_) {
        body_.insert(body_.begin() + (hasId_ ? 8 : 0), 16, 0);
        hasHeader_ = true;
    }
    writeCallHeaderFields();
}

// Works before or after writeHeader, since the id always goes to the very front and pushes an
// existing header back by 8 bytes.
void ParamPacket::setId(uint64_t id) {
    if (!hasId_) {
        body_.insert(body_.begin(), 8, 0);
        hasId_ = true;
    }
    id_ = id;
    storeLe(body_.data(), id, 8);
}

// Must come after the last parameter and the id: it rewrites count, flags, size and time from the
// final state. Fails without a header.
bool ParamPacket::finalize() {
    if (oversized_ || count_ > kMaxParams || body_.size() > kMaxPacketSize || !hasHeader_)
        return false;
    timestamp_ = nowMilliseconds();
    writeCallHeaderFields();
    return true;
}

bool ParamPacket::validate(const CallRegistry& registry) {
    if (fixed_ || !hasId_ || !hasHeader_ || callId_ == 0 || id_ == 0)
        return false;
    // The bytes to be sent must agree with the fields, not just the fields with each other.
    if (loadLe(body_.data(), 8) != id_ || loadLe(body_.data() + 8, 4) != callId_)
        return false;
    bool reply = false;
    if (!registry.lookupCall(callId_, reply)) {
        // Clearing both ids makes a later validate fail too, until they are set again.
        callId_ = 0;
        id_ = 0;
        return false;
    }
    needsReply_ = reply;
    return true;
}

// Returns the bytes consumed, so a caller can step to the next packet in the same buffer, or a
// negative-style code for incomplete or invalid input. The count is stored only at the end, so a
// packet rejected midway exposes no parameters.
int64_t ParamPacket::decode(const uint8_t* bytes, uint64_t available, const CallRegistry& registry) {
    if (fixed_)
        return kDecodeInvalid;
    if (available < kHeaderSize)
        return kDecodeNeedMore;
    reset();
    uint32_t callId = static_cast<uint32_t>(loadLe(bytes + 8, 4));
    bool reply = false;
    if (!registry.lookupCall(callId, reply))
        return kDecodeInvalid;
    uint32_t count = bytes[12];
    if (count > kMaxParams)
        return kDecodeInvalid;
    uint64_t total = loadLe(bytes + 14, 2);
    if (total > available)
        return kDecodeNeedMore;
    // Every length is summed in 64 bits: a 32-bit length near 2^32 must not wrap.
    uint64_t at = kHeaderSize;
    uint32_t parsed = 0;
    while (parsed < count && at < total) {
        uint8_t tag = bytes[at];
        uint8_t type = tag & 0x0F;
        int width = scalarWidth(type);
        if (width < 0)
            return kDecodeInvalid;
        ParamSlot& slot = slots_[parsed];
        slot.tag = type;
        uint64_t payloadAt = at + 1;
        if (width == 0) {
            if (payloadAt + 4 > total)
                return kDecodeInvalid;
            slot.length = static_cast<uint32_t>(loadLe(bytes + payloadAt, 4));
            slot.elementTag = type == kParamBlob ? tag >> 4 : 0;
            payloadAt += 4;
            if (payloadAt + slot.length > total)
                return kDecodeInvalid;
            // For a first parameter "hi" the tag is at 24, the length at 25 and the payload at 29,
            // giving value 5 and end 7; the next tag is at 31.
            slot.value = payloadAt - kHeaderSize;
            at = payloadAt + slot.length;
        } else {
            if (payloadAt + static_cast<uint64_t>(width) > total)
                return kDecodeInvalid;
            slot.value = loadLe(bytes + payloadAt, static_cast<uint32_t>(width));
            at = payloadAt + static_cast<uint64_t>(width);
        }
        slot.end = static_cast<int32_t>(at - kHeaderSize);
        ++parsed;
    }
    // Parameters must fill the stated size exactly. This also rejects a size smaller than the
    // header, for which the loop never runs.
    if (at != total || parsed != count) {
        reset();
        return kDecodeInvalid;
    }
    callId_ = callId;
    count_ = count;
    flags_ = bytes[13];
    timestamp_ = loadLe(bytes + 16, 8);
    id_ = loadLe(bytes, 8);
    hasId_ = true;
    hasHeader_ = true;
    needsReply_ = reply;
    body_.assign(bytes, bytes + total);
    return static_cast<int64_t>(total);
}

// The reply carries the request's id and call id, which is what ties it to the waiting call. Its
// size field is written before the id is inserted, so it needs finalize before sending.
ParamPacket* ParamPacket::makeReply() const {
    ParamPacket* reply = obtain();
    if (!reply)
        return nullptr;
    reply->flags_ = flags_ | kReplyFlag;
    reply->writeHeader(callId());
    reply->setId(id_);
    return reply;
}

ParamPacket* ParamPacket::clone() const {
    ParamPacket* copy = obtain();
    if (!copy)
        return nullptr;
    *copy = *this;  // slots hold offsets, so they stay valid in the copy's body
    // The copy of a fixed packet can be changed and released like any other.
    copy->fixed_ = false;
    copy->statusSet_ = false;
    return copy;
}

// An index past the end returns null and leaves a mark that stays until reset, so a reader can
// fetch several parameters and check once.
const ParamSlot* ParamPacket::param(uint32_t i) {
    if (i >= count_) {
        missing_ = true;
        return nullptr;
    }
    return &slots_[i];
}

// Scalar slots have length 0 and so also get the empty byte; their value is in the slot. The
// pointer lasts only until the body changes.
const uint8_t* ParamPacket::payload(const ParamSlot& slot) const {
    if (slot.length == 0)
        return &kEmptyPayload;
    return body_.data() + headerSize() + slot.value;
}

// Bits in both masks end up set: flags 0x31 with set 0x02 and clear 0x01 become 0x32.
void ParamPacket::setFlags(uint8_t set, uint8_t clear) {
    if (!fixed_)
        flags_ = static_cast<uint8_t>(set | (flags_ & ~clear));
}

void ParamPacket::setLowFlags(uint8_t v) {
    if (!fixed_)
        flags_ = static_cast<uint8_t>(v | (flags_ & 0xF0));
}

// Can be overwritten freely until the packet is fixed; after that the status stands.
void ParamPacket::setStatus(uint32_t status) {
    if (fixed_ && statusSet_)
        return;
    status_ = status;
    statusSet_ = true;
}

void ParamPacket::fix(uint32_t status) {
    if (fixed_)
        return;
    status_ = status;
    statusSet_ = true;
    fixed_ = true;
}

} // namespace mrvm::rcp
