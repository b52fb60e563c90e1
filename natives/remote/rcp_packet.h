// The parameter packet of the remote-call protocol: one call, reply or
// handshake, built parameter by parameter, sent as one byte sequence and
// parsed back into parameter slots on the other side.
//
// Wire form (little-endian):
//   0  8  packet id (handshake token << 32 | sequence; a reply keeps its request's)
//   8  4  call id
//  12  1  parameter count (at most 128)
//  13  1  flags (0x10: reply)
//  14  2  total length including this header
//  16  8  timestamp, milliseconds since 1970
//  24     the parameters: a tag byte, then the payload
//
// A packet under construction keeps whatever header it has at the front of
// its body: the 8-byte id (when set) first, then the 16-byte call header
// (once written). Parameters follow.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "runtime/core/value.h"

namespace mrvm::rcp {

// Parameter types: the low nibble of a tag. A blob's high nibble is its
// element type (0 plain bytes, 2 a string list, 3-10 a typed array).
enum ParamType : uint8_t {
    kParamBlob = 1,
    kParamString = 2,
    kParamByte = 3,
    kParamShort = 4,
    kParamInt = 5,
    kParamLong = 6,
    kParamBool = 7,
    kParamDouble = 8,
    kParamChar = 9,
    kParamFloat = 10,
};

// Reserved call ids.
inline constexpr uint32_t kHandshakeCallId = 0xF000000F;
inline constexpr uint32_t kAckCallId = 0xF0000010;
inline constexpr uint32_t kReservedCallId = 0xF0000020;

inline constexpr uint8_t kReplyFlag = 0x10;
inline constexpr uint32_t kMaxParams = 128;
inline constexpr uint32_t kHeaderSize = 24;
inline constexpr uint32_t kMaxPacketSize = 0xFFFF;  // the total is a 16-bit field

// decode's answers besides a total length.
inline constexpr int64_t kDecodeInvalid = -1;
inline constexpr int64_t kDecodeNeedMore = -2;

// The call ids a pipe knows, with whether each expects a reply.
class CallRegistry {
public:
    virtual ~CallRegistry() = default;
    virtual bool lookupCall(uint32_t callId, bool& needsReply) const = 0;
};

// One parameter. Offsets count from the first parameter byte (just past
// the header); `end` is -1 while the parameter is incomplete.
struct ParamSlot {
    uint8_t tag = 0;          // type (low nibble); blobs keep the element type in elementTag
    int32_t end = -1;
    uint32_t length = 0;      // payload bytes of a blob or string
    uint8_t elementTag = 0;   // a blob's element type
    uint64_t value = 0;       // a scalar's bits, or a blob's or string's payload offset
};

class ParamPacket {
public:
    // A new empty packet from the process-wide pool (null when memory ran out).
    static ParamPacket* obtain();
    // Returns a packet to the pool; a fixed packet is left alone.
    static void release(ParamPacket* packet);

    // ---- appending parameters (a 129th is refused and marks the packet oversized)
    void putByte(uint8_t v);
    void putShort(int16_t v);
    void putChar(uint16_t v);
    void putInt(int32_t v);
    void putLong(int64_t v);
    void putBool(bool v);
    void putFloat(float v);
    void putDouble(double v);
    void putString(const char* bytes, uint32_t length);
    void putBlob(const void* bytes, uint32_t length) { putTypedBlob(0, bytes, length); }
    void putTypedBlob(uint8_t elementType, const void* bytes, uint32_t length);
    // One runtime value by its tag: scalars, strings, arrays as typed blobs,
    // string arrays as string lists, other arrays as an empty plain blob. A
    // null, a non-array object or another tag appends nothing.
    void putValue(const Value& value);

    // ---- header
    // Writes the call header in front of the parameters, or rewrites the one
    // there; the call id only when non-zero. Stamps the timestamp.
    void writeHeader(uint32_t callId);
    // Puts the id in front of the body, or overwrites the one there.
    void setId(uint64_t id);
    // Stamps the time and writes count, flags and total into the header.
    // False, with nothing written, when the packet cannot go on the wire:
    // more than 128 parameters were put or the body exceeds 65,535 bytes.
    bool finalize();
    // Whether the packet is complete for sending: not fixed, with both ids at
    // the front of its body, and a call id the registry knows (its needs-reply
    // flag is copied). An unknown call id clears both ids.
    bool validate(const CallRegistry& registry);

