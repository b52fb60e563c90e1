// Raw handles of /_system_: open flags, files opened by number with no
// sharing, buffer ranges, stale and forged numbers, and the serial settings
// over a pseudo-terminal.
#include "natives/system/system_handles.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "runtime/core/array.h"
#include "runtime/core/class.h"
#include "runtime/core/object.h"
#include "system_natives_fixture.h"
#include "tests/runtime/core/context_test_support.h"

namespace mrvm {
namespace {

namespace fs = std::filesystem;

// The program's open flags.
constexpr int32_t kWrite = 1, kReadWrite = 2, kRead = 4, kCreate = 64, kExcl = 128, kTrunc = 512, kAppend = 1024;

// Checks raw file handles from the translation of open flags to reads, writes, seeks and serial
// settings. The flag test calls the translation alone and opens nothing. The other tests share a
// fixture that gives each a temporary folder and helpers which fill the argument cells, call a
// native and reduce its answer to one number. A handle number comes from open, is passed to each
// later call and stops working at close. Failures show up either as a plain answer such as -1 or
// as an exception, and the tests fix which one applies.
TEST(RawOpenFlags, TranslateAccessAndCreation) {
    struct Case {
        int32_t flags;
        int expected;
    };
    const Case cases[] = {
        {0, O_RDONLY},
        {kRead, O_RDONLY},
        {kWrite, O_WRONLY},
        {kRead | kWrite, O_RDWR},  // 5 is not READWRITE, but asks for both
        {kReadWrite, O_RDWR},
        {kAppend, O_WRONLY | O_APPEND},
        {kRead | kAppend, O_RDWR | O_APPEND},
        {kWrite | kCreate, O_WRONLY | O_CREAT},
        {kWrite | kCreate | kExcl | kTrunc, O_WRONLY | O_CREAT | O_EXCL},
        {kWrite | kCreate | kTrunc, O_WRONLY | O_CREAT | O_TRUNC},
        {kWrite | kTrunc, O_WRONLY | O_TRUNC},
        {kWrite | kExcl, O_WRONLY},  // EXCL only counts with CREATE
        {kRead | 0x100 | 0x800 | 0x10000, O_RDONLY},  // other flags have no effect
    };
    // O_CLOEXEC and O_NOCTTY are expected for each row, including flags 0, so the table lists only
    // what varies.
    for (const Case& c : cases)
        EXPECT_EQ(rawOpenFlags(c.flags), c.expected | O_CLOEXEC | O_NOCTTY) << c.flags;
}

class RawHandles : public test::SystemNativesTest {
protected:
    void SetUp() override {
        SystemNativesTest::SetUp();
        if (HasFatalFailure())
            return;
        // mkdtemp replaces the X characters in place, so the pattern has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/mrvm-handles-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
    }
    void TearDown() override {
        // With an error code remove_all reports a failure without throwing, so the base teardown
        // still runs.
        std::error_code ignored;
        fs::remove_all(folder, ignored);
        SystemNativesTest::TearDown();
    }

    std::string path(const char* name) { return (folder / name).string(); }
    int64_t open(const std::string& name, int32_t flags) {
        clearCells();
        cells[0].setString(name.data(), name.size());
        cells[1].setInt(flags);
        return call(systemOpen, 2).payload.i64;
    }
    // A native of (h, ...longs): its answer as a long (a bool as 0 or 1, none as -99).
    int64_t callLongs(NativeHandler handler, std::initializer_list<int64_t> numbers) {
        clearCells();
        uint64_t n = 0;
        for (int64_t number : numbers)
            cells[n++].setLong(number);
        Value answer = call(handler, n);
        // Answers of different types are folded into one long so that tables can compare them. -99
        // stands for an answer of some other type, which keeps it apart from the 0 and -1 the
        // natives give on failure.
        switch (answer.tag) {
        case kTagBool:
            return answer.payload.boolean;
        case kTagInt:
            return answer.payload.i32;
        case kTagLong:
            return answer.payload.i64;
        default:
            return -99;
        }
    }
    // read or write (h, buffer, pos, len) over `buffer`; the answer, or -99
    // when it raised (the exception's class and message in `raisedText`).
    int64_t transfer(NativeHandler handler, int64_t h, Value& buffer, int64_t pos, int64_t len) {
        clearCells();
        cells[0].setLong(h);
        // The buffer is assigned to the cell while the caller keeps its own value, so one array
        // can serve several calls and be inspected afterwards.
        cells[1].assign(buffer);
        cells[2].setLong(pos);
        cells[3].setLong(len);
        Value answer = call(handler, 4);
        // After an exception the answer says nothing useful, so it is replaced by -99, and the
        // text is kept for the test to compare.
        raisedText = takeRaised();
        return raisedText.empty() ? answer.payload.i64 : -99;
    }
    // Makes a byte array from the first n bytes of text. The tests clear the value themselves once
    // they are done with it.
    void bytes(Value& out, const char* text, uint64_t n) {
        out.initEmpty();
        context->newArray(kTagByte, text, n, out);
    }
    // Hides the inherited helper of the same name in order to add the message: class name, a
    // space, then the text. Without a string message only the class name is returned, as in
    // "/NullPointerException".
    std::string takeRaised() {
        Value& pending = context->pendingException;
        std::string text;
        if (pending.tag == kTagObject && pending.payload.object) {
            auto* exception = static_cast<Class*>(pending.payload.object);
            text = exception->classOf()->getQualifiedName();
            Value* message = exception->getFieldCell(0, 0);
            if (message && message->tag == kTagString)
                text += " " + test::textOf(*message);
        }
        // Called last, once the class name and message have been copied out of the pending
        // exception.
        raised();
        return text;
    }
    static const uint8_t* storageOf(const Value& array) {
        return static_cast<const uint8_t*>(static_cast<Array*>(array.payload.object)->storage);
    }

