// The text form of an image (see tools/assembler/README.md): one directive,
// label or instruction per line, turned into an ImageAssembler's content.
#pragma once

#include <string>
#include <string_view>

#include "tools/image_builder/image_assembler.h"

namespace mrvm::assembler {

// Assembles `source` into `out`. Returns false with "line N: reason" in
// `error` on the first fault. `baseDir` resolves the icon file name.
bool assembleText(std::string_view source, image::ImageAssembler& out, std::string& error,
                  const std::string& baseDir = ".");

} // namespace mrvm::assembler
