/*
 * Carries calls, replies and acknowledgements between a client and a server over an asynchronous
 * transport. Outgoing packets are stamped, checked, encoded and sent in pieces; a client's caller
 * may then wait on a record, keyed by connection and packet id, until a reply or a failure wakes
 * it. Incoming bytes are cut into frames and then packets, which go to a waiting caller, are
 * served in place on a server, or are queued for the client's dispatcher thread. Unfinished input
 * is kept per connection in stream mode, and a timer drops connections that stall in that state.
 * establish has to come before calls, and close raises the stop flag before it wakes or waits for
 * anyone.
 */
#include "natives/remote/rcp_engine.h"

#include <algorithm>
#include <chrono>
#include <random>

namespace mrvm::rcp {

namespace {

// Wall clock time, because round trips and peerTime set it against stamps that come from the peer.
int64_t nowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Stall ages use the steady clock, so setting the system time neither drops a healthy connection
// nor spares a stalled one.
int64_t steadyMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The dispatcher task: runs the loop, then gives back its count.
class DispatchTask final : public rostl::StandardTask {
public:
    DispatchTask(const rostl::EventHolder& event, RemoteCall* engine) : StandardTask(event, engine) {}
    void run() override {
        RemoteCall* engine = static_cast<RemoteCall*>(subject_);
        engine->dispatchLoop();
        // May delete the engine, so nothing may touch it after this line. The count was taken in
        // establish before the task was started.
        engine->release();
    }
};

// A call's role bits: which side may receive it.
bool isCallFor(uint32_t callId, uint32_t base) { return (callId & ~0xFFu) == base; }

// The engine whose dispatcher runs on this thread: its close must not wait for itself.
thread_local const RemoteCall* dispatchingFor = nullptr;

// Stores the bytes of `input` from `at` on as a connection's leftover. The
// buffer itself is kept, so that a packet arriving in many deliveries is
// appended to, not copied again with each one.
void keepRest(std::vector<uint8_t>& leftover, std::vector<uint8_t>& input, size_t at) {
    // With 10 bytes and at = 7, the last 3 move to the front and are swapped into the leftover.
    // Callers hold leftoverLock_, and must not use pointers into input afterwards.
    input.erase(input.begin(), input.begin() + static_cast<ptrdiff_t>(at));
    leftover.swap(input);
}

} // namespace

// A caller waiting for its reply; lives on the caller's stack. `lock` is held
// by the caller from before the send until it waits, so a fast reply is never lost.
struct RemoteCall::PendingCall {
    platform::SrwLock lock;
    platform::ConditionVariable answered;
    bool done = false;             // woken by a reply or a failure
    ParamPacket* reply = nullptr;  // set once; a second reply is dropped
};

// The callback stays the caller's and has to outlive the engine, which keeps only the raw pointer.
RemoteCall* RemoteCall::create(Role role, RcpCallback* callback) { return new RemoteCall(role, callback); }

RemoteCall* RemoteCall::create(Role role, std::unique_ptr<RcpCallback> callback) {
    RemoteCall* engine = new RemoteCall(role, callback.get());
    engine->ownedCallback_ = std::move(callback);
    return engine;
}

// A client starts in stream mode, where an unfinished frame waits for more bytes. Without that
// mode no leftover is kept, and a frame cut short drops the connection.
RemoteCall::RemoteCall(Role role, RcpCallback* callback)
    : role_(role), callback_(callback), streamMode_(role == Role::client) {}

RemoteCall::~RemoteCall() {
    // Frees calls that no dispatcher took out, for instance when its thread could not be started.
    for (ParamPacket* packet : queue_)
        ParamPacket::release(packet);
}

void RemoteCall::release() {
    // The release half publishes this thread's writes and the acquire half lets the deleting
    // thread see those of all the others before the destructor runs.
    if (count_.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete this;
}

bool RemoteCall::registerFunction(uint32_t callId, bool needsReply) {
    platform::SrwLockGuard guard(registryLock_, platform::SrwLockGuard::Mode::exclusive);
    // The first registration of an id wins: a second one changes nothing and returns false.
    return registry_.emplace(callId, needsReply).second;
}

bool RemoteCall::lookupCall(uint32_t callId, bool& needsReply) const {
    if (callId == kHandshakeCallId) {
        needsReply = true;
        return true;
    }
    // These ids are known without being registered. needsReply is left as it was, so callers set
    // it beforehand.
    if (callId == kAckCallId || callId == kReservedCallId)
        return true;
    platform::SrwLockGuard guard(registryLock_, platform::SrwLockGuard::Mode::shared);
    auto found = registry_.find(callId);
    if (found == registry_.end())
        return false;
    needsReply = found->second;
    return true;
}

uint32_t RemoteCall::establish(rostl::roIAsyncDirectOutput* output, Handle handle, uint32_t timeoutMs) {
    // A token of -1 means not yet established; a repeated call succeeds without doing anything.
    if (token() != -1)
        return 0;
    if (role_ == Role::server) {
        output_.store(output, std::memory_order_release);
        std::random_device random;  // not rand(): that would reseed the program's generator
        // The mask keeps the token within 0 to 32767, so it can never be the -1 that means not
        // established.
        token_.store(static_cast<int32_t>(random() & 0x7FFF), std::memory_order_release);
        return 0;
    }
    if (handle == 0 || !output)
        return kStatusFailed;
    // Stored before the handshake, because invoke sends through output_ and gives up while it is
    // null.
    output_.store(output, std::memory_order_release);
    ParamPacket* packet = ParamPacket::obtain();
    if (!packet)
        return kStatusFailed;
    packet->setTimeout(timeoutMs);
    CallResult result = invoke(kHandshakeCallId, packet, handle, kWaitTimed);
    if (result.status != 0)
        return result.status;
    const ParamSlot* slot = result.reply ? result.reply->param(0) : nullptr;
    // The server answers the handshake with one integer, which becomes this client's token; a
    // reply of another shape counts as a failure.
    if (!slot || slot->tag != kParamInt) {
        ParamPacket::release(result.reply);
        return kStatusFailed;
    }
    int32_t token = static_cast<int32_t>(slot->value);
    ParamPacket::release(result.reply);
    int32_t expected = -1;
    // Two threads may complete a handshake at once. Only the one that replaces -1 goes on to start
    // the dispatcher, and the other returns success with the winner's token in place.
    if (!token_.compare_exchange_strong(expected, token))
        return 0;
    stop_.store(false, std::memory_order_release);
    // Taken before the start, since the task may run to its end and give the count back before
    // start() even returns.
    retain();  // the dispatcher's count
    runner_.bind(new DispatchTask(runner_.event(), this));
    if (runner_.start())
        dispatcherStarted_.store(true, std::memory_order_release);
    else
        release();  // the task was cancelled and never runs
    return 0;
}

uint32_t RemoteCall::prepare(uint32_t callId, ParamPacket& packet) {
    uint32_t sequence = nextSequence();
    // A reply or acknowledgement arrives with its header written and keeps it.
    if (packet.hasNoCallId() || packet.headerSize() < 16)
        packet.writeHeader(callId);
    // The token fills the upper 32 bits and the sequence the lower 31: token 5 and sequence 7 make
    // 0x0000000500000007. An id that is already set stays, because the peer finds its waiting
    // caller by it.
    if (packet.hasNoId())
        packet.setId(static_cast<uint64_t>(static_cast<uint32_t>(token())) << 32 | (sequence & 0x7FFFFFFF));
    if (!packet.validate(*this) || !packet.finalize())
        return kStatusRefused;
    return 0;
}

// Takes the packet on each path, so callers must not use it afterwards. A reply in the result
// belongs to the caller, who has to release it.
CallResult RemoteCall::invoke(uint32_t callId, ParamPacket* packet, Handle handle, int32_t mode) {
    CallResult result;
    rostl::roIAsyncDirectOutput* output = output_.load(std::memory_order_acquire);
    // A server never waits here: its status only says whether the packet was sent.
    if (role_ == Role::server) {
        result.status = sendNoWait(callId, packet, handle) ? 0 : kStatusFailed;
        return result;
    }
    if (!output || stop_.load(std::memory_order_acquire)) {
        ParamPacket::release(packet);
        return result;
    }
    retain();  // a waiting caller's count
    uint32_t refused = prepare(callId, *packet);
    if (refused) {
        ParamPacket::release(packet);
        release();
        result.status = refused;
        return result;
    }
    // Records are keyed by instance id, not by handle, since the reply is delivered with a handle
    // of its own and is matched through the same id.
    int64_t key = output->getInstanceId(handle);
    uint64_t packetId = packet->id();
    bool needsReply = packet->needsReply();
    // Timed and always modes wait even for a function without a reply, as the server then sends an
    // acknowledgement. kWaitNever keeps no record, and any other mode waits only if a reply is
    // due.
    bool withRecord = mode == kWaitAlways || mode == kWaitTimed || (mode != kWaitNever && needsReply);
    int64_t start = nowMs();
    PendingCall call;
    if (withRecord) {
        platform::SrwLockGuard guard(pendingLock_, platform::SrwLockGuard::Mode::exclusive);
        // Registered before the send, so that the reply finds the record however fast it is. The
        // locks are taken in the order pendingLock_, then call.lock, as in deliverReply and
        // failPending.
        pending_[key][packetId] = &call;
        call.lock.lockExclusive();
    }
    bool sent = sendPacket(handle, packetId, packet->data(), static_cast<uint32_t>(packet->size()));
    // Read now because the packet is released on the next line, before the wait begins.
    uint32_t timeout = packet->timeout();
    ParamPacket::release(packet);
    bool timedOut = false;
    if (withRecord) {
        // close() may have run between the check above and the insert: it set stop first.
        if (sent && !stop_.load(std::memory_order_acquire)) {
            // Counted from before the send, so a send of 200 ms leaves 800 of a 1000 ms timeout.
            int64_t deadline = start + timeout;
            // done is tested again after each wake, since a condition variable may wake without
            // cause.
            while (!call.done) {
                if (mode == kWaitTimed) {
                    int64_t left = deadline - nowMs();
                    if (left <= 0 || !call.answered.wait(call.lock, false, static_cast<uint32_t>(left))) {
                        // A reply can land just as the wait runs out; done, read under the lock,
                        // then decides that this is no timeout.
                        timedOut = !call.done;
                        break;
                    }
                } else {
                    call.answered.wait(call.lock, false);
                }
            }
        }
        // Released before pendingLock_ is taken: a deliverer holds pendingLock_ while it waits for
        // this lock, so the opposite order would deadlock.
        call.lock.unlockExclusive();
        // The exclusive lock waits until threads that reached the record under the shared lock are
        // finished. Once the entry is erased nobody can find the record, and only then may this
        // stack frame end.
        platform::SrwLockGuard guard(pendingLock_, platform::SrwLockGuard::Mode::exclusive);
        auto inner = pending_.find(key);
        if (inner != pending_.end()) {
            inner->second.erase(packetId);
            if (inner->second.empty())
                pending_.erase(inner);
        }
    } else {
        result.status = sent ? 0 : kStatusFailed;
    }
    // Looked at only after the removal, so a reply that arrived between the end of the wait and
    // the erase is still used.
    if (withRecord && call.reply) {
        recordRoundTrip(static_cast<uint64_t>(start), call.reply->timestamp());
        result.status = 0;
        // An acknowledgement only ends the wait; the caller gets a reply packet just for functions
        // that have one.
        if (needsReply)
            result.reply = call.reply;
        else
            ParamPacket::release(call.reply);
    }
    if (timedOut)
        callback_->onTimeout(handle);
    release();
    return result;
}

void RemoteCall::recordRoundTrip(uint64_t start, uint64_t peerStamp) {
    int64_t now = nowMs();
    // Only the low 32 bits are subtracted, which gives the right difference even when they wrap
    // between start and now.
    uint32_t trip = static_cast<uint32_t>(now) - static_cast<uint32_t>(start);
    platform::SpinGuard guard(timesWord_);
    lastRoundTrip_ = trip;
    if (trip < minRoundTrip_) {
        minRoundTrip_ = trip;
        // Assumes the reply took half the trip. With start 1000, now 1040 and a peer stamp of 5000
        // the trip is 40, so the peer is taken to read 5020 at local 1040. Only a new shortest
        // trip replaces the pair, because the guess can be wrong by up to half a trip.
        peerAtSync_ = static_cast<int64_t>(peerStamp) + trip / 2;
        localAtSync_ = now;
    }
    if (trip > maxRoundTrip_)
        maxRoundTrip_ = trip;
}

uint32_t RemoteCall::roundTrip(uint32_t& minimum, uint32_t& maximum) const {
    platform::SpinGuard guard(timesWord_);
    minimum = minRoundTrip_;
    maximum = maxRoundTrip_;
    return lastRoundTrip_;
}

int64_t RemoteCall::peerTime() const {
    platform::SpinGuard guard(timesWord_);
    // With the pair 5020 and 1040, a local time of 2040 gives 6020 for the peer.
    return nowMs() + peerAtSync_ - localAtSync_;
}

bool RemoteCall::sendNoWait(uint32_t callId, ParamPacket* packet, Handle handle) {
    // prepare has to run first: it may set the id and finalises the bytes that the second operand
    // reads. The packet is released whether or not it was sent.
    bool sent = prepare(callId, *packet) == 0 &&
                sendPacket(handle, packet->id(), packet->data(), static_cast<uint32_t>(packet->size()));
    ParamPacket::release(packet);
    return sent;
}

bool RemoteCall::sendReply(ParamPacket* reply, Handle handle) {
    // Only a packet that carries the ids of the call it answers can be matched by the peer. Others
    // are dropped, and the connection stays.
    if (!reply->isReply() || reply->hasNoId() || reply->hasNoCallId()) {
        ParamPacket::release(reply);
        return false;
    }
    if (sendNoWait(reply->callId(), reply, handle))
        return true;
    // Too big for the packet format, or refused by the transport: the caller
    // would wait for ever.
    if (rostl::roIAsyncDirectOutput* output = output_.load(std::memory_order_acquire))
        output->deleteInstance(this, handle);
    return false;
}

bool RemoteCall::sendPacket(Handle handle, uint64_t packetId, const uint8_t* bytes, uint32_t length) {
    rostl::roIAsyncDirectOutput* output = output_.load(std::memory_order_acquire);
    if (!output)
        return false;
    std::vector<uint8_t> encoded;
    const uint8_t* out = bytes;
    uint32_t outLength = length;
    // -1 from the callback means the bytes go out as they are; otherwise the encoded copy is sent,
    // and it must live until the last piece is handed over.
    if (callback_->onEncode(handle, bytes, length, encoded) != -1) {
        out = encoded.data();
        outLength = static_cast<uint32_t>(encoded.size());
    }
    // Held across all pieces, so that two packets never mix in the stream.
    platform::CriticalSectionGuard guard(sendLock_);
    uint32_t at = 0;
    // With a piece size of 4096, 10000 bytes leave as 4096, 4096 and 1808. The loop tests at its
    // end, so empty output still makes one departure.
    do {
        uint32_t piece = std::min(outLength - at, kSendPieceBytes);
        if (!output->dataDeparture(this, handle, packetId, out + at, piece)) {
            // Part of the packet is out: the stream can no longer be read.
            guard.release();
            if (at > 0)
                output->deleteInstance(this, handle);
            return false;
        }
        at += piece;
    } while (at < outLength);
    return true;
}

void RemoteCall::close() {
    // Raised before anything is woken, because each waiter and the sweep test it to decide whether
    // to go on.
    stop_.store(true, std::memory_order_release);
    {
        // Waking under the queue lock closes the gap between the dispatcher's test of the flag and
        // its wait, where a wake would be lost.
        platform::SrwLockGuard guard(queueLock_, platform::SrwLockGuard::Mode::exclusive);
        queueChanged_.wakeAll();
    }
    failPending(nullptr);
    {
        platform::CriticalSectionGuard guard(sweepLock_);  // a sweep under way ends first
    }
    TimerTicket ticket;
    {
        platform::SpinGuard guard(sweepWord_);
        // The ticket is moved out under the spin lock and cancelled outside it. The cancelled
        // timer's last call gives back its count.
        ticket = sweepTicket_;
        sweepTicket_ = TimerTicket{};
    }
    if (roTimerService* service = ticket.id ? processTimerService() : nullptr)
        service->cancelTimer(ticket);
    std::map<int64_t, Stall> stalls;
    {
        platform::SrwLockGuard guard(leftoverLock_, platform::SrwLockGuard::Mode::exclusive);
        // Swapped out so that the handles are released without leftoverLock_ held.
        stalls.swap(stalls_);
    }
    if (rostl::roIAsyncDirectOutput* output = output_.load(std::memory_order_acquire))
        for (auto& [key, stall] : stalls)
            if (stall.handle)
                output->releaseContext(stall.handle);
    // The dispatcher may still be inside a call that uses the transport: the
    // owner detaches the transport only after it has ended.
    if (dispatcherStarted_.load(std::memory_order_acquire) && dispatchingFor != this)
        runner_.event()->wait();
}

void RemoteCall::failPending(const int64_t* key) {
    // A shared lock is enough: the map itself does not change, each record has its own lock, and a
    // caller cannot remove its record without the exclusive lock. A null key stands for all
    // connections.
    platform::SrwLockGuard guard(pendingLock_, platform::SrwLockGuard::Mode::shared);
    for (auto& [connection, calls] : pending_) {
        if (key && connection != *key)
            continue;
        for (auto& [id, call] : calls) {
            call->lock.lockExclusive();
            // done without a reply makes invoke return with no reply and its status as it was
            // initialised.
            call->done = true;
            call->answered.wakeAll();
            call->lock.unlockExclusive();
        }
    }
}

void RemoteCall::dispatchLoop() {
    dispatchingFor = this;
    for (;;) {
        ParamPacket* packet = nullptr;
        {
            platform::SrwLockGuard guard(queueLock_, platform::SrwLockGuard::Mode::exclusive);
            while (queue_.empty() && !stop_.load(std::memory_order_acquire))
                queueChanged_.wait(queueLock_, false);
            // Stop wins over calls still in the queue; those are not run but cleaned up after the
            // loop.
            if (stop_.load(std::memory_order_acquire))
                break;
            // queueCall adds at the front, so taking from the back runs calls in order of arrival.
            packet = queue_.back();
            queue_.pop_back();
        }
        Handle handle = static_cast<Handle>(packet->connection());
        // Runs without the queue lock, so deliveries can go on adding calls meanwhile. The handle
        // is the copy made by queueCall and is released right after.
        callback_->onCall(packet->callId(), *packet, handle);
        if (rostl::roIAsyncDirectOutput* output = output_.load(std::memory_order_acquire))
            output->releaseContext(handle);
        ParamPacket::release(packet);
    }
    // Calls left unanswered at the stop give their handles back.
    platform::SrwLockGuard guard(queueLock_, platform::SrwLockGuard::Mode::exclusive);
    rostl::roIAsyncDirectOutput* output = output_.load(std::memory_order_acquire);
    for (ParamPacket* packet : queue_) {
        if (output)
            output->releaseContext(static_cast<Handle>(packet->connection()));
        ParamPacket::release(packet);
    }
    queue_.clear();
    dispatchingFor = nullptr;
}

// ---------------------------------------------------------------------------
// The transport's input

void RemoteCall::notify(rostl::roIAsyncDirectOutput* output, int32_t kind, uint64_t userValue, bool ok,
                        Handle handle, int32_t, const Value*) {
    if (ok)
        return;
    // Keeps the engine alive if a callback gives up the last other count; the other transport
    // entry points do the same.
    retain();
    if (kind == 1) {
        callback_->onAccessFailed(handle);
    } else if (kind == 4) {
        int64_t key = output->getInstanceId(handle);
        platform::SrwLockGuard guard(pendingLock_, platform::SrwLockGuard::Mode::shared);
        auto inner = pending_.find(key);
        if (inner != pending_.end()) {
            // userValue is the packet id that sendPacket passed to dataDeparture, so only the
            // caller waiting for that packet is woken, without a reply.
            auto found = inner->second.find(userValue);
            if (found != inner->second.end()) {
                PendingCall* call = found->second;
                call->lock.lockExclusive();
                call->done = true;
                call->answered.wakeAll();
                call->lock.unlockExclusive();
            }
        }
    }
    release();
}

bool RemoteCall::newInstance(rostl::roIAsyncDirectOutput* output, int32_t kind, uint64_t, Handle handle,
                             const Value*) {
    retain();
    if (!callback_->onNewInstance(handle, kind)) {
        output->deleteInstance(this, handle);
    } else if (streamMode()) {
        int64_t key = output->getInstanceId(handle);
        platform::SrwLockGuard guard(leftoverLock_, platform::SrwLockGuard::Mode::exclusive);
        // Creating the entry is what allows leftovers for this connection. Elsewhere the maps are
        // only searched, so a delivery that is still running cannot bring back the entry of a
        // deleted connection.
        rawLeftover_[key].clear();
        decodedLeftover_[key].clear();
    }
    release();
    return true;
}

bool RemoteCall::deleteInstance(rostl::roIAsyncDirectOutput* output, Handle handle, const Value*) {
    retain();
    int64_t key = output->getInstanceId(handle);
    // Callers waiting on this connection are woken first, since their replies can no longer come.
    failPending(&key);
    Handle kept = 0;
    {
        platform::SrwLockGuard guard(leftoverLock_, platform::SrwLockGuard::Mode::exclusive);
        rawLeftover_.erase(key);
        decodedLeftover_.erase(key);
        auto stall = stalls_.find(key);
        if (stall != stalls_.end()) {
            // Taken out together with its entry, so neither the sweep nor close can release the
            // same handle again.
            kept = stall->second.handle;
            stalls_.erase(stall);
        }
    }
    if (rostl::roIAsyncDirectOutput* lasting = output_.load(std::memory_order_acquire); lasting && kept)
        lasting->releaseContext(kept);
    callback_->onDeleteInstance(handle);
    release();
    return true;
}

bool RemoteCall::dataArrives(rostl::roIAsyncDirectOutput* output, Handle handle, const void* bytes,
                             uint32_t length, const Value*) {
    retain();
    bool streaming = streamMode();
    int64_t key = output->getInstanceId(handle);
    std::vector<uint8_t> input;
    bool hasRecord = false;
    if (streaming) {
        platform::SrwLockGuard guard(leftoverLock_, platform::SrwLockGuard::Mode::exclusive);
        auto found = rawLeftover_.find(key);
        if (found != rawLeftover_.end()) {
            hasRecord = true;
            // The swap empties the stored leftover but leaves its entry, which marks the
            // connection as known.
            input.swap(found->second);
        }
    }
    const uint8_t* received = static_cast<const uint8_t*>(bytes);
    input.insert(input.end(), received, received + length);
    bool ok = true;
    size_t at = 0, parsed = 0;
    while (ok && at < input.size()) {
        size_t unconsumed = input.size() - at;
        int32_t n = callback_->getDecodeLength(input.data() + at, static_cast<uint32_t>(unconsumed));
        // Both cases mean an unfinished frame: with 12 bytes held and a frame of 20, the 12 are
        // kept and the next 8 complete it.
        if (n == -2 || (n > 0 && static_cast<size_t>(n) > unconsumed)) {
            // Not a whole frame yet: keep the rest when this connection keeps leftovers.
            if (!hasRecord || unconsumed > kMaxLeftoverBytes) {
                ok = false;
                break;
            }
            platform::SrwLockGuard guard(leftoverLock_, platform::SrwLockGuard::Mode::exclusive);
            // Looked up again, because the connection may have been deleted while the lock was
            // free; the bytes are then dropped.
            auto found = rawLeftover_.find(key);
            if (found != rawLeftover_.end())
                keepRest(found->second, input, at);
            break;
        }
        if (n <= 0) {  // no progress possible
            ok = false;
            break;
        }
        std::vector<uint8_t> decoded;
        const uint8_t* frame = input.data() + at;
        size_t frameLength = static_cast<size_t>(n);
        if (callback_->onDecode(handle, frame, static_cast<uint32_t>(n), decoded) != -1) {
            frame = decoded.data();
            frameLength = decoded.size();
        }
        ok = frameLength > 0 && parseFrame(handle, key, frame, frameLength, streaming, parsed);
        // Advances by the encoded length n, not by frameLength, which may differ after decoding.
        at += static_cast<size_t>(n);
    }
    if (ok && streaming)
        ok = watchStall(handle, key, parsed > 0);
    if (!ok)
        output->deleteInstance(this, handle);
    release();
    return ok;
}

bool RemoteCall::parseFrame(Handle handle, int64_t key, const uint8_t* frame, size_t length, bool streaming,
                            size_t& parsed) {
    // A packet may also span several decoded frames, so there is a second leftover behind the one
    // for raw bytes.
    std::vector<uint8_t> joined;
    bool hasRecord = false;
    if (streaming) {
        platform::SrwLockGuard guard(leftoverLock_, platform::SrwLockGuard::Mode::exclusive);
        auto found = decodedLeftover_.find(key);
        if (found != decodedLeftover_.end()) {
            hasRecord = true;
            joined.swap(found->second);
        }
    }
    if (!joined.empty()) {
        joined.insert(joined.end(), frame, frame + length);
        frame = joined.data();
        length = joined.size();
    }
    size_t at = 0;
    while (at < length) {
        ParamPacket* packet = ParamPacket::obtain();
        if (!packet)
            return false;
        int64_t total = packet->decode(frame + at, length - at, *this);
        if (total == kDecodeNeedMore) {
            ParamPacket::release(packet);
            if (!hasRecord || length - at > kMaxLeftoverBytes)
                return false;
            platform::SrwLockGuard guard(leftoverLock_, platform::SrwLockGuard::Mode::exclusive);
            auto found = decodedLeftover_.find(key);
            if (found != decodedLeftover_.end()) {
                // If nothing was joined, the bytes lie in the caller's frame and must be copied;
                // otherwise joined is ours and its buffer is handed over.
                if (joined.empty())
                    found->second.assign(frame + at, frame + length);
                else
                    keepRest(found->second, joined, at);
            }
            return true;
        }
        if (total < 1 || !dispatch(packet, handle))
            return false;
        // Whole packets count as progress for watchStall; bytes that merely lengthen an unfinished
        // packet do not.
        ++parsed;
        at += static_cast<size_t>(total);
    }
    return true;
}

bool RemoteCall::watchStall(Handle handle, int64_t key, bool progressed) {
    int64_t now = steadyMs();
    Handle done = 0;
    bool fresh = false, overdue = false;
    {
        platform::SrwLockGuard guard(leftoverLock_, platform::SrwLockGuard::Mode::exclusive);
        auto raw = rawLeftover_.find(key);
        auto decoded = decodedLeftover_.find(key);
        // Unfinished input at either level counts as a stall. It ends when both leftovers are
        // empty.
        bool partial = (raw != rawLeftover_.end() && !raw->second.empty()) ||
                       (decoded != decodedLeftover_.end() && !decoded->second.empty());
        auto stall = stalls_.find(key);
        if (!partial) {
            if (stall != stalls_.end()) {
                done = stall->second.handle;
                stalls_.erase(stall);
            }
        } else if (stall == stalls_.end()) {
            fresh = true;
        } else if (progressed) {
            stall->second.since = now;
        } else {
            // With a limit of 10000 ms and a stall since 5000, a delivery at 15000 that completes
            // no packet is overdue, and the false returned below makes dataArrives drop the
            // connection.
            overdue = now - stall->second.since >= static_cast<int64_t>(readLimit());
        }
    }
    rostl::roIAsyncDirectOutput* lasting = output_.load(std::memory_order_acquire);
    if (done && lasting)
        lasting->releaseContext(done);
    if (fresh) {
        // The sweep closes a silent connection through a copy of its handle.
        bool timed = lasting && processTimerService();
        // Without a timer the handle stays 0. The stall is still recorded, but then it is checked
        // only when more data arrives.
        Handle kept = timed ? lasting->cloneContext(handle) : 0;
        bool stored = false;
        {
            platform::SrwLockGuard guard(leftoverLock_, platform::SrwLockGuard::Mode::exclusive);
            // The lock was free during the clone, so the connection may be gone, another stall
            // stored or the engine stopped. The copy is then given back below.
            if (rawLeftover_.count(key) && !stalls_.count(key) && !stop_.load(std::memory_order_acquire)) {
                stalls_[key] = Stall{now, kept};
                stored = true;
            }
        }
        if (!stored && kept)
            lasting->releaseContext(kept);
        if (stored && kept)
            startSweep();
    }
    return !overdue;
}

void RemoteCall::startSweep() {
    roTimerService* service = processTimerService();
    {
        platform::SpinGuard guard(sweepWord_);
        if (sweeping_ || !service)
            return;
        sweeping_ = true;  // once: the timer runs until close
    }
    retain();  // the timer's count, given back at its last call
    // A quarter of the limit, held between 10 and 1000 ms: 2000 gives 500, 20 gives 10 and 60000
    // gives 1000.
    int32_t tick = static_cast<int32_t>(std::clamp<uint32_t>(readLimit() / 4, 10, 1000));
    TimerTicket ticket = service->addTimer(tick, -1, &RemoteCall::sweepTimer, this);
    if (ticket.id == 0) {
        release();
        return;
    }
    {
        platform::SpinGuard guard(sweepWord_);
        sweepTicket_ = ticket;
    }
    if (stop_.load(std::memory_order_acquire))
        service->cancelTimer(ticket);  // close may have looked before the ticket was stored
}

void RemoteCall::sweepTimer(uint32_t, int reason, void* engine) {
    RemoteCall* self = static_cast<RemoteCall*>(engine);
    if (reason == kTimerFired)
        self->sweepStalls();
    else
        self->release();
}

void RemoteCall::sweepStalls() {
    // Held for the whole sweep, which is how close can wait for one to end by taking the same
    // lock.
    platform::CriticalSectionGuard guard(sweepLock_);
    rostl::roIAsyncDirectOutput* output = output_.load(std::memory_order_acquire);
    if (stop_.load(std::memory_order_acquire) || !output)
        return;
    int64_t now = steadyMs();
    int64_t limit = readLimit();
    std::vector<Handle> overdue;
    {
        platform::SrwLockGuard lock(leftoverLock_, platform::SrwLockGuard::Mode::exclusive);
        for (auto stall = stalls_.begin(); stall != stalls_.end();) {
            if (stall->second.handle && now - stall->second.since >= limit) {
                overdue.push_back(stall->second.handle);
                // Erased as it is collected, so that deleteInstance finds no stall and the handle
                // is released only once, below. The transport is called after the lock is free,
                // because deleteInstance takes leftoverLock_ itself.
                stall = stalls_.erase(stall);
            } else {
                ++stall;
            }
        }
    }
    for (Handle handle : overdue) {
        if (!stop_.load(std::memory_order_acquire))
            output->deleteInstance(this, handle);
        output->releaseContext(handle);
    }
}

// Hands a decoded packet on (the packet is taken); false for a packet this
// side must never receive, which drops the connection.
bool RemoteCall::dispatch(ParamPacket* packet, Handle handle) {
    uint32_t callId = packet->callId();
    // Replies never drop the connection, not even ones nobody waits for.
    if (packet->isReply() || callId == kAckCallId) {
        deliverReply(packet, handle);
        return true;
    }
    if (role_ == Role::server && callId == kHandshakeCallId) {
        ParamPacket* reply = packet->makeReply();
        ParamPacket::release(packet);
        if (!reply)
            return false;
        // Numbers the handshakes from 1; the client takes this value as its token.
        reply->putInt(static_cast<int32_t>(handshakes_.fetch_add(1) + 1));
        return sendNoWait(kHandshakeCallId, reply, handle);
    }
    // A call: only to functions of the receiving side that exist.
    bool needsReply = false;
    // Each side accepts only ids of its own range, so a server refuses calls meant for clients and
    // the reverse.
    uint32_t base = role_ == Role::server ? kClientCallBase : kServerCallBase;
    if (!isCallFor(callId, base) || !lookupCall(callId, needsReply)) {
        ParamPacket::release(packet);
        return false;
    }
    // A client's handler may itself call and wait. On the delivery thread it would hold up the
    // very input that brings its reply, so it runs on the dispatcher.
    if (role_ == Role::client)
        return queueCall(packet, handle);
    serveCall(packet, handle);
    return true;
}

void RemoteCall::serveCall(ParamPacket* packet, Handle handle) {
    packet->setConnection(static_cast<uint64_t>(handle));
    bool ran = callback_->onCall(packet->callId(), *packet, handle);
    // The acknowledgement carries the call's packet id, so a client that chose to wait is woken.
    // For a call that needs a reply none is sent here, and the same holds when onCall returned
    // false.
    if (ran && !packet->needsReply()) {
        ParamPacket* ack = ParamPacket::obtain();
        if (ack) {
            ack->putInt(static_cast<int32_t>(packet->callId()));
            ack->writeHeader(kAckCallId);
            ack->setId(packet->id());
            sendNoWait(kAckCallId, ack, handle);
        }
    }
    ParamPacket::release(packet);
}

bool RemoteCall::queueCall(ParamPacket* packet, Handle handle) {
    rostl::roIAsyncDirectOutput* output = output_.load(std::memory_order_acquire);
    platform::SrwLockGuard guard(queueLock_, platform::SrwLockGuard::Mode::exclusive);
    // Testing stop under the queue lock ensures nothing is added after the dispatcher's final
    // clean-up. A full queue also returns false, and that drops the connection.
    if (!output || queue_.size() >= kMaxQueuedCalls || stop_.load(std::memory_order_acquire)) {
        ParamPacket::release(packet);
        return false;
    }
    // The delivery's handle ends with this call: the dispatcher gets a lasting copy.
    packet->setConnection(static_cast<uint64_t>(output->cloneContext(handle)));
    queue_.push_front(packet);
    queueChanged_.wakeOne();
    return true;
}

void RemoteCall::deliverReply(ParamPacket* packet, Handle handle) {
    rostl::roIAsyncDirectOutput* output = output_.load(std::memory_order_acquire);
    if (output) {
        int64_t key = output->getInstanceId(handle);
        // While this shared lock is held the waiting caller cannot erase its record, so the
        // pointer into its stack stays valid.
        platform::SrwLockGuard guard(pendingLock_, platform::SrwLockGuard::Mode::shared);
        auto inner = pending_.find(key);
        if (inner != pending_.end()) {
            auto found = inner->second.find(packet->id());
            if (found != inner->second.end()) {
                PendingCall* call = found->second;
                call->lock.lockExclusive();
                if (!call->done && !call->reply) {
                    call->reply = packet;
                    // The caller owns the packet now; clearing the pointer keeps the release at
                    // the end from freeing it.
                    packet = nullptr;
                    call->done = true;
                    call->answered.wakeAll();
                }
                call->lock.unlockExclusive();
            }
        }
    }
    ParamPacket::release(packet);  // unknown, late or second replies are dropped
}

} // namespace mrvm::rcp
