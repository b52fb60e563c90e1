// /File's path texts: the normalised form every /File object keeps ('\'
// separators, "." and ".." folded) and the pieces the class answers.
#pragma once

#include <string>
#include <string_view>

namespace mrvm {

// The normalised form of a path: '/' becomes '\', separator runs collapse
// (one leading separator survives), "." components go, and "name\.." pairs
// fold away; a ".." with nothing to fold stays, and a path that folds away
// entirely becomes "." (the current folder). Works on UTF-8 bytes: the
// separators and dots are ASCII and never part of a multi-byte sequence.
std::string normalizePath(std::string_view path);

// The text after the last separator; the whole path when it has none.
std::string_view pathName(std::string_view path);
// The text before the last separator; the whole path when it has none.
std::string_view pathParent(std::string_view path);
// The text from the last '.' of the whole path; "" (never a null view)
// when it has none.
std::string_view pathExtension(std::string_view path);

} // namespace mrvm
