#include "platform/signals.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include "platform/terminal.h"

namespace mrvm::platform {

const char* const kFaultRegisterNames[kFaultRegisterCount] = {
    "rax", "rbx", "rcx", "rdx", "rsi", "rdi", "rbp", "rsp", "r8",
    "r9",  "r10", "r11", "r12", "r13", "r14", "r15", "rip", "eflags",
};

namespace {

// Large enough for the fault handler and what it calls; glibc's SIGSTKSZ is
// no constant any more and too small for a handler that formats anything.
constexpr size_t kAlternateStackSize = 64 * 1024;
// A SIGSEGV this close to the stack pointer hit the stack's guard.
constexpr uintptr_t kStackGuardWindow = 64 * 1024;

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};

std::atomic<FaultHandler> faultHandler{nullptr};
std::atomic<CrashWorker> crashWorker{nullptr};
// The crash watcher reads worker indices from this pipe; -1 until installed.
int crashPipe[2] = {-1, -1};

// ---- faults

FaultKind classify(int signal, int code, bool onStackGuard) {
    switch (signal) {
    case SIGSEGV:
        return onStackGuard ? FaultKind::stackOverflow : FaultKind::accessViolation;
    case SIGBUS:
        return code == BUS_ADRALN ? FaultKind::misalignedData : FaultKind::pageError;
    case SIGFPE:
        switch (code) {
        case FPE_INTDIV: return FaultKind::integerDivideByZero;
        case FPE_INTOVF: return FaultKind::integerOverflow;
        case FPE_FLTDIV: return FaultKind::floatDivideByZero;
        case FPE_FLTOVF: return FaultKind::floatOverflow;
        case FPE_FLTUND: return FaultKind::floatUnderflow;
        case FPE_FLTRES: return FaultKind::floatInexact;
        case FPE_FLTINV: return FaultKind::floatInvalid;
        case FPE_FLTSUB: return FaultKind::floatSubscript;
        default: return FaultKind::integerDivideByZero;
        }
    case SIGILL:
        return code == ILL_PRVOPC || code == ILL_PRVREG ? FaultKind::privilegedInstruction
                                                        : FaultKind::illegalInstruction;
    default:
        return FaultKind::other;
    }
}

void onFatalSignal(int signal, siginfo_t* info, void* raw) {
    auto* context = static_cast<ucontext_t*>(raw);
    const greg_t* gregs = context->uc_mcontext.gregs;
    FaultRecord record{};
    record.signal = signal;
    record.code = info->si_code;
    record.address = info->si_addr;
    record.instruction = reinterpret_cast<void*>(gregs[REG_RIP]);
    record.stackPointer = reinterpret_cast<void*>(gregs[REG_RSP]);
    record.threadId = static_cast<uint64_t>(syscall(SYS_gettid));
    static constexpr int kOrder[kFaultRegisterCount] = {
        REG_RAX, REG_RBX, REG_RCX, REG_RDX, REG_RSI, REG_RDI, REG_RBP, REG_RSP, REG_R8,
        REG_R9,  REG_R10, REG_R11, REG_R12, REG_R13, REG_R14, REG_R15, REG_RIP, REG_EFL,
    };
    for (uint32_t i = 0; i < kFaultRegisterCount; i++)
        record.registers[i] = static_cast<uint64_t>(gregs[kOrder[i]]);
    if (signal == SIGSEGV) {
        uintptr_t address = reinterpret_cast<uintptr_t>(info->si_addr);
        uintptr_t sp = static_cast<uintptr_t>(gregs[REG_RSP]);
        record.onStackGuard = address + kStackGuardWindow >= sp && address < sp + kStackGuardWindow;
    }
    record.kind = classify(signal, record.code, record.onStackGuard);

    if (FaultHandler handler = faultHandler.load())
        handler(record);

    // No handler took it: the default action, once this handler returns.
    struct sigaction fallback{};
    fallback.sa_handler = SIG_DFL;
    sigaction(signal, &fallback, nullptr);
    if (info->si_code <= 0)
        raise(signal);  // sent by a process, so returning would not repeat it
}

void* crashWatcher(void*) {
    for (;;) {
        uint32_t index = 0;
        ssize_t got = read(crashPipe[0], &index, sizeof index);
        if (got < 0 && errno == EINTR)
            continue;
        if (got != sizeof index)
            return nullptr;
        CrashWorker worker = crashWorker.load();
        if (!worker)
            continue;
        pthread_t thread;
        pthread_attr_t attributes;
        pthread_attr_init(&attributes);
        pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
        // The worker has to be started even when threads are scarce: run it here then.
        static_assert(sizeof(void*) >= sizeof(uint32_t));
        if (pthread_create(
                &thread, &attributes,
                [](void* argument) -> void* {
                    crashWorker.load()(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(argument)));
                    return nullptr;
                },
                reinterpret_cast<void*>(static_cast<uintptr_t>(index))) != 0)
            worker(index);
        pthread_attr_destroy(&attributes);
    }
}

