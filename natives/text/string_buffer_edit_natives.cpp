// The /StringBuffer natives that edit the text in place (replacement, case,
// trimming, escapes and URI coding, path edits) and the path finders. Each
// edit runs under the buffer's lock and answers the receiver.
#include <cstring>
#include <string>
#include <string_view>

#include "natives/support/native.h"
#include "natives/text/char_classes.h"
#include "natives/text/escapes.h"
#include "natives/text/string_buffer_data.h"
#include "natives/text/string_extra_natives.h"
#include "natives/text/text_paths.h"
#include "natives/text/text_search.h"
#include "runtime/core/context.h"
#include "runtime/core/support.h"

namespace mrvm {

namespace {

constexpr const char* kNullTextText = "text is nilptr";
constexpr const char* kNullBaseText = "ref path is null";

// String argument i up to its first zero byte, as a zero-terminated copy;
// false with `nullText` raised for null.
bool readTextArgument(Context* context, const ArgumentWindow& args, uint64_t i, const char* nullText,
                      std::string& out) {
    std::string_view view;
    if (!checkString(context, args, i, view, nullText))
        return false;
    out.assign(view.data(), view.size());
    out.resize(std::strlen(out.c_str()));
    return true;
}

// Runs `edit(text)` under the lock; when it answers true the receiver is the result.
template <class Edit>
void editUnderLock(Context* context, const Value& receiver, Value& result, Edit edit) {
    StringBufferData* buffer = bufferOf(context, receiver);
    if (!buffer)
        return;
    {
        platform::SpinGuard guard(buffer->lock);
        bool done = edit(buffer->text);
        noteEdited(*buffer);
        if (!done)
            return;
    }
    result.assign(receiver);
}

// An edit that takes one text argument (null raising `nullText`).
template <class Edit>
void editWithText(Context* context, const Value& receiver, const ArgumentWindow& args, Value& result,
                  const char* nullText, Edit edit) {
    std::string argument;
    if (readTextArgument(context, args, 0, nullText, argument))
        editUnderLock(context, receiver, result, [&](ByteString& text) {
            edit(text, argument);
            return true;
        });
}

// Replaces the text by `replacement` (its length bytes).
void replaceText(ByteString& text, const ByteString& replacement) {
    text.assign(replacement.data ? replacement.data : "", replacement.length);
}

// A finder's view of the text as a new string.
template <class Find>
void answerFound(Context* context, const Value& receiver, Value& result, Find find) {
    StringBufferData* buffer = bufferOf(context, receiver);
    if (!buffer)
        return;
    platform::SpinGuard guard(buffer->lock);
    std::string_view found = find(buffer->text.data, buffer->text.length);
    result.setString(found.data(), found.size());
}

} // namespace

MRVM_NATIVE(stringBufferEscape) {
    editUnderLock(context, receiver, result, [](ByteString& text) {
        unescape(text);
        return true;
    });
}

// replace(start, end, R): bytes [start, end) become R (to its first zero byte).
MRVM_NATIVE(stringBufferReplaceRange) {
    std::string replacement;
    int32_t start, end;
    if (!readTextArgument(context, args, 2, kNullTextText, replacement) || !checkInt(context, args, 0, start) ||
        !checkInt(context, args, 1, end))
        return;
    editUnderLock(context, receiver, result, [&](ByteString& text) {
        if (replaceRange(text, start, end, replacement.data(), replacement.size()))
            return true;
        ByteString message;
        message.initEmpty();
        message.format(kReplaceRangeMessage, start, end);
        context->throwIllegalArgumentString(message);
        message.destroy();
        return false;
    });
}

// replace(F, R): every occurrence of F, left to right, becomes R.
MRVM_NATIVE(stringBufferReplaceAll) {
    std::string from, to;
    if (!readTextArgument(context, args, 0, kNullTextText, from) ||
        !readTextArgument(context, args, 1, kNullTextText, to))
        return;
    editUnderLock(context, receiver, result, [&](ByteString& text) {
        text.replaceAllBytes(from.data(), from.size(), to.data(), to.size());
        return true;
    });
}

MRVM_NATIVE(stringBufferLower) {
    editUnderLock(context, receiver, result, [](ByteString& text) {
        lowerText(text);
        return true;
    });
}

MRVM_NATIVE(stringBufferUpper) {
    editUnderLock(context, receiver, result, [](ByteString& text) {
        upperText(text);
        return true;
    });
}

// trim, ltrim, rtrim(full): full adds tab, line feed and carriage return to the blank.
template <void (*trim)(ByteString&, bool)>
void trimNative(Context* context, const Value& receiver, const ArgumentWindow& args, Value& result) {
    bool full;
    if (checkBool(context, args, 0, full))
        editUnderLock(context, receiver, result, [&](ByteString& text) {
            trim(text, full);
            return true;
        });
}

MRVM_NATIVE(stringBufferTrim) { trimNative<trimText>(context, receiver, args, result); }
MRVM_NATIVE(stringBufferLtrim) { trimNative<trimLeft>(context, receiver, args, result); }
MRVM_NATIVE(stringBufferRtrim) { trimNative<trimRight>(context, receiver, args, result); }

MRVM_NATIVE(stringBufferDecodeUri) {
    editUnderLock(context, receiver, result, [](ByteString& text) {
        decodeUriText(text);
        return true;
    });
}

// encodeURI(component): the text replaced by its percent-encoded form.
MRVM_NATIVE(stringBufferEncodeUri) {
    bool component;
    if (checkBool(context, args, 0, component))
        editUnderLock(context, receiver, result, [&](ByteString& text) {
            ByteString encoded = encodeUriText(text.data, text.length, component);
            replaceText(text, encoded);
            encoded.destroy();
            return true;
        });
}

// ---- paths

MRVM_NATIVE(stringBufferAppendPath) {
    editWithText(context, receiver, args, result, kNullTextText,
                 [](ByteString& text, const std::string& part) { appendPath(text, part.c_str()); });
}

// formatPath(forward), registered static: works on the buffer of the value passed as receiver.
MRVM_NATIVE(stringBufferFormatPath) {
    bool forward;
    if (checkBool(context, args, 0, forward))
        editUnderLock(context, receiver, result, [&](ByteString& text) {
            cleanPath(text, forward);
            return true;
        });
}

MRVM_NATIVE(stringBufferReplaceExtension) {
    editWithText(context, receiver, args, result, kNullTextText,
                 [](ByteString& text, const std::string& extension) { replaceExtension(text, extension.c_str()); });
}

MRVM_NATIVE(stringBufferRemoveExtension) {
    editUnderLock(context, receiver, result, [](ByteString& text) {
        removeExtension(text);
        return true;
    });
}

MRVM_NATIVE(stringBufferReplaceFilenameAndExtension) {
    editWithText(context, receiver, args, result, kNullTextText,
                 [](ByteString& text, const std::string& name) { replaceFileName(text, name.c_str()); });
}

MRVM_NATIVE(stringBufferReplaceFilename) {
    editWithText(context, receiver, args, result, kNullTextText,
                 [](ByteString& text, const std::string& name) { replaceBaseName(text, name.c_str()); });
}

MRVM_NATIVE(stringBufferFindExtension) { answerFound(context, receiver, result, findExtension); }
MRVM_NATIVE(stringBufferFindFilenameAndExtension) {
    answerFound(context, receiver, result, findFilenameAndExtension);
}
MRVM_NATIVE(stringBufferFindFilename) { answerFound(context, receiver, result, findFilename); }
MRVM_NATIVE(stringBufferFindPathFilename) { answerFound(context, receiver, result, findPathFilename); }
MRVM_NATIVE(stringBufferFindVolume) { answerFound(context, receiver, result, extractVolume); }
MRVM_NATIVE(stringBufferFindVolumePath) { answerFound(context, receiver, result, findVolumePath); }

// toRelativePath(base, ignoreCase, backslashes): the text made relative to the base folder.
MRVM_NATIVE(stringBufferToRelativePath) {
    std::string_view base;
    bool ignoreCase, backslashes;
    if (!checkString(context, args, 0, base, kNullBaseText) || !checkBool(context, args, 1, ignoreCase) ||
        !checkBool(context, args, 2, backslashes))
        return;
    editUnderLock(context, receiver, result, [&](ByteString& text) {
        ByteString relative;
        relative.initEmpty();
        makeRelativePath(relative, text.data, text.length, base.data(), base.size(), ignoreCase, backslashes);
        replaceText(text, relative);
        relative.destroy();
        return true;
    });
}

// toAbsolutePath(base): the text resolved against the base folder; an empty base empties it.
MRVM_NATIVE(stringBufferToAbsolutePath) {
    std::string_view base;
    if (!checkString(context, args, 0, base, kNullBaseText))
        return;
    editUnderLock(context, receiver, result, [&](ByteString& text) {
        ByteString absolute;
        absolute.initEmpty();
        makeAbsolutePath(absolute, text.data, text.length, base.data(), base.size());
        replaceText(text, absolute);
        absolute.destroy();
        return true;
    });
}

} // namespace mrvm
