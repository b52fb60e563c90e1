// The /_system_ natives of run-time properties.
#include <atomic>
#include <cstring>

#include "natives/system/console_signals.h"
#include "runtime/core/closure.h"
#include "runtime/core/context.h"
#include "runtime/core/exceptions.h"
#include "runtime/core/object.h"
#include "runtime/core/runtime.h"

namespace mrvm {

namespace {

// The process switches a program can set, by key.
struct ProcessSwitch {
    const char* key;
    std::atomic<uint8_t>& (*cell)(Runtime* runtime);
};

const ProcessSwitch kProcessSwitches[] = {
    {"proc.exception.handle_all", [](Runtime* runtime) -> std::atomic<uint8_t>& { return runtime->handleAllExceptions; }},
    {"proc.crash.dump_core", [](Runtime*) -> std::atomic<uint8_t>& { return crashDumpCore; }},
    {"proc.crash.show_dialog", [](Runtime*) -> std::atomic<uint8_t>& { return crashShowDialog; }},
};

// The switch named by argument 0, or null for a null, empty or unknown key.
const ProcessSwitch* findSwitch(const ArgumentWindow& args) {
    if (args.count < 1 || args[0].tag != kTagString || !args[0].payload.text)
        return nullptr;
    const Value& key = args[0];
    for (const ProcessSwitch& candidate : kProcessSwitches)
        if (std::strlen(candidate.key) == key.length && std::memcmp(candidate.key, key.payload.text, key.length) == 0)
            return &candidate;
    return nullptr;
}

} // namespace

// getProperty(key): the switch's value as a bool; null for any other key.
void systemGetProperty(Context* context, Value&, const ArgumentWindow& args, Value& result) {
    const ProcessSwitch* found = findSwitch(args);
    if (!found) {
        setNullObject(result);
        return;
    }
    result.setBool(found->cell(context->runtime).load() != 0);
}

// setProperty(key, value): stores a bool value in a switch; true when it did.
void systemSetProperty(Context* context, Value&, const ArgumentWindow& args, Value& result) {
    result.setBool(0);
    const ProcessSwitch* found = findSwitch(args);
    if (!found || args.count < 2 || args[1].tag != kTagBool)
        return;
    found->cell(context->runtime).store(args[1].payload.boolean ? 1 : 0);
    result.setBool(1);
}

} // namespace mrvm
