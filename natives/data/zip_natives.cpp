// /ZipArchive, /ZipEntry and /ZipFile: ZIP archives over a merle /Stream.
// An archive opened for reading lists its central directory; one created
// for writing takes entries one after the other and writes the directory
// at finish. Entries and files read from an archive hold counted references
// to the archive's records and stream, so closing or dropping the archive
// never leaves them dangling. The registration lists are at the foot.
#include "natives/data/data_classes.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "natives/data/archive/archive_natives.h"
#include "natives/data/archive/zip_record.h"
#include "natives/data/streams/merle_stream.h"
#include "runtime/core/array.h"
#include "runtime/core/build_profile.h"
#include "runtime/core/class.h"
#include "runtime/core/context.h"
#include "runtime/core/native_tables.h"
#include "runtime/core/object.h"
#include "runtime/core/runtime.h"
#include "runtime/core/support.h"

namespace mrvm {

namespace {

constexpr std::string_view kZipFilePath = "/ZipFile";
constexpr std::string_view kZipEntryPath = "/ZipEntry";
constexpr int32_t kZipBlock = 16384;
// The end-record scan reads windows of a block that overlap by 4 bytes.
constexpr int64_t kScanStep = kZipBlock - 4;
constexpr int32_t kLocalHeaderSize = 30;
constexpr const char* kFormatErrorText = "FMT ERROR";

// Without zip64 (Quillon) an archive holds at most 65,535 entries, and no
// size or offset reaches 0xFFFFFFFF, the value that stands for a zip64 one.
constexpr uint64_t kMostEntries = kQuillon ? 0xFFFF : UINT64_MAX;
constexpr uint64_t kFarthestPosition = kQuillon ? 0xFFFFFFFE : UINT64_MAX;

// ZipFile.read results.
constexpr int32_t kReadDataError = -3;
constexpr int32_t kReadBadMethod = -4;
constexpr int32_t kReadNotOpen = -6;

using RecordRef = std::shared_ptr<ZipRecord>;
using StreamRef = std::shared_ptr<InternalStream>;

struct ZipArchiveData {
    // The end record; its stream is the one all records use: the source when
    // opened, the counter when created.
    ZipRecord end;
    StreamRef source = std::make_shared<InternalStream>();
    // Counts the bytes written since create: the write position.
    rostl::roZStream counter;
    std::vector<RecordRef> entries;         // central headers in directory order
    std::map<std::string, RecordRef> names;  // by UTF-8 name; a later duplicate wins
    bool writing = false;                   // between create and finish

    // Empties the entry list and the name map, finishing a write first.
    void close();
    void writeCentralDirectory();
};

struct ZipEntryData {
    RecordRef record;  // the central header
    StreamRef stream;  // the archive's stream, for getFile
    Value archive;     // keeps the /ZipArchive object alive

    ZipEntryData() { archive.initEmpty(); }
    ~ZipEntryData() { archive.clear(); }
    ZipEntryData(const ZipEntryData&) = delete;
    ZipEntryData& operator=(const ZipEntryData&) = delete;
};

// An entry to add (with its data stream) or one being read from an archive
// (whose stream it holds).
struct ZipFileData {
    ZipRecord record;  // the local header
    z_stream z{};
    bool inflating = false;  // inflateInit2 ran and inflateEnd has not
    uint64_t consumed = 0;   // compressed bytes read so far
    int32_t lastResult = 0;  // the last zlib result
    std::unique_ptr<uint8_t[]> in;
    bool reading = false;  // between open and close
    InternalStream data;   // the data of an entry to add
    StreamRef archiveStream;  // set when read from an archive

