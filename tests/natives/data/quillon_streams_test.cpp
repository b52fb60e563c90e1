// Quillon's stream, gzip and ZIP natives through Quillon's registration
// lists: what differs from Tessar (ByteBufferOutputStream.write's checks,
// readStringLE of the empty string) and the peer checks both keep.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "natives/data/data_classes.h"
#include "native_call_support.h"

namespace mrvm::test {
namespace {

// The handler a class's list binds to `name`; null when it lists none.
NativeHandler handlerNamed(const NativeClassEntries& natives, const char* name) {
    // The names carry their class prefix, as in "ByteArrayOutputStream.write", and are compared
    // whole. The first match wins, so a name listed twice would always give its earlier handler.
    for (const NativeMethodSpec& entry : natives.entries) {
        if (std::strcmp(entry.name, name) == 0)
            return entry.handler;
    }
    // Null lets call() report the missing name as a test failure instead of jumping through a null
    // pointer.
    return nullptr;
}

// Runs natives found by name in a class's list on a receiver kept in `self`. constructed() fills
// `self` and remembers the list in `finalizer`, and TearDown uses that list to finalize the
// stream.
class QuillonStreamsTest : public ClassesTest {
protected:
    // The native `name` of the list on `self` with `count` arguments; the
    // result, or the exception as "class message".
    std::string call(const NativeClassEntries& natives, const char* name, Value& self, Arguments& arguments,
                     uint64_t count) {
        NativeHandler handler = handlerNamed(natives, name);
        // A fatal assertion can't be used in a function that returns a string, hence the non-fatal
        // check followed by the early return.
        EXPECT_NE(handler, nullptr) << name;
        if (!handler)
            return "<none>";
        ValueCell result;
        handler(context, self, arguments.window(count), result);
        std::string message;
        // Taking the exception also clears the way for the next call. A raised exception hides
        // whatever the handler put into the result.
        std::string raised = takeRaised(&message);
        if (raised.empty())
            return describe(result);
        // Exception class names start with "/", so an answer such as "/IllegalArgumentException
        // object is nilptr" can't be mistaken for a described value such as "long:2".
        return message.empty() ? raised : raised + " " + message;
    }

    // Puts a new byte array holding `data` into `cell`. The local reference ends with this
    // function, so the cell is what callers use to reach the array afterwards.
    void bytes(Value& cell, const std::string& data) {
        ArrayRef array(newArray());
        EXPECT_TRUE(array->initFromData(context, kTagByte, data.data(), static_cast<int64_t>(data.size())));
        cell.setObject(array.get());
    }

    // A byte stream object made by the list's constructor, finalized at the end.
    Value& constructed(const NativeClassEntries& natives) {
        // The object must exist before the constructor native runs, because that native works on a
        // receiver it is handed.
        instanceOf(base, self);
        Arguments none;
        std::string answer = call(natives, "ByteArrayOutputStream.ByteArrayOutputStream", self, none, 0);
        // Only an exception's text begins with "/", so this checks that the constructor raised
        // nothing, whatever value it answered.
        EXPECT_NE(answer.substr(0, 1), "/") << answer;
        // Set after the constructor has run, so that TearDown finalizes only a stream that was
        // constructed, through the list that constructed it.
        finalizer = &natives;
        return self;
    }

    // The order matters: finalize needs the object still in `self`, and both finalize and clear
    // need the context the base fixture takes down last.
    void TearDown() override {
        if (finalizer) {
            Arguments none;
            call(*finalizer, "ByteArrayOutputStream.finalize", self, none, 0);
        }
        self.clear();
        ClassesTest::TearDown();
    }

