// The in-process debugger agent: the runtime's end of a debug session.
//
// The launcher starts it from the command-line options: "-mdbn:<port>"
// listens on that TCP port of the loopback address, "-mdbg:<n>" connects to
// the debugger's named pipes "MDEBUG_READ_<n>" and "MDEBUG_WRITE_<n>"; both
// hold start-up until a debugger has sent the greeting. A run without a
// number (no option, "-gp", "-mdbg:0", "-mdbn:0") offers the attach pipe
// "mdbg_attach_<pid>" instead: a debugger that connects reads "MDONE" and is
// then expected on the channel of number 33276. With an option, the program
// starts only once such a debugger has sent command 24. A session runs on
// its own thread: it reads frames (debug_frames.h) and dispatches each
// command in order; events and replies go out through one writer
// (debug_send_queue.h). When the debugger goes away the agent waits for the
// next one, until shutdown.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "debug/debug_frames.h"
#include "debug/debug_send_queue.h"
#include "debug/view_frames.h"
#include "debug/view_render.h"
#include "runtime/core/debugger_port.h"

namespace mrvm {

class Context;
class Runtime;
struct Value;

// Frame commands the agent itself sends or serves.
enum DebugCommandNumber : uint16_t {
    kDebugThreads = 1,
    kDebugPause = 1,
    kDebugResume = 2,
    kDebugStepInto = 3,
    kDebugStepOver = 4,
    kDebugStepOut = 5,
    kDebugBreakpoint = 6,
    kDebugThreadCount = 15,
    kDebugLog = 21,
    kDebugProgramEnd = 24,
    kDebugMessage = 26,
    kDebugModuleLoaded = 30,
    kDebugGcMessage = 33,
    kDebugTerminate = 34,
    kDebugReleaseStart = 43,
    kDebugExceptionStop = 48,
    kDebugLastCommand = 48,
};

// Inspection commands and the replies only the agent sends.
enum DebugInspectCommand : uint16_t {
    kDebugLocals = 18,
    kDebugHeapStatistics = 19,
    kDebugCollect = 20,
    kDebugWatchNames = 23,
    kDebugRenderValue = 27,
    kDebugClassCensus = 28,
    kDebugEvaluateWatch = 29,
    kDebugArmMemoryLookup = 31,
    kDebugReadMemory = 32,
    kDebugProfile = 45,
    kDebugProfileReport = 46,
    kDebugObjectGraph = 47,
    kDebugObjectGraphLength = 49,
};

class MDebuggeeClient final : public DebuggerPort, private DebugFrameReader::Sink {
public:
    explicit MDebuggeeClient(Runtime* runtime = nullptr) : runtime_(runtime) {}
    ~MDebuggeeClient() override;

    bool connected() const override { return connected_.load(); }
    // Event 26 {"message"}; waits until it is written.
    void postMessage(const char* text) override;
    // Event 33 {"message"}; waits until it is written.
    void postGcMessage(const char* text) override;
    void sendDebugFrame(uint16_t command, uint64_t tag, const char* body, uint32_t length) override;
    // Frame 30 {"module", "symbol"}; waits for command 30 or the session's end.
    void moduleLoaded(const char* path, bool hasDebugTables) override;

    Runtime* runtime() const { return runtime_; }
    void setRuntime(Runtime* runtime) { runtime_ = runtime; }

    // Start-up from the option bits (1 "-mdbg:", 2 "-mdbn:", 4 "-gp") and
    // the option number: with a channel number, serves it and, with an
    // option bit, returns once a debugger has completed the greeting. A port
    // that cannot be served ends the process with "mdbg:can't open debug
    // port" and exit code 0. Without a number, offers the attach pipe and
    // returns at once.
    void waitForDebuggee(uint32_t optionBits, int32_t number);
    // Before the program starts, with an option: sends frame 24 to a
    // connected debugger and waits until it answers with command 24 or its
    // session ends. Without a debugger the frame is not sent; a run that
    // offers the attach pipe waits for a debugger to come and send command
    // 24 (or leave), the others go on.
    void waitForStart();
    // After the program has ended, with an option and a debugger: sends
    // frame 24 and waits until the debugger answers with command 24 or the
    // session ends.
    void waitForEnd();
    // Shutdown: lets queued output go out, closes the channel and the
    // listener, and waits for the session and the writer to end.
    void stopDebugger();

