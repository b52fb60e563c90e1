// The log channel of /_system_: log records to the debugger (frame 21) and,
// when the program named a source, to the system log; free text to the
// debugger's output.
#pragma once

#include <cstdint>
#include <string_view>

#include "natives/support/native.h"
#include "platform/event_log.h"

namespace mrvm {

// The debugger command that carries a log record.
inline constexpr uint16_t kLogRecordCommand = 21;

// Sends one record {"content","tag","time","thread","level"} to the
// debugger, and the content to the system log when `toEventLog` is set and a
// source is open. Null texts are "nilptr". Raises nothing.
void writeLogRecord(Context* context, std::string_view tag, int32_t level, std::string_view content,
                    bool toEventLog);

// Replaces the system-log sink (null: syslog again); the open source, if any,
// is closed first. Tests only.
void setEventLogSink(platform::EventLogSink* sink);

// _system_.log(tag, level, content, toEventLog)
MRVM_NATIVE(systemLog);
// _system_.setupLogSource(name): a name opens the source under it (closing
// the one before); null or empty closes it. True.
MRVM_NATIVE(systemSetupLogSource);
// _system_.output(text): the text to the debugger's output pane.
MRVM_NATIVE(systemOutput);

} // namespace mrvm
