// Session tables: sessions by id, expiry on lookup, ids from the system's
// random source. There is no timer: an expired session is emptied when it
// is next looked up, or leaves the table when a new session needs room.
// Quillon's table instead turns two generations over on lookups.

#include <utility>

#include "natives/net/http/http_engine.h"
#include "platform/system.h"

namespace mrvm {

// The map holds raw pointers, so each holder has to be deleted by hand. Swapping the map out first
// leaves the session empty and usable while the old values are torn down.
void Session::clear() {
    std::map<std::string, XSessionObject*, LengthFirst> old;
    {
        std::lock_guard<std::mutex> guard(lock);
        old.swap(attributes);
    }
    // Values go outside the lock: releasing one may run merle finalizers.
    for (auto& [name, holder] : old)
        delete holder;
}

// A name that isn't set leaves result as the caller passed it. The copy is made under the lock
// because setAttribute or clear could otherwise change or delete the holder midway.
void Session::getAttribute(const std::string& name, Value& result) {
    std::lock_guard<std::mutex> guard(lock);
    auto found = attributes.find(name);
    if (found != attributes.end())
        result.assign(found->second->value);
}

void Session::setAttribute(const std::string& name, const Value& value) {
    Value old;
    old.initEmpty();
    {
        std::lock_guard<std::mutex> guard(lock);
        // For a new name, operator[] inserts a null pointer. The reference lets the holder made
        // below land in the map itself.
        XSessionObject*& holder = attributes[name];
        if (!holder)
            holder = new XSessionObject;
        old.assign(holder->value);
        holder->value.assign(value);
    }
    // Releasing the old value may run a merle finalizer.
    old.clear();
}

void Session::release() {
    // fetch_sub returns the count before the subtraction, so 1 means this was the last reference
    // and nobody else can reach the object.
    if (refcount.fetch_sub(1) == 1) {
        clear();
        delete this;
    }
}

namespace {

// Returns only once the buffer is full: a short read continues where it stopped, and a result of
// zero or less is simply tried again.
void randomBytes(unsigned char* bytes, size_t size) {
    size_t got = 0;
    while (got < size) {
        int64_t n = platform::randomBytes(bytes + got, size - got);
        if (n > 0)
            got += static_cast<size_t>(n);
    }
}

} // namespace

std::string newSessionId() {
    unsigned char bytes[16] = {};
    randomBytes(bytes, sizeof bytes);
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string id(32, '0');
    for (size_t i = 0; i < sizeof bytes; i++) {
        // High half first: the byte 0x3F becomes "3F", so 16 bytes give 32 digits.
        id[2 * i] = kDigits[bytes[i] >> 4];
        id[2 * i + 1] = kDigits[bytes[i] & 15];
    }
    return id;
}

std::string newShortSessionId() {
    static constexpr char kAlphabet[] = "0123456789abcdefghigklmnopqrstuvwxyz";
    constexpr unsigned kLetters = sizeof kAlphabet - 1;
    // Bytes from 252 up are drawn again: each letter stays equally likely.
    constexpr unsigned kFairBelow = 256 / kLetters * kLetters;
    std::string id;
    unsigned char bytes[32];
    while (id.size() < 16) {
        // One draw of 32 bytes usually covers the 16 letters. If too many bytes are rejected, the
        // outer loop draws again and keeps the letters it has.
        randomBytes(bytes, sizeof bytes);
        for (unsigned char b : bytes)
            if (b < kFairBelow && id.size() < 16)
                id += kAlphabet[b % kLetters];
    }
    return id;
}

SessionTable::~SessionTable() { clearAll(); }

namespace {

bool expired(const Session* session, int64_t timeout, int64_t nowMs) {
    // The limit itself still counts as alive: with lastAccess 1000 and timeout 500, a session is
    // good at 1500 and expired at 1501.
    return session->lastAccess + timeout < nowMs;
}

} // namespace

// The caller must hold the table lock. At most one expired session is removed per call, and the
// loop stops there because erase invalidates the iterator. The result is not yet in the table.
Session* SessionTable::takeSession(int64_t nowMs) {
    int64_t limit = timeout.load();
    for (auto it = sessions.begin(); it != sessions.end(); ++it) {
        Session* old = it->second;
        if (expired(old, limit, nowMs)) {
            sessions.erase(it);
            // A request may still use the old record: it keeps it until it
            // lets go; the new session gets a record of its own.
            old->clear();
            old->release();
            break;
        }
    }
    auto* made = new Session;
    made->lastAccess = nowMs;
    return made;
}

Session* SessionTable::findOrCreate(std::string& id, int64_t nowMs, uint8_t& isNew) {
    Session* found = nullptr;
    Session* dropped = nullptr;
    {
        std::lock_guard<std::mutex> guard(lock);
        if (!id.empty()) {
            auto it = sessions.find(id);
            if (it != sessions.end()) {
                found = it->second;
                if (expired(found, timeout.load(), nowMs))
                    found->clear();
                // Must follow the expiry test, which reads the old time. An expired session keeps
                // its id and record but loses its attributes, and isNew stays untouched.
                found->lastAccess = nowMs;
                found->retain();
                return found;
            }
        }
        // Runs before the size check so that a slot it frees counts: with a maximum of 2 and two
        // sessions, one of them expired, the size drops to 1 and the new one fits. A maximum of 0
        // admits none.
        Session* session = takeSession(nowMs);
        int32_t max = maxSessions.load();
        if (max != 0 && static_cast<int64_t>(sessions.size()) < max) {
            std::string fresh;
            do
                fresh = newSessionId();
            while (sessions.count(fresh));
            id = fresh;
            isNew = 1;
            sessions.emplace(id, session);
            // This reference is the caller's, to be given back with release; the table keeps its
            // own.
            session->retain();
            return session;
        }
        dropped = session;
        id.clear();
    }
    dropped->release();
    return nullptr;
}

bool SessionTable::rename(std::string& current, const std::string& id, int64_t nowMs) {
    Session* dropped = nullptr;
    {
        std::lock_guard<std::mutex> guard(lock);
        // A taken id fails with current unchanged, even when it is current's own. Failing for lack
        // of room clears current instead.
        if (sessions.count(id))
            return false;
        Session* session = nullptr;
        auto it = current.empty() ? sessions.end() : sessions.find(current);
        if (it != sessions.end()) {
            session = it->second;
            // The table's reference travels with the pointer to the new id, so no retain is
            // needed. Erasing first also frees the slot that the size check below counts.
            sessions.erase(it);
            if (expired(session, timeout.load(), nowMs))
                session->clear();
            session->lastAccess = nowMs;
        } else {
            session = takeSession(nowMs);
        }
        int32_t max = maxSessions.load();
        if (max > 0 && static_cast<int64_t>(sessions.size()) < max) {
            current = id;
            sessions.emplace(id, session);
            return true;
        }
        dropped = session;
        current.clear();
    }
    dropped->release();
    return false;
}

namespace {

using SessionMap = std::map<std::string, Session*, LengthFirst>;

// Outside the table lock: clearing a session may run merle finalizers.
void destroyAll(SessionMap& gone) {
    for (auto& [id, session] : gone) {
        // Emptied explicitly, because release clears only on the last reference and a request may
        // still hold one.
        session->clear();
        session->release();
    }
}

} // namespace

Session* SessionTable::findOrCreateGenerational(std::string& id, int64_t nowMs, uint8_t& isNew) {
    SessionMap gone;
    Session* session = nullptr;
    {
        std::lock_guard<std::mutex> guard(lock);
        // A negative value means no lookup has happened yet; the first one starts the clock.
        if (lastTurnOver < 0)
            lastTurnOver = nowMs;
        // Each generation holds at most half the maximum: all of it together.
        int32_t halfMax = maxSessions.load();
        bool crowded = halfMax > 0 && static_cast<int64_t>(sessions.size()) > halfMax;
        // Turning over before the search lets a session that just became older move straight back.
        // With timeout 1000 and turns at 0, 1000 and 2000, one last used at 100 becomes older at
        // 1000 and is dropped at 2000.
        if (nowMs - lastTurnOver >= timeout.load() || crowded) {
            gone.swap(olderSessions);
            olderSessions.swap(sessions);
            lastTurnOver = nowMs;
        }
        auto found = id.empty() ? sessions.end() : sessions.find(id);
        if (found != sessions.end()) {
            session = found->second;
        } else if (auto older = id.empty() ? olderSessions.end() : olderSessions.find(id);
                   older != olderSessions.end()) {
            session = older->second;
            olderSessions.erase(older);
            // Being used moves a session into the current generation, which spares it at the next
            // turn.
            sessions.emplace(id, session);
        } else {
            std::string fresh;
            do
                fresh = newShortSessionId();
            while (sessions.count(fresh) || olderSessions.count(fresh));
            id = fresh;
            isNew = 1;
            session = new Session;
            sessions.emplace(id, session);
        }
        session->lastAccess = nowMs;
        session->retain();
    }
    destroyAll(gone);
    return session;
}

// Both maps are emptied under the lock and destroyed after it, so finalizers run without the lock
// held.
void SessionTable::clearAll() {
    SessionMap current;
    SessionMap older;
    {
        std::lock_guard<std::mutex> guard(lock);
        current.swap(sessions);
        older.swap(olderSessions);
    }
    destroyAll(current);
    destroyAll(older);
}

int32_t SessionTable::count() {
    std::lock_guard<std::mutex> guard(lock);
    // Expired sessions that no lookup has removed yet are counted too.
    return static_cast<int32_t>(sessions.size() + olderSessions.size());
}

} // namespace mrvm
