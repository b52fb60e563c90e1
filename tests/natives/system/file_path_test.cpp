// Path normalisation of /File and the name, parent and extension pieces.
#include "natives/system/file_path.h"

#include <gtest/gtest.h>

namespace mrvm {
namespace {

// Two tables of literal paths fix the exact answers of normalizePath and of the functions that cut
// out name, parent and extension. The first covers folding and separators, the second the cuts,
// including paths that lack a piece.
TEST(FilePath, NormalisationFoldsDotsAndSeparators) {
    struct Case {
        const char* input;
        const char* path;
    };
    // A ".." cancels the name before it and stays when none is left: in a/b/../../../c the first
    // two cancel b and a, the third remains, giving ..\c. A dot part at the end can leave a
    // separator behind, as a/b/.. gives a\.
    const Case cases[] = {
        {"a/b/c", "a\\b\\c"},
        {"a/./b", "a\\b"},
        {"a/../b", "b"},
        {"a/b/../../c", "c"},
        {"a/b/..", "a\\"},
        {"a/..", "."},  // folded away entirely: the current folder, never the empty path
        {".", "."},
        {"./a", "a"},
        {"a/.", "a\\"},
        {"..", ".."},
        {"../a", "..\\a"},
        {"../../a", "..\\..\\a"},
        {"a/b/../../../c", "..\\c"},
        {"/a/b", "\\a\\b"},
        {"//a", "\\a"},
        {"a//b", "a\\b"},
        {"/..", "\\.."},
        {"C:/x/y/../z", "C:\\x\\z"},
        {"C:/..", "."},
        {"\\\\server\\share\\x\\..\\y", "\\server\\share\\y"},
        {"a/.b/..c", "a\\.b\\..c"},
        {"...", "..."},
        {"./../a", "..\\a"},
        {"", ""},
        {"/", "\\"},
        {"/a/..", "\\"},
        {"a/b/../x/../..", "."},
        {"./", "."},
        {"../x/..", "..\\"},
        {"C:/a/./b/../c.txt", "C:\\a\\c.txt"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(normalizePath(c.input), c.path) << c.input;
}

TEST(FilePath, NameParentAndExtension) {
    struct Case {
        const char* path;
        const char* name;
        const char* parent;
        const char* extension;
    };
    // Without a separator the parent is the whole path, as for readme. The extension starts at the
    // last dot anywhere in the path, so a.d\file gives .d\file.
    const Case cases[] = {
        {"C:\\a\\c.txt", "c.txt", "C:\\a", ".txt"},
        {"readme", "readme", "readme", ""},
        {"a.d\\file", "file", "a.d", ".d\\file"},
        {"a\\", "", "a", ""},
        {"", "", "", ""},
        {"x/y.tar.gz", "y.tar.gz", "x", ".gz"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pathName(c.path), c.name) << c.path;
        EXPECT_EQ(pathParent(c.path), c.parent) << c.path;
        EXPECT_EQ(pathExtension(c.path), c.extension) << c.path;
    }
}

} // namespace
} // namespace mrvm
