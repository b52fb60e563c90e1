// The remote-call parameter packet: building, the wire form, decoding of
// good and malformed bytes, the refusals of packets that cannot be sent, and
// runtime values put by their tags.
#include "natives/remote/rcp_packet.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tests/runtime/core/array_test_support.h"

namespace mrvm::rcp {
namespace {

// TestRegistry reports a reply for this id alone, so decoding or validating a kCallAdd packet is
// what makes needsReply() true.
constexpr uint32_t kCallAdd = 0xF0001;   // needs a reply
constexpr uint32_t kCallNote = 0xF0002;  // void

// Stands in for the call table that decode() and validate() consult. It knows four ids; any other,
// such as 0xF0009, makes lookupCall return false, and needsReply is then left as the caller had
// it. The handshake and ack ids are known but want no reply.
class TestRegistry : public CallRegistry {
public:
    bool lookupCall(uint32_t callId, bool& needsReply) const override {
        if (callId != kCallAdd && callId != kCallNote && callId != kHandshakeCallId && callId != kAckCallId)
            return false;
        needsReply = callId == kCallAdd;
        return true;
    }
};

// Packets from obtain() go back through ParamPacket::release, never through delete, so the
// unique_ptr needs its own deleter.
struct PacketDeleter {
    void operator()(ParamPacket* p) const { ParamPacket::release(p); }
};
using PacketRef = std::unique_ptr<ParamPacket, PacketDeleter>;

PacketRef fresh() { return PacketRef(ParamPacket::obtain()); }

// The wire bytes of a packet built the engine's way.
std::vector<uint8_t> wire(ParamPacket& p, uint32_t callId, uint64_t id) {
    // The order matters: the header goes in first, setId then adds the id in front of it, and
    // finalize comes last, once the contents are complete. Parameters must already have been put
    // by the caller.
    p.writeHeader(callId);
    p.setId(id);
    // EXPECT, not ASSERT: a fatal gtest assertion returns void and would not compile in a function
    // that returns a vector.
    EXPECT_TRUE(p.finalize());
    // Copies the bytes out, so the result stays usable after the packet is changed or released.
    return {p.data(), p.data() + p.size()};
}

// A header by hand: id, call id, count, flags, total, timestamp.
std::vector<uint8_t> header(uint32_t callId, uint8_t count, uint16_t total) {
    // Zero filling covers the fields not set below: the flags at byte 13 and the timestamp in
    // bytes 16 to 23. The id occupies bytes 0 to 7, so writing 7 into the first byte gives a
    // little-endian id of 7.
    std::vector<uint8_t> b(24, 0);
    b[0] = 7;
    std::memcpy(&b[8], &callId, 4);
    b[12] = count;
    std::memcpy(&b[14], &total, 2);
    return b;
}

// Patches the 16-bit total at offset 14. Call it after the last parameter byte is appended: a
// 24-byte header with one 5-byte int gives 29.
void setTotal(std::vector<uint8_t>& b) {
    uint16_t total = static_cast<uint16_t>(b.size());
    std::memcpy(&b[14], &total, 2);
}

TEST(RcpPacket, EmptyPacketIsTheBareHeaderAndDecodesBack) {
    TestRegistry registry;
    PacketRef built = fresh();
    // The id is wider than 32 bits, so a cut to a 32-bit field anywhere on the way would show up
    // in the id check below.
    std::vector<uint8_t> bytes = wire(*built, kCallAdd, 0x1234'0000'0001);
    ASSERT_EQ(bytes.size(), 24u);
    EXPECT_EQ(bytes[14] | bytes[15] << 8, 24);
    PacketRef read = fresh();
    // On success decode returns the number of bytes it consumed, here just the header.
    EXPECT_EQ(read->decode(bytes.data(), bytes.size(), registry), 24);
    EXPECT_EQ(read->paramCount(), 0u);
    EXPECT_EQ(read->callId(), kCallAdd);
    EXPECT_EQ(read->id(), 0x1234'0000'0001u);
    EXPECT_TRUE(read->needsReply());
}

TEST(RcpPacket, EveryParameterTypeRoundTrips) {
    TestRegistry registry;
    PacketRef built = fresh();
    built->putByte(0xAB);
    built->putShort(-2);
    built->putChar(0x263A);
    built->putInt(-123456);
    built->putLong(-(int64_t{1} << 40));
    built->putBool(true);
    built->putFloat(1.5f);
    built->putDouble(-2.25);
    // The length counts bytes, not characters: é takes two bytes in UTF-8, so five letters make 6.
    built->putString("héllo", 6);
    int32_t ints[] = {1, -2, 3};
    built->putTypedBlob(kParamInt, ints, sizeof ints);
    std::vector<uint8_t> bytes = wire(*built, kCallNote, 5);
    PacketRef read = fresh();
    ASSERT_EQ(read->decode(bytes.data(), bytes.size(), registry), static_cast<int64_t>(bytes.size()));
    ASSERT_EQ(read->paramCount(), 10u);
    struct Expect {
        uint8_t tag;
        uint64_t value;
    };
    double d = -2.25;
    float f = 1.5f;
    // Only four bytes are copied into fBits, so it has to start at zero for its upper half to
    // match the slot's.
    uint64_t dBits, fBits = 0;
    std::memcpy(&dBits, &d, 8);
    std::memcpy(&fBits, &f, 4);
    // A slot holds the raw bits of a scalar, zero-extended to 64 bits, not a sign-extended number:
    // the short -2 comes back as 0xFFFE, and -123456 as its unsigned 32-bit pattern.
    const Expect scalars[] = {{kParamByte, 0xAB},           {kParamShort, 0xFFFE},
                              {kParamChar, 0x263A},         {kParamInt, static_cast<uint32_t>(-123456)},
                              {kParamLong, static_cast<uint64_t>(-(int64_t{1} << 40))},
                              {kParamBool, 1},              {kParamFloat, fBits},
                              {kParamDouble, dBits}};
    for (uint32_t i = 0; i < 8; ++i) {
        const ParamSlot* slot = read->param(i);
        ASSERT_NE(slot, nullptr);
        EXPECT_EQ(slot->tag, scalars[i].tag) << i;
        EXPECT_EQ(slot->value, scalars[i].value) << i;
    }
    EXPECT_EQ(read->text(*read->param(8)), "héllo");
    const ParamSlot* blob = read->param(9);
    EXPECT_EQ(blob->tag, kParamBlob);
    EXPECT_EQ(blob->elementTag, kParamInt);
    ASSERT_EQ(blob->length, sizeof ints);
    EXPECT_EQ(std::memcmp(read->payload(*blob), ints, sizeof ints), 0);
    EXPECT_FALSE(read->isMissing());
}

TEST(RcpPacket, EmptyStringAndBlobPointAtAByte) {
    TestRegistry registry;
    PacketRef built = fresh();
    built->putString("", 0);
    built->putBlob(nullptr, 0);
    std::vector<uint8_t> bytes = wire(*built, kCallAdd, 1);
    PacketRef read = fresh();
    // 34 is the 24-byte header plus two parameters of 5 bytes each: a tag and a 4-byte length of
    // zero, with no payload after it.
    ASSERT_EQ(read->decode(bytes.data(), bytes.size(), registry), 34);
    for (uint32_t i = 0; i < 2; ++i) {
        EXPECT_EQ(read->param(i)->length, 0u);
        EXPECT_NE(read->payload(*read->param(i)), nullptr);
    }
}

TEST(RcpPacket, ParamPastTheCountIsMissing) {
    PacketRef p = fresh();
    p->putInt(1);
    p->putInt(2);
    EXPECT_NE(p->param(1), nullptr);
    // Reading inside the count must not raise the missing mark; only the read of index 2 below
    // does, and the mark can then be queried after the fact.
    EXPECT_FALSE(p->isMissing());
    EXPECT_EQ(p->param(2), nullptr);
    EXPECT_TRUE(p->isMissing());
}

TEST(RcpPacket, SetIdAfterTheHeaderPutsTheIdFirst) {
    PacketRef p = fresh();
    p->putInt(9);
    p->writeHeader(kCallAdd);
    // Without an id the header is 16 bytes and starts with the call id. setId later inserts 8
    // bytes in front, which moves the call id to offset 8 and brings the header to 24.
    EXPECT_EQ(p->headerSize(), 16u);
    uint32_t at0;
    std::memcpy(&at0, p->data(), 4);
    EXPECT_EQ(at0, kCallAdd);
    p->setId(0x55);
    EXPECT_EQ(p->headerSize(), 24u);
    uint64_t id;
    uint32_t callId;
    std::memcpy(&id, p->data(), 8);
    std::memcpy(&callId, p->data() + 8, 4);
    EXPECT_EQ(id, 0x55u);
    EXPECT_EQ(callId, kCallAdd);
    EXPECT_EQ(p->param(0)->value, 9u);  // the parameter survives both inserts
    p->setId(0x66);  // overwritten, not inserted again
    // A second insert would have given 37 bytes instead of 29.
    EXPECT_EQ(p->size(), 24u + 5u);
}

TEST(RcpPacket, FixedPacketKeepsItsFirstStatusAndFlags) {
    ParamPacket fixed;  // an engine's canned reply lives outside the pool
    fixed.fix(0xFF000000);
    // Once fix() has set a status, the setters and even a second fix() are ignored without an
    // error, so a shared canned reply cannot be altered by code that handles it like an ordinary
    // packet.
    fixed.setStatus(0);
    fixed.fix(0xF5000000);
    fixed.setFlags(kReplyFlag, 0);
    fixed.setLowFlags(3);
    EXPECT_EQ(fixed.status(), 0xFF000000u);
    EXPECT_EQ(fixed.flags(), 0);
    // The packet is on the stack, so release must neither free nor pool it; the decode below still
    // uses it.
    ParamPacket::release(&fixed);  // left alone
    TestRegistry registry;
    // A well-formed header, so the refusal comes from the packet being fixed and not from the
    // bytes.
    std::vector<uint8_t> bytes = header(kCallAdd, 0, 24);
    EXPECT_EQ(fixed.decode(bytes.data(), bytes.size(), registry), kDecodeInvalid);
}

TEST(RcpPacket, ValidateNeedsBothIdsAndAKnownCall) {
    TestRegistry registry;
    PacketRef p = fresh();
    p->writeHeader(kCallAdd);
    EXPECT_FALSE(p->validate(registry));  // no id yet
    p->setId(3);
    // The same packet passes once it has an id, so the refusal above left its call id in place.
    EXPECT_TRUE(p->validate(registry));
    EXPECT_TRUE(p->needsReply());
    PacketRef unknown = fresh();
    unknown->writeHeader(0xF0009);
    unknown->setId(4);
    EXPECT_FALSE(unknown->validate(registry));
    // An unknown call is treated more harshly than a missing id: validate also wipes the call id
    // and the id, so neither can be used afterwards.
    EXPECT_TRUE(unknown->hasNoCallId());
    EXPECT_EQ(unknown->id(), 0u);
}

TEST(RcpPacket, ReplyAndCloneKeepIdsAndParameters) {
    TestRegistry registry;
    PacketRef request = fresh();
    request->putString("abc", 3);
    // Called for its effect on the request, which needs its header and id before makeReply can
    // carry them over; the returned bytes are not used.
    wire(*request, kCallAdd, 0x77);
    PacketRef reply(request->makeReply());
    EXPECT_TRUE(reply->isReply());
    EXPECT_EQ(reply->callId(), kCallAdd);
    EXPECT_EQ(reply->id(), 0x77u);
    reply->putInt(42);
    // The call id passed here is 0, which TestRegistry does not know, yet the reply has to decode.
    // Its 29 bytes are the header and one int.
    std::vector<uint8_t> bytes = wire(*reply, 0, 0x77);
    PacketRef read = fresh();
    ASSERT_EQ(read->decode(bytes.data(), bytes.size(), registry), 29);
    EXPECT_TRUE(read->isReply());
    EXPECT_EQ(read->param(0)->value, 42u);
    PacketRef copy(request->clone());
    EXPECT_EQ(copy->text(*copy->param(0)), "abc");
    // The clone owns a separate buffer, and its string slot resolves against that buffer.
    EXPECT_NE(copy->data(), request->data());
}

// Packets that could not be read back are refused before they go out.
TEST(RcpPacket, OversizedPacketsAreRefused) {
    PacketRef many = fresh();
    for (int i = 0; i < 129; ++i)
        many->putByte(1);
    // The 129th byte is dropped, so the count stays at 128, but the packet remembers the overflow.
    // finalize then refuses it although its size is far below the 16-bit limit; otherwise it would
    // go out with a parameter silently lost.
    EXPECT_EQ(many->paramCount(), 128u);
    many->writeHeader(kCallNote);
    many->setId(1);
    EXPECT_TRUE(many->oversized());
    EXPECT_FALSE(many->finalize());

    PacketRef big = fresh();
    // The blob is 65507 bytes; with 24 for the header and 5 for tag and length the packet reaches
    // 65536. Dropping one byte further down gives exactly 65535, the largest total that 16 bits
    // can hold.
    std::vector<uint8_t> blob(65535 - 24 - 5 + 1, 0);  // one byte over the 16-bit total
    big->putBlob(blob.data(), static_cast<uint32_t>(blob.size()));
    big->writeHeader(kCallNote);
    big->setId(1);
    EXPECT_FALSE(big->finalize());

    PacketRef fits = fresh();
    blob.pop_back();
    fits->putBlob(blob.data(), static_cast<uint32_t>(blob.size()));
    fits->writeHeader(kCallNote);
    fits->setId(1);
    EXPECT_TRUE(fits->finalize());
    EXPECT_EQ(fits->size(), 65535u);
}

TEST(RcpPacket, DecodeRefusesMalformedAndWaitsForShortInput) {
    TestRegistry registry;
    // The smallest valid packet with a parameter, 29 bytes. Its total starts as 0 and is patched
    // by setTotal; the cases below each damage one aspect of a new copy.
    auto withInt = [] {
        std::vector<uint8_t> b = header(kCallAdd, 1, 0);
        b.insert(b.end(), {kParamInt, 1, 0, 0, 0});
        setTotal(b);
        return b;
    };
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        // Lets a case offer decode fewer bytes than the vector holds. Because 0 means all of them,
        // an empty input cannot be expressed here.
        uint64_t available;  // 0: all of them
        int64_t expected;
    };
    std::vector<Case> cases;
    cases.push_back({"well formed", withInt(), 0, 29});
    {
        std::vector<uint8_t> b = withInt();
        // The int occupies bytes 24 to 28, so a total of 27 ends inside it even though the
        // remaining bytes are present.
        b[14] = 27;  // total shorter than the parameter
        cases.push_back({"total shorter than the parameters", b, 0, kDecodeInvalid});
    }
    {
        std::vector<uint8_t> b = withInt();
        b[12] = 2;
        // push_back stores a copy of b, so the later edits to b[12] do not disturb the cases
        // already listed.
        cases.push_back({"count above the parameters", b, 0, kDecodeInvalid});
        b[12] = 0;
        cases.push_back({"count below the parameters", b, 0, kDecodeInvalid});
        b[12] = 129;
        cases.push_back({"count 129", b, 0, kDecodeInvalid});
    }
    for (uint8_t tag : {uint8_t{0}, uint8_t{11}, uint8_t{0x5F}}) {
        std::vector<uint8_t> b = withInt();
        // Byte 24 is the first after the header, the tag of the only parameter.
        b[24] = tag;
        cases.push_back({"invalid tag type", b, 0, kDecodeInvalid});
    }
    // 23 is one short of the header and 28 is one short of the total. Both bytes so far are sound,
    // so the answer is to wait for more, not to reject.
    cases.push_back({"23 bytes", withInt(), 23, kDecodeNeedMore});
    cases.push_back({"fewer bytes than the total", withInt(), 28, kDecodeNeedMore});
    {
        std::vector<uint8_t> b = withInt();
        b[8] = 0x20;
        b[9] = 0;
        b[10] = 0;
        b[11] = 0xF0;  // 0xF0000020, not in this registry
        cases.push_back({"unknown call id", b, 0, kDecodeInvalid});
    }
    {
        // A string length near 2^32 must not wrap the bounds check.
        std::vector<uint8_t> b = header(kCallAdd, 1, 0);
        // The length reads as 0xFFFFFFFE. Added to the payload offset 29 in 32 bits it would wrap
        // to 27, which looks as if it lies inside the 31-byte packet.
        b.insert(b.end(), {kParamString, 0xFE, 0xFF, 0xFF, 0xFF, 'a', 'b'});
        setTotal(b);
        cases.push_back({"string length near 2^32", b, 0, kDecodeInvalid});
    }
    {
        std::vector<uint8_t> b = header(kCallAdd, 1, 0);
        // A long needs 8 bytes after its tag and has 3. The total of 28 matches what is available,
        // so more input could not help and the result is invalid rather than need-more.
        b.insert(b.end(), {kParamLong, 1, 2, 3});
        setTotal(b);
        cases.push_back({"scalar cut by the total", b, 0, kDecodeInvalid});
    }
    for (const Case& c : cases) {
        PacketRef p = fresh();
        uint64_t available = c.available ? c.available : c.bytes.size();
        EXPECT_EQ(p->decode(c.bytes.data(), available, registry), c.expected) << c.name;
        if (c.expected < 0) {
            // A failed decode must leave no parameters behind, even where a good one precedes the
            // fault, as in the case with the count above the parameters.
            EXPECT_EQ(p->paramCount(), 0u) << c.name;
        }
    }
}

class RcpPacketValues : public test::ClassesTest {};

TEST_F(RcpPacketValues, PutValueMapsEachTagAndArrayKind) {
    PacketRef p = fresh();
    Value cell{};
    cell.initEmpty();
    cell.setByte(-3);
    p->putValue(cell);
    cell.setChar('x');
    p->putValue(cell);
    cell.setShort(-5);
    p->putValue(cell);
    cell.setInt(77);
    p->putValue(cell);
    cell.setLong(-9);
    p->putValue(cell);
    cell.setFloat(2.5f);
    p->putValue(cell);  // Quillon carries no floats: nothing
    cell.setBool(1);
    p->putValue(cell);
    cell.setString("ok", 2);
    p->putValue(cell);
    cell.clear();
    p->putValue(cell);  // empty: nothing
    // The expected order of slots. Values that put nothing leave no gap, so the later ones move
    // down by one where floats are not carried.
    std::vector<uint8_t> scalarTags = {kParamByte, kParamChar, kParamShort, kParamInt, kParamLong};
    if (!kQuillon)
        scalarTags.push_back(kParamFloat);
    scalarTags.insert(scalarTags.end(), {kParamBool, kParamString});
    ASSERT_EQ(p->paramCount(), scalarTags.size());
    for (uint32_t i = 0; i < scalarTags.size(); ++i)
        EXPECT_EQ(p->param(i)->tag, scalarTags[i]) << i;
    // The int comes before the float, so its index is 3 in either configuration; the string's
    // index has to be computed from the list size.
    EXPECT_EQ(p->param(3)->value, 77u);
    // The cell was cleared after the string was put, so the packet must hold its own copy of the
    // text.
    EXPECT_EQ(p->text(*p->param(uint32_t(scalarTags.size() - 1))), "ok");

    // Pairs the runtime's element type with the tag expected on the blob and the width of one
    // element. An elementTag of 0 marks the case that yields an empty blob.
    struct ArrayCase {
        uint32_t valueType;
        uint8_t elementTag;
        uint32_t elementBytes;
    };
    const ArrayCase arrays[] = {{kTagByte, kParamByte, 1},     {kTagChar, kParamChar, 2},
                                {kTagShort, kParamShort, 2},   {kTagInt, kParamInt, 4},
                                {kTagLong, kParamLong, 8},     {kTagFloat, kQuillon ? uint8_t(0) : uint8_t(kParamFloat), 4},
                                {kTagDouble, kParamDouble, 8}, {kTagBool, kParamBool, 1}};
    for (const ArrayCase& c : arrays) {
        PacketRef q = fresh();
        test::ArrayRef array(newArray());
        ASSERT_TRUE(array->initEmpty(context, c.valueType, 3));
        // The same value in each byte makes the payload check independent of element width and
        // byte order.
        std::memset(array->storage, 0x11, 3 * c.elementBytes);
        Value ref{};
        ref.initEmpty();
        ref.tag = kTagObject;
        ref.payload.object = array.get();  // borrowed: the ArrayRef holds it
        q->putValue(ref);
        ASSERT_EQ(q->paramCount(), 1u) << c.valueType;
        const ParamSlot* slot = q->param(0);
        EXPECT_EQ(slot->tag, kParamBlob);
        EXPECT_EQ(slot->elementTag, c.elementTag);
        if (!c.elementTag) {  // Quillon's float array: an empty untyped blob
            EXPECT_EQ(slot->length, 0u);
            continue;
        }
        // The length is in bytes, not elements: three ints give 12, three longs 24.
        EXPECT_EQ(slot->length, 3 * c.elementBytes);
        EXPECT_EQ(q->payload(*slot)[0], 0x11);
    }

    PacketRef list = fresh();
    test::ArrayRef strings(newArray());
    ASSERT_TRUE(strings->init(context, kTagString, 2, primitive[kTagString]));
    // Only the first cell is set; the second stays null to show how a null string is encoded.
    strings->cells()[0].setString("ab", 2);
    Value ref{};
    ref.initEmpty();
    ref.tag = kTagObject;
    ref.payload.object = strings.get();
    list->putValue(ref);
    ASSERT_EQ(list->paramCount(), 1u);
    const ParamSlot* slot = list->param(0);
    EXPECT_EQ(slot->elementTag, kParamString);
    // count 2, then "ab" and the null element as empty
    const uint8_t expected[] = {2, 0, 0, 0, 2, 0, 0, 0, 'a', 'b', 0, 0, 0, 0};
    // 14 bytes: a 4-byte count, a 4-byte length with "ab", and a 4-byte length of 0. On the wire a
    // null string therefore looks the same as an empty one.
    ASSERT_EQ(slot->length, sizeof expected);
    EXPECT_EQ(std::memcmp(list->payload(*slot), expected, sizeof expected), 0);

    PacketRef none = fresh();
    Value null{};
    null.initEmpty();
    null.tag = kTagObject;
    none->putValue(null);
    // A null object takes no slot at all, unlike the float array that still puts an empty blob, so
    // parameters put after it would get lower indexes.
    EXPECT_EQ(none->paramCount(), 0u);
}

} // namespace
} // namespace mrvm::rcp
