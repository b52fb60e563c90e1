// /Process: a child program started without a shell (argv = the command,
// then the arguments as given), with optional pipes for its standard
// streams, waited for, signalled and ended through platform/process.
//
// Only the standard streams reach a child: every other descriptor, the
// parent's pipe ends included, closes on exec. A child still running when
// its object is finalized goes to the reaper, which collects it when it ends.
#include "natives/system/system_classes.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "natives/support/native.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/signals.h"
#include "platform/system.h"
#include "runtime/core/array.h"
#include "runtime/core/context.h"
#include "runtime/core/native_tables.h"
#include "runtime/core/strings.h"
#include "runtime/core/support.h"

namespace mrvm {

namespace {

// The flags of create.
constexpr int32_t kPipeOut = 0x002;
constexpr int32_t kPipeIn = 0x004;
constexpr int32_t kPipeError = 0x008;
constexpr int32_t kErrorToOut = 0x010;
constexpr int32_t kNewConsole = 0x020;
constexpr int32_t kSuspended = 0x100;
constexpr int32_t kAnyPipe = kPipeOut | kPipeIn | kPipeError | kErrorToOut;

// getExitCode while the child runs.
constexpr int32_t kStillActive = 259;

// The peer of a /Process object.
struct ProcessPeer {
    std::string command;                 // may be empty: the first argument is the program then
    std::vector<std::string> arguments;  // as given, after the command in argv
    std::string workDirectory;           // empty: the caller's folder
    int32_t flags = 0;                   // the last value given to create

    // The parent's pipe ends, -1 when not asked for. Set once by create and
    // closed only by the destructor, so a reader's copy never names another file.
    int stdinWrite = -1;
    int stdoutRead = -1;
    int stderrRead = -1;

    // Guards everything below and the pipe ends above.
    std::mutex lock;
    bool started = false;  // create succeeded: a second create raises
    bool ended = false;    // reaped; `end` holds how
    platform::ChildProcess child;
    platform::ChildEnd end;

    ProcessPeer() = default;
    ProcessPeer(const ProcessPeer&) = delete;
    ProcessPeer& operator=(const ProcessPeer&) = delete;
    ~ProcessPeer() {
        for (int fd : {stdinWrite, stdoutRead, stderrRead})
            if (fd >= 0)
                platform::closeFile(fd);
        if (started && !ended)
            platform::reapLater(child);
        else
            platform::releaseChild(child);
    }

