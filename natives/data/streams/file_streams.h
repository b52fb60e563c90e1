// Byte streams over files: one to read a file, one to create or append to
// one. Neither buffers: every read and write is one system call (a write
// loops until the system took everything or refused). Offsets and lengths
// are 64-bit.
#pragma once

#include <cstdint>
#include <string>

#include "natives/text/streams.h"
#include "platform/files.h"

namespace rostl {

// Reads the file named by a UTF-16 path; opened by open.
class roFileInputStream : public roistream {
public:
    explicit roFileInputStream(const char16_t* path);
    ~roFileInputStream() override;
    roFileInputStream(const roFileInputStream&) = delete;
    roFileInputStream& operator=(const roFileInputStream&) = delete;

    bool open() override;
    bool isOpen() override { return fd != mrvm::platform::kNoDescriptor; }
    // The bytes read; 0 at the end, on failure and for a negative count.
    int32_t read(void* destination, int32_t count) override;
    int32_t write(const void*, int32_t) override { return 0; }
    // From the end the offset is added. An unknown whence, or a move the
    // system refuses, answers the current position and moves nothing.
    int64_t seek(int32_t whence, int64_t offset) override;
    int64_t position() override;
    // -1 when not open.
    int64_t length() override;
    bool close() override;
    void release() override { close(); }

    int fd = mrvm::platform::kNoDescriptor;
    std::u16string path;
};

// Creates (or empties) the file, or appends to it when `append` is set; the
// owner sets append and the path before open.
class roFileOutputStream : public roistream {
public:
    roFileOutputStream() = default;
    ~roFileOutputStream() override;
    roFileOutputStream(const roFileOutputStream&) = delete;
    roFileOutputStream& operator=(const roFileOutputStream&) = delete;

    bool open() override;
    bool isOpen() override { return fd != mrvm::platform::kNoDescriptor; }
    // Succeeds only on a file opened without append.
    int32_t read(void* destination, int32_t count) override;
    // The bytes the system took; 0 on failure.
    int32_t write(const void* source, int32_t count) override;
    // 0 when not open, for an unknown whence and when the move fails.
    int64_t seek(int32_t whence, int64_t offset) override;
    int64_t position() override;
    // 0 when not open.
    int64_t length() override;
    bool close() override;
    void release() override { close(); }
    // Hands the written data to the device.
    void flush() override;

    int fd = mrvm::platform::kNoDescriptor;
    uint8_t append = 0;
    std::u16string path;
};

} // namespace rostl
