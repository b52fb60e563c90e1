// Named pipes: names and the private folder, numbers handed out again
// newest first, one server per name, stale sockets replaced, bytes across,
// one-way clients, peers of other users dropped, and closes that wake a
// blocked read, accept or connect.
#include "natives/system/named_pipes.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include "system_natives_fixture.h"

namespace mrvm {
namespace {

namespace fs = std::filesystem;

// Every test gets a runtime folder of its own (XDG_RUNTIME_DIR).
class NamedPipes : public test::SystemNativesTest {
protected:
    void SetUp() override {
        SystemNativesTest::SetUp();
        // A fatal assertion in the base SetUp ends just that function, so without this test the
        // code below would go on with a half-built fixture.
        if (HasFatalFailure())
            return;
        // mkdtemp writes the chosen name over the X's, so the pattern is a writable array and not
        // a pointer to a literal.
        char pattern[] = "/tmp/mrvm-xdg-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        // getenv points into the environment, which the setenv below may change, so the old value
        // is copied first. hadSaved tells an unset variable from an empty one; both leave `saved`
        // empty.
        const char* before = getenv("XDG_RUNTIME_DIR");
        saved = before ? before : "";
        hadSaved = before != nullptr;
        setenv("XDG_RUNTIME_DIR", root.c_str(), 1);
        // Just the path is built here. The folder itself appears when a test first asks for it
        // through pipeFolder or createNamedPipe.
        folder = root / "mrvm-pipes";
    }
    void TearDown() override {
        // Closing comes first, while the sockets' folder still exists. closeNamedPipes passes over
        // pipes kept to the end, so a test that makes one has to close it itself.
        closeNamedPipes();
        if (hadSaved)
            setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
        else
            unsetenv("XDG_RUNTIME_DIR");
        std::error_code ignored;
        // The error_code form reports a failed removal without throwing out of TearDown.
        fs::remove_all(root, ignored);
        SystemNativesTest::TearDown();
    }
    // Connects to `name` the way a foreign peer would; -1 when it cannot.
    int rawConnect(const std::string& name) {
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::string path = (folder / name).string();
        // strcpy checks no length. The folder and its slash take 32 characters, so the longest
        // name connected to here, "guarded", makes 39 of the 108 bytes sun_path has on Linux.
        std::strcpy(address.sun_path, path.c_str());
        // A connect on a listening Unix socket completes once it is queued, before any accept.
        // That lets a test connect first and then open the server on the same thread.
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            close(fd);
            return -1;
        }
        // The caller owns the descriptor and closes it.
        return fd;
    }