    // Collects the child when it has ended. The caller holds `lock`.
    bool reapIfEnded() {
        if (!ended && started && platform::reapChild(child, end))
            ended = true;
        return ended;
    }
};

// Installs `peer` in the object's peer cell, freeing one that was there.
bool installPeer(Context* context, Value& holder, ProcessPeer* peer) {
    Value* cell = peerCellOf<ProcessPeer>(context, holder);
    if (!cell) {
        delete peer;
        return false;
    }
    delete static_cast<ProcessPeer*>(peerIn(*cell));
    cell->setLong(reinterpret_cast<int64_t>(peer));
    return true;
}

// Raises the system's text for `code` (or a fixed text when it has none) with the code.
void raiseSystemError(Context* context, int code) {
    std::string text;
    if (!platform::systemMessage(code, text))
        text = "can't create process";
    context->throwIllegalArgumentWithCode(ByteString::borrow(text.data(), text.size()), code);
}

MRVM_NATIVE(processProcess) {
    std::string_view command;
    if (!checkString(context, args, 0, command, "cmd is null"))
        return;
    auto* peer = new ProcessPeer;
    peer->command.assign(command);
    if (installPeer(context, receiver, peer))
        result.assign(receiver);
}

// Process(command, arguments): a null command stays empty, or raises
// `nullCommandText` when one is given; a null element raises before any
// peer is made.
void constructWithArguments(Context* context, Value& receiver, const ArgumentWindow& args, Value& result,
                            const char* nullCommandText) {
    std::string_view command;
    if (nullCommandText ? !checkString(context, args, 0, command, nullCommandText)
                        : !optString(context, args, 0, std::string_view(), command))
        return;
    std::vector<std::string> arguments;
    if (!isNullArgument(args, 1)) {
        Array* array = checkArray(context, args, 1, kTagString);
        if (!array)
            return;
        for (int64_t i = 0; i < array->size(); i++) {
            const Value& element = array->cells()[i];
            if (element.tag != kTagString || !element.payload.text) {
                context->throwNullPointer(nullptr);
                return;
            }
            arguments.emplace_back(element.payload.text, element.length);
        }
    }
    auto* peer = new ProcessPeer;
    peer->command.assign(command);
    peer->arguments = std::move(arguments);
    if (installPeer(context, receiver, peer))
        result.assign(receiver);
}

MRVM_NATIVE(processProcessArguments) { constructWithArguments(context, receiver, args, result, nullptr); }

// Quillon's refuses a null command.
MRVM_NATIVE(processProcessArgumentsQuillon) {
    constructWithArguments(context, receiver, args, result, "cmd is nilptr");
}

MRVM_NATIVE(processSetWorkDirectory) {
    auto* peer = peerOf<ProcessPeer>(context, receiver);
    std::string_view folder;
    if (!peer || !optString(context, args, 0, std::string_view(), folder))
        return;
    std::lock_guard<std::mutex> guard(peer->lock);
    if (peer->started) {
        context->throwIllegalArgument("The process is already running");
        return;
    }
    peer->workDirectory.assign(folder);
    result.setBool(true);
}

// Closes the descriptors of a pipe pair that were opened.
void closeEnds(std::initializer_list<int> ends) {
    for (int fd : ends)
        if (fd >= 0)
            platform::closeFile(fd);
}

// create(flags): starts the child once. With any pipe flag the streams not
// piped are /dev/null; without one the child shares the caller's. Flags in
// `ignoredFlags` are kept but have no effect.
void createChild(Context* context, Value& receiver, const ArgumentWindow& args, Value& result,
                 int32_t ignoredFlags) {
    auto* peer = peerOf<ProcessPeer>(context, receiver);
    int32_t flags;
    if (!peer || !checkInt(context, args, 0, flags))
        return;
    std::lock_guard<std::mutex> guard(peer->lock);
    if (peer->started) {
        context->throwIllegalArgument("The process is already running");
        return;
    }
    peer->flags = flags;
    if ((flags & kErrorToOut) && !(flags & kPipeOut)) {
        context->throwIllegalArgument("'RedirectStdErr' must be used with 'StdOut' flag");
        return;
    }

    platform::SpawnRequest request;
    if (!peer->command.empty())
        request.arguments.push_back(peer->command);
    request.arguments.insert(request.arguments.end(), peer->arguments.begin(), peer->arguments.end());
    request.program = request.arguments.empty() ? std::string() : request.arguments.front();
    request.workDirectory = peer->workDirectory;
    request.newSession = (flags & kNewConsole) != 0;
    request.stopped = (flags & ~ignoredFlags & kSuspended) != 0;

    // Pipe ends: [0] read, [1] write; the child gets one end of each.
    int in[2] = {-1, -1};
    int out[2] = {-1, -1};
    int error[2] = {-1, -1};
    int failure = 0;
    if (flags & kAnyPipe) {
        for (int& stream : request.streams)
            stream = platform::kNullStream;
        if (flags & kPipeIn) {
            failure = platform::openPipe(in[0], in[1]);
            request.streams[0] = in[0];
        }
        if (failure == 0 && (flags & kPipeOut)) {
            failure = platform::openPipe(out[0], out[1]);
            request.streams[1] = out[1];
        }
        if (failure == 0 && (flags & kErrorToOut)) {
            request.streams[2] = out[1];
        } else if (failure == 0 && (flags & kPipeError)) {
            failure = platform::openPipe(error[0], error[1]);
            request.streams[2] = error[1];
        }
    }
    if (failure == 0)
        failure = platform::spawnProcess(request, peer->child);
    closeEnds({in[0], out[1], error[1]});
    if (failure != 0) {
        closeEnds({in[1], out[0], error[0]});
        raiseSystemError(context, failure);
        return;
    }
    peer->stdinWrite = in[1];
    peer->stdoutRead = out[0];
    peer->stderrRead = error[0];
    peer->started = true;
    result.setBool(true);
}

MRVM_NATIVE(processCreate) { createChild(context, receiver, args, result, 0); }

// Quillon's starts no child suspended.
MRVM_NATIVE(processCreateQuillon) { createChild(context, receiver, args, result, kSuspended); }

// waitFor(ms): true when the child ended within ms (-1: no limit), false on time-out.
MRVM_NATIVE(processWaitFor) {
    auto* peer = peerOf<ProcessPeer>(context, receiver);
    int32_t ms;
    if (!peer || !checkInt(context, args, 0, ms))
        return;
    if (ms < -1) {
        std::string text = "time = " + std::to_string(ms);
        context->throwIllegalArgument(text.c_str());
        return;
    }
    platform::ChildProcess child;
    {
        std::lock_guard<std::mutex> guard(peer->lock);
        if (peer->ended) {
            result.setBool(true);
            return;
        }
        if (!peer->started) {
            context->throwIllegalArgument("invalid process");
            return;
        }
        child = peer->child;
    }
    // The pidfd stays open while the object lives, so it is waited on unlocked.
    int waited = platform::waitForChild(child, ms);
    if (waited < 0) {
        context->throwIllegalArgument("invalid process");
        return;
    }
    if (waited > 0) {
        std::lock_guard<std::mutex> guard(peer->lock);
        peer->reapIfEnded();
    }
    result.setBool(waited > 0);
}

// The parent's end of one pipe, or -1.
using PipeEnd = int ProcessPeer::*;

int pipeEnd(ProcessPeer* peer, PipeEnd end) {
    std::lock_guard<std::mutex> guard(peer->lock);
    return peer->*end;
}

// The byte block of read, readError and write: null for a null array or a
// count of 0 or less (the result is then 0); a negative position or a block
// beyond the array raises the index exception.
uint8_t* pipeBlock(Context* context, const ArgumentWindow& args, int32_t& count, Value& result) {
    if (isNullArgument(args, 0)) {
        result.setInt(0);
        return nullptr;
    }
    int32_t position;
    Array* array = checkArray(context, args, 0, kTagByte);
    if (!array || !checkInt(context, args, 1, position) || !checkInt(context, args, 2, count))
        return nullptr;
    if (!checkArrayRange(context, argumentOrEmpty(args, 0), uint64_t(int64_t{position}),
                         uint64_t(int64_t{std::max(count, 0)})))
        return nullptr;
    if (count <= 0) {
        result.setInt(0);
        return nullptr;
    }
    return static_cast<uint8_t*>(array->storage) + position;
}

// One read of up to count bytes from the child's output or error pipe; the
// end of the pipe (or no pipe) raises.
void readChildPipe(Context* context, Value& receiver, const ArgumentWindow& args, Value& result, PipeEnd end) {
    auto* peer = peerOf<ProcessPeer>(context, receiver);
    int32_t count;
    uint8_t* block = peer ? pipeBlock(context, args, count, result) : nullptr;
    if (!block)
        return;
    int fd = pipeEnd(peer, end);
    int64_t got;
    {
        NativeWait wait(context);
        got = fd < 0 ? -1 : platform::readPipe(fd, block, uint64_t(count));
    }
    if (got <= 0) {
        context->throwIllegalArgument("Process pipe already closed");
        return;
    }
    result.setInt(int32_t(got));
}

MRVM_NATIVE(processRead) { readChildPipe(context, receiver, args, result, &ProcessPeer::stdoutRead); }

MRVM_NATIVE(processReadError) { readChildPipe(context, receiver, args, result, &ProcessPeer::stderrRead); }

// Writes all count bytes to the child's input pipe.
MRVM_NATIVE(processWrite) {
    auto* peer = peerOf<ProcessPeer>(context, receiver);
    int32_t count;
    uint8_t* block = peer ? pipeBlock(context, args, count, result) : nullptr;
    if (!block)
        return;
    int fd = pipeEnd(peer, &ProcessPeer::stdinWrite);
    int64_t put;
    {
        NativeWait wait(context);
        put = fd < 0 ? -1 : platform::writePipe(fd, block, uint64_t(count));
    }
    if (put < 0) {
        context->throwIllegalArgument("pipe already closed");
        return;
    }
    result.setInt(int32_t(put));
}

// The child's exit code: 259 while it runs, 0 before create.
MRVM_NATIVE(processGetExitCode) {
    auto* peer = peerOf<ProcessPeer>(context, receiver);
    if (!peer)
        return;
    std::lock_guard<std::mutex> guard(peer->lock);
    if (!peer->started)
        result.setInt(0);
    else
        result.setInt(peer->reapIfEnded() ? peer->end.code : kStillActive);
}

// exit(code): kills the child and waits for its end; getExitCode then
// answers `code`. False when there is no child or it had ended already.
MRVM_NATIVE(processExit) {
    auto* peer = peerOf<ProcessPeer>(context, receiver);
    int32_t code;
    if (!peer || !checkInt(context, args, 0, code))
        return;
    std::lock_guard<std::mutex> guard(peer->lock);
    const int killSignal = platform::signalNumber(platform::SignalName::kill);
    if (!peer->started || peer->reapIfEnded() || !platform::signalChild(peer->child, killSignal)) {
        result.setBool(false);
        return;
    }
    // Death by SIGKILL is prompt; the lock keeps others from reaping meanwhile.
    if (platform::waitForChild(peer->child, -1) > 0 && peer->reapIfEnded() && peer->end.signal == killSignal)
        peer->end.code = code;
    result.setBool(true);
}

MRVM_NATIVE(processId) {
    auto* peer = peerOf<ProcessPeer>(context, receiver);
    if (!peer)
        return;
    std::lock_guard<std::mutex> guard(peer->lock);
    result.setLong(peer->child.pid);
}

MRVM_NATIVE(processCurrentProcessId) { result.setLong(platform::currentProcessId()); }

// raise(n): 2 interrupts the child (SIGINT), 20 stops it (SIGTSTP), 18
// continues it (SIGCONT, also what starts a suspended child); other numbers do nothing.
MRVM_NATIVE(processRaise) {
    auto* peer = peerOf<ProcessPeer>(context, receiver);
    int32_t number;
    if (!peer || !checkInt(context, args, 0, number))
        return;
    using platform::SignalName;
    int signal = number == 2    ? platform::signalNumber(SignalName::interrupt)
                 : number == 20 ? platform::signalNumber(SignalName::stop)
                 : number == 18 ? platform::signalNumber(SignalName::resume)
                                : 0;
    std::lock_guard<std::mutex> guard(peer->lock);
    if (signal && peer->started && !peer->ended)
        platform::signalChild(peer->child, signal);
}

MRVM_NATIVE(processFinalize) {
    ProcessPeer* peer = nullptr;
    if (takePeer(context, receiver, peer))
        delete peer;
}

constexpr uint16_t kStatic = kNativeStatic;
constexpr uint16_t kFinalizer = kNativeFinalizer;

// /Process
constexpr const char* kProcessFields[] = {"handle"};
constexpr NativeMethodSpec kProcessEntries[] = {
    {"Process.Process(/String)", processProcess, 0},  // I0
    {"Process.Process(/String,/String[])", processProcessArguments, 0},  // I1
    {"Process.setWorkDirectory", processSetWorkDirectory, 0},  // I2
    {"Process.create", processCreate, 0},  // I3
    {"Process.waitFor", processWaitFor, 0},  // I4
    {"Process.read", processRead, 0},  // I5
    {"Process.write", processWrite, 0},  // I6
    {"Process.getExitCode", processGetExitCode, 0},  // I7
    {"Process.exit", processExit, 0},  // I8
    {"Process.id", processId, 0},  // I9
    {"Process.CurrentProcessId", processCurrentProcessId, kStatic},  // S0
    {"Process.raise", processRaise, 0},  // I10
    {"Process.readError", processReadError, 0},  // I11
    {"Process.finalize", processFinalize, kFinalizer},  // I12
};
// Quillon's /Process: its own two-argument constructor and create.
constexpr auto kProcessEntriesQuillon = [] {
    std::array<NativeMethodSpec, std::size(kProcessEntries)> entries{};
    std::copy(std::begin(kProcessEntries), std::end(kProcessEntries), entries.begin());
    entries[1].handler = processProcessArgumentsQuillon;
    entries[3].handler = processCreateQuillon;
    return entries;
}();
static_assert(std::string_view(kProcessEntries[1].name) == "Process.Process(/String,/String[])" &&
              std::string_view(kProcessEntries[3].name) == "Process.create");
constexpr NativeConstantSpec kProcessConstants[] = {
    intConstant("Default", 0),
    intConstant("Visible", 1),
    intConstant("StdOut", 2),
    intConstant("StdIn", 4),
    intConstant("StdErr", 8),
    intConstant("RedirectStdErr", 16),
    intConstant("NewConsole", 32),
    intConstant("InheritHandle", 64),
    intConstant("TTY", 128),
    intConstant("Suspend", 256),
};

} // namespace

constinit const NativeClassEntries processNatives = {
    .path = "/Process",
    .fields = kProcessFields,
    .entries = kProcessEntries,
    .constants = kProcessConstants,
    .peerType = &peerTypeOf<ProcessPeer>,
};

constinit const NativeClassEntries processNativesQuillon = {
    .path = "/Process",
    .fields = kProcessFields,
    .entries = kProcessEntriesQuillon,
    .constants = kProcessConstants,
    .peerType = &peerTypeOf<ProcessPeer>,
};

} // namespace mrvm
