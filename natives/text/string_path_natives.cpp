// /String path natives: the parts of a path, joining, relative and absolute
// forms and folding. The changing ones edit a copy of the receiver; every
// one answers a new string.
#include <cstdint>
#include <string_view>

#include "natives/text/char_classes.h"
#include "natives/text/string_natives.h"
#include "natives/text/text_paths.h"
#include "runtime/core/context.h"
#include "runtime/core/support.h"

namespace mrvm {

namespace {

constexpr const char* kNullReferenceText = "ref path is null";

// The path operations that take a text argument read it up to its first
// zero byte: they run on a copy of the receiver with a zero-terminated copy
// of argument 0.
template <class Edit>
void editWithText(Context* context, const Value& receiver, const ArgumentWindow& args, Value& result, Edit edit) {
    std::string_view argument;
    if (!checkString(context, args, 0, argument, kTextIsNilText))
        return;
    ScratchText part(upToZero(argument));
    ScratchText copy(stringText(receiver));
    edit(copy.text, part.text.data);
    setText(context, result, copy.text);
}

} // namespace

MRVM_NATIVE(stringAppendPath) {
    editWithText(context, receiver, args, result, appendPath);
}

MRVM_NATIVE(stringReplaceExtension) {
    editWithText(context, receiver, args, result, replaceExtension);
}

MRVM_NATIVE(stringReplaceFilenameAndExtension) {
    editWithText(context, receiver, args, result, replaceFileName);
}

MRVM_NATIVE(stringReplaceFilename) {
    editWithText(context, receiver, args, result, replaceBaseName);
}

MRVM_NATIVE(stringRemoveExtension) {
    ScratchText copy(stringText(receiver));
    removeExtension(copy.text);
    setText(context, result, copy.text);
}

// The finders whose part runs to the end of the text end it at its first
// zero byte.
MRVM_NATIVE(stringFindExtension) {
    std::string_view text = stringText(receiver);
    setText(context, result, upToZero(findExtension(text.data(), text.size())));
}

MRVM_NATIVE(stringFindFilenameAndExtension) {
    std::string_view text = stringText(receiver);
    setText(context, result, upToZero(findFilenameAndExtension(text.data(), text.size())));
}

MRVM_NATIVE(stringFindFilename) {
    std::string_view text = stringText(receiver);
    setText(context, result, findFilename(text.data(), text.size()));
}

MRVM_NATIVE(stringFindPathFilename) {
    std::string_view text = stringText(receiver);
    setText(context, result, upToZero(findPathFilename(text.data(), text.size())));
}

MRVM_NATIVE(stringFindVolume) {
    std::string_view text = stringText(receiver);
    setText(context, result, extractVolume(text.data(), text.size()));
}

// Without a separator the whole text is the part, which then ends at its
// first zero byte.
MRVM_NATIVE(stringFindVolumePath) {
    std::string_view text = stringText(receiver);
    std::string_view part = findVolumePath(text.data(), text.size());
    setText(context, result, part.size() == text.size() ? upToZero(part) : part);
}

MRVM_NATIVE(stringIsDot) {
    std::string_view text = stringText(receiver);
    result.setBool(isDotText(text.data(), text.size()));
}

// toRelativePath(/String,/bool,/bool): reference, ignoreCase, backslashes.
MRVM_NATIVE(stringToRelativePath) {
    std::string_view base;
    bool ignoreCase, backslashes;
    if (!checkString(context, args, 0, base, kNullReferenceText) || !checkBool(context, args, 1, ignoreCase) ||
        !checkBool(context, args, 2, backslashes))
        return;
    std::string_view text = stringText(receiver);
    ScratchText out;
    makeRelativePath(out.text, text.data(), text.size(), base.data(), base.size(), ignoreCase, backslashes);
    setText(context, result, out.text);
}

MRVM_NATIVE(stringToAbsolutePath) {
    std::string_view base;
    if (!checkString(context, args, 0, base, kNullReferenceText))
        return;
    std::string_view text = stringText(receiver);
    ScratchText out;
    makeAbsolutePath(out.text, text.data(), text.size(), base.data(), base.size());
    setText(context, result, out.text);
}

// String.formatPath(/String,/bool): "." and ".." folded in a copy of the
// text; true writes '/' separators, false '\'.
MRVM_NATIVE(stringFormatPath) {
    std::string_view text;
    bool forward;
    if (!checkString(context, args, 0, text, kTextIsNilText) || !checkBool(context, args, 1, forward))
        return;
    ScratchText copy(text);
    copy.text.length = cleanPath(copy.text, forward);
    setText(context, result, copy.text);
}

} // namespace mrvm
