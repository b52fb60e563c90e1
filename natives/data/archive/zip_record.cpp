/*
 * Parses and serializes the records of a ZIP archive over a stream, sharing one ZipRecord between
 * all kinds. A caller that has consumed a four-byte signature passes it to readZipRecord, which
 * dispatches to the header, end-record, descriptor or skip code; writeZipRecord dispatches the
 * same way on the signature stored in the record. Readers decode fixed blocks filled by readFully
 * and then widen escaped fields from zip64 data, while writers collect a record in Bytes before
 * sending it. Results are the kZip codes, and a failed read can leave the record partly filled.
 */
#include "natives/data/archive/zip_record.h"

#include <zlib.h>

#include <algorithm>
#include <ctime>

#include "runtime/core/build_profile.h"

namespace mrvm {

namespace {

// A 32-bit or 16-bit field with all bits set is an escape: the real value may sit in zip64 data
// instead. That is why the writers compare with >=, since a value equal to the escape can't be
// told apart from it.
constexpr uint32_t kEscape32 = 0xFFFFFFFF;
constexpr uint16_t kEscape16 = 0xFFFF;
constexpr uint16_t kZip64ExtraId = 0x0001;
constexpr uint16_t kUnicodePathExtraId = 0x7075;
// The three sizes count the four-byte signature. Code that runs after the signature was consumed
// therefore handles 18, 52 and 16 bytes.
constexpr int32_t kEndRecordSize = 22;
constexpr int32_t kZip64EndRecordSize = 56;
constexpr int32_t kZip64LocatorSize = 20;

// Quillon's records have 32-bit sizes and offsets only and carry no
// Unicode-path name: a zip64 record, locator or central extra field makes
// the record unreadable, and a value that needs one cannot be written.
constexpr bool kZip64 = !kQuillon;
constexpr bool kUnicodePath = !kQuillon;

uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
// The halves are widened to uint32_t before the shift; a uint16_t would promote to int, and
// shifting a high half of 0x8000 or more by 16 would overflow it.
uint32_t le32(const uint8_t* p) { return uint32_t(le16(p)) | uint32_t(le16(p + 2)) << 16; }
uint64_t le64(const uint8_t* p) { return uint64_t(le32(p)) | uint64_t(le32(p + 4)) << 32; }

// Little-endian output collected before one write.
struct Bytes {
    std::vector<uint8_t> data;
    // The writers emit the lowest byte first and drop bits above their width, so callers check
    // ranges beforehand. For example, u16(0x4B50) appends 50 then 4B.
    void u16(uint32_t v) { for (int i = 0; i < 2; i++) data.push_back(uint8_t(v >> 8 * i)); }
    void u32(uint32_t v) { for (int i = 0; i < 4; i++) data.push_back(uint8_t(v >> 8 * i)); }
    void u64(uint64_t v) { for (int i = 0; i < 8; i++) data.push_back(uint8_t(v >> 8 * i)); }
    void text(const std::string& s) { data.insert(data.end(), s.begin(), s.end()); }
    void bytes(const std::vector<uint8_t>& b) { data.insert(data.end(), b.begin(), b.end()); }
};

// Unlike readFully, this does not retry: a write that takes fewer bytes than offered counts as
// failure. An empty buffer succeeds without touching the stream.
bool writeAll(rostl::roistream* stream, const Bytes& out) {
    int32_t n = int32_t(out.data.size());
    return n == 0 || stream->write(out.data.data(), n) == n;
}

bool readText(rostl::roistream* stream, std::string& text, uint16_t count) {
    text.assign(count, '\0');
    return readFully(stream, text.data(), count);
}

// Takes the zip64 values for exactly the header fields that hold the escape
// value, in layout order, each only while it fits in the data.
void takeZip64Values(ZipRecord& record, const std::vector<uint8_t>& data, bool central, uint32_t rawUncompressed,
                     uint32_t rawCompressed, uint32_t rawOffset, uint16_t rawDisk) {
    // `at` moves only past values actually taken, because the extra field holds no placeholder for
    // fields that fit. If both sizes are escaped, the uncompressed one is at byte 0 and the
    // compressed one at byte 8; if only the compressed size is, it is at byte 0. A value that
    // doesn't fit in the data leaves the field at its 32-bit reading.
    size_t at = 0;
    auto take64 = [&](uint64_t& field) {
        if (at + 8 <= data.size()) {
            field = le64(data.data() + at);
            at += 8;
        }
    };
    if (rawUncompressed == kEscape32)
        take64(record.uncompressedSize);
    if (rawCompressed == kEscape32)
        take64(record.compressedSize);
    // Offset and disk number exist only in central headers, so a local header's extra field can
    // supply the two sizes at most.
    if (!central)
        return;
    if (rawOffset == kEscape32)
        take64(record.localHeaderOffset);
    if (rawDisk == kEscape16 && at + 4 <= data.size())
        record.diskNumberStart = le32(data.data() + at);
}

// A local or central header after its signature.
int32_t readHeader(ZipRecord& record, rostl::roistream* stream, bool central) {
    // The caller has already consumed the signature, so the record starts four bytes back.
    record.recordPosition = uint64_t(stream->position() - 4);
    uint8_t fixed[26];
    // A central header has one more field, the version that made it, ahead of the 26 bytes both
    // kinds share. Reading it separately lets the offsets below serve both; `fixed` is then
    // reused.
    if (central) {
        if (!readFully(stream, fixed, 2))
            return kZipShort;
        record.versionMadeBy = le16(fixed);
    }
    if (!readFully(stream, fixed, 26))
        return kZipShort;
    record.versionNeeded = le16(fixed);
    record.flags = le16(fixed + 2);
    record.method = le16(fixed + 4);
    record.time = le16(fixed + 6);
    record.date = le16(fixed + 8);
    record.crc = le32(fixed + 10);
    // The raw 32-bit values are kept apart from the record's fields because the extra-field loop
    // must know which of them were escapes, even after a field has been widened.
    const uint32_t rawCompressed = le32(fixed + 14);
    const uint32_t rawUncompressed = le32(fixed + 18);
    record.compressedSize = rawCompressed;
    record.uncompressedSize = rawUncompressed;
    const uint16_t nameLength = le16(fixed + 22);
    record.extraLength = le16(fixed + 24);
    uint16_t commentLength = 0;
    uint32_t rawOffset = 0;
    uint16_t rawDisk = 0;
    if (central) {
        uint8_t more[14];
        if (!readFully(stream, more, 14))
            return kZipShort;
        commentLength = le16(more);
        rawDisk = le16(more + 2);
        record.diskNumberStart = rawDisk;
        record.internalAttributes = le16(more + 4);
        record.externalAttributes = le32(more + 6);
        rawOffset = le32(more + 10);
        record.localHeaderOffset = rawOffset;
    }
    if (!readText(stream, record.name, nameLength))
        return kZipShort;
    // `left` counts the bytes of the extra area not yet claimed. Each block claims its four-byte
    // head plus its length, so an area of 6 bytes whose block claims 4 data bytes gives 6 - 8 = -2
    // and is malformed.
    int32_t left = record.extraLength;
    while (left > 0) {
        uint8_t head[4];
        if (!readFully(stream, head, 4))
            return kZipShort;
        ZipExtra extra{le16(head), {}};
        const uint16_t length = le16(head + 2);
        left -= length + 4;
        // An empty block is dropped, not stored. Its head may still have overrun the area, which
        // the check after the loop catches.
        if (length == 0)
            continue;
        if (left < 0)
            return kZipMalformed;
        extra.data.resize(length);
        if (!readFully(stream, extra.data.data(), length))
            return kZipShort;
        if (extra.id == kZip64ExtraId) {
            // Without zip64 a central header that needs it is refused; a
            // local header's copy is not read (the central sizes count).
            if (!kZip64 && central)
                return kZipMalformed;
            if (kZip64)
                takeZip64Values(record, extra.data, central, rawUncompressed, rawCompressed, rawOffset, rawDisk);
        } else if (extra.id == kUnicodePathExtraId && length >= 5 && kUnicodePath)
            record.unicodeName.assign(extra.data.begin() + 5, extra.data.end());
        record.extras.push_back(std::move(extra));
    }
    if (left < 0)
        return kZipMalformed;
    if (central && !readText(stream, record.comment, commentLength))
        return kZipShort;
    return kZipOk;
}

// The zip64 end record's values for the end-record fields that hold the
// escape value. The stream is left where it was.
int32_t resolveZip64(ZipRecord& record, rostl::roistream* stream, uint16_t commentLength, const uint8_t* raw) {
    // The stream stands just after the comment here, so the end record's start is found by going
    // back over the comment and the 22 fixed bytes. With l = 1032 and a 10-byte comment, s = 1000
    // and the locator would start at 980.
    const int64_t l = stream->position();
    const int64_t s = l - (int64_t{commentLength} + kEndRecordSize);
    if (l < 0 || s < kZip64LocatorSize)
        return kZipMalformed;
    const int64_t length = stream->length();
    if (length < 0)
        return kZipMalformed;
    if (length < s)
        return kZipShort;
    // Every exit after the first seek goes through this, success included, because the caller
    // expects the stream right after the end record.
    auto fail = [&](int32_t result) {
        stream->seek(rostl::kSeekBegin, l);
        return result;
    };
    uint8_t locator[kZip64LocatorSize];
    stream->seek(rostl::kSeekBegin, s - kZip64LocatorSize);
    if (!readFully(stream, locator, kZip64LocatorSize))
        return fail(kZipShort);
    // Without a locator the escape values are the values: writers store
    // exactly 65,535 entries that way.
    if (le32(locator) != kZip64Locator)
        return fail(kZipOk);
    if (!kZip64)
        return fail(kZipMalformed);
    // Offsets from the file are checked by subtraction, never summed.
    const uint64_t size = uint64_t(length);
    const uint64_t t = le64(locator + 8);
    // Subtracting keeps the test free of wraparound for a huge t taken from the file. It leaves at
    // least 12 bytes, enough for the signature and the 64-bit size checked next.
    if (t > size || size - t < 12)
        return fail(kZipShort);
    uint8_t end[kZip64EndRecordSize];
    stream->seek(rostl::kSeekBegin, int64_t(t));
    if (!readFully(stream, end, 12))
        return fail(kZipShort);
    if (le32(end) != kZip64EndRecord)
        return fail(kZipMalformed);
    // The size field does not count the signature or itself, hence the 12. After this check the
    // record is read again from its start as one block, so the offsets below count from the
    // signature.
    if (le64(end + 4) > size - t - 12)
        return fail(kZipShort);
    stream->seek(rostl::kSeekBegin, int64_t(t));
    if (!readFully(stream, end, kZip64EndRecordSize))
        return fail(kZipShort);
    // Each value is replaced only if its own field in the end record was the escape; the others
    // keep what the end record said.
    if (le16(raw + 4) == kEscape16)
        record.entriesOnDisk = le64(end + 24);
    if (le16(raw + 6) == kEscape16)
        record.totalEntries = le64(end + 32);
    if (le32(raw + 8) == kEscape32)
        record.directorySize = le64(end + 40);
    if (le32(raw + 12) == kEscape32)
        record.directoryOffset = le64(end + 48);
    if (le16(raw) == kEscape16)
        record.diskNumber = uint16_t(le32(end + 16));
    if (le16(raw + 2) == kEscape16)
        record.directoryDisk = uint16_t(le32(end + 20));
    return fail(kZipOk);
}

int32_t readEndRecord(ZipRecord& record, rostl::roistream* stream) {
    uint8_t raw[18];
    if (!readFully(stream, raw, 18))
        return kZipShort;
    record.diskNumber = le16(raw);
    record.directoryDisk = le16(raw + 2);
    const uint16_t commentLength = le16(raw + 16);
    // The comment is read before any zip64 lookup, since resolveZip64 works back from the position
    // after it.
    if (!readText(stream, record.comment, commentLength))
        return kZipShort;
    record.entriesOnDisk = le16(raw + 4);
    record.totalEntries = le16(raw + 6);
    record.directorySize = le32(raw + 8);
    record.directoryOffset = le32(raw + 12);
    const bool escaped = record.diskNumber == kEscape16 || record.directoryDisk == kEscape16 ||
                         le16(raw + 4) == kEscape16 || le16(raw + 6) == kEscape16 || le32(raw + 8) == kEscape32 ||
                         le32(raw + 12) == kEscape32;
    return escaped ? resolveZip64(record, stream, commentLength, raw) : kZipOk;
}

// `count` must not exceed the 52-byte buffer, which is exactly the zip64 end record without its
// signature.
int32_t skip(rostl::roistream* stream, int32_t count) {
    uint8_t dropped[52];
    return readFully(stream, dropped, count) ? kZipOk : kZipShort;
}

int32_t writeHeader(ZipRecord& record, rostl::roistream* stream, bool central) {
    Bytes out;
    out.u32(record.signature);
    if (central)
        out.u16(record.versionMadeBy);
    if (!kZip64 && (record.uncompressedSize >= kEscape32 || record.compressedSize >= kEscape32 ||
                    (central && (record.localHeaderOffset >= kEscape32 || record.diskNumberStart >= kEscape16))))
        return kZipMalformed;
    // Bits are only added here, never cleared. A size bit already set in the record therefore
    // makes even a small size go out as an escape plus a 64-bit value.
    if (record.uncompressedSize >= kEscape32)
        record.zip64Flags |= kZip64Uncompressed;
    if (record.compressedSize >= kEscape32)
        record.zip64Flags |= kZip64Compressed;
    if (central && record.localHeaderOffset >= kEscape32)
        record.zip64Flags |= kZip64Offset;
    if (central && record.diskNumberStart == kEscape32)
        record.zip64Flags |= kZip64Disk;
    record.zip64Uncompressed = record.uncompressedSize;
    record.zip64Compressed = record.compressedSize;
    record.zip64Offset = record.localHeaderOffset;
    record.zip64Disk = record.diskNumberStart;

    // The list is rebuilt from the record's values, so writing a record twice does not pile up
    // duplicates, and blocks kept from an earlier read are not written back.
    record.extras.clear();
    const uint8_t flagged = central ? record.zip64Flags : record.zip64Flags & (kZip64Uncompressed | kZip64Compressed);
    if (flagged) {
        Bytes values;
        // The order must match takeZip64Values: uncompressed before compressed, though the fixed
        // header stores them the other way round. A compressed size of 5,000,000,000 alone yields
        // 8 data bytes, a 12-byte block with its head, and an escape in the 32-bit field.
        if (flagged & kZip64Uncompressed)
            values.u64(record.zip64Uncompressed);
        if (flagged & kZip64Compressed)
            values.u64(record.zip64Compressed);
        if (flagged & kZip64Offset)
            values.u64(record.zip64Offset);
        if (flagged & kZip64Disk)
            values.u32(record.zip64Disk);
        record.extras.push_back({kZip64ExtraId, std::move(values.data)});
    }
    // The block is added only if the UTF-8 flag is clear. The CRC covers the plain name's bytes,
    // tying the Unicode name to it.
    if (kUnicodePath && !(record.flags & kZipFlagUtf8) && !record.unicodeName.empty()) {
        Bytes unicode;
        unicode.data.push_back(1);
        unicode.u32(uint32_t(crc32(0, reinterpret_cast<const Bytef*>(record.name.data()), uInt(record.name.size()))));
        unicode.text(record.unicodeName);
        record.extras.push_back({kUnicodePathExtraId, std::move(unicode.data)});
    }
    size_t extraLength = 0;
    for (const ZipExtra& extra : record.extras)
        extraLength += extra.data.size() + 4;
    // All three lengths go into 16-bit fields. The check comes before anything reaches the stream,
    // so a refused header leaves no partial output.
    if (extraLength > 0xFFFF || record.name.size() > 0xFFFF || record.comment.size() > 0xFFFF)
        return kZipMalformed;
    record.extraLength = uint16_t(extraLength);

    out.u16(record.versionNeeded);
    out.u16(record.flags);
    out.u16(record.method);
    out.u16(record.time);
    out.u16(record.date);
    out.u32(record.crc);
    out.u32(flagged & kZip64Compressed ? kEscape32 : uint32_t(record.compressedSize));
    out.u32(flagged & kZip64Uncompressed ? kEscape32 : uint32_t(record.uncompressedSize));
    out.u16(uint16_t(record.name.size()));
    out.u16(record.extraLength);
    if (central) {
        out.u16(uint16_t(record.comment.size()));
        out.u16(flagged & kZip64Disk ? kEscape16 : uint16_t(record.diskNumberStart));
        out.u16(record.internalAttributes);
        out.u32(record.externalAttributes);
        out.u32(flagged & kZip64Offset ? kEscape32 : uint32_t(record.localHeaderOffset));
    }
    out.text(record.name);
    for (const ZipExtra& extra : record.extras) {
        out.u16(extra.id);
        out.u16(uint16_t(extra.data.size()));
        out.bytes(extra.data);
    }
    if (central)
        out.text(record.comment);
    return writeAll(stream, out) ? kZipOk : kZipShort;
}

int32_t writeEndRecord(ZipRecord& record, rostl::roistream* stream) {
    if (record.comment.size() > 0xFFFF)
        return kZipMalformed;
    if (!kZip64 && (record.entriesOnDisk > kEscape16 || record.totalEntries > kEscape16 ||
                    record.directorySize >= kEscape32 || record.directoryOffset >= kEscape32))
        return kZipMalformed;
    // Exactly 65,535 entries already takes the zip64 path here, whereas with kZip64 false that
    // count is still written plainly; resolveZip64 accepts it when no locator precedes the end
    // record.
    const bool zip64 = kZip64 && (record.entriesOnDisk >= kEscape16 || record.totalEntries >= kEscape16 ||
                                  record.directorySize >= kEscape32 || record.directoryOffset >= kEscape32);
    if (zip64) {
        // The position is taken before writing because the locator must point at the start of the
        // zip64 end record. The locator directly precedes the end record, where resolveZip64 looks
        // for it.
        const int64_t at = stream->position();
        Bytes end;
        end.u32(kZip64EndRecord);
        end.u64(kZip64EndRecordSize - 12);
        end.u16(45);
        end.u16(45);
        end.u32(0);
        end.u32(0);
        end.u64(record.entriesOnDisk);
        end.u64(record.totalEntries);
        end.u64(record.directorySize);
        end.u64(record.directoryOffset);
        end.u32(kZip64Locator);
        end.u32(0);
        end.u64(uint64_t(at));
        end.u32(1);
        if (!writeAll(stream, end))
            return kZipShort;
    }
    Bytes out;
    out.u32(kZipEndRecord);
    out.u16(record.diskNumber);
    out.u16(record.directoryDisk);
    // One oversized value escapes all four fields. With 70,000 entries and a small directory, the
    // directory's size and offset also go out as escapes, and a reader takes them from the zip64
    // record.
    out.u16(zip64 ? kEscape16 : uint16_t(record.entriesOnDisk));
    out.u16(zip64 ? kEscape16 : uint16_t(record.totalEntries));
    out.u32(zip64 ? kEscape32 : uint32_t(record.directorySize));
    out.u32(zip64 ? kEscape32 : uint32_t(record.directoryOffset));
    out.u16(uint16_t(record.comment.size()));
    out.text(record.comment);
    return writeAll(stream, out) ? kZipOk : kZipShort;
}

} // namespace

bool readFully(rostl::roistream* stream, void* destination, int32_t count) {
    auto* at = static_cast<uint8_t*>(destination);
    while (count > 0) {
        int32_t n = stream->read(at, count);
        // End of stream and a read error look the same here. Bytes already delivered stay in the
        // destination, and a count of 0 succeeds without reading.
        if (n <= 0)
            return false;
        at += n;
        count -= n;
    }
    return true;
}

int32_t readZipRecord(ZipRecord& record, rostl::roistream* stream, uint32_t signature) {
    // Every signature in ZipSignature has 0x4b50 as its low half, so other values are turned away
    // before the record is changed.
    if ((signature & 0xFFFF) != 0x4b50)
        return kZipMalformed;
    record.stream = stream;
    record.signature = signature;
    switch (signature) {
    case kZipLocalHeader: return readHeader(record, stream, false);
    case kZipCentralHeader: return readHeader(record, stream, true);
    case kZipEndRecord: return readEndRecord(record, stream);
    case kZip64EndRecord: return kZip64 ? skip(stream, kZip64EndRecordSize - 4) : kZipMalformed;
    case kZip64Locator: return kZip64 ? skip(stream, kZip64LocatorSize - 4) : kZipMalformed;
    case kZipDataDescriptor: {
        uint8_t raw[12];
        if (!readFully(stream, raw, 12))
            return kZipShort;
        record.crc = le32(raw);
        record.compressedSize = le32(raw + 4);
        record.uncompressedSize = le32(raw + 8);
        return kZipOk;
    }
    default: return kZipMalformed;
    }
}

// Zip64 end records and locators can't be written on their own; writeEndRecord emits them when its
// values call for them.
int32_t writeZipRecord(ZipRecord& record, rostl::roistream* stream) {
    switch (record.signature) {
    case kZipLocalHeader: return writeHeader(record, stream, false);
    case kZipCentralHeader: return writeHeader(record, stream, true);
    case kZipEndRecord: return writeEndRecord(record, stream);
    case kZipDataDescriptor: {
        Bytes out;
        out.u32(kZipDataDescriptor);
        out.u32(record.crc);
        out.u32(uint32_t(record.compressedSize));
        out.u32(uint32_t(record.uncompressedSize));
        return writeAll(stream, out) ? kZipOk : kZipShort;
    }
    default: return kZipMalformed;
    }
}

void zipTimeFromSeconds(int64_t seconds, uint16_t& time, uint16_t& date) {
    time_t t = time_t(seconds);
    struct tm local {};
    if (!localtime_r(&t, &local)) {
        time = date = 0;
        return;
    }
    // Hours start at bit 11 and minutes at bit 5, with seconds halved, so an odd second is lost.
    // 13:45:30 gives 26624 + 1440 + 15 = 28079.
    time = uint16_t(local.tm_hour * 2048 + local.tm_min * 32 + local.tm_sec / 2);
    // Years count from 1980, with the month at bit 5 and the day lowest; tm_mon starts at 0, hence
    // the + 1. 5 March 2024 gives 44 * 512 + 3 * 32 + 5 = 22629.
    date = uint16_t((local.tm_year + 1900 - 1980) * 512 + (local.tm_mon + 1) * 32 + local.tm_mday);
}

} // namespace mrvm
