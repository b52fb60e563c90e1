// Path operations on files and folders. A path holding a NUL byte names no
// file: every operation fails on it instead of acting on a shorter path.
#pragma once

#include <cstdint>
#include <string_view>

namespace mrvm::platform {

// The size in bytes; -1 when the path cannot be examined.
int64_t pathSize(std::string_view path);
// The stat mode; -1 when the path cannot be examined.
int32_t pathMode(std::string_view path);
bool pathExists(std::string_view path);
// Removes a file (never a folder).
bool removeFile(std::string_view path);
bool changeMode(std::string_view path, uint32_t mode);
bool makeFolder(std::string_view path);
bool removeFolder(std::string_view path);
// Renames or moves; never replaces an existing target.
bool renamePath(std::string_view from, std::string_view to);
bool changeFolder(std::string_view path);

} // namespace mrvm::platform
