// The /_system_ natives of run-time properties: machine facts read afresh
// at each call, the process switches, and the crash-handler listeners.
#include <atomic>
#include <cstring>
#include <string_view>

#include "natives/system/console_signals.h"
#include "platform/machine_load.h"
#include "runtime/core/closure.h"
#include "runtime/core/context.h"
#include "runtime/core/exceptions.h"
#include "runtime/core/object.h"
#include "runtime/core/runtime.h"
#include "runtime/core/strings.h"

namespace mrvm {

namespace {

// How long the processor load is sampled.
constexpr int kUsageSampleMillis = 200;

// A property: its key and how its value is read. A switch (settable) has a
// cell; a machine fact has a reader.
struct Property {
    std::string_view key;
    std::atomic<uint8_t>& (*cell)(Runtime* runtime);
    void (*read)(Value& result);
};

int64_t memoryUsed(const platform::MemoryFacts& m) {
    return m.physicalTotal - m.physicalAvailable;
}

// Keys in the order getPropertyKeys lists them.
const Property kProperties[] = {
    {"sys.cpu.cores", nullptr, [](Value& r) { r.setInt(platform::MachineLoad().cores()); }},
    {"sys.cpu.threads", nullptr, [](Value& r) { r.setInt(platform::MachineLoad().threads()); }},
    {"sys.cpu.usage", nullptr, [](Value& r) { r.setDouble(platform::MachineLoad().usage(kUsageSampleMillis)); }},
    {"sys.memory.physical.total", nullptr, [](Value& r) { r.setLong(platform::MachineLoad().memory().physicalTotal); }},
    {"sys.memory.physical.free", nullptr,
     [](Value& r) { r.setLong(platform::MachineLoad().memory().physicalAvailable); }},
    {"sys.memory.used", nullptr, [](Value& r) { r.setLong(memoryUsed(platform::MachineLoad().memory())); }},
    {"sys.memory.virtual.total", nullptr, [](Value& r) { r.setLong(platform::MachineLoad().memory().virtualTotal); }},
    {"sys.memory.virtual.used", nullptr,
     [](Value& r) {
         platform::MemoryFacts m = platform::MachineLoad().memory();
         r.setLong(m.virtualTotal - m.virtualAvailable);
     }},
    {"sys.memory.virtual.free", nullptr,
     [](Value& r) { r.setLong(platform::MachineLoad().memory().virtualAvailable); }},
    {"proc.exception.handle_all", [](Runtime* runtime) -> std::atomic<uint8_t>& { return runtime->handleAllExceptions; },
     nullptr},
    {"proc.crash.dump_core", [](Runtime*) -> std::atomic<uint8_t>& { return crashDumpCore; }, nullptr},
    {"proc.crash.show_dialog", [](Runtime*) -> std::atomic<uint8_t>& { return crashShowDialog; }, nullptr},
};

// The property named by argument 0, or null for a null, empty or unknown key.
const Property* findProperty(const ArgumentWindow& args) {
    if (args.count < 1 || args[0].tag != kTagString || !args[0].payload.text)
        return nullptr;
    std::string_view key(args[0].payload.text, args[0].length);
    for (const Property& candidate : kProperties)
        if (candidate.key == key)
            return &candidate;
    return nullptr;
}

} // namespace

// getPropertyKeys(): a new string array of every key, in table order.
void systemGetPropertyKeys(Context* context, Value&, const ArgumentWindow&, Value& result) {
    ByteString keys[std::size(kProperties)];
    for (size_t i = 0; i < std::size(kProperties); i++)
        keys[i] = ByteString::borrow(kProperties[i].key.data(), kProperties[i].key.size());
    context->newArray(kTagString, keys, std::size(keys), result);
}

// getProperty(key): a switch as a bool, a machine fact as its number; null
// for any other key.
void systemGetProperty(Context* context, Value&, const ArgumentWindow& args, Value& result) {
    const Property* found = findProperty(args);
    if (!found) {
        setNullObject(result);
        return;
    }
    if (found->read) {
        found->read(result);
        return;
    }
    result.setBool(found->cell(context->runtime).load() != 0);
}

// setProperty(key, value): stores a bool value in a switch; true when it did.
void systemSetProperty(Context* context, Value&, const ArgumentWindow& args, Value& result) {
    result.setBool(0);
    const Property* found = findProperty(args);
    if (!found || !found->cell || args.count < 2 || args[1].tag != kTagBool)
        return;
    found->cell(context->runtime).store(args[1].payload.boolean ? 1 : 0);
    result.setBool(1);
}

// registryCrashHandler(handler): true when the listener was added; false
// for null or one already listed.
void systemRegistryCrashHandler(Context* context, Value&, const ArgumentWindow& args, Value& result) {
    Object* handler = nullptr;
    if (args.count >= 1 && args[0].tag == kTagObject)
        handler = asObject(args[0].payload.object);
    result.setBool(context->runtime->errorHandlers.add(handler) ? 1 : 0);
}

} // namespace mrvm
