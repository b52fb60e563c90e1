// String.format: the native over the format engine of string_format.h.
#include <string>
#include <string_view>

#include "natives/support/native.h"
#include "natives/text/string_extra_natives.h"
#include "natives/text/string_format.h"
#include "runtime/core/array.h"
#include "runtime/core/context.h"

namespace mrvm {

namespace {

using Formatter = bool (*)(Context* context, std::string_view format, Array* values, std::string& out);

// format(/String fmt, /*[] values): a refused conversion stores no result.
void format(Context* context, const ArgumentWindow& args, Value& result, Formatter formatter) {
    std::string_view format;
    if (!checkString(context, args, 0, format, "fmt is nilptr"))
        return;
    Array* values = nullptr;
    if (!isNullArgument(args, 1) && !(values = checkArray(context, args, 1, kAnyElementType)))
        return;
    std::string out;
    if (formatter(context, format, values, out))
        result.setString(out.data(), out.size());
}

} // namespace

MRVM_NATIVE(stringFormat) {
    format(context, args, result, formatValues);
}

MRVM_NATIVE(stringFormatQuillon) {
    format(context, args, result, formatValuesQuillon);
}

} // namespace mrvm