// Starts a detached thread with every signal blocked, so that the process's
// signals go to the threads that expect them.
bool startQuietThread(void* (*body)(void*)) {
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    pthread_t thread;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    bool started = pthread_create(&thread, &attributes, body, nullptr) == 0;
    pthread_attr_destroy(&attributes);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return started;
}

// ---- alternate signal stacks

// Each thread's stack made by ensureAlternateStack: the mapping's start (a
// guard page, then the stack), freed by the key's destructor at the
// thread's end. The main thread's stays: key destructors do not run at exit.
pthread_key_t alternateStackKey;
pthread_once_t alternateStackKeyOnce = PTHREAD_ONCE_INIT;
std::atomic<bool> alternateStackKeyReady{false};  // set once, under alternateStackKeyOnce
std::atomic<uint64_t> alternateStacksMapped{0};   // made and in use or waiting to be freed

size_t pageSize() {
    long size = sysconf(_SC_PAGESIZE);
    return size > 0 ? static_cast<size_t>(size) : 4096;
}

// Frees one of our mappings, taking it out of use first when it is the
// calling thread's alternate stack. A stack a handler is running on stays.
void releaseAlternateStack(void* mapping) {
    size_t guard = pageSize();
    stack_t current{};
    if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE) &&
        current.ss_sp == static_cast<char*>(mapping) + guard) {
        if (current.ss_flags & SS_ONSTACK)
            return;
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        if (sigaltstack(&off, nullptr) != 0)
            return;
    }
    munmap(mapping, guard + kAlternateStackSize);
    alternateStacksMapped.fetch_sub(1, std::memory_order_relaxed);
}

void createAlternateStackKey() {
    alternateStackKeyReady.store(pthread_key_create(&alternateStackKey, releaseAlternateStack) == 0);
}

// ---- console signals

constexpr int kMaxSignal = 64;

std::atomic<ConsoleSignalHandler> consoleHandler{nullptr};
std::atomic<ConsoleSignalHandler> serviceHandler{nullptr};
// Guards the dispositions of the console signals, `catching` and `original`.
std::mutex catchLock;
bool catching[kMaxSignal + 1] = {};
// What each caught signal did before it was caught: its default action here.
// A signal the process was started with ignored (nohup) stays ignored.
struct sigaction original[kMaxSignal + 1] = {};
int consolePipe[2] = {-1, -1};
bool dispatcherStarted = false;  // guarded by catchLock

void onConsoleSignal(int signal) {
    int saved = errno;
    unsigned char number = static_cast<unsigned char>(signal);
    ssize_t written = write(consolePipe[1], &number, 1);
    (void)written;  // a full queue drops the signal: there are plenty waiting already
    errno = saved;
}

bool installCatcher(int signal) {
    struct sigaction action{};
    action.sa_handler = onConsoleSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    return sigaction(signal, &action, nullptr) == 0;
}

void restoreOriginal(int signal) { sigaction(signal, &original[signal], nullptr); }

// Applies the signal's default action on the dispatcher thread: the signal
// is raised again with the disposition it had before it was caught. A signal that stops or is
// ignored comes back here, and the catcher goes back in place.
void applyDefaultAction(int signal) {
    std::lock_guard<std::mutex> guard(catchLock);
    restoreOriginal(signal);
    // The action may end the process: a terminal read key by key gets its settings back first.
    restoreTerminal();
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, signal);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    raise(signal);
    pthread_sigmask(SIG_BLOCK, &one, nullptr);
    if (catching[signal])
        installCatcher(signal);
}

void* consoleDispatcher(void*) {
    // Merle code runs here: its faults must reach the fault handler.
    sigset_t fatal;
    sigemptyset(&fatal);
    for (int signal : kFatalSignals)
        sigaddset(&fatal, signal);
    pthread_sigmask(SIG_UNBLOCK, &fatal, nullptr);
    ensureAlternateStack();
    for (;;) {
        unsigned char number = 0;
        ssize_t got = read(consolePipe[0], &number, 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got != 1)
            return nullptr;
        int signal = number;
        ConsoleSignalHandler service = serviceHandler.load();
        if (service && service(signal))
            continue;
        ConsoleSignalHandler handler = consoleHandler.load();
        if (!handler || !handler(signal))
            applyDefaultAction(signal);
    }
}

} // namespace

bool installFaultHandlers(FaultHandler onFault, CrashWorker worker) {
    faultHandler.store(onFault);
    crashWorker.store(worker);
    bool complete = true;
    if (crashPipe[0] < 0) {
        if (pipe2(crashPipe, O_CLOEXEC) != 0 || !startQuietThread(crashWatcher))
            complete = false;
    }
    ensureAlternateStack();
    for (int signal : kFatalSignals) {
        struct sigaction action{};
        action.sa_sigaction = onFatalSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        if (sigaction(signal, &action, nullptr) != 0)
            complete = false;
    }
    return complete;
}

