#include "debug/debuggee_client.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "debug/view_support.h"
#include "debug/thread_control.h"
#include "natives/system/named_pipes.h"
#include "platform/descriptor_poll.h"
#include "platform/files.h"
#include "platform/local_sockets.h"
#include "platform/net.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/system.h"
#include "platform/thread.h"
#include "runtime/core/build_profile.h"
#include "runtime/core/context.h"
#include "runtime/core/runtime.h"
#include "runtime/core/thread_registry.h"
#include "runtime/loader/launcher.h"
#include "runtime/loader/native_handles.h"

namespace mrvm {

namespace {

constexpr char kGreeting[] = "MDEBUGGEE_V1 HELO\n";
constexpr char kGreetingAnswer[] = "MDEBUG_CLIENT_V1 RECV\n";
constexpr char kPortFailure[] = "mdbg:can't open debug port\n";
constexpr size_t kReadChunk = 1024;
constexpr size_t kGreetingRead = 1023;
// A connection that has not greeted by then is closed. The TCP port waits
// for the greetings of its connections side by side, at most this many.
constexpr int32_t kGreetingLimitMs = 5000;
constexpr size_t kMaxWaitingConnections = 64;

bool isGreeting(const uint8_t* bytes, int64_t got) {
    return got == int64_t(sizeof kGreeting - 1) && std::memcmp(bytes, kGreeting, sizeof kGreeting - 1) == 0;
}

// The one read of a greeting: it must come whole.
bool readsGreeting(int fd) {
    uint8_t chunk[kGreetingRead];
    int64_t got;
    do {
        got = platform::receiveBytes(fd, chunk, kGreetingRead, false);
    } while (got < 0 && platform::classifySocketError(int(-got)) == platform::kErrorInterrupted);
    return isGreeting(chunk, got);
}

// The accepted TCP connection of a session.
class SocketChannel final : public DebugChannel {
public:
    explicit SocketChannel(int fd) : fd_(fd) {}
    ~SocketChannel() override { platform::shutdownAndClose(fd_); }

    int64_t read(uint8_t* out, size_t n) override {
        int64_t got;
        do {
            got = platform::receiveBytes(fd_, out, n, false);
        } while (got < 0 && platform::classifySocketError(int(-got)) == platform::kErrorInterrupted);
        return got;
    }
    bool write(const uint8_t* bytes, size_t n) override {
        while (n > 0) {
            int64_t put = platform::sendBytes(fd_, bytes, n);
            if (put < 0 && platform::classifySocketError(int(-put)) == platform::kErrorInterrupted)
                continue;
            if (put <= 0)
                return false;
            bytes += put;
            n -= size_t(put);
        }
        return true;
    }
    void shutdown() override { platform::shutdownSocket(fd_, 2); }
    // An interrupted wait answers no: the caller waits again.
    bool awaitInput(int32_t milliseconds) override {
        int32_t ready = platform::waitSocket(fd_, milliseconds, platform::kReadable);
        return ready > 0 || (ready < 0 && platform::classifySocketError(-ready) != platform::kErrorInterrupted);
    }

private:
    int fd_;
};

// The debugger's pair of named pipes: the agent reads "MDEBUG_READ_<n>"
// and writes "MDEBUG_WRITE_<n>". Numbers of the pipe table; 0 once closed.
class PipeChannel final : public DebugChannel {
public:
    ~PipeChannel() override { shutdown(); }

    int64_t read(uint8_t* out, size_t n) override {
        int64_t got = readNamedPipe(readPipe.load(), out, int32_t(n));
        return got > 0 ? got : -1;
    }
    bool write(const uint8_t* bytes, size_t n) override {
        while (n > 0) {
            int32_t part = int32_t(n > 0x40000000 ? 0x40000000 : n);
            if (writeNamedPipe(writePipe.load(), bytes, part) != part)
                return false;
            bytes += part;
            n -= size_t(part);
        }
        return true;
    }
    // Closing wakes a read or an open blocked on the pipe; each number is
    // closed once, since a closed number is given out again.
    void shutdown() override {
        for (std::atomic<int64_t>* pipe : {&readPipe, &writePipe})
            if (int64_t number = pipe->exchange(0))
                closeNamedPipe(number);
    }

