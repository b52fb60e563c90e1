// String.format: the native over the format engine of string_format.h.
#include <string>
#include <string_view>

#include "natives/native.h"
#include "natives/text/string_extra_natives.h"
#include "natives/text/string_format.h"
#include "runtime/core/array.h"
#include "runtime/core/context.h"

namespace mrvm {

// format(/String fmt, /*[] values): a refused conversion stores no result.
MRVM_NATIVE(stringFormat) {
    std::string_view format;
    if (!checkString(context, args, 0, format, "fmt is nilptr"))
        return;
    Array* values = nullptr;
    if (!isNullArgument(args, 1) && !(values = checkArray(context, args, 1, kAnyElementType)))
        return;
    std::string out;
    if (formatValues(context, format, values, out))
        result.setString(out.data(), out.size());
}

} // namespace mrvm