bool ensureAlternateStack() {
    stack_t current{};
    if (sigaltstack(nullptr, &current) != 0 || !(current.ss_flags & SS_DISABLE))
        return false;
    pthread_once(&alternateStackKeyOnce, createAlternateStackKey);
    size_t guard = pageSize();
    void* mapping = mmap(nullptr, guard + kAlternateStackSize, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (alternateStackKeyReady) {
        // One of ours that somebody took out of use since.
        if (void* stale = pthread_getspecific(alternateStackKey)) {
            pthread_setspecific(alternateStackKey, nullptr);
            releaseAlternateStack(stale);
        }
    }
    if (mapping == MAP_FAILED)
        return false;
    // Should this fail, the stack merely lacks its guard.
    mprotect(mapping, guard, PROT_NONE);
    stack_t stack{};
    stack.ss_sp = static_cast<char*>(mapping) + guard;
    stack.ss_size = kAlternateStackSize;
    if (sigaltstack(&stack, nullptr) != 0) {
        munmap(mapping, guard + kAlternateStackSize);
        return false;
    }
    alternateStacksMapped.fetch_add(1, std::memory_order_relaxed);
    // Without the key the stack cannot be freed: it serves for the thread's life.
    return alternateStackKeyReady && pthread_setspecific(alternateStackKey, mapping) == 0;
}

void removeAlternateStack() {
    if (!alternateStackKeyReady)
        return;
    void* mapping = pthread_getspecific(alternateStackKey);
    if (!mapping)
        return;
    pthread_setspecific(alternateStackKey, nullptr);
    releaseAlternateStack(mapping);
}

uint64_t alternateStacksHeld() { return alternateStacksMapped.load(std::memory_order_relaxed); }

void startCrashWorker(uint32_t index) {
    if (crashPipe[1] < 0)
        return;
    ssize_t written = write(crashPipe[1], &index, sizeof index);
    (void)written;
}

void sleepForever() {
    for (;;)
        pause();
}

bool writeFaultDump(const char* path, const FaultRecord& record) {
    int file = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (file < 0)
        return false;
    dprintf(file, "mrvm fault dump 1\nthread %llu\nsignal %d code %d address %p\n",
            static_cast<unsigned long long>(record.threadId), record.signal, record.code, record.address);
    dprintf(file, "instruction %p stack %p\nregisters\n", record.instruction, record.stackPointer);
    for (uint32_t i = 0; i < kFaultRegisterCount; i++)
        dprintf(file, "%s 0x%016llx\n", kFaultRegisterNames[i], static_cast<unsigned long long>(record.registers[i]));
    dprintf(file, "memory map\n");
    int maps = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (maps >= 0) {
        char buffer[4096];
        ssize_t got;
        while ((got = read(maps, buffer, sizeof buffer)) > 0)
            if (write(file, buffer, static_cast<size_t>(got)) != got)
                break;
        close(maps);
    }
    return close(file) == 0;
}

int signalNumber(SignalName name) {
    switch (name) {
    case SignalName::interrupt: return SIGINT;
    case SignalName::stop: return SIGTSTP;
    case SignalName::resume: return SIGCONT;
    case SignalName::kill: return SIGKILL;
    case SignalName::terminate: return SIGTERM;
    case SignalName::hangUp: return SIGHUP;
    case SignalName::powerFail: return SIGPWR;
    }
    return 0;
}

uint64_t wallClockMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec / 1000000);
}

void setConsoleSignalHandler(ConsoleSignalHandler handler) { consoleHandler.store(handler); }

bool catchConsoleSignal(int signal, bool on) {
    if (signal < 1 || signal > kMaxSignal)
        return false;
    std::lock_guard<std::mutex> guard(catchLock);
    if (!on) {
        if (catching[signal]) {
            catching[signal] = false;
            restoreOriginal(signal);
        }
        return true;
    }
    if (!dispatcherStarted) {
        if (pipe2(consolePipe, O_CLOEXEC) != 0)
            return false;
        fcntl(consolePipe[1], F_SETFL, O_NONBLOCK);
        if (!startQuietThread(consoleDispatcher)) {
            close(consolePipe[0]);
            close(consolePipe[1]);
            consolePipe[0] = consolePipe[1] = -1;
            return false;
        }
        dispatcherStarted = true;
    }
    if (!catching[signal] && sigaction(signal, nullptr, &original[signal]) != 0)
        return false;
    if (!installCatcher(signal))
        return false;
    catching[signal] = true;
    return true;
}

void releaseConsoleSignals() {
    std::lock_guard<std::mutex> guard(catchLock);
    for (int signal = 1; signal <= kMaxSignal; signal++)
        if (catching[signal]) {
            catching[signal] = false;
            restoreOriginal(signal);
        }
}

bool catchingConsoleSignal(int signal) {
    if (signal < 1 || signal > kMaxSignal)
        return false;
    std::lock_guard<std::mutex> guard(catchLock);
    return catching[signal];
}

void setServiceSignalHandler(ConsoleSignalHandler handler) { serviceHandler.store(handler); }

void raiseProcessSignal(int signal) { kill(getpid(), signal); }

void blockPipeSignal() {
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
}

void blockConsoleSignals() {
    sigset_t blocked;
    sigemptyset(&blocked);
    for (SignalName name : {SignalName::interrupt, SignalName::stop, SignalName::resume, SignalName::terminate,
                            SignalName::hangUp, SignalName::powerFail})
        sigaddset(&blocked, signalNumber(name));
    pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
}

} // namespace mrvm::platform