    std::atomic<int64_t> readPipe{0};
    std::atomic<int64_t> writePipe{0};
};

constexpr int32_t kAttachChannel = 33276;
constexpr char kAttachPrefix[] = "mdbg_attach_";

// Attach pipes of runs that ended without taking theirs away (killed):
// sockets whose name's lock nobody holds go, with their lock files.
void sweepStaleAttachPipes(const std::string& folder, const std::string& locks, const std::string& own) {
    std::unique_ptr<platform::FolderListing> listing = platform::FolderListing::open(folder);
    if (!listing)
        return;
    std::vector<std::string> names;
    std::string name;
    int32_t mode;
    while (listing->next(name, mode))
        if (name.rfind(kAttachPrefix, 0) == 0 && name != own)
            names.push_back(name);
    listing.reset();
    for (const std::string& stale : names) {
        std::string lock = locks + "/" + stale;
        int fd = platform::lockFileExclusive(lock);
        if (fd < 0)
            continue;  // its run goes on
        platform::removeLocalSocket(folder + "/" + stale);
        platform::removeFile(lock);
        platform::closeFile(fd);
    }
}

// The agent of this run, for the hooks that reach it without a runtime.
std::atomic<MDebuggeeClient*> activeAgent{nullptr};

// The agent that holds the debug-text channel. traceAgentLock is held while
// a text is handed over, so that the agent cannot go away meanwhile; it is
// taken before an agent's traceLock_.
std::mutex traceAgentLock;
MDebuggeeClient* traceAgent = nullptr;

// The debug-text sink while an agent traces: the console keeps the text,
// and the agent queues it for the debugger.
void forwardNativeTrace(const char* text) {
    std::fputs(text, stderr);
    std::lock_guard lock(traceAgentLock);
    if (traceAgent)
        traceAgent->queueNativeTrace(text);
}

void appendThreadRecord(std::string& out, Context& context, bool sender, const Value* exception, bool withStack) {
    char head[64];
    std::snprintf(head, sizeof head, "{\"id\":%" PRIu64 ",\"name\":", context.threadId);
    out += head;
    appendJsonText(out, std::string_view(context.threadName.data ? context.threadName.data : "",
                                           context.threadName.data ? context.threadName.length : 0));
    bool paused = context.waitingForDebugger.load() != 0;
    out += paused ? ",\"interrupt\":true" : ",\"interrupt\":false";
    if (sender && paused)
        out += ",\"sender\":true";
    appendThreadDetails(out, context, exception, withStack);
    out += '}';
}

// Pins each context: it outlives the registry lock.
void collectContext(Context* context, void* data) {
    context->addExternal();
    static_cast<std::vector<Context*>*>(data)->push_back(context);
}

} // namespace

MDebuggeeClient::~MDebuggeeClient() { stopDebugger(); }

// ---------------------------------------------------------------------------
// Sending

// Each frame goes to the session that was open when it was made: one made
// as a session ends is dropped rather than reaching the next.
void MDebuggeeClient::sendDebugFrame(uint16_t command, uint64_t tag, const char* body, uint32_t length) {
    uint64_t session = openSession_.load();
    if (session == DebugSendQueue::kCurrentSession)
        return;
    std::string frame = encodeDebugFrame(command, tag, std::string_view(body ? body : "", body ? length : 0));
    queue_.queue(frame.data(), frame.size(), session);
}

void MDebuggeeClient::sendMessageEvent(uint16_t command, const char* key, const char* text, bool waitForDelivery) {
    uint64_t session = openSession_.load();
    if (session == DebugSendQueue::kCurrentSession)
        return;
    std::string body = "{\"";
    body += key;
    body += "\":";
    appendJsonText(body, text ? text : "nilptr");
    body += '}';
    std::string frame = encodeDebugFrame(command, kNoThreadTag, body);
    if (waitForDelivery)
        queue_.queueAndWait(frame.data(), frame.size(), session);
    else
        queue_.queue(frame.data(), frame.size(), session);
}

void MDebuggeeClient::postMessage(const char* text) { sendMessageEvent(kDebugMessage, "message", text, true); }

void MDebuggeeClient::postGcMessage(const char* text) { sendMessageEvent(kDebugGcMessage, "message", text, true); }

void MDebuggeeClient::queueNativeTrace(const char* text) {
    if (!connected_.load() || !text)
        return;
    std::lock_guard lock(traceLock_);
    if (traceStopping_)
        return;
    traceTexts_.emplace_back(text);
    traceCondition_.notify_one();
}

// One agent at a time takes the channel; a second one in the same process
// (tests) leaves it to the first.
void MDebuggeeClient::startNativeTrace() {
    {
        std::lock_guard agentLock(traceAgentLock);
        if (traceAgent)
            return;
        {
            std::lock_guard lock(traceLock_);
            if (traceStopping_)
                return;
        }
        traceAgent = this;
        setDebugTextSink(forwardNativeTrace);
    }
    traceThread_ = std::thread([this] { runNativeTrace(); });
}

// Each text waits until it is written, so that traces keep their order
// with the events of the thread that wrote them out.
void MDebuggeeClient::runNativeTrace() {
    std::unique_lock lock(traceLock_);
    for (;;) {
        traceCondition_.wait(lock, [&] { return traceStopping_ || !traceTexts_.empty(); });
        if (traceStopping_)
            return;
        std::string text = std::move(traceTexts_.front());
        traceTexts_.pop_front();
        lock.unlock();
        sendMessageEvent(kDebugMessage, "nativetrace", text.c_str(), true);
        lock.lock();
    }
}

// For all threads the contexts are pinned under the registry lock and each
// context's waitLock is taken only after it is released: a stopping thread
// holds its waitLock while it reports, and its report must not wait for the
// registry.
void MDebuggeeClient::sendThreadsEvent(Context* context, const Value* exception, int32_t action, bool withStack) {
    if (!connected_.load()) {
        // A thread that stops (a step or pause left over from a session
        // that ended) with nobody to resume it goes on at once. It reports
        // itself under its own waitLock, so its step fields are its own.
        // An unhandled exception's hold stays as it is.
        if (context && action != kThreadsEventException && context->waitingForDebugger.load() &&
            context->threadId == platform::currentThreadId()) {
            context->stepMode = 0;
            context->stopRequested.store(0);
        }
        return;
    }
    uint64_t tag = context ? context->threadId : 0;
    std::string body = threadsEventBody(context, exception, action, withStack);
    sendDebugFrame(kDebugThreads, tag, body.data(), uint32_t(body.size()));
}

std::string MDebuggeeClient::threadsEventBody(Context* context, const Value* exception, int32_t action,
                                              bool withStack) {
    std::string body = "{\"error\":0,\"threads\":[";
    if (context) {
        objectIds_.threadReported(context->threadId);
        if (exception)
            postMessage(exceptionMessage(*context, *exception).c_str());
        appendThreadRecord(body, *context, true, exception, withStack);
    } else {
        std::vector<Context*> contexts;
        threadRegistry.forEachContext(collectContext, &contexts);
        bool first = true;
        for (Context* found : contexts) {
            found->waitLock.lockExclusive();
            if (!first)
                body += ',';
            first = false;
            appendThreadRecord(body, *found, false, nullptr, false);
            found->waitLock.unlockExclusive();
            found->dropExternal();
        }
    }
    char tail[32];
    std::snprintf(tail, sizeof tail, "],\"action\":%d}", int(action));
    body += tail;
    return body;
}

// ---------------------------------------------------------------------------
// Start-up and shutdown

void MDebuggeeClient::waitForDebuggee(uint32_t optionBits, int32_t number) {
    debuggingOn_ = optionBits != 0;
    profileRun_ = (optionBits & kOptionProfile) != 0;
    tcp_ = (optionBits & kOptionDebugTcp) != 0;
    // Without a channel number, in every run, a debugger may come later
    // through the attach pipe. When none can, nothing waits for one.
    if (number == 0) {
        if (!offerAttachPipe())
            endSessionThread();
        return;
    }
    channelNumber_ = number;
    startWriter();
    sessionThread_ = std::thread([this] { threadDebug(); });
    if (!debuggingOn_)
        return;
    std::unique_lock lock(connectLock_);
    connectCondition_.wait(lock, [&] { return greeted_ || sessionGone_; });
    if (!greeted_) {
        lock.unlock();
        std::fputs(kPortFailure, stdout);
        platform::exitProcess(0);
    }
}

// Without a debugger the frame is not sent. A run that offers the attach
// pipe then waits for the command of a debugger that comes; the others go on.
void MDebuggeeClient::waitForStart() {
    std::unique_lock lock(connectLock_);
    if (!debuggingOn_)
        return;
    uint64_t session = sessionCount_;
    release24_ = false;
    if (connected_.load())
        sendDebugFrame(kDebugProgramEnd, 0, nullptr, 0);
    else if (!attachOffered_)
        return;
    connectCondition_.wait(
        lock, [&] { return release24_ || sessionCount_ != session || sessionGone_ || stopping_.load(); });
    release24_ = false;
}

void MDebuggeeClient::waitForEnd() {
    std::unique_lock lock(connectLock_);
    if (!debuggingOn_ || !connected_.load())
        return;
    uint64_t session = sessionCount_;
    release24_ = false;
    sendDebugFrame(kDebugProgramEnd, 0, nullptr, 0);
    connectCondition_.wait(lock, [&] { return release24_ || sessionCount_ != session || stopping_.load(); });
    release24_ = false;
}

void MDebuggeeClient::moduleLoaded(const char* path, bool hasDebugTables) {
    std::unique_lock lock(connectLock_);
    if (!connected_.load())
        return;
    std::string body = "{\"module\":";
    appendJsonText(body, path ? path : "nilptr");
    body += hasDebugTables ? ",\"symbol\":true}" : ",\"symbol\":false}";
    uint64_t session = sessionCount_;
    release30_ = false;
    sendDebugFrame(kDebugModuleLoaded, kNoThreadTag, body.data(), uint32_t(body.size()));
    connectCondition_.wait(lock, [&] { return release30_ || sessionCount_ != session || stopping_.load(); });
    release30_ = false;
}

void MDebuggeeClient::stopDebugger() {
    if (stopping_.load())
        return;
    {
        std::lock_guard agentLock(traceAgentLock);
        if (traceAgent == this) {
            setDebugTextSink(nullptr);
            traceAgent = nullptr;
        }
        std::lock_guard lock(traceLock_);
        traceStopping_ = true;
        traceTexts_.clear();
        traceCondition_.notify_all();
    }
    {
        // No writer starts from here on: a running one is stopped below.
        std::lock_guard lock(transportLock_);
        writerClosed_ = true;
    }
    queue_.stop();
    {
        std::lock_guard lock(connectLock_);
        stopping_.store(true);
        connectCondition_.notify_all();
    }
    {
        std::lock_guard lock(transportLock_);
        if (listener_ > 0)
            platform::shutdownSocket(listener_, 2);
        if (attachListener_ >= 0)
            platform::shutdownSocket(attachListener_, 2);
        if (channel_)
            channel_->shutdown();
    }
    if (sessionThread_.joinable())
        sessionThread_.join();
    waitForCollectTasks();
    if (writerThread_.joinable())
        writerThread_.join();
    // Its last send ended when the writer stopped.
    if (traceThread_.joinable())
        traceThread_.join();
}

// ---------------------------------------------------------------------------
// Sessions

bool MDebuggeeClient::startWriter() {
    std::lock_guard lock(transportLock_);
    if (writerClosed_)
        return false;
    if (!writerThread_.joinable()) {
        writerThread_ = std::thread([this] { queue_.runWriter(); });
        // A session must not queue its greeting answer before the writer takes it.
        queue_.awaitWriter();
    }
    return true;
}

void MDebuggeeClient::endSessionThread() {
    std::lock_guard lock(connectLock_);
    sessionGone_ = true;
    connectCondition_.notify_all();
}

// A listener on the loopback address at the channel number, kept for the
// whole run: a debugger that connects while a session still runs (one that
// comes back as it leaves) waits in the backlog for the next session.
// Between sessions every connection of this process's user is accepted and
// waits for its greeting beside the others (see waiting_); the first to
// greet, in the order they came, is the session's. A port that cannot be
// bound or listened on ends the process.
DebugChannel* MDebuggeeClient::acceptDebugger() {
    if (!tcp_)
        return connectPipes();
    for (;;) {
        int fd;
        {
            std::lock_guard lock(transportLock_);
            if (stopping_.load())
                return nullptr;
            fd = listener_;
        }
        if (fd <= 0) {
            fd = platform::openSocket(platform::SocketKind::stream);
            if (fd < 0)
                return nullptr;
            platform::setOption(fd, platform::SocketOption::reuseAddress, 1);
            platform::Ipv4Endpoint at = platform::endpointOf("127.0.0.1", channelNumber_);
            if (channelNumber_ < 1 || channelNumber_ > 65535 || platform::bindSocket(fd, at) < 0 ||
                platform::listenSocket(fd, 64) < 0) {
                platform::shutdownAndClose(fd);
                std::fputs(kPortFailure, stdout);
                platform::exitProcess(0);
            }
            std::lock_guard lock(transportLock_);
            if (stopping_.load()) {
                platform::shutdownAndClose(fd);
                return nullptr;
            }
            listener_ = fd;
        }

        if (DebugChannel* greeted = takeGreeting())
            return greeted;
        int32_t wait = expireSilentConnections();
        // The listener is asked for connections while there is room; its
        // shutdown (the agent's stop) ends the wait either way. Bytes on a
        // waiting connection end it too.
        std::vector<platform::PolledDescriptor> polled;
        polled.push_back({fd, waiting_.size() < kMaxWaitingConnections ? platform::kPollReadable : uint8_t(0)});
        for (const WaitingConnection& connection : waiting_)
            polled.push_back({connection.fd, platform::kPollReadable});
        if (platform::pollDescriptors(polled.data(), polled.size(), wait) <= 0 || !polled[0].found)
            continue;
        int accepted = platform::acceptSocket(fd);
        if (accepted < 0) {
            if (platform::classifySocketError(-accepted) == platform::kErrorInterrupted)
                continue;
            return nullptr;
        }
        if (!platform::peerIsOwnUser(accepted)) {
            // Another user's process is turned away like a wrong greeting.
            platform::shutdownAndClose(accepted);
            continue;
        }
        // Replies are small and the debugger waits for each: no Nagle delay.
        platform::setOption(accepted, platform::SocketOption::tcpNoDelay, 1);
        waiting_.push_back({accepted, std::chrono::steady_clock::now() + std::chrono::milliseconds(kGreetingLimitMs)});
    }
}

std::vector<uint8_t> MDebuggeeClient::waitingInput() {
    std::vector<platform::PolledDescriptor> polled;
    for (const WaitingConnection& connection : waiting_)
        polled.push_back({connection.fd, platform::kPollReadable});
    std::vector<uint8_t> arrived(waiting_.size(), 0);
    if (!polled.empty() && platform::pollDescriptors(polled.data(), polled.size(), 0) > 0)
        for (size_t i = 0; i < polled.size(); ++i)
            arrived[i] = polled[i].found != 0;
    return arrived;
}

// Reads what came on the waiting connections, in the order they came, up to
// the first greeting; the others that sent something go. What came is read
// even when its limit is over by now: it came in time.
DebugChannel* MDebuggeeClient::takeGreeting() {
    std::vector<uint8_t> arrived = waitingInput();
    DebugChannel* greeted = nullptr;
    std::vector<WaitingConnection> kept;
    for (size_t i = 0; i < waiting_.size(); ++i) {
        const WaitingConnection& connection = waiting_[i];
        if (!arrived[i] || greeted) {
            kept.push_back(connection);
        } else if (readsGreeting(connection.fd)) {
            greeted = new SocketChannel(connection.fd);
        } else {
            platform::shutdownAndClose(connection.fd);  // a wrong greeting, or gone
        }
    }
    waiting_.swap(kept);
    return greeted;
}

int32_t MDebuggeeClient::expireSilentConnections() {
    if (waiting_.empty())
        return -1;
    std::vector<uint8_t> arrived = waitingInput();
    auto now = std::chrono::steady_clock::now();
    int32_t wait = -1;
    std::vector<WaitingConnection> kept;
    for (size_t i = 0; i < waiting_.size(); ++i) {
        const WaitingConnection& connection = waiting_[i];
        if (!arrived[i] && now >= connection.deadline) {
            platform::shutdownAndClose(connection.fd);
            continue;
        }
        kept.push_back(connection);
        if (!arrived[i]) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(connection.deadline - now).count();
            wait = wait < 0 ? int32_t(left) : std::min(wait, int32_t(left));
        }
    }
    waiting_.swap(kept);
    return wait;
}