    // Event 1 for one context (the caller holds its waitLock, or its thread
    // runs no merle code) or, with null, for every registered thread. A
    // record carries the thread's stack when `withStack` is set or the
    // thread is stopped, as far as the stack can be read safely
    // (appendThreadDetails).
    void sendThreadsEvent(Context* context, const Value* exception, int32_t action, bool withStack = false);
    // Serves one command of the debugger; never fails.
    void dispatchDebugCommand(uint32_t command, uint64_t tag, JsonEntry* request);

    // The process's debug text (the channel of setDebugTextSink): queued
    // while a debugger is connected, dropped at once otherwise. The trace
    // task sends each as event 26 {"nativetrace"}; the caller never waits.
    void queueNativeTrace(const char* text);

    // The TCP port served, once listening (0 before); for tests.
    int32_t channelNumber() const { return channelNumber_; }

private:
    using CommandHandler = void (MDebuggeeClient::*)(uint64_t tag, JsonEntry* request);
    // Indexed by command number; null: ignored without a reply.
    static const std::array<CommandHandler, kDebugLastCommand + 1> kCommandTable;

    void commandThreadCount(uint64_t tag, JsonEntry* request);
    void commandReleaseProgram(uint64_t tag, JsonEntry* request);
    void commandModuleAcknowledged(uint64_t tag, JsonEntry* request);
    void commandTerminate(uint64_t tag, JsonEntry* request);
    void commandReleaseStart(uint64_t tag, JsonEntry* request);
    // Thread control, breakpoints and stepping (thread_control.cpp).
    void commandPause(uint64_t tag, JsonEntry* request);
    void commandResume(uint64_t tag, JsonEntry* request);
    void commandStepInto(uint64_t tag, JsonEntry* request);
    void commandStepOver(uint64_t tag, JsonEntry* request);
    void commandStepOut(uint64_t tag, JsonEntry* request);
    void commandStep(uint32_t mode, uint64_t tag);
    void commandBreakpoint(uint64_t tag, JsonEntry* request);
    void commandExceptionStop(uint64_t tag, JsonEntry* request);
    // At a session's end: every thread leaves its stop and its step.
    void resumeHeldThreads();

    // Inspection (view_commands.cpp)
    void commandHeapStatistics(uint64_t tag, JsonEntry* request);
    void commandCollect(uint64_t tag, JsonEntry* request);
    void commandClassCensus(uint64_t tag, JsonEntry* request);
    void commandObjectGraph(uint64_t tag, JsonEntry* request);
    void commandProfile(uint64_t tag, JsonEntry* request);
    void commandArmMemoryLookup(uint64_t tag, JsonEntry* request);
    void commandReadMemory(uint64_t tag, JsonEntry* request);
    void commandLocals(uint64_t tag, JsonEntry* request);
    void commandWatchNames(uint64_t tag, JsonEntry* request);
    void commandRenderValue(uint64_t tag, JsonEntry* request);
    void commandEvaluateWatch(uint64_t tag, JsonEntry* request);
    // Appends "watch": [entries of every watch name] for the thread and frame.
    void appendWatches(std::string& out, uint64_t threadId, int64_t frame);
    WatchScope watchScope(uint64_t threadId, int64_t frame);
    void sendHeapStatistics();
    // The {"content", "address", "request", "response"} members of a
    // memory read (its steps disarm the lookup on failure).
    std::string memoryLookupMembers(const std::string* addressText, int32_t size);
    // Shutdown waits until no collection task of command 20 is left.
    void waitForCollectTasks();

    // DebugFrameReader::Sink
    void frame(uint16_t command, uint64_t tag, JsonEntry* request) override;
    void dropped(const char* reason) override;

