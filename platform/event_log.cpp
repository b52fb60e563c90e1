/*
 * Passes log records on to the C library's syslog calls through one sink object shared by the
 * whole process.
 */
#include "platform/event_log.h"

#include <syslog.h>

namespace mrvm::platform {

namespace {

class Syslog final : public EventLogSink {
public:
    void open(const char* source) override { openlog(source, LOG_PID, LOG_USER); }
    void close() override { closelog(); }
    // The fixed format keeps a '%' in the text from being read as a conversion.
    void write(int priority, const char* text) override { syslog(priority, "%s", text); }
};

} // namespace

EventLogSink& systemEventLog() {
    static Syslog sink;
    return sink;
}

} // namespace mrvm::platform
