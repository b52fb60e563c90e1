// Every instance native of every class of the program whose objects carry
// a native peer, called on a receiver it does not own: an object of another class with a peer of its
// own, and an object of its own class made without its constructor. Each
// call raises; none reads the other class's peer as its own, hangs or
// crashes (the sanitizer build checks the reads).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "programs/quillon/quillon_profile.h"
#include "programs/tessar/tessar_profile.h"
#include "runtime/core/build_profile.h"
#include "tests/natives/text/class_natives_fixture.h"

namespace mrvm::test {
namespace {

// Natives that answer without raising for any receiver, by name prefix:
// the stream base's answers for a stream with nothing to give and the
// servlet callbacks a servlet overrides (they read nothing of their
// receiver).
bool answersAnyReceiver(const char* name) {
    static const char* const kPrefixes[] = {"Stream.", "HttpServlet.do", "HttpServlet.on"};
    for (const char* prefix : kPrefixes)
        if (std::strncmp(prefix, name, std::strlen(prefix)) == 0)
            return true;
    return false;
}

// Natives that answer an object of their own class made without its
// constructor as an empty one: a socket without a descriptor is a closed
// one, an XML object without a node answers null or an empty text, and in
// Quillon a JSON node without an item.
bool answersEmptyObject(const NativeClassSpec& spec, const char* name) {
    for (const char* path : {"/StreamSocket", "/DatagramSocket"})
        if (std::strcmp(spec.path, path) == 0)
            return true;
    if (std::strncmp(name, "XmlObject.", 10) == 0)
        return true;
    return kQuillon && (std::strncmp(name, "JsonNode.", 9) == 0 || std::strcmp(name, "JsonArray.isNull(/int)") == 0);
}

// The argument lists each native is tried with: none, numbers, texts.
const std::vector<std::vector<Arg>> kArgumentLists = {
    {},
    {Arg(0), Arg(0), Arg(0), Arg(0)},
    {Arg("a"), Arg("a"), Arg("a"), Arg("a")},
};

// The program's own classes: the Quillon copy of this test registers Quillon's.
class NativeReceivers : public ClassNatives {
protected:
    const NativeTableProfile& tables() const override { return kQuillon ? quillonTables : tessarTables; }

    // The program's native classes whose objects carry a peer. The others
    // read none: /String's natives take a text value, /Thread keeps a thread
    // number it checks, and the interfaces (/AsyncInput, /IRCPEventHandler,
    // the handlers, /TimerTask, the lock bases) register the defaults a
    // merle class overrides.
    std::vector<const NativeClassSpec*> peerClasses() const {
        std::vector<const NativeClassSpec*> found;
        for (std::span<const NativeClassSpec> list : {tables().launcherClasses, tables().nativeClasses})
            for (const NativeClassSpec& spec : list)
                if (spec.form == ClassForm::native && spec.peerType)
                    found.push_back(&spec);
        return found;
    }

    // Calls `entry` on `receiver` with each argument list; answers the
    // argument lists after which nothing was raised, or "" when one raised
    // (a native may answer a null argument before it reads its receiver).
    std::string callsThatDidNotRaise(const NativeMethodSpec& entry, Value& receiver) {
        std::string missed;
        bool raisedOnce = false;
        for (size_t list = 0; list < kArgumentLists.size(); list++) {
            Value page[kPageCells];
            for (Value& v : page)
                v.initEmpty();
            const std::vector<Arg>& arguments = kArgumentLists[list];
            for (size_t i = 0; i < arguments.size(); i++)
                arguments[i].fill(page[i]);
            Value* pages[1] = {page};
            Value** table = pages;
            ArgumentWindow args{&table, 0, arguments.size()};
            Value result;
            result.initEmpty();
            entry.handler(context, receiver, args, result);
            result.clear();
            for (Value& v : page)
                v.clear();
            if (raised().empty())
                missed += " list" + std::to_string(list);
            else
                raisedOnce = true;
        }
        return raisedOnce ? "" : missed;
    }

    // An object of the class at `path` made by its constructor without arguments.
    Value& constructed(const char* path) {
        Value& object = instanceOf(path);
        for (const NativeClassSpec* spec : peerClasses())
            if (std::strcmp(spec->path, path) == 0)
                for (const NativeMethodSpec& entry : spec->entries)
                    if (isConstructor(entry.name)) {
                        Value result;
                        result.initEmpty();
                        ArgumentWindow none{nullptr, 0, 0};
                        entry.handler(context, object, none, result);
                        result.clear();
                        EXPECT_EQ(raised(), "") << entry.name;
                        return object;
                    }
        ADD_FAILURE() << "no constructor of " << path;
        return object;
    }

    // Whether the entry is a constructor: "Vector.Vector(/int)" (an entry
    // registered by a class under another name keeps its own class's).
    static bool isConstructor(const char* entryName) {
        const char* dot = std::strrchr(entryName, '.');
        const char* start = entryName;
        for (const char* p = entryName; p < dot; p++)
            if (*p == '.')
                start = p + 1;
        return dot && std::string(start, dot) == memberName(entryName);
    }

    // "Vector.add(/int)" -> "add".
    static std::string memberName(const char* entryName) {
        const char* member = std::strrchr(entryName, '.');
        return member ? std::string(member + 1, std::strcspn(member + 1, "(")) : "";
    }
};

TEST_F(NativeReceivers, EveryInstanceNativeRaisesOnAnObjectOfAnotherClass) {
    // A /Vector lends itself to every other class, a /List to /Vector: real
    // objects with their own peers, which a native that skipped its check
    // would read as its own kind.
    Value& vector = constructed("/Vector");
    Value& list = constructed("/List");
    for (const NativeClassSpec* spec : peerClasses()) {
        bool isVector = std::strcmp(spec->path, "/Vector") == 0;
        Value& foreign = isVector ? list : vector;
        for (const NativeMethodSpec& entry : spec->entries) {
            if (!entry.handler || (entry.flags & kNativeStatic) || answersAnyReceiver(entry.name))
                continue;
            EXPECT_EQ(callsThatDidNotRaise(entry, foreign), "") << entry.name << (isVector ? " on /List" : " on /Vector");
        }
    }
}

TEST_F(NativeReceivers, EveryInstanceNativeButConstructorsRaisesOnAnObjectMadeWithoutItsConstructor) {
    for (const NativeClassSpec* spec : peerClasses()) {
        for (const NativeMethodSpec& entry : spec->entries) {
            if (!entry.handler || (entry.flags & (kNativeStatic | kNativeFinalizer)) || answersAnyReceiver(entry.name) ||
                answersEmptyObject(*spec, entry.name) || isConstructor(entry.name))
                continue;
            Value& bare = instanceOf(spec->path);
            EXPECT_EQ(callsThatDidNotRaise(entry, bare), "") << entry.name;
        }
    }
}

} // namespace
} // namespace mrvm::test
