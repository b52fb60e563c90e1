// The language side of an open /RemoteCallPipe: runs received calls as
// methods of the service object and passes connection events and the byte
// codec to the /IRCPEventHandler, each on the calling thread's context
// (attached for the call when the thread has none).
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "natives/data/streams/merle_stream.h"
#include "natives/remote/rcp_engine.h"
#include "natives/remote/remote_call_pipe.h"

namespace mrvm {

class Runtime;

class PipeCallback final : public rcp::RcpCallback {
public:
    // `incoming` gives the return kinds of the service's functions.
    PipeCallback(Runtime* runtime, bool server, const FunctionTable& incoming, const Value& handler,
                 const Value& service);
    ~PipeCallback() override;
    PipeCallback(const PipeCallback&) = delete;
    PipeCallback& operator=(const PipeCallback&) = delete;

    // The engine this callback answers for; not counted (the engine owns this).
    void attach(rcp::RemoteCall* engine) { engine_ = engine; }
    // Lets the handler and the service object go: later events reach the
    // defaults (connections refused, calls neither run nor answered).
    void detach();

    bool onCall(uint32_t callId, rcp::ParamPacket& packet, rcp::Handle handle) override;
    bool onNewInstance(rcp::Handle handle, int32_t kind) override;
    void onDeleteInstance(rcp::Handle handle) override;
    void onAccessFailed(rcp::Handle handle) override;
    void onTimeout(rcp::Handle handle) override;
    int32_t onEncode(rcp::Handle handle, const uint8_t* bytes, uint32_t length, std::vector<uint8_t>& out) override;
    int32_t onDecode(rcp::Handle handle, const uint8_t* bytes, uint32_t length, std::vector<uint8_t>& out) override;
    int32_t getDecodeLength(const uint8_t* bytes, uint32_t length) override;

    // The transport the engine sends through: the /AsyncOutput given to open.
    InternalAsyncOutput output;

private:
    // Copies `from` into `to` under the lock (detach may clear it meanwhile);
    // false once detached.
    bool take(const Value& from, Value& to);
    // Calls handler method `position` with (handle) or (handle, kind); the
    // bool answer, false without a handler.
    bool callHandler(uint64_t position, rcp::Handle handle, const int32_t* kind);
    int32_t callCodec(uint64_t position, rcp::Handle handle, const uint8_t* bytes, uint32_t length,
                      std::vector<uint8_t>& out);

    Runtime* const runtime_;
    const bool server_;
    const FunctionTable incoming_;
    rcp::RemoteCall* engine_ = nullptr;
    std::mutex valuesMutex_;  // guards handler_, service_ and detached_
    bool detached_ = false;
    Value handler_;
    Value service_;
};

} // namespace mrvm
