// The system log, where a program's log records go when it names a source:
// syslog with the source name as ident, behind a sink tests can replace.
#pragma once

namespace mrvm::platform {

class EventLogSink {
public:
    virtual ~EventLogSink() = default;
    // Starts writing under `source`, which stays valid until close.
    virtual void open(const char* source) = 0;
    virtual void close() = 0;
    // One record with the priority (LOG_EMERG .. LOG_DEBUG).
    virtual void write(int priority, const char* text) = 0;
};

// syslog's sink.
EventLogSink& systemEventLog();

} // namespace mrvm::platform
