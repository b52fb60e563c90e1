// libFuzzer target over remote-call packet decoding: the bytes a peer sends.
// The input is decoded from an exact-size heap copy (so a read past the end
// shows) against a registry that knows three call ids in four. A decoded
// packet's parameters lie inside its body; built again parameter by
// parameter it decodes to the same parameters (any non-zero bool byte
// reads as true), and every shorter prefix
// asks for more or is refused. A wrong answer traps.
#include <cstdint>
#include <cstring>
#include <memory>

#include "natives/remote/rcp_packet.h"

namespace {

using namespace mrvm;
using namespace mrvm::rcp;

void check(bool holds) {
    if (!holds)
        __builtin_trap();
}

class Registry : public CallRegistry {
public:
    bool lookupCall(uint32_t callId, bool& needsReply) const override {
        needsReply = (callId & 1) != 0;
        return (callId & 3) != 3;
    }
};

// Rebuilds the packet's parameters in `into`, with its ids and flags.
void rebuild(ParamPacket& from, ParamPacket& into) {
    for (uint32_t i = 0; i < from.paramCount(); ++i) {
        const ParamSlot* slot = from.param(i);
        check(slot != nullptr);
        switch (slot->tag) {
        case kParamBlob: into.putTypedBlob(slot->elementTag, from.payload(*slot), slot->length); break;
        case kParamString: into.putString(reinterpret_cast<const char*>(from.payload(*slot)), slot->length); break;
        case kParamByte: into.putByte(uint8_t(slot->value)); break;
        case kParamBool: into.putBool(slot->value != 0); break;
        case kParamShort: into.putShort(int16_t(slot->value)); break;
        case kParamChar: into.putChar(uint16_t(slot->value)); break;
        case kParamInt: into.putInt(int32_t(slot->value)); break;
        case kParamFloat: {
            const uint32_t bits = uint32_t(slot->value);
            float value;
            std::memcpy(&value, &bits, sizeof value);
            into.putFloat(value);
            break;
        }
        case kParamLong: into.putLong(int64_t(slot->value)); break;
        case kParamDouble: {
            double value;
            std::memcpy(&value, &slot->value, sizeof value);
            into.putDouble(value);
            break;
        }
        default: check(false);
        }
    }
    into.writeHeader(from.callId());
    into.setId(from.id());
    into.setFlags(from.flags(), 0xFF);
}

bool sameParams(ParamPacket& a, ParamPacket& b) {
    if (a.paramCount() != b.paramCount())
        return false;
    for (uint32_t i = 0; i < a.paramCount(); ++i) {
        const ParamSlot* x = a.param(i);
        const ParamSlot* y = b.param(i);
        if (x->tag != y->tag || x->elementTag != y->elementTag || x->length != y->length || x->end != y->end)
            return false;
        if (x->tag == kParamBlob || x->tag == kParamString) {
            if (std::memcmp(a.payload(*x), b.payload(*y), x->length) != 0)
                return false;
        } else if (x->tag == kParamBool ? (x->value != 0) != (y->value != 0) : x->value != y->value) {
            return false;  // a bool's byte reads as true when not zero
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto copy = std::make_unique<uint8_t[]>(size ? size : 1);
    std::memcpy(copy.get(), data, size);
    const Registry registry;

    auto packet = std::make_unique<ParamPacket>();
    const int64_t total = packet->decode(copy.get(), size, registry);
    check(total == kDecodeInvalid || total == kDecodeNeedMore || (total >= kHeaderSize && uint64_t(total) <= size));
    if (total < 0)
        return 0;
    check(packet->size() == uint64_t(total) && packet->headerSize() == kHeaderSize);
    check(packet->paramCount() <= kMaxParams && !packet->hasNoId());
    for (uint32_t i = 0; i < packet->paramCount(); ++i) {
        const ParamSlot* slot = packet->param(i);
        check(slot && slot->end >= 0 && kHeaderSize + uint64_t(slot->end) <= uint64_t(total));
        if (slot->tag == kParamBlob || slot->tag == kParamString)
            check(slot->length == 0 || kHeaderSize + slot->value + slot->length <= uint64_t(total));
    }
    check(packet->param(packet->paramCount()) == nullptr && packet->isMissing());

    // Built again, it goes on the wire and reads back the same.
    auto again = std::make_unique<ParamPacket>();
    rebuild(*packet, *again);
    check(again->finalize());
    check(again->size() == uint64_t(total));
    auto reread = std::make_unique<ParamPacket>();
    check(reread->decode(again->data(), again->size(), registry) == total);
    check(reread->callId() == packet->callId() && reread->id() == packet->id() && reread->flags() == packet->flags());
    check(sameParams(*packet, *reread));

    for (uint64_t cut = 0; cut < uint64_t(total); cut += 1 + cut / 4) {
        auto part = std::make_unique<ParamPacket>();
        const int64_t answer = part->decode(copy.get(), cut, registry);
        check(answer == kDecodeNeedMore || answer == kDecodeInvalid);
    }
    return 0;
}
