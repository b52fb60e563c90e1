// /File: a normalised path ('\' separators) with name queries, directory
// listing and the usual file operations. Paths reach the system through
// platform::systemPath on each call; a path holding a NUL reaches nothing.
//
// Listings are table numbers from 1, never reused, so a stale or forged
// number finds nothing instead of a freed record.
#include "natives/system/system_classes.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "natives/native.h"
#include "natives/system/file_path.h"
#include "platform/executable.h"
#include "runtime/core/context.h"
#include "runtime/core/native_tables.h"

namespace mrvm {

namespace {

constexpr int32_t kUnknown = -1;
// Attributes that could not be read: all ones, which has the directory bit set.
constexpr int32_t kAttributesFailed = -1;
// lastModifiedTime for a path that cannot be examined: a zero time from 1601.
constexpr int64_t kZeroTimeMillis = -11644473600000;

// The peer of a /File object.
struct FilePeer {
    std::string path;             // normalised, UTF-8
    int32_t isDirectory = kUnknown;  // -1 not determined, 0 no, 1 yes
    bool valid = false;           // a path was given
    int32_t attributes = kUnknown;  // stat mode; -1 not read or unreadable
};

// A listing in progress: the folder's path and its open directory stream.
struct FileFind {
    std::string path;
    DIR* directory;
    FileFind(std::string folder, DIR* opened) : path(std::move(folder)), directory(opened) {}
    FileFind(const FileFind&) = delete;
    FileFind& operator=(const FileFind&) = delete;
    ~FileFind() { closedir(directory); }
};

// The listings by number; `findLock` guards the table and every read of a listing.
std::mutex findLock;
std::map<int64_t, std::unique_ptr<FileFind>> finds;
int64_t nextFind = 1;

// The Linux path for a runtime path; false when the text holds a NUL.
bool linuxPath(std::string_view path, std::string& out) {
    if (path.find('\0') != std::string_view::npos)
        return false;
    out = platform::systemPath(std::string(path).c_str());
    return true;
}

bool statPath(std::string_view path, struct stat& info) {
    std::string onDisk;
    return linuxPath(path, onDisk) && stat(onDisk.c_str(), &info) == 0;
}

int32_t readAttributes(const FilePeer& peer) {
    struct stat info;
    return statPath(peer.path, info) ? static_cast<int32_t>(info.st_mode) : kAttributesFailed;
}

bool directoryBit(int32_t attributes) {
    return attributes == kAttributesFailed || S_ISDIR(static_cast<mode_t>(attributes));
}

// The cached directory answer, filled from the cached attributes; a path
// that cannot be examined counts as a directory.
bool peerIsDirectory(FilePeer& peer) {
    if (peer.isDirectory == kUnknown) {
        if (peer.attributes == kUnknown)
            peer.attributes = readAttributes(peer);
        peer.isDirectory = directoryBit(peer.attributes) ? 1 : 0;
    }
    return peer.isDirectory == 1;
}

// Installs `peer` in the object's peer cell, freeing one that was there.
bool installPeer(Context* context, Value& holder, FilePeer* peer) {
    Value* cell = peerCell(context, holder);
    if (!cell) {
        delete peer;
        return false;
    }
    delete static_cast<FilePeer*>(peerIn(*cell));
    cell->setLong(reinterpret_cast<int64_t>(peer));
    return true;
}

void setText(Value& result, std::string_view text) { result.setString(text.data(), text.size()); }

MRVM_NATIVE(fileConstruct) {
    if (installPeer(context, receiver, new FilePeer))
        result.assign(receiver);
}

MRVM_NATIVE(fileConstructPath) {
    std::string_view path;
    if (!checkString(context, args, 0, path, "buffer is nilptr"))
        return;
    auto* peer = new FilePeer;
    peer->path = normalizePath(path);
    peer->valid = true;
    if (installPeer(context, receiver, peer))
        result.assign(receiver);
}

// A child of a directory object: parent path + '\' + name, normalised. A
// parent that does not exist passes as a directory; any other non-directory
// raises "parent:PATH not a directory", or `notDirectoryText` when given.
void constructChild(Context* context, Value& receiver, const ArgumentWindow& args, Value& result,
                    const char* notDirectoryText) {
    if (!checkObject(context, args, 0, "parent is nilptr"))
        return;
    std::string_view name;
    if (!checkString(context, args, 1, name, "filename is nilptr"))
        return;
    Value* parentCell = peerCell(context, argumentOrEmpty(args, 0));
    if (!parentCell)
        return;
    auto* parent = static_cast<FilePeer*>(peerIn(*parentCell));
    if (!parent) {
        context->throwIllegalArgument("result is nilptr");
        return;
    }
    if (!parent->valid || !peerIsDirectory(*parent)) {
        std::string text = notDirectoryText ? notDirectoryText : "parent:" + parent->path + " not a directory";
        context->throwIllegalArgument(text.c_str());
        return;
    }
    std::string joined = parent->path;
    joined.push_back('\\');
    joined.append(name);
    auto* peer = new FilePeer;
    peer->path = normalizePath(joined);
    peer->valid = true;
    if (installPeer(context, receiver, peer))
        result.assign(receiver);
}

MRVM_NATIVE(fileConstructChild) { constructChild(context, receiver, args, result, nullptr); }

// Quillon's names no path in its refusal.
MRVM_NATIVE(fileConstructChildQuillon) {
    constructChild(context, receiver, args, result, "parent not a directory");
}

MRVM_NATIVE(fileGetPath) {
    auto* peer = peerOf<FilePeer>(context, receiver);
    if (!peer)
        return;
    if (peer->valid)
        setText(result, peer->path);
    else
        setNullObject(result);
}

MRVM_NATIVE(fileGetName) {
    auto* peer = peerOf<FilePeer>(context, receiver);
    if (!peer)
        return;
    if (peer->valid && !peer->path.empty())
        setText(result, pathName(peer->path));
    else
        setNullObject(result);
}

MRVM_NATIVE(fileIsDirectory) {
    auto* peer = peerOf<FilePeer>(context, receiver);
    if (peer)
        result.setBool(peer->valid && peerIsDirectory(*peer));
}

// Starts a listing of the folder; its number, or 0 when it cannot be read.
MRVM_NATIVE(fileOpen) {
    auto* peer = peerOf<FilePeer>(context, receiver);
    if (!peer)
        return;
    std::string onDisk;
    DIR* directory = linuxPath(peer->path, onDisk) ? opendir(onDisk.empty() ? "." : onDisk.c_str()) : nullptr;
    if (!directory) {
        result.setLong(0);
        return;
    }
    std::lock_guard<std::mutex> guard(findLock);
    int64_t number = nextFind++;
    finds.emplace(number, std::make_unique<FileFind>(peer->path, directory));
    result.setLong(number);
}

// The next entry of listing `h` into the /File object given: false at the
// end, or for a number that names no open listing. "." and ".." are skipped,
// and so are names holding '\', which would read back as another path.
MRVM_NATIVE(fileFind) {
    int64_t number;
    if (!checkLong(context, args, 0, number))
        return;
    result.setBool(false);
    if (number == 0 || isNullArgument(args, 1))
        return;
    Value* outCell = peerCell(context, argumentOrEmpty(args, 1));
    if (!outCell)
        return;
    std::string entryPath;
    int32_t attributes = kAttributesFailed;
    {
        std::lock_guard<std::mutex> guard(findLock);
        auto found = finds.find(number);
        if (found == finds.end())
            return;
        FileFind& find = *found->second;
        const dirent* entry;
        do {
            entry = readdir(find.directory);
        } while (entry && (std::string_view(entry->d_name) == "." || std::string_view(entry->d_name) == ".." ||
                           std::string_view(entry->d_name).find('\\') != std::string_view::npos));
        if (!entry)
            return;
        struct stat info;
        if (fstatat(dirfd(find.directory), entry->d_name, &info, 0) == 0)
            attributes = static_cast<int32_t>(info.st_mode);
        entryPath = normalizePath(find.path + "\\" + entry->d_name);
    }
    auto* out = static_cast<FilePeer*>(peerIn(*outCell));
    if (!out) {
        out = new FilePeer;
        outCell->setLong(reinterpret_cast<int64_t>(out));
    }
    out->path = std::move(entryPath);
    out->valid = true;
    out->attributes = attributes;
    out->isDirectory = directoryBit(attributes) ? 1 : 0;
    result.setBool(true);
}

// Ends listing `h`; 0 and numbers that name no open listing do nothing.
MRVM_NATIVE(fileClose) {
    int64_t number;
    if (!checkLong(context, args, 0, number))
        return;
    std::unique_ptr<FileFind> ended;
    std::lock_guard<std::mutex> guard(findLock);
    auto found = finds.find(number);
    if (found != finds.end()) {
        ended = std::move(found->second);
        finds.erase(found);
    }
}

MRVM_NATIVE(fileChmod) {
    auto* peer = peerOf<FilePeer>(context, receiver);
    int32_t mode;
    if (!peer || !checkInt(context, args, 0, mode))
        return;
    std::string onDisk;
    result.setBool(linuxPath(peer->path, onDisk) && chmod(onDisk.c_str(), static_cast<mode_t>(mode) & 07777) == 0);
}

MRVM_NATIVE(fileMode) {
    auto* peer = peerOf<FilePeer>(context, receiver);
    if (!peer)
        return;
    struct stat info;
    result.setInt(statPath(peer->path, info) ? static_cast<int32_t>(info.st_mode & 0xFFFF) : 0);
}

// Removes the folder or the file; a link is removed itself, never followed.
MRVM_NATIVE(fileRemove) {
    auto* peer = peerOf<FilePeer>(context, receiver);
    if (!peer)
        return;
    std::string onDisk;
    struct stat info;
    bool removed = false;
    if (linuxPath(peer->path, onDisk) && lstat(onDisk.c_str(), &info) == 0)
        removed = (S_ISDIR(info.st_mode) ? rmdir(onDisk.c_str()) : unlink(onDisk.c_str())) == 0;
    result.setBool(removed);
}

// Moves the file to the given path, never over an existing one; the object keeps its old path.
MRVM_NATIVE(fileRename) {
    auto* peer = peerOf<FilePeer>(context, receiver);
    std::string_view target;
    if (!peer || !checkString(context, args, 0, target, "path is null"))
        return;
    std::string from;
    std::string to;
    bool moved = linuxPath(peer->path, from) && linuxPath(target, to) &&
                 renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
    result.setBool(moved);
}

// Milliseconds since 1970 (UTC); a path that cannot be examined answers the zero time.
MRVM_NATIVE(fileLastModifiedTime) {
    auto* peer = peerOf<FilePeer>(context, receiver);
    if (!peer)
        return;
    struct stat info;
    if (!statPath(peer->path, info)) {
        result.setLong(kZeroTimeMillis);
        return;
    }
    result.setLong(static_cast<int64_t>(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000);
}

MRVM_NATIVE(fileLength) {
    auto* peer = peerOf<FilePeer>(context, receiver);
    if (!peer)
        return;
    struct stat info;
    if (!statPath(peer->path, info)) {
        context->throwIllegalArgument("can't access file");
        return;
    }
    result.setLong(static_cast<int64_t>(info.st_size));
}

MRVM_NATIVE(fileMkdir) {
    auto* peer = peerOf<FilePeer>(context, receiver);
    if (!peer)
        return;
    std::string onDisk;
    result.setBool(linuxPath(peer->path, onDisk) && mkdir(onDisk.c_str(), 0777) == 0);
}

MRVM_NATIVE(fileExists) {
    auto* peer = peerOf<FilePeer>(context, receiver);
    if (!peer)
        return;
    struct stat info;
    result.setBool(statPath(peer->path, info));
}

MRVM_NATIVE(fileParentPath) {
    auto* peer = peerOf<FilePeer>(context, receiver);
    if (peer)
        setText(result, pathParent(peer->path));
}

MRVM_NATIVE(fileExtension) {
    auto* peer = peerOf<FilePeer>(context, receiver);
    if (peer)
        setText(result, pathExtension(peer->path));
}

MRVM_NATIVE(fileFinalize) {
    FilePeer* peer = nullptr;
    if (takePeer(context, receiver, peer))
        delete peer;
}

constexpr uint16_t kFinalizer = kNativeFinalizer;

// /File
constexpr const char* kFileFields[] = {"internalhandle"};
constexpr NativeMethodSpec kFileEntries[] = {
    {"File.File()", fileConstruct, 0},  // I0
    {"File.File(/String)", fileConstructPath, 0},  // I1
    {"File.File(/File,/String)", fileConstructChild, 0},  // I2
    {"File.getPath", fileGetPath, 0},  // I3
    {"File.getName", fileGetName, 0},  // I4
    {"File.isDirectory", fileIsDirectory, 0},  // I5
    {"File.open", fileOpen, 0},  // I6
    {"File.find", fileFind, 0},  // I7
    {"File.close", fileClose, 0},  // I8
    {"File.chmod", fileChmod, 0},  // I9
    {"File.mode", fileMode, 0},  // I10
    {"File.remove", fileRemove, 0},  // I11
    {"File.rename", fileRename, 0},  // I12
    {"File.lastModifiedTime", fileLastModifiedTime, 0},  // I13
    {"File.length", fileLength, 0},  // I14
    {"File.mkdir", fileMkdir, 0},  // I15
    {"File.exists", fileExists, 0},  // I16
    {"File.parentPath", fileParentPath, 0},  // I17
    {"File.extension", fileExtension, 0},  // I18
    {"File.finalize", fileFinalize, kFinalizer},  // I19
};

// Quillon's /File: its own child constructor.
constexpr auto kFileEntriesQuillon = [] {
    std::array<NativeMethodSpec, std::size(kFileEntries)> entries{};
    std::copy(std::begin(kFileEntries), std::end(kFileEntries), entries.begin());
    entries[2].handler = fileConstructChildQuillon;
    return entries;
}();
static_assert(std::string_view(kFileEntries[2].name) == "File.File(/File,/String)");

} // namespace

bool filePeerPath(const void* peer, std::string& out) {
    if (!peer)
        return false;
    out = static_cast<const FilePeer*>(peer)->path;
    return true;
}

constinit const NativeClassEntries fileNatives = {
    .path = "/File",
    .fields = kFileFields,
    .entries = kFileEntries,
};

constinit const NativeClassEntries fileNativesQuillon = {
    .path = "/File",
    .fields = kFileFields,
    .entries = kFileEntriesQuillon,
};

} // namespace mrvm
