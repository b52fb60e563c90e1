// The timer service: a trigger that sleeps until the earliest due time and
// hands due timers to two executors that make the calls.
//
// Lock order: the trigger's lock, then the index spin lock, then the
// executors' lock. Add, cancel, reschedule and the executors wake the
// trigger only after releasing the index lock. Last calls (finished or
// cancelled) and id recycling run with no lock held: the callback may drop
// references whose finalizers schedule or cancel timers again. The service
// lock only guards shutdown's wait; an executor takes it with nothing else
// held, so shutdown and the executors never wait for each other.
#include "natives/system/timer_service.h"

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <vector>

#include "natives/system/thread_pool.h"
#include "natives/text/clock.h"
#include "platform/locks.h"

namespace mrvm {

namespace {

using platform::SpinGuard;
using platform::SpinWord;

struct TimerEntry {
    uint32_t id;
    uint64_t serial;
    TimerCallback callback;
    void* user;
    SpinWord entryLock{0};  // guards interval, due and repeat against reschedule
    int32_t interval;
    int64_t due;            // monotonic milliseconds
    int32_t repeat;         // > 0 firings left, < 0 for ever, 0 none
    std::atomic<bool> cancelled{false};
};

using EntryRef = std::shared_ptr<TimerEntry>;

std::atomic<uint64_t> lastSerial{0};

// A thread loop of the service as a pool task; the service owns it.
class LoopTask final : public rostl::roIThreadContext {
public:
    LoopTask(roTimerService::State* state, void (*loop)(roTimerService::State*)) : state_(state), loop_(loop) {}
    void run() override { loop_(state_); }
    void done() override {}
    void cancel() override {}

private:
    roTimerService::State* state_;
    void (*loop_)(roTimerService::State*);
};

} // namespace

struct roTimerService::State {
    // Guarded by indexLock.
    SpinWord indexLock{0};
    std::map<int64_t, std::deque<EntryRef>> dueIndex;  // new entries at the front, taken from the back
    std::map<uint32_t, EntryRef> idIndex;              // every timer not over yet

    // Guarded by idLock.
    SpinWord idLock{0};
    uint32_t highestId = 0;
    std::vector<uint32_t> recycledIds;

    // The trigger; guarded by triggerLock.
    platform::SrwLock triggerLock;
    platform::ConditionVariable triggerWake;
    int64_t rememberedDue = 0;
    uint32_t waitMs = platform::kWaitForever;
    bool armed = false;  // cleared by every wake: still set only when the wait ran out
    bool triggerStop = false;
    bool triggerRunning = false;

    // The executors; guarded by readyLock.
    platform::SrwLock readyLock;
    platform::ConditionVariable readyWake;
    std::deque<EntryRef> ready;  // handed over at the front, taken from the back
    bool executorsStop = false;

    std::atomic<bool> stopping{false};
    platform::SrwLock serviceLock;  // shutdown's wait for the executors
    platform::ConditionVariable serviceWake;

    rostl::roThreadPool* pool = nullptr;
    std::unique_ptr<LoopTask> trigger;
    std::unique_ptr<LoopTask> executors;

