// Windows-style path operations on the bytes of a text. Both '/' and '\' are
// separators wherever a path is read; '\' is what these operations write
// when they add one. They know no file system.
//
// File name: the bytes after the last separator (the whole text without
// one). Extension: from the last '.' anywhere in the text to the end, the dot
// included; the scan does not stop at a separator. Base name: the file name
// before its last '.', the whole file name without a dot.
//
// The finders answer views into the path they were given. replaceFileName
// and cleanPath, which the core already offers, live in runtime/core/support.h.
#pragma once

#include <cstdint>
#include <string_view>

#include "runtime/core/strings.h"

namespace mrvm {

bool isPathSeparator(char c);

// Appends a zero-terminated path part:
//   empty text                  the part unchanged;
//   text ending in a separator  the part without its leading separators;
//   any other text              the part unchanged when it begins with a
//                               separator, else '\' and the part (so an empty
//                               part leaves the text ending in '\').
void appendPath(ByteString& path, const char* part);
// The bytes from the last '.' to the end become `extension` (which carries
// its own dot). No dot, or an empty text: unchanged.
void replaceExtension(ByteString& path, const char* extension);
// The text ends before its last '.'; unchanged without one.
void removeExtension(ByteString& path);
// The base name becomes `name`, the extension stays; a text ending in a
// separator gets `name` appended. An empty text is unchanged.
void replaceBaseName(ByteString& path, const char* name);

std::string_view findExtension(const char* path, uint64_t length);
std::string_view findFilenameAndExtension(const char* path, uint64_t length);
// The base name of the file name; empty when it is empty.
std::string_view findFilename(const char* path, uint64_t length);
// The bytes before the last separator; the whole text without one.
std::string_view findVolumePath(const char* path, uint64_t length);
// The bytes before the first ':' or the first "\\" pair, whichever comes
// first; empty when there is neither. Two '/' make no pair.
std::string_view extractVolume(const char* path, uint64_t length);
// The bytes after the first ':' or the first "\\" pair; empty when there is
// neither (a relative path).
std::string_view findPathFilename(const char* path, uint64_t length);

// out = path relative to the base folder. The base is taken as a folder: for
// every base separator at or after the first byte where the two disagree,
// and for the base's last byte, out gets "..\"; then the path from the end
// of the common folder prefix follows. A remainder that starts with a
// separator and no "..\" before it gives "." first. Case is ignored on
// request; '/' and '\' always agree. With `backslashes` both separators of
// the remainder are written as '\'. Only `pathLength` bytes of the path are
// read, and out grows as it needs.
void makeRelativePath(ByteString& out, const char* path, uint64_t pathLength, const char* base,
                      uint64_t baseLength, bool ignoreCase, bool backslashes);

// out = the relative path resolved against the base folder. Leading
// separators and "." components are stepped over and each ".." climbs one
// folder of the base (never above its first byte); the rest is joined with
// appendPath. Names that merely begin with dots (".config", "..x") are kept.
// An empty base gives an empty result.
void makeAbsolutePath(ByteString& out, const char* relative, uint64_t relativeLength, const char* base,
                      uint64_t baseLength);

} // namespace mrvm
