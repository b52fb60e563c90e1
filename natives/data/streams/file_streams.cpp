// File streams over the platform's descriptors.
#include "natives/data/streams/file_streams.h"

#include <string>

#include "platform/text.h"

namespace rostl {

namespace {

using mrvm::platform::kNoDescriptor;

// The UTF-8 form of a UTF-16 path for the platform's open.
std::string utf8Path(const std::u16string& path) {
    if (path.empty())
        return std::string();
    int units = static_cast<int>(path.size());
    // Three bytes per UTF-16 unit is the worst case: a lone unit needs at most 3 and a surrogate
    // pair takes 4 for its 2 units. A 10-unit path gets 30 bytes, so the converted text fits.
    std::string out(static_cast<size_t>(units) * 3, '\0');
    int n = mrvm::platform::utf16ToUtf8(path.data(), units, out.data(), static_cast<int>(out.size()));
    // Cuts the buffer to the bytes really produced; a count of 0 or less gives an empty path.
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
}

int32_t readInto(int fd, void* destination, int32_t count) {
    // The count must be tested before the cast below, which would turn -1 into a huge unsigned
    // length.
    if (fd == kNoDescriptor || count <= 0)
        return 0;
    int64_t got = mrvm::platform::readFile(fd, destination, static_cast<uint64_t>(count));
    return got > 0 ? static_cast<int32_t>(got) : 0;
}

int64_t currentOffset(int fd) {
    // A move of 0 from the current place reports the offset without changing it.
    int64_t at = mrvm::platform::seekFile(fd, 0, kSeekCurrent);
    return at < 0 ? 0 : at;
}

// Takes the descriptor by reference so the owner's field is reset. A destructor running after an
// explicit close then finds nothing to close, and cannot hit a number the system has since given
// to another file.
bool closeDescriptor(int& fd) {
    if (fd == kNoDescriptor)
        return false;
    mrvm::platform::closeFile(fd);
    fd = kNoDescriptor;
    return true;
}

} // namespace

roFileInputStream::roFileInputStream(const char16_t* path) : path(path ? path : u"") {}

roFileInputStream::~roFileInputStream() {
    closeDescriptor(fd);
}

bool roFileInputStream::open() {
    // An already open stream keeps its descriptor and offset, and open still answers true.
    if (fd == kNoDescriptor)
        fd = mrvm::platform::openFile(utf8Path(path).c_str(), mrvm::platform::FileOpen::read);
    return fd != kNoDescriptor;
}

int32_t roFileInputStream::read(void* destination, int32_t count) {
    return readInto(fd, destination, count);
}

int64_t roFileInputStream::seek(int32_t whence, int64_t offset) {
    if (fd == kNoDescriptor)
        return 0;
    // The -1 sends an unknown whence down the same path as a failed move: at offset 100, both
    // answer 100 if the offset is unchanged.
    int64_t moved = whence >= kSeekBegin && whence <= kSeekEnd ? mrvm::platform::seekFile(fd, offset, whence) : -1;
    return moved >= 0 ? moved : currentOffset(fd);
}

int64_t roFileInputStream::position() {
    return fd == kNoDescriptor ? 0 : currentOffset(fd);
}

int64_t roFileInputStream::length() {
    if (fd == kNoDescriptor)
        return -1;
    int64_t size = mrvm::platform::fileLength(fd);
    return size < 0 ? 0 : size;
}

bool roFileInputStream::close() {
    return closeDescriptor(fd);
}

roFileOutputStream::~roFileOutputStream() {
    closeDescriptor(fd);
}

bool roFileOutputStream::open() {
    if (fd == kNoDescriptor) {
        // `append` counts only here, so changing it on an open stream has no effect until close
        // and another open.
        auto how = append ? mrvm::platform::FileOpen::createAppend : mrvm::platform::FileOpen::createTruncate;
        fd = mrvm::platform::openFile(utf8Path(path).c_str(), how);
    }
    return fd != kNoDescriptor;
}

int32_t roFileOutputStream::read(void* destination, int32_t count) {
    return readInto(fd, destination, count);
}

int32_t roFileOutputStream::write(const void* source, int32_t count) {
    if (fd == kNoDescriptor || count <= 0)
        return 0;
    int64_t put = mrvm::platform::writeFile(fd, source, static_cast<uint64_t>(count));
    return put > 0 ? static_cast<int32_t>(put) : 0;
}

int64_t roFileOutputStream::seek(int32_t whence, int64_t offset) {
    if (fd == kNoDescriptor || whence < kSeekBegin || whence > kSeekEnd)
        return 0;
    // Unlike the input stream, a failed move answers 0 and not the current offset.
    int64_t moved = mrvm::platform::seekFile(fd, offset, whence);
    return moved < 0 ? 0 : moved;
}

int64_t roFileOutputStream::position() {
    return fd == kNoDescriptor ? 0 : currentOffset(fd);
}

int64_t roFileOutputStream::length() {
    if (fd == kNoDescriptor)
        return 0;
    int64_t size = mrvm::platform::fileLength(fd);
    return size < 0 ? 0 : size;
}

bool roFileOutputStream::close() {
    return closeDescriptor(fd);
}

// Writes go straight to the descriptor; the system's file buffers are left to the system.
void roFileOutputStream::flush() {}

} // namespace rostl