// The pipes the debugger made for the channel number: the agent waits for
// each to appear. Null when a pipe cannot be opened, or at shutdown.
DebugChannel* MDebuggeeClient::connectPipes() {
    auto channel = std::make_unique<PipeChannel>();
    std::string suffix = std::to_string(channelNumber_);
    {
        std::lock_guard lock(transportLock_);
        if (stopping_.load())
            return nullptr;
        channel_ = channel.get();  // shutdown closes the pipes being opened
        // Kept past the launcher's closing of the pipes: the agent still
        // sends at shutdown, and closes them itself.
        channel->readPipe = createNamedPipe("MDEBUG_READ_" + suffix, true, true);
        channel->writePipe = createNamedPipe("MDEBUG_WRITE_" + suffix, true, true);
    }
    bool opened = channel->readPipe.load() && channel->writePipe.load() &&
                  openNamedPipe(channel->readPipe.load(), true) && openNamedPipe(channel->writePipe.load(), false);
    std::lock_guard lock(transportLock_);
    channel_ = nullptr;
    return opened && !stopping_.load() ? channel.release() : nullptr;
}

// "mdbg_attach_<pid>" in the pipe folder, listening, its name locked as a
// named pipe's; both files are listed to go with the process however it
// ends, and runs killed before are swept. The attach thread waits on it. It
// stays out of the program's pipe table, whose numbers are the program's own.
bool MDebuggeeClient::offerAttachPipe() {
    std::string folder;
    std::string locks;
    std::string name = kAttachPrefix + std::to_string(platform::currentProcessId());
    if (!pipeFolder(folder) || !validPipeName(folder, name) || !pipeLockFolder(folder, locks) ||
        !platform::localPathFits(locks.size() + 1 + name.size()))
        return false;
    sweepStaleAttachPipes(folder, locks, name);
    std::string lock = locks + "/" + name;
    std::string path = folder + "/" + name;
    int lockFd = platform::lockFileExclusive(lock);
    int lockListing = lockFd >= 0 ? platform::removeAtProcessEnd(lock) : -1;
    int listing = lockFd >= 0 ? platform::removeAtProcessEnd(path) : -1;
    int fd = lockFd >= 0 ? platform::listenLocal(path) : platform::kNoDescriptor;
    if (fd < 0) {
        platform::forgetAtProcessEnd(listing);
        platform::forgetAtProcessEnd(lockListing);
        if (lockFd >= 0) {
            platform::removeFile(lock);
            platform::closeFile(lockFd);
        }
        return false;
    }
    attachPath_ = std::move(path);
    attachLock_ = std::move(lock);
    attachListings_ = {listing, lockListing};
    attachLockFd_ = lockFd;
    attachListener_ = fd;
    attachOffered_ = true;
    sessionThread_ = std::thread([this] { attachThroughPipe(); });
    return true;
}

