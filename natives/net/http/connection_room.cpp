// Room for new connections: the longest head readers give way.
#include "natives/net/http/connection_room.h"

#include <algorithm>

namespace mrvm {

namespace {

// Descriptors left to the program itself: its standard streams, pollers,
// wake-ups, files and sockets of its own.
constexpr uint64_t kProgramDescriptors = 32;
constexpr uint64_t kMostConnections = 0x7fffffff;

} // namespace

int64_t connectionBudget(uint64_t descriptors, int64_t programLimit) {
    if (descriptors == 0)
        return programLimit;
    uint64_t budget = descriptors > 2 * kProgramDescriptors ? (descriptors - kProgramDescriptors) / 2
                                                            : std::max<uint64_t>(1, descriptors / 4);
    budget = std::min(budget, kMostConnections);
    if (programLimit >= 0 && static_cast<uint64_t>(programLimit) < budget)
        return programLimit;
    return static_cast<int64_t>(budget);
}

ConnectionRoom::ConnectionRoom(int64_t limit, Closer closer) : closer(closer) {
    if (limit <= 0) {
        roomAt = 0;
        return;
    }
    // A spare share lets a new connection in while the ones shut down for
    // it still count against the daemon's limit.
    auto most = static_cast<size_t>(limit);
    roomAt = most - std::max<size_t>(1, most / 32);
    if (roomAt == 0)
        roomAt = most;
}

ConnectionRoom::~ConnectionRoom() = default;

ConnectionRoom::Entry* ConnectionRoom::started(int fd) {
    auto* entry = new Entry;
    entry->room = this;
    entry->fd = fd;
    std::lock_guard<std::mutex> guard(lock);
    open++;
    entry->readingHead = true;
    entry->place = headReaders.insert(headReaders.end(), entry);
    makeRoom(entry);
    return entry;
}

void ConnectionRoom::makeRoom(const Entry* newest) {
    if (roomAt == 0)
        return;
    while (open - shutDown > roomAt && !headReaders.empty() && headReaders.front() != newest) {
        Entry* oldest = headReaders.front();
        headReaders.pop_front();
        oldest->readingHead = false;
        oldest->shutDown = true;
        shutDown++;
        // Under the lock: the daemon has not closed the descriptor before
        // `closed` takes the entry out.
        closer(oldest->fd);
    }
}

void ConnectionRoom::headComplete(Entry* entry) {
    std::lock_guard<std::mutex> guard(lock);
    if (entry->readingHead) {
        headReaders.erase(entry->place);
        entry->readingHead = false;
    }
}

void ConnectionRoom::requestEnded(Entry* entry) {
    std::lock_guard<std::mutex> guard(lock);
    if (entry->readingHead || entry->shutDown)
        return;
    entry->readingHead = true;
    entry->place = headReaders.insert(headReaders.end(), entry);
}

void ConnectionRoom::closed(Entry* entry) {
    {
        std::lock_guard<std::mutex> guard(lock);
        if (entry->readingHead)
            headReaders.erase(entry->place);
        if (entry->shutDown)
            shutDown--;
        open--;
    }
    delete entry;
}

size_t ConnectionRoom::openCount() {
    std::lock_guard<std::mutex> guard(lock);
    return open;
}

} // namespace mrvm
