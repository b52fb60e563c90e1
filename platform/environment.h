// The process environment behind one lock: the C library's setenv and
// getenv are not safe against each other across threads.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mrvm::platform {

// Whether a variable name is usable: not empty, no '=' and no NUL.
bool validEnvironmentName(std::string_view name);
// The variable's value; nothing when it is unset or the name is not usable.
std::optional<std::string> environmentVariable(std::string_view name);
// Every variable as "NAME=value", copied at one moment (a child's environment).
std::vector<std::string> environmentEntries();
// Sets (or with a null value removes) a variable; false for an unusable
// name, a value holding NUL, or a failed call.
bool setEnvironmentVariable(std::string_view name, const std::string_view* value);

} // namespace mrvm::platform