void MDebuggeeClient::closeAttachPipe() {
    std::lock_guard lock(transportLock_);
    if (attachListener_ < 0)
        return;
    platform::removeLocalSocket(attachPath_);
    platform::removeFile(attachLock_);
    for (int listing : attachListings_)
        platform::forgetAtProcessEnd(listing);
    platform::closeFile(std::exchange(attachListener_, -1));
    platform::closeFile(std::exchange(attachLockFd_, -1));
}

// The first client of this user reads "MDONE"; the pipe goes then, and the
// agent expects the debugger on the channel of the attach number. At the
// agent's stop the wait ends and the pipe goes too.
void MDebuggeeClient::attachThroughPipe() {
    int client = platform::acceptOwnUser(attachListener_);
    bool attached = client >= 0 && platform::socketSend(client, "MDONE", 5) == 5;
    if (client >= 0)
        platform::closeFile(client);
    closeAttachPipe();
    if (!attached || stopping_.load() || !startWriter()) {
        endSessionThread();
        return;
    }
    channelNumber_ = kAttachChannel;
    threadDebug();
}

void MDebuggeeClient::threadDebug() {
    startNativeTrace();
    while (!stopping_.load()) {
        std::unique_ptr<DebugChannel> channel(acceptDebugger());
        if (!channel)
            break;
        {
            std::lock_guard lock(transportLock_);
            if (stopping_.load())
                break;
            channel_ = channel.get();
        }
        // A TCP connection comes greeted; the pipes' greeting is read here.
        if (tcp_ || receiveGreeting(*channel))
            serveSession(*channel);
        std::lock_guard lock(transportLock_);
        channel_ = nullptr;
    }
    {
        std::lock_guard lock(transportLock_);
        if (listener_ > 0)
            platform::shutdownAndClose(std::exchange(listener_, 0));
    }
    for (const WaitingConnection& connection : waiting_)
        platform::shutdownAndClose(connection.fd);
    waiting_.clear();
    endSessionThread();
}

