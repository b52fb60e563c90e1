// Room for new connections on a daemon near its connection limit: the
// connections still reading a request head, the longest first, are shut
// down so that a client with a whole request is served. The daemon's limit
// itself stays below the descriptors the process may open.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>

namespace mrvm {

// The daemon's connection limit in a process allowed `descriptors` open
// descriptors (0: unknown): half of what is left once the program's own
// share is set aside, so that every connection may hold a file or an upload
// besides its socket; the program's own limit when it is lower. -1 for no
// limit (none set and the descriptors unknown).
int64_t connectionBudget(uint64_t descriptors, int64_t programLimit);

class ConnectionRoom {
public:
    // One connection of the daemon, kept as its socket context.
    struct Entry {
        ConnectionRoom* room = nullptr;
        int fd = -1;
        bool readingHead = false;
        bool shutDown = false;  // made room; the daemon has yet to close it
        std::list<Entry*>::iterator place;  // in headReaders while readingHead
    };
    // Shuts the connection's socket down; the daemon then closes it.
    using Closer = void (*)(int fd);

    // Room is made once more than limit minus a small spare share are open.
    ConnectionRoom(int64_t limit, Closer closer);
    ~ConnectionRoom();
    ConnectionRoom(const ConnectionRoom&) = delete;
    ConnectionRoom& operator=(const ConnectionRoom&) = delete;

    // A connection starts reading its first head; older head readers may be
    // shut down for it. Its entry, which `closed` frees.
    Entry* started(int fd);
    // The request head is complete: the connection no longer gives way.
    void headComplete(Entry* entry);
    // The request ended: a kept-alive connection waits for its next head.
    void requestEnded(Entry* entry);
    void closed(Entry* entry);
    // Open connections, those shut down and not yet closed included.
    size_t openCount();

private:
    void makeRoom(const Entry* newest);

    std::mutex lock;
    std::list<Entry*> headReaders;  // guarded by lock; the longest reading first
    size_t open = 0;       // guarded by lock
    size_t shutDown = 0;   // guarded by lock
    size_t roomAt;         // more live connections than this make room; 0: never
    Closer closer;
};

} // namespace mrvm
