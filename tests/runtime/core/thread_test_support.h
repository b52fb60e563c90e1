// Pieces shared by the tests of threads: a gate threads wait on, and a
// /Thread object that carries a body and an id.
#pragma once

#include <condition_variable>
#include <mutex>

#include "runtime/core/object.h"
#include "runtime/core/runtime.h"
#include "runtime/core/value.h"

namespace mrvm::test {

// A one-shot gate a test opens for threads that wait on it.
class Gate {
public:
    void open() {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        opened_.notify_all();
    }
    void pass() {
        std::unique_lock<std::mutex> lock(mutex_);
        opened_.wait(lock, [this] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
};

// A /Thread object: method 0 is the thread's body, field 0 its id.
struct ThreadObject : Object {
    MethodDescriptor* body = nullptr;
    Value id;

    ThreadObject() {
        id.initEmpty();
        id.owner = this;
    }
    void accessField(FieldAccess& access) override {
        if (access.level != 0 || access.index != 0)
            return;
        if (access.op == FieldOp::getMethod)
            access.answer = body;
        else if (access.op == FieldOp::setField)
            id.assign(*access.operand);
    }
    void clearReferences() override {
        id.clear();
        Object::clearReferences();
    }
    void recycle(Runtime*) override { delete this; }
};

} // namespace mrvm::test
