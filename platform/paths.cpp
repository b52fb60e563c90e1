#include "platform/paths.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace mrvm::platform {

namespace {

// The path as a C string; false when it holds a NUL byte.
bool cPath(std::string_view path, std::string& out) {
    if (path.find('\0') != std::string_view::npos)
        return false;
    out.assign(path);
    return true;
}

bool statPath(std::string_view path, struct stat& info) {
    std::string text;
    return cPath(path, text) && stat(text.c_str(), &info) == 0;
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

bool pathExists(std::string_view path) {
    std::string text;
    return cPath(path, text) && access(text.c_str(), F_OK) == 0;
}

bool removeFile(std::string_view path) {
    std::string text;
    return cPath(path, text) && unlink(text.c_str()) == 0;
}

bool changeMode(std::string_view path, uint32_t mode) {
    std::string text;
    return cPath(path, text) && chmod(text.c_str(), static_cast<mode_t>(mode)) == 0;
}

bool makeFolder(std::string_view path) {
    std::string text;
    return cPath(path, text) && mkdir(text.c_str(), 0777) == 0;
}

bool removeFolder(std::string_view path) {
    std::string text;
    return cPath(path, text) && rmdir(text.c_str()) == 0;
}

bool renamePath(std::string_view from, std::string_view to) {
    std::string source, target;
    return cPath(from, source) && cPath(to, target) &&
           renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0;
}

bool changeFolder(std::string_view path) {
    std::string text;
    return cPath(path, text) && chdir(text.c_str()) == 0;
}

} // namespace mrvm::platform
