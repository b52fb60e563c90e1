// The C++ side of bench/threads-run.
//
//   mrvm_threads_bench threads   starts and joins 10,000 std::threads one by
//                                one, then 10,000 more 100 at a time; prints
//                                the number of runs (what bench/threads.masm
//                                does with /Thread)
//   mrvm_threads_bench timers    puts 2,000 one-shot timers (1-50 ms) on a
//                                roTimerService and on a std::thread that
//                                sleeps with wait_until over a heap; prints
//                                the lateness (fire - due, microseconds on
//                                steady_clock) p50 and p99 of each side
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <queue>
#include <random>
#include <thread>
#include <vector>

#include "natives/system/timer_service.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kThreads = 10000;
constexpr int kBatch = 100;
constexpr int kTimers = 2000;

// Each thread adds one to the counter, so a full run prints 20000: 10,000 from the one-by-one part
// and 100 batches of 100. Every thread is joined before the function returns, which keeps the
// captured reference to runs valid.
int runThreads() {
    std::atomic<int> runs{0};
    for (int i = 0; i < kThreads; i++)
        std::thread([&runs] { runs++; }).join();
    std::vector<std::thread> batch;
    for (int i = 0; i < kThreads / kBatch; i++) {
        for (int k = 0; k < kBatch; k++)
            batch.emplace_back([&runs] { runs++; });
        for (std::thread& thread : batch)
            thread.join();
        // Destroying a std::thread that is still joinable ends the program, so the batch is
        // cleared only after the joins.
        batch.clear();
    }
    std::printf("%d\n", runs.load());
    return 0;
}

// The delays of the timers, the same on both sides.
std::vector<int> delays() {
    // The fixed seed repeats the same delays on each run of the program.
    std::mt19937 random(42);
    std::uniform_int_distribution<int> pick(1, 50);
    std::vector<int> out(kTimers);
    for (int& delay : out)
        delay = pick(random);
    return out;
}

// Collects the lateness of one side's timers. add() may run on another thread than waitAll(), so
// both take the lock.
struct Lateness {
    std::mutex lock;
    std::vector<int64_t> micros;
    std::condition_variable all;

    void add(Clock::time_point due) {
        // The clock is read before the lock is taken, so waiting for the lock does not count as
        // lateness.
        int64_t late = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - due).count();
        std::lock_guard<std::mutex> guard(lock);
        micros.push_back(late);
        if (micros.size() == kTimers)
            all.notify_all();
    }
    void waitAll() {
        std::unique_lock<std::mutex> guard(lock);
        // The predicate also covers the case where the last timer was added before this wait
        // began.
        all.wait(guard, [&] { return micros.size() == kTimers; });
    }
    // Takes no lock and sorts in place, so it may be called only once all adds are over. With 2000
    // samples p50 is element 1000 and p99 element 1980.
    void print(const char* side) {
        std::sort(micros.begin(), micros.end());
        std::printf("%s p50 %lld p99 %lld\n", side, static_cast<long long>(micros[micros.size() / 2]),
                    static_cast<long long>(micros[micros.size() * 99 / 100]));
    }
};

struct TimerUser {
    Lateness* lateness;
    Clock::time_point due;
};

void timerServiceSide(const std::vector<int>& delay) {
    mrvm::roTimerService* service = mrvm::roTimerService::create();
    Lateness lateness;
    // Sized up front and never grown, because the service holds pointers to its elements until the
    // timers fire.
    std::vector<TimerUser> users(kTimers);
    for (int i = 0; i < kTimers; i++) {
        // Filled in before addTimer, since the callback reads it from the pointer passed there.
        users[i] = {&lateness, Clock::now() + std::chrono::milliseconds(delay[i])};
        service->addTimer(delay[i], 1, [](uint32_t, int reason, void* user) {
            if (reason == mrvm::kTimerFired) {
                auto* u = static_cast<TimerUser*>(user);
                u->lateness->add(u->due);
            }
        }, &users[i]);
    }
    // Wait first: users and lateness are locals that the callbacks use, and destroying the service
    // earlier could leave timers unfired.
    lateness.waitAll();
    mrvm::roTimerService::destroy(service);
    lateness.print("roTimerService");
}

void heapSide(const std::vector<int>& delay) {
    using Entry = std::pair<Clock::time_point, int>;
    // std::greater puts the earliest due time on top; the index only orders equal times.
    std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> heap;
    std::mutex lock;
    std::condition_variable changed;
    Lateness lateness;
    int fired = 0;
    std::thread runner([&] {
        std::unique_lock<std::mutex> guard(lock);
        while (fired < kTimers) {
            if (heap.empty()) {
                // Waiting releases the lock so the main thread can push. After any wake-up the
                // loop looks at the heap again, so a spurious one does no harm.
                changed.wait(guard);
                continue;
            }
            Clock::time_point due = heap.top().first;
            if (Clock::now() < due) {
                // Sleeps until the earliest timer is due or a push notifies. If the top is due in
                // 40 ms and one due in 5 ms arrives, the wait is cut short and the new top is
                // used.
                changed.wait_until(guard, due);
                continue;
            }
            heap.pop();
            fired++;
            // The result is recorded without the heap's lock, so pushes need not wait for it.
            guard.unlock();
            lateness.add(due);
            guard.lock();
        }
    });
    for (int i = 0; i < kTimers; i++) {
        std::lock_guard<std::mutex> guard(lock);
        heap.push({Clock::now() + std::chrono::milliseconds(delay[i]), i});
        changed.notify_one();
    }
    // The runner leaves its loop after the 2000th timer, so after the join no add can overlap
    // print().
    runner.join();
    lateness.print("std::thread heap");
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "threads") == 0)
        return runThreads();
    if (argc == 2 && std::strcmp(argv[1], "timers") == 0) {
        // One list serves both sides, which run one after the other and so do not disturb each
        // other's timing.
        std::vector<int> delay = delays();
        timerServiceSide(delay);
        heapSide(delay);
        return 0;
    }
    std::fprintf(stderr, "usage: mrvm_threads_bench threads|timers\n");
    return 2;
}