    void threadDebug();
    // Takes over the debug-text channel and starts the trace task; once.
    void startNativeTrace();
    // The trace task's body: sends queued texts until shutdown.
    void runNativeTrace();
    // The next debugger's channel (over TCP, greeted already); null when
    // the transport failed for good.
    DebugChannel* acceptDebugger();
    // Of waiting_: which connections have bytes (or their end) to read.
    std::vector<uint8_t> waitingInput();
    // The first waiting connection to have greeted, as a channel; null for none.
    DebugChannel* takeGreeting();
    // Closes the waiting connections that sent nothing within their limit;
    // the milliseconds until the next limit is over, -1 when none runs.
    int32_t expireSilentConnections();
    DebugChannel* connectPipes();
    bool receiveGreeting(DebugChannel& channel);
    // Starts the writer once; false after the agent's stop began.
    bool startWriter();
    // The session thread is over for good (or never came): waits end.
    void endSessionThread();
    bool offerAttachPipe();
    void closeAttachPipe();
    void attachThroughPipe();
    void serveSession(DebugChannel& channel);
    void sendMessageEvent(uint16_t command, const char* key, const char* text, bool waitForDelivery);
    // The body of event 1 (sendThreadsEvent).
    std::string threadsEventBody(Context* context, const Value* exception, int32_t action, bool withStack);

    Runtime* runtime_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> connected_{false};  // from the session's first frames (openSession_ set) to its end
    // The session frames go to, once its first frames are queued; none
    // (kCurrentSession) outside a session.
    std::atomic<uint64_t> openSession_{DebugSendQueue::kCurrentSession};
    bool profileRun_ = false;             // "-gp"
    bool debuggingOn_ = false;            // any debugger option
    bool tcp_ = false;                    // "-mdbn:": TCP, else named pipes
    int32_t channelNumber_ = 33276;

    // Start-up, the program-end wait and the module wait sleep on
    // connectCondition_. A wait for command 24 (30) ends when release24_
    // (release30_) is set, or when the session it began in (sessionCount_)
    // is over.
    std::mutex connectLock_;
    std::condition_variable connectCondition_;
    bool release24_ = false;
    bool release30_ = false;
    bool greeted_ = false;       // a debugger has greeted and had the threads event
    bool sessionGone_ = false;   // the session thread ended for good, or none could start
    bool attachOffered_ = false; // the attach pipe was offered (set before any other thread runs)
    uint64_t sessionCount_ = 0;

    // The listener (open from the first session to the session thread's
    // end), the attach pipe's listener and the channel, so that shutdown
    // can wake their calls; whether a writer may still start.
    std::mutex transportLock_;
    int listener_ = 0;
    int attachListener_ = -1;
    int attachLockFd_ = -1;    // holds the lock of the name
    std::string attachPath_;
    std::string attachLock_;
    std::array<int, 2> attachListings_{-1, -1};  // both files' listings to go with the process
    DebugChannel* channel_ = nullptr;
    bool writerClosed_ = false;

    // TCP connections accepted between sessions that have not been read
    // yet, in the order they came; the session thread's own. Each has the
    // greeting limit from its acceptance on, the limits running side by
    // side, also while a session runs; one that sent something within it
    // is read between sessions.
    struct WaitingConnection {
        int fd;
        std::chrono::steady_clock::time_point deadline;
    };
    std::vector<WaitingConnection> waiting_;

    // Watch names (kept across sessions) and the cells handed out as
    // object ids (emptied at a session's end).
    std::mutex watchLock_;
    StringSet watchNames_;
    ObjectIdTable objectIds_;

    // The armed memory lookup: the address text as sent (empty: disarmed)
    // and the size. memoryLock_ guards both and serialises the agent's reads.
    std::mutex memoryLock_;
    std::string lookupAddress_;
    int32_t lookupSize_ = 0;
    // Collection tasks of command 20 not finished yet, under gcTaskLock_.
    std::mutex gcTaskLock_;
    std::condition_variable gcTaskDone_;
    int32_t gcTasks_ = 0;
    friend class RequestGcTask;

    // Debug texts waiting for the trace task, under traceLock_; the task
    // ends once traceStopping_ is set.
    std::mutex traceLock_;
    std::condition_variable traceCondition_;
    std::deque<std::string> traceTexts_;
    bool traceStopping_ = false;
    std::thread traceThread_;

    DebugSendQueue queue_;
    DebugFrameReader reader_;
    std::thread sessionThread_;
    std::thread writerThread_;
};

// Fills the launcher's debugger entries and the context hooks with the agent.
void installDebuggerAgent();

} // namespace mrvm
