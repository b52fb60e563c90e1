/*
 * Checks the /String path natives by running tables of calls and comparing each outcome as text.
 * Expected results use the notation of show(), so a string stands in quotes and a backslash in it
 * appears as \x5C, while the inputs hold plain backslashes. One table covers natives called
 * without arguments, the next those that take some, including how they refuse null ones. The last
 * test goes through call() directly, because a table row has no place for the receiver's state
 * after the call.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "natives/text/string_natives.h"
#include "string_native_test_support.h"

namespace mrvm::test {
namespace {

using StringPathNatives = StringNativeTest;

// Has no trailing '*', so class and message must match exactly. Rows with an empty cell, a null
// string and a null object all expect this same text.
const std::string kNilText = "! /IllegalArgumentException text is nilptr";
// The two natives that take a reference path, toAbsolutePath and toRelativePath, raise this
// message instead of kNilText.
const std::string kNullReference = "! /IllegalArgumentException ref path is null";

// The extension starts at the last dot of the whole text, even one in a directory name:
// "C:\dir.v2\file" loses ".v2\file". Only one extension goes, so "file.tar.gz" has the filename
// "file.tar". Rows with a zero byte expect the answer to end there, as "a.t\0x" gives ".t".
// Without a separator findVolumePath answers the whole text, while findVolume and findPathFilename
// answer an empty one when there is no volume.
TEST_F(StringPathNatives, PartsOfAPath) {
    run({
        {"removeExtension", stringRemoveExtension, Str("C:\\dir.v2\\file"), {}, "\"C:\\x5Cdir\""},
        {"removeExtension", stringRemoveExtension, Str("archive.tar.gz"), {}, "\"archive.tar\""},
        {"removeExtension", stringRemoveExtension, Empty(), {}, "\"\""},
        {"findExtension", stringFindExtension, Str("a\\b.txt"), {}, "\".txt\""},
        {"findExtension", stringFindExtension, Str("dir.v2\\file"), {}, "\".v2\\x5Cfile\""},
        {"findExtension", stringFindExtension, Str({"a.t\0x", 5}), {}, "\".t\""},
        {"findExtension", stringFindExtension, Str("noext"), {}, "\"\""},
        {"findFilename", stringFindFilename, Str("C:\\dir\\file.tar.gz"), {}, "\"file.tar\""},
        {"findFilenameAndExtension", stringFindFilenameAndExtension, Str("C:/dir/file.tar.gz"), {},
         "\"file.tar.gz\""},
        {"findFilenameAndExtension", stringFindFilenameAndExtension, Str({"d/f\0g", 5}), {}, "\"f\""},
        {"findPathFilename", stringFindPathFilename, Str("C:\\dir\\f"), {}, "\"\\x5Cdir\\x5Cf\""},
        {"findPathFilename", stringFindPathFilename, Str("dir\\f"), {}, "\"\""},
        {"findVolume", stringFindVolume, Str("C:\\dir"), {}, "\"C\""},
        {"findVolume", stringFindVolume, Str("dir\\f"), {}, "\"\""},
        {"findVolumePath", stringFindVolumePath, Str("C:\\dir\\file.txt"), {}, "\"C:\\x5Cdir\""},
        {"findVolumePath", stringFindVolumePath, Str("file.txt"), {}, "\"file.txt\""},
        {"findVolumePath", stringFindVolumePath, Str({"fi\0le", 5}), {}, "\"fi\""},
        {"findVolumePath", stringFindVolumePath, Empty(), {}, "\"\""},
        {"isDot", stringIsDot, Str("."), {}, "true"},
        {"isDot", stringIsDot, Str(".."), {}, "true"},
        {"isDot", stringIsDot, Str("..."), {}, "false"},
        {"isDot", stringIsDot, Str(""), {}, "false"},
        {"isDot", stringIsDot, Empty(), {}, "false"},
    });
}

// Appending adds a backslash only where no separator stands, and "dir/" with "/x" keeps a single
// slash. replaceExtension leaves a text without a dot unchanged, and replaceFilename keeps the old
// extension, so "a\b.txt" with "c" becomes "a\c.txt".
TEST_F(StringPathNatives, EditsAndJoins) {
    // In toAbsolutePath a leading ".." climbs one directory of the reference: "..\y" against
    // "C:\a\b" gives "C:\a\y". The toRelativePath rows set both flags alike, so they don't show
    // which flag ignores case and which turns slashes into backslashes. formatPath takes its text
    // from the first argument, not the receiver, and its flag picks '/' when true and '\' when
    // false.
    run({
        {"appendPath", stringAppendPath, Str("dir"), {Str("x")}, "\"dir\\x5Cx\""},
        {"appendPath", stringAppendPath, Str("dir/"), {Str("/x")}, "\"dir/x\""},
        {"appendPath", stringAppendPath, Str("dir"), {Str({"x\0y", 3})}, "\"dir\\x5Cx\""},
        {"appendPath", stringAppendPath, Str("dir"), {NullStr()}, kNilText},
        {"replaceExtension", stringReplaceExtension, Str("a\\b.txt"), {Str(".md")}, "\"a\\x5Cb.md\""},
        {"replaceExtension", stringReplaceExtension, Str("a\\b"), {Str(".md")}, "\"a\\x5Cb\""},
        {"replaceExtension", stringReplaceExtension, Str("a.txt"), {Empty()}, kNilText},
        {"replaceFilenameAndExtension", stringReplaceFilenameAndExtension, Str("a\\b.txt"), {Str("c.md")},
         "\"a\\x5Cc.md\""},
        {"replaceFilenameAndExtension", stringReplaceFilenameAndExtension, Str("a"), {NullStr()}, kNilText},
        {"replaceFilename", stringReplaceFilename, Str("a\\b.txt"), {Str("c")}, "\"a\\x5Cc.txt\""},
        {"replaceFilename", stringReplaceFilename, Str("a"), {NullObj()}, kNilText},
        {"toAbsolutePath", stringToAbsolutePath, Str("x\\y"), {Str("C:\\a")}, "\"C:\\x5Ca\\x5Cx\\x5Cy\""},
        {"toAbsolutePath", stringToAbsolutePath, Str("..\\y"), {Str("C:\\a\\b")}, "\"C:\\x5Ca\\x5Cy\""},
        {"toAbsolutePath", stringToAbsolutePath, Str("x"), {NullStr()}, kNullReference},
        {"toRelativePath", stringToRelativePath, Str("C:/A/b/c.txt"), {Str("c:/a/"), Bool(true), Bool(true)},
         "\"b\\x5Cc.txt\""},
        {"toRelativePath", stringToRelativePath, Str("C:/a/b/c.txt"), {Str("C:/a/"), Bool(false), Bool(false)},
         "\"b/c.txt\""},
        {"toRelativePath", stringToRelativePath, Str("x"), {Empty(), Bool(true), Bool(true)}, kNullReference},
        {"formatPath", stringFormatPath, Empty(), {Str("a/./b/../c"), Bool(true)}, "\"a/c\""},
        {"formatPath", stringFormatPath, Empty(), {Str("a/./b/../c"), Bool(false)}, "\"a\\x5Cc\""},
        {"formatPath", stringFormatPath, Empty(), {NullStr(), Bool(false)}, kNilText},
    });
}

// The changing natives answer a new string and leave the receiver as it was.
TEST_F(StringPathNatives, EditsLeaveTheReceiver) {
    // Each call() overwrites it, so it has to be checked before the next call.
    std::string receiverAfter;
    EXPECT_EQ(call(stringAppendPath, Str("dir"), {Str("x")}, &receiverAfter), "\"dir\\x5Cx\"");
    EXPECT_EQ(receiverAfter, "\"dir\"");
    // Covers a native that shortens the text, where the receiver must still show all of "a.b"
    // after the answer "a".
    EXPECT_EQ(call(stringRemoveExtension, Str("a.b"), {}, &receiverAfter), "\"a\"");
    EXPECT_EQ(receiverAfter, "\"a.b\"");
}

} // namespace
} // namespace mrvm::test
