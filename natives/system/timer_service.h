// Timer services: calls of a function after a delay, once, a given number of
// times or for ever at a fixed interval, and the process's service behind
// the /Timer natives.
//
// A service runs one trigger thread, which sleeps until the earliest due
// time and hands due timers over, and two executors, which make the calls,
// on a pool of its own. Every timer gets exactly one last call, with reason
// kTimerFinished (its count is used up) or kTimerCancelled, after which its
// id may be issued again; the last call runs with no service lock held.
#pragma once

#include <cstdint>

namespace mrvm {

inline constexpr int kTimerFired = 1;
inline constexpr int kTimerFinished = 0;
inline constexpr int kTimerCancelled = -1;

using TimerCallback = void (*)(uint32_t id, int reason, void* user);

// A timer as its owner knows it: the id (recycled once the timer is over)
// and a serial that no other timer of the process ever gets.
struct TimerTicket {
    uint32_t id = 0;
    uint64_t serial = 0;
};

class roTimerService {
public:
    // A started service: its three threads are running when this returns.
    // When the system refuses one of them, a stopped service instead, which
    // refuses every timer.
    static roTimerService* create();
    // Shuts the service down and frees it; null is ignored.
    static void destroy(roTimerService* service);

    // Adds a timer due after `intervalMs`, then every `intervalMs`: repeat > 0
    // fires that many times, < 0 for ever, 0 never (only the last call, at the
    // due time). A ticket with id 0 when the service is stopping.
    TimerTicket addTimer(int32_t intervalMs, int32_t repeat, TimerCallback callback, void* user);
    // Cancels the timer of the ticket (nothing when that timer is over, or
    // the service stops). A waiting timer gets its last call on this thread
    // before this returns; one being fired gets it from its executor.
    void cancelTimer(TimerTicket ticket);
    // Whether the ticket's timer has not had its last call yet.
    bool hasTimer(TimerTicket ticket);
    // Gives the timer a new interval, due from now. False when the service
    // is stopping, the timer is over or cancelled.
    bool reschedule(uint32_t id, int32_t intervalMs);
    // Refuses new timers, cancels every timer (waiting for callbacks under
    // way) and ends the three threads. Must not be called from a callback.
    void shutdown();
    // Whether shutdown has begun.
    bool stopping() const;

    struct State;

private:
    roTimerService() = default;
    State* state_ = nullptr;
};

// Creates the process's service, kept in the slot the /Timer natives use.
// Called once by the class registration, right before /Timer is declared.
void startTimerService();
// Shuts the process's service down (the launcher, when main has returned);
// later schedules answer false.
void shutdownTimerService();
// The process's service; null before startTimerService.
roTimerService* processTimerService();

} // namespace mrvm
