// The native locks and /Timer called by their registration positions: holds,
// tries from other threads, releases by a thread that does not hold the
// lock, and objects whose constructor never ran.
#include <gtest/gtest.h>

#include <string>
#include <cstdint>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "natives/system/system_classes.h"
#include "tests/runtime/core/array_test_support.h"

namespace mrvm {
namespace {

// The natives here take no arguments.
struct Call {
    ArgumentWindow window() const { return ArgumentWindow{nullptr, 0, 0}; }
};

namespace reentrant {
// Both the reentrant and the unreentrant lock are called through these positions. The finalizer
// must stay the last entry with the constructor right before it, because TearDown and the test of
// objects without a peer find them by counting back from the end.
enum : size_t { lock, unlock, trylock, ctor, finalize };
}
namespace rw {
// The read entries come first, then the write entries in the same order, and again constructor and
// finalizer close the table.
enum : size_t { lockRead, unlockRead, trylockRead, lockWrite, unlockWrite, trylockWrite, ctor, finalize };
}

// Fixture for all lock and timer tests. make creates an object and records it together with the
// entry table it belongs to; call, tryOn and tryFromOtherThread invoke entries on it, and TearDown
// finalizes everything recorded.
class LockNatives : public test::ClassesTest {
public:
    void SetUp() override {
        ClassesTest::SetUp();
        if (HasFatalFailure())
            return;
        lockClass = define("/TestLock", kTagObject, 1);
    }
    void TearDown() override {
        // The finalizer is taken as the last entry of the object's own table, since one test may
        // mix several classes. It also reaches objects that a test has finalized already or never
        // constructed, so it has to accept a missing peer.
        for (auto& [natives, cell] : made)
            natives->entries[natives->entries.size() - 1].handler(context, *cell, Call().window(), scratch);
        made.clear();
        scratch.clear();
        ClassesTest::TearDown();
    }

    // A new object whose constructor native (entry `ctor`) ran unless told not to.
    Value& make(const NativeClassEntries& natives, size_t ctor, bool construct = true) {
        auto& [owner, cell] = made.emplace_back(&natives, std::make_unique<test::ValueCell>());
        (void)owner;
        instanceOf(lockClass, *cell);
        if (construct) {
            EXPECT_EQ(call(natives, ctor, *cell), "");
        }
        // The cell sits on the heap behind its unique_ptr, so this reference stays valid when a
        // later make grows the vector.
        return *cell;
    }

    // Calls entry `position`; "" when nothing was raised, else "class message".
    std::string call(const NativeClassEntries& natives, size_t position, Value& self) {
        // Each call gets its own result cell rather than the shared scratch, which matters when a
        // test makes the call from another thread.
        test::ValueCell result;
        return call(natives, position, self, result);
    }
    std::string call(const NativeClassEntries& natives, size_t position, Value& self, Value& result) {
        natives.entries[position].handler(context, self, Call().window(), result);
        std::string message;
        std::string type = takeRaised(&message);
        return type.empty() ? type : type + " " + message;
    }
    // The answer of a try entry.
    bool tryOn(const NativeClassEntries& natives, size_t position, Value& self) {
        test::ValueCell result;
        EXPECT_EQ(call(natives, position, self, result), "");
        return result.tag == kTagBool && result.payload.boolean;
    }
    // The answer of a try entry called on another thread, which lets go of what it got.
    bool tryFromOtherThread(const NativeClassEntries& natives, size_t tryPosition, size_t unlockPosition,
                            Value& self) {
        // A plain bool is enough, because join returns only after the thread has finished and its
        // write is visible here.
        bool got = false;
        std::thread([&] {
            test::ValueCell result;
            natives.entries[tryPosition].handler(context, self, Call().window(), result);
            got = result.tag == kTagBool && result.payload.boolean;
            // The lock must be released on the thread that took it; otherwise it would stay held
            // after that thread ended and spoil the next check.
            if (got)
                natives.entries[unlockPosition].handler(context, self, Call().window(), result);
        }).join();
        return got;
    }

