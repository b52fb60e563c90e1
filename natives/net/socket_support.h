// What the socket natives share: the descriptor kept in field cell 0, the
// native-wait mark, error reports, and the natives /StreamSocket and
// /DatagramSocket register alike (addresses, waits, time-out, close).
//
// Field cell 0 of a socket object holds the descriptor itself as a long; 0
// means closed and reaches no system call. A call hands the descriptor to the
// system only through a SocketUse, so a close in another thread never frees
// a descriptor number while a call may still pass it to the system.
#pragma once

#include <cstdint>
#include <string_view>

#include "natives/support/native.h"
#include "runtime/core/class_registry.h"
#include "platform/net.h"

namespace mrvm {

inline void setText(Value& result, std::string_view text) { result.setString(text.data(), text.size()); }

// The peer type of the socket classes: their field cell 0 holds the
// descriptor itself, not an address.
struct SocketDescriptor;

// The descriptor in the socket object's field cell 0; 0 when closed (and
// for an object of another class).
int socketHandle(const Value& holder);
// Stores a descriptor (0: closed) in the socket object's field cell 0.
void setSocketHandle(const Value& holder, int fd);

// Holds the socket's descriptor for one call. While any use holds it, a
// close only shuts the socket down (which wakes a blocked call) and the last
// use closes it. fd() is 0 when the socket was closed before the use began.
class SocketUse {
public:
    explicit SocketUse(const Value& holder);
    ~SocketUse();
    SocketUse(const SocketUse&) = delete;
    SocketUse& operator=(const SocketUse&) = delete;

    int fd() const { return fd_; }

private:
    int fd_;
};

// Takes the socket's descriptor out of field cell 0, shuts it down and
// closes it once no use holds it; false when the socket was already closed.
bool closeSocketHandle(const Value& holder);

// The bytes of the array range (array, offset, length) at arguments
// first..first + 2; null with the range's exception raised.
uint8_t* checkByteRange(Context* context, const ArgumentWindow& args, uint64_t first, int32_t& length);

// One receive into `bytes` (a datagram socket: one whole datagram) and one
// send, to `to` or (null) to the connected peer: the count, or minus the
// error number; a closed socket answers minus the closed-socket error.
int64_t receiveOnSocket(Context* context, const Value& holder, uint8_t* bytes, int32_t n, bool datagram);
int64_t sendOnSocket(Context* context, const Value& holder, const uint8_t* bytes, int32_t n,
                     const platform::Ipv4Endpoint* to = nullptr);

// Raises the exception for a failed socket call: /InterruptedException,
// /TimeoutException for an expired receive time-out, else /IOException with
// the system's text and the error number.
void raiseSocketError(Context* context, int error);
// /IOException with the system's text and the error number.
void raiseIoError(Context* context, int error);

// Whether `holder` is a socket object (or a socket class); "can't found
// field" raised for an object of another class, whose cell 0 holds no
// descriptor. Every socket native checks its receiver first.
bool checkSocketObject(Context* context, const Value& holder);

// A handler of the class `Owner` of its own that runs a shared one on a
// socket object: handler addresses identify natives, so each class
// registers its own.
template <NativeHandler Shared, int Owner>
void ownHandler(Context* context, Value& receiver, const ArgumentWindow& args, Value& result) {
    if (checkSocketObject(context, receiver))
        Shared(context, receiver, args, result);
}
inline constexpr int kStreamSocketOwner = 1;
inline constexpr int kDatagramSocketOwner = 2;

// Natives both socket classes register, each through ownHandler.
MRVM_NATIVE(socketClose);
MRVM_NATIVE(socketFinalize);  // the same as close
MRVM_NATIVE(socketAvailableBlocking);
MRVM_NATIVE(socketGetHandle);
MRVM_NATIVE(socketSetSoTimeout);
MRVM_NATIVE(socketGetRemoteInetAddress);
MRVM_NATIVE(socketGetLocalInetAddress);
MRVM_NATIVE(socketGetRemoteIpAddress);
MRVM_NATIVE(socketGetRemotePort);
MRVM_NATIVE(socketGetLocalIpAddress);
MRVM_NATIVE(socketGetLocalPort);
MRVM_NATIVE(socketGetReuseAddress);
MRVM_NATIVE(socketGetKeepAlive);
MRVM_NATIVE(socketSelect);

} // namespace mrvm