    // Parses one complete packet from `bytes`: its total length,
    // kDecodeNeedMore or kDecodeInvalid. The packet is reset first.
    int64_t decode(const uint8_t* bytes, uint64_t available, const CallRegistry& registry);

    // A new pool packet answering this one: same call id and id, reply flag set.
    ParamPacket* makeReply() const;
    // A pool copy of this packet (body and slots).
    ParamPacket* clone() const;

    // ---- readers
    uint32_t callId() const { return hasId_ ? callId_ : 0; }
    uint64_t id() const { return id_; }
    bool hasNoId() const { return !hasId_; }
    bool hasNoCallId() const { return callId_ == 0; }
    uint32_t headerSize() const { return (hasId_ ? 8u : 0u) + (hasHeader_ ? 16u : 0u); }
    const uint8_t* data() const { return body_.data(); }
    uint64_t size() const { return body_.size(); }
    uint64_t timestamp() const { return timestamp_; }
    uint8_t flags() const { return flags_; }
    bool isReply() const { return (flags_ & kReplyFlag) != 0; }
    bool needsReply() const { return needsReply_; }
    uint32_t paramCount() const { return count_; }
    bool oversized() const { return oversized_; }

    // The slot of parameter i; null, with the missing flag set, past the count.
    const ParamSlot* param(uint32_t i);
    bool isMissing() const { return missing_; }
    // A blob's or string's payload (never null: an empty one points at a static byte).
    const uint8_t* payload(const ParamSlot& slot) const;
    std::string_view text(const ParamSlot& slot) const {
        return {reinterpret_cast<const char*>(payload(slot)), slot.length};
    }

    // flags = set | (flags & ~clear); ignored on a fixed packet.
    void setFlags(uint8_t set, uint8_t clear);
    // flags = v | (flags & 0xF0); ignored on a fixed packet.
    void setLowFlags(uint8_t v);

    uint32_t status() const { return status_; }
    bool isOk() const { return status_ == 0; }
    // A fixed packet keeps the status it was given first.
    void setStatus(uint32_t status);
    bool isFixed() const { return fixed_; }
    // Makes this packet fixed with `status`: never pooled, status and flags frozen.
    void fix(uint32_t status);

    uint32_t timeout() const { return timeout_; }
    void setTimeout(uint32_t ms) { timeout_ = ms; }
    bool releaseAfterSend() const { return releaseAfterSend_; }
    void setReleaseAfterSend(bool v) { releaseAfterSend_ = v; }
    uint64_t connection() const { return connection_; }
    void setConnection(uint64_t handle) { connection_ = handle; }

    ParamPacket() = default;

private:
    void reset();
    // Appends a tag and its payload; false when the parameter was refused.
    bool append(uint8_t tag, const void* payload, uint32_t length, bool withLength);
    // Appends a fixed-size parameter: the low `width` bytes of `bits`, little-endian.
    void appendFixed(uint8_t tag, uint64_t bits, uint32_t width);
    uint8_t* parameters() { return body_.data() + headerSize(); }
    void writeCallHeaderFields();

    uint32_t callId_ = 0;
    uint64_t id_ = 0;
    bool hasId_ = false;
    bool hasHeader_ = false;
    bool needsReply_ = false;
    std::vector<uint8_t> body_;  // id, call header, parameters
    uint32_t count_ = 0;
    uint8_t flags_ = 0;
    uint64_t timestamp_ = 0;
    uint32_t timeout_ = 0;
    bool releaseAfterSend_ = false;
    bool fixed_ = false;
    bool statusSet_ = false;
    bool missing_ = false;
    bool oversized_ = false;
    uint64_t connection_ = 0;
    uint32_t status_ = 0;
    ParamSlot slots_[kMaxParams];
};

} // namespace mrvm::rcp