    Class* lockClass = nullptr;
    test::ValueCell scratch;
    std::vector<std::pair<const NativeClassEntries*, std::unique_ptr<test::ValueCell>>> made;
};

TEST_F(LockNatives, ReentrantLockIsHeldUntilLeftAsOftenAsEntered) {
    const auto& n = reentrantLockNatives;
    Value& lock = make(n, reentrant::ctor);
    EXPECT_EQ(call(n, reentrant::lock, lock), "");
    // The holder may enter again, which makes two holds. The first unlock leaves one, so another
    // thread is still refused, and only the second lets it in.
    EXPECT_TRUE(tryOn(n, reentrant::trylock, lock));
    EXPECT_FALSE(tryFromOtherThread(n, reentrant::trylock, reentrant::unlock, lock));
    EXPECT_EQ(call(n, reentrant::unlock, lock), "");
    EXPECT_FALSE(tryFromOtherThread(n, reentrant::trylock, reentrant::unlock, lock));
    EXPECT_EQ(call(n, reentrant::unlock, lock), "");
    EXPECT_TRUE(tryFromOtherThread(n, reentrant::trylock, reentrant::unlock, lock));
}

TEST_F(LockNatives, UnlockByAThreadThatDoesNotHoldTheLockIsRefused) {
    // No entry can have this position, so it marks the locks that have just one mode.
    constexpr size_t kNone = SIZE_MAX;
    struct Case {
        const char* what;
        const NativeClassEntries& natives;
        size_t ctor, lock, unlock, trylock;
        size_t wrongModeUnlock;  // the release of the mode the lock is not held in
    };
    // For the read-write lock the try uses the opposite mode of the hold: a second reader would be
    // let in while the lock is held for read, so only a try for write shows that it is taken.
    const Case cases[] = {
        {"reentrant", reentrantLockNatives, reentrant::ctor, reentrant::lock, reentrant::unlock, reentrant::trylock,
         kNone},
        {"unreentrant", unreentrantLockNatives, reentrant::ctor, reentrant::lock, reentrant::unlock,
         reentrant::trylock, kNone},
        {"read-write held for write", reentrantReadWriteLockNatives, rw::ctor, rw::lockWrite, rw::unlockWrite,
         rw::trylockRead, rw::unlockRead},
        {"read-write held for read", reentrantReadWriteLockNatives, rw::ctor, rw::lockRead, rw::unlockRead,
         rw::trylockWrite, rw::unlockWrite},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Value& lock = make(c.natives, c.ctor);
        EXPECT_EQ(call(c.natives, c.unlock, lock), "/IllegalArgumentException lock not held");
        EXPECT_EQ(call(c.natives, c.lock, lock), "");
        if (c.wrongModeUnlock != kNone) {
            // Releasing the other mode is refused and must leave the real hold alone, which the
            // try from another thread then confirms.
            EXPECT_EQ(call(c.natives, c.wrongModeUnlock, lock), "/IllegalArgumentException lock not held");
        }
        EXPECT_FALSE(tryFromOtherThread(c.natives, c.trylock, c.unlock, lock)) << "still held";
        EXPECT_EQ(call(c.natives, c.unlock, lock), "");
        // One lock allows exactly one unlock, so the next is refused just like the one before the
        // lock was taken.
        EXPECT_EQ(call(c.natives, c.unlock, lock), "/IllegalArgumentException lock not held");
    }
    // The critical section also knows its owner: another thread's unlock is refused.
    Value& section = make(reentrantLockNatives, reentrant::ctor);
    EXPECT_EQ(call(reentrantLockNatives, reentrant::lock, section), "");
    std::string raisedByOther;
    // The lock is held, only not by this thread, so the refusal depends on the caller. The owner's
    // unlock afterwards still works, so the refused one did not end the hold.
    std::thread([&] { raisedByOther = call(reentrantLockNatives, reentrant::unlock, section); }).join();
    EXPECT_EQ(raisedByOther, "/IllegalArgumentException lock not held");
    EXPECT_EQ(call(reentrantLockNatives, reentrant::unlock, section), "");
}

TEST_F(LockNatives, ReadersShareAndKeepWritersOut) {
    const auto& n = reentrantReadWriteLockNatives;
    Value& lock = make(n, rw::ctor);
    EXPECT_EQ(call(n, rw::lockRead, lock), "");
    EXPECT_TRUE(tryFromOtherThread(n, rw::trylockRead, rw::unlockRead, lock));
    // A reader can't move up to writing while it holds the read lock, even on its own thread; once
    // that hold is released, the same try succeeds.
    EXPECT_FALSE(tryOn(n, rw::trylockWrite, lock));
    EXPECT_EQ(call(n, rw::unlockRead, lock), "");
    EXPECT_TRUE(tryOn(n, rw::trylockWrite, lock));
    EXPECT_FALSE(tryFromOtherThread(n, rw::trylockRead, rw::unlockRead, lock));
    EXPECT_EQ(call(n, rw::unlockWrite, lock), "");
}

// An object whose constructor did not run has no peer; every native refuses
// it, and the finalizer leaves it alone.
TEST_F(LockNatives, ObjectsWithoutAPeerAreRefused) {
    const NativeClassEntries* classes[] = {&reentrantLockNatives, &unreentrantLockNatives,
                                           &reentrantReadWriteLockNatives};
    for (const NativeClassEntries* natives : classes) {
        SCOPED_TRACE(natives->path);
        // Every position below the constructor is a lock operation, so the loop covers three
        // entries for the plain locks and six for the read-write lock.
        const size_t ctor = natives->entries.size() - 2;
        Value& bare = make(*natives, ctor, false);
        for (size_t position = 0; position < ctor; ++position)
            EXPECT_EQ(call(*natives, position, bare), "/IllegalArgumentException object is nilptr") << position;
        EXPECT_EQ(call(*natives, ctor + 1, bare), "");
        // An integer has no field to look for a peer in, so it is refused earlier and with a
        // different message than an object whose peer is missing.
        test::ValueCell notAnObject;
        notAnObject.setInt(3);
        EXPECT_EQ(call(*natives, 0, notAnObject), "/IllegalArgumentException can't found field");
    }
}

// /Timer: entry 0 is the constructor, 1 and 2 schedule, 3 cancels, 4 finalizes.
TEST_F(LockNatives, TimerNativesRefuseObjectsWithoutAPeer) {
    // The timer's constructor is entry 0, not the last but one as for the locks, so its positions
    // are written out here.
    Value& bare = make(timerNatives, 0, false);
    for (size_t position = 1; position <= 3; ++position)
        EXPECT_EQ(call(timerNatives, position, bare), "/IllegalArgumentException object is nilptr") << position;
    EXPECT_EQ(call(timerNatives, 4, bare), "");
    Value& timer = make(timerNatives, 0);
    // The peer is kept in the object's first field: set once the constructor has run and null
    // again after the finalizer, here on a timer that was never scheduled.
    EXPECT_NE(peerIn(*asObject(timer.payload.object)->getFieldCell(0, 0)), nullptr);
    EXPECT_EQ(call(timerNatives, 4, timer), "");
    EXPECT_EQ(peerIn(*asObject(timer.payload.object)->getFieldCell(0, 0)), nullptr);
}

TEST_F(LockNatives, FinalizeFreesThePeerAndClearsTheField) {
    Value& lock = make(unreentrantLockNatives, reentrant::ctor);
    EXPECT_EQ(call(unreentrantLockNatives, reentrant::finalize, lock), "");
    EXPECT_EQ(peerIn(*asObject(lock.payload.object)->getFieldCell(0, 0)), nullptr);
    // With the field cleared, a finalized lock is refused with the same message as one that was
    // never constructed, so the freed peer is not used again.
    EXPECT_EQ(call(unreentrantLockNatives, reentrant::lock, lock), "/IllegalArgumentException object is nilptr");
}

} // namespace
} // namespace mrvm
