// /Stream: the eight stream operations, which do nothing by default, and the
// typed reads and writes every stream class shares. The typed natives do no
// I/O of their own: each encodes or decodes its value and moves the bytes
// through the receiver's own read (method 0) or write (method 1), so they
// work alike for native stream classes and for streams written in merle.
#include "natives/data/data_classes.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "natives/text/byte_buffer.h"
#include "runtime/core/array.h"
#include "runtime/core/closure.h"
#include "runtime/core/context.h"
#include "runtime/core/runtime.h"

namespace mrvm {

// Defaults that merle subclasses override; each returns at once.
void streamRead(Context*, Value&, const ArgumentWindow&, Value&) {}
void streamWrite(Context*, Value&, const ArgumentWindow&, Value&) {}
void streamSeek(Context*, Value&, const ArgumentWindow&, Value&) {}
void streamGetPosition(Context*, Value&, const ArgumentWindow&, Value&) {}
void streamLength(Context*, Value&, const ArgumentWindow&, Value&) {}
void streamAvailable(Context*, Value&, const ArgumentWindow&, Value&) {}
void streamFlush(Context*, Value&, const ArgumentWindow&, Value&) {}
void streamClose(Context*, Value&, const ArgumentWindow&, Value&) {}

namespace {

constexpr uint64_t kReadMethod = 0;
constexpr uint64_t kWriteMethod = 1;
constexpr const char* kDataNotEnoughText = "data not enough!";
// readAllBytes asks for this much per call.
constexpr int32_t kReadAllBlock = 4096;

enum class Order { big, little };

// A value cell local to a native: empty when made, released when it goes.
struct LocalValue : Value {
    LocalValue() { initEmpty(); }
    ~LocalValue() { clear(); }
    LocalValue(const LocalValue&) = delete;
    LocalValue& operator=(const LocalValue&) = delete;
};

Array* arrayIn(const Value& value) {
    return value.tag == kTagObject && value.payload.object ? static_cast<Array*>(value.payload.object) : nullptr;
}

// A zero-filled byte array of n elements in `out`; false with the exception
// raised when none can be made.
bool newZeroedBytes(Context* context, int64_t n, Value& out) {
    Array* array = context->runtime->newArray();
    if (!array) {
        context->throwOutOfMemory();
        return false;
    }
    bool made = array->initEmpty(context, kTagByte, n);
    if (made)
        out.setObject(array);
    array->dropExternal();
    return made;
}

// Calls the receiver's read or write method with (array, 0, count). The
// answer is the method's int result, or -1 when it did not complete (its
// exception is pending); a result that is no number counts as 0.
int32_t callTransfer(Context* context, const Value& receiver, uint64_t method, const Value& array, int32_t count,
                     bool& completed) {
    context->stack->pushValue(array);
    pushIntSlot(*context->stack, 0);
    pushIntSlot(*context->stack, count);
    LocalValue answer;
    completed = context->callMethod(receiver, method, 3, answer) == 0;
    int32_t moved = 0;
    if (completed && !answer.toInt(moved))
        moved = 0;
    return moved;
}

// Hands n bytes to the receiver's write; its result is not examined. False
// when no array could be made or the write raised.
bool writeBytes(Context* context, const Value& receiver, const void* bytes, uint64_t n) {
    LocalValue array;
    context->newArray(kTagByte, bytes, n, array);
    if (array.tag != kTagObject)
        return false;  // the creation raised
    bool completed;
    callTransfer(context, receiver, kWriteMethod, array, static_cast<int32_t>(n), completed);
    return completed;
}

void encode(uint64_t bits, int width, Order order, uint8_t* out) {
    for (int i = 0; i < width; i++) {
        int shift = order == Order::big ? 8 * (width - 1 - i) : 8 * i;
        out[i] = static_cast<uint8_t>(bits >> shift);
    }
}

uint64_t decode(const uint8_t* bytes, int width, Order order) {
    uint64_t bits = 0;
    for (int i = 0; i < width; i++) {
        int shift = order == Order::big ? 8 * (width - 1 - i) : 8 * i;
        bits |= uint64_t{bytes[i]} << shift;
    }
    return bits;
}

bool writeNumber(Context* context, const Value& receiver, uint64_t bits, int width, Order order) {
    uint8_t bytes[8];
    encode(bits, width, order, bytes);
    return writeBytes(context, receiver, bytes, static_cast<uint64_t>(width));
}

// Reads exactly n bytes with one call of the receiver's read into a new
// array held in `out`; false when the call raised or delivered another count
// ("data not enough!" raised then).
bool readExactly(Context* context, const Value& receiver, int32_t n, Value& out) {
    if (!newZeroedBytes(context, n, out))
        return false;
    bool completed;
    int32_t moved = callTransfer(context, receiver, kReadMethod, out, n, completed);
    if (!completed)
        return false;
    Array* array = arrayIn(out);
    // Decode only bytes the array really holds, whatever the count claims.
    if (moved != n || !array || array->size() < n) {
        context->throwIllegalArgument(kDataNotEnoughText);
        return false;
    }
    return true;
}

bool readNumber(Context* context, const Value& receiver, int width, Order order, uint64_t& bits) {
    LocalValue array;
    if (!readExactly(context, receiver, width, array))
        return false;
    bits = decode(static_cast<const uint8_t*>(arrayIn(array)->storage), width, order);
    return true;
}

// ---- the shapes of the typed natives

void writeIntegral(Context* context, const Value& receiver, const ArgumentWindow& args, int width, Order order) {
    int64_t value = 0;
    int32_t narrow = 0;
    bool read = width == 8 ? checkLong(context, args, 0, value) : checkInt(context, args, 0, narrow);
    if (width != 8)
        value = narrow;
    if (read)
        writeNumber(context, receiver, static_cast<uint64_t>(value), width, order);
}

void writeFloat(Context* context, const Value& receiver, const ArgumentWindow& args, Order order) {
    double value;
    if (checkDouble(context, args, 0, value))
        writeNumber(context, receiver, std::bit_cast<uint32_t>(static_cast<float>(value)), 4, order);
}

void writeDouble(Context* context, const Value& receiver, const ArgumentWindow& args, Order order) {
    double value;
    if (checkDouble(context, args, 0, value))
        writeNumber(context, receiver, std::bit_cast<uint64_t>(value), 8, order);
}

void writeBool(Context* context, const Value& receiver, const ArgumentWindow& args) {
    bool value;
    if (checkBool(context, args, 0, value))
        writeNumber(context, receiver, value ? 1 : 0, 1, Order::big);
}

// The 4-byte byte length, then the bytes (a write of 0 bytes for an empty or null string).
void writeString(Context* context, const Value& receiver, const ArgumentWindow& args, Order order) {
    std::string_view text;
    if (!optString(context, args, 0, std::string_view(), text))
        return;
    if (writeNumber(context, receiver, static_cast<uint32_t>(text.size()), 4, order))
        writeBytes(context, receiver, text.data(), text.size());
}

enum class Kind { byteValue, charValue, shortValue, intValue, longValue, floatValue, doubleValue, boolValue };

void readTyped(Context* context, const Value& receiver, Value& result, Kind kind, Order order) {
    static constexpr int kWidths[] = {1, 2, 2, 4, 8, 4, 8, 1};
    int width = kWidths[static_cast<int>(kind)];
    uint64_t bits;
    if (!readNumber(context, receiver, width, order, bits))
        return;
    switch (kind) {
    case Kind::byteValue: result.setByte(static_cast<int8_t>(bits)); break;
    case Kind::charValue: result.setChar(static_cast<uint16_t>(bits)); break;
    case Kind::shortValue: result.setShort(static_cast<int16_t>(bits)); break;
    case Kind::intValue: result.setInt(static_cast<int32_t>(bits)); break;
    case Kind::longValue: result.setLong(static_cast<int64_t>(bits)); break;
    case Kind::floatValue: result.setFloat(std::bit_cast<float>(static_cast<uint32_t>(bits))); break;
    case Kind::doubleValue: result.setDouble(std::bit_cast<double>(bits)); break;
    case Kind::boolValue: result.setBool(bits != 0); break;
    }
}

// The length L as an unsigned 32-bit number, then L bytes as the text. A
// length of 0 gives the empty string little-endian and leaves the result
// empty big-endian. A length no byte array can hold is refused before
// anything is allocated.
// A length of 0 gives the empty string when `emptyForZero` is set and leaves
// the result empty otherwise.
void readString(Context* context, const Value& receiver, Value& result, Order order, bool emptyForZero) {
    uint64_t length;
    if (!readNumber(context, receiver, 4, order, length))
        return;
    if (length == 0) {
        if (emptyForZero)
            result.setString("", 0);
        return;
    }
    if (length > INT32_MAX) {
        context->throwIllegalArgument(kDataNotEnoughText);
        return;
    }
    LocalValue array;
    if (!readExactly(context, receiver, static_cast<int32_t>(length), array))
        return;
    result.setString(static_cast<const char*>(arrayIn(array)->storage), length);
}

} // namespace

MRVM_NATIVE(streamWriteChar) { writeIntegral(context, receiver, args, 2, Order::big); }
MRVM_NATIVE(streamWriteShort) { writeIntegral(context, receiver, args, 2, Order::big); }
MRVM_NATIVE(streamWriteInt) { writeIntegral(context, receiver, args, 4, Order::big); }
MRVM_NATIVE(streamWriteLong) { writeIntegral(context, receiver, args, 8, Order::big); }
MRVM_NATIVE(streamWriteFloat) { writeFloat(context, receiver, args, Order::big); }
MRVM_NATIVE(streamWriteDouble) { writeDouble(context, receiver, args, Order::big); }
MRVM_NATIVE(streamWriteBool) { writeBool(context, receiver, args); }
MRVM_NATIVE(streamWriteString) { writeString(context, receiver, args, Order::big); }
MRVM_NATIVE(streamWriteByte) { writeIntegral(context, receiver, args, 1, Order::big); }
MRVM_NATIVE(streamWriteCharLE) { writeIntegral(context, receiver, args, 2, Order::little); }
MRVM_NATIVE(streamWriteShortLE) { writeIntegral(context, receiver, args, 2, Order::little); }
MRVM_NATIVE(streamWriteIntLE) { writeIntegral(context, receiver, args, 4, Order::little); }
MRVM_NATIVE(streamWriteLongLE) { writeIntegral(context, receiver, args, 8, Order::little); }
MRVM_NATIVE(streamWriteFloatLE) { writeFloat(context, receiver, args, Order::little); }
MRVM_NATIVE(streamWriteDoubleLE) { writeDouble(context, receiver, args, Order::little); }
MRVM_NATIVE(streamWriteBoolLE) { writeBool(context, receiver, args); }
MRVM_NATIVE(streamWriteStringLE) { writeString(context, receiver, args, Order::little); }

MRVM_NATIVE(streamReadByte) { readTyped(context, receiver, result, Kind::byteValue, Order::big); }
MRVM_NATIVE(streamReadChar) { readTyped(context, receiver, result, Kind::charValue, Order::big); }
MRVM_NATIVE(streamReadShort) { readTyped(context, receiver, result, Kind::shortValue, Order::big); }
MRVM_NATIVE(streamReadInt) { readTyped(context, receiver, result, Kind::intValue, Order::big); }
MRVM_NATIVE(streamReadLong) { readTyped(context, receiver, result, Kind::longValue, Order::big); }
MRVM_NATIVE(streamReadFloat) { readTyped(context, receiver, result, Kind::floatValue, Order::big); }
MRVM_NATIVE(streamReadDouble) { readTyped(context, receiver, result, Kind::doubleValue, Order::big); }
MRVM_NATIVE(streamReadBool) { readTyped(context, receiver, result, Kind::boolValue, Order::big); }
MRVM_NATIVE(streamReadString) { readString(context, receiver, result, Order::big, false); }
MRVM_NATIVE(streamReadCharLE) { readTyped(context, receiver, result, Kind::charValue, Order::little); }
MRVM_NATIVE(streamReadShortLE) { readTyped(context, receiver, result, Kind::shortValue, Order::little); }
MRVM_NATIVE(streamReadIntLE) { readTyped(context, receiver, result, Kind::intValue, Order::little); }
MRVM_NATIVE(streamReadLongLE) { readTyped(context, receiver, result, Kind::longValue, Order::little); }
MRVM_NATIVE(streamReadFloatLE) { readTyped(context, receiver, result, Kind::floatValue, Order::little); }
MRVM_NATIVE(streamReadDoubleLE) { readTyped(context, receiver, result, Kind::doubleValue, Order::little); }
MRVM_NATIVE(streamReadBoolLE) { readTyped(context, receiver, result, Kind::boolValue, Order::little); }
MRVM_NATIVE(streamReadStringLE) { readString(context, receiver, result, Order::little, true); }
// Quillon's readStringLE leaves the result empty for a length of 0, as readString does.
MRVM_NATIVE(streamReadStringLEQuillon) { readString(context, receiver, result, Order::little, false); }

// Reads 4,096-byte blocks while the receiver's read fills them whole: a
// short block ends the data (a socket's first partial read included).
MRVM_NATIVE(streamReadAllBytes) {
    LocalValue block;
    if (!newZeroedBytes(context, kReadAllBlock, block))
        return;
    ByteBuffer collected{};
    bool completed = true;
    for (;;) {
        int32_t moved = callTransfer(context, receiver, kReadMethod, block, kReadAllBlock, completed);
        if (!completed || moved <= 0)
            break;
        Array* array = arrayIn(block);
        int64_t held = array ? array->size() : 0;
        int64_t taken = moved < held ? moved : held;
        if (taken <= 0)
            break;
        collected.append(array->storage, static_cast<uint64_t>(taken));
        if (moved != kReadAllBlock || taken != kReadAllBlock)
            break;
    }
    if (completed)
        context->newArray(kTagByte, collected.data, collected.size, result);
    collected.release();
}

namespace {

// /Stream: its eight operations, then the typed reads and writes that every
// stream class shares (data_classes.h).
constexpr NativeMethodSpec kStreamOperations[] = {
    kStreamReadEntry,  // I0
    kStreamWriteEntry,  // I1
    kStreamSeekEntry,  // I2
    kStreamGetPositionEntry,  // I3
    kStreamLengthEntry,  // I4
    kStreamAvailableEntry,  // I5
    kStreamFlushEntry,  // I6
    kStreamCloseEntry,  // I7
};
constexpr auto kStreamEntries = spliceEntries(kStreamOperations, kStreamDataEntries);

} // namespace

constinit const NativeClassEntries streamNatives = {
    .path = "/Stream",
    .entries = kStreamEntries,
    .constants = kStreamSeekConstants,
};

// Quillon's /Stream: its shorter run of typed reads and writes.
namespace {

constexpr auto kStreamEntriesQuillon = spliceEntries(kStreamOperations, kStreamDataEntriesQuillon);

} // namespace

constinit const NativeClassEntries streamNativesQuillon = {
    .path = "/Stream",
    .entries = kStreamEntriesQuillon,
    .constants = kStreamSeekConstants,
};

} // namespace mrvm
