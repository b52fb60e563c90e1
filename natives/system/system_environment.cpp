#include "natives/system/system_environment.h"

#include <optional>
#include <string>

#include "platform/environment.h"
#include "runtime/core/context.h"

namespace mrvm {

namespace {

// Joins appended values as the search-path variables do.
constexpr char kListSeparator = ':';

} // namespace

// getEnvironmentVariable(name): the value, or null when unset or empty.
MRVM_NATIVE(systemGetEnvironmentVariable) {
    std::string_view name;
    if (!checkString(context, args, 0, name))
        return;
    std::optional<std::string> value = platform::environmentVariable(name);
    if (!value || value->empty()) {
        setNullObject(result);
        return;
    }
    result.setString(value->data(), value->size());
}

// setEnvironmentVariable(name, value, append, front): sets, removes (a null
// value) or extends the variable at its front or back; true when it did.
MRVM_NATIVE(systemSetEnvironmentVariable) {
    std::string_view name;
    bool append = false;
    bool front = false;
    if (!checkString(context, args, 0, name) || !optBool(context, args, 2, false, append) ||
        !optBool(context, args, 3, false, front))
        return;
    if (isNullArgument(args, 1)) {
        if (append) {
            context->throwIllegalArgument("can not append nilptr value");
            return;
        }
        result.setBool(platform::setEnvironmentVariable(name, nullptr) ? 1 : 0);
        return;
    }
    std::string_view value;
    if (!checkString(context, args, 1, value))
        return;
    std::string joined(value);
    if (append) {
        std::optional<std::string> current = platform::environmentVariable(name);
        if (current && !current->empty())
            joined = front ? joined + kListSeparator + *current : *current + kListSeparator + joined;
    }
    std::string_view next(joined);
    result.setBool(platform::setEnvironmentVariable(name, &next) ? 1 : 0);
}

} // namespace mrvm