    uint32_t takeId();
    void recycleId(uint32_t id);
    void wakeTrigger();
    void insertDue(const EntryRef& entry);
    bool removeDue(const EntryRef& entry);
    void finish(const EntryRef& entry);
    static void triggerLoop(State* state);
    static void executorLoop(State* state);
};

uint32_t roTimerService::State::takeId() {
    SpinGuard guard(idLock);
    if (!recycledIds.empty()) {
        uint32_t id = recycledIds.back();
        recycledIds.pop_back();
        return id;
    }
    return ++highestId;
}

// The highest id lowers the mark; any other goes on the stack of ids to reuse.
void roTimerService::State::recycleId(uint32_t id) {
    SpinGuard guard(idLock);
    if (id == highestId)
        --highestId;
    else
        recycledIds.push_back(id);
}

void roTimerService::State::wakeTrigger() {
    platform::SrwLockGuard guard(triggerLock);
    armed = false;
    triggerWake.wakeAll();
}

static int64_t dueOf(const EntryRef& entry) {
    SpinGuard guard(entry->entryLock);
    return entry->due;
}

// Index lock held.
void roTimerService::State::insertDue(const EntryRef& entry) {
    dueIndex[dueOf(entry)].push_front(entry);
}

// Index lock held; false when the entry waits in no list (an executor has it).
bool roTimerService::State::removeDue(const EntryRef& entry) {
    auto list = dueIndex.find(dueOf(entry));
    if (list == dueIndex.end())
        return false;
    for (auto it = list->second.begin(); it != list->second.end(); ++it) {
        if (*it == entry) {
            list->second.erase(it);
            if (list->second.empty())
                dueIndex.erase(list);
            return true;
        }
    }
    return false;
}

// The last call of an entry already out of both indexes; no lock held.
void roTimerService::State::finish(const EntryRef& entry) {
    entry->callback(entry->id, entry->cancelled.load() ? kTimerCancelled : kTimerFinished, entry->user);
    recycleId(entry->id);
}

void roTimerService::State::triggerLoop(State* state) {
    platform::SrwLockGuard guard(state->triggerLock);
    state->triggerRunning = true;
    state->triggerWake.wakeAll();
    while (!state->triggerStop) {
        if (state->waitMs != 0) {
            state->triggerWake.wait(state->triggerLock, false, state->waitMs);
            if (state->triggerStop)
                break;
        }
        // A wait may end early with the flag still set: fire only what is due.
        const int64_t now = monotonicMillis();
        if (state->armed && now >= state->rememberedDue) {
            SpinGuard index(state->indexLock);
            auto first = state->dueIndex.begin();
            if (first != state->dueIndex.end() && first->first == state->rememberedDue) {
                EntryRef entry = first->second.back();
                first->second.pop_back();
                if (first->second.empty())
                    state->dueIndex.erase(first);
                platform::SrwLockGuard ready(state->readyLock);
                state->ready.push_front(std::move(entry));
                state->readyWake.wakeOne();
            }
        }
        state->armed = false;
        state->waitMs = platform::kWaitForever;
        state->rememberedDue = 0;
        if (state->stopping.load())
            continue;
        SpinGuard index(state->indexLock);
        if (state->dueIndex.empty())
            continue;
        state->rememberedDue = state->dueIndex.begin()->first;
        state->armed = true;
        const int64_t left = state->rememberedDue - monotonicMillis();
        state->waitMs = left <= 0 ? 0 : left >= platform::kWaitForever ? platform::kWaitForever - 1
                                                                        : static_cast<uint32_t>(left);
    }
}

void roTimerService::State::executorLoop(State* state) {
    for (;;) {
        EntryRef entry;
        {
            platform::SrwLockGuard guard(state->readyLock);
            while (state->ready.empty() && !state->executorsStop)
                state->readyWake.wait(state->readyLock, false);
            if (state->executorsStop)
                return;
            entry = std::move(state->ready.back());
            state->ready.pop_back();
        }
        bool fire;
        {
            SpinGuard guard(entry->entryLock);
            fire = entry->repeat != 0;
            if (fire) {
                entry->due += entry->interval;  // from the previous due time, not from now
                if (entry->repeat > 0)
                    --entry->repeat;
            }
        }
        if (fire)
            entry->callback(entry->id, kTimerFired, entry->user);
        bool over;
        {
            SpinGuard index(state->indexLock);
            int32_t repeat;
            {
                SpinGuard guard(entry->entryLock);
                repeat = entry->repeat;
            }
            over = entry->cancelled.load() || repeat == 0;
            if (over)
                state->idIndex.erase(entry->id);
            else
                state->insertDue(entry);
        }
        if (over) {
            state->finish(entry);
            if (state->stopping.load()) {
                platform::SrwLockGuard guard(state->serviceLock);
                state->serviceWake.wakeAll();
            }
        }
        state->wakeTrigger();
    }
}

roTimerService* roTimerService::create() {
    auto* service = new roTimerService();
    State* state = service->state_ = new State();
    state->trigger = std::make_unique<LoopTask>(state, State::triggerLoop);
    state->executors = std::make_unique<LoopTask>(state, State::executorLoop);
    state->pool = rostl::roThreadPool::create(3, false);
    if (state->pool->workerCount() < 3) {
        // The system refused a thread. A pool that does not grow would make
        // the submit of a loop without a worker wait for ever on the loops
        // already running: the service stays stopped instead, and refuses
        // every timer as a stopped service does.
        rostl::roThreadPool::destroy(state->pool);
        state->pool = nullptr;
        state->stopping.store(true);
        return service;
    }
    state->pool->submit(state->trigger.get());
    {
        platform::SrwLockGuard guard(state->triggerLock);
        while (!state->triggerRunning)
            state->triggerWake.wait(state->triggerLock, false);
    }
    state->pool->submit(state->executors.get());
    state->pool->submit(state->executors.get());
    return service;
}

void roTimerService::destroy(roTimerService* service) {
    if (!service)
        return;
    service->shutdown();
    delete service->state_;
    delete service;
}

TimerTicket roTimerService::addTimer(int32_t intervalMs, int32_t repeat, TimerCallback callback, void* user) {
    State* state = state_;
    if (state->stopping.load())
        return {};
    auto entry = std::make_shared<TimerEntry>();
    entry->id = state->takeId();
    entry->serial = ++lastSerial;
    entry->callback = callback;
    entry->user = user;
    entry->interval = intervalMs;
    entry->due = monotonicMillis() + intervalMs;
    entry->repeat = repeat;
    {
        SpinGuard index(state->indexLock);
        state->idIndex[entry->id] = entry;
        state->insertDue(entry);
    }
    state->wakeTrigger();
    return {entry->id, entry->serial};
}

void roTimerService::cancelTimer(TimerTicket ticket) {
    State* state = state_;
    if (state->stopping.load())
        return;
    EntryRef entry;
    {
        SpinGuard index(state->indexLock);
        auto found = state->idIndex.find(ticket.id);
        if (found == state->idIndex.end() || found->second->serial != ticket.serial)
            return;
        found->second->cancelled.store(true);
        if (!state->removeDue(found->second))
            return;  // an executor holds it and ends it with the cancel
        entry = std::move(found->second);
        state->idIndex.erase(found);
    }
    state->wakeTrigger();
    state->finish(entry);
}

bool roTimerService::hasTimer(TimerTicket ticket) {
    SpinGuard index(state_->indexLock);
    auto found = state_->idIndex.find(ticket.id);
    return found != state_->idIndex.end() && found->second->serial == ticket.serial;
}

bool roTimerService::reschedule(uint32_t id, int32_t intervalMs) {
    State* state = state_;
    if (state->stopping.load())
        return false;
    bool waited;
    {
        SpinGuard index(state->indexLock);
        auto found = state->idIndex.find(id);
        if (found == state->idIndex.end() || found->second->cancelled.load())
            return false;
        const EntryRef& entry = found->second;
        waited = state->removeDue(entry);
        {
            SpinGuard guard(entry->entryLock);
            entry->interval = intervalMs;
            entry->due = monotonicMillis() + intervalMs;
        }
        if (waited)
            state->insertDue(entry);
    }
    if (waited)
        state->wakeTrigger();
    return true;
}

bool roTimerService::stopping() const { return state_->stopping.load(); }

void roTimerService::shutdown() {
    State* state = state_;
    if (state->stopping.exchange(true))
        return;
    std::vector<EntryRef> waiting;
    {
        SpinGuard index(state->indexLock);
        for (auto it = state->idIndex.begin(); it != state->idIndex.end();) {
            it->second->cancelled.store(true);
            if (state->removeDue(it->second)) {
                waiting.push_back(std::move(it->second));
                it = state->idIndex.erase(it);
            } else {
                ++it;  // an executor holds it
            }
        }
    }
    for (const EntryRef& entry : waiting)
        state->finish(entry);
    state->wakeTrigger();
    {
        platform::SrwLockGuard guard(state->serviceLock);
        for (;;) {
            {
                SpinGuard index(state->indexLock);
                if (state->idIndex.empty())
                    break;
            }
            state->serviceWake.wait(state->serviceLock, false);
        }
    }
    {
        platform::SrwLockGuard guard(state->triggerLock);
        state->triggerStop = true;
        state->triggerWake.wakeAll();
    }
    {
        platform::SrwLockGuard guard(state->readyLock);
        state->executorsStop = true;
        state->readyWake.wakeAll();
    }
    rostl::roThreadPool::destroy(state->pool);
    state->pool = nullptr;
    state->ready.clear();
    state->dueIndex.clear();
}

// ---------------------------------------------------------------------------
// The process's service

namespace {
std::atomic<roTimerService*> processService{nullptr};
} // namespace

void startTimerService() {
    if (!processService.load())
        processService.store(roTimerService::create());
}

void shutdownTimerService() {
    if (roTimerService* service = processService.load())
        service->shutdown();
}

roTimerService* processTimerService() { return processService.load(); }

} // namespace mrvm
