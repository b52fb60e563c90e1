/*
 * Checks functions that take paths apart, edit them and convert between relative and absolute
 * form, working on the text alone. Edits change a ByteString in place, finders return views into
 * the path they are given, and the two converters write into an output string. Most tests are
 * tables: owned makes a heap string from a literal, the function runs on it, and take checks the
 * terminator, reads the text and frees it. So each string made by owned must pass through take
 * once.
 */
#include "natives/text/text_paths.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "runtime/core/support.h"

namespace mrvm::test {
namespace {

// The text is copied into a string that can grow, so the edits never touch the literal.
ByteString owned(const char* text) {
    ByteString s{};
    s.assign(text, std::strlen(text));
    return s;
}

// The text is copied out before destroy frees the buffer. Null data counts as an empty string;
// otherwise a zero byte must stand right behind the length, though it is not part of it.
std::string take(ByteString& s) {
    std::string text(s.data ? s.data : "", s.length);
    EXPECT_TRUE(s.data == nullptr || s.data[s.length] == '\0') << text;
    s.destroy();
    return text;
}

using Edit = void (*)(ByteString&, const char*);

struct EditCase {
    const char* name;
    Edit edit;
    const char* text;
    const char* argument;
    const char* expected;
};

// Gives removeExtension the two-parameter shape of Edit so that it fits the table; the argument is
// ignored.
void removeExtensionEdit(ByteString& s, const char*) {
    removeExtension(s);
}

// appendPath drops leading backslashes of the part and adds one backslash itself, unless the text
// is empty or ends in a separator, or the part starts with '/'. So "dir\" and "\\x" make "dir\x",
// while an empty part still turns "dir" into "dir\".
TEST(TextPaths, InPlaceEditsTable) {
    // An extension starts at the last dot of the whole text, even one in a directory:
    // "dir.v2\readme" becomes "dir.md". The new extension is used as given, so "txt" without a dot
    // makes "ftxt", and a text without a dot stays as it is. replaceBaseName ignores a dot in
    // front of the last backslash and keeps "C:\x.d\".
    const EditCase cases[] = {
        {"appendPath", appendPath, "dir", "x", "dir\\x"},
        {"appendPath", appendPath, "dir\\", "\\\\x", "dir\\x"},
        {"appendPath", appendPath, "dir", "/x", "dir/x"},
        {"appendPath", appendPath, "dir", "//x", "dir//x"},
        {"appendPath", appendPath, "dir", "", "dir\\"},
        {"appendPath", appendPath, "", "x", "x"},
        {"appendPath", appendPath, "", "", ""},
        {"appendPath", appendPath, "dir\\", "", "dir\\"},
        {"appendPath", appendPath, "dir/", "\\", "dir/"},
        {"replaceExtension", replaceExtension, "a.b.c", ".txt", "a.b.txt"},
        {"replaceExtension", replaceExtension, "f.doc", "txt", "ftxt"},
        {"replaceExtension", replaceExtension, "abc", ".txt", "abc"},
        {"replaceExtension", replaceExtension, "", ".txt", ""},
        {"replaceExtension", replaceExtension, "dir.v2\\readme", ".md", "dir.md"},
        {"removeExtension", removeExtensionEdit, "a.b.c", "", "a.b"},
        {"removeExtension", removeExtensionEdit, "abc", "", "abc"},
        {"replaceBaseName", replaceBaseName, "C:\\x\\f.txt", "new", "C:\\x\\new.txt"},
        {"replaceBaseName", replaceBaseName, "C:\\x\\", "new", "C:\\x\\new"},
        {"replaceBaseName", replaceBaseName, ".profile", "new", "new.profile"},
        {"replaceBaseName", replaceBaseName, "C:\\x.d\\f", "new", "C:\\x.d\\new"},
        {"replaceBaseName", replaceBaseName, "", "new", ""},
        {"replaceFileName", replaceFileName, "C:\\dir\\old.dll", "new.dll", "C:\\dir\\new.dll"},
        {"replaceFileName", replaceFileName, "old.dll", "new.dll", "new.dll"},
    };
    for (const EditCase& c : cases) {
        ByteString s = owned(c.text);
        c.edit(s, c.argument);
        EXPECT_EQ(take(s), c.expected) << c.name << "('" << c.text << "', '" << c.argument << "')";
    }
    // The part may come from the text's own buffer.
    ByteString s = owned("ab");
    // Source and target share one buffer here. Growing the text may release that buffer, so the
    // part has to be preserved until it has been copied.
    appendPath(s, s.data);
    EXPECT_EQ(take(s), "ab\\ab");
}

using Finder = std::string_view (*)(const char*, uint64_t);

// An extension view includes its dot. The file name runs from the last separator to the last dot,
// so "f.tar.gz" gives "f.tar" and ".profile" gives nothing. The volume ends at a colon or a double
// backslash, and findPathFilename returns what follows that mark; without such a mark both are
// empty.
TEST(TextPaths, FindersTable) {
    const struct {
        const char* name;
        Finder find;
        const char* path;
        const char* expected;
    } cases[] = {
        {"findExtension", findExtension, "a.b.c", ".c"},
        {"findExtension", findExtension, "abc", ""},
        {"findExtension", findExtension, "dir.v2\\readme", ".v2\\readme"},
        {"findFilename", findFilename, "C:\\x\\.profile", ""},
        {"findFilename", findFilename, "C:\\x\\f.tar.gz", "f.tar"},
        {"findFilename", findFilename, "C:/x/f", "f"},
        {"findFilenameAndExtension", findFilenameAndExtension, "C:\\x\\", ""},
        {"findFilenameAndExtension", findFilenameAndExtension, "C:\\x/f.txt", "f.txt"},
        {"findFilenameAndExtension", findFilenameAndExtension, "f.txt", "f.txt"},
        {"findFilenameAndExtension", findFilenameAndExtension, "", ""},
        {"findVolume", extractVolume, "C:\\dir", "C"},
        {"findVolume", extractVolume, "\\\\server\\share", ""},
        {"findVolume", extractVolume, "host\\\\share", "host"},
        {"findVolume", extractVolume, "//server/share", ""},
        {"findVolume", extractVolume, "dir\\f", ""},
        {"findPathFilename", findPathFilename, "\\\\server\\share\\f", "server\\share\\f"},
        {"findPathFilename", findPathFilename, "C:\\dir\\f", "\\dir\\f"},
        {"findPathFilename", findPathFilename, "dir\\f", ""},
        {"findPathFilename", findPathFilename, "//server/f", ""},
        {"findVolumePath", findVolumePath, "C:\\dir\\f.txt", "C:\\dir"},
        {"findVolumePath", findVolumePath, "f.txt", "f.txt"},
        {"findVolumePath", findVolumePath, "", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.find(c.path, std::strlen(c.path)), c.expected) << c.name << "('" << c.path << "')";
}

// The result drops the start that both texts share and adds one "..\" for each level left in the
// base. With base "C:\a\x" and path "C:\a\y\z" the shared part is "C:\a\", the "x" left over costs
// one step, and "..\y\z" remains. Equal texts give an empty result.
TEST(TextPaths, MakeRelativePathTable) {
    const struct {
        const char* base;
        const char* path;
        // With false, "c:\A" shares nothing with "C:\a\b", so both levels of the base are stepped
        // over and the whole path follows.
        bool ignoreCase;
        // Turns the slashes of the copied rest into backslashes. With false "y/z" keeps its slash,
        // but the added "..\" has a backslash either way. While comparing, '/' and '\' match under
        // both settings.
        bool backslashes;
        const char* expected;
    } cases[] = {
        {"C:\\a\\x", "C:\\a\\y\\z", true, true, "..\\y\\z"},
        {"C:\\a", "C:\\a\\b", true, true, ".\\b"},
        {"C:\\a\\", "C:\\a\\b", true, true, "b"},
        {"C:\\a\\b", "C:\\a\\b", true, true, ""},
        {"C:\\a\\x\\y", "C:\\a\\x", true, true, "..\\..\\x"},
        {"c:\\A", "C:\\a\\b", true, true, ".\\b"},
        {"c:\\A", "C:\\a\\b", false, true, "..\\..\\C:\\a\\b"},
        {"C:\\a", "C:\\ab\\c", true, true, "b\\c"},
        {"C:/a/x", "C:\\a/y/z", true, true, "..\\y\\z"},
        {"C:/a/x", "C:\\a/y/z", true, false, "..\\y/z"},
        {"", "\\x", true, true, ".\\x"},
        // More "..\" than both texts are long: the output grows as it needs.
        {"C:\\a\\b\\c\\d", "D:\\x", true, true, "..\\..\\..\\..\\..\\D:\\x"},
        {"\\\\\\\\\\\\\\\\", "x", true, true, "..\\..\\..\\..\\..\\..\\..\\..\\x"},
    };
    for (const auto& c : cases) {
        // Starts with old content to show that the function replaces the output instead of
        // appending to it.
        ByteString out = owned("stale");
        makeRelativePath(out, c.path, std::strlen(c.path), c.base, std::strlen(c.base), c.ignoreCase,
                         c.backslashes);
        EXPECT_EQ(take(out), c.expected) << "base '" << c.base << "' path '" << c.path << "'";
    }
}

TEST(TextPaths, MakeRelativePathReadsNoFurtherThanThePath) {
    // The path "C:\a" is followed by a zero byte and more bytes that equal
    // the base: they are not the path's and are never compared or copied.
    const char memory[] = {'C', ':', '\\', 'a', '\0', '\\', 'b'};
    // Seven bytes, the same as in memory; strlen would stop at four, so the length is passed as a
    // number.
    const char* base = "C:\\a\0\\b";
    ByteString out{};
    makeRelativePath(out, memory, 4, base, 7, true, true);
    // take destroys out, yet it is passed in again below, so a destroyed string has to be ready
    // for new content.
    EXPECT_EQ(take(out), "..\\..\\a");
    // Embedded zero bytes inside the given length are the path's own.
    makeRelativePath(out, memory, sizeof memory, base, 7, true, true);
    EXPECT_EQ(out.length, 0u);
    out.destroy();
}

// Dots are folded only when they fill a whole segment: "..\x" on "C:\root" gives "C:\x", but
// ".config" and "..name" are ordinary names. Either separator may follow the dots. An empty base
// gives an empty result, and an empty relative path gives the base with a backslash.
TEST(TextPaths, MakeAbsolutePathTable) {
    const struct {
        const char* base;
        const char* relative;
        const char* expected;
    } cases[] = {
        {"C:\\root", "x\\y", "C:\\root\\x\\y"},
        {"C:\\root", "..\\x", "C:\\x"},
        {"C:\\root", "\\x", "C:\\root\\x"},
        {"C:\\root", "", "C:\\root\\"},
        {"C:\\root\\", "..\\x", "C:\\x"},
        {"C:\\a", "..\\..\\x", "C\\x"},
        {"C:\\a\\b", ".\\x", "C:\\a\\b\\x"},
        {"C:\\a\\b", "./../x", "C:\\a\\x"},
        {"C:\\a\\b", "..", "C:\\a\\"},
        {"C:\\a\\b", ".config", "C:\\a\\b\\.config"},
        {"C:\\a\\b", "..name\\f", "C:\\a\\b\\..name\\f"},
        {"", "x", ""},
        {"C", "..\\..\\x", "C\\x"},
    };
    for (const auto& c : cases) {
        ByteString out = owned("stale");
        makeAbsolutePath(out, c.relative, std::strlen(c.relative), c.base, std::strlen(c.base));
        EXPECT_EQ(take(out), c.expected) << "base '" << c.base << "' relative '" << c.relative << "'";
    }
}

// The flag selects the separator that is written, whatever the input used. In "a\b\c\..\..\d" the
// two steps up remove c and then b, leaving "a/d". A leading ".." has no directory to remove and
// stays.
TEST(TextPaths, CleanPathFoldsDotsWithEitherSeparator) {
    const struct {
        const char* path;
        bool forward;
        const char* expected;
    } cases[] = {
        {"a/b/../c", false, "a\\c"},
        {"a/./b", false, "a\\b"},
        {"..\\a", false, "..\\a"},
        {"a\\b\\c\\..\\..\\d", true, "a/d"},
    };
    for (const auto& c : cases) {
        ByteString s = owned(c.path);
        // The edit returns the new length. This check has to come before take, which destroys the
        // string.
        EXPECT_EQ(cleanPath(s, c.forward), std::strlen(c.expected));
        EXPECT_EQ(take(s), c.expected) << c.path;
    }
}

} // namespace
} // namespace mrvm::test
