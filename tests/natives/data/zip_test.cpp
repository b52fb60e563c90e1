/*
 * Checks reading and writing of zip archives at two levels. The record tests write single headers
 * to byte streams, compare the bytes and read them back. The fixture tests drive the archive,
 * entry and file natives over scripted streams whose bytes sit in memory, normally creating an
 * archive, adding entries, finishing or closing it, and opening the bytes again. Native results
 * are compared as strings such as "bool:1", with exceptions read separately through raised().
 * Shell tools and Python act as independent readers and writers, and kQuillon selects the
 * expectations that differ between the two profiles.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "natives/data/archive/archive_natives.h"
#include "natives/data/archive/zip_record.h"
#include "runtime/core/build_profile.h"
#include "runtime/core/context_seam.h"
#include "runtime/core/thread_registry.h"
#include "scripted_stream.h"

namespace mrvm::test {
namespace {

// Returns what the command printed on standard output. If the pipe cannot be opened, the result is
// empty and status is left as it was, which is why callers start it at -1.
std::string shell(const std::string& command, int* status = nullptr) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return out;
    char buffer[4096];
    // Appending by length keeps zero bytes, which matters when unzip or Python prints binary data.
    // The loop ends when fread has nothing more.
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe))
        out.append(buffer, n);
    // The status is the raw one from pclose; 0 means that the command ran and exited with 0, and
    // the tests compare with nothing else.
    int rc = pclose(pipe);
    if (status)
        *status = rc;
    return out;
}

// A file that cannot be opened reads as an empty string, so the tests check the status of the
// command that should have made it first.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

void writeFile(const std::string& path, const std::string& bytes) {
    // The temporary stream closes at the end of this statement, so the bytes are in the file
    // before the next shell command looks for it.
    std::ofstream(path, std::ios::binary) << bytes;
}

// A scratch directory per test, removed afterwards.
struct Scratch {
    std::string path;
    Scratch() {
        // mkdtemp overwrites the trailing X characters in place, so the name has to be a writable
        // array and not a string literal.
        char name[] = "/tmp/mrvm_zip_XXXXXX";
        path = mkdtemp(name);
    }
    ~Scratch() { shell("rm -rf " + path); }
    // The slash binds tighter than plus, so "mkdir -p " + scratch / "src/sub" joins the path first
    // and needs no brackets.
    std::string operator/(const std::string& name) const { return path + "/" + name; }
};

// Bytes in memory behind a merle stream.
struct Memory {
    // One Memory backs one stream. The stream's methods keep a pointer to it, so it must not move
    // or go away while the stream can still be called.
    std::string bytes;
    size_t position = 0;
    int64_t writeLimit = -1;  // a write that would pass it takes nothing
    uint64_t zeros = 0;       // when set, reads give that many zero bytes instead
    size_t readsAtEnd = 0;    // reads made with nothing left to give
};

// The natives over merle streams that keep their bytes in memory (methods
// 0 read, 1 write at the position, 2 seek, 3 getPosition, 4 length).
class ZipNativesTest : public AttachedStreamTest {
protected:
    void SetUp() override {
        AttachedStreamTest::SetUp();
        // A failed ASSERT in the base SetUp only returns from that function, so the failure has to
        // be asked for here before its results are used.
        if (HasFatalFailure())
            return;
        memoryStream(archiveMemory, archiveStream);
        // The classes of the objects the natives make, under their ids.
        ASSERT_LT(nextId, 67u);
        // The natives look up the classes of what they create by fixed ids, so the counter is
        // moved to the first of them and the order of the two definitions matters. The check above
        // makes sure that the counter only moves forward.
        nextId = 67;
        define("/ZipFile", kTagObject, 1);
        define("/ZipEntry", kTagObject, 1);
        instanceOf(base, archive);
        ValueCell result;
        zipArchiveConstructor(context, archive, Arguments().window(0), result);
    }
    void TearDown() override {
        ValueCell result;
        // The natives' finalizers are called by hand for each object the helpers recorded. Some
        // tests have finalized the archive already, so a second call on it has to be harmless.
        for (Value& file : files)
            zipFileFinalize(context, file, Arguments().window(0), result);
        for (Value& entry : entries)
            zipEntryFinalize(context, entry, Arguments().window(0), result);
        zipArchiveFinalize(context, archive, Arguments().window(0), result);
        // The cells let go of their objects while the runtime still exists, which the base class
        // takes down last.
        files.clear();
        entries.clear();
        archive.clear();
        archiveStream.clear();
        streams.clear();
        AttachedStreamTest::TearDown();
    }

    // Builds a stream object whose five methods work on `memory`, and leaves it in `out`. The
    // lambdas capture the address, not a copy, so a test can look at the bytes or change the
    // limits while the stream is in use.
    void memoryStream(Memory& memory, Value& out) {
        auto* object = new ScriptedStream;
        runtime.collector.track(object);
        Memory* m = &memory;
        // Argument i of a scripted method lies i cells above the base of the running frame; the
        // result goes back through register 0.
        auto arg = [](Context* c, int i) -> Value& { return c->stack->cellAt(c->stack->base + uint64_t(i)); };
        object->methods[0] = scripts.method([m, arg](Context* c) {
            auto* array = static_cast<Array*>(arg(c, 0).payload.object);
            size_t count = size_t(arg(c, 2).payload.i32);
            // This branch serves input too large to keep in memory: it counts `zeros` down and
            // leaves `position` alone. When it reaches 0, reads go on with `bytes`.
            if (m->zeros) {
                size_t n = size_t(std::min<uint64_t>(m->zeros, count));
                std::memset(array->storage, 0, n);
                m->zeros -= n;
                c->registers[0].setInt(int32_t(n));
                return 0;
            }
            // Counted before the read is answered, so a read that gets nothing is noticed even
            // though the caller sees an ordinary 0.
            if (m->position >= m->bytes.size())
                m->readsAtEnd++;
            // The position is compared first because a seek may have gone past the end, and the
            // unsigned subtraction would then wrap. With 10 bytes, position 8 and a request for 4,
            // n is 2.
            size_t n = m->position < m->bytes.size() ? std::min(m->bytes.size() - m->position, count) : 0;
            std::memcpy(array->storage, m->bytes.data() + m->position, n);
            m->position += n;
            c->registers[0].setInt(int32_t(n));
            return 0;
        });
        object->methods[1] = scripts.method([m, arg](Context* c) {
            auto* array = static_cast<Array*>(arg(c, 0).payload.object);
            size_t count = size_t(arg(c, 2).payload.i32);
            // A write over the limit is refused whole, not shortened: with a limit of 10 and
            // position 8, a write of 4 takes nothing and answers 0.
            if (m->writeLimit >= 0 && m->position + count > size_t(m->writeLimit))
                count = 0;
            // The buffer grows only when the write passes its end, so a write after seeking back
            // replaces bytes in place and keeps the ones behind it.
            if (m->bytes.size() < m->position + count)
                m->bytes.resize(m->position + count);
            std::memcpy(m->bytes.data() + m->position, array->storage, count);
            m->position += count;
            c->registers[0].setInt(int32_t(count));
            return 0;
        });
        object->methods[2] = scripts.method([m, arg](Context* c) {
            int32_t whence = arg(c, 0).payload.i32;
            int64_t offset = arg(c, 1).payload.i64;
            int64_t base = whence == 0 ? 0 : whence == 1 ? int64_t(m->position) : int64_t(m->bytes.size());
            // A target before the start is ignored and the old position is returned. A target past
            // the end is accepted: later reads there give 0 and a write fills the gap with zeros.
            if (base + offset >= 0)
                m->position = size_t(base + offset);
            c->registers[0].setLong(int64_t(m->position));
            return 0;
        });
        object->methods[3] = scripts.method([m](Context* c) {
            c->registers[0].setLong(int64_t(m->position));
            return 0;
        });
        object->methods[4] = scripts.method([m](Context* c) {
            c->registers[0].setLong(int64_t(m->bytes.size()));
            return 0;
        });
        out.initObject(nullptr, object);
        // The cell takes hold of the object before the reference that came with its creation is
        // dropped; the other order could leave it without a holder.
        object->dropExternal();
    }

    void arrayOf(Value& cell, const std::string& data) {
        // The reference object covers the array only inside this function; after that the cell is
        // what keeps it.
        ArrayRef array(newArray());
        EXPECT_TRUE(array->initFromData(context, kTagByte, data.data(), int64_t(data.size())));
        cell.setObject(array.get());
    }

    // The result is turned into text such as "int:3" or "string:a/b" before its cell goes away. An
    // exception is not part of the text, and a caller that expects one asks raised() afterwards.
    std::string call(NativeHandler handler, Value& on, Arguments& arguments, uint64_t count) {
        ValueCell result;
        handler(context, on, arguments.window(count), result);
        return describe(result);
    }
    std::string query(NativeHandler handler, Value& on) {
        Arguments none;
        return call(handler, on, none, 0);
    }
    std::string withValue(NativeHandler handler, Value& on, const Value& value) {
        Arguments arguments;
        arguments.cells[0].assign(value);
        return call(handler, on, arguments, 1);
    }
    std::string withText(NativeHandler handler, Value& on, const std::string& text) {
        Arguments arguments;
        arguments.cells[0].setString(text.data(), text.size());
        return call(handler, on, arguments, 1);
    }

    // A /ZipFile to add, made by `constructor`; `data` null for a directory.
    Value& newFile(const std::string& name, const std::string* data, int64_t millis = 1700000000000,
                   NativeHandler constructor = zipFileConstructor) {
        // The cell lives in the fixture's deque, so the returned reference stays good while more
        // files are added, and TearDown finds the file to finalize.
        Value& file = files.emplace_back();
        instanceOf(base, file);
        Arguments arguments;
        arguments.cells[0].setString(name.data(), name.size());
        // Without data the stream cell stays empty, which the constructor accepts because the
        // directory flag below is then set. An empty string is still data and makes an empty file.
        if (data) {
            Memory& memory = memories.emplace_back();
            memory.bytes = *data;
            memoryStream(memory, streams.emplace_back());
            arguments.cells[1].assign(streams.back());
        }
        arguments.cells[2].setBool(data ? 0 : 1);
        // The time is in milliseconds since 1970. The default, 1700000000000, is 14 November 2023,
        // 22:13:20 UTC, which the zipinfo check relies on.
        arguments.cells[3].setLong(millis);
        call(constructor, file, arguments, 4);
        return file;
    }

    // Entry i (a null result outside the list).
    Value& entry(int32_t index) {
        // Each call makes a new object for the same index; TearDown finalizes them all.
        Value& made = entries.emplace_back();
        Arguments arguments;
        arguments.cells[0].setInt(index);
        zipArchiveGetEntry(context, archive, arguments.window(1), made);
        return made;
    }

    // The data of an entry through getFile, open and reads of `piece` bytes.
    std::string contents(Value& entryObject, int32_t piece = 1000) {
        // A new file object is fetched each time, so an entry can be read repeatedly from its
        // start with different piece sizes.
        Value& file = files.emplace_back();
        zipEntryGetFile(context, entryObject, Arguments().window(0), file);
        // Failures come back inside angle brackets in place of the data, so one comparison covers
        // both the bytes and the way the reading ended.
        if (file.tag != kTagObject)
            return "<" + raised() + ">";
        if (query(zipFileOpen, file) != "bool:1")
            return "<not opened>";
        std::string out;
        for (;;) {
            Arguments arguments;
            arrayOf(arguments.cells[0], std::string(size_t(piece), '\0'));
            arguments.cells[1].setInt(0);
            arguments.cells[2].setInt(piece);
            ValueCell result;
            zipFileRead(context, file, arguments.window(3), result);
            // An error after some good bytes is appended to them: a damaged entry reads as its
            // prefix followed by "<int:-3>".
            if (result.tag != kTagInt || result.payload.i32 < 0)
                return out + "<" + describe(result) + ">";
            // Zero is the end of the entry. A shorter count than asked for is not, so the loop
            // carries on after it.
            if (result.payload.i32 == 0)
                return out;
            auto* array = static_cast<Array*>(arguments.cells[0].payload.object);
            out.append(static_cast<const char*>(array->storage), size_t(result.payload.i32));
        }
    }

    // Opens the archive over `zip` in memory; the result of open.
    std::string open(const std::string& zip) {
        // `zip` may be archiveMemory.bytes itself, which assignment to itself leaves unchanged.
        // The read counter and the write limit are not reset here.
        archiveMemory.bytes = zip;
        archiveMemory.position = 0;
        return withValue(zipArchiveOpen, archive, archiveStream);
    }

    // A missing name gives a null result and not an exception, so both the tag and the pointer are
    // looked at.
    bool findEntry(const std::string& name) {
        Value& made = entries.emplace_back();
        Arguments arguments;
        arguments.cells[0].setString(name.data(), name.size());
        zipArchiveFindEntry(context, archive, arguments.window(1), made);
        return made.tag == kTagObject && made.payload.object;
    }

    // Every entry as "name size" lines, and each entry's data.
    std::string listing(std::vector<std::string>* data = nullptr) {
        std::string out;
        // The prefix "int:" is four characters long and "string:" below is seven; cutting them off
        // leaves the plain count and name.
        const int32_t count = std::stoi(query(zipArchiveGetEntriesCount, archive).substr(4));
        for (int32_t i = 0; i < count; i++) {
            Value& e = entry(i);
            std::string name = query(zipEntryGetName, e).substr(7);
            out += name + "\n";
            // Directories, known by the final slash, appear in the listing but add nothing to
            // `data`, so the two can differ in length.
            if (data && name.back() != '/')
                data->push_back(contents(e));
        }
        return out;
    }

    Memory archiveMemory;
    ValueCell archiveStream;
    ValueCell archive;
    // Deques, because growing them at the end leaves existing elements where they are. The streams
    // point into `memories`, and tests hold references into `files` and `entries`.
    std::deque<Memory> memories;
    std::deque<ValueCell> streams;
    std::deque<ValueCell> files;
    std::deque<ValueCell> entries;
};


// Noise that does not compress much.
std::string noise(size_t size, uint32_t seed) {
    std::string out(size, '\0');
    for (char& c : out) {
        // The arithmetic wraps at 32 bits and the same seed gives the same bytes on each run. The
        // top byte is used because the low bits of such a generator repeat after short periods.
        seed = seed * 1664525 + 1013904223;
        c = char(seed >> 24);
    }
    return out;
}

const std::string kPython = MRVM_TEST_PYTHON;

TEST(ZipRecords, SizesPastFourGigabytesGoIntoAZip64Extra) {
    if (kQuillon)
        GTEST_SKIP() << "Quillon writes no zip64 values";
    ZipRecord record;
    record.signature = kZipCentralHeader;
    record.name = "big";
    // This is 0x140000000, too large for the 32-bit field, while the compressed size below is the
    // largest value that still fits without being taken for the escape 0xFFFFFFFF.
    record.uncompressedSize = uint64_t{5} << 30;
    record.compressedSize = 0xFFFFFFFE;
    rostl::roByteStream out;
    ASSERT_EQ(writeZipRecord(record, &out), kZipOk);
    const std::string bytes(reinterpret_cast<const char*>(out.buffer.data), out.buffer.size);
    // The two sizes sit side by side at offset 20, compressed first, each in little-endian order.
    EXPECT_EQ(hex(bytes.substr(20, 8)), "feffffffffffffff") << "compressed direct, uncompressed escaped";
    // The extra field follows the 46 fixed bytes and the three of the name: id 1, length 8, then
    // 0x140000000 as eight bytes. The compressed size is absent because it was stored directly.
    EXPECT_EQ(hex(bytes.substr(46 + 3)), "010008000000004001000000");

    rostl::roByteStream in(bytes.data(), bytes.size());
    // The reader is told the signature and expects to stand just behind it, so the four signature
    // bytes are skipped.
    in.seek(rostl::kSeekBegin, 4);
    ZipRecord back;
    ASSERT_EQ(readZipRecord(back, &in, kZipCentralHeader), kZipOk);
    EXPECT_EQ(back.uncompressedSize, uint64_t{5} << 30);
    EXPECT_EQ(back.compressedSize, 0xFFFFFFFEu);
    EXPECT_EQ(back.name, "big");
    EXPECT_EQ(in.position(), int64_t(bytes.size()));
}

TEST(ZipRecords, EndRecordsTurnToZip64AtTheSixteenBitLimit) {
    if (kQuillon)
        GTEST_SKIP() << "Quillon writes no zip64 records";
    // 65534 is the last count that the sixteen-bit field can hold plainly; 65535 is the escape
    // value and brings in the zip64 records.
    for (uint64_t count : {uint64_t{65534}, uint64_t{65535}}) {
        ZipRecord end;
        end.signature = kZipEndRecord;
        end.entriesOnDisk = end.totalEntries = count;
        end.directoryOffset = 1000;
        end.comment = "note";
        rostl::roByteStream out;
        // A plain byte stream is wrapped because writing the zip64 locator needs to know where in
        // the output the record before it started.
        rostl::roZStream counted(&out);  // gives the write position
        std::string padding(1000, 'x');
        // The padding stands for entry data, so that positions are not counted from 0 and agree
        // with the directory offset of 1000 set above.
        counted.write(padding.data(), 1000);
        ASSERT_EQ(writeZipRecord(end, &counted), kZipOk);
        const size_t written = size_t(out.length()) - 1000;
        // The end record takes 22 bytes plus 4 for "note". At 65535 a zip64 end record of 56 bytes
        // and a locator of 20 come before it.
        EXPECT_EQ(written, count == 65535 ? 56u + 20u + 26u : 26u);

        rostl::roByteStream in(out.buffer.data, out.buffer.size);
        // The record starts 26 bytes before the end, and 4 more for its signature make 22.
        in.seek(rostl::kSeekBegin, out.length() - 22);
        ZipRecord back;
        ASSERT_EQ(readZipRecord(back, &in, kZipEndRecord), kZipOk);
        EXPECT_EQ(back.totalEntries, count);
        EXPECT_EQ(back.directoryOffset, 1000u);
        EXPECT_EQ(back.comment, "note");
        // For 65535 the reader has to go back to the zip64 record for the real count, and must
        // still return to the end of the comment.
        EXPECT_EQ(in.position(), out.length()) << "left after the comment";
    }
}

TEST(ZipRecords, MalformedRecordsAreRefused) {
    // A central header whose extra field claims more bytes than the area holds.
    ZipRecord header;
    header.signature = kZipCentralHeader;
    header.name = "n";
    rostl::roByteStream out;
    ASSERT_EQ(writeZipRecord(header, &out), kZipOk);
    std::string overrun(reinterpret_cast<const char*>(out.buffer.data), out.buffer.size);
    // Offset 30 is the low byte of the extra field's length. The eight bytes go in at 47, behind
    // the 46 fixed ones and the one-letter name, and announce a field of 0x20 bytes where four are
    // left.
    overrun[30] = 8;  // extra length 8
    overrun.insert(47, std::string("\x99\x99\x20\x00\0\0\0\0", 8));  // a field of 32 bytes

    // An end record escaped to zip64 whose locator points near 2^64.
    std::string locator = std::string("PK\x06\x07", 4) + std::string(4, '\0') +
                          std::string("\xf8\xff\xff\xff\xff\xff\xff\xff", 8) + std::string("\x01\0\0\0", 4);
    // The end record follows 100 filler bytes and the 20-byte locator, so its body starts at 124.
    // The twelve 0xFF bytes set both counts, the directory size and its offset to their escape
    // values. The locator points to 2^64 - 8, where adding the size of a record would wrap round
    // to a small, believable offset.
    std::string escapedEnd = std::string(100, 'z') + locator + std::string("PK\x05\x06", 4) +
                             std::string(4, '\0') + std::string(12, '\xff') + std::string(2, '\0');
    // The rows separate two kinds of failure: kZipShort when the stream ends too early, and
    // kZipMalformed when the fields contradict each other or the signature is no known one.
    // Cutting escapedEnd at 120 leaves the end record with nothing before it for a locator.
    const struct {
        const char* name;
        std::string bytes;
        uint32_t signature;
        size_t start;
        int32_t expected;
    } cases[] = {
        {"extra overrun", overrun, kZipCentralHeader, 4, kZipMalformed},
        {"cut name", overrun.substr(0, 46), kZipCentralHeader, 4, kZipShort},
        {"locator near 2^64", escapedEnd, kZipEndRecord, 124, kQuillon ? kZipMalformed : kZipShort},
        {"no room for a locator", escapedEnd.substr(120), kZipEndRecord, 4, kZipMalformed},
        {"not PK", "abcd", 0x06054b51, 0, kZipMalformed},
        {"unknown kind", "", 0x09094b50, 0, kZipMalformed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rostl::roByteStream in(c.bytes.data(), c.bytes.size());
        in.seek(rostl::kSeekBegin, int64_t(c.start));
        ZipRecord record;
        EXPECT_EQ(readZipRecord(record, &in, c.signature), c.expected);
    }
}

TEST(ZipRecords, TimesAreMsDosLocalTime) {
    setenv("TZ", "UTC", 1);
    // The C library picks up the changed variable on this call. It stays set for the rest of the
    // process and for the commands started from it.
    tzset();
    uint16_t time = 0;
    uint16_t date = 0;
    // Subtracting the remainder gives midnight UTC of 14 November 2023, and the rest adds
    // 13:45:31.
    zipTimeFromSeconds(1700000000 - 1700000000 % 86400 + 13 * 3600 + 45 * 60 + 31, time, date);
    // 13 * 2048 + 45 * 32 + 15 = 28079. Seconds are kept in units of two, so 31 becomes 15 and the
    // odd second is lost.
    EXPECT_EQ(time, 28079);
    EXPECT_EQ(date, (2023 - 1980) * 512 + 11 * 32 + 14);
}

TEST_F(ZipNativesTest, WrittenArchivesPassTheStandardTools) {
    // Entry times are stored as local time, so the zone is fixed before the files are written to
    // make the time that zipinfo prints predictable.
    setenv("TZ", "UTC", 1);
    tzset();
    Scratch scratch;
    ASSERT_EQ(withValue(zipArchiveCreate, archive, archiveStream), "bool:1");
    const std::string text = "first line\nsecond line\n";
    const std::string binary = noise(100000, 7);
    EXPECT_EQ(withValue(zipArchiveCreateEntry, archive, newFile("notes\\readme.txt", &text)), "bool:1");
    Value& withMode = newFile("bin/data.bin", &binary);
    Arguments mode;
    // Octal 0100600 is a regular file that its owner may read and write, 33152 in decimal; zipinfo
    // later shows it as -rw-------.
    mode.cells[0].setInt(0100600);
    call(zipFileSetMode, withMode, mode, 1);
    EXPECT_EQ(query(zipFileMode, withMode), "int:33152");
    EXPECT_EQ(withValue(zipArchiveCreateEntry, archive, withMode), "bool:1");
    Value& directory = newFile("empty", nullptr);
    // 16877 is octal 040755, a directory with the permissions drwxr-xr-x.
    mode.cells[0].setInt(16877);
    call(zipFileSetMode, directory, mode, 1);
    EXPECT_EQ(query(zipFileMode, directory), "int:16877");
    EXPECT_EQ(withValue(zipArchiveCreateEntry, archive, directory), "bool:1");
    // Without setMode a file reports 32768, octal 0100000: the mark of a regular file with no
    // permission bits.
    EXPECT_EQ(query(zipFileMode, newFile("plain", &text)), "int:32768");
    withText(zipArchiveSetComment, archive, "made by the tests");
    EXPECT_FALSE(findEntry("notes/readme.txt")) << "not in the map until read";
    EXPECT_EQ(query(zipArchiveGetEntriesCount, archive), "int:3");
    // The archive becomes complete with this call, which writes the directory and the comment.
    // Until then the bytes hold entries that other tools cannot find.
    query(zipArchiveFinish, archive);
    EXPECT_EQ(raised(), "");

    const std::string zip = scratch / "out.zip";
    writeFile(zip, archiveMemory.bytes);
    int status = -1;
    shell("unzip -tq " + zip + " >/dev/null 2>&1", &status);
    EXPECT_EQ(status, 0) << "unzip -t";
    shell(kPython + " -m zipfile -t " + zip + " >/dev/null 2>&1", &status);
    EXPECT_EQ(status, 0) << "python zipfile -t";
    const std::string info = shell("TZ=UTC zipinfo -z " + zip);
    EXPECT_NE(info.find("made by the tests"), std::string::npos) << info;
    EXPECT_NE(info.find("-rw-------"), std::string::npos) << info;
    EXPECT_NE(info.find("drwxr-xr-x"), std::string::npos) << info;
    EXPECT_NE(info.find("23-Nov-14 22:13 notes/readme.txt"), std::string::npos) << info;
    EXPECT_NE(info.find("empty/"), std::string::npos) << info;

    shell("cd " + scratch.path + " && unzip -q out.zip -d x", &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(readFile(scratch / "x/notes/readme.txt"), text);
    EXPECT_EQ(readFile(scratch / "x/bin/data.bin"), binary);
    EXPECT_EQ(shell("test -d " + scratch / "x/empty" + " && echo dir"), "dir\n");

    // And it reads back.
    query(zipArchiveClose, archive);
    ASSERT_EQ(open(archiveMemory.bytes), "bool:1");
    std::vector<std::string> data;
    EXPECT_EQ(listing(&data), "notes/readme.txt\nbin/data.bin\nempty/\n");
    // Two items for three entries, since the directory has no data. Comparing inside EXPECT_TRUE
    // keeps 100,000 bytes of noise out of a failure message.
    EXPECT_TRUE(data == (std::vector<std::string>{text, binary}));
    EXPECT_EQ(query(zipArchiveGetComment, archive), "string:made by the tests");
}

TEST_F(ZipNativesTest, ReadsArchivesOtherToolsMake) {
    Scratch scratch;
    const std::string text = "some text\n";
    // Noise followed by a long run gives the compressor both a part that hardly shrinks and one
    // that shrinks to almost nothing.
    const std::string binary = noise(70000, 3) + std::string(30000, 'a');
    shell("mkdir -p " + scratch / "src/sub");
    writeFile(scratch / "src/a.txt", text);
    writeFile(scratch / "src/bin.dat", binary);
    writeFile(scratch / "src/sub/empty.txt", "");
    const std::string in = "cd " + scratch.path + "/src && ";
    const std::string forced = kPython + " -c \"import zipfile; z = zipfile.ZipFile('../p.zip', 'w', "
                                         "zipfile.ZIP_DEFLATED)\n"
                                         "for n in ['a.txt', 'bin.dat', 'sub/empty.txt']:\n"
                                         "  with z.open(n, 'w', force_zip64=True) as f: "
                                         "f.write(open(n, 'rb').read())\n"
                                         "z.close()\"";
    // Each command runs inside src and writes its archive one level up, so that the archive does
    // not pack itself. Between them they cover deflated, stored, zip64 and streamed entries.
    const struct {
        const char* name;
        std::string command;
        const char* file;
        bool zip64 = false;  // Quillon refuses to open it
    } makers[] = {
        {"zip -r", in + "zip -qr ../r.zip .", "r.zip"},
        {"zip -0", in + "zip -qr0 ../s.zip .", "s.zip"},
        {"zip -fz", in + "zip -qr -fz ../z.zip .", "z.zip", true},
        {"streamed", in + "cat bin.dat | zip -q - - > ../t.zip", "t.zip", true},
        {"python force_zip64", in + forced, "p.zip"},  // zip64 extras in local headers only
    };
    for (const auto& maker : makers) {
        SCOPED_TRACE(maker.name);
        int status = -1;
        shell(maker.command, &status);
        ASSERT_EQ(status, 0);
        // A refused archive must also leave no entries behind from the one opened before it.
        if (kQuillon && maker.zip64) {
            EXPECT_EQ(open(readFile(scratch / maker.file)), "bool:0");
            EXPECT_EQ(query(zipArchiveGetEntriesCount, archive), "int:0");
            continue;
        }
        ASSERT_EQ(open(readFile(scratch / maker.file)), "bool:1");
        std::vector<std::string> data;
        std::string names = listing(&data);
        // `at` walks through `data` while the loop walks through the names. It moves on for files
        // only, as listing stores nothing for directories.
        size_t at = 0;
        for (size_t start = 0, end; (end = names.find('\n', start)) != std::string::npos; start = end + 1) {
            std::string name = names.substr(start, end - start);
            if (name.back() == '/')
                continue;
            SCOPED_TRACE(name);
            ASSERT_LT(at, data.size());
            // zip names an entry read from standard input "-", and no file of that name exists in
            // src, so it is compared with the bytes that were piped in.
            EXPECT_EQ(data[at++], name == "-" ? binary : readFile(scratch / ("src/" + name)));
        }
        // Without this check an archive that lists no files would pass, as the loop above would
        // compare nothing.
        EXPECT_GE(at, 1u);
        query(zipArchiveClose, archive);
    }
}

TEST_F(ZipNativesTest, ReadsAnArchiveOf65535Entries) {
    Scratch scratch;
    int status = -1;
    // Entry i is named e followed by i and contains i in decimal, so the last one, e65534, can be
    // checked by name, index and data.
    shell(kPython + " -c \"import zipfile; z = zipfile.ZipFile('" + scratch / "m.zip" +
              "', 'w')\nfor i in range(65535): z.writestr('e%d' % i, str(i))\nz.close()\"",
          &status);
    ASSERT_EQ(status, 0);
    ASSERT_EQ(open(readFile(scratch / "m.zip")), "bool:1");
    // This count fills the sixteen-bit field with the value that also serves as the zip64 escape,
    // and it must come out as the real number.
    EXPECT_EQ(query(zipArchiveGetEntriesCount, archive), "int:65535");
    EXPECT_EQ(query(zipArchiveGetComment, archive), "string:");
    EXPECT_TRUE(findEntry("e65534"));
    EXPECT_FALSE(findEntry("e65535"));
    EXPECT_EQ(contents(entry(65534)), "65534");
}

TEST_F(ZipNativesTest, MalformedArchivesFailWithoutHarm) {
    Scratch scratch;
    writeFile(scratch / "a.txt", noise(3000, 1));
    writeFile(scratch / "b.txt", "bbbb");
    int status = -1;
    shell("cd " + scratch.path + " && zip -q sound.zip a.txt b.txt", &status);
    ASSERT_EQ(status, 0);
    const std::string sound = readFile(scratch / "sound.zip");
    // Every truncation: open fails, or the entries it lists read or fail cleanly.
    for (size_t size = 0; size < sound.size(); size += 7) {
        SCOPED_TRACE(size);
        if (open(sound.substr(0, size)) == "bool:1") {
            std::vector<std::string> data;
            listing(&data);
        }
        // An exception left over from a damaged entry is taken away here, so that it cannot show
        // up in the final check.
        raised();
        query(zipArchiveClose, archive);
    }
    EXPECT_EQ(open("not a zip file at all, just text"), "bool:0");
    EXPECT_EQ(open(""), "bool:0");
    // An end record on its own, 22 bytes with all counts zero, is the smallest valid archive.
    EXPECT_EQ(open(std::string("PK\x05\x06", 4) + std::string(18, '\0')), "bool:1") << "an empty archive";
    EXPECT_EQ(query(zipArchiveGetEntriesCount, archive), "int:0");
    // An index outside the list gives null and raises nothing, on either side of the range.
    EXPECT_EQ(entry(-1).payload.object, nullptr);
    EXPECT_EQ(entry(0).payload.object, nullptr);
    EXPECT_EQ(raised(), "");
}

// Deflated entries of many sizes, highly compressible ones among them, in
// archives made by python's zipfile and by zip, read with requests of many
// sizes: each entry reads whole, as python and unzip read it, then 0.
TEST_F(ZipNativesTest, DeflatedEntriesReadWholeWithRequestsOfAnySize) {
    Scratch scratch;
    // The runs of one letter expand far beyond their compressed size, so much output can still be
    // waiting in the decompressor after the input is used up. The mixed sample ends with three
    // bytes of noise behind such a run.
    const struct {
        const char* name;
        std::string data;
    } samples[] = {
        {"z5100", std::string(5100, 'z')},
        {"z270085", std::string(270085, 'z')},
        {"z5000", std::string(5000, 'z')},
        {"z16385", std::string(16385, 'z')},
        {"empty", ""},
        {"one", "1"},
        {"noise", noise(70001, 5)},
        {"mixed", noise(20000, 6) + std::string(100000, 'a') + noise(3, 7)},
    };
    // Both tools get the names in this order, which lets the loop below match entry i with
    // samples[i].
    std::string names;
    shell("mkdir " + scratch / "src");
    for (const auto& sample : samples) {
        writeFile(scratch / (std::string("src/") + sample.name), sample.data);
        names += std::string(" ") + sample.name;
    }
    writeFile(scratch / "make.py",
              "import sys, zipfile\n"
              "with zipfile.ZipFile('../python.zip', 'w', zipfile.ZIP_DEFLATED) as z:\n"
              "    for name in sys.argv[1:]:\n"
              "        z.write(name)\n");
    int status = -1;
    shell("cd " + scratch / "src" + " && " + kPython + " ../make.py" + names + " && zip -q ../zip.zip" + names,
          &status);
    ASSERT_EQ(status, 0);
    for (const char* archiveName : {"python.zip", "zip.zip"}) {
        const std::string path = scratch / archiveName;
        for (const auto& sample : samples) {
            // The other readers are checked first, so a difference further down points to the
            // natives and not to the archive.
            EXPECT_EQ(shell("unzip -p " + path + " " + sample.name), sample.data) << archiveName << " " << sample.name;
            EXPECT_EQ(shell(kPython + " -c \"import sys, zipfile; sys.stdout.buffer.write(zipfile.ZipFile('" + path +
                            "').read('" + sample.name + "'))\""),
                      sample.data)
                << archiveName << " " << sample.name;
        }
        ASSERT_EQ(open(readFile(path)), "bool:1");
        // The requests go from 3 bytes, which splits the output into many reads, up to 1 << 20,
        // which is larger than any sample here and can take an entry in one call.
        for (int32_t request : {3, 1000, 4096, 5000, 16384, 1 << 20}) {
            for (int32_t i = 0; i < int32_t(std::size(samples)); i++) {
                SCOPED_TRACE(testing::Message() << archiveName << " " << samples[i].name << ", requests of " << request);
                const std::string read = contents(entry(i), request);
                // Sizes are compared apart from the bytes so that a failure shows how much is
                // missing without printing the data. An error text added by contents would change
                // the size too.
                EXPECT_EQ(read.size(), samples[i].data.size());
                EXPECT_TRUE(read == samples[i].data) << "the bytes differ";
            }
        }
        query(zipArchiveClose, archive);
    }
    EXPECT_EQ(raised(), "");
}

// Opening an archive and reading its entries never reads the stream at its
// end: a merle stream may raise there. Archives shorter than the end-record
// scan's block and longer than it.
TEST_F(ZipNativesTest, NothingReadsTheStreamAtItsEnd) {
    const std::string small = "a few bytes";
    const std::string large = noise(40000, 3);
    for (const std::string* data : {&small, &large}) {
        SCOPED_TRACE(data->size());
        // Creation writes at the stream's current position, so both the bytes and the position are
        // reset before the second round.
        archiveMemory.bytes.clear();
        archiveMemory.position = 0;
        ASSERT_EQ(withValue(zipArchiveCreate, archive, archiveStream), "bool:1");
        EXPECT_EQ(withValue(zipArchiveCreateEntry, archive, newFile("data", data)), "bool:1");
        withText(zipArchiveSetComment, archive, "a comment at the very end");
        // Closing an archive that is being written also finishes it: there is no separate call to
        // finish here, and the bytes open again below.
        query(zipArchiveClose, archive);
        ASSERT_EQ(open(archiveMemory.bytes), "bool:1");
        EXPECT_EQ(contents(entry(0), 7), *data);
        EXPECT_EQ(contents(entry(0), 1 << 20), *data);
        // The count covers the archive's stream alone. The file being added has a Memory of its
        // own, where createEntry may run into the end.
        EXPECT_EQ(archiveMemory.readsAtEnd, 0u);
        query(zipArchiveClose, archive);
        archiveMemory.readsAtEnd = 0;
    }
}

// An entry whose compressed bytes end before its deflate stream does reads
// as damaged data once the bytes that came are delivered.
TEST_F(ZipNativesTest, AnEntryCutBeforeItsDeflateStreamEndsIsADataError) {
    const std::string data = noise(5000, 1) + std::string(5000, 'z');
    ASSERT_EQ(withValue(zipArchiveCreate, archive, archiveStream), "bool:1");
    EXPECT_EQ(withValue(zipArchiveCreateEntry, archive, newFile("cut", &data)), "bool:1");
    query(zipArchiveClose, archive);
    std::string zip = archiveMemory.bytes;
    const size_t central = zip.find(std::string("PK\x01\x02", 4));
    ASSERT_NE(central, std::string::npos);
    // Offset 20 of the central header holds the compressed size, lowest byte first. Going through
    // uint8_t stops bytes above 0x7F from being sign-extended.
    const uint32_t size = uint32_t(uint8_t(zip[central + 20])) | uint32_t(uint8_t(zip[central + 21])) << 8 |
                          uint32_t(uint8_t(zip[central + 22])) << 16 | uint32_t(uint8_t(zip[central + 23])) << 24;
    for (uint32_t cut : {1u, 2u, 100u}) {
        SCOPED_TRACE(cut);
        const uint32_t shorter = size - cut;
        std::string damaged = zip;
        // Just the recorded size shrinks; the compressed bytes stay in the stream. The reader
        // therefore has to stop at the size in the directory and not run on into bytes that happen
        // to be right.
        for (int i = 0; i < 4; i++)
            damaged[central + 20 + size_t(i)] = char(shorter >> (8 * i));
        ASSERT_EQ(open(damaged), "bool:1");
        for (int32_t request : {3, 4096, 1 << 20}) {
            const std::string read = contents(entry(0), request);
            ASSERT_GE(read.size(), 8u);
            // "<int:-3>" is eight characters long, which is where the 8 here and in the next check
            // comes from.
            EXPECT_EQ(read.substr(read.size() - 8), "<int:-3>") << request;
            // What came before the error must be a true prefix of the data, whatever the request
            // size.
            EXPECT_TRUE(data.compare(0, read.size() - 8, read, 0, read.size() - 8) == 0) << request;
        }
        query(zipArchiveClose, archive);
    }
}

TEST_F(ZipNativesTest, TheLastValidEndRecordWinsOverAStoredArchiveNearTheEnd) {
    Scratch scratch;
    int status = -1;
    writeFile(scratch / "inner.txt", "inner");
    writeFile(scratch / "outer.txt", "outer");
    // -0 stores inner.zip without compression, so its own end record appears unchanged inside
    // outer.zip. A search that settled for that one would list inner.txt.
    shell("cd " + scratch.path + " && zip -q inner.zip inner.txt && zip -q0 outer.zip outer.txt inner.zip", &status);
    ASSERT_EQ(status, 0);
    ASSERT_EQ(open(readFile(scratch / "outer.zip")), "bool:1");
    EXPECT_EQ(listing(), "outer.txt\ninner.zip\n");
}

TEST_F(ZipNativesTest, EntriesAndFilesOutliveTheArchivesClose) {
    const std::string text = noise(5000, 9);
    ASSERT_EQ(withValue(zipArchiveCreate, archive, archiveStream), "bool:1");
    EXPECT_EQ(withValue(zipArchiveCreateEntry, archive, newFile("kept.bin", &text)), "bool:1");
    query(zipArchiveFinish, archive);
    ASSERT_EQ(open(archiveMemory.bytes), "bool:1");
    Value& kept = entry(0);
    Value& file = files.emplace_back();
    zipEntryGetFile(context, kept, Arguments().window(0), file);
    ASSERT_EQ(query(zipFileOpen, file), "bool:1");
    // The archive closes while a file read from it is still open and an entry is held. The entry
    // keeps what it needs, so its name and data can still be read.
    query(zipArchiveClose, archive);
    EXPECT_EQ(query(zipArchiveGetEntriesCount, archive), "int:0");
    EXPECT_EQ(query(zipEntryGetName, kept), "string:kept.bin");
    EXPECT_EQ(contents(kept), text);
    ValueCell result;
    // After close, finalize releases the archive object's own state as well, and the entry must
    // outlast that too. TearDown will finalize the archive once more.
    zipArchiveFinalize(context, archive, Arguments().window(0), result);
    EXPECT_EQ(query(zipEntryGetName, kept), "string:kept.bin");
    EXPECT_EQ(contents(kept), text);
}

TEST_F(ZipNativesTest, CreateEntryRefusesWhatItCannotWrite) {
    const std::string text = "data";
    // Not created: the archive is not being written.
    EXPECT_EQ(withValue(zipArchiveCreateEntry, archive, newFile("a", &text)), "bool:0");
    ASSERT_EQ(withValue(zipArchiveCreate, archive, archiveStream), "bool:1");
    EXPECT_EQ(withValue(zipArchiveCreateEntry, archive, newFile("a", &text)), "bool:1");
    query(zipArchiveFinish, archive);
    EXPECT_EQ(withValue(zipArchiveCreateEntry, archive, newFile("b", &text)), "bool:0") << "after finish";

    // A file read from an archive.
    ASSERT_EQ(open(archiveMemory.bytes), "bool:1");
    Value& read = files.emplace_back();
    zipEntryGetFile(context, entry(0), Arguments().window(0), read);
    Memory& target = memories.emplace_back();
    ValueCell& targetStream = streams.emplace_back();
    memoryStream(target, targetStream);
    ASSERT_EQ(withValue(zipArchiveCreate, archive, targetStream), "bool:1");
    // This file gets its data from an archive entry and not from a stream given to the
    // constructor, and createEntry answers false for it even though the archive is ready for
    // writing.
    EXPECT_EQ(withValue(zipArchiveCreateEntry, archive, read), "bool:0");

    // Short writes: in the header, in the data, in the descriptor.
    for (int64_t limit : {10, 40, 49}) {
        // A local header has 30 fixed bytes, so a limit of 10 already stops the header; the larger
        // limits let it through and fail in a later write. Each round starts a new archive at
        // position 0, so the limits count from the entry's first byte.
        SCOPED_TRACE(limit);
        target.bytes.clear();
        target.position = 0;
        target.writeLimit = limit;
        ASSERT_EQ(withValue(zipArchiveCreate, archive, targetStream), "bool:1");
        EXPECT_EQ(withValue(zipArchiveCreateEntry, archive, newFile("c", &text)), "bool:0");
    }
    ValueCell null;
    withValue(zipArchiveCreateEntry, archive, null);
    // A null file is treated as a wrong argument and raises, unlike the refusals above, which
    // answer false.
    EXPECT_EQ(raised(), "/IllegalArgumentException file is nilptr");
}

TEST_F(ZipNativesTest, EntriesPointingOutsideTheStreamAreFormatErrors) {
    const std::string text = "0123456789";
    ASSERT_EQ(withValue(zipArchiveCreate, archive, archiveStream), "bool:1");
    EXPECT_EQ(withValue(zipArchiveCreateEntry, archive, newFile("a", &text)), "bool:1");
    query(zipArchiveClose, archive);
    const std::string sound = archiveMemory.bytes;
    const size_t central = sound.find(std::string("PK\x01\x02", 4));
    ASSERT_NE(central, std::string::npos);
    std::string farOffset = sound;
    // Offset 42 of the central header holds the position of the local header, here set to
    // 0x7FFFFFF0, far behind the end of the stream.
    farOffset.replace(central + 42, 4, std::string("\xf0\xff\xff\x7f", 4));
    std::string farData = sound;
    farData.replace(central + 20, 4, std::string("\x00\x00\x01\x00", 4));  // compressed size 64 KB
    for (const std::string& zip : {farOffset, farData}) {
        // The directory itself is intact, so opening succeeds. The error comes once the entry's
        // data is asked for, and contents returns it in brackets.
        ASSERT_EQ(open(zip), "bool:1");
        EXPECT_EQ(contents(entry(0)), "</IllegalArgumentException FMT ERROR>");
        query(zipArchiveClose, archive);
    }
    ASSERT_EQ(open(sound), "bool:1");
    EXPECT_EQ(contents(entry(0), 4), text);
}

TEST_F(ZipNativesTest, StoredEntriesReadInPiecesAndNamesAreNormalised) {
    Scratch scratch;
    writeFile(scratch / "ten.txt", "0123456789");
    int status = -1;
    shell("cd " + scratch.path + " && zip -q0 s.zip ten.txt", &status);
    ASSERT_EQ(status, 0);
    ASSERT_EQ(open(readFile(scratch / "s.zip")), "bool:1");
    Value& file = files.emplace_back();
    zipEntryGetFile(context, entry(0), Arguments().window(0), file);
    ASSERT_EQ(query(zipFileOpen, file), "bool:1");
    std::vector<std::string> results;
    for (int i = 0; i < 4; i++) {
        Arguments arguments;
        arrayOf(arguments.cells[0], std::string(4, '\0'));
        arguments.cells[1].setInt(0);
        arguments.cells[2].setInt(4);
        results.push_back(call(zipFileRead, file, arguments, 3));
    }
    // Ten bytes read four at a time: two full pieces, the remaining two bytes, then 0 for the end.
    EXPECT_EQ(results, (std::vector<std::string>{"int:4", "int:4", "int:2", "int:0"}));
    EXPECT_EQ(query(zipFileEof, file), "bool:0");

    query(zipArchiveClose, archive);
    ASSERT_EQ(withValue(zipArchiveCreate, archive, archiveStream), "bool:1");
    const std::string text = "x";
    EXPECT_EQ(withValue(zipArchiveCreateEntry, archive, newFile("a\\b", &text)), "bool:1");
    EXPECT_EQ(withValue(zipArchiveCreateEntry, archive, newFile("dir", nullptr)), "bool:1");
    // Entries can be looked up by index while the archive is still being written. The backslash
    // has become a slash, and the directory has gained one at its end.
    EXPECT_EQ(query(zipEntryGetName, entry(0)), "string:a/b");
    EXPECT_EQ(query(zipEntryIsDirectory, entry(1)), "bool:1");
    EXPECT_EQ(query(zipEntryGetName, entry(1)), "string:dir/");
    EXPECT_EQ(entry(2).payload.object, nullptr);
}

TEST_F(ZipNativesTest, ArgumentErrors) {
    ValueCell result;
    Value& file = files.emplace_back();
    instanceOf(base, file);
    // Cell 0 stays empty for the missing name, and cell 2 says that this is not a directory, so a
    // stream will be required as well.
    Arguments noName;
    noName.cells[2].setBool(0);
    noName.cells[3].setLong(0);
    call(zipFileConstructor, file, noName, 4);
    EXPECT_EQ(raised(), "/IllegalArgumentException name is null");
    // With a name in place the same call gets as far as the stream check, which shows the order of
    // the two.
    noName.cells[0].setString("x", 1);
    call(zipFileConstructor, file, noName, 4);
    EXPECT_EQ(raised(), "/IllegalArgumentException Stream is null");
    ValueCell null;
    withValue(zipArchiveFindEntry, archive, null);
    EXPECT_EQ(raised(), "/IllegalArgumentException entry name is null");
    Value& e = entries.emplace_back();
    instanceOf(base, e);
    query(zipEntryConstructor, e);
    EXPECT_EQ(raised(), "/IllegalArgumentException this class can not instance");
    // The constructor failed both times, so the object has no peer; open raises and leaves its
    // result cell empty.
    EXPECT_EQ(query(zipFileOpen, file), "empty");
    EXPECT_EQ(raised(), "/IllegalArgumentException object is nilptr");
}

// Records by profile: Tessar moves values past 32 bits into zip64 records
// and reads the Unicode-path name; Quillon writes and reads 32-bit values
// only, refuses what needs zip64 and ignores the Unicode-path field.
TEST(ZipRecords, Zip64AndUnicodePathByProfile) {
    // Returns the result code together with the bytes written, so that a refusal can also be
    // checked for what it left in the output.
    auto written = [](ZipRecord& record) {
        rostl::roByteStream out;
        int32_t rc = writeZipRecord(record, &out);
        return std::make_pair(rc, std::string(reinterpret_cast<const char*>(out.buffer.data), out.buffer.size));
    };
    ZipRecord big;
    big.signature = kZipLocalHeader;
    big.name = "big";
    big.uncompressedSize = uint64_t{5} << 30;
    EXPECT_EQ(written(big).first, kQuillon ? kZipMalformed : kZipOk) << "a size past 32 bits";
    ZipRecord far;
    far.signature = kZipCentralHeader;
    far.name = "far";
    // 0xFFFFFFFF would fit in the field but is reserved as the sign that the real value is in the
    // zip64 extra, so it cannot be written directly.
    far.localHeaderOffset = 0xFFFFFFFF;
    EXPECT_EQ(written(far).first, kQuillon ? kZipMalformed : kZipOk) << "an offset at the escape value";

    // At 65535 Quillon writes the count as it is in a 22-byte record, while Tessar adds the 56 and
    // 20 bytes of zip64. One entry more no longer fits in sixteen bits, and Quillon refuses before
    // writing a byte.
    const struct {
        uint64_t entries;
        int32_t result;
        size_t bytes;
    } ends[] = {
        {65534, kZipOk, 22},
        {65535, kZipOk, kQuillon ? 22u : 22u + 56 + 20},
        {65536, kQuillon ? kZipMalformed : kZipOk, kQuillon ? 0u : 22u + 56 + 20},
    };
    for (const auto& c : ends) {
        SCOPED_TRACE(c.entries);
        ZipRecord end;
        end.signature = kZipEndRecord;
        end.entriesOnDisk = end.totalEntries = c.entries;
        auto [rc, bytes] = written(end);
        EXPECT_EQ(rc, c.result);
        EXPECT_EQ(bytes.size(), c.bytes);
    }

    // A header carrying a zip64 extra, and one carrying a Unicode-path name.
    ZipRecord wide;
    wide.signature = kZipCentralHeader;
    wide.name = "wide";
    wide.compressedSize = 0xFFFFFFFF;
    ZipRecord unicode;
    unicode.signature = kZipCentralHeader;
    unicode.flags = kZipFlagDescriptor;
    unicode.name = "plain";
    unicode.unicodeName = "pl\xC3\xA4in";
    std::string unicodeBytes = written(unicode).second;
    if (kQuillon) {
        // Quillon writes no such field: add the one Tessar writes.
        const std::string data = std::string("\x01", 1) + std::string(4, '\0') + unicode.unicodeName;
        // The field is its id, 0x7075 with the low byte first, a two-byte length and the data: one
        // version byte, a four-byte checksum and the name. For the six bytes of this name the
        // length is 11 and the whole field 15.
        const std::string field = std::string("\x75\x70", 2) + char(data.size()) + std::string(1, '\0') + data;
        unicodeBytes[30] = char(field.size());
        unicodeBytes.insert(46 + unicode.name.size(), field);
    }
    std::string wideBytes;
    {
        // Quillon cannot write the large size, so both profiles write a header with size 1, and
        // the bytes are then changed by hand into the zip64 form.
        ZipRecord tessarForm = wide;
        tessarForm.compressedSize = 1;
        wideBytes = written(tessarForm).second;
        const std::string field = std::string("\x01\x00\x08\x00", 4) + std::string("\xff\xff\xff\xff\0\0\0\0", 8);
        // The size field gets the escape value, the extra length at offset 30 becomes 12, and the
        // field goes in behind the 46 fixed bytes and the four of the name. It holds id 1, length
        // 8 and the value 0xFFFFFFFF.
        wideBytes.replace(20, 4, std::string(4, '\xff'));
        wideBytes[30] = char(field.size());
        wideBytes.insert(46 + 4, field);
    }
    rostl::roByteStream wideIn(wideBytes.data(), wideBytes.size());
    wideIn.seek(rostl::kSeekBegin, 4);
    ZipRecord wideBack;
    EXPECT_EQ(readZipRecord(wideBack, &wideIn, kZipCentralHeader), kQuillon ? kZipMalformed : kZipOk);
    if (!kQuillon) {
        EXPECT_EQ(wideBack.compressedSize, 0xFFFFFFFFu);
    }
    rostl::roByteStream unicodeIn(unicodeBytes.data(), unicodeBytes.size());
    unicodeIn.seek(rostl::kSeekBegin, 4);
    ZipRecord unicodeBack;
    ASSERT_EQ(readZipRecord(unicodeBack, &unicodeIn, kZipCentralHeader), kZipOk);
    // Both profiles accept the header and keep the plain name. They differ in whether the second
    // name is filled in or its field is passed over.
    EXPECT_EQ(unicodeBack.unicodeName, kQuillon ? "" : "pl\xC3\xA4in");
    EXPECT_EQ(unicodeBack.name, "plain");
}

// Quillon's /ZipFile constructor keeps the name as given: no UTF-8 flag, no
// slash for a backslash, none appended to a directory; files deflate, a
// directory is stored. Python's zipfile reads the archive.
TEST_F(ZipNativesTest, QuillonConstructorKeepsNames) {
    Scratch scratch;
    ASSERT_EQ(withValue(zipArchiveCreate, archive, archiveStream), "bool:1");
    const std::string text = "some text";
    EXPECT_EQ(withValue(zipArchiveCreateEntry, archive,
                        newFile("a\\b.txt", &text, 1700000000000, zipFileConstructorKeepingName)),
              "bool:1");
    EXPECT_EQ(withValue(zipArchiveCreateEntry, archive, newFile("dir", nullptr, 1700000000000, zipFileConstructorKeepingName)),
              "bool:1");
    EXPECT_EQ(query(zipEntryGetName, entry(0)), "string:a\\b.txt");
    EXPECT_EQ(query(zipEntryGetName, entry(1)), "string:dir");
    // The name has no final slash here, so the answer has to come from the directory flag given to
    // the constructor.
    EXPECT_EQ(query(zipEntryIsDirectory, entry(1)), "bool:1");
    query(zipArchiveFinish, archive);
    const std::string& zip = archiveMemory.bytes;
    // The search starts at 4 to step over the first entry's own signature at the start of the
    // archive.
    const size_t second = zip.find(std::string("PK\x03\x04", 4), 4);
    ASSERT_NE(second, std::string::npos);
    // Offset 6 holds the flags and, right behind them, the compression method, each two bytes with
    // the low one first.
    EXPECT_EQ(hex(zip.substr(6, 4)), "08000800") << "flags 8, deflated";
    EXPECT_EQ(hex(zip.substr(second + 6, 4)), "08000000") << "flags 8, stored";

    writeFile(scratch / "kept.zip", zip);
    const std::string listed =
        shell(kPython + " -c \"import zipfile; z = zipfile.ZipFile('" + scratch / "kept.zip" +
              "')\nfor i in z.infolist(): print(i.filename, i.flag_bits, i.compress_type, i.external_attr, "
              "z.read(i.filename))\"");
    // The columns are name, flags, method, external attributes and data. In the attributes 32 is
    // the MS-DOS archive bit and 16 the directory bit, which is how other tools recognise the
    // directory despite its name.
    EXPECT_EQ(listed, "a\\b.txt 8 8 32 b'some text'\ndir 8 0 16 b''\n");
}

// Without zip64 an archive holds 65,535 entries: Quillon's createEntry
// refuses the next one and leaves it out of the directory; Tessar takes it
// and writes the zip64 end record. Python's zipfile lists the result.
TEST_F(ZipNativesTest, TheEntryAfter65535ByProfile) {
    Scratch scratch;
    ASSERT_EQ(withValue(zipArchiveCreate, archive, archiveStream), "bool:1");
    for (int i = 0; i < 65535; i++) {
        Value& directory = newFile("d" + std::to_string(i) + "/", nullptr);
        ASSERT_EQ(withValue(zipArchiveCreateEntry, archive, directory), "bool:1") << i;
        ValueCell result;
        // Each file object is finalized and dropped at once, so that 65,535 of them do not pile up
        // until TearDown. pop_back must come last, as `directory` refers to that element.
        zipFileFinalize(context, directory, Arguments().window(0), result);
        files.pop_back();
    }
    EXPECT_EQ(withValue(zipArchiveCreateEntry, archive, newFile("last/", nullptr)), kQuillon ? "bool:0" : "bool:1");
    EXPECT_EQ(query(zipArchiveGetEntriesCount, archive), kQuillon ? "int:65535" : "int:65536");
    query(zipArchiveFinish, archive);

    writeFile(scratch / "many.zip", archiveMemory.bytes);
    EXPECT_EQ(shell(kPython + " -c \"import zipfile; n = zipfile.ZipFile('" + scratch / "many.zip" +
                    "').namelist(); print(len(n), n[-1])\""),
              kQuillon ? "65535 d65534/\n" : "65536 last/\n");
    // The signature of the zip64 end record must be present in exactly one of the profiles. The
    // entries are empty directories, so no file data could contain it by chance.
    EXPECT_EQ(archiveMemory.bytes.find(std::string("PK\x06\x06", 4)) != std::string::npos, !kQuillon)
        << "a zip64 end record";
    query(zipArchiveClose, archive);
    ASSERT_EQ(open(archiveMemory.bytes), "bool:1");
    EXPECT_EQ(query(zipArchiveGetEntriesCount, archive), kQuillon ? "int:65535" : "int:65536");
}

// An entry of more than 4 GiB needs zip64 sizes: Quillon's createEntry
// answers false and leaves it out of the directory (its compressed bytes
// stay in the stream, unlisted); the next entry is written and listed.
TEST_F(ZipNativesTest, QuillonRefusesAnEntryPastFourGigabytes) {
    if (!kQuillon)
        GTEST_SKIP() << "Tessar writes zip64 sizes";
    Scratch scratch;
    ASSERT_EQ(withValue(zipArchiveCreate, archive, archiveStream), "bool:1");
    const std::string none;
    Value& big = newFile("big", &none);
    // newFile has just added this Memory, so it is the last one; the value has to be set before
    // createEntry starts to read. 2^32 + 1 bytes of zeros exceed the 32-bit size field without
    // being held in memory, and they compress to a few megabytes.
    memories.back().zeros = (uint64_t{1} << 32) + 1;
    EXPECT_EQ(withValue(zipArchiveCreateEntry, archive, big), "bool:0");
    EXPECT_EQ(query(zipArchiveGetEntriesCount, archive), "int:0");
    const std::string text = "small";
    EXPECT_EQ(withValue(zipArchiveCreateEntry, archive, newFile("small", &text)), "bool:1");
    query(zipArchiveFinish, archive);
    writeFile(scratch / "big.zip", archiveMemory.bytes);
    // The refused entry's bytes still lie in front of the small one, so reading "small" correctly
    // shows that its recorded offset takes them into account.
    EXPECT_EQ(shell(kPython + " -c \"import zipfile; z = zipfile.ZipFile('" + scratch / "big.zip" +
                    "'); print(z.namelist(), z.read('small'))\""),
              "['small'] b'small'\n");
}

} // namespace
} // namespace mrvm::test