    ~ZipFileData() { endReading(); }
    void endReading() {
        if (inflating)
            inflateEnd(&z);
        inflating = false;
        in.reset();
        reading = false;
    }
};

void ZipArchiveData::writeCentralDirectory() {
    const uint64_t offset = counter.count;
    for (const RecordRef& record : entries)
        writeZipRecord(*record, &counter);
    end.entriesOnDisk = end.totalEntries = entries.size();
    end.directorySize = counter.count - offset;
    end.directoryOffset = offset;
    writeZipRecord(end, &counter);
}

void ZipArchiveData::close() {
    if (writing) {
        writeCentralDirectory();
        writing = false;
    }
    entries.clear();
    names.clear();
}

// Points the archive at a fresh adapter over the merle stream in argument 0.
bool bindStream(Context* context, const ArgumentWindow& args, ZipArchiveData& archive) {
    if (!checkObject(context, args, 0))
        return false;
    archive.source = std::make_shared<InternalStream>();
    archive.source->object.assign(argumentOrEmpty(args, 0));
    archive.source->runtime = context->runtime;
    return true;
}

// Reads up to `most` bytes (a block at most), retrying short reads; the
// stream is not read past them, so one whose length is known is never read
// at its end.
int32_t readWindow(rostl::roistream* stream, uint8_t* block, int64_t most) {
    const int32_t wanted = int32_t(std::min<int64_t>(most, kZipBlock));
    int32_t total = 0;
    while (total < wanted) {
        int32_t n = stream->read(block + total, wanted - total);
        if (n <= 0)
            break;
        total += n;
    }
    return total;
}

// The end record at `at` when it reads whole, its comment ends inside the
// stream and its directory lies before it.
bool validEndRecord(rostl::roistream* stream, int64_t at, int64_t length, ZipRecord& out) {
    ZipRecord candidate;
    if (stream->seek(rostl::kSeekBegin, at + 4) != at + 4)
        return false;
    if (readZipRecord(candidate, stream, kZipEndRecord) != kZipOk)
        return false;
    if (int64_t(candidate.comment.size()) > length - at - 22 || candidate.directoryOffset > uint64_t(at))
        return false;
    out = std::move(candidate);
    return true;
}

// Finds the last valid end record, scanning backwards from the end: a stored
// .zip near the end of an archive carries end records of its own, which an
// earlier match would pick up.
bool findEndRecord(ZipArchiveData& archive, int64_t length) {
    rostl::roistream* stream = archive.source.get();
    auto block = std::make_unique<uint8_t[]>(kZipBlock);
    int64_t window = length < kScanStep ? 0 : length - kScanStep;
    for (;;) {
        stream->seek(rostl::kSeekBegin, window);
        const int32_t n = readWindow(stream, block.get(), length - window);
        for (int32_t i = n - 5; i >= 0; i--) {
            if (block[i] == 0x50 && block[i + 1] == 0x4B && block[i + 2] == 0x05 && block[i + 3] == 0x06 &&
                validEndRecord(stream, window + i, length, archive.end)) {
                archive.end.stream = stream;
                return true;
            }
        }
        if (window == 0)
            return false;
        window = window > kScanStep ? window - kScanStep : 0;
    }
}

bool readSignature(rostl::roistream* stream, uint32_t& signature) {
    uint8_t raw[4];
    if (!readFully(stream, raw, 4))
        return false;
    signature = uint32_t(raw[0]) | uint32_t(raw[1]) << 8 | uint32_t(raw[2]) << 16 | uint32_t(raw[3]) << 24;
    return true;
}

// Reads the central directory the end record points at into the list and map.
bool readCentralDirectory(ZipArchiveData& archive) {
    rostl::roistream* stream = archive.source.get();
    const uint64_t offset = archive.end.directoryOffset;
    uint32_t signature;
    if (offset > uint64_t(INT64_MAX) || stream->seek(rostl::kSeekBegin, int64_t(offset)) != int64_t(offset) ||
        !readSignature(stream, signature))
        return false;
    while (signature != kZipEndRecord) {
        auto record = std::make_shared<ZipRecord>();
        if (readZipRecord(*record, stream, signature) != kZipOk || !readSignature(stream, signature)) {
            archive.close();
            return false;
        }
        if (record->signature == kZipCentralHeader) {
            archive.names[record->name] = record;
            archive.entries.push_back(std::move(record));
        }
    }
    return true;
}

// A new object of the class at `path` with `peer` in its field 0; false
// (peer freed) with "can't found field" raised when none could be made.
template <class T>
bool newPeerObject(Context* context, std::string_view path, std::unique_ptr<T> peer, Value& result) {
    Class* classObject = context->runtime->findClassByName(path.data(), path.size());
    Value made;
    made.initEmpty();
    Object* object = nullptr;
    if (classObject && classObject->newInstance(context, made, true))
        object = asObject(made.payload.object);
    Value* cell = object ? object->getFieldCell(0, 0) : nullptr;
    if (!cell) {
        made.clear();
        if (!context->aborting)
            context->throwIllegalArgument(kNoFieldText);
        return false;
    }
    cell->setLong(reinterpret_cast<int64_t>(peer.release()));
    result.assign(made);
    made.clear();
    return true;
}

void newEntry(Context* context, const Value& archiveObject, ZipArchiveData& archive, const RecordRef& record,
              Value& result) {
    auto entry = std::make_unique<ZipEntryData>();
    entry->record = record;
    entry->stream = archive.source;
    entry->archive.assign(archiveObject);
    newPeerObject(context, kZipEntryPath, std::move(entry), result);
}

void setText(Value& result, const std::string& text) {
    result.setString(text.data(), text.size());
}

// Writes all bytes to the archive; false on a short write.
bool writeAll(rostl::roistream* stream, const uint8_t* bytes, int32_t count) {
    return count == 0 || stream->write(bytes, count) == count;
}

// Deflates the file's data into the archive, counting sizes and CRC.
bool writeEntryData(ZipArchiveData& archive, ZipFileData& file) {
    ZipRecord& record = file.record;
    record.method = 8;
    record.crc = 0;
    record.compressedSize = record.uncompressedSize = 0;
    file.consumed = 0;
    file.lastResult = 0;
    z_stream z{};
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        return false;
    file.data.seek(rostl::kSeekBegin, 0);
    auto in = std::make_unique<uint8_t[]>(kZipBlock);
    auto out = std::make_unique<uint8_t[]>(kZipBlock);
    bool ok = true;
    int flush = Z_NO_FLUSH;
    int rc = Z_OK;
    while (ok && rc != Z_STREAM_END) {
        if (z.avail_in == 0 && flush != Z_FINISH) {
            int32_t n = std::max(file.data.read(in.get(), kZipBlock), 0);
            record.uncompressedSize += uint64_t(n);
            record.crc = uint32_t(crc32(record.crc, in.get(), uInt(n)));
            z.next_in = in.get();
            z.avail_in = uInt(n);
            flush = n == 0 ? Z_FINISH : Z_NO_FLUSH;
        }
        z.next_out = out.get();
        z.avail_out = kZipBlock;
        rc = deflate(&z, flush);
        if (rc != Z_OK && rc != Z_STREAM_END) {
            ok = false;
            break;
        }
        const int32_t produced = kZipBlock - int32_t(z.avail_out);
        record.compressedSize += uint64_t(produced);
        ok = writeAll(&archive.counter, out.get(), produced);
    }
    deflateEnd(&z);
    return ok;
}

// The data descriptor after an entry's data; 8-byte sizes past 4 GiB.
bool writeDescriptor(ZipArchiveData& archive, const ZipRecord& record) {
    const bool wide = record.compressedSize > 0xFFFFFFFF || record.uncompressedSize > 0xFFFFFFFF;
    std::vector<uint8_t> out;
    auto put = [&](uint64_t v, int bytes) {
        for (int i = 0; i < bytes; i++)
            out.push_back(uint8_t(v >> 8 * i));
    };
    put(kZipDataDescriptor, 4);
    put(record.crc, 4);
    put(record.compressedSize, wide ? 8 : 4);
    put(record.uncompressedSize, wide ? 8 : 4);
    return writeAll(&archive.counter, out.data(), int32_t(out.size()));
}

} // namespace

// ---------------------------------------------------------------------------
// /ZipArchive

MRVM_NATIVE(zipArchiveConstructor) {
    if (replacePeer<ZipArchiveData>(context, receiver))
        result.assign(receiver);
}

// open(Stream): binds the stream and lists its central directory.
MRVM_NATIVE(zipArchiveOpen) {
    auto* archive = peerOf<ZipArchiveData>(context, receiver);
    if (!archive || !bindStream(context, args, *archive))
        return;
    const int64_t length = archive->source->seek(rostl::kSeekEnd, 0);
    result.setBool(length > 0 && findEndRecord(*archive, length) && readCentralDirectory(*archive));
}

// create(Stream): the archive is written to the stream from its start.
MRVM_NATIVE(zipArchiveCreate) {
    auto* archive = peerOf<ZipArchiveData>(context, receiver);
    if (!archive || !bindStream(context, args, *archive))
        return;
    archive->counter.target = archive->source.get();
    archive->counter.count = 0;
    archive->end.stream = &archive->counter;
    archive->end.signature = kZipEndRecord;
    archive->writing = true;
    result.setBool(1);
}

MRVM_NATIVE(zipArchiveGetEntriesCount) {
    if (auto* archive = peerOf<ZipArchiveData>(context, receiver))
        result.setInt(int32_t(archive->entries.size()));
}

MRVM_NATIVE(zipArchiveGetEntry) {
    auto* archive = peerOf<ZipArchiveData>(context, receiver);
    int32_t index;
    if (!archive || !checkInt(context, args, 0, index))
        return;
    if (uint64_t(int64_t{index}) >= archive->entries.size()) {
        setNullObject(result);
        return;
    }
    newEntry(context, receiver, *archive, archive->entries[size_t(index)], result);
}

MRVM_NATIVE(zipArchiveFindEntry) {
    std::string_view name;
    if (!checkString(context, args, 0, name, "entry name is null"))
        return;
    auto* archive = peerOf<ZipArchiveData>(context, receiver);
    if (!archive)
        return;
    auto found = archive->names.find(std::string(name));
    if (found == archive->names.end()) {
        setNullObject(result);
        return;
    }
    newEntry(context, receiver, *archive, found->second, result);
}

MRVM_NATIVE(zipArchiveClose) {
    if (auto* archive = peerOf<ZipArchiveData>(context, receiver))
        archive->close();
}

MRVM_NATIVE(zipArchiveFinish) {
    auto* archive = peerOf<ZipArchiveData>(context, receiver);
    if (archive && archive->writing) {
        archive->writeCentralDirectory();
        archive->writing = false;
    }
}

// createEntry(ZipFile): writes the file's local header, its deflated data
// and a data descriptor, and lists its central header. False for an archive
// not being written, a file read from an archive, a failed write, or an
// entry the archive's records cannot hold.
MRVM_NATIVE(zipArchiveCreateEntry) {
    Object* fileObject = checkObject(context, args, 0, "file is nilptr");
    if (!fileObject)
        return;
    auto* archive = peerOf<ZipArchiveData>(context, receiver);
    if (!archive)
        return;
    Value* fileCell = peerCellOf<ZipFileData>(context, argumentOrEmpty(args, 0));
    if (!fileCell)
        return;
    auto* file = static_cast<ZipFileData*>(peerIn(*fileCell));
    if (!file) {
        context->throwIllegalArgument("file is nilptr");
        return;
    }
    result.setBool(0);
    if (!archive->writing || file->archiveStream || file->record.signature != kZipLocalHeader ||
        archive->entries.size() >= kMostEntries || archive->counter.count > kFarthestPosition)
        return;
    auto central = std::make_shared<ZipRecord>();
    central->signature = kZipCentralHeader;
    central->versionMadeBy = file->record.versionMadeBy;
    central->externalAttributes = file->record.externalAttributes;
    central->flags = file->record.flags;
    central->localHeaderOffset = archive->counter.count;
    if (writeZipRecord(file->record, &archive->counter) != kZipOk)
        return;
    if (!(file->record.externalAttributes & kZipAttributeDirectory) && !writeEntryData(*archive, *file))
        return;
    if (!writeDescriptor(*archive, file->record))
        return;
    // An entry whose sizes, or the position after it, pass what the
    // records can hold stays out of the directory; its bytes stay written.
    if (file->record.compressedSize > kFarthestPosition || file->record.uncompressedSize > kFarthestPosition ||
        archive->counter.count > kFarthestPosition)
        return;
    central->compressedSize = file->record.compressedSize;
    central->uncompressedSize = file->record.uncompressedSize;
    central->date = file->record.date;
    central->time = file->record.time;
    central->name = file->record.name;
    central->crc = file->record.crc;
    central->method = file->record.method;
    archive->entries.push_back(std::move(central));
    result.setBool(1);
}

MRVM_NATIVE(zipArchiveSetComment) {
    auto* archive = peerOf<ZipArchiveData>(context, receiver);
    std::string_view comment;
    if (archive && optString(context, args, 0, "", comment))
        archive->end.comment.assign(comment);
}

MRVM_NATIVE(zipArchiveGetComment) {
    if (auto* archive = peerOf<ZipArchiveData>(context, receiver))
        setText(result, archive->end.comment);
}

MRVM_NATIVE(zipArchiveFinalize) {
    ZipArchiveData* archive = nullptr;
    if (takePeer(context, receiver, archive) && archive) {
        archive->close();
        delete archive;
    }
}

// ---------------------------------------------------------------------------
// /ZipEntry

MRVM_NATIVE(zipEntryConstructor) {
    context->throwIllegalArgument("this class can not instance");
}

// getFile(): the entry's data as a /ZipFile to open and read. Every failure
// (a directory, a local header that cannot be read or lies outside the
// stream, data running past its end) is "FMT ERROR".
MRVM_NATIVE(zipEntryGetFile) {
    auto* entry = peerOf<ZipEntryData>(context, receiver);
    if (!entry)
        return;
    const ZipRecord& central = *entry->record;
    rostl::roistream* stream = entry->stream.get();
    auto file = std::make_unique<ZipFileData>();
    bool ok = !(central.externalAttributes & kZipAttributeDirectory);
    const int64_t length = ok ? stream->length() : 0;
    uint32_t signature = 0;
    ok = ok && length >= kLocalHeaderSize && central.localHeaderOffset <= uint64_t(length - kLocalHeaderSize) &&
         stream->seek(rostl::kSeekBegin, int64_t(central.localHeaderOffset)) == int64_t(central.localHeaderOffset) &&
         readSignature(stream, signature) && signature == kZipLocalHeader &&
         readZipRecord(file->record, stream, signature) == kZipOk;
    if (ok) {
        ZipRecord& local = file->record;
        local.versionMadeBy = central.versionMadeBy;
        local.externalAttributes = central.externalAttributes;
        local.compressedSize = central.compressedSize;
        local.uncompressedSize = central.uncompressedSize;
        local.method = central.method;
        const uint64_t start = local.recordPosition + kLocalHeaderSize + local.name.size() + local.extraLength;
        ok = start <= uint64_t(length) && local.compressedSize <= uint64_t(length) - start;
    }
    if (!ok) {
        context->throwIllegalArgument(kFormatErrorText);
        return;
    }
    file->archiveStream = entry->stream;
    newPeerObject(context, kZipFilePath, std::move(file), result);
}

MRVM_NATIVE(zipEntryIsDirectory) {
    if (auto* entry = peerOf<ZipEntryData>(context, receiver))
        result.setBool((entry->record->externalAttributes & kZipAttributeDirectory) != 0);
}

MRVM_NATIVE(zipEntrySetComment) {
    std::string_view comment;
    if (!checkString(context, args, 0, comment, "comment is nilptr"))
        return;
    if (auto* entry = peerOf<ZipEntryData>(context, receiver))
        entry->record->comment.assign(comment);
}

// The map keeps the old key.
MRVM_NATIVE(zipEntrySetName) {
    std::string_view name;
    if (!checkString(context, args, 0, name, "name is nilptr"))
        return;
    if (auto* entry = peerOf<ZipEntryData>(context, receiver))
        entry->record->name.assign(name);
}

MRVM_NATIVE(zipEntryGetComment) {
    if (auto* entry = peerOf<ZipEntryData>(context, receiver))
        setText(result, entry->record->comment);
}

// The Unicode-path name when the entry has one.
MRVM_NATIVE(zipEntryGetName) {
    if (auto* entry = peerOf<ZipEntryData>(context, receiver))
        setText(result, entry->record->unicodeName.empty() ? entry->record->name : entry->record->unicodeName);
}

MRVM_NATIVE(zipEntryFinalize) {
    ZipEntryData* entry = nullptr;
    if (takePeer(context, receiver, entry))
        delete entry;
}

// ---------------------------------------------------------------------------
// /ZipFile

namespace {

// ZipFile(name, data, isDirectory, time): an entry to add. With
// `portableName` the name is marked UTF-8, its backslashes become slashes
// and a directory's name ends with one; otherwise it is kept as given.
void constructZipFile(Context* context, Value& receiver, const ArgumentWindow& args, Value& result,
                      bool portableName) {
    std::string_view name;
    bool isDirectory;
    int64_t time;
    if (!checkString(context, args, 0, name, "name is null") || !checkBool(context, args, 2, isDirectory) ||
        !checkLong(context, args, 3, time))
        return;
    if (!isDirectory && isNullArgument(args, 1)) {
        context->throwIllegalArgument("Stream is null");
        return;
    }
    auto* file = replacePeer<ZipFileData>(context, receiver);
    if (!file)
        return;
    ZipRecord& record = file->record;
    record.signature = kZipLocalHeader;
    // A directory has no data: stored, since tools refuse empty deflate data.
    record.method = isDirectory ? 0 : 8;
    record.versionMadeBy = 10;
    record.versionNeeded = 20;
    record.name.assign(name);
    if (portableName) {
        record.flags |= kZipFlagUtf8;
        std::replace(record.name.begin(), record.name.end(), '\\', '/');
        if (isDirectory && (record.name.empty() || record.name.back() != '/'))
            record.name += '/';
    }
    record.externalAttributes = isDirectory ? kZipAttributeDirectory : kZipAttributeFile;
    zipTimeFromSeconds(int64_t(uint64_t(time) / 1000), record.time, record.date);
    if (!isDirectory) {
        file->data.object.assign(argumentOrEmpty(args, 1));
        file->data.runtime = context->runtime;
    }
    result.assign(receiver);
}

} // namespace

MRVM_NATIVE(zipFileConstructor) { constructZipFile(context, receiver, args, result, true); }

// Quillon's constructor keeps the name as given and does not mark it UTF-8.
MRVM_NATIVE(zipFileConstructorKeepingName) { constructZipFile(context, receiver, args, result, false); }

// open(): prepares reading an entry of an archive, at the start of its data.
MRVM_NATIVE(zipFileOpen) {
    auto* file = peerOf<ZipFileData>(context, receiver);
    if (!file)
        return;
    file->endReading();
    file->lastResult = 0;
    file->consumed = 0;
    file->z = z_stream{};
    result.setBool(0);
    if (!file->archiveStream || file->record.signature != kZipLocalHeader)
        return;
    if (inflateInit2(&file->z, -15) != Z_OK)
        return;
    file->inflating = true;
    const ZipRecord& record = file->record;
    const int64_t start = int64_t(record.recordPosition + kLocalHeaderSize + record.name.size() + record.extraLength);
    if (record.stream->seek(rostl::kSeekBegin, start) != start) {
        file->endReading();
        return;
    }
    file->in = std::make_unique<uint8_t[]>(kZipBlock);
    file->reading = true;
    result.setBool(1);
}

MRVM_NATIVE(zipFileEof) {
    if (auto* file = peerOf<ZipFileData>(context, receiver))
        result.setBool(file->lastResult == Z_STREAM_END);
}

MRVM_NATIVE(zipFileClose) {
    if (auto* file = peerOf<ZipFileData>(context, receiver))
        file->endReading();
}

// setMode(mode): a Unix mode; file type 4 (directory) sets the directory bit.
MRVM_NATIVE(zipFileSetMode) {
    auto* file = peerOf<ZipFileData>(context, receiver);
    int32_t mode;
    if (!file || !checkInt(context, args, 0, mode))
        return;
    file->record.versionMadeBy = 0x0314;
    uint32_t attributes = (uint32_t(mode) << 16) & 0xF1FF0000;
    if (((uint32_t(mode) >> 12) & 0xF) == 4)
        attributes |= kZipAttributeDirectory;
    file->record.externalAttributes = attributes;
}

MRVM_NATIVE(zipFileMode) {
    auto* file = peerOf<ZipFileData>(context, receiver);
    if (!file)
        return;
    const ZipRecord& record = file->record;
    if ((record.versionMadeBy & 0xEF00) == 0x0300)
        result.setInt(int32_t(record.externalAttributes >> 16));
    else
        result.setInt(record.externalAttributes & kZipAttributeDirectory ? 0x4000 : 0x8000);
}

// read(array, offset, count): the entry's data; -3 damaged or short data,
// -4 an unknown method, -6 not opened.
MRVM_NATIVE(zipFileRead) {
    int32_t offset;
    int32_t count;
    if (!checkInt(context, args, 1, offset) || !checkInt(context, args, 2, count))
        return;
    Array* array =
        checkArrayRange(context, argumentOrEmpty(args, 0), uint64_t(int64_t{offset}), uint64_t(int64_t{count}));
    if (!array)
        return;
    auto* file = peerOf<ZipFileData>(context, receiver);
    if (!file)
        return;
    if (!file->reading) {
        result.setInt(kReadNotOpen);
        return;
    }
    ZipRecord& record = file->record;
    uint8_t* target = static_cast<uint8_t*>(array->storage) + offset;
    const uint64_t left = record.compressedSize - file->consumed;
    if (record.method == 0) {
        const int32_t n = int32_t(std::min<uint64_t>(uint64_t(count), left));
        if (!readFully(record.stream, target, n)) {
            result.setInt(kReadDataError);
            return;
        }
        file->consumed += uint64_t(n);
        result.setInt(n);
        return;
    }
    if (record.method != 8) {
        result.setInt(kReadBadMethod);
        return;
    }
    if (record.compressedSize == 0 || count == 0) {
        result.setInt(0);
        return;
    }
    if (file->lastResult == Z_STREAM_END) {
        result.setInt(0);
        return;
    }
    // Inflate runs until the request is filled or the deflate stream ends:
    // it may still hold output when all compressed bytes are consumed.
    z_stream& z = file->z;
    int32_t produced = 0;
    for (;;) {
        if (z.avail_in == 0 && file->consumed < record.compressedSize) {
            const int32_t n = int32_t(std::min<uint64_t>(record.compressedSize - file->consumed, kZipBlock));
            if (!readFully(record.stream, file->in.get(), n)) {
                result.setInt(kReadDataError);
                return;
            }
            file->consumed += uint64_t(n);
            z.next_in = file->in.get();
            z.avail_in = uInt(n);
        }
        z.next_out = target + produced;
        z.avail_out = uInt(count - produced);
        const int rc = inflate(&z, Z_NO_FLUSH);
        file->lastResult = rc;
        // No progress with every compressed byte taken: the entry's data
        // ends before its deflate stream does.
        const bool starved = rc == Z_BUF_ERROR && z.avail_in == 0 && file->consumed == record.compressedSize;
        if ((rc < 0 && !starved) || rc == Z_NEED_DICT) {
            result.setInt(kReadDataError);
            return;
        }
        produced = count - int32_t(z.avail_out);
        if (produced == count || rc == Z_STREAM_END)
            break;
        if (starved) {
            if (produced > 0)
                break;
            result.setInt(kReadDataError);
            return;
        }
    }
    result.setInt(produced);
}

MRVM_NATIVE(zipFileFinalize) {
    ZipFileData* file = nullptr;
    if (takePeer(context, receiver, file))
        delete file;
}

namespace {

constexpr uint16_t kFinalizer = kNativeFinalizer;

// /ZipArchive
constexpr const char* kZipArchiveFields[] = {"internalhandle"};
constexpr NativeMethodSpec kZipArchiveEntries[] = {
    {"ZipArchive.ZipArchive", zipArchiveConstructor, 0},  // I0
    {"ZipArchive.open", zipArchiveOpen, 0},  // I1
    {"ZipArchive.create", zipArchiveCreate, 0},  // I2
    {"ZipArchive.getEntriesCount", zipArchiveGetEntriesCount, 0},  // I3
    {"ZipArchive.getEntry", zipArchiveGetEntry, 0},  // I4
    {"ZipArchive.findEntry", zipArchiveFindEntry, 0},  // I5
    {"ZipArchive.close", zipArchiveClose, 0},  // I6
    {"ZipArchive.finish", zipArchiveFinish, 0},  // I7
    {"ZipArchive.createEntry", zipArchiveCreateEntry, 0},  // I8
    {"ZipArchive.setComment", zipArchiveSetComment, 0},  // I9
    {"ZipArchive.getComment", zipArchiveGetComment, 0},  // I10
    {"ZipArchive.finalize", zipArchiveFinalize, kFinalizer},  // I11
};

// /ZipFile
constexpr const char* kZipFileFields[] = {"internalhandle"};
constexpr NativeMethodSpec kZipFileEntries[] = {
    {"ZipFile.ZipFile", zipFileConstructor, 0},  // I0
    {"ZipFile.open", zipFileOpen, 0},  // I1
    {"ZipFile.eof", zipFileEof, 0},  // I2
    {"ZipFile.close", zipFileClose, 0},  // I3
    {"ZipFile.setMode", zipFileSetMode, 0},  // I4
    {"ZipFile.mode", zipFileMode, 0},  // I5
    {"ZipFile.read", zipFileRead, 0},  // I6
    {"ZipFile.finalize", zipFileFinalize, kFinalizer},  // I7
};

// /ZipEntry
constexpr const char* kZipEntryFields[] = {"internalhandle"};
constexpr NativeMethodSpec kZipEntryEntries[] = {
    {"ZipEntry.ZipEntry", zipEntryConstructor, 0},  // I0
    {"ZipEntry.getFile", zipEntryGetFile, 0},  // I1
    {"ZipEntry.isDirectory", zipEntryIsDirectory, 0},  // I2
    {"ZipEntry.setComment", zipEntrySetComment, 0},  // I3
    {"ZipEntry.setName", zipEntrySetName, 0},  // I4
    {"ZipEntry.getComment", zipEntryGetComment, 0},  // I5
    {"ZipEntry.getName", zipEntryGetName, 0},  // I6
    {"ZipEntry.finalize", zipEntryFinalize, kFinalizer},  // I7
};

} // namespace

constinit const NativeClassEntries zipArchiveNatives = {
    .path = "/ZipArchive",
    .fields = kZipArchiveFields,
    .entries = kZipArchiveEntries,
    .peerType = &peerTypeOf<ZipArchiveData>,
};

constinit const NativeClassEntries zipFileNatives = {
    .path = "/ZipFile",
    .fields = kZipFileFields,
    .entries = kZipFileEntries,
    .peerType = &peerTypeOf<ZipFileData>,
};

constinit const NativeClassEntries zipEntryNatives = {
    .path = "/ZipEntry",
    .fields = kZipEntryFields,
    .entries = kZipEntryEntries,
    .peerType = &peerTypeOf<ZipEntryData>,
};

// Quillon's /ZipFile: without setMode and mode; its constructor keeps the
// entry's name as given.
namespace {

constexpr NativeMethodSpec kZipFileEntriesQuillon[] = {
    {"ZipFile.ZipFile", zipFileConstructorKeepingName, 0},  // I0
    {"ZipFile.open", zipFileOpen, 0},  // I1
    {"ZipFile.eof", zipFileEof, 0},  // I2
    {"ZipFile.close", zipFileClose, 0},  // I3
    {"ZipFile.read", zipFileRead, 0},  // I4
    {"ZipFile.finalize", zipFileFinalize, kFinalizer},  // I5
};

} // namespace

constinit const NativeClassEntries zipFileNativesQuillon = {
    .path = "/ZipFile",
    .entries = kZipFileEntriesQuillon,
    .peerType = &peerTypeOf<ZipFileData>,
};

} // namespace mrvm