// The greeting must come whole in the first read; anything else closes the
// channel.
bool MDebuggeeClient::receiveGreeting(DebugChannel& channel) {
    uint8_t chunk[kGreetingRead];
    if (!channel.awaitInput(kGreetingLimitMs))
        return false;
    return isGreeting(chunk, channel.read(chunk, kGreetingRead));
}

// After the greeting the session reads frames until the debugger goes.
void MDebuggeeClient::serveSession(DebugChannel& channel) {
    uint8_t chunk[kReadChunk];
    int64_t got;
    // The session's first frames go ahead of any other thread's, and the
    // session is open before the debugger can read them: a thread that
    // hears of it through the debugger (the program's end, after "go")
    // must find it connected and send into it.
    std::string first(kGreetingAnswer, sizeof kGreetingAnswer - 1);
    first += encodeDebugFrame(kDebugThreads, 0, threadsEventBody(nullptr, nullptr, kThreadsEventState, false));
    if (profileRun_)
        first += encodeDebugFrame(kDebugReleaseStart, 0, {});
    queue_.beginSession(&channel, first, [this](uint64_t session) {
        openSession_.store(session);
        connected_.store(true);
    });
    // Start-up goes on only now, so that the debugger reads these first.
    {
        std::lock_guard lock(connectLock_);
        greeted_ = true;
        connectCondition_.notify_all();
    }

    reader_.clear();
    for (;;) {
        // Connections still waiting for their greeting go when their limit
        // is over, also while a session runs.
        int32_t wait = expireSilentConnections();
        if (wait >= 0 && !channel.awaitInput(wait))
            continue;
        if ((got = channel.read(chunk, sizeof chunk)) <= 0)
            break;
        reader_.feed(chunk, size_t(got), *this);
    }

    {
        std::lock_guard lock(connectLock_);
        openSession_.store(DebugSendQueue::kCurrentSession);
        connected_.store(false);
        ++sessionCount_;
        connectCondition_.notify_all();
    }
    // Nobody is left to resume what the debugger held.
    resumeHeldThreads();
    queue_.endSession();
    reader_.clear();
    objectIds_.clear();
}

