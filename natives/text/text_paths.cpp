// Path operations on texts.
#include "natives/text/text_paths.h"

#include <cstring>
#include <string>

namespace mrvm {

namespace {

// Edits and takes apart Windows-style paths held as plain byte texts. The edits build their result
// in a separate std::string and assign it at the end, or cut the text at a byte offset, while the
// finders answer views into the caller's bytes without copying. Joining is shared by appendPath
// and makeAbsolutePath, so both treat a doubled or absent separator alike. A text with null data
// is read as empty by the edits.
std::string_view textOf(const ByteString& s) {
    return s.data ? std::string_view(s.data, s.length) : std::string_view();
}

// Index of the last separator, or npos.
size_t lastSeparator(std::string_view path) {
    return path.find_last_of("/\\");
}

// The part of `path` to append after `text` (see appendPath), into `out`.
void joinPart(std::string& out, std::string_view part) {
    if (out.empty()) {
        out.append(part);
    } else if (isPathSeparator(out.back())) {
        // Leading separators of the part are dropped because the text already ends in one: "a\"
        // and "\b" give "a\b".
        size_t skip = 0;
        while (skip < part.size() && isPathSeparator(part[skip])) skip++;
        out.append(part.substr(skip));
    } else {
        if (part.empty() || !isPathSeparator(part[0])) out.push_back('\\');
        out.append(part);
    }
}

// Separators agree even when case matters, so "C:/a" and "C:\a" share a whole prefix.
bool pathBytesAgree(char a, char b, bool ignoreCase) {
    if (a == b) return true;
    if (isPathSeparator(a) && isPathSeparator(b)) return true;
    return ignoreCase && charEqualsIgnoreCase(a, b);
}

} // namespace

bool isPathSeparator(char c) {
    return c == '/' || c == '\\';
}

// The joined text is complete before assign touches path, so part may point into path's own bytes.
// A null part counts as empty: "a" becomes "a\".
void appendPath(ByteString& path, const char* part) {
    std::string joined(textOf(path));
    joinPart(joined, part ? std::string_view(part) : std::string_view());
    path.assign(joined.data(), joined.size());
}

void replaceExtension(ByteString& path, const char* extension) {
    std::string_view text = textOf(path);
    size_t dot = text.rfind('.');
    if (dot == std::string_view::npos) return;
    // Built aside because `text` is a view of the buffer that assign rewrites. A null extension
    // just drops the old one.
    std::string result(text.substr(0, dot));
    if (extension) result.append(extension);
    path.assign(result.data(), result.size());
}

void removeExtension(ByteString& path) {
    size_t dot = textOf(path).rfind('.');
    if (dot == std::string_view::npos) return;
    path.assign(path.data, dot);
}

void replaceBaseName(ByteString& path, const char* name) {
    std::string_view text = textOf(path);
    if (text.empty()) return;
    size_t separator = lastSeparator(text);
    size_t begin = separator == std::string_view::npos ? 0 : separator + 1;
    size_t dot = text.rfind('.');
    // The last dot counts only when it lies in the file name. In "a.b\c" the dot is at 1 and begin
    // is 4, so end is 5 and the whole "c" is replaced.
    size_t end = dot != std::string_view::npos && dot >= begin ? dot : text.size();
    std::string result(text.substr(0, begin));
    if (name) result.append(name);
    result.append(text.substr(end));
    path.assign(result.data(), result.size());
}

std::string_view findExtension(const char* path, uint64_t length) {
    std::string_view text(path, length);
    size_t dot = text.rfind('.');
    return dot == std::string_view::npos ? std::string_view() : text.substr(dot);
}

std::string_view findFilenameAndExtension(const char* path, uint64_t length) {
    std::string_view text(path, length);
    size_t separator = lastSeparator(text);
    return separator == std::string_view::npos ? text : text.substr(separator + 1);
}

// Looks for the dot only after the folders are cut off, so "a.b\c" gives "c", where findExtension
// on the same path gives ".b\c". For ".config" the result is empty.
std::string_view findFilename(const char* path, uint64_t length) {
    std::string_view name = findFilenameAndExtension(path, length);
    size_t dot = name.rfind('.');
    return dot == std::string_view::npos ? name : name.substr(0, dot);
}

std::string_view findVolumePath(const char* path, uint64_t length) {
    std::string_view text(path, length);
    size_t separator = lastSeparator(text);
    return separator == std::string_view::npos ? text : text.substr(0, separator);
}

std::string_view extractVolume(const char* path, uint64_t length) {
    for (uint64_t i = 0; i < length; i++) {
        // The test of i + 1 comes before the read of the next byte, so a final '\' never reads
        // past length. "C:\x" gives "C"; a path that begins with the pair gives an empty view.
        if (path[i] == ':' || (path[i] == '\\' && i + 1 < length && path[i + 1] == '\\'))
            return std::string_view(path, i);
    }
    return {};
}

// Stops at the same place as extractVolume but skips the mark itself: one byte for ':' ("C:\x"
// gives "\x"), two for the pair.
std::string_view findPathFilename(const char* path, uint64_t length) {
    for (uint64_t i = 0; i < length; i++) {
        if (path[i] == ':') return std::string_view(path + i + 1, length - i - 1);
        if (path[i] == '\\' && i + 1 < length && path[i + 1] == '\\')
            return std::string_view(path + i + 2, length - i - 2);
    }
    return {};
}

// The end of the path reads as its terminator: a path that ends inside the
// base disagrees there, and nothing past pathLength is read.
void makeRelativePath(ByteString& out, const char* path, uint64_t pathLength, const char* base,
                      uint64_t baseLength, bool ignoreCase, bool backslashes) {
    std::string result;
    uint64_t common = 0;
    uint64_t i = 0;
    while (i < baseLength && i < pathLength && pathBytesAgree(base[i], path[i], ignoreCase)) {
        // Only whole folders count as common: for base "C:\a\b" and path "C:\a\bc", i reaches 6
        // but common stays at 5, just behind the last shared separator.
        if (isPathSeparator(base[i])) common = i + 1;
        i++;
    }
    uint64_t rest = common;
    if (i < baseLength) {
        // Base "C:\a\b" and path "C:\a\c\d.txt" disagree at 5, which is also the base's last byte:
        // one "..\" and then the path from 5, "..\c\d.txt". A base that ends in a separator counts
        // that byte once, since both tests share one append.
        for (uint64_t j = i; j < baseLength; j++)
            if (isPathSeparator(base[j]) || j == baseLength - 1) result.append("..\\");
    } else {
        rest = baseLength;
    }
    // Base "C:\a" and path "C:\a\b" leave "\b", which alone would read as rooted; the dot makes it
    // ".\b".
    if (result.empty() && rest < pathLength && isPathSeparator(path[rest])) result.push_back('.');
    for (uint64_t k = rest; k < pathLength; k++)
        result.push_back(backslashes && isPathSeparator(path[k]) ? '\\' : path[k]);
    out.assign(result.data(), result.size());
}

void makeAbsolutePath(ByteString& out, const char* relative, uint64_t relativeLength, const char* base,
                      uint64_t baseLength) {
    if (baseLength == 0) {
        out.assign("", 0);
        return;
    }
    // Reads past the end answer '\0', so a closing "." or ".." is recognised like one followed by
    // a separator.
    auto at = [&](uint64_t k) { return k < relativeLength ? relative[k] : '\0'; };
    uint64_t last = baseLength - 1;
    uint64_t i = 0;
    while (i < relativeLength) {
        char c = relative[i];
        if (isPathSeparator(c)) {
            i++;
            continue;
        }
        if (c != '.') break;
        char next = at(i + 1);
        if (next == '\0' || isPathSeparator(next)) {
            i += next == '\0' ? 1 : 2;
            continue;
        }
        char after = at(i + 2);
        if (next != '.' || !(after == '\0' || isPathSeparator(after))) break;
        i += 2;
        while (last > 0) {
            // Steps back before testing, so a separator that ends the base, or that the previous
            // ".." stopped at, is passed over. With base "C:\a\b" and "..\c.txt", last goes from 5
            // to 4 and the result is "C:\a\c.txt".
            last--;
            if (isPathSeparator(base[last])) break;
        }
    }
    std::string result(base, last + 1);
    joinPart(result, std::string_view(relative + i, relativeLength - i));
    out.assign(result.data(), result.size());
}

} // namespace mrvm
