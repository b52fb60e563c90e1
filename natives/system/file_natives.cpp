// /File: a normalised path ('\' separators) with name queries, directory
// listing and the usual file operations. Paths reach the system through
// platform/paths.h on each call; a path holding a NUL reaches nothing.
//
// Listings are table numbers from 1, never reused, so a stale or forged
// number finds nothing instead of a freed record.
#include "natives/system/system_classes.h"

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

#include "natives/support/native.h"
#include "natives/system/file_path.h"
#include "platform/paths.h"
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

// A listing in progress: the folder's path and its open listing.
struct FileFind {
    std::string path;
    std::unique_ptr<platform::FolderListing> listing;
};

// The listings by number; `findLock` guards the table and every read of a listing.
std::mutex findLock;
std::map<int64_t, std::unique_ptr<FileFind>> finds;
int64_t nextFind = 1;

int32_t readAttributes(const FilePeer& peer) {
    int32_t mode = platform::pathMode(peer.path);
    return mode < 0 ? kAttributesFailed : mode;
}

bool directoryBit(int32_t attributes) {
    return attributes == kAttributesFailed || platform::isFolderMode(static_cast<uint32_t>(attributes));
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
    Value* cell = peerCellOf<FilePeer>(context, holder);
    if (!cell) {
        delete peer;
        return false;
    }
    delete static_cast<FilePeer*>(peerIn(*cell));
    cell->setLong(reinterpret_cast<int64_t>(peer));
    return true;
}

// An empty text stays a text, never null.
void setText(Value& result, std::string_view text) { result.setString(text.empty() ? "" : text.data(), text.size()); }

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
    Value* parentCell = peerCellOf<FilePeer>(context, argumentOrEmpty(args, 0));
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
    std::unique_ptr<platform::FolderListing> listing = platform::FolderListing::open(peer->path);
    if (!listing) {
        result.setLong(0);
        return;
    }
    std::lock_guard<std::mutex> guard(findLock);
    int64_t number = nextFind++;
    finds.emplace(number, std::make_unique<FileFind>(FileFind{peer->path, std::move(listing)}));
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
    Value* outCell = peerCellOf<FilePeer>(context, argumentOrEmpty(args, 1));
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
        std::string name;
        do {
            if (!find.listing->next(name, attributes))
                return;
        } while (name == "." || name == ".." || name.find('\\') != std::string::npos);
        entryPath = normalizePath(find.path + "\\" + name);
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
    result.setBool(platform::changeMode(peer->path, static_cast<uint32_t>(mode) & 07777));
}

MRVM_NATIVE(fileMode) {
    auto* peer = peerOf<FilePeer>(context, receiver);
    if (!peer)
        return;
    int32_t found = platform::pathMode(peer->path);
    result.setInt(found < 0 ? 0 : found & 0xFFFF);
}

// Removes the folder or the file; a link is removed itself, never followed.
MRVM_NATIVE(fileRemove) {
    auto* peer = peerOf<FilePeer>(context, receiver);
    if (!peer)
        return;
    result.setBool(platform::removePath(peer->path));
}

// Moves the file to the given path, never over an existing one; the object keeps its old path.
MRVM_NATIVE(fileRename) {
    auto* peer = peerOf<FilePeer>(context, receiver);
    std::string_view target;
    if (!peer || !checkString(context, args, 0, target, "path is null"))
        return;
    result.setBool(platform::renamePath(peer->path, target));
}

// Milliseconds since 1970 (UTC); a path that cannot be examined answers the zero time.
MRVM_NATIVE(fileLastModifiedTime) {
    auto* peer = peerOf<FilePeer>(context, receiver);
    if (!peer)
        return;
    int64_t millis;
    result.setLong(platform::pathModifiedMillis(peer->path, millis) ? millis : kZeroTimeMillis);
}

MRVM_NATIVE(fileLength) {
    auto* peer = peerOf<FilePeer>(context, receiver);
    if (!peer)
        return;
    int64_t size = platform::pathSize(peer->path);
    if (size < 0) {
        context->throwIllegalArgument("can't access file");
        return;
    }
    result.setLong(size);
}

MRVM_NATIVE(fileMkdir) {
    auto* peer = peerOf<FilePeer>(context, receiver);
    if (!peer)
        return;
    result.setBool(platform::makeFolder(peer->path));
}

MRVM_NATIVE(fileExists) {
    auto* peer = peerOf<FilePeer>(context, receiver);
    if (!peer)
        return;
    result.setBool(platform::pathMode(peer->path) >= 0);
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

// The debugger's view: the normalised path. Tessar's alone: Quillon's
// debugger shows a /File as a plain object.
void fileViewEntries(void* peer, PeerViewSink& sink) {
    sink.text("File", static_cast<const FilePeer*>(peer)->path);
}

constexpr PeerView kFileView = {.entries = fileViewEntries};

} // namespace

constinit const NativeClassEntries fileNatives = {
    .path = "/File",
    .fields = kFileFields,
    .entries = kFileEntries,
    .peerType = &peerTypeOf<FilePeer>,
    .view = &kFileView,
};

constinit const NativeClassEntries fileNativesQuillon = {
    .path = "/File",
    .fields = kFileFields,
    .entries = kFileEntriesQuillon,
    .peerType = &peerTypeOf<FilePeer>,
};

} // namespace mrvm
