// Named pipes over Unix stream sockets. A server holds an exclusive lock on
// "<folder>/.locks/<name>" for its life, so a second server of the name is
// refused and a socket file nobody locks is stale and replaced. Records are
// shared: a blocking call holds its record, and a close shuts the sockets
// down (waking the call) but leaves the descriptors to the last holder, so
// no descriptor is reused under a call still running.
#include "natives/system/named_pipes.h"

#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include "natives/system/system_handles.h"
#include "platform/files.h"
#include "platform/local_sockets.h"
#include "platform/net.h"
#include "platform/thread.h"
#include "runtime/core/context.h"

namespace mrvm {

namespace {

constexpr const char* kLockFolder = ".locks";
// How long a client waits between attempts while the server does not exist yet.
constexpr uint32_t kRetryMilliseconds = 20;

struct PipeRecord {
    std::string path;      // the socket's path
    bool server;
    int listener = -1;     // server: the listening socket
    int lock = -1;         // server: the locked file that marks the name in use
    std::mutex section;    // guards stream, closed and forRead
    int stream = -1;       // the connected socket; -1 until open
    bool closed = false;
    bool forRead = true;   // client: the one direction it was opened for
    bool keptToEnd = false;  // passed over by closeNamedPipes; its owner closes it

    PipeRecord(std::string socketPath, bool isServer) : path(std::move(socketPath)), server(isServer) {}
    PipeRecord(const PipeRecord&) = delete;
    PipeRecord& operator=(const PipeRecord&) = delete;
    ~PipeRecord() {
        for (int fd : {stream, listener, lock})
            if (fd >= 0)
                platform::closeFile(fd);
    }
};

// The table: slot i holds pipe number i (slot 0 stays empty); `released`
// lists free numbers, the newest last. `tableLock` guards both.
std::mutex tableLock;
std::vector<std::shared_ptr<PipeRecord>> slots(1);
std::vector<int64_t> released;

int64_t addRecord(std::shared_ptr<PipeRecord> record) {
    std::lock_guard<std::mutex> guard(tableLock);
    if (!released.empty()) {
        int64_t number = released.back();
        released.pop_back();
        slots[size_t(number)] = std::move(record);
        return number;
    }
    slots.push_back(std::move(record));
    return int64_t(slots.size() - 1);
}

std::shared_ptr<PipeRecord> findRecord(int64_t number) {
    std::lock_guard<std::mutex> guard(tableLock);
    if (number <= 0 || number >= int64_t(slots.size()))
        return nullptr;
    return slots[size_t(number)];
}

// The server side: the name's lock, then a listening socket at the path
// (replacing a stale socket file).
std::shared_ptr<PipeRecord> createServer(const std::string& folder, std::string_view name) {
    std::string locks;
    if (!pipeLockFolder(folder, locks))
        return nullptr;
    auto record = std::make_shared<PipeRecord>(folder + "/" + std::string(name), true);
    record->lock = platform::lockFileExclusive(locks + "/" + std::string(name));
    if (record->lock < 0)
        return nullptr;
    record->listener = platform::listenLocal(record->path);
    if (record->listener < 0)
        return nullptr;
    return record;
}

// Makes `fd` the record's stream unless the record was closed meanwhile.
bool installStream(PipeRecord& record, int fd) {
    std::lock_guard<std::mutex> guard(record.section);
    if (record.closed || record.stream >= 0) {
        platform::closeFile(fd);
        return !record.closed;
    }
    record.stream = fd;
    return true;
}

// Accepts clients until one of this user comes; others are dropped.
bool acceptClient(PipeRecord& record) {
    int fd = platform::acceptOwnUser(record.listener);
    return fd >= 0 && installStream(record, fd);
}

// Connects until the server exists or the record is closed.
bool connectClient(PipeRecord& record) {
    if (!platform::localPathFits(record.path.size()))
        return false;
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(record.section);
            if (record.closed)
                return false;
        }
        int fd = platform::kNoDescriptor;
        platform::LocalConnect outcome = platform::connectLocal(record.path, fd);
        if (outcome == platform::LocalConnect::connected)
            return installStream(record, fd);
        if (outcome == platform::LocalConnect::failed)
            return false;
        platform::sleepMilliseconds(kRetryMilliseconds);
    }
}

// The record's stream for a transfer in direction `reading`; -1 when it has
// none, is closed, or is a client opened the other way.
int streamFor(PipeRecord& record, bool reading) {
    std::lock_guard<std::mutex> guard(record.section);
    if (record.closed || (!record.server && record.forRead != reading))
        return -1;
    return record.stream;
}

// Shuts the record down: blocked calls wake, the name is freed.
void shutRecord(PipeRecord& record) {
    std::lock_guard<std::mutex> guard(record.section);
    record.closed = true;
    if (record.stream >= 0)
        platform::shutdownSocket(record.stream, 2);
    if (record.listener >= 0) {
        platform::shutdownSocket(record.listener, 2);
        platform::removeLocalSocket(record.path);
    }
    if (record.lock >= 0) {
        platform::closeFile(record.lock);
        record.lock = -1;
    }
}

// The pipe number of argument 0: 0 raises `zeroText`.
bool pipeNumber(Context* context, const ArgumentWindow& args, const char* zeroText, int64_t& number) {
    if (!checkLong(context, args, 0, number))
        return false;
    if (number == 0) {
        context->throwIllegalArgument(zeroText);
        return false;
    }
    return true;
}

} // namespace

