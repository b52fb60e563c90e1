// The native peer of a /RemoteCallPipe object and the conversions between
// merle calls and packets that its proxy stubs make.
#pragma once

#include <cstdint>
#include <mutex>

#include "natives/remote/rcp_engine.h"
#include "natives/support/native.h"
#include "runtime/core/native_tables.h"

namespace mrvm {

// The return kinds of a table's functions, one byte per function: 1-9 the
// scalars and String (by value tag), 15 void, 17-25 arrays of those.
struct FunctionTable {
    uint32_t count = 0;
    uint8_t kinds[kRemoteCallProxyCount] = {};
};

inline constexpr uint8_t kVoidKind = 15;
inline constexpr uint8_t kArrayKind = 16;

class PipeCallback;

// The peer of a /RemoteCallPipe object.
struct RcpObject {
    RcpObject() { input.initEmpty(); }
    ~RcpObject() { input.clear(); }
    RcpObject(const RcpObject&) = delete;
    RcpObject& operator=(const RcpObject&) = delete;

    std::mutex pipeMutex;  // guards pipe, callback and input: a caller takes a count under it, close clears it
    rcp::RemoteCall* pipe = nullptr;  // the engine: null until open and after close (owns one count)
    PipeCallback* callback = nullptr;  // the engine's language side, owned by the engine
    Value input;  // the /UnsiInput standing for the engine while open
    bool server = false;
    FunctionTable incoming;  // the functions the service object implements
    FunctionTable outgoing;  // the functions the proxy stubs call, by stub number
    rostl::roIAsyncDirectOutput* output = nullptr;  // the transport the engine sends through
};

// The result of a function of return kind `kind` from the first parameter
// of its reply (null for none). False, with the result untouched, when the
// reply cannot carry such a result: a scalar missing, or a parameter of
// another type, or an array blob of another element type or with a partial
// element.
bool rcpReplyToValue(Context* context, uint8_t kind, rcp::ParamPacket* reply, Value& result);

// A String[] from a string list: a 32-bit count, then a 32-bit length and
// the bytes of each element. False when the list does not fill the payload
// exactly.
bool rcpStringListToArray(Context* context, const uint8_t* list, uint32_t length, Value& result);

// Remote-call proxy stub n: calls outgoing function n of the receiver's pipe
// with argument 0 as the connection handle and the rest as parameters.
void rcpInvoke(uint32_t n, Context* context, Value& receiver, const ArgumentWindow& args, Value& result);

} // namespace mrvm
