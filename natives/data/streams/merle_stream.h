// The stream interface over a merle /Stream object: every operation calls the
// object's method at its fixed position of the stream layout (0 read, 1
// write, 2 seek, 3 getPosition, 4 length, 5 available, 6 flush, 7 close).
// The asynchronous input and output interfaces over merle /AsyncInput and
// /AsyncOutput objects work the same way.
//
// Any thread may use an adapter: a thread without a context is attached to
// the runtime for the one call and detached afterwards. An exception the
// merle method raises stays pending on the calling thread's context, and the
// operation answers the converted result (0 or false when there is none).
// The adapters hold no lock: two threads using one adapter call into the
// same merle object at once.
#pragma once

#include <cstdint>

#include "natives/data/streams/async_direct.h"
#include "natives/text/streams.h"
#include "runtime/core/value.h"

namespace mrvm {

class InternalStream : public rostl::roistream {
public:
    InternalStream() { object.initEmpty(); }
    // Releases the object.
    ~InternalStream() override { object.clear(); }
    InternalStream(const InternalStream&) = delete;
    InternalStream& operator=(const InternalStream&) = delete;

    bool open() override { return true; }
    bool isOpen() override { return true; }
    // The merle side sees the caller's bytes through a byte array that is
    // emptied (length 0) when the call returns, so a kept array never
    // reaches them afterwards.
    int32_t read(void* destination, int32_t count) override;
    int32_t write(const void* source, int32_t count) override;
    int64_t seek(int32_t whence, int64_t offset) override;
    int64_t position() override;
    int64_t length() override;
    // Calls available(false).
    int64_t available() override;
    bool close() override;
    void flush() override;

    Value object;               // the merle stream; an empty one answers 0 without a call
    Runtime* runtime = nullptr;  // finds or attaches the calling thread's context
};

// The adapter handed to a holder that gives the stream up with release,
// which destroys the adapter.
class StdStream : public InternalStream {
public:
    void release() override { delete this; }
};

// The input interface over a merle /AsyncInput object: methods 0 notify, 1
// newInstance, 2 dataArrives, 3 deleteInstance, 4 inactiveTimeout. Each call
// hands the merle side the output's object first: `outputObject` when it
// holds one, else the object of an output that is itself an adapter, else
// null. The bytes of dataArrives are lent as for InternalStream::read.
class InternalAsyncInput : public rostl::roIAsyncDirectInput {
public:
    InternalAsyncInput() { object.initEmpty(); }
    ~InternalAsyncInput() override { object.clear(); }
    InternalAsyncInput(const InternalAsyncInput&) = delete;
    InternalAsyncInput& operator=(const InternalAsyncInput&) = delete;

    void notify(rostl::roIAsyncDirectOutput* output, int32_t kind, uint64_t userValue, bool ok,
                rostl::roAsyncHandle handle, int32_t byteCount, const Value* outputObject) override;
    bool newInstance(rostl::roIAsyncDirectOutput* output, int32_t kind, uint64_t userValue,
                     rostl::roAsyncHandle handle, const Value* outputObject) override;
    // More than 2^31 - 1 bytes cannot be shown as a merle array: false, no call.
    bool dataArrives(rostl::roIAsyncDirectOutput* output, rostl::roAsyncHandle handle, const void* bytes,
                     uint32_t length, const Value* outputObject) override;
    bool deleteInstance(rostl::roIAsyncDirectOutput* output, rostl::roAsyncHandle handle,
                        const Value* outputObject) override;
    bool inactiveTimeout(rostl::roIAsyncDirectOutput* output, rostl::roAsyncHandle handle,
                         const Value* outputObject) override;

    Value object;               // the merle /AsyncInput; an empty one answers false without a call
    Runtime* runtime = nullptr;  // finds or attaches the calling thread's context
};

// The output interface over a merle /AsyncOutput object: methods 0
// dataDeparture, 1 deleteInstance, 2 newInstance, 3 getInstanceId, 4
// cloneContext, 5 releaseContext. The operations that take an input hand the
// merle side that input's object when it is an InternalAsyncInput, else null.
class InternalAsyncOutput : public rostl::roIAsyncDirectOutput {
public:
    InternalAsyncOutput() { object.initEmpty(); }
    ~InternalAsyncOutput() override { object.clear(); }
    InternalAsyncOutput(const InternalAsyncOutput&) = delete;
    InternalAsyncOutput& operator=(const InternalAsyncOutput&) = delete;

    // More than 2^31 - 1 bytes cannot be shown as a merle array: false, no call.
    bool dataDeparture(rostl::roIAsyncDirectInput* input, rostl::roAsyncHandle handle, uint64_t userValue,
                       const void* bytes, uint32_t length) override;
    void deleteInstance(rostl::roIAsyncDirectInput* input, rostl::roAsyncHandle handle) override;
    // A null host reaches the merle side as the null string.
    uint64_t newInstance(rostl::roIAsyncDirectInput* input, const char* host, uint16_t port,
                         uint64_t userValue) override;
    int64_t getInstanceId(rostl::roAsyncHandle handle) override;
    rostl::roAsyncHandle cloneContext(rostl::roAsyncHandle handle) override;
    void releaseContext(rostl::roAsyncHandle handle) override;

    Value object;               // the merle /AsyncOutput; an empty one answers 0 without a call
    Runtime* runtime = nullptr;  // finds or attaches the calling thread's context
};

} // namespace mrvm
