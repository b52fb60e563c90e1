// Session tables: sessions by id, expiry on lookup, ids from the system's
// random source. There is no timer: an expired session is emptied when it
// is next looked up, or leaves the table when a new session needs room.
#include <sys/random.h>

#include <utility>

#include "natives/net/http/http_engine.h"

namespace mrvm {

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
    if (refcount.fetch_sub(1) == 1) {
        clear();
        delete this;
    }
}

std::string newSessionId() {
    unsigned char bytes[16] = {};
    size_t got = 0;
    while (got < sizeof bytes) {
        ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n > 0)
            got += static_cast<size_t>(n);
    }
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string id(32, '0');
    for (size_t i = 0; i < sizeof bytes; i++) {
        id[2 * i] = kDigits[bytes[i] >> 4];
        id[2 * i + 1] = kDigits[bytes[i] & 15];
    }
    return id;
}

SessionTable::~SessionTable() { clearAll(); }

namespace {

bool expired(const Session* session, int64_t timeout, int64_t nowMs) {
    return session->lastAccess + timeout < nowMs;
}

} // namespace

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
                found->lastAccess = nowMs;
                found->retain();
                return found;
            }
        }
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
        if (sessions.count(id))
            return false;
        Session* session = nullptr;
        auto it = current.empty() ? sessions.end() : sessions.find(current);
        if (it != sessions.end()) {
            session = it->second;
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

void SessionTable::clearAll() {
    std::map<std::string, Session*, LengthFirst> old;
    {
        std::lock_guard<std::mutex> guard(lock);
        old.swap(sessions);
    }
    for (auto& [id, session] : old) {
        session->clear();
        session->release();
    }
}

int32_t SessionTable::count() {
    std::lock_guard<std::mutex> guard(lock);
    return static_cast<int32_t>(sessions.size());
}

} // namespace mrvm
