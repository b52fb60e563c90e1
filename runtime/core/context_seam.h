// How the core reaches the calling thread's Context before the thread
// registry and the exception dispatch are linked in. The registry and the
// throw operations install themselves here; until then a release that needs a
// context runs with none, and tests install their own.
#pragma once

namespace mrvm {

class Context;
class Runtime;

struct ContextSeam {
    // The calling thread's context; when it has none, a temporary one attached
    // for the caller's duration (`temporary` set), or null when none can be had.
    Context* (*acquire)(Runtime* runtime, bool* temporary);
    // Detaches and drops a temporary context returned by acquire.
    void (*releaseTemporary)(Context* context);
    // Makes the pre-built /DivByZeroException the context's pending exception.
    void (*throwDivByZero)(Context* context);
};

// The installed seam; every member is callable (defaults do nothing).
ContextSeam& contextSeam();

// Holds the calling thread's context for a scope, releasing a temporary one at the end.
class ScopedThreadContext {
public:
    explicit ScopedThreadContext(Runtime* runtime)
        : context_(contextSeam().acquire(runtime, &temporary_)) {}
    ~ScopedThreadContext() {
        if (temporary_ && context_)
            contextSeam().releaseTemporary(context_);
    }
    ScopedThreadContext(const ScopedThreadContext&) = delete;
    ScopedThreadContext& operator=(const ScopedThreadContext&) = delete;

    Context* get() const { return context_; }

private:
    bool temporary_ = false;
    Context* context_;
};

} // namespace mrvm
