// A blocking TCP socket seen as a byte stream (the debugger agent wraps each
// accepted connection in one). Reads and writes are one system call each,
// repeated only when interrupted or when the socket would block; their
// results pass through unchanged, so a negative one is a failure and a read
// of 0 means the peer closed.
#pragma once

#include <cstdint>

#include "natives/text/streams.h"
#include "platform/files.h"

namespace rostl {

// What a native object answers about the system object behind it.
class roNativeObject {
public:
    virtual ~roNativeObject() = default;
    virtual int64_t nativeHandle() = 0;
    virtual int32_t nativeKind() = 0;
};

class roStreamSocket : public roistream, public roNativeObject {
public:
    roStreamSocket() = default;
    // Around a connected socket; `kind` 3 marks an accepted TCP connection.
    roStreamSocket(int socket, int32_t kind) : socket(socket), kind(kind) {}
    // The socket is not closed: its owner closes it.
    ~roStreamSocket() override = default;
    roStreamSocket(const roStreamSocket&) = delete;
    roStreamSocket& operator=(const roStreamSocket&) = delete;

    // A new socket into the socket field.
    bool open() override;
    bool isOpen() override { return socket != mrvm::platform::kNoDescriptor; }
    int32_t read(void* destination, int32_t count) override;
    int32_t write(const void* source, int32_t count) override;
    int64_t seek(int32_t, int64_t) override { return 0; }
    int64_t position() override { return 0; }
    // Bytes waiting to be read.
    int64_t length() override;
    // Waits until the socket is readable (or closed), then answers length.
    int64_t available() override;
    // Shuts down and closes; the socket field is closed (-1) afterwards.
    bool close() override;

    int64_t nativeHandle() override { return socket; }
    int32_t nativeKind() override { return kind; }

    int socket = mrvm::platform::kNoDescriptor;  // -1 when closed; 0 is a valid descriptor
    int32_t kind = 0;
};

} // namespace rostl