    ValueCell self;
    // Null means nothing is left to finalize. A test that finalizes its stream itself must set it
    // back to null.
    const NativeClassEntries* finalizer = nullptr;
};

// write(array, offset, count) on a 3-byte array: Quillon checks the offset
// as an index (an empty write at the end included) before the count, and
// answers an empty write with the long 0.
TEST_F(QuillonStreamsTest, ByteBufferWriteChecksOffsetThenCount) {
    // Both kinds of refusal raise the same class with this same beginning; only the text "request
    // len" further on tells a bad range from a bad index.
    const char* const kIndex = "/IndexOutOfBoundsException object = ";
    const struct {
        int32_t offset;
        int32_t count;
        // "index" and "range" stand for the two kinds of refusal and are matched by parts of the
        // message; other entries are compared word for word with the answer. For offset 3, count
        // 0, Tessar accepts the empty write at the end, while Quillon refuses 3 as an index into
        // three bytes.
        const char* tessar;
        const char* quillon;
    } cases[] = {
        {1, 2, "long:2", "long:2"},
        {0, 0, "int:0", "long:0"},
        {3, 0, "int:0", "index"},
        {-1, 1, "range", "index"},
        {1, 3, "range", "range"},
        {0, -1, "range", "range"},
    };
    // Both lists run the same cases, so each row shows where the two agree and where they part.
    for (bool quillon : {false, true}) {
        const NativeClassEntries& natives = quillon ? byteArrayOutputStreamNativesQuillon : byteArrayOutputStreamNatives;
        Value& stream = constructed(natives);
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << (quillon ? "Quillon " : "Tessar ") << c.offset << ", " << c.count);
            Arguments arguments;
            bytes(arguments.cells[0], "xyz");
            arguments.cells[1].setInt(c.offset);
            arguments.cells[2].setInt(c.count);
            std::string answer = call(natives, "ByteArrayOutputStream.write", stream, arguments, 3);
            std::string expected = quillon ? c.quillon : c.tessar;
            if (expected == "index" || expected == "range") {
                ASSERT_EQ(answer.substr(0, std::strlen(kIndex)), kIndex);
                // Compares two booleans: "request len" must be present for a range refusal and
                // absent for an index refusal, so either mix-up fails.
                EXPECT_EQ(answer.find("request len") != std::string::npos, expected == "range") << answer;
            } else {
                EXPECT_EQ(answer, expected);
            }
        }
        Arguments none;
        // Only the first case, offset 1 and count 2, adds bytes. A length of 2 therefore shows
        // that the empty and refused writes left the stream alone.
        EXPECT_EQ(call(natives, "ByteArrayOutputStream.length", stream, none, 0), "long:2");
        // The next round constructs a new stream in the same cell, so this one is finalized and
        // cleared first. Resetting `finalizer` keeps TearDown from finalizing a second time after
        // the last round.
        call(natives, "ByteArrayOutputStream.finalize", stream, none, 0);
        self.clear();
        finalizer = nullptr;
    }
}