void MDebuggeeClient::frame(uint16_t command, uint64_t tag, JsonEntry* request) {
    dispatchDebugCommand(command, tag, request);
}

// Dropped input is told to the debugger; the session goes on.
void MDebuggeeClient::dropped(const char* reason) { sendMessageEvent(kDebugMessage, "message", reason, false); }

// ---------------------------------------------------------------------------
// Commands

// Numbers without a handler are ignored without a reply. Thread control,
// breakpoints and stepping live in thread_control.cpp, the inspection
// commands in view_commands.cpp. Quillon's agent has neither the object
// graph (47) nor the exception-stop mode (48): both are ignored there.
constexpr bool kGraphAndExceptionStop = !kQuillon;

const std::array<MDebuggeeClient::CommandHandler, kDebugLastCommand + 1> MDebuggeeClient::kCommandTable = [] {
    std::array<CommandHandler, kDebugLastCommand + 1> table{};
    table[kDebugThreadCount] = &MDebuggeeClient::commandThreadCount;
    table[kDebugProgramEnd] = &MDebuggeeClient::commandReleaseProgram;
    table[kDebugModuleLoaded] = &MDebuggeeClient::commandModuleAcknowledged;
    table[kDebugTerminate] = &MDebuggeeClient::commandTerminate;
    table[kDebugReleaseStart] = &MDebuggeeClient::commandReleaseStart;
    table[kDebugPause] = &MDebuggeeClient::commandPause;
    table[kDebugResume] = &MDebuggeeClient::commandResume;
    table[kDebugStepInto] = &MDebuggeeClient::commandStepInto;
    table[kDebugStepOver] = &MDebuggeeClient::commandStepOver;
    table[kDebugStepOut] = &MDebuggeeClient::commandStepOut;
    table[kDebugBreakpoint] = &MDebuggeeClient::commandBreakpoint;
    table[kDebugLocals] = &MDebuggeeClient::commandLocals;
    table[kDebugWatchNames] = &MDebuggeeClient::commandWatchNames;
    table[kDebugRenderValue] = &MDebuggeeClient::commandRenderValue;
    table[kDebugEvaluateWatch] = &MDebuggeeClient::commandEvaluateWatch;
    table[kDebugHeapStatistics] = &MDebuggeeClient::commandHeapStatistics;
    table[kDebugCollect] = &MDebuggeeClient::commandCollect;
    table[kDebugClassCensus] = &MDebuggeeClient::commandClassCensus;
    table[kDebugProfile] = &MDebuggeeClient::commandProfile;
    table[kDebugArmMemoryLookup] = &MDebuggeeClient::commandArmMemoryLookup;
    table[kDebugReadMemory] = &MDebuggeeClient::commandReadMemory;
    if (kGraphAndExceptionStop) {
        table[kDebugObjectGraph] = &MDebuggeeClient::commandObjectGraph;
        table[kDebugExceptionStop] = &MDebuggeeClient::commandExceptionStop;
    }
    return table;
}();

