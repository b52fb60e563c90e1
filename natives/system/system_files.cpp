#include "natives/system/system_files.h"

#include <string>

#include "platform/paths.h"
#include "runtime/core/context.h"
#include "runtime/core/runtime.h"

namespace mrvm {

namespace {

// The file-type bits and the nine permission bits; set-user-id, set-group-id
// and sticky are dropped both ways.
constexpr uint32_t kModeMask = 0xF1FF;

// Path argument i, or the /IllegalArgumentException `nullText` for a null one.
bool checkPath(Context* context, const ArgumentWindow& args, uint64_t i, const char* nullText,
               std::string_view& out) {
    if (isNullArgument(args, i)) {
        context->throwIllegalArgument(nullText);
        return false;
    }
    return checkString(context, args, i, out);
}

// The handler of a native that answers whether `operation` succeeded on its path.
template <bool (*operation)(std::string_view)>
void pathOperation(Context* context, const ArgumentWindow& args, Value& result, const char* nullText) {
    std::string_view path;
    if (checkPath(context, args, 0, nullText, path))
        result.setBool(operation(path) ? 1 : 0);
}

void setText(Value& result, const std::string& text) {
    result.setString(text.data(), text.size());
}

} // namespace

MRVM_NATIVE(systemGetFileSize) {
    std::string_view path;
    if (!checkPath(context, args, 0, "file name is null", path))
        return;
    int64_t size = platform::pathSize(path);
    if (size < 0) {
        context->throwIllegalArgument("can't access file");
        return;
    }
    result.setLong(size);
}

MRVM_NATIVE(systemDeleteFile) {
    pathOperation<platform::removeFile>(context, args, result, "file name is null");
}

MRVM_NATIVE(systemFileExists) {
    pathOperation<platform::pathExists>(context, args, result, "file name is null");
}

MRVM_NATIVE(systemGetFileMode) {
    std::string_view path;
    if (!checkPath(context, args, 0, "file name is null", path))
        return;
    int32_t mode = platform::pathMode(path);
    result.setInt(mode < 0 ? 0 : static_cast<int32_t>(static_cast<uint32_t>(mode) & kModeMask));
}

MRVM_NATIVE(systemChmod) {
    std::string_view path;
    int32_t mode;
    if (!checkPath(context, args, 0, "path is null", path) || !checkInt(context, args, 1, mode))
        return;
    // Only the permission bits reach the file; the type bits name no change.
    result.setBool(platform::changeMode(path, static_cast<uint32_t>(mode) & kModeMask & 0777) ? 1 : 0);
}

MRVM_NATIVE(systemMkdir) {
    pathOperation<platform::makeFolder>(context, args, result, "mkdir path is null");
}

MRVM_NATIVE(systemRmdir) {
    pathOperation<platform::removeFolder>(context, args, result, "path is null");
}

MRVM_NATIVE(systemRename) {
    std::string_view from, to;
    if (!checkPath(context, args, 0, "path is null", from) || !checkPath(context, args, 1, "path is null", to))
        return;
    result.setBool(platform::renamePath(from, to) ? 1 : 0);
}

// chdir(path): a null path answers false.
MRVM_NATIVE(systemChdir) {
    std::string_view path;
    if (isNullArgument(args, 0)) {
        result.setBool(0);
        return;
    }
    if (checkString(context, args, 0, path))
        result.setBool(platform::changeFolder(path) ? 1 : 0);
}

MRVM_NATIVE(systemGetAppPath) {
    setText(result, context->runtime->programPath);
}

// getAppDirectory(): the program path before its last separator, the whole
// path when it has none.
MRVM_NATIVE(systemGetAppDirectory) {
    const std::string& path = context->runtime->programPath;
    size_t last = path.find_last_of("/\\");
    setText(result, last == std::string::npos ? path : path.substr(0, last));
}

// getWorkDirector(): the folder the process started in, whatever chdir did since.
MRVM_NATIVE(systemGetWorkDirector) {
    setText(result, context->runtime->currentFolder);
}

} // namespace mrvm