// The natives other than the constructors refuse a receiver whose peer is
// gone ("object is nilptr") and one without the field ("can't found field")
// before touching anything, in Quillon as in Tessar; finalize is quiet.
TEST_F(QuillonStreamsTest, PeerChecksStayInQuillon) {
    // Says which arguments a native gets. They are well formed for it, so the refusal that comes
    // back is about the receiver and not about a missing argument.
    enum Shape { noArguments, array, text, object, index };
    const struct {
        const NativeClassEntries& natives;
        const char* name;
        Shape shape;
    } cases[] = {
        {byteArrayOutputStreamNativesQuillon, "ByteArrayOutputStream.write", array},
        {byteArrayOutputStreamNativesQuillon, "ByteArrayOutputStream.getPosition", noArguments},
        {byteArrayOutputStreamNativesQuillon, "ByteArrayOutputStream.length", noArguments},
        {byteArrayOutputStreamNativesQuillon, "ByteArrayOutputStream.close", noArguments},
        {byteArrayOutputStreamNativesQuillon, "ByteArrayOutputStream.toByteArray", noArguments},
        {gzipInputStreamNativesQuillon, "GZipInputStream.read", array},
        {gzipInputStreamNativesQuillon, "GZipInputStream.getPosition", noArguments},
        {gzipInputStreamNativesQuillon, "GZipInputStream.available", noArguments},
        {gzipInputStreamNativesQuillon, "GZipInputStream.close", noArguments},
        {gzipOutputStreamNativesQuillon, "GZipOutputStream.write", array},
        {gzipOutputStreamNativesQuillon, "GZipOutputStream.getPosition", noArguments},
        {gzipOutputStreamNativesQuillon, "GZipOutputStream.available", noArguments},
        {gzipOutputStreamNativesQuillon, "GZipOutputStream.close", noArguments},
        {gzipOutputStreamNativesQuillon, "GZipOutputStream.finish", noArguments},
        {zipArchiveNatives, "ZipArchive.open", object},
        {zipArchiveNatives, "ZipArchive.create", object},
        {zipArchiveNatives, "ZipArchive.getEntriesCount", noArguments},
        {zipArchiveNatives, "ZipArchive.getEntry", index},
        {zipArchiveNatives, "ZipArchive.findEntry", text},
        {zipArchiveNatives, "ZipArchive.close", noArguments},
        {zipArchiveNatives, "ZipArchive.finish", noArguments},
        {zipArchiveNatives, "ZipArchive.createEntry", object},
        {zipArchiveNatives, "ZipArchive.setComment", text},
        {zipArchiveNatives, "ZipArchive.getComment", noArguments},
        {zipFileNativesQuillon, "ZipFile.open", noArguments},
        {zipFileNativesQuillon, "ZipFile.eof", noArguments},
        {zipFileNativesQuillon, "ZipFile.close", noArguments},
        {zipFileNativesQuillon, "ZipFile.read", array},
    };
    // An instance on which no constructor native has run: it has the peer field, but no peer in
    // it.
    ValueCell bare;
    instanceOf(base, bare);
    ValueCell argumentObject;
    instanceOf(base, argumentObject);
    // An int is no object and so has no peer field at all, which leads to the other message.
    ValueCell number;
    number.setInt(3);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (Value* receiver : {static_cast<Value*>(&bare), static_cast<Value*>(&number)}) {
            Arguments arguments;
            uint64_t count = 0;
            switch (c.shape) {
            case noArguments: break;
            case array:
                // Offset 0 and count 1 lie well inside the four bytes, so the range checks have
                // nothing to refuse.
                bytes(arguments.cells[0], "abcd");
                arguments.cells[1].setInt(0);
                arguments.cells[2].setInt(1);
                count = 3;
                break;
            case text: arguments.cells[0].setString("x", 1), count = 1; break;
            // The argument is a different object from the receiver, so the message can't come from
            // confusing the two.
            case object: arguments.cells[0].assign(argumentObject), count = 1; break;
            case index: arguments.cells[0].setInt(0), count = 1; break;
            }
            // The receiver alone decides the expected message; the native and its arguments stay
            // the same for both.
            EXPECT_EQ(call(c.natives, c.name, *receiver, arguments, count),
                      receiver == &bare ? "/IllegalArgumentException object is nilptr"
                                        : "/IllegalArgumentException can't found field");
        }
    }
    Arguments none;
    const struct {
        const NativeClassEntries& natives;
        const char* name;
    } finalizers[] = {
        {byteArrayOutputStreamNativesQuillon, "ByteArrayOutputStream.finalize"},
        {gzipInputStreamNativesQuillon, "GZipInputStream.finalize"},
        {gzipOutputStreamNativesQuillon, "GZipOutputStream.finalize"},
        {zipArchiveNatives, "ZipArchive.finalize"},
        {zipFileNativesQuillon, "ZipFile.finalize"},
    };
    // "empty" means two things at once here: nothing was raised, since an exception would be
    // returned instead, and the result cell was left unset.
    for (const auto& f : finalizers)
        EXPECT_EQ(call(f.natives, f.name, bare, none, 0), "empty") << f.name;
}

} // namespace
} // namespace mrvm::test
