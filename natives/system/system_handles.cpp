// Raw handles: every open descriptor sits in a table under a number from 1
// that is never given out again, so a stale or forged number finds nothing
// instead of somebody else's descriptor. A call holds its record while it
// uses the descriptor: a close in another thread only takes the number out,
// and the descriptor is closed when the last user lets go.
#include "natives/system/system_handles.h"

#include <climits>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/files.h"
#include "platform/serial.h"
#include "runtime/core/array.h"
#include "runtime/core/context.h"
#include "runtime/core/support.h"

namespace mrvm {

namespace {

// The program's open flags.
constexpr int32_t kWrite = 1;
constexpr int32_t kReadWrite = 2;
constexpr int32_t kRead = 4;
constexpr int32_t kCreate = 64;
constexpr int32_t kExclusive = 128;
constexpr int32_t kTruncate = 512;
constexpr int32_t kAppend = 1024;

constexpr int64_t kOpenFailed = -1;

// An open descriptor; closed when the last holder drops the record.
struct RawHandle {
    int fd;
    explicit RawHandle(int descriptor) : fd(descriptor) {}
    RawHandle(const RawHandle&) = delete;
    RawHandle& operator=(const RawHandle&) = delete;
    ~RawHandle() { platform::closeFile(fd); }
};

// The handles by number; `handleLock` guards the map and `nextHandle`.
std::mutex handleLock;
std::map<int64_t, std::shared_ptr<RawHandle>> handles;
int64_t nextHandle = 1;

std::shared_ptr<RawHandle> findHandle(int64_t number) {
    std::lock_guard<std::mutex> guard(handleLock);
    auto found = handles.find(number);
    return found == handles.end() ? nullptr : found->second;
}

// Opens the path with no sharing: an exclusive advisory lock that a second
// open (here or in another process that locks) cannot get. The file is
// emptied only once the lock is held, so a refused open loses nothing. A
// terminal is made raw and exclusive.
int64_t openRawHandle(std::string_view name, int32_t flags) {
    int fd = platform::openUnshared(name, rawOpenFlags(flags));
    if (fd == platform::kNoDescriptor)
        return kOpenFailed;
    if (platform::isTerminal(fd))
        platform::makeTerminalRaw(fd);
    std::lock_guard<std::mutex> guard(handleLock);
    int64_t number = nextHandle++;
    handles.emplace(number, std::make_shared<RawHandle>(fd));
    return number;
}

// The handle of argument 0 for the serial natives; null for a negative or unknown number.
std::shared_ptr<RawHandle> serialHandle(Context* context, const ArgumentWindow& args, int32_t& value,
                                        bool& failed) {
    int64_t number;
    failed = !checkLong(context, args, 0, number) || !checkInt(context, args, 1, value);
    return failed || number < 0 ? nullptr : findHandle(number);
}

// The shared shape of chbaudrate, chparity and chstopbit: -1 for no
// terminal; value -1 reads the setting; any other value is set and answered,
// or -1 when the port refuses it.
template <int64_t (*readSetting)(int), bool (*writeSetting)(int, int32_t)>
void serialSetting(Context* context, const ArgumentWindow& args, Value& result) {
    int32_t value;
    bool failed;
    std::shared_ptr<RawHandle> handle = serialHandle(context, args, value, failed);
    if (failed)
        return;
    int64_t current = handle ? readSetting(handle->fd) : -1;
    if (current < 0)
        result.setInt(-1);
    else if (value == -1)
        result.setInt(static_cast<int32_t>(current));
    else
        result.setInt(writeSetting(handle->fd, value) ? value : -1);
}

int64_t readBaudRate(int fd) { return platform::terminalBaudRate(fd); }
bool writeBaudRate(int fd, int32_t value) { return value > 0 && platform::setTerminalBaudRate(fd, uint32_t(value)); }

int64_t readParity(int fd) { return platform::terminalParity(fd); }
// The low byte names the parity.
bool writeParity(int fd, int32_t value) {
    int32_t parity = value & 0xFF;
    return parity <= static_cast<int32_t>(platform::Parity::space) &&
           platform::setTerminalParity(fd, static_cast<platform::Parity>(parity));
}

int64_t readStopBits(int fd) { return platform::terminalStopBits(fd); }
// The low byte names the setting; one and a half stop bits cannot be set.
bool writeStopBits(int fd, int32_t value) {
    int32_t stopBits = value & 0xFF;
    if (stopBits != platform::kOneStopBit && stopBits != platform::kTwoStopBits)
        return false;
    return platform::setTerminalStopBits(fd, stopBits == platform::kTwoStopBits);
}

// The handle of a read or write: a number below 1 raises "file handle is 0".
bool transferHandle(Context* context, const ArgumentWindow& args, int64_t& number) {
    if (!checkLong(context, args, 0, number))
        return false;
    if (number < 1) {
        context->throwIllegalArgument("file handle is 0");
        return false;
    }
    return true;
}

} // namespace

int rawOpenFlags(int32_t flags) {
    platform::OpenChoices choices;
    choices.read = (flags & kReadWrite) || (flags & kRead);
    choices.write = (flags & kReadWrite) || (flags & kWrite) || (flags & kAppend);
    choices.append = flags & kAppend;
    choices.create = flags & kCreate;
    // EXCL counts only with CREATE, and then TRUNC does not.
    choices.exclusive = choices.create && (flags & kExclusive);
    choices.truncate = !choices.exclusive && (flags & kTruncate);
    return platform::openFlags(choices);
}

bool bufferArgument(Context* context, const ArgumentWindow& args, uint64_t first, uint8_t*& bytes,
                    int32_t& count) {
    bytes = nullptr;
    count = 0;
    int64_t pos;
    int64_t len;
    if (!checkLong(context, args, first + 1, pos) || !checkLong(context, args, first + 2, len))
        return false;
    if (isNullArgument(args, first))
        return true;
    if (!checkArray(context, args, first, kTagByte))
        return false;
    // A negative pos is an index out of range, whatever len is.
    uint64_t checked = len > 0 ? static_cast<uint64_t>(len) : 0;
    Array* array = checkArrayRange(context, argumentOrEmpty(args, first), static_cast<uint64_t>(pos), checked);
    if (!array)
        return false;
    if (len <= 0)
        return true;
    bytes = static_cast<uint8_t*>(array->storage) + pos;
    count = len > INT32_MAX ? INT32_MAX : static_cast<int32_t>(len);
    return true;
}

MRVM_NATIVE(systemOpen) {
    std::string_view name;
    int32_t flags;
    if (!checkString(context, args, 0, name) || !checkInt(context, args, 1, flags))
        return;
    result.setLong(openRawHandle(name, flags));
}

// close(h): true when h named an open handle.
MRVM_NATIVE(systemClose) {
    int64_t number;
    if (!checkLong(context, args, 0, number))
        return;
    std::shared_ptr<RawHandle> closed;
    {
        std::lock_guard<std::mutex> guard(handleLock);
        auto found = handles.find(number);
        if (found != handles.end()) {
            closed = std::move(found->second);
            handles.erase(found);
        }
    }
    result.setBool(closed ? 1 : 0);
}

// seek(h, whence, offset): the new position; a failed move or another
// whence answers the current one; no handle 0.
MRVM_NATIVE(systemSeek) {
    int64_t number;
    int32_t whence;
    int64_t offset;
    if (!checkLong(context, args, 0, number) || !checkInt(context, args, 1, whence) ||
        !checkLong(context, args, 2, offset))
        return;
    std::shared_ptr<RawHandle> handle = number > 0 ? findHandle(number) : nullptr;
    if (!handle) {
        result.setLong(0);
        return;
    }
    // seekFile refuses a whence other than 0 (start), 1 (current) and 2 (end).
    int64_t moved = platform::seekFile(handle->fd, offset, whence);
    if (moved < 0)
        moved = platform::seekFile(handle->fd, 0, 1);
    result.setLong(moved < 0 ? 0 : moved);
}

MRVM_NATIVE(systemGetSeek) {
    int64_t number;
    if (!checkLong(context, args, 0, number))
        return;
    std::shared_ptr<RawHandle> handle = number > 0 ? findHandle(number) : nullptr;
    int64_t position = handle ? platform::seekFile(handle->fd, 0, 1) : 0;
    result.setLong(position < 0 ? 0 : position);
}

// getLength(h): the size in bytes; -1 for an unknown number; no result
// when the size cannot be read.
MRVM_NATIVE(systemGetLength) {
    int64_t number;
    if (!checkLong(context, args, 0, number))
        return;
    if (number == 0) {
        context->throwIllegalArgument("file is nilptr");
        return;
    }
    std::shared_ptr<RawHandle> handle = findHandle(number);
    if (!handle) {
        result.setLong(-1);
        return;
    }
    int64_t length = platform::fileLength(handle->fd);
    if (length >= 0)
        result.setLong(length);
}

// One read or write of (h, buf, pos, len) through `io` (which repeats it
// when a signal interrupts it): the bytes moved, -1 when it fails or h names no
// handle. A null buffer moves nothing: the result is 0, or with
// `nullBufferText` that message is raised.
namespace {
template <class Io>
void transferBytes(Context* context, const ArgumentWindow& args, Value& result, const char* nullBufferText, Io io) {
    int64_t number;
    uint8_t* bytes;
    int32_t count;
    if (!transferHandle(context, args, number))
        return;
    if (nullBufferText && isNullArgument(args, 1)) {
        context->throwIllegalArgument(nullBufferText);
        return;
    }
    if (!bufferArgument(context, args, 1, bytes, count))
        return;
    if (!bytes) {
        result.setLong(0);
        return;
    }
    std::shared_ptr<RawHandle> handle = findHandle(number);
    int64_t done = handle ? io(handle->fd, bytes, static_cast<uint64_t>(count)) : -1;
    result.setLong(done < 0 ? -1 : done);
}

int64_t readSome(int fd, uint8_t* bytes, uint64_t count) { return platform::readFile(fd, bytes, count); }
int64_t writeSome(int fd, uint8_t* bytes, uint64_t count) { return platform::writeFileOnce(fd, bytes, count); }
} // namespace

// read(h, buf, pos, len): one read of up to len bytes into buf[pos]; 0 at
// the end of a file, -1 when the read fails or h names no handle.
MRVM_NATIVE(systemRead) { transferBytes(context, args, result, nullptr, readSome); }

// write(h, buf, pos, len): one write of len bytes from buf[pos]; the bytes
// written, -1 when the write fails or h names no handle.
MRVM_NATIVE(systemWrite) { transferBytes(context, args, result, nullptr, writeSome); }

// Quillon's read and write refuse a null buffer.
MRVM_NATIVE(systemReadQuillon) { transferBytes(context, args, result, "buffer is null", readSome); }
MRVM_NATIVE(systemWriteQuillon) { transferBytes(context, args, result, "data is null", writeSome); }

// chbufsize(h, size): Linux sizes a terminal's queues itself; a terminal
// answers size, anything else -1.
MRVM_NATIVE(systemChbufsize) {
    int32_t size;
    bool failed;
    std::shared_ptr<RawHandle> handle = serialHandle(context, args, size, failed);
    if (!failed)
        result.setInt(handle && platform::isTerminal(handle->fd) ? size : -1);
}

MRVM_NATIVE(systemChbaudrate) {
    serialSetting<readBaudRate, writeBaudRate>(context, args, result);
}

MRVM_NATIVE(systemChparity) {
    serialSetting<readParity, writeParity>(context, args, result);
}

MRVM_NATIVE(systemChstopbit) {
    serialSetting<readStopBits, writeStopBits>(context, args, result);
}

} // namespace mrvm
