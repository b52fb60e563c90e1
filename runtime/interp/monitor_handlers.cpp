// Handlers of the monitor group: synchronized blocks over an object's
// monitor (a re-entrant critical section with one condition variable) or its
// reader-writer lock, the monitor's wait and notify, and the leave
// instructions that release the newest lock-stack entry.
//
// Every lock taken here is recorded on the context's lock stack together
// with one external reference to its object, so that exception unwinding
// (Context::unwindTo) can release what a try frame's body left held.
//
// Misuse that would otherwise corrupt the lock stack or hang the thread on
// itself raises /IllegalArgumentException instead: waiting on a monitor the
// thread does not hold, taking a reader-writer lock again while holding it
// exclusively (or exclusively while sharing it), and a leave whose kind is
// not the newest entry's.
#include "runtime/core/closure.h"
#include "runtime/core/object.h"
#include "runtime/interp/handlers.h"

namespace mrvm {
namespace {

constexpr uint32_t kLockEnters[] = {kOpMonitorEnter, kOpReadLock, kOpWriteLock};
constexpr uint32_t kLockLeaves[] = {kOpMonitorExit, kOpReadUnlock, kOpWriteUnlock};
constexpr uint32_t kWaits[] = {kOpWait, kOpWaitFor};
constexpr uint32_t kNotifies[] = {kOpNotify, kOpNotifyAll};
static_assert(kMonitorSection == kOpMonitorExit && kMonitorShared == kOpReadUnlock &&
                  kMonitorExclusive == kOpWriteUnlock,
              "a leave's opcode is the kind of the entry it releases");

constexpr const char* kNotSynchronizable = "type can not use for synchronized";
constexpr const char* kWaitWithoutMonitor = "current thread not owner of the monitor";
constexpr const char* kLockAlreadyHeld = "lock already held by current thread";
constexpr const char* kLeaveNotEntered = "leave of a lock not entered";

// A shared take of a reader-writer lock that this thread already shares.
// Asking the lock for a second share could wait on the thread itself (a
// queued writer holds new readers back), so the entry takes no share: it
// only keeps the object referenced until the matching leave, and the outer
// entry keeps the lock. Unwinding pops it like any entry of unknown kind.
constexpr int32_t kSharedAgain = 0x100 | kMonitorShared;

// The object a synchronizing instruction works on, or null after raising:
// /NullPointerException for an empty value or a null reference,
// /IllegalArgumentException for anything that is not an object.
Object* synchronizedObject(Context* c, const Value& v) {
    if (isNullReference(v)) {
        c->throwNullPointer(nullptr);
        return nullptr;
    }
    Object* object = v.tag == kTagObject ? asObject(v.payload.object) : nullptr;
    if (!object)
        c->throwIllegalArgument(kNotSynchronizable);
    return object;
}

// Writes the blocked-on-a-lock byte the debugger reads under waitLock.
void setBlocked(Context* c, uint8_t blocked) {
    platform::SrwLockGuard guard(c->waitLock);
    c->blockedOnLock = blocked;
}

// The object's monitor when it has one. The pointer is written once, under
// the spin lock, so it is read under it too.
ObjectMonitor* existingMonitor(Object* object) {
    platform::SpinGuard guard(object->monitorLock);
    return object->monitor;
}

// How this thread holds the object's reader-writer lock, from its own lock
// stack: kMonitorExclusive, kMonitorShared, or 0 when it holds nothing.
int32_t heldReaderWriterMode(Context* c, Object* object) {
    int32_t mode = 0;
    for (uint64_t i = c->monitors.count; i-- > 0;) {
        const MonitorEntry& entry = c->monitors.items[i];
        if (entry.object != object)
            continue;
        if (entry.kind == kMonitorExclusive)
            return kMonitorExclusive;
        if (entry.kind == kMonitorShared || entry.kind == kSharedAgain)
            mode = kMonitorShared;
    }
    return mode;
}

// Takes the lock of `kind`, trying first without blocking: the blocked byte
// is raised only around a wait that really blocks.
void acquire(Context* c, Object* object, int32_t kind) {
    if (kind == kMonitorSection) {
        platform::CriticalSection& section = object->ensureMonitor()->section;
        if (section.tryEnter())
            return;
        setBlocked(c, 1);
        section.enter();
    } else {
        platform::SrwLock* lock = object->ensureRwLock();
        if (kind == kMonitorShared ? lock->tryLockShared() : lock->tryLockExclusive())
            return;
        setBlocked(c, 1);
        if (kind == kMonitorShared)
            lock->lockShared();
        else
            lock->lockExclusive();
    }
    setBlocked(c, 0);
}

// 20, 25, 26: take obj's monitor, or its reader-writer lock shared or
// exclusive, and push the entry. The entry's reference is taken straight
// from the operand, which holds one until the scratch is cleared.
int32_t enterLock(Context* c, uint32_t opcode, CallRequest&) {
    Value scratch;
    scratch.initEmpty();
    Object* object = synchronizedObject(c, readOperandOrEmpty(c, 0, scratch));
    if (object)
        object->addExternal();
    scratch.clear();
    if (!object)
        return kContinue;
    int32_t kind = opcode == kOpMonitorEnter ? kMonitorSection
                   : opcode == kOpReadLock   ? kMonitorShared
                                             : kMonitorExclusive;
    if (kind != kMonitorSection) {
        int32_t held = heldReaderWriterMode(c, object);
        if (held == kMonitorExclusive || (held == kMonitorShared && kind == kMonitorExclusive)) {
            object->dropExternal();
            c->throwIllegalArgument(kLockAlreadyHeld);
            return kContinue;
        }
        if (held == kMonitorShared)
            kind = kSharedAgain;
    }
    if (kind != kSharedAgain)
        acquire(c, object, kind);
    c->monitors.push({object, kind});
    return kContinue;
}

// 27, 28, 29: release the newest entry, which must be of the instruction's
// kind, and pop it.
int32_t leaveLock(Context* c, uint32_t opcode, CallRequest&) {
    int32_t kind = static_cast<int32_t>(opcode);
    SupportVector<MonitorEntry>& monitors = c->monitors;
    const MonitorEntry* newest = monitors.count ? &monitors.items[monitors.count - 1] : nullptr;
    if (!newest || !(newest->kind == kind || (kind == kMonitorShared && newest->kind == kSharedAgain))) {
        c->throwIllegalArgument(kLeaveNotEntered);
        return kContinue;
    }
    MonitorEntry entry = *newest;
    monitors.count--;
    switch (entry.kind) {
    case kMonitorSection:
        entry.object->monitor->section.leave();
        break;
    case kMonitorShared:
        entry.object->rwLock->unlockShared();
        break;
    case kMonitorExclusive:
        entry.object->rwLock->unlockExclusive();
        break;
    default:
        break;
    }
    // The object may be finalised here when this was its last reference.
    entry.object->dropExternal();
    return kContinue;
}

// 21, 22: wait on obj's monitor condition; 22 with the time limit popped
// from the value stack (0xFFFFFFFF: none) and register 0 := woken before it.
// An object without a monitor answers at once (false for 22).
int32_t waitOnMonitor(Context* c, uint32_t opcode, CallRequest&) {
    HeldOperand operand(c, 0);
    uint32_t limit = platform::kWaitForever;
    if (opcode == kOpWaitFor) {
        // Popped before anything is raised: a handler that takes the
        // exception has unwound the stack already.
        Closesure* s = c->stack;
        if (s->top > s->base) {
            limit = static_cast<uint32_t>(s->cellAt(s->top - 1).payload.bits);
            s->popValues(1);
        } else {
            limit = 0;
        }
    }
    Object* object = synchronizedObject(c, operand.v);
    if (!object)
        return kContinue;
    bool woken = false;
    if (ObjectMonitor* monitor = existingMonitor(object)) {
        if (!monitor->section.heldByCurrentThread()) {
            c->throwIllegalArgument(kWaitWithoutMonitor);
            return kContinue;
        }
        setBlocked(c, 1);
        // Releases every level of the re-entrant section and restores them.
        woken = monitor->condition.wait(monitor->section, limit);
        setBlocked(c, 0);
    }
    if (opcode == kOpWaitFor)
        c->registers[0].setBool(woken);
    return kContinue;
}

// 23, 24: wake one or every waiter of obj's monitor; nothing without one.
int32_t notifyMonitor(Context* c, uint32_t opcode, CallRequest&) {
    HeldOperand operand(c, 0);
    Object* object = synchronizedObject(c, operand.v);
    if (!object)
        return kContinue;
    if (ObjectMonitor* monitor = existingMonitor(object)) {
        if (opcode == kOpNotify)
            monitor->condition.wakeOne();
        else
            monitor->condition.wakeAll();
    }
    return kContinue;
}

} // namespace

void addMonitorHandlers(OutlineTable& table) {
    table.set<enterLock>(kLockEnters);
    table.set<leaveLock>(kLockLeaves);
    table.set<waitOnMonitor>(kWaits);
    table.set<notifyMonitor>(kNotifies);
}

} // namespace mrvm