bool validPipeName(std::string_view folder, std::string_view name) {
    if (name.empty() || name.find('/') != std::string_view::npos || name.find("..") != std::string_view::npos ||
        name.find('\0') != std::string_view::npos)
        return false;
    // "<folder>/<name>" and its terminating NUL fit a socket address.
    return platform::localPathFits(folder.size() + 1 + name.size());
}

bool pipeFolder(std::string& out) {
    const char* runtimeFolder = getenv("XDG_RUNTIME_DIR");
    if (runtimeFolder && runtimeFolder[0] == '/')
        out = std::string(runtimeFolder) + "/mrvm-pipes";
    else
        out = "/tmp/mrvm-pipes-" + std::to_string(platform::currentUserId());
    return platform::makePrivateFolder(out);
}

bool pipeLockFolder(const std::string& folder, std::string& out) {
    out = folder + "/" + kLockFolder;
    return platform::makePrivateFolder(out);
}

int64_t createNamedPipe(std::string_view name, bool client, bool keptToEnd) {
    std::string folder;
    if (!pipeFolder(folder) || !validPipeName(folder, name))
        return 0;
    std::shared_ptr<PipeRecord> record =
        client ? std::make_shared<PipeRecord>(folder + "/" + std::string(name), false) : createServer(folder, name);
    if (!record)
        return 0;
    record->keptToEnd = keptToEnd;
    return addRecord(std::move(record));
}

bool openNamedPipe(int64_t number, bool forRead) {
    std::shared_ptr<PipeRecord> record = findRecord(number);
    if (!record)
        return false;
    {
        std::lock_guard<std::mutex> guard(record->section);
        if (record->closed)
            return false;
        if (record->stream >= 0)
            return true;
        if (!record->server)
            record->forRead = forRead;
    }
    return record->server ? acceptClient(*record) : connectClient(*record);
}

int64_t readNamedPipe(int64_t number, void* out, int32_t n) {
    std::shared_ptr<PipeRecord> record = findRecord(number);
    int fd = record ? streamFor(*record, true) : -1;
    if (fd < 0)
        return -1;
    int64_t got = platform::socketReceive(fd, out, uint64_t(n));
    return got > 0 ? got : -1;
}

int64_t writeNamedPipe(int64_t number, const void* bytes, int32_t n) {
    std::shared_ptr<PipeRecord> record = findRecord(number);
    int fd = record ? streamFor(*record, false) : -1;
    if (fd < 0)
        return -1;
    const auto* next = static_cast<const char*>(bytes);
    size_t left = size_t(n);
    while (left > 0) {
        int64_t sent = platform::socketSend(fd, next, left);
        if (sent <= 0)
            return -1;
        next += sent;
        left -= size_t(sent);
    }
    return n;
}

void closeNamedPipe(int64_t number) {
    std::shared_ptr<PipeRecord> record;
    {
        std::lock_guard<std::mutex> guard(tableLock);
        if (number <= 0 || number >= int64_t(slots.size()) || !slots[size_t(number)])
            return;
        record = std::move(slots[size_t(number)]);
        released.push_back(number);
    }
    shutRecord(*record);
}

void closeNamedPipes() {
    std::vector<std::shared_ptr<PipeRecord>> open;
    {
        std::lock_guard<std::mutex> guard(tableLock);
        for (auto& slot : slots)
            if (slot && !slot->keptToEnd)
                open.push_back(std::move(slot));
        // The numbers of the pipes kept stay theirs; the free ones below
        // them are given out again, lowest first.
        while (slots.size() > 1 && !slots.back())
            slots.pop_back();
        released.clear();
        for (size_t number = slots.size() - 1; number > 0; number--)
            if (!slots[number])
                released.push_back(int64_t(number));
    }
    for (auto& record : open)
        shutRecord(*record);
}

// createPipe(name, client): the pipe's number, 0 when it cannot be made.
MRVM_NATIVE(systemCreatePipe) {
    std::string_view name;
    bool client;
    if (!checkString(context, args, 0, name) || !checkBool(context, args, 1, client))
        return;
    if (name.empty()) {
        context->throwNullPointer(nullptr);
        return;
    }
    result.setLong(createNamedPipe(name, client));
}

MRVM_NATIVE(systemOpenPipe) {
    int64_t number;
    bool forRead;
    if (!pipeNumber(context, args, "pipe handle null", number) || !checkBool(context, args, 1, forRead))
        return;
    NativeWait wait(context);
    result.setBool(openNamedPipe(number, forRead) ? 1 : 0);
}

// closePipe(h): sets no result.
MRVM_NATIVE(systemClosePipe) {
    int64_t number;
    if (checkLong(context, args, 0, number))
        closeNamedPipe(number);
}

// A transfer over a named pipe (h, buf, pos, len) through `io`: the bytes
// moved, 0 for a null buffer.
namespace {
template <class Io>
void pipeTransfer(Context* context, const ArgumentWindow& args, Value& result, Io io) {
    int64_t number;
    uint8_t* bytes;
    int32_t count;
    if (!pipeNumber(context, args, "pipe handle is nilptr", number) || !bufferArgument(context, args, 1, bytes, count))
        return;
    NativeWait wait(context);
    result.setLong(bytes ? io(number, bytes, count) : 0);
}
} // namespace

MRVM_NATIVE(systemReadPipe) { pipeTransfer(context, args, result, readNamedPipe); }

MRVM_NATIVE(systemWritePipe) { pipeTransfer(context, args, result, writeNamedPipe); }

} // namespace mrvm
