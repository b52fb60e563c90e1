// Path normalisation for /File: one pass over the input with a small state
// machine, writing into the output and stepping back over what "." and ".."
// remove.
#include "natives/system/file_path.h"

#include <cstddef>

namespace mrvm {

namespace {

enum class PathState { start, afterSeparator, afterDot, afterDotDot, inName };

// The folding pass; "" when everything folded away.
std::string foldPath(std::string_view path) {
    std::string out;
    out.reserve(path.size());
    PathState state = PathState::start;
    int depth = 0;  // separators written after names: how many ".." can fold
    for (size_t i = 0; i <= path.size(); ++i) {
        bool end = i == path.size();
        char c = end ? '\0' : (path[i] == '/' ? '\\' : path[i]);
        bool separator = c == '\\';
        switch (state) {
        case PathState::start:
        case PathState::afterSeparator:
            if (end)
                return out;
            if (separator) {
                if (state == PathState::start && i == 0)
                    out.push_back('\\');
            } else {
                out.push_back(c);
                state = c == '.' ? PathState::afterDot : PathState::inName;
            }
            break;
        case PathState::afterDot:
            if (end || separator) {
                out.pop_back();  // the "." component goes
                if (end)
                    return out;
                state = out.empty() ? PathState::start : PathState::afterSeparator;
            } else {
                out.push_back(c);
                state = c == '.' ? PathState::afterDotDot : PathState::inName;
            }
            break;
        case PathState::afterDotDot:
            if (!end && !separator) {
                out.push_back(c);
                state = PathState::inName;
            } else if (depth == 0) {
                if (end)
                    return out;
                out.push_back('\\');
                state = PathState::afterSeparator;
            } else {
                // Drop the ".." and the separator before it, then the component before that.
                out.resize(out.size() - 3);
                size_t cut = out.find_last_of('\\');
                out.resize(cut == std::string::npos ? 0 : cut + 1);
                --depth;
                if (end)
                    return out;
                state = out.empty() ? PathState::start : PathState::afterSeparator;
            }
            break;
        case PathState::inName:
            if (end)
                return out;
            out.push_back(c);
            if (separator) {
                ++depth;
                state = PathState::afterSeparator;
            }
            break;
        }
    }
    return out;
}

} // namespace

std::string normalizePath(std::string_view path) {
    std::string out = foldPath(path);
    // A path that folds away entirely names the current folder; the empty
    // path would name nothing.
    if (out.empty() && !path.empty())
        out.push_back('.');
    return out;
}

std::string_view pathName(std::string_view path) {
    size_t cut = path.find_last_of("/\\");
    return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

std::string_view pathParent(std::string_view path) {
    size_t cut = path.find_last_of("/\\");
    return cut == std::string_view::npos ? path : path.substr(0, cut);
}

std::string_view pathExtension(std::string_view path) {
    size_t dot = path.rfind('.');
    return dot == std::string_view::npos ? std::string_view("") : path.substr(dot);
}

} // namespace mrvm
