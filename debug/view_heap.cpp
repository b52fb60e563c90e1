/*
 * Builds three JSON replies about the runtime's memory: overall counters, a census of collected
 * objects by kind and class, and the whole object graph. The counters come from atomics and from
 * pools read one by one, so they are not a snapshot of one moment. The census and the graph walk
 * the collector's list of all objects under collector.lock. The census only counts there and
 * writes its text afterwards, while the graph writes its text during the walk and also holds off
 * tree changes, because it follows each object's references.
 */
#include "debug/view_heap.h"

#include <cinttypes>
#include <cstdio>
#include <map>
#include <utility>

#include "debug/view_support.h"
#include "natives/data/json/json_items.h"
#include "natives/data/xml/xml_document.h"
#include "runtime/core/array.h"
#include "runtime/core/build_profile.h"
#include "runtime/core/class.h"
#include "runtime/core/closure.h"
#include "runtime/core/collector.h"
#include "runtime/core/instance_bridge.h"
#include "runtime/core/object.h"
#include "runtime/core/runtime.h"
#include "runtime/core/strings.h"
#include "runtime/core/value.h"
#include "runtime/loader/native_handles.h"

namespace mrvm {

namespace {

// Blocks handed out by one object pool; 0 when the pool does not exist.
int64_t poolBlocksInUse(Runtime& runtime, ObjectPoolIndex index) {
    // The pool pointer is tested and read under the slot's spin lock, one slot at a time.
    ObjectPoolSlot& slot = runtime.objectPools[index];
    platform::SpinGuard guard(slot.spinLock);
    return slot.pool ? int64_t(slot.pool->liveCount) : 0;
}

// Census keys are name texts identified by their address (the map keeps
// them in address order), so every use of a fixed key names one of these.
constexpr const char* kCensusWaitFinalizer = "$_WaitFin";
constexpr const char* kCensusObject = "$_Object";
constexpr const char* kCensusClass = "$_Class";
constexpr const char* kCensusInstance = "$_Instance";
constexpr const char* kCensusContext = "$_Context";
constexpr const char* kCensusClosure = "$_Closure";
constexpr const char* kCensusArray = "$_Array";
constexpr const char* kCensusMeta = "$_Meta";
constexpr const char* kCensusUnknownClass = "$_Unko Class";
constexpr const char* kCensusUnclassified = "$_Unclassified";
constexpr const char* kCensusBox = "$_Box";
constexpr const char* kCensusTotal = "$_Total";

// Quillon's census lists script objects under their class names only: no
// "$_" entries for kinds, boxes or totals.
constexpr bool kCensusKindEntries = !kQuillon;

// True for the "$_" keys above, false for a class name.
bool isKindKey(const char* key) {
    // A key added above must be listed here too. Otherwise, where kCensusKindEntries is false, it
    // would pass for a class name and appear in the census.
    static const char* const kKindKeys[] = {kCensusWaitFinalizer, kCensusObject,       kCensusClass, kCensusInstance,
                                            kCensusContext,       kCensusClosure,      kCensusArray, kCensusMeta,
                                            kCensusUnknownClass,  kCensusUnclassified, kCensusBox,   kCensusTotal};
    for (const char* kindKey : kKindKeys)
        if (key == kindKey)
            return true;
    return false;
}

// The text pointer is kept, not copied, and its address is the map key. Two classes with equal
// names stored at different addresses therefore get separate entries.
struct CensusEntry {
    const char* text;
    int64_t count;
};
using ClassCensus = std::map<uintptr_t, CensusEntry>;

// `count` applies only to a new key; an entry already there keeps its value. The returned
// reference stays valid through later insertions, as std::map does not move its nodes.
CensusEntry& censusFindOrInsert(ClassCensus& census, const char* key, int64_t count = 0) {
    return census.try_emplace(reinterpret_cast<uintptr_t>(key), CensusEntry{key, count}).first->second;
}

// The census key of a kind-2 object.
const char* classKeyOf(Class* object) {
    // A class itself goes under "$_Class"; an instance goes under the name of the class its parent
    // link leads to.
    if (!object->isInstance())
        return kCensusClass;
    Object* parent = object->parent;
    // Bridges between the instance and its class are unwrapped first, so the name comes from the
    // real class. A chain ending in null counts as "$_WaitFin".
    while (parent && parent->isBridge())
        parent = static_cast<Instance*>(parent)->wrappedObject();
    if (!parent)
        return kCensusWaitFinalizer;
    // The parent must be a class proper; an instance or another kind in its place gives "$_Unko
    // Class", as does a class without a name.
    if (parent->kind != kKindClass || parent->isInstance())
        return kCensusUnknownClass;
    const char* name = static_cast<Class*>(parent)->qualifiedName;
    return name ? name : kCensusUnknownClass;
}

void appendPointerText(std::string& out, const char* key, const void* address) {
    // Needs 19 bytes: "0x", 16 digits and the terminator. Address 0x1A40 becomes
    // "0x0000000000001a40".
    char text[24];
    std::snprintf(text, sizeof text, "0x%016" PRIxPTR, reinterpret_cast<uintptr_t>(address));
    appendTextMember(out, key, text);
}

// Callback for forEachReference; `data` is the reply string, which must end in an open '[' or an
// earlier child entry.
void appendChildEntry(void* data, gcObject* target, int32_t count) {
    std::string& out = *static_cast<std::string*>(data);
    if (out.back() != '[')
        out += ',';
    out += '{';
    appendPointerText(out, "id", target);
    appendNumberMember(out, "ref", count);
    out += '}';
}

} // namespace

std::string heapStatisticsBody(Runtime& runtime) {
    // Read once, so that "sc" and the average in "ss" rest on the same number.
    int64_t closures = poolBlocksInUse(runtime, kClosurePool);
    std::string out = "{";
    appendNumberMember(out, "error", 0);
    appendNumberMember(out, "lc", liveRwLockCount.load(std::memory_order_relaxed));
    appendNumberMember(out, "ls", 8);
    appendNumberMember(out, "dc", liveMonitorCount.load(std::memory_order_relaxed));
    appendNumberMember(out, "ds", 48);
    appendNumberMember(out, "ac", poolBlocksInUse(runtime, kArrayPool));
    appendNumberMember(out, "as", 208);
    appendNumberMember(out, "au", arrayStorageBytes.load(std::memory_order_relaxed));
    appendNumberMember(out, "bc", poolBlocksInUse(runtime, kInstancePool));
    appendNumberMember(out, "bs", 232);
    appendNumberMember(out, "cc", poolBlocksInUse(runtime, kClassPool));
    appendNumberMember(out, "cs", 312);
    appendNumberMember(out, "sc", closures);
    // Page bytes shared out over the closures plus a fixed 184: 65536 bytes and 4 closures give
    // 16384 + 184 = 16568. With no closures the divisor is 1.
    appendNumberMember(out, "ss", valuePageBytes.load(std::memory_order_relaxed) / (closures > 1 ? closures : 1) + 184);
    appendNumberMember(out, "cxc", poolBlocksInUse(runtime, kContextPool));
    appendNumberMember(out, "cxs", 2408);
    appendNumberMember(out, "oc", poolBlocksInUse(runtime, kFirstPool));
    appendNumberMember(out, "os", 160);
    appendNumberMember(out, "js", jsonBytesInUse.load(std::memory_order_relaxed));
    appendNumberMember(out, "ts", stringBytesInUse.load(std::memory_order_relaxed));
    appendNumberMember(out, "tc", stringBlocksInUse.load(std::memory_order_relaxed));
    appendNumberMember(out, "xs", xmlBytesInUse.load(std::memory_order_relaxed));
    appendTextMember(out, "heap", "0");
    appendTextMember(out, "uheap", "0");
    out += '}';
    return out;
}

std::string classCensusBody(Runtime& runtime) {
    // Preset so that these keys are listed even with a count of 0. "$_Box" and "$_Total" must stay
    // out of this list: they are inserted with their count, which would be ignored if the key
    // already existed.
    static const char* const kPreset[] = {kCensusWaitFinalizer, kCensusObject, kCensusClass, kCensusInstance,
                                          kCensusContext,       kCensusClosure, kCensusArray, kCensusMeta,
                                          kCensusUnknownClass,  kCensusUnclassified};
    // Indexed by object kind. The null stands at the class kind, whose key comes from classKeyOf
    // instead.
    static const char* const kKindKeys[] = {kCensusMeta, kCensusContext, nullptr, kCensusInstance, kCensusArray,
                                            kCensusClosure};

    ClassCensus census;
    if (kCensusKindEntries) {
        for (const char* key : kPreset)
            censusFindOrInsert(census, key);
        censusFindOrInsert(census, kCensusBox, int64_t(liveHandleCount()));
    }
    Collector& collector = runtime.collector;
    int64_t kinds[6] = {};
    int64_t generations[kGenerationCount] = {};
    {
        platform::CriticalSectionGuard guard(collector.lock);
        if (kCensusKindEntries)
            censusFindOrInsert(census, kCensusTotal, int64_t(collector.all.count.load(std::memory_order_relaxed)));
        for (int g = 0; g < kGenerationCount; g++)
            generations[g] = int64_t(collector.generations[g].list.count.load(std::memory_order_relaxed));
        // Runs from the tail through `newer`, so from the oldest object to the newest.
        for (GcListNode* node = collector.all.tail; node; node = node->newer) {
            gcObject* object = node->object;
            const char* key;
            // A kind of 6 or more has no slot in `kinds`; it shows up only as "$_Unclassified".
            if (object->kind < 6)
                kinds[object->kind]++;
            if (object->kind == kKindClass) {
                // Objects of the class kind count twice, here and under their own key, so the
                // entries can add up to more than "$_Total".
                if (kCensusKindEntries)
                    censusFindOrInsert(census, kCensusObject).count++;
                key = classKeyOf(static_cast<Class*>(object));
            } else {
                key = object->kind < 6 ? kKindKeys[object->kind] : kCensusUnclassified;
            }
            if (kCensusKindEntries || !isKindKey(key))
                censusFindOrInsert(census, key).count++;
        }
    }

    std::string out = "{";
    // Indexed by kind like kKindKeys, so both orders must change together.
    static const char* const kKindCounters[] = {"oc", "cc", "sc", "ic", "ac", "lc"};
    for (int k = 0; k < 6; k++)
        appendNumberMember(out, kKindCounters[k], kinds[k]);
    // Needs a name for every generation; raising kGenerationCount past 4 would read beyond the
    // array.
    static const char* const kGenerationCounters[] = {"yg", "sg", "og", "fg"};
    for (int g = 0; g < kGenerationCount; g++)
        appendNumberMember(out, kGenerationCounters[g], generations[g]);
    // Leaves the array open for the loop to fill; the closing "]}" ends it and the reply.
    appendRawMember(out, "classes", "[");
    for (const auto& [address, entry] : census) {
        if (out.back() != '[')
            out += ',';
        out += '{';
        appendTextMember(out, "type", entry.text, std::char_traits<char>::length(entry.text));
        appendNumberMember(out, "count", entry.count);
        out += '}';
    }
    out += "]}";
    return out;
}

std::string objectGraphBody(Runtime& runtime) {
    Collector& collector = runtime.collector;
    std::string out = "{";
    // One buffer serves all objects and is destroyed once, after the walk.
    ByteString label{};
    {
        platform::CriticalSectionGuard guard(collector.lock);
        // Taken after the lock and released before it. No guard does this, so a new early exit
        // from the walk must call releaseTreeChanges itself.
        collector.holdTreeChanges();
        appendNumberMember(out, "total", int64_t(collector.all.count.load(std::memory_order_relaxed)));
        appendRawMember(out, "data", "[");
        for (GcListNode* node = collector.all.tail; node; node = node->newer) {
            gcObject* object = node->object;
            if (out.back() != '[')
                out += ',';
            out += '{';
            describeObject(label, object);
            // An empty description is sent as null, not as an empty text.
            if (label.data && label.length)
                appendTextMember(out, "label", label.data, label.length);
            else
                appendNullMember(out, "label");
            appendPointerText(out, "id", object);
            appendNumberMember(out, "root", object->externalCount());
            // The member called "weak" carries ownedCount().
            appendNumberMember(out, "weak", object->ownedCount());
            appendRawMember(out, "child", "[");
            // Lists direct references only, with no recursion, so cycles do no harm. A reader
            // joins the graph by matching child ids to object ids.
            forEachReference(*object, appendChildEntry, &out);
            out += "]}";
        }
        collector.releaseTreeChanges();
    }
    label.destroy();
    out += "]}";
    return out;
}

} // namespace mrvm