void MDebuggeeClient::dispatchDebugCommand(uint32_t command, uint64_t tag, JsonEntry* request) {
    if (command > kDebugLastCommand)
        return;
    if (CommandHandler handler = kCommandTable[command])
        (this->*handler)(tag, request);
}

void MDebuggeeClient::commandThreadCount(uint64_t, JsonEntry*) {
    char body[48];
    int length = std::snprintf(body, sizeof body, "{\"error\":0,\"count\":%d}", int32_t(threadRegistry.count()));
    sendDebugFrame(kDebugThreadCount, 0, body, uint32_t(length));
}

void MDebuggeeClient::commandReleaseProgram(uint64_t, JsonEntry*) {
    std::lock_guard lock(connectLock_);
    release24_ = true;
    connectCondition_.notify_all();
}

void MDebuggeeClient::commandModuleAcknowledged(uint64_t, JsonEntry*) {
    std::lock_guard lock(connectLock_);
    release30_ = true;
    connectCondition_.notify_all();
}

// At once: no unwinding, no exit handlers, no flushing.
void MDebuggeeClient::commandTerminate(uint64_t, JsonEntry*) { std::_Exit(1); }

void MDebuggeeClient::commandReleaseStart(uint64_t, JsonEntry*) {
    {
        std::lock_guard lock(connectLock_);
        connectCondition_.notify_all();
    }
    sendDebugFrame(kDebugReleaseStart, 0, nullptr, 0);
}

