// The debugger's heap views over a million linked objects: milliseconds and
// reply bytes of the object graph (47) and the class census (28), and the
// longest delay of one reference store made by another thread while the
// graph holds tree changes back. One run; nothing is asserted.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "debug/view_heap.h"
#include "runtime/core/collector.h"
#include "runtime/core/object.h"
#include "runtime/core/runtime.h"
#include "runtime/core/value.h"

namespace {

using Clock = std::chrono::steady_clock;

// A collected object with one owned field: enough to link a list.
struct LinkNode : mrvm::Object {
    mrvm::Value next;
    LinkNode() {
        next.initEmpty();
        next.owner = this;
    }
    void recycle(mrvm::Runtime*) override { delete this; }
    void clearReferences() override { next.clear(); }
};

double millisSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 1000000;
    mrvm::Runtime runtime;
    std::vector<mrvm::Value> cells(size_t(count) + 2);
    for (mrvm::Value& cell : cells)
        cell.initEmpty();
    for (int i = 0; i < count; i++) {
        auto* node = new LinkNode;
        runtime.collector.track(node);  // the creator's count goes to cells[i]
        cells[i].tag = mrvm::kTagObject;
        cells[i].payload.object = node;
    }
    for (int i = 0; i + 1 < count; i++)
        static_cast<LinkNode*>(cells[i].payload.object)->next.assign(cells[i + 1]);

    // A running thread that keeps changing one node's reference while the views run.
    std::atomic<bool> stop{false};
    std::atomic<int64_t> longestStore{0};
    std::thread storer([&] {
        auto* holder = static_cast<LinkNode*>(cells[0].payload.object);
        for (int i = 0; !stop.load(std::memory_order_relaxed); i++) {
            Clock::time_point start = Clock::now();
            holder->next.assign(cells[size_t(i & 1) + 1]);
            int64_t took = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
            if (took > longestStore.load(std::memory_order_relaxed))
                longestStore.store(took, std::memory_order_relaxed);
        }
    });

    Clock::time_point start = Clock::now();
    std::string graph = mrvm::objectGraphBody(runtime);
    double graphMillis = millisSince(start);
    start = Clock::now();
    std::string census = mrvm::classCensusBody(runtime);
    double censusMillis = millisSince(start);
    stop.store(true);
    storer.join();

    std::printf("objects\t%d\n", count);
    std::printf("graph_ms\t%.1f\ngraph_bytes\t%zu\n", graphMillis, graph.size());
    std::printf("census_ms\t%.1f\ncensus_bytes\t%zu\n", censusMillis, census.size());
    std::printf("longest_store_us\t%lld\n", static_cast<long long>(longestStore.load()));
    for (mrvm::Value& cell : cells)
        cell.clear();
    runtime.collector.majorGC();
    return 0;
}
