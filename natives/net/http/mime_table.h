// The built-in MIME table that fills every site's map and answers
// Website.guessContentTypeFromName.
#pragma once

#include <span>

namespace mrvm {

struct MimeRow {
    const char* extension;  // dot included
    const char* type;
};

std::span<const MimeRow> builtinMimeTable();

} // namespace mrvm
