// The two callback interfaces of asynchronous socket traffic: an input that
// is told about connections and the bytes that arrive on them, and an output
// through which it sends, connects, closes and keeps connections. An engine
// implements the output and reports to one input; either side may instead be
// an adapter over a merle /AsyncInput or /AsyncOutput object.
//
// Implementations delete themselves through the virtual destructor.
#pragma once

#include <cstdint>

namespace mrvm {
struct Value;
}

namespace rostl {

// A connection as the handler sees it: the address of the engine's handle
// record, carried through merle code as a /long. Handles given to an input
// call live for that call only; cloneContext makes one that stays until
// releaseContext.
using roAsyncHandle = int64_t;

class roIAsyncDirectOutput;

// The event handler. Every operation ends with `outputObject`, the merle
// value standing for the output (null when the caller has none).
class roIAsyncDirectInput {
public:
    virtual ~roIAsyncDirectInput() = default;

    // An operation that carries no data finished, or one failed: `kind` says
    // which, `userValue` is the one the operation was started with, `ok` its
    // success and `byteCount` the bytes it moved.
    virtual void notify(roIAsyncDirectOutput* output, int32_t kind, uint64_t userValue, bool ok,
                        roAsyncHandle handle, int32_t byteCount, const mrvm::Value* outputObject) = 0;
    // A connection exists; false refuses it.
    virtual bool newInstance(roIAsyncDirectOutput* output, int32_t kind, uint64_t userValue, roAsyncHandle handle,
                             const mrvm::Value* outputObject) = 0;
    // `length` bytes arrived; they are valid only during the call.
    virtual bool dataArrives(roIAsyncDirectOutput* output, roAsyncHandle handle, const void* bytes, uint32_t length,
                             const mrvm::Value* outputObject) = 0;
    // The connection is being closed.
    virtual bool deleteInstance(roIAsyncDirectOutput* output, roAsyncHandle handle,
                                const mrvm::Value* outputObject) = 0;
    // The connection was idle too long; true closes it.
    virtual bool inactiveTimeout(roIAsyncDirectOutput* output, roAsyncHandle handle,
                                 const mrvm::Value* outputObject) = 0;
    // Before the transport starts: the idle time-out in ms that the program
    // set on it, 0 when it set none. An input with no use for it ignores it.
    virtual void transportIdleTimeout(uint32_t) {}
};

// The transport.
class roIAsyncDirectOutput {
public:
    virtual ~roIAsyncDirectOutput() = default;

    // Sends `length` bytes on the connection; the finished send is reported
    // to the input with the same `userValue`. False when it was not accepted.
    virtual bool dataDeparture(roIAsyncDirectInput* input, roAsyncHandle handle, uint64_t userValue,
                               const void* bytes, uint32_t length) = 0;
    // Closes the connection.
    virtual void deleteInstance(roIAsyncDirectInput* input, roAsyncHandle handle) = 0;
    // Starts a connection to `host` (a zero-terminated text) and answers its
    // id at once (0 on failure); the input hears how it went.
    virtual uint64_t newInstance(roIAsyncDirectInput* input, const char* host, uint16_t port,
                                 uint64_t userValue) = 0;
    // The id of the handle's connection, comparable after the handle is gone.
    virtual int64_t getInstanceId(roAsyncHandle handle) = 0;
    // A copy of a call's handle that stays valid until releaseContext.
    virtual roAsyncHandle cloneContext(roAsyncHandle handle) = 0;
    virtual void releaseContext(roAsyncHandle handle) = 0;
};

} // namespace rostl
