// The socket stream over the platform's socket calls.
#include "natives/data/streams/socket_stream.h"

namespace rostl {

using mrvm::platform::kNoDescriptor;

bool roStreamSocket::open() {
    // A failed call leaves kNoDescriptor in the field, so isOpen agrees with the false answered
    // here.
    socket = mrvm::platform::openStreamSocket();
    return socket != kNoDescriptor;
}

int32_t roStreamSocket::read(void* destination, int32_t count) {
    if (socket == kNoDescriptor)
        return -1;
    // Tested before the cast below, which would turn a count of -1 into 2^64 - 1 bytes.
    if (count <= 0)
        return 0;
    return static_cast<int32_t>(mrvm::platform::socketReceive(socket, destination, static_cast<uint64_t>(count)));
}

int32_t roStreamSocket::write(const void* source, int32_t count) {
    if (socket == kNoDescriptor)
        return -1;
    if (count <= 0)
        return 0;
    return static_cast<int32_t>(mrvm::platform::socketSend(socket, source, static_cast<uint64_t>(count)));
}

int64_t roStreamSocket::length() {
    return socket == kNoDescriptor ? 0 : mrvm::platform::socketPending(socket);
}

int64_t roStreamSocket::available() {
    // Blocks first, so that 0 from an open socket means the wait failed or nothing is left to
    // read, not that data is still on its way.
    if (socket == kNoDescriptor || !mrvm::platform::socketWaitReadable(socket))
        return 0;
    return length();
}

bool roStreamSocket::close() {
    if (socket != kNoDescriptor) {
        mrvm::platform::closeSocket(socket);
        // The system may reuse the number, so forgetting it keeps a second close from hitting
        // another descriptor.
        socket = kNoDescriptor;
    }
    return true;
}

} // namespace rostl
