// The running program's own file and the plain file access start-up needs:
// reading a byte range of a file (the embedded image), checking that a path
// names a readable file (library module search), the current folder; and
// the copy that puts an image into a program.
//
// Paths given here are runtime path texts (UTF-8): '\' and '/' both separate,
// and a drive prefix ("C:") is dropped at the system-call boundary.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/paths.h"

namespace mrvm::platform {

// The full path of the running executable (/proc/self/exe resolved); empty
// when it cannot be read.
std::string executablePath();

// The current folder; empty when it cannot be read.
std::string currentFolder();

// The size of a regular file in bytes; false when it cannot be examined or
// is no regular file.
bool fileSize(const char* path, uint64_t* size);

// Reads exactly `length` bytes at `offset` into `out`. False (nothing
// promised about `out`) when the file cannot be opened or the range is not
// wholly inside it.
bool readFileRange(const char* path, uint64_t offset, uint64_t length, void* out);

// True when the path is no folder and the file opens for reading.
bool isReadableFile(const char* path);

// Makes `to` (replacing what was there) a copy of the first `length` bytes of
// `from` followed by `tail`, with the permission bits of `from`. The copy is
// made by the kernel where it can be, so programs of tens of megabytes never
// pass through memory. False when either file cannot be used or `from` is
// shorter than `length`.
bool copyFileStartWithTail(const char* from, uint64_t length, std::string_view tail, const char* to);

} // namespace mrvm::platform
