// Path texts and the operations on files and folders they name.
//
// A runtime path text is UTF-8 in the Windows form: '\' and '/' both
// separate and a drive prefix ("C:") may lead. systemPath is the one place
// where such a text becomes a Linux path; every operation here goes through
// it. A path holding a NUL byte names no file: every operation fails on it
// instead of acting on a shorter path. The empty path names nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace mrvm::platform {

// The Linux path for a runtime path text: every '\' becomes '/', a leading
// drive prefix ("C:") is dropped. Nothing else is rewritten.
std::string systemPath(const char* path);
// The same for a text that may hold a NUL byte: false (and `out` untouched)
// when it does.
bool systemPath(std::string_view path, std::string& out);

// The size in bytes; -1 when the path cannot be examined.
int64_t pathSize(std::string_view path);
// The stat mode; -1 when the path cannot be examined.
int32_t pathMode(std::string_view path);
// Whether a stat mode (pathMode's, FolderListing's) is a folder's.
bool isFolderMode(uint32_t mode);
// The last change of the content in milliseconds since 1970 (UTC); false
// when the path cannot be examined.
bool pathModifiedMillis(std::string_view path, int64_t& millis);
bool pathExists(std::string_view path);
// Removes a file (never a folder).
bool removeFile(std::string_view path);
// Removes a folder when the path names one, else the file; a link is
// removed itself, never followed.
bool removePath(std::string_view path);
bool changeMode(std::string_view path, uint32_t mode);
bool makeFolder(std::string_view path);
// Makes a folder only the user may enter (mode 0700).
bool makePrivateFolder(std::string_view path);
bool removeFolder(std::string_view path);
// Renames or moves; never replaces an existing target.
bool renamePath(std::string_view from, std::string_view to);
bool changeFolder(std::string_view path);

// A listing of a folder's entries in the system's order, "." and ".."
// included.
class FolderListing {
public:
    // The listing of the folder; null when it cannot be read.
    static std::unique_ptr<FolderListing> open(std::string_view path);
    ~FolderListing();
    FolderListing(const FolderListing&) = delete;
    FolderListing& operator=(const FolderListing&) = delete;

    // The next entry's name and stat mode (links followed; -1 when it
    // cannot be examined); false after the last entry.
    bool next(std::string& name, int32_t& mode);

private:
    explicit FolderListing(void* directory) : directory(directory) {}
    void* directory;  // the open DIR
};

} // namespace mrvm::platform