// ---------------------------------------------------------------------------
// The launcher's entries

namespace {

// The hook the agent replaced, given back when it stops.
decltype(ContextHooks::sendThreadsEvent) previousThreadsHook = nullptr;

void startAgent(Runtime* runtime, Context*, uint32_t optionBits, int32_t number) {
    auto* agent = new MDebuggeeClient(runtime);
    activeAgent.store(agent);
    runtime->setDebugger(agent);
    previousThreadsHook = contextHooks().sendThreadsEvent;
    contextHooks().sendThreadsEvent = [](Context* context, const Value* exception, int32_t action) {
        if (MDebuggeeClient* agent = activeAgent.load())
            agent->sendThreadsEvent(context, exception, action);
    };
    agent->waitForDebuggee(optionBits, number);
}

void waitForAgentStart(Runtime*) {
    if (MDebuggeeClient* agent = activeAgent.load())
        agent->waitForStart();
}

void waitForAgentEnd(Runtime*) {
    if (MDebuggeeClient* agent = activeAgent.load())
        agent->waitForEnd();
}

void postAgentGcMessage(Runtime*, const char* text) {
    if (MDebuggeeClient* agent = activeAgent.load())
        agent->postGcMessage(text);
}

void stopAgent(Runtime* runtime) {
    MDebuggeeClient* agent = activeAgent.load();
    if (!agent)
        return;
    agent->stopDebugger();
    contextHooks().sendThreadsEvent = previousThreadsHook;
    runtime->setDebugger(nullptr);
    activeAgent.store(nullptr);
    delete agent;
}

} // namespace

void installDebuggerAgent() {
    launchServices.startDebugger = startAgent;
    launchServices.waitForDebuggerStart = waitForAgentStart;
    launchServices.waitForDebuggerEnd = waitForAgentEnd;
    launchServices.postGcMessage = postAgentGcMessage;
    launchServices.stopDebugger = stopAgent;
}

} // namespace mrvm
