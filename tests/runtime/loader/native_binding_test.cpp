/*
 * Pins down how native handlers are found. A class id, a kind and a position are packed into one
 * 64-bit key; binding a list numbers its entries and stores a handler under each key, and a lookup
 * must give back that handler or null. The map outlives a single test and keeps the first handler
 * of a key, so the binding tests work on separate class ids and compare counts only as
 * differences. The last test reads the raw bytes of a stub, the small call record through which a
 * handler is reached as a method.
 */
#include "runtime/loader/native_binding.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "native_test_support.h"

namespace mrvm {
namespace {

// Distinct handlers for lists made up by the tests.
template <int N>
void fakeNative(Context*, Value&, const ArgumentWindow&, Value&) {
    // The volatile update by N gives each instantiation a body of its own, so a linker that folds
    // identical functions cannot give two of them one address. The tests tell handlers apart by
    // address alone.
    static volatile int calls;
    calls = calls + N;
}

// Class ids no registration list uses; each test takes its own, because the
// map is process-wide and keeps its first handlers.
constexpr uint32_t kMixedClass = 0x7001;
constexpr uint32_t kBasedClass = 0x7002;
constexpr uint32_t kRebindClass = 0x7003;
constexpr uint32_t kHighClass = 0xFFF0;  // top bit set: a negative key

using test::key;

TEST(NativeKeyTest, FieldsSitWhereImagesStoreThemLittleEndian) {
    struct Case {
        uint32_t classId;
        uint16_t kind;
        uint32_t position;
        uint64_t key;
    };
    // The third row traced: class 69 is 0x0045, the instance kind is 0x0010 and position 265 is
    // 0x00000109, which gives 0x0045001000000109 from the top bits down. The last row fills class
    // id and position with ones to show that neither field spills into its neighbour.
    const Case cases[] = {
        {60, kNativeKindStatic, 0, 0x003C001A00000000},
        {22, kNativeKindInstance, 4, 0x0016001000000004},
        {69, kNativeKindInstance, 265, 0x0045001000000109},
        {0xFFFF, kNativeKindStatic, 0xFFFFFFFF, 0xFFFF001AFFFFFFFF},
    };
    for (const Case& c : cases) {
        NativeKey made = makeNativeKey(c.classId, c.kind, c.position);
        EXPECT_EQ(made, c.key);
        // In a native-call record: position (4 bytes), kind (2), class id (2).
        uint8_t bytes[8];
        std::memcpy(bytes, &made, sizeof bytes);
        // The copies take the bytes in host order, so offsets 0, 4 and 6 match the fields only on
        // a little-endian machine.
        uint32_t position;
        uint16_t kind, classId;
        std::memcpy(&position, bytes, 4);
        std::memcpy(&kind, bytes + 4, 2);
        std::memcpy(&classId, bytes + 6, 2);
        EXPECT_EQ(position, c.position);
        EXPECT_EQ(kind, c.kind);
        EXPECT_EQ(classId, c.classId);
    }
}

TEST(NativeBindingTest, StaticAndInstanceEntriesAreNumberedApartAndAFinalizerCountsAsInstance) {
    const NativeEntry list[] = {
        {fakeNative<1>, 0},                 // I0
        {fakeNative<2>, kNativeStatic},     // S0
        {fakeNative<3>, 0},                 // I1
        {fakeNative<4>, kNativeStatic},     // S1
        {fakeNative<5>, kNativeFinalizer},  // I2
        {fakeNative<6>, kNativeStatic},     // S2
    };
    // The sixth entry lands at static position 2, not 5, because each kind has its own counter.
    bindNativeMethods(kMixedClass, list, 6, 0);

    struct Case {
        uint16_t kind;
        uint32_t position;
        NativeHandler expected;
    };
    // Position 3 is one past the end for both kinds. Kinds 0x0011 and 0x0000 belong to neither
    // counter, so a lookup has to compare the whole kind field and not just tell static from the
    // rest.
    const Case cases[] = {
        {kNativeKindInstance, 0, fakeNative<1>}, {kNativeKindStatic, 0, fakeNative<2>},
        {kNativeKindInstance, 1, fakeNative<3>}, {kNativeKindStatic, 1, fakeNative<4>},
        {kNativeKindInstance, 2, fakeNative<5>}, {kNativeKindStatic, 2, fakeNative<6>},
        {kNativeKindInstance, 3, nullptr},       {kNativeKindStatic, 3, nullptr},
        {0x0011, 0, nullptr},                    {0x0000, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " position " << c.position);
        EXPECT_EQ(lookupNativeBinding(key(kMixedClass, c.kind, c.position)), c.expected);
    }
    // Only the class bits differ from a bound key here.
    EXPECT_EQ(lookupNativeBinding(key(kMixedClass + 0x100, kNativeKindInstance, 0)), nullptr);
}

TEST(NativeBindingTest, ABaseShiftsEveryPositionAndLeavesTheLowerOnesUnbound) {
    const NativeEntry list[] = {
        {fakeNative<7>, 0},
        {fakeNative<8>, kNativeStatic},
        {fakeNative<9>, kNativeFinalizer},
    };
    // Both counters start at 256: the plain entry takes instance 256, the finalizer instance 257,
    // and the static entry static 256.
    bindNativeMethods(kBasedClass, list, 3, 256);
    EXPECT_EQ(lookupNativeBinding(key(kBasedClass, kNativeKindInstance, 256)), fakeNative<7>);
    EXPECT_EQ(lookupNativeBinding(key(kBasedClass, kNativeKindInstance, 257)), fakeNative<9>);
    EXPECT_EQ(lookupNativeBinding(key(kBasedClass, kNativeKindStatic, 256)), fakeNative<8>);
    // 255 is the last position below the base.
    for (uint32_t position : {0u, 1u, 255u})
        EXPECT_EQ(lookupNativeBinding(key(kBasedClass, kNativeKindInstance, position)), nullptr) << position;
}

TEST(NativeBindingTest, TheFirstRegistrationOfAKeyKeepsIt) {
    const NativeEntry first[] = {{fakeNative<10>, 0}, {fakeNative<11>, kNativeStatic}};
    const NativeEntry second[] = {{fakeNative<12>, 0}, {fakeNative<13>, kNativeStatic}, {fakeNative<14>, 0}};
    bindNativeMethods(kRebindClass, first, 2, 0);
    // Taken after the first binding, since earlier tests may already have put keys into the shared
    // map.
    uint64_t count = nativeBindingCount();

    bindNativeMethods(kRebindClass, first, 2, 0);
    EXPECT_EQ(nativeBindingCount(), count) << "binding a list twice adds nothing";

    // Instance 0 and static 0 are taken, so their new handlers are dropped without an error. The
    // third entry becomes instance 1, a free key, and accounts for the single added binding.
    bindNativeMethods(kRebindClass, second, 3, 0);
    EXPECT_EQ(lookupNativeBinding(key(kRebindClass, kNativeKindInstance, 0)), fakeNative<10>);
    EXPECT_EQ(lookupNativeBinding(key(kRebindClass, kNativeKindStatic, 0)), fakeNative<11>);
    EXPECT_EQ(lookupNativeBinding(key(kRebindClass, kNativeKindInstance, 1)), fakeNative<14>)
        << "a new key is still added";
    EXPECT_EQ(nativeBindingCount(), count + 1);
}

TEST(NativeBindingTest, KeysWithTheTopBitSetAreFoundExactly) {
    // Such keys are negative as signed numbers and sort before every other key.
    std::vector<NativeEntry> list;
    // Neighbours alternate between two handlers, so a search that ends one position off returns
    // the wrong one and is noticed.
    for (int i = 0; i < 40; i++)
        list.push_back({i % 2 ? fakeNative<15> : fakeNative<16>, 0});
    bindNativeMethods(kHighClass, list.data(), static_cast<uint32_t>(list.size()), 0);
    for (uint32_t position = 0; position < list.size(); position++)
        EXPECT_EQ(lookupNativeBinding(key(kHighClass, kNativeKindInstance, position)), list[position].handler);
    EXPECT_EQ(lookupNativeBinding(key(kHighClass, kNativeKindInstance, 40)), nullptr);
}

TEST(NativeStubTest, AStubCallsItsHandlerLikeABoundNativeCallRecord) {
    uint64_t before = nativeStubCount();
    MethodDescriptor* stub = makeNativeStub(fakeNative<17>);
    EXPECT_EQ(nativeStubCount(), before + 1);

    // The record holds a 32-bit opcode at offset 0, an operand word at 4 and a signed 64-bit
    // distance to the handler at 8.
    uint8_t bytes[16];
    std::memcpy(bytes, stub, sizeof bytes);
    uint32_t opcode, operandWord;
    int64_t relative;
    std::memcpy(&opcode, bytes, 4);
    std::memcpy(&operandWord, bytes + 4, 4);
    std::memcpy(&relative, bytes + 8, 8);
    EXPECT_EQ(opcode, 2u);
    EXPECT_EQ(operandWord, 0x13u);
    // The distance counts from 28 bytes past the start of the stub. With a stub at 0x1000 and a
    // handler at 0x5000 it would be 0x5000 - 0x101C = 0x3FE4. A handler below the stub gives a
    // negative distance, which the unsigned addition wraps to the right address.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(stub) + 28 + static_cast<uint64_t>(relative),
              reinterpret_cast<uintptr_t>(&fakeNative<17>));
    EXPECT_EQ(stub->handler(), fakeNative<17>);
}

} // namespace
} // namespace mrvm
