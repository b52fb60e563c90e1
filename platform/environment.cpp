/*
 * Reads and changes the process environment through the C library, holding one mutex around each
 * access. Names are checked and copied into terminated strings before the lock is taken. Values
 * leave as copies made under the lock, because getenv's pointer may go stale with the next change.
 */
#include "platform/environment.h"

#include <cstdlib>
#include <mutex>

#include <unistd.h>

namespace mrvm::platform {

namespace {

std::mutex& environmentLock() {
    // Built on first use, so it is ready even for callers that run during static initialisation.
    static std::mutex lock;
    return lock;
}

} // namespace

bool validEnvironmentName(std::string_view name) {
    return !name.empty() && name.find('=') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

std::optional<std::string> environmentVariable(std::string_view name) {
    if (!validEnvironmentName(name))
        return std::nullopt;
    std::string key(name);
    std::lock_guard<std::mutex> guard(environmentLock());
    const char* value = std::getenv(key.c_str());
    if (!value)
        return std::nullopt;
    return std::string(value);
}

std::vector<std::string> environmentEntries() {
    std::vector<std::string> entries;
    std::lock_guard<std::mutex> guard(environmentLock());
    // The environ array ends with a null pointer.
    for (char** entry = environ; *entry; entry++)
        entries.emplace_back(*entry);
    return entries;
}

bool setEnvironmentVariable(std::string_view name, const std::string_view* value) {
    if (!validEnvironmentName(name) || (value && value->find('\0') != std::string_view::npos))
        return false;
    std::string key(name);
    std::string text = value ? std::string(*value) : std::string();
    std::lock_guard<std::mutex> guard(environmentLock());
    return (value ? setenv(key.c_str(), text.c_str(), 1) : unsetenv(key.c_str())) == 0;
}

} // namespace mrvm::platform
