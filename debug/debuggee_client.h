// The in-process debugger agent.
//
// The runtime reports to the agent through its DebuggerPort. Until a
// debugger session is implemented the agent is never connected, so it sends
// nothing.
#pragma once

#include "runtime/core/debugger_port.h"

namespace mrvm {

class Runtime;

class MDebuggeeClient final : public DebuggerPort {
public:
    explicit MDebuggeeClient(Runtime* runtime = nullptr) : runtime_(runtime) {}

    bool connected() const override { return connected_; }
    void postMessage(const char* text) override;
    void postGcMessage(const char* text) override;

    Runtime* runtime() const { return runtime_; }
    void setRuntime(Runtime* runtime) { runtime_ = runtime; }

private:
    Runtime* runtime_;
    bool connected_ = false;  // true while a debugger is attached
};

} // namespace mrvm
