// /StringBuffer: a growable UTF-8 byte buffer behind a spin lock, edited in
// place. This file holds the peer's life (constructors, finalizer), the
// reads of its bytes and the class's registration; the appends, searches,
// conversions and edits live in the string_buffer_*_natives.cpp files.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "natives/support/native.h"
#include "natives/text/charsets.h"
#include "natives/text/string_buffer_data.h"
#include "natives/text/string_extra_natives.h"
#include "natives/text/string_natives.h"
#include "natives/text/text_classes.h"
#include "runtime/core/array.h"
#include "runtime/core/context.h"
#include "runtime/core/native_tables.h"
#include "runtime/core/support.h"

namespace mrvm {

// Gives the native peer behind a receiver, or null when there is none. The callers below test for
// null and return at once, before touching the lock or the text, so in that case they leave the
// result unset.
StringBufferData* bufferOf(Context* context, const Value& receiver) {
    return peerOf<StringBufferData>(context, receiver);
}

// Makes room to insert n more bytes plus one spare for a terminator. When the storage has to move,
// the old block is not freed here but handed back in retired, and the caller frees it once the
// insertion is done. size and length stay as they were. On false, nothing in text has changed and
// retired is null, so the caller has nothing to undo.
bool roomFor(ByteString& text, uint64_t n, char*& retired) {
    retired = nullptr;
    // The test capacity > size comes first because the subtraction is unsigned and would wrap. The
    // strict < keeps the spare byte: with size 10 and capacity 16, n = 5 fits in place, while n =
    // 6 would fill the block to its last byte and so takes the allocating path.
    if (!text.isBorrowed() && text.data && text.capacity > text.size && n < text.capacity - text.size)
        return true;
    // Refuses insertions above the 32-bit range, and sizes for which the sum n + 1 + 2 * size
    // below would wrap around 64 bits and yield a block that is too small.
    if (n > UINT32_MAX || text.size > (UINT64_MAX - n - 1) / 2)
        return false;
    // Doubling the current size makes the cost of copying on repeated small appends average out.
    // With size 10 and n = 6 the new block has 6 + 1 + 20 = 27 bytes.
    uint64_t capacity = n + 1 + 2 * text.size;
    auto* fresh = static_cast<char*>(std::malloc(capacity));
    if (!fresh)
        return false;
    // Copies all size bytes, not just the first length of them, since stored bytes can lie beyond
    // the length. The test skips memcpy when there is nothing to copy and data may be null.
    if (text.size)
        std::memcpy(fresh, text.data, text.size);
    // Borrowed bytes belong to someone else and must not be freed, so retired stays null for them.
    if (!text.isBorrowed())
        retired = text.data;
    text.data = fresh;
    text.capacity = capacity;
    return true;
}

// Inserts n bytes at pos and then sets the length to the offset of the first zero byte in storage,
// so an inserted zero cuts the visible text short while the bytes after it stay counted in size.
// The scan starts at pos, which is right only while pos is not beyond the length: otherwise the
// terminator in front of pos would be missed. False means the storage could not grow, and the
// buffer is unchanged.
bool insertWithLengthRule(StringBufferData& buffer, uint64_t pos, const char* bytes, uint64_t n) {
    ByteString& text = buffer.text;
    char* retired;
    if (!roomFor(text, n, retired))
        return false;
    text.insertBytes(pos, bytes, n);
    // Freed only after the copy, because bytes may point into the old storage, as when a buffer is
    // inserted into itself. When the storage did not move, retired is null and free does nothing.
    std::free(retired);
    // Bytes before pos hold no zero unless the flag says so: scan from there only.
    uint64_t from = buffer.zeroInside ? 0 : pos;
    // The comparison keeps the unsigned difference from wrapping and gives no scan when nothing
    // lies at or after the start.
    const void* zero = text.size > from ? std::memchr(text.data + from, 0, text.size - from) : nullptr;
    if (zero) {
        // Take the text abc with its terminator, size 4. Inserting XY at 3 gives abcXY and a zero,
        // size 6; the scan finds that zero at offset 5, which becomes the length. Inserting X, a
        // zero and Y at 3 instead finds the new zero at offset 4, so the length is 4.
        text.length = uint64_t(static_cast<const char*>(zero) - text.data);
    } else {
        // No stored byte is zero, so every byte is text and a terminator still has to be written.
        // roomFor kept a spare byte for it.
        text.length = text.size;
        text.terminate();
    }
    // The length now ends at the first zero of the whole storage, so no zero is left inside the
    // text, whatever the flag said before.
    buffer.zeroInside = false;
    return true;
}

// Recomputes the flag from the bytes the length covers. insertWithLengthRule trusts it to choose
// where its scan starts: a stale false would let it skip a zero in front of the insertion point
// and set too large a length.
void noteEdited(StringBufferData& buffer) {
    const ByteString& text = buffer.text;
    // The length test short-circuits, so memchr never sees an empty text, whose data could be
    // null. The terminator at offset length is outside the scanned range and does not count.
    buffer.zeroInside = text.length && std::memchr(text.data, 0, text.length) != nullptr;
}

// Reads argument i leniently: a value that toInt cannot convert counts as 0 and raises nothing
// here. Use checkInt, as most entries below do, where a bad argument has to stop the call.
int32_t numericArgument(const ArgumentWindow& args, uint64_t i) {
    int32_t value = 0;
    if (!argumentOrEmpty(args, i).toInt(value))
        value = 0;
    return value;
}

namespace {

// The buffer's bytes [begin, end) as a new string.
void setStringFrom(const ByteString& text, uint64_t begin, uint64_t end, Value& result) {
    // Does no bounds check of its own: callers must ensure begin <= end <= length and hold the
    // buffer's lock, so that an edit on another thread cannot move or free data during the read.
    result.setString(text.data + begin, end - begin);
}

// A new peer, filled by `fill` (false: it raised, and the peer is dropped),
// stored in the receiver's peer cell; the receiver is the result.
template <class Fill>
void construct(Context* context, Value& receiver, Value& result, Fill fill) {
    // The constructors share this path. They check their arguments first, so a bad argument never
    // allocates a peer, and pass only the filling step as a lambda. That lambda may capture locals
    // by reference because it runs before construct returns.
    Value* cell = peerCellOf<StringBufferData>(context, receiver);
    if (!cell)
        return;
    auto* buffer = new StringBufferData;
    // Gives fill a valid empty text to work on; for the default constructor this is already the
    // finished state. No lock is needed yet, as no other thread can reach the peer until it is
    // stored in the cell.
    buffer->text.initEmpty();
    if (!fill(*buffer)) {
        // The text's storage is released explicitly before the peer is deleted, here and in the
        // finalizer. The cell has not been written at this point, so the object is left without a
        // pointer to a freed peer.
        buffer->text.destroy();
        delete buffer;
        return;
    }
    // Publishes the peer only once it is completely filled. The pointer is kept as a 64-bit
    // integer in the cell, and from here on the finalizer is responsible for freeing it.
    cell->setLong(reinterpret_cast<int64_t>(buffer));
    result.assign(receiver);
}

// The bytes of a byte array range up to its first zero byte.
std::string_view bytesUpToZero(Array* bytes, uint64_t offset, uint64_t count) {
    // The view points straight into the array's storage and copies nothing, so it is valid only
    // while the array is. The range must have been checked against the array beforehand.
    return upToZero({static_cast<const char*>(bytes->storage) + offset, count});
}

// Converts into the new buffer; false with the message raised on failure.
bool fillConverted(Context* context, StringBufferData& buffer, const void* bytes, uint64_t count,
                   const char* charset, const char* failurePattern, const char* shownName) {
    // The target is always UTF-8, the encoding the buffer holds. All count bytes go to the
    // converter, zero bytes included, unlike the constructors that stop at the first zero.
    if (convertCharset(bytes, count, buffer.text, charset, "UTF-8"))
        return true;
    // errno is read right after the failed conversion, before another library call can overwrite
    // it. Patterns with a %s are paired with a charset name in shownName; those that name UTF-16
    // themselves pass nullptr. Returning false then makes construct drop the peer.
    raiseConversionFailure(context, failurePattern, shownName, errno);
    return false;
}

} // namespace

// ---- constructors

MRVM_NATIVE(stringBufferNew) {
    // Nothing to fill: the empty text that construct prepares is the result.
    construct(context, receiver, result, [](StringBufferData&) { return true; });
}

// StringBuffer(/byte[]): the bytes up to the first zero byte.
MRVM_NATIVE(stringBufferFromBytes) {
    // Checked before construct runs, so a missing or wrongly typed array leaves the receiver
    // without a peer.
    Array* bytes = checkArray(context, args, 0, kTagByte);
    if (!bytes)
        return;
    construct(context, receiver, result, [&](StringBufferData& buffer) {
        // For the bytes 65, 66, 0, 67 the view covers two bytes and the buffer holds AB.
        std::string_view text = bytesUpToZero(bytes, 0, uint64_t(bytes->size()));
        buffer.text.assign(text.data(), text.size());
        return true;
    });
}

// StringBuffer(/int capacity): storage of capacity + 1 bytes.
MRVM_NATIVE(stringBufferWithCapacity) {
    int32_t capacity;
    if (!checkInt(context, args, 0, capacity))
        return;
    // Zero is allowed and gives a single byte of storage, enough for the terminator.
    if (capacity < 0) {
        context->throwIllegalArgument("Capacity must >= 0");
        return;
    }
    construct(context, receiver, result, [&](StringBufferData& buffer) {
        // Widened before the addition, so the largest int capacity does not overflow when the
        // terminator's byte is added.
        buffer.text.resizeExact(uint64_t(capacity) + 1);
        // The one stored byte is the terminator. Since roomFor counts size and wants a spare byte
        // as well, StringBuffer(10) has 11 bytes of storage and takes an insertion of up to 9
        // bytes in place; a tenth makes it allocate.
        buffer.text.size = 1;
        return true;
    });
}

namespace {

// The range's bytes up to their first zero byte, for a non-null array.
void fromByteRange(Context* context, Value& receiver, const ArgumentWindow& args, Value& result) {
    // Both numbers are read leniently, so a non-numeric offset or count acts as 0 instead of
    // raising. The callers have already dealt with a null array, because the two versions of the
    // class raise different exceptions for it.
    int32_t offset = numericArgument(args, 1), count = numericArgument(args, 2);
    Array* bytes = checkTypedRange(context, args, kTagByte, offset, count);
    if (!bytes)
        return;
    construct(context, receiver, result, [&](StringBufferData& buffer) {
        // With the bytes 65, 66, 0, 67, offset 1 and count 3, the range is 66, 0, 67 and the
        // buffer holds B.
        std::string_view text = bytesUpToZero(bytes, uint64_t(offset), uint64_t(count));
        buffer.text.assign(text.data(), text.size());
        return true;
    });
}

} // namespace

// StringBuffer(/byte[], /int offset, /int count): the range up to its first zero byte.
MRVM_NATIVE(stringBufferFromByteRange) {
    // Tested ahead of the shared code so that a null array raises a null pointer exception here
    // and an illegal argument exception in the other class version.
    if (isNullArgument(args, 0)) {
        context->throwNullPointer(nullptr);
        return;
    }
    fromByteRange(context, receiver, args, result);
}

// Quillon's StringBuffer(/byte[], /int, /int): a null array is an illegal argument.
MRVM_NATIVE(stringBufferFromByteRangeQuillon) {
    if (isNullArgument(args, 0)) {
        context->throwIllegalArgument("data is null");
        return;
    }
    fromByteRange(context, receiver, args, result);
}

// StringBuffer(/char[], /bool littleEndian)
MRVM_NATIVE(stringBufferFromChars) {
    Array* chars = checkArray(context, args, 0, kTagChar);
    bool littleEndian;
    // The || keeps the order: the flag is looked at only once the array has passed, and
    // littleEndian is read below only after checkBool has set it.
    if (!chars || !checkBool(context, args, 1, littleEndian))
        return;
    construct(context, receiver, result, [&](StringBufferData& buffer) {
        // A char takes two bytes, so the byte count is twice the array size, widened first to
        // avoid 32-bit overflow. With the flag false the source is named UTF-16 and not UTF-16BE,
        // which leaves the byte order to the converter's reading of that name.
        return fillConverted(context, buffer, chars->storage, 2 * uint64_t(chars->size()),
                             littleEndian ? "UTF-16LE" : "UTF-16",
                             "can not ctor UTF8 String from [UTF-16] errno = %d", nullptr);
    });
}

// StringBuffer(/char[], /int offset, /int count, /bool littleEndian)
MRVM_NATIVE(stringBufferFromCharRange) {
    // Null is tested separately, before the range check, to raise this particular message.
    if (isNullArgument(args, 0)) {
        context->throwIllegalArgument("data is null");
        return;
    }
    int32_t offset, count;
    bool littleEndian;
    Array* chars = checkCharRangeArguments(context, args, offset, count, littleEndian);
    if (!chars)
        return;
    construct(context, receiver, result, [&](StringBufferData& buffer) {
        // Offset and count are in chars and are doubled into bytes: offset 3 and count 4 read 8
        // bytes starting at byte 6.
        return fillConverted(context, buffer, static_cast<const char*>(chars->storage) + 2 * uint64_t(offset),
                             2 * uint64_t(count), littleEndian ? "UTF-16LE" : "UTF-16",
                             "can not ctor UTF8 String from [UTF16] errno = %d", nullptr);
    });
}

// StringBuffer(/byte[], /String charset): the whole array, zero bytes included.
MRVM_NATIVE(stringBufferFromBytesInCharset) {
    if (isNullArgument(args, 0) || isNullArgument(args, 1)) {
        context->throwIllegalArgument("data or charset is nilptr");
        return;
    }
    Array* bytes = checkArray(context, args, 0, kTagByte);
    std::string_view name;
    if (!bytes || !checkString(context, args, 1, name))
        return;
    // Copies the name into a std::string because a string_view need not end in a zero byte, while
    // the converter and the error message take a C string.
    std::string charset(name);
    construct(context, receiver, result, [&](StringBufferData& buffer) {
        return fillConverted(context, buffer, bytes->storage, uint64_t(bytes->size()), charset.c_str(),
                             "can not ctor UTF8 String from [%s] errno = %d", charset.c_str());
    });
}

// StringBuffer(/byte[], /int offset, /int count, /String charset); RAW copies up to a zero byte.
MRVM_NATIVE(stringBufferFromByteRangeInCharset) {
    if (isNullArgument(args, 0) || isNullArgument(args, 3)) {
        context->throwIllegalArgument("data is nilptr or code is nilptr");
        return;
    }
    int32_t offset, count;
    std::string_view name;
    // Unlike fromByteRange, this constructor raises on a non-numeric offset or count through
    // checkInt. The range check comes afterwards because it needs both values.
    if (!checkInt(context, args, 1, offset) || !checkInt(context, args, 2, count) ||
        !checkString(context, args, 3, name))
        return;
    Array* bytes = checkTypedRange(context, args, kTagByte, offset, count);
    if (!bytes)
        return;
    std::string charset(name);
    construct(context, receiver, result, [&](StringBufferData& buffer) {
        // The two branches treat zero bytes differently: for 65, 0, 66 the raw copy keeps only A,
        // while any other charset hands all three bytes to the converter.
        if (isRawCharset(charset)) {
            std::string_view text = bytesUpToZero(bytes, uint64_t(offset), uint64_t(count));
            buffer.text.assign(text.data(), text.size());
            return true;
        }
        return fillConverted(context, buffer, static_cast<const char*>(bytes->storage) + offset, uint64_t(count),
                             charset.c_str(), "can not ctor UTF8 String from [%s] errno = %d", charset.c_str());
    });
}

// StringBuffer(/String): its stored bytes up to the first zero byte; null gives an empty buffer.
MRVM_NATIVE(stringBufferFromString) {
    const Value& source = argumentOrEmpty(args, 0);
    std::string_view text;
    // A value that is not a string is treated like null: text stays an empty view and no error is
    // raised.
    if (source.tag == kTagString && source.payload.text)
        text = {source.payload.text, source.length};
    construct(context, receiver, result, [&](StringBufferData& buffer) {
        // Goes through the insertion rule instead of assign, so a string of a, b, zero, c gets
        // length 2 while the bytes after the zero remain in storage. The insertion reports failed
        // growth by returning false, which is turned into an out-of-memory error here.
        if (insertWithLengthRule(buffer, 0, text.data(), text.size()))
            return true;
        context->throwOutOfMemory();
        return false;
    });
}

// The finalizer: frees the peer, when there is one, without taking its lock.
MRVM_NATIVE(stringBufferFinalize) {
    StringBufferData* buffer = nullptr;
    // The peer can be missing when a constructor raised before construct filled the cell; there is
    // then nothing to free.
    if (!takePeer(context, receiver, buffer) || !buffer)
        return;
    // The lock is a member of the peer, so a guard held here would unlock memory that delete has
    // already freed.
    buffer->text.destroy();
    delete buffer;
}

// ---- reads of the bytes

MRVM_NATIVE(stringBufferLength) {
    StringBufferData* buffer = bufferOf(context, receiver);
    if (!buffer)
        return;
    // Reads take the lock too, since an edit on another thread changes length, size and data in
    // separate steps.
    platform::SpinGuard guard(buffer->lock);
    // Counted in bytes, not characters: one accented letter stored as two UTF-8 bytes adds 2.
    result.setInt(int32_t(buffer->text.length));
}

// Bytes allocated, the terminator included.
MRVM_NATIVE(stringBufferCapacity) {
    StringBufferData* buffer = bufferOf(context, receiver);
    if (!buffer)
        return;
    platform::SpinGuard guard(buffer->lock);
    result.setInt(int32_t(buffer->text.capacity));
}

MRVM_NATIVE(stringBufferToString) {
    StringBufferData* buffer = bufferOf(context, receiver);
    if (!buffer)
        return;
    platform::SpinGuard guard(buffer->lock);
    // The string is made while the lock is held, because an edit in between could free the storage
    // being read.
    setStringFrom(buffer->text, 0, buffer->text.length, result);
}

// The length goes to 0; the storage stays.
MRVM_NATIVE(stringBufferClear) {
    StringBufferData* buffer = bufferOf(context, receiver);
    if (!buffer)
        return;
    {
        // The inner block ends the guard before the receiver is assigned to the result, which
        // needs nothing from the buffer, so the spin lock is held only for the edit itself.
        platform::SpinGuard guard(buffer->lock);
        ByteString& text = buffer->text;
        // Borrowed bytes must not be written to. The text therefore drops them for an empty state
        // of its own before the zero is stored.
        if (text.isBorrowed())
            text.initEmpty();
        text.data[0] = 0;
        // size counts the terminator and length does not, so an empty text has size 1 and length
        // 0. With the capacity untouched, later appends can reuse the block.
        text.size = 1;
        text.length = 0;
        buffer->zeroInside = false;
    }
    result.assign(receiver);
}

// resizeCapacity(n): n above the length adds n bytes of storage.
MRVM_NATIVE(stringBufferResizeCapacity) {
    StringBufferData* buffer = bufferOf(context, receiver);
    int32_t n;
    if (!buffer || !checkInt(context, args, 0, n))
        return;
    {
        platform::SpinGuard guard(buffer->lock);
        ByteString& text = buffer->text;
        // The sign is tested first: converted to uint64_t, -1 would become a huge number and pass
        // the comparison with the length.
        if (n < 0 || uint64_t(n) < text.length) {
            context->throwIllegalArgument("Capacity must > original length");
            return;
        }
        // n equal to the length is accepted but changes nothing.
        if (uint64_t(n) > text.length) {
            // A borrowed text is measured by its size, since its capacity does not describe
            // storage it owns. The size is also saved here, to be put back after the resize.
            uint64_t size = text.size, capacity = text.isBorrowed() ? text.size : text.capacity;
            // n is added to the present capacity and is not the new total: with length 3, capacity
            // 11 and n = 20, the storage becomes 31 bytes. Restoring size afterwards keeps the
            // count of stored bytes separate from the larger block.
            text.resizeExact(capacity + uint64_t(n));
            text.size = size;
        }
    }
    result.assign(receiver);
}

// substring(begin, end) and substring(begin): unless 0 <= begin <= end <= length, raises.
MRVM_NATIVE(stringBufferSubstringRange) {
    StringBufferData* buffer = bufferOf(context, receiver);
    int32_t begin, end;
    if (!buffer || !checkInt(context, args, 0, begin) || !checkInt(context, args, 1, end))
        return;
    platform::SpinGuard guard(buffer->lock);
    // Two comparisons cover all four bounds because widenedIndex makes a negative index larger
    // than any length. With length 5, (-1, 3) fails the first test, (-2, -1) fails the second, and
    // (5, 5) passes and gives an empty string.
    if (widenedIndex(begin) > widenedIndex(end) || widenedIndex(end) > buffer->text.length) {
        context->throwIllegalArgument("BEGIN and END out of length");
        return;
    }
    // The indexes are byte offsets, so a range can begin or end in the middle of a multi-byte
    // UTF-8 character.
    setStringFrom(buffer->text, uint64_t(begin), uint64_t(end), result);
}

MRVM_NATIVE(stringBufferSubstringFrom) {
    StringBufferData* buffer = bufferOf(context, receiver);
    int32_t begin;
    if (!buffer || !checkInt(context, args, 0, begin))
        return;
    platform::SpinGuard guard(buffer->lock);
    // The same rule as the two-argument form with end fixed at the length: begin equal to the
    // length is valid and yields an empty string, and a negative begin raises.
    if (widenedIndex(begin) > buffer->text.length) {
        context->throwIllegalArgument("BEGIN and END out of length");
        return;
    }
    setStringFrom(buffer->text, uint64_t(begin), buffer->text.length, result);
}

// charAt(i): the byte sign-extended to a 16-bit char; [](i): the byte itself.
template <bool asChar>
void byteAt(Context* context, const Value& receiver, const ArgumentWindow& args, Value& result) {
    // Both readers share the peer, argument and range checks; the template flag decides only how
    // the byte is put into the result.
    StringBufferData* buffer = bufferOf(context, receiver);
    int32_t index;
    if (!buffer || !checkInt(context, args, 0, index))
        return;
    platform::SpinGuard guard(buffer->lock);
    // Uses >= where the substring checks use >, because an index equal to the length would name
    // the terminator, not a byte of the text.
    if (widenedIndex(index) >= buffer->text.length) {
        context->throwIllegalArgument("out of string length");
        return;
    }
    char byte = buffer->text.data[index];
    // The cast through int8_t fixes the sign extension whether or not plain char is signed on the
    // platform. The byte 0xC3 becomes 0xFFC3, or 65475, through charAt, and 195 through []. Bytes
    // below 0x80 give the same number both ways.
    if (asChar)
        result.setChar(int32_t(uint16_t(int16_t(int8_t(byte)))));
    else
        result.setByte(uint8_t(byte));
}

MRVM_NATIVE(stringBufferCharAt) {
    byteAt<true>(context, receiver, args, result);
}

MRVM_NATIVE(stringBufferByteAt) {
    byteAt<false>(context, receiver, args, result);
}

namespace {

// Short names for the flags column of the two tables below, where 0 marks an ordinary instance
// method.
constexpr uint16_t kStatic = kNativeStatic;
constexpr uint16_t kFinalizer = kNativeFinalizer;

// /StringBuffer
constexpr const char* kStringBufferFields[] = {"internalhandle"};
// Ties script signatures to their native functions. Overloaded names spell out their parameter
// types, while a name with a single entry stands without them. The trailing marks number instance
// entries and static ones separately, which is why formatPath is S0 between I57 and I58; adding a
// row in the middle shifts the marks of those after it.
constexpr NativeMethodSpec kStringBufferEntries[] = {
    {"StringBuffer.StringBuffer()", stringBufferNew, 0},  // I0
    {"StringBuffer.StringBuffer(/byte[])", stringBufferFromBytes, 0},  // I1
    {"StringBuffer.StringBuffer(/int)", stringBufferWithCapacity, 0},  // I2
    {"StringBuffer.StringBuffer(/byte[],/int,/int)", stringBufferFromByteRange, 0},  // I3
    {"StringBuffer.StringBuffer(/char[],/bool)", stringBufferFromChars, 0},  // I4
    {"StringBuffer.StringBuffer(/char[],/int,/int,/bool)", stringBufferFromCharRange, 0},  // I5
    {"StringBuffer.StringBuffer(/byte[],/String)", stringBufferFromBytesInCharset, 0},  // I6
    {"StringBuffer.StringBuffer(/byte[],/int,/int,/String)", stringBufferFromByteRangeInCharset, 0},  // I7
    {"StringBuffer.StringBuffer(/String)", stringBufferFromString, 0},  // I8
    {"StringBuffer.length", stringBufferLength, 0},  // I9
    {"StringBuffer.find(/String)", stringBufferFind, 0},  // I10
    {"StringBuffer.find(/String,/int,/int)", stringBufferFindInRange, 0},  // I11
    {"StringBuffer.substring(/int,/int)", stringBufferSubstringRange, 0},  // I12
    {"StringBuffer.escape", stringBufferEscape, 0},  // I13
    {"StringBuffer.split(/String)", stringBufferSplitText, 0},  // I14
    {"StringBuffer.split(/char)", stringBufferSplitByte, 0},  // I15
    {"StringBuffer.+=", stringBufferPlusAssign, 0},  // I16
    {"StringBuffer.startsWith", stringBufferStartsWith, 0},  // I17
    {"StringBuffer.endsWith", stringBufferEndsWith, 0},  // I18
    {"StringBuffer.indexOf(/String,/int)", stringBufferIndexOfTextFrom, 0},  // I19
    {"StringBuffer.indexOf(/char,/int)", stringBufferIndexOfByteFrom, 0},  // I20
    {"StringBuffer.indexOf(/String)", stringBufferIndexOfText, 0},  // I21
    {"StringBuffer.indexOf(/char)", stringBufferIndexOfByte, 0},  // I22
    {"StringBuffer.indexOfIgnoreCase(/String,/int)", stringBufferIndexOfTextFromIgnoreCase, 0},  // I23
    {"StringBuffer.indexOfIgnoreCase(/char,/int)", stringBufferIndexOfByteFromIgnoreCase, 0},  // I24
    {"StringBuffer.indexOfIgnoreCase(/String)", stringBufferIndexOfTextIgnoreCase, 0},  // I25
    {"StringBuffer.indexOfIgnoreCase(/char)", stringBufferIndexOfByteIgnoreCase, 0},  // I26
    {"StringBuffer.lastIndexOf(/String,/int)", stringBufferLastIndexOfTextUpTo, 0},  // I27
    {"StringBuffer.lastIndexOf(/char,/int)", stringBufferLastIndexOfByteUpTo, 0},  // I28
    {"StringBuffer.lastIndexOf(/String)", stringBufferLastIndexOfText, 0},  // I29
    {"StringBuffer.lastIndexOf(/char)", stringBufferLastIndexOfByte, 0},  // I30
    {"StringBuffer.lastIndexOfIgnoreCase(/String,/int)", stringBufferLastIndexOfTextUpToIgnoreCase, 0},  // I31
    {"StringBuffer.lastIndexOfIgnoreCase(/char,/int)", stringBufferLastIndexOfByteUpToIgnoreCase, 0},  // I32
    {"StringBuffer.lastIndexOfIgnoreCase(/String)", stringBufferLastIndexOfTextIgnoreCase, 0},  // I33
    {"StringBuffer.lastIndexOfIgnoreCase(/char)", stringBufferLastIndexOfByteIgnoreCase, 0},  // I34
    {"StringBuffer.append(/*)", stringBufferAppend, 0},  // I35
    {"StringBuffer.insert(/int,/String)", stringBufferInsertText, 0},  // I36
    {"StringBuffer.insert(/int,/char)", stringBufferInsertChar, 0},  // I37
    {"StringBuffer.getBytes()", stringBufferGetBytes, 0},  // I38
    {"StringBuffer.getBytes(/String)", stringBufferGetBytesInCharset, 0},  // I39
    {"StringBuffer.toCharArray", stringBufferToCharArray, 0},  // I40
    {"StringBuffer.isDigit", stringBufferIsDigit, 0},  // I41
    {"StringBuffer.parseLong", stringBufferParseLong, 0},  // I42
    {"StringBuffer.parseHex", stringBufferParseHex, 0},  // I43
    {"StringBuffer.parseInt", stringBufferParseInt, 0},  // I44
    {"StringBuffer.parseBool", stringBufferParseBool, 0},  // I45
    {"StringBuffer.parseFloat", stringBufferParseFloat, 0},  // I46
    {"StringBuffer.parseDouble", stringBufferParseDouble, 0},  // I47
    {"StringBuffer.replace(/int,/int,/String)", stringBufferReplaceRange, 0},  // I48
    {"StringBuffer.replace(/String,/String)", stringBufferReplaceAll, 0},  // I49
    {"StringBuffer.lower", stringBufferLower, 0},  // I50
    {"StringBuffer.upper", stringBufferUpper, 0},  // I51
    {"StringBuffer.equals", stringBufferEquals, 0},  // I52
    {"StringBuffer.equalsIgnoreCase", stringBufferEqualsIgnoreCase, 0},  // I53
    {"StringBuffer.countChar", stringBufferCountChar, 0},  // I54
    {"StringBuffer.countString", stringBufferCountString, 0},  // I55
    {"StringBuffer.countStringIgnoreCase", stringBufferCountStringIgnoreCase, 0},  // I56
    {"StringBuffer.appendPath", stringBufferAppendPath, 0},  // I57
    {"StringBuffer.formatPath", stringBufferFormatPath, kStatic},  // S0
    {"StringBuffer.trim", stringBufferTrim, 0},  // I58
    {"StringBuffer.ltrim", stringBufferLtrim, 0},  // I59
    {"StringBuffer.rtrim", stringBufferRtrim, 0},  // I60
    {"StringBuffer.replaceExtension", stringBufferReplaceExtension, 0},  // I61
    {"StringBuffer.removeExtension", stringBufferRemoveExtension, 0},  // I62
    {"StringBuffer.replaceFilenameAndExtension", stringBufferReplaceFilenameAndExtension, 0},  // I63
    {"StringBuffer.replaceFilename", stringBufferReplaceFilename, 0},  // I64
    {"StringBuffer.findExtension", stringBufferFindExtension, 0},  // I65
    {"StringBuffer.findFilenameAndExtension", stringBufferFindFilenameAndExtension, 0},  // I66
    {"StringBuffer.findFilename", stringBufferFindFilename, 0},  // I67
    {"StringBuffer.findPathFilename", stringBufferFindPathFilename, 0},  // I68
    {"StringBuffer.findVolume", stringBufferFindVolume, 0},  // I69
    {"StringBuffer.findVolumePath", stringBufferFindVolumePath, 0},  // I70
    {"StringBuffer.isDot", stringBufferIsDot, 0},  // I71
    {"StringBuffer.isBlank", stringBufferIsBlank, 0},  // I72
    {"StringBuffer.toRelativePath", stringBufferToRelativePath, 0},  // I73
    {"StringBuffer.toAbsolutePath", stringBufferToAbsolutePath, 0},  // I74
    {"StringBuffer.charAt", stringBufferCharAt, 0},  // I75
    {"StringBuffer.appendFill", stringBufferAppendFill, 0},  // I76
    {"StringBuffer.decodeURI", stringBufferDecodeUri, 0},  // I77
    {"StringBuffer.encodeURI", stringBufferEncodeUri, 0},  // I78
    {"StringBuffer.charset", stringBufferCharset, 0},  // I79
    {"StringBuffer.compare", stringBufferCompare, 0},  // I80
    {"StringBuffer.capacity", stringBufferCapacity, 0},  // I81
    {"StringBuffer.resizeCapacity", stringBufferResizeCapacity, 0},  // I82
    {"StringBuffer.toString", stringBufferToString, 0},  // I83
    {"StringBuffer.append(/byte[],/int,/int)", stringBufferAppendByteRange, 0},  // I84
    {"StringBuffer.append(/char[],/int,/int,/bool)", stringBufferAppendCharRange, 0},  // I85
    {"StringBuffer.clear", stringBufferClear, 0},  // I86
    {"StringBuffer.finalize", stringBufferFinalize, kFinalizer},  // I87
    {"StringBuffer.substring(/int)", stringBufferSubstringFrom, 0},  // I88
    {"StringBuffer.[]", stringBufferByteAt, 0},  // I89
};

// The debugger's view: the text, its length and the capacity, read under
// the spin lock.
void stringBufferViewEntries(void* peer, PeerViewSink& sink) {
    // The cast relies on the peer being a StringBufferData, which holds because the class entries
    // pair this view with that peer type. One guard spans all three reports, so text, length and
    // capacity describe the same moment.
    auto* buffer = static_cast<StringBufferData*>(peer);
    platform::SpinGuard guard(buffer->lock);
    // Null data is shown as an empty text. Otherwise the view ends at the length, leaving out the
    // terminator and bytes stored after it.
    sink.text("buffer", buffer->text.data ? std::string_view(buffer->text.data, buffer->text.length) : "");
    sink.number("length", int32_t(buffer->text.length));
    sink.number("capacity", int32_t(buffer->text.capacity));
}

// Used by both class versions below, as their peers have the same layout.
constexpr PeerView kStringBufferView = {.entries = stringBufferViewEntries};

} // namespace

// constinit requires the initializer to be a constant expression, so the entries are ready before
// dynamic initialization of other globals runs and do not depend on its order.
constinit const NativeClassEntries stringBufferNatives = {
    .path = "/StringBuffer",
    .fields = kStringBufferFields,
    .entries = kStringBufferEntries,
    .peerType = &peerTypeOf<StringBufferData>,
    .view = &kStringBufferView,
};

// Quillon's /StringBuffer: nine typed += entries where Tessar has one, append
// as /String, /char and /int entries, no case-folding searches and no isBlank.
namespace {

// Most rows name the same functions as the table above, so a change to one of those affects both
// versions. The nine += rows share one function, and the byte-range constructor has its own for
// the sake of its null handling. equalsIgnoreCase and countStringIgnoreCase remain although the
// case-folding searches are gone. The marks part from the other table at I16, agree again from
// toRelativePath at I73 to I88, and differ once more at I89, where append(/int) comes before [].
constexpr NativeMethodSpec kStringBufferEntriesQuillon[] = {
    {"StringBuffer.StringBuffer()", stringBufferNew, 0},  // I0
    {"StringBuffer.StringBuffer(/byte[])", stringBufferFromBytes, 0},  // I1
    {"StringBuffer.StringBuffer(/int)", stringBufferWithCapacity, 0},  // I2
    {"StringBuffer.StringBuffer(/byte[],/int,/int)", stringBufferFromByteRangeQuillon, 0},  // I3
    {"StringBuffer.StringBuffer(/char[],/bool)", stringBufferFromChars, 0},  // I4
    {"StringBuffer.StringBuffer(/char[],/int,/int,/bool)", stringBufferFromCharRange, 0},  // I5
    {"StringBuffer.StringBuffer(/byte[],/String)", stringBufferFromBytesInCharset, 0},  // I6
    {"StringBuffer.StringBuffer(/byte[],/int,/int,/String)", stringBufferFromByteRangeInCharset, 0},  // I7
    {"StringBuffer.StringBuffer(/String)", stringBufferFromString, 0},  // I8
    {"StringBuffer.length", stringBufferLength, 0},  // I9
    {"StringBuffer.find(/String)", stringBufferFind, 0},  // I10
    {"StringBuffer.find(/String,/int,/int)", stringBufferFindInRange, 0},  // I11
    {"StringBuffer.substring(/int,/int)", stringBufferSubstringRange, 0},  // I12
    {"StringBuffer.escape", stringBufferEscape, 0},  // I13
    {"StringBuffer.split(/String)", stringBufferSplitText, 0},  // I14
    {"StringBuffer.split(/char)", stringBufferSplitByte, 0},  // I15
    {"StringBuffer.+=(/byte)", stringBufferPlusAssignQuillon, 0},  // I16
    {"StringBuffer.+=(/int)", stringBufferPlusAssignQuillon, 0},  // I17
    {"StringBuffer.+=(/char)", stringBufferPlusAssignQuillon, 0},  // I18
    {"StringBuffer.+=(/long)", stringBufferPlusAssignQuillon, 0},  // I19
    {"StringBuffer.+=(/bool)", stringBufferPlusAssignQuillon, 0},  // I20
    {"StringBuffer.+=(/float)", stringBufferPlusAssignQuillon, 0},  // I21
    {"StringBuffer.+=(/double)", stringBufferPlusAssignQuillon, 0},  // I22
    {"StringBuffer.+=(/short)", stringBufferPlusAssignQuillon, 0},  // I23
    {"StringBuffer.+=(/String)", stringBufferPlusAssignQuillon, 0},  // I24
    {"StringBuffer.startsWith", stringBufferStartsWith, 0},  // I25
    {"StringBuffer.endsWith", stringBufferEndsWith, 0},  // I26
    {"StringBuffer.indexOf(/String,/int)", stringBufferIndexOfTextFrom, 0},  // I27
    {"StringBuffer.indexOf(/char,/int)", stringBufferIndexOfByteFrom, 0},  // I28
    {"StringBuffer.indexOf(/String)", stringBufferIndexOfText, 0},  // I29
    {"StringBuffer.indexOf(/char)", stringBufferIndexOfByte, 0},  // I30
    {"StringBuffer.lastIndexOf(/String,/int)", stringBufferLastIndexOfTextUpTo, 0},  // I31
    {"StringBuffer.lastIndexOf(/char,/int)", stringBufferLastIndexOfByteUpTo, 0},  // I32
    {"StringBuffer.lastIndexOf(/String)", stringBufferLastIndexOfText, 0},  // I33
    {"StringBuffer.lastIndexOf(/char)", stringBufferLastIndexOfByte, 0},  // I34
    {"StringBuffer.append(/String)", stringBufferAppendTextQuillon, 0},  // I35
    {"StringBuffer.append(/char)", stringBufferAppendCharQuillon, 0},  // I36
    {"StringBuffer.insert(/int,/String)", stringBufferInsertText, 0},  // I37
    {"StringBuffer.insert(/int,/char)", stringBufferInsertChar, 0},  // I38
    {"StringBuffer.getBytes()", stringBufferGetBytes, 0},  // I39
    {"StringBuffer.getBytes(/String)", stringBufferGetBytesInCharset, 0},  // I40
    {"StringBuffer.toCharArray", stringBufferToCharArray, 0},  // I41
    {"StringBuffer.isDigit", stringBufferIsDigit, 0},  // I42
    {"StringBuffer.parseLong", stringBufferParseLong, 0},  // I43
    {"StringBuffer.parseHex", stringBufferParseHex, 0},  // I44
    {"StringBuffer.parseInt", stringBufferParseInt, 0},  // I45
    {"StringBuffer.parseBool", stringBufferParseBool, 0},  // I46
    {"StringBuffer.parseFloat", stringBufferParseFloat, 0},  // I47
    {"StringBuffer.parseDouble", stringBufferParseDouble, 0},  // I48
    {"StringBuffer.replace(/int,/int,/String)", stringBufferReplaceRange, 0},  // I49
    {"StringBuffer.replace(/String,/String)", stringBufferReplaceAll, 0},  // I50
    {"StringBuffer.lower", stringBufferLower, 0},  // I51
    {"StringBuffer.upper", stringBufferUpper, 0},  // I52
    {"StringBuffer.equals", stringBufferEquals, 0},  // I53
    {"StringBuffer.equalsIgnoreCase", stringBufferEqualsIgnoreCase, 0},  // I54
    {"StringBuffer.countChar", stringBufferCountChar, 0},  // I55
    {"StringBuffer.countString", stringBufferCountString, 0},  // I56
    {"StringBuffer.countStringIgnoreCase", stringBufferCountStringIgnoreCase, 0},  // I57
    {"StringBuffer.appendPath", stringBufferAppendPath, 0},  // I58
    {"StringBuffer.formatPath", stringBufferFormatPath, kStatic},  // S0
    {"StringBuffer.trim", stringBufferTrim, 0},  // I59
    {"StringBuffer.ltrim", stringBufferLtrim, 0},  // I60
    {"StringBuffer.rtrim", stringBufferRtrim, 0},  // I61
    {"StringBuffer.replaceExtension", stringBufferReplaceExtension, 0},  // I62
    {"StringBuffer.removeExtension", stringBufferRemoveExtension, 0},  // I63
    {"StringBuffer.replaceFilenameAndExtension", stringBufferReplaceFilenameAndExtension, 0},  // I64
    {"StringBuffer.replaceFilename", stringBufferReplaceFilename, 0},  // I65
    {"StringBuffer.findExtension", stringBufferFindExtension, 0},  // I66
    {"StringBuffer.findFilenameAndExtension", stringBufferFindFilenameAndExtension, 0},  // I67
    {"StringBuffer.findFilename", stringBufferFindFilename, 0},  // I68
    {"StringBuffer.findPathFilename", stringBufferFindPathFilename, 0},  // I69
    {"StringBuffer.findVolume", stringBufferFindVolume, 0},  // I70
    {"StringBuffer.findVolumePath", stringBufferFindVolumePath, 0},  // I71
    {"StringBuffer.isDot", stringBufferIsDot, 0},  // I72
    {"StringBuffer.toRelativePath", stringBufferToRelativePath, 0},  // I73
    {"StringBuffer.toAbsolutePath", stringBufferToAbsolutePath, 0},  // I74
    {"StringBuffer.charAt", stringBufferCharAt, 0},  // I75
    {"StringBuffer.appendFill", stringBufferAppendFill, 0},  // I76
    {"StringBuffer.decodeURI", stringBufferDecodeUri, 0},  // I77
    {"StringBuffer.encodeURI", stringBufferEncodeUri, 0},  // I78
    {"StringBuffer.charset", stringBufferCharset, 0},  // I79
    {"StringBuffer.compare", stringBufferCompare, 0},  // I80
    {"StringBuffer.capacity", stringBufferCapacity, 0},  // I81
    {"StringBuffer.resizeCapacity", stringBufferResizeCapacity, 0},  // I82
    {"StringBuffer.toString", stringBufferToString, 0},  // I83
    {"StringBuffer.append(/byte[],/int,/int)", stringBufferAppendByteRange, 0},  // I84
    {"StringBuffer.append(/char[],/int,/int,/bool)", stringBufferAppendCharRange, 0},  // I85
    {"StringBuffer.clear", stringBufferClear, 0},  // I86
    {"StringBuffer.finalize", stringBufferFinalize, kFinalizer},  // I87
    {"StringBuffer.substring(/int)", stringBufferSubstringFrom, 0},  // I88
    {"StringBuffer.append(/int)", stringBufferAppendIntQuillon, 0},  // I89
    {"StringBuffer.[]", stringBufferByteAt, 0},  // I90
};

} // namespace

// Shares the peer type and the debugger view with stringBufferNatives but sets no fields, so that
// member keeps its default value.
constinit const NativeClassEntries stringBufferNativesQuillon = {
    .path = "/StringBuffer",
    .entries = kStringBufferEntriesQuillon,
    .peerType = &peerTypeOf<StringBufferData>,
    .view = &kStringBufferView,
};

} // namespace mrvm
