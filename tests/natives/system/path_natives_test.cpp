// Every native that takes a path, run on one set of spellings of the same
// file and folder: forward and back slashes, a drive prefix, "." and ".."
// components, relative paths and a UTF-8 folder name, and the text
// File.getPath() answers for each. Every spelling must reach the same file.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "natives/crypto/crypto_classes.h"
#include "natives/crypto/crypto_keys.h"
#include "natives/support/native.h"
#include "natives/system/system_classes.h"
#include "natives/system/system_files.h"
#include "natives/system/system_handles.h"
#include "runtime/core/class.h"
#include "system_natives_fixture.h"
#include "tests/runtime/core/context_test_support.h"

namespace mrvm {
namespace {

namespace fs = std::filesystem;

// The name has a space as well as a two-byte UTF-8 character, so a native that splits or converts
// a path wrongly misses the folder.
constexpr const char* kFolder = "dir \xC3\xBC";  // "dir ü"
constexpr int32_t kOpenRead = 4;

// Back slashes for every forward one.
std::string backSlashed(std::string path) {
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

// Entries are matched on the whole registered name, parameter list included where there is one, as
// in "File.File(/String)". An unknown name fails the test and answers nullptr.
NativeHandler handlerOf(const NativeClassEntries& natives, std::string_view name) {
    for (const NativeMethodSpec& entry : natives.entries)
        if (name == entry.name)
            return entry.handler;
    ADD_FAILURE() << "no native " << name;
    return nullptr;
}

// Each test runs with a fresh folder as the current one, which is what the relative spellings
// resolve against. Natives are called through invoke() with arguments in `cells` and their answer
// in `scratch`; objects are kept in `made` with their finalizers until TearDown.
class PathNatives : public test::SystemNativesTest {
protected:
    void SetUp() override {
        SystemNativesTest::SetUp();
        if (HasFatalFailure())
            return;
        char pattern[] = "/tmp/mrvm-paths-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        // The current folder belongs to the whole process, so the old one is remembered here and
        // set again in TearDown.
        started = fs::current_path();
        fs::current_path(root);
        fs::create_directory(kFolder);
        // The five bytes matter: the size cases compare with 5, and the cases that delete the file
        // write the same text again. The temporary stream is closed, and so flushed, at the end of
        // the statement.
        std::ofstream(fs::path(kFolder) / "f.txt") << "12345";
        // A child that answers 7 when it runs in the folder, 3 elsewhere.
        std::ofstream(fs::path(kFolder) / "run.sh") << "#!/bin/sh\ntest -f f.txt && exit 7\nexit 3\n";
        // The script is started directly by its path, so it needs the execute bit.
        fs::permissions(fs::path(kFolder) / "run.sh", fs::perms::owner_all);
        std::string certificate = (fs::path(kFolder) / "cert.pem").string();
        // The folder name has a space, hence the quotes around the output path. The private key is
        // discarded, as the tests read just the certificate. With this file the folder holds three
        // entries, the number the folder test expects.
        std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -keyout /dev/null -subj /CN=paths -days 2 "
                              "-out '" + certificate + "' 2>/dev/null";
        // The openssl program has to be on the PATH; without it every test of this fixture stops
        // here.
        ASSERT_EQ(std::system(command.c_str()), 0);
    }
    void TearDown() override {
        // Finalizers run before the objects are released, since they work on the object and its
        // peer. They get an empty argument window.
        for (auto& [object, finalize] : made)
            finalize(context, *object, window(0), scratch);
        made.clear();
        scratch.clear();
        // Leave the folder before deleting it; otherwise the process would sit in a removed folder
        // and the next fs::current_path() would throw.
        fs::current_path(started);
        std::error_code ignored;
        fs::remove_all(root, ignored);
        SystemNativesTest::TearDown();
    }

    // Arguments are reached through two levels of pointers, `table` to `pages` to `cells`. The
    // window keeps the address of `table`, so these are members of the fixture: as locals they
    // would be gone when the native reads them.
    ArgumentWindow window(uint64_t count) {
        pages[0] = cells;
        table = pages;
        return ArgumentWindow{&table, 0, count};
    }
    void text(size_t i, const std::string& value) { cells[i].setString(value.data(), value.size()); }

    // Calls `handler` on `self` with the first `count` cells; false when it raised.
    bool invoke(NativeHandler handler, Value& self, uint64_t count) {
        // The old answer is cleared first, so that a native which sets none cannot pass with the
        // result of the call before. Anything still needed from `scratch` has to be copied out
        // before the next invoke().
        scratch.clear();
        handler(context, self, window(count), scratch);
        return !raised();
    }
    bool invokeStatic(NativeHandler handler, uint64_t count) {
        // A static native has no object, so an empty value stands in its place.
        Value none;
        none.initEmpty();
        return invoke(handler, none, count);
    }
    // A new object of the class without a peer, finalized at the end.
    Value& bare(const NativeClassEntries& natives) {
        Class* type = runtime.findClassByName(natives.path, std::string_view(natives.path).size());
        // The path's leading slash is skipped, so "/Process" would look up "Process.finalize".
        std::string finalize = std::string(natives.path + 1) + ".finalize";
        // `made` may move its pairs when it grows, but each cell lives on the heap behind a
        // unique_ptr. The reference returned below therefore stays valid until TearDown, while
        // this local one holds just until the next emplace_back.
        auto& cell = made.emplace_back(std::make_unique<test::ValueCell>(), handlerOf(natives, finalize)).first;
        EXPECT_TRUE(type && type->newInstance(context, *cell, true));
        return *cell;
    }
    // A new object of the class, constructed with the path by `constructor`.
    Value& object(const NativeClassEntries& natives, const char* constructor, const std::string& path) {
        Value& cell = bare(natives);
        // This overwrites cell 0, so callers make their object first and set their own arguments
        // afterwards.
        text(0, path);
        EXPECT_TRUE(invoke(handlerOf(natives, constructor), cell, 1)) << constructor << " " << path;
        return cell;
    }
    Value& file(const std::string& path) { return object(fileNatives, "File.File(/String)", path); }
    // The tag is tested too, so an answer of another type counts as false.
    bool boolean() const { return scratch.tag == kTagBool && scratch.payload.boolean; }
    // Anything but an int is read as a long without a look at the tag, so this is for natives
    // known to answer a number.
    int64_t number() const { return scratch.tag == kTagInt ? scratch.payload.i32 : scratch.payload.i64; }

    // The spellings of `relative` (a path under the test folder, '/'
    // separated, never empty).
    std::vector<std::string> spellings(const std::string& relative) {
        // Ten texts for one place. For "dir ü/f.txt" they include the absolute path with back
        // slashes behind "C:", and "dir ü/../dir ü/f.txt", which goes into the folder and out
        // again. That last form needs kFolder to exist, but `relative` itself need not.
        std::string absolute = root + "/" + relative;
        return {absolute,
                backSlashed(absolute),
                "C:" + backSlashed(absolute),
                relative,
                backSlashed(relative),
                ".\\" + backSlashed(relative),
                "./" + relative,
                "././" + relative,
                std::string(kFolder) + "/../" + relative,
                std::string(kFolder) + "\\..\\" + backSlashed(relative)};
    }
    // The spellings and, for each, the text File.getPath() answers for it.
    std::vector<std::string> withFilePaths(const std::string& relative) {
        std::vector<std::string> out = spellings(relative);
        // The loop runs over a second list, because appending to `out` while iterating over it
        // would invalidate the iterators. Ten spellings give twenty texts.
        for (const std::string& path : spellings(relative)) {
            Value& f = file(path);
            EXPECT_TRUE(invoke(handlerOf(fileNatives, "File.getPath"), f, 0));
            // The text is copied out here, as the next invoke() clears `scratch`.
            out.push_back(test::textOf(scratch));
        }
        return out;
    }

    std::string root;
    fs::path started;
    Value* pages[1] = {};
    Value** table = nullptr;
    test::ValueCell scratch;
    std::vector<std::pair<std::unique_ptr<test::ValueCell>, NativeHandler>> made;
};

// A case gets one spelling, runs one native on it and checks the effect through std::filesystem by
// a plain path. Cases share the file, so each one that changes it puts it back, even after a
// failure; otherwise one broken spelling would fail the cases after it.
TEST_F(PathNatives, EverySpellingOfAFileReachesIt) {
    const std::string target = std::string(kFolder) + "/f.txt";
    const fs::path onDisk = fs::path(kFolder) / "f.txt";
    const fs::path moved = fs::path(kFolder) / "g.txt";
    struct Case {
        const char* what;
        std::function<bool(const std::string&)> run;
    };
    const Case cases[] = {
        {"fileExists", [&](const std::string& p) { text(0, p); return invokeStatic(systemFileExists, 1) && boolean(); }},
        {"getFileSize", [&](const std::string& p) { text(0, p); return invokeStatic(systemGetFileSize, 1) && number() == 5; }},
        {"getFileMode", [&](const std::string& p) { text(0, p); return invokeStatic(systemGetFileMode, 1) && S_ISREG(number()); }},
        {"chmod", [&](const std::string& p) {
             text(0, p);
             // 0x124 is octal 0444, read for everybody and write for nobody, so the owner's write
             // bit must be gone afterwards.
             cells[1].setInt(0x124);
             bool done = invokeStatic(systemChmod, 2) && boolean() &&
                         (fs::status(onDisk).permissions() & fs::perms::owner_write) == fs::perms::none;
             fs::permissions(onDisk, fs::perms::owner_read | fs::perms::owner_write);
             return done;
         }},
        {"rename", [&](const std::string& p) {
             text(0, p);
             // The target is a plain absolute path, so the spelling under test is the source
             // alone.
             text(1, root + "/" + moved.string());
             bool done = invokeStatic(systemRename, 2) && boolean() && fs::exists(moved);
             std::error_code ignored;
             // When the native failed there is nothing to move back, and the error_code form lets
             // that pass.
             fs::rename(moved, onDisk, ignored);
             return done;
         }},
        {"rename to it", [&](const std::string& p) {
             // The file is moved away first, so the spelling has to resolve to a place where
             // nothing exists yet.
             fs::rename(onDisk, moved);
             text(0, moved.string());
             text(1, p);
             bool done = invokeStatic(systemRename, 2) && boolean() && fs::exists(onDisk);
             std::error_code ignored;
             // On success the native itself has already brought the file back.
             if (!done)
                 fs::rename(moved, onDisk, ignored);
             return done;
         }},
        {"deleteFile", [&](const std::string& p) {
             text(0, p);
             bool done = invokeStatic(systemDeleteFile, 1) && boolean() && !fs::exists(onDisk);
             std::ofstream(onDisk) << "12345";
             return done;
         }},
        {"open", [&](const std::string& p) {
             text(0, p);
             cells[1].setInt(kOpenRead);
             if (!invokeStatic(systemOpen, 2) || number() <= 0)
                 return false;
             // The handle is still in `scratch` from the open; it is copied to the argument cell
             // before the next call clears it.
             cells[0].setLong(number());
             return invokeStatic(systemClose, 1);
         }},
        {"File.exists", [&](const std::string& p) { return invoke(handlerOf(fileNatives, "File.exists"), file(p), 0) && boolean(); }},
        {"File.length", [&](const std::string& p) { return invoke(handlerOf(fileNatives, "File.length"), file(p), 0) && number() == 5; }},
        {"File.mode", [&](const std::string& p) { return invoke(handlerOf(fileNatives, "File.mode"), file(p), 0) && S_ISREG(number()); }},
        {"File.isDirectory", [&](const std::string& p) { return invoke(handlerOf(fileNatives, "File.isDirectory"), file(p), 0) && !boolean(); }},
        {"File.lastModifiedTime", [&](const std::string& p) { return invoke(handlerOf(fileNatives, "File.lastModifiedTime"), file(p), 0) && number() > 0; }},
        {"File.chmod", [&](const std::string& p) {
             // The object comes first: file() puts the path in cell 0, where the mode goes next.
             Value& f = file(p);
             cells[0].setInt(0400);
             bool done = invoke(handlerOf(fileNatives, "File.chmod"), f, 1) && boolean() &&
                         (fs::status(onDisk).permissions() & fs::perms::owner_write) == fs::perms::none;
             fs::permissions(onDisk, fs::perms::owner_read | fs::perms::owner_write);
             return done;
         }},
        {"File.rename", [&](const std::string& p) {
             Value& f = file(p);
             // The argument is written with back slashes as well, so this case tests both the
             // object's path and the new name.
             text(0, backSlashed(moved.string()));
             bool done = invoke(handlerOf(fileNatives, "File.rename"), f, 1) && boolean() && fs::exists(moved);
             std::error_code ignored;
             fs::rename(moved, onDisk, ignored);
             return done;
         }},
        {"File.remove", [&](const std::string& p) {
             bool done = invoke(handlerOf(fileNatives, "File.remove"), file(p), 0) && boolean() && !fs::exists(onDisk);
             std::ofstream(onDisk) << "12345";
             return done;
         }},
        {"Key.load", [&](const std::string& p) {
             Value& key = bare(keyNatives);
             // bare() runs no constructor, so the test itself puts a KeyRecord in the peer cell,
             // stored as a long that holds its address.
             Value* peer = peerCell(context, key);
             if (!peer)
                 return false;
             peer->setLong(reinterpret_cast<int64_t>(new KeyRecord(1, 3)));
             text(0, p);
             // The second text argument is left cleared. A length of 5 afterwards shows that the
             // key was read from the five bytes of f.txt.
             cells[1].clear();
             return invoke(handlerOf(keyNatives, "Key.load(/String,/String)"), key, 2) && boolean() &&
                    invoke(handlerOf(keyNatives, "Key.length"), key, 0) && number() == 5;
         }},
    };
    for (const std::string& path : withFilePaths(target))
        for (const Case& c : cases)
            EXPECT_TRUE(c.run(path)) << c.what << " of " << path;
    for (const std::string& path : withFilePaths(std::string(kFolder) + "/cert.pem")) {
        // The constructor reads the file, so an object that can name its version proves the path
        // led to the certificate.
        Value& certificate = object(x509CertificateNatives, "X509Certificate.X509Certificate(/String)", path);
        EXPECT_TRUE(invoke(handlerOf(x509CertificateNatives, "X509Certificate.getVersion"), certificate, 0) &&
                    number() == 2)  // version 3, counted from 0
            << "X509Certificate of " << path;
    }
    for (const std::string& path : withFilePaths(std::string(kFolder) + "/run.sh")) {
        Value& child = object(processNatives, "Process.Process(/String)", path);
        // Flags 0 ask for no pipes. The -1 below waits without a limit, so the exit code is read
        // from a child that has ended.
        cells[0].setInt(0);
        bool created = invoke(handlerOf(processNatives, "Process.create"), child, 1);
        cells[0].setInt(-1);
        bool ran = created && invoke(handlerOf(processNatives, "Process.waitFor"), child, 1) &&
                   invoke(handlerOf(processNatives, "Process.getExitCode"), child, 0);
        // Run from the test folder, the child finds no f.txt.
        EXPECT_TRUE(ran && number() == 3) << "Process of " << path;
    }
}

// A folder named by any spelling, and the current folder as "." or as a
// path whose components fold away ("a/..").
TEST_F(PathNatives, EverySpellingOfAFolderReachesIt) {
    // This folder makes "a/.." a path whose first component exists. It is also the second entry of
    // the test folder, next to kFolder, which is why a listing there finds two.
    fs::create_directory("a");
    struct Named {
        std::string path;
        fs::path folder;
        int entries;    // what its listing finds
        int childCode;  // what run.sh answers when it runs there
    };
    std::vector<Named> named;
    // Three entries are f.txt, run.sh and cert.pem; "." and ".." are not among those found. In
    // this folder run.sh sees f.txt and answers 7.
    for (const std::string& path : withFilePaths(kFolder))
        named.push_back({path, fs::path(root) / kFolder, 3, 7});
    std::vector<std::string> current = {".", "a/..", "./", "C:.", std::string(kFolder) + "\\.."};
    // The loop walks over a copy, since it appends to `current` itself. Five names become ten.
    for (const std::string& path : std::vector<std::string>(current)) {
        Value& f = file(path);
        EXPECT_TRUE(invoke(handlerOf(fileNatives, "File.getPath"), f, 0));
        current.push_back(test::textOf(scratch));
    }
    for (const std::string& path : current)
        named.push_back({path, fs::path(root), 2, 3});

    for (const Named& n : named) {
        const std::string& path = n.path;
        text(0, path);
        EXPECT_TRUE(invokeStatic(systemFileExists, 1) && boolean()) << "fileExists of " << path;
        // Arguments are set again before a call instead of relying on what earlier calls left in
        // the shared cells.
        text(0, path);
        EXPECT_TRUE(invokeStatic(systemGetFileMode, 1) && S_ISDIR(number())) << "getFileMode of " << path;
        EXPECT_TRUE(invoke(handlerOf(fileNatives, "File.isDirectory"), file(path), 0) && boolean())
            << "File.isDirectory of " << path;
        EXPECT_TRUE(invoke(handlerOf(fileNatives, "File.exists"), file(path), 0) && boolean())
            << "File.exists of " << path;

        Value& folder = file(path);
        EXPECT_TRUE(invoke(handlerOf(fileNatives, "File.open"), folder, 0) && number() > 0) << "File.open of " << path;
        // The handle is saved at once, because making the next object clears `scratch`.
        int64_t listing = number();
        Value& entry = file("x");
        int entries = 0;
        // The count rises only after a successful find, so at the break it equals the number of
        // entries found. A raised exception ends the loop too and shows up as a wrong count.
        for (;; ++entries) {
            cells[0].setLong(listing);
            cells[1].assign(entry);
            if (!invoke(handlerOf(fileNatives, "File.find"), folder, 2) || !boolean())
                break;
        }
        // The cell lets go of the entry object before the cells are used for other arguments.
        cells[1].clear();
        EXPECT_EQ(entries, n.entries) << "File.find of " << path;
        cells[0].setLong(listing);
        invoke(handlerOf(fileNatives, "File.close"), folder, 1);

        // The script is named by its absolute path, so the work folder under test decides the exit
        // code and not whether the script is found.
        Value& child = object(processNatives, "Process.Process(/String)", root + "/" + kFolder + "/run.sh");
        text(0, path);
        EXPECT_TRUE(invoke(handlerOf(processNatives, "Process.setWorkDirectory"), child, 1));
        cells[0].setInt(0);
        bool created = invoke(handlerOf(processNatives, "Process.create"), child, 1);
        cells[0].setInt(-1);
        bool ran = created && invoke(handlerOf(processNatives, "Process.waitFor"), child, 1) &&
                   invoke(handlerOf(processNatives, "Process.getExitCode"), child, 0);
        EXPECT_TRUE(ran && number() == n.childCode) << "Process working in " << path;

        text(0, path);
        // The native moves the whole test process. Comparing with current_path() checks where it
        // really ended up, whatever the spelling.
        EXPECT_TRUE(invokeStatic(systemChdir, 1) && boolean() && fs::current_path() == n.folder)
            << "chdir to " << path;
        // Go back, or the relative spellings of the next round would start from the wrong folder.
        fs::current_path(root);
    }
}

// Folders made and removed under every spelling.
TEST_F(PathNatives, FoldersAreMadeAndRemovedUnderEverySpelling) {
    // The folder does not exist while its spellings are gathered, so File.getPath has to answer
    // for a missing file as well.
    const fs::path onDisk = fs::path(kFolder) / "new";
    for (const std::string& path : withFilePaths(std::string(kFolder) + "/new")) {
        text(0, path);
        // Two rounds for each spelling, first the static natives and then the File methods. Each
        // round ends with the folder gone, which the next mkdir depends on.
        EXPECT_TRUE(invokeStatic(systemMkdir, 1) && boolean() && fs::is_directory(onDisk)) << "mkdir of " << path;
        text(0, path);
        EXPECT_TRUE(invokeStatic(systemRmdir, 1) && boolean() && !fs::exists(onDisk)) << "rmdir of " << path;
        EXPECT_TRUE(invoke(handlerOf(fileNatives, "File.mkdir"), file(path), 0) && boolean() &&
                    fs::is_directory(onDisk))
            << "File.mkdir of " << path;
        // File.remove takes an empty folder as well as a file.
        EXPECT_TRUE(invoke(handlerOf(fileNatives, "File.remove"), file(path), 0) && boolean() && !fs::exists(onDisk))
            << "File.remove of " << path;
        // This does something only when a removal above failed, so that the next spelling still
        // starts without the folder; removing a missing path is no error.
        fs::remove(onDisk);
    }
}

} // namespace
} // namespace mrvm