    fs::path root;
    fs::path folder;
    std::string saved;
    bool hadSaved = false;
};

// Validity depends on the folder as well as the name, because the joined path has to fit in a
// socket address: 31 characters of folder, a slash and 100 times 'n' make 132, more than the 108
// bytes of sun_path on Linux.
TEST_F(NamedPipes, NamesThatCannotNameASocketAreRefused) {
    std::string folderText = folder.string();
    struct Case {
        std::string name;
        bool valid;
    };
    // The name with a NUL gives its length of 3, since a plain literal would be cut to "a", which
    // is valid. The back slash in the second name is an ordinary character to the file system.
    const Case cases[] = {
        {"a", true},
        {"pipe.name-1\\x", true},
        {"", false},
        {"a/b", false},
        {"..", false},
        {"a..b", false},
        {std::string("a\0b", 3), false},
        {std::string(100, 'n'), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(validPipeName(folderText, c.name), c.valid) << c.name;
        if (!c.valid) {
            // 0 is the answer for a pipe that could not be made; real numbers are above it.
            EXPECT_EQ(createNamedPipe(c.name, false), 0) << c.name;
        }
    }
}

// A folder open to others and a link in the folder's place are both refused, for servers as for
// clients, and neither is repaired.
TEST_F(NamedPipes, TheFolderMustBePrivate) {
    std::string made;
    ASSERT_TRUE(pipeFolder(made));
    EXPECT_EQ(made, folder.string());
    struct stat info;
    // lstat looks at the entry itself and would not follow a link; the mask drops the file type
    // bits from the mode.
    ASSERT_EQ(lstat(made.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    chmod(made.c_str(), 0755);
    EXPECT_FALSE(pipeFolder(made));
    EXPECT_EQ(createNamedPipe("open", false), 0);
    fs::remove_all(folder);
    fs::create_directories(root / "elsewhere");
    // The link's target gets the right mode, so that being a link is what is left to refuse.
    chmod((root / "elsewhere").c_str(), 0700);
    fs::create_directory_symlink(root / "elsewhere", folder);
    EXPECT_FALSE(pipeFolder(made)) << "a link to a folder";
    EXPECT_EQ(createNamedPipe("linked", true), 0);
}

// Fresh numbers count upwards and freed ones are reused last in, first out. With a = 1, closing 2
// and then 3 makes the next two pipes 3 and 2. A number freed by a server may go to a client.
TEST_F(NamedPipes, NumbersComeBackNewestFirst) {
    int64_t a = createNamedPipe("a", false);
    int64_t b = createNamedPipe("b", false);
    int64_t c = createNamedPipe("c", false);
    ASSERT_GT(a, 0);
    EXPECT_EQ(b, a + 1);
    EXPECT_EQ(c, a + 2);
    closeNamedPipe(b);
    closeNamedPipe(c);
    EXPECT_EQ(createNamedPipe("d", true), c);
    EXPECT_EQ(createNamedPipe("e", true), b);
}

TEST_F(NamedPipes, OneServerPerNameAndStaleSocketsReplaced) {
    int64_t first = createNamedPipe("one", false);
    ASSERT_GT(first, 0);
    EXPECT_EQ(createNamedPipe("one", false), 0);
    closeNamedPipe(first);
    EXPECT_FALSE(fs::exists(folder / "one")) << "a server's socket goes with it";

    // A socket file nobody listens on, as a crashed server leaves it.
    int stale = socket(AF_UNIX, SOCK_STREAM, 0);
    // bind creates the file and closing the descriptor does not remove it, so a socket without a
    // listener stays behind. The folder exists by now because the first createNamedPipe of this
    // test made it.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, (folder / "stale").c_str());
    ASSERT_EQ(bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    close(stale);
    int64_t replaced = createNamedPipe("stale", false);
    EXPECT_GT(replaced, 0);
    // A connection proves that a live listener now stands behind the name; the leftover socket
    // would have refused it.
    int peer = rawConnect("stale");
    EXPECT_GE(peer, 0);
    close(peer);
}

// The flag of createNamedPipe picks the client side, and the flag of openNamedPipe opens a client
// for reading. The server is opened with the same flag as the client here and still writes.
TEST_F(NamedPipes, BytesCrossBothWaysAndClientsKeepTheirDirection) {
    int64_t server = createNamedPipe("x", false);
    int64_t reader = createNamedPipe("x", true);
    int64_t writer = createNamedPipe("x", true);
    ASSERT_GT(server, 0);
    // The client waits for the server's accept; the server for a client.
    auto accepted = std::async(std::launch::async, [&] { return openNamedPipe(server, true); });
    // The two opens need separate threads, since each blocks until the other side has come.
    ASSERT_TRUE(openNamedPipe(reader, true));
    EXPECT_TRUE(accepted.get());
    EXPECT_EQ(writeNamedPipe(reader, "no", 2), -1) << "opened for reading";
    EXPECT_EQ(writeNamedPipe(server, "hello", 5), 5);
    char got[8] = {};
    // A read returns what has arrived, 5 bytes here, and does not wait until the 8 asked for are
    // there.
    EXPECT_EQ(readNamedPipe(reader, got, sizeof got), 5);
    EXPECT_EQ(std::string(got, 5), "hello");
    closeNamedPipe(reader);
    // The end of the stream answers -1 and not 0, the same as a closed number and the number 0
    // below.
    EXPECT_EQ(readNamedPipe(server, got, sizeof got), -1) << "the end of the stream";
    EXPECT_EQ(readNamedPipe(reader, got, 1), -1);
    EXPECT_EQ(readNamedPipe(0, got, 1), -1);
    closeNamedPipe(writer);
}

// A client that starts before its server keeps trying until the server is there.
TEST_F(NamedPipes, AClientWaitsForItsServer) {
    int64_t client = createNamedPipe("later", true);
    auto connected = std::async(std::launch::async, [&] { return openNamedPipe(client, false); });
    // The pause gives the client time to fail at least once before the server exists. If its
    // thread starts late, the test proves less but still passes.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    int64_t server = createNamedPipe("later", false);
    ASSERT_GT(server, 0);
    // The server has to accept before connected.get(), because the client's open waits for that
    // accept.
    ASSERT_TRUE(openNamedPipe(server, true));
    EXPECT_TRUE(connected.get());
    EXPECT_EQ(writeNamedPipe(client, "abc", 3), 3);
    char got[4] = {};
    EXPECT_EQ(readNamedPipe(server, got, 3), 3);
    EXPECT_EQ(readNamedPipe(client, got, 3), -1) << "opened for writing";
}

// The same close is tried against the three places a call can block: accept, the client's retries
// and read. Should a close win the race with the call, the call meets a closed number and fails
// with the same answer, so the pauses do not decide the result.
TEST_F(NamedPipes, CloseWakesBlockedCalls) {
    int64_t server = createNamedPipe("wake", false);
    auto accepting = std::async(std::launch::async, [&] { return openNamedPipe(server, true); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    closeNamedPipe(server);
    EXPECT_FALSE(accepting.get());

    int64_t waiting = createNamedPipe("nobody", true);
    auto connecting = std::async(std::launch::async, [&] { return openNamedPipe(waiting, true); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    closeNamedPipe(waiting);
    EXPECT_FALSE(connecting.get());

    // `server` is captured by reference in the lambdas, so it is reused only after accepting.get()
    // has ended the earlier thread.
    server = createNamedPipe("read", false);
    int peer = rawConnect("read");
    ASSERT_GE(peer, 0);
    ASSERT_TRUE(openNamedPipe(server, true));
    char got[4];
    auto reading = std::async(std::launch::async, [&] { return readNamedPipe(server, got, 4); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    closeNamedPipe(server);
    // get() also makes sure the reading thread is done with `got` before that buffer goes out of
    // scope.
    EXPECT_EQ(reading.get(), -1);
    close(peer);
}

// The launcher's closing at the end of a run passes over a pipe kept to
// the end: it still carries bytes until its owner closes it, and its number
// is not given out meanwhile; the others close and their numbers come back.
TEST_F(NamedPipes, ClosingAllSparesThePipesKeptToTheEnd) {
    // The kept pipe is made between two ordinary ones, so closing all has to step over it and go
    // on to the later one.
    int64_t ordinary = createNamedPipe("ordinary", false);
    int64_t kept = createNamedPipe("kept", false, true);
    int64_t after = createNamedPipe("after", false);
    ASSERT_GT(ordinary, 0);
    int peer = rawConnect("kept");
    ASSERT_GE(peer, 0);
    ASSERT_TRUE(openNamedPipe(kept, false));

    closeNamedPipes();
    // A number that has been closed fails to open at once, without waiting for a client.
    EXPECT_FALSE(openNamedPipe(ordinary, true));
    EXPECT_FALSE(openNamedPipe(after, true));
    EXPECT_FALSE(fs::exists(folder / "ordinary"));
    EXPECT_EQ(writeNamedPipe(kept, "late", 4), 4);
    char got[8] = {};
    EXPECT_EQ(recv(peer, got, sizeof got, 0), 4);
    EXPECT_EQ(std::string(got, 4), "late");
    int64_t next = createNamedPipe("next", true);
    // Reuse is newest first, so getting the lower number back means it was freed last. With 1, 2
    // and 3 handed out and 2 kept, the next is 1.
    EXPECT_EQ(next, std::min(ordinary, after)) << "a free number, not the kept one";

    // The test closes this pipe itself, as closeNamedPipes in TearDown would pass over it. The
    // peer then receives 0 bytes, the end of the stream.
    closeNamedPipe(kept);
    EXPECT_EQ(recv(peer, got, sizeof got, 0), 0) << "its owner's close ends it";
    closeNamedPipe(next);
    close(peer);
}

// A peer of another user is dropped; the server takes the next one of its own.
TEST_F(NamedPipes, PeersOfOtherUsersAreDropped) {
    if (getuid() != 0)
        GTEST_SKIP() << "needs root to connect as another user";
    int64_t server = createNamedPipe("guarded", false);
    ASSERT_GT(server, 0);
    // Folders and socket are opened to others so that file permissions no longer stop the foreign
    // peer and the server's own check has to. This follows createNamedPipe, which refuses a folder
    // with mode 0755.
    chmod(root.c_str(), 0755);
    chmod(folder.c_str(), 0755);
    chmod((folder / "guarded").c_str(), 0777);
    pid_t child = fork();
    if (child == 0) {
        // The group goes first, because a process that has given up root may no longer change it.
        // The child leaves through _exit, which skips the exit handlers copied from the parent,
        // and its code tells which step failed.
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(2);
        int fd = rawConnect("guarded");
        if (fd < 0)
            _exit(3);
        ssize_t sent = write(fd, "bad", 3);
        _exit(sent == 3 ? 0 : 4);
    }
    int status = 0;
    // Waiting for the child puts its connection, with the bytes already sent, ahead of the next
    // one in the server's queue.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    int own = rawConnect("guarded");
    ASSERT_GE(own, 0);
    ASSERT_EQ(write(own, "good", 4), 4);
    ASSERT_TRUE(openNamedPipe(server, true));
    char got[8] = {};
    // Just "good" arrives: the foreign connection was passed over together with its bytes.
    EXPECT_EQ(readNamedPipe(server, got, sizeof got), 4);
    EXPECT_EQ(std::string(got, 4), "good");
    close(own);
}

// Where the functions above answer 0 or -1 for bad arguments, the natives raise. Arguments are
// passed in the first cells, as many as the count given to call().
TEST_F(NamedPipes, NativesCheckTheirArguments) {
    clearCells();
    cells[0].setLong(0);
    cells[1].setBool(1);
    call(systemOpenPipe, 2);
    EXPECT_TRUE(raised());
    cells[0].setString("", 0);
    call(systemCreatePipe, 2);
    EXPECT_TRUE(raised()) << "an empty name";

    int64_t server = createNamedPipe("args", false);
    cells[0].setLong(server);
    Value buffer;
    buffer.initEmpty();
    context->newArray(kTagByte, "ab", 2, buffer);
    // For reading and writing the cells are the pipe, the buffer, the position and the length.
    cells[1].assign(buffer);
    cells[2].setLong(0);
    cells[3].setLong(0);
    // Nobody has connected to this server, so a read that went as far as the pipe would wait.
    EXPECT_EQ(call(systemReadPipe, 4).payload.i64, 0) << "len 0 does not block on an unconnected pipe";
    cells[2].setLong(-1);
    cells[3].setLong(1);
    call(systemReadPipe, 4);
    EXPECT_TRUE(raised()) << "a negative pos";
    cells[0].setLong(0);
    call(systemWritePipe, 4);
    EXPECT_TRUE(raised()) << "pipe 0";
    cells[0].setLong(server);
    EXPECT_EQ(call(systemClosePipe, 1).tag, kTagEmpty) << "closePipe sets no result";
    // The array is held by a cell and by the local value; both let go while the context is still
    // up.
    clearCells();
    buffer.clear();
}

} // namespace
} // namespace mrvm
