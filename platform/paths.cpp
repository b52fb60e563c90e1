/*
 * Runs Linux file calls on runtime path texts. Each operation first converts its text with the
 * checking systemPath, and a refused text short-circuits the system call, so it fails like any
 * other error. Callers learn only that a call failed, through false, -1 or null, while errno keeps
 * the system's reason. A folder listing instead holds an open DIR from open until its destructor.
 */
#include "platform/paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mrvm::platform {

// Null gives the empty path. "C:\a\b" becomes "/a/b", while "C:a" becomes the relative "a".
std::string systemPath(const char* path) {
    std::string out(path ? path : "");
    if (out.size() >= 2 && out[1] == ':' &&
        ((out[0] >= 'A' && out[0] <= 'Z') || (out[0] >= 'a' && out[0] <= 'z')))
        out.erase(0, 2);
    for (char& c : out)
        if (c == '\\') c = '/';
    return out;
}

bool systemPath(std::string_view path, std::string& out) {
    // Must come before the c_str() call below, which would cut the text at the NUL and name a
    // shorter path.
    if (path.find('\0') != std::string_view::npos)
        return false;
    out = systemPath(std::string(path).c_str());
    return true;
}

namespace {

// Follows links, so size, mode and time are those of a link's target, and a dangling link fails.
bool statPath(std::string_view path, struct stat& info) {
    std::string text;
    return systemPath(path, text) && stat(text.c_str(), &info) == 0;
}

} // namespace

int64_t pathSize(std::string_view path) {
    struct stat info{};
    return statPath(path, info) ? static_cast<int64_t>(info.st_size) : -1;
}

int32_t pathMode(std::string_view path) {
    struct stat info{};
    return statPath(path, info) ? static_cast<int32_t>(info.st_mode) : -1;
}

bool isFolderMode(uint32_t mode) { return S_ISDIR(static_cast<mode_t>(mode)); }

bool pathModifiedMillis(std::string_view path, int64_t& millis) {
    struct stat info{};
    if (!statPath(path, info))
        return false;
    // Whole milliseconds: 5 s and 250999999 ns give 5250.
    millis = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000;
    return true;
}

bool pathExists(std::string_view path) {
    std::string text;
    return systemPath(path, text) && access(text.c_str(), F_OK) == 0;
}

bool removeFile(std::string_view path) {
    std::string text;
    return systemPath(path, text) && unlink(text.c_str()) == 0;
}

bool removePath(std::string_view path) {
    std::string text;
    struct stat info{};
    // lstat, not stat: a link to a folder must reach unlink, since rmdir refuses links.
    if (!systemPath(path, text) || lstat(text.c_str(), &info) != 0)
        return false;
    return (S_ISDIR(info.st_mode) ? rmdir(text.c_str()) : unlink(text.c_str())) == 0;
}

bool changeMode(std::string_view path, uint32_t mode) {
    std::string text;
    return systemPath(path, text) && chmod(text.c_str(), static_cast<mode_t>(mode)) == 0;
}

bool makeFolder(std::string_view path) {
    std::string text;
    // The process's umask still takes bits away: 0777 under umask 022 gives 0755.
    return systemPath(path, text) && mkdir(text.c_str(), 0777) == 0;
}

bool makePrivateFolder(std::string_view path) {
    std::string text;
    return systemPath(path, text) && mkdir(text.c_str(), 0700) == 0;
}

bool removeFolder(std::string_view path) {
    std::string text;
    return systemPath(path, text) && rmdir(text.c_str()) == 0;
}

bool renamePath(std::string_view from, std::string_view to) {
    std::string source, target;
    // The kernel checks the target and renames in one step, so a target created meanwhile is not
    // overwritten.
    return systemPath(from, source) && systemPath(to, target) &&
           renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0;
}

bool changeFolder(std::string_view path) {
    std::string text;
    return systemPath(path, text) && chdir(text.c_str()) == 0;
}

std::unique_ptr<FolderListing> FolderListing::open(std::string_view path) {
    std::string text;
    DIR* directory = systemPath(path, text) ? opendir(text.c_str()) : nullptr;
    return directory ? std::unique_ptr<FolderListing>(new FolderListing(directory)) : nullptr;
}

FolderListing::~FolderListing() {
    closedir(static_cast<DIR*>(directory));
}

bool FolderListing::next(std::string& name, int32_t& mode) {
    DIR* folder = static_cast<DIR*>(directory);
    const dirent* entry = readdir(folder);
    if (!entry)
        return false;
    // Copied because the entry's storage belongs to the DIR and a later readdir may overwrite it.
    name = entry->d_name;
    struct stat info{};
    // Looked up relative to the open folder, so the listing still works after changeFolder.
    mode = fstatat(dirfd(folder), entry->d_name, &info, 0) == 0 ? static_cast<int32_t>(info.st_mode) : -1;
    return true;
}

} // namespace mrvm::platform