    fs::path folder;
    std::string raisedText;
};

TEST_F(RawHandles, OpenCreatesTruncatesAndRefusesSharing) {
    std::ofstream(path("a")) << "12345";
    // CREATE with EXCL demands a new file, so the existing one is refused.
    EXPECT_EQ(open(path("a"), kWrite | kCreate | kExcl), -1);
    EXPECT_EQ(open(path("missing"), kRead), -1);
    int64_t h = open(path("a"), kReadWrite | kCreate | kTrunc);
    ASSERT_GT(h, 0);
    // TRUNC emptied the file at open; it held five bytes before.
    EXPECT_EQ(fs::file_size(path("a")), 0u);
    EXPECT_EQ(open(path("a"), kRead), -1) << "a second open of a file in use";
    Value data;
    bytes(data, "xy", 2);
    EXPECT_EQ(transfer(systemWrite, h, data, 0, 2), 2);
    // Asks for truncation while h still has the file open. The two bytes just written must
    // survive, so the refusal has to come before anything is emptied.
    EXPECT_EQ(open(path("a"), kWrite | kCreate | kTrunc), -1);
    EXPECT_EQ(fs::file_size(path("a")), 2u) << "a refused open empties nothing";
    data.clear();
    EXPECT_EQ(callLongs(systemClose, {h}), 1);
    int64_t again = open(path("a"), kRead);
    EXPECT_GT(again, h) << "numbers are not given out twice";
    EXPECT_EQ(callLongs(systemClose, {again}), 1);

    // No name is put in the cells: a null name raises, while a missing file merely answers -1.
    clearCells();
    call(systemOpen, 2);
    EXPECT_EQ(takeRaised(), "/NullPointerException");
    // Cut at the NUL, this path would name the existing file "a" and the open would succeed.
    std::string withNul = path("a") + std::string(1, '\0') + "x";
    EXPECT_EQ(open(withNul, kRead), -1);
}

TEST_F(RawHandles, ReadWriteSeekAndLength) {
    int64_t h = open(path("f"), kReadWrite | kCreate);
    ASSERT_GT(h, 0);
    Value data;
    bytes(data, "hello world", 11);
    // The position counts into the buffer, not the file: five bytes from index 6 are "world", and
    // they land at the start of the file. Length and seek position are then both 5.
    EXPECT_EQ(transfer(systemWrite, h, data, 6, 5), 5);
    EXPECT_EQ(callLongs(systemGetLength, {h}), 5);
    EXPECT_EQ(callLongs(systemGetSeek, {h}), 5);
    // The arguments are the handle, the whence and the offset, and the answer is the new position.
    // Whence 0 counts from the start, giving 1; whence 2 counts from the end, so an offset of -2
    // in five bytes gives 3.
    EXPECT_EQ(callLongs(systemSeek, {h, 0, 1}), 1);
    EXPECT_EQ(callLongs(systemSeek, {h, 5, 3}), 1) << "an unknown whence moves nothing";
    EXPECT_EQ(callLongs(systemSeek, {h, 2, -2}), 3);
    EXPECT_EQ(callLongs(systemSeek, {h, 0, -10}), 3) << "a failed move answers the current position";
    Value into;
    bytes(into, "........", 8);
    // Seven bytes are asked for, but only "ld" lies between position 3 and the end. The answer is
    // 2, and the bytes go to index 1 onward, leaving the other dots untouched.
    EXPECT_EQ(transfer(systemRead, h, into, 1, 8 - 1), 2);
    EXPECT_EQ(std::memcmp(storageOf(into), ".ld.....", 8), 0);
    EXPECT_EQ(transfer(systemRead, h, into, 0, 8), 0) << "end of file";
    EXPECT_EQ(callLongs(systemClose, {h}), 1);
    data.clear();
    into.clear();
}

TEST_F(RawHandles, BufferRangesAndHandleChecks) {
    int64_t h = open(path("g"), kReadWrite | kCreate);
    ASSERT_GT(h, 0);
    Value data;
    bytes(data, "abcd", 4);
    Value null;
    null.initEmpty();
    setNullObject(null);
    Value ints;
    ints.initEmpty();
    int32_t numbers[2] = {1, 2};
    context->newArray(kTagInt, numbers, 2, ints);
    struct Case {
        const char* what;
        int64_t h;
        Value* buffer;
        int64_t pos, len, answer;
        const char* raised;
    };
    // With four bytes in the buffer, position 2 and length 2 end exactly at 4, while position 1
    // and length 4 would end at 5 and raise. A negative length counts as nothing to do, yet a
    // negative position raises even with length 0. Handles of 0 or below raise, whereas a positive
    // number that was never given out answers -1.
    const Case cases[] = {
        {"len 0", h, &data, 0, 0, 0, ""},
        {"negative len", h, &data, 1, -3, 0, ""},
        {"null buffer", h, &null, 0, 4, 0, ""},
        {"to the end", h, &data, 2, 2, 2, ""},
        {"one past the end", h, &data, 1, 4, -99, "/IndexOutOfBoundsException"},
        {"negative pos", h, &data, -1, 2, -99, "/IndexOutOfBoundsException"},
        {"negative pos, len 0", h, &data, -4, 0, -99, "/IndexOutOfBoundsException"},
        {"an int array", h, &ints, 0, 1, -99, "/IllegalArgumentException"},
        {"handle 0", 0, &data, 0, 1, -99, "/IllegalArgumentException file handle is 0"},
        {"negative handle", -5, &data, 0, 1, -99, "/IllegalArgumentException file handle is 0"},
        {"forged handle", 987654, &data, 0, 1, -1, ""},
    };
    for (const Case& c : cases) {
        // Write goes first so that read has something to find: in the row "to the end" it stores
        // two bytes, and after the seek back to 0 read gets the same two.
        for (NativeHandler handler : {systemWrite, systemRead}) {
            callLongs(systemSeek, {h, 0, 0});
            EXPECT_EQ(transfer(handler, c.h, *c.buffer, c.pos, c.len), c.answer) << c.what;
            // Only the start is compared, so rows may leave out the message. An empty expectation
            // matches any text; for those rows it is the answer, -99 after an exception, that
            // shows nothing was raised.
            EXPECT_EQ(raisedText.substr(0, std::strlen(c.raised)), c.raised) << c.what;
        }
    }
    EXPECT_EQ(callLongs(systemClose, {h}), 1);
    data.clear();
    ints.clear();
}

// A closed number and one never given out answer like no handle at all.
TEST_F(RawHandles, StaleAndForgedNumbersFindNothing) {
    int64_t h = open(path("s"), kReadWrite | kCreate);
    ASSERT_GT(h, 0);
    EXPECT_EQ(callLongs(systemClose, {h}), 1);
    Value data;
    bytes(data, "ab", 2);
    // h was a real handle until its close, the other number never was; both must give the same
    // answers.
    for (int64_t number : {h, int64_t{424242}}) {
        EXPECT_EQ(callLongs(systemClose, {number}), 0);
        EXPECT_EQ(callLongs(systemSeek, {number, 0, 0}), 0);
        EXPECT_EQ(callLongs(systemGetSeek, {number}), 0);
        // Length answers -1 here because 0 is the length of an empty file, while seek and its
        // query answer 0.
        EXPECT_EQ(callLongs(systemGetLength, {number}), -1);
        EXPECT_EQ(transfer(systemWrite, number, data, 0, 2), -1);
        EXPECT_EQ(callLongs(systemChbaudrate, {number, -1}), -1);
    }
    // Handle 0 is treated differently by the natives: close just answers false, but asking for the
    // length raises.
    EXPECT_EQ(callLongs(systemClose, {0}), 0);
    clearCells();
    cells[0].setLong(0);
    call(systemGetLength, 1);
    EXPECT_EQ(takeRaised(), "/IllegalArgumentException file is nilptr");
    data.clear();
}

TEST_F(RawHandles, SerialSettingsOnATerminal) {
    // The pseudo-terminal stands in for a serial port: the natives work on the slave side while
    // the test holds the master side and plays the device.
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    // ptsname returns storage that a later call may overwrite, so the name is copied into a
    // string.
    std::string slave = ptsname(master);
    int64_t h = open(slave, kReadWrite);
    ASSERT_GT(h, 0);

    // 250000 has no B-constant, so it tests a custom rate. 19200 comes last because the terminal
    // check further down expects that rate to be still in force.
    for (int64_t rate : {9600, 115200, 250000, 19200}) {
        EXPECT_EQ(callLongs(systemChbaudrate, {h, rate}), rate);
        // An argument of -1 asks for the current setting without changing it.
        EXPECT_EQ(callLongs(systemChbaudrate, {h, -1}), rate);
    }
    // A pseudo-terminal keeps no parity: setting one is refused, not reported done.
    for (int64_t parity : {1, 2, 3, 4, 5}) {
        EXPECT_EQ(callLongs(systemChparity, {h, parity}), -1) << parity;
        // After each refusal the query must still report 0, so nothing of the failed setting
        // remains.
        EXPECT_EQ(callLongs(systemChparity, {h, -1}), 0);
    }
    // The low byte of 0x100 is 0, which asks for no parity and is accepted; the answer is the
    // whole number passed in.
    EXPECT_EQ(callLongs(systemChparity, {h, 0x100}), 0x100) << "the low byte names the parity";
    EXPECT_EQ(callLongs(systemChstopbit, {h, 2}), 2);
    EXPECT_EQ(callLongs(systemChstopbit, {h, -1}), 2);
    // The refused value leaves a setting that the next two lines change to 0 and read back.
    EXPECT_EQ(callLongs(systemChstopbit, {h, 1}), -1) << "one and a half stop bits";
    EXPECT_EQ(callLongs(systemChstopbit, {h, 0}), 0);
    EXPECT_EQ(callLongs(systemChstopbit, {h, -1}), 0);
    EXPECT_EQ(callLongs(systemChbufsize, {h, 4096}), 4096);
    // Terminal tools read a rate that has a B-constant.
    termios view;
    // Opened directly, so the rate is read from the terminal itself and not from what the handle
    // reports.
    int slaveFd = ::open(slave.c_str(), O_RDONLY | O_NOCTTY);
    ASSERT_GE(slaveFd, 0);
    ASSERT_EQ(tcgetattr(slaveFd, &view), 0);
    EXPECT_EQ(cfgetospeed(&view), speed_t(B19200));
    close(slaveFd);

    // Opened raw: bytes cross unchanged, no echo, no line editing.
    termios settings;
    ASSERT_EQ(tcgetattr(master, &settings), 0);
    Value data;
    // Output processing would turn the newline into a carriage return and a newline, making five
    // bytes; exactly four shows it is off.
    bytes(data, "a\rb\n", 4);
    EXPECT_EQ(transfer(systemWrite, h, data, 0, 4), 4);
    char got[8] = {};
    EXPECT_EQ(::read(master, got, sizeof got), 4);
    EXPECT_EQ(std::memcmp(got, "a\rb\n", 4), 0);
    // There is no newline, so line editing would hold these bytes back, and input translation
    // would change the carriage return. The read below asks for four bytes and must return with
    // the two that are there.
    ASSERT_EQ(::write(master, "x\r", 2), 2);
    Value into;
    bytes(into, "....", 4);
    EXPECT_EQ(transfer(systemRead, h, into, 0, 4), 2);
    EXPECT_EQ(std::memcmp(storageOf(into), "x\r", 2), 0);

    EXPECT_EQ(callLongs(systemClose, {h}), 1);
    close(master);
    data.clear();
    into.clear();
}

// A plain file has no line settings, so both the query with -1 and a set answer -1. A negative
// handle gives the same answer here, although read and write raise for it.
TEST_F(RawHandles, SerialNativesOnAFileAnswerMinusOne) {
    int64_t h = open(path("plain"), kReadWrite | kCreate);
    ASSERT_GT(h, 0);
    for (NativeHandler handler : {systemChbufsize, systemChbaudrate, systemChparity, systemChstopbit}) {
        EXPECT_EQ(callLongs(handler, {h, -1}), -1);
        EXPECT_EQ(callLongs(handler, {h, 2}), -1);
        EXPECT_EQ(callLongs(handler, {-1, 2}), -1);
    }
    EXPECT_EQ(callLongs(systemClose, {h}), 1);
}

} // namespace
} // namespace mrvm
