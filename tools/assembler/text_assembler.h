// The text form of an image (see tools/assembler/README.md): one directive,
// label or instruction per line, turned into an ImageAssembler's content.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tools/assembler/assembler_profile.h"
#include "tools/image_builder/image_assembler.h"

namespace mrvm::assembler {

// Assembles `source` into `out`. Returns false on the first fault with
// "NAME:LINE: reason" in `error`, NAME being `sourceName` and LINE the line
// the fault belongs to (for a label, the line that first uses it).
// `baseDir` resolves the icon file name. `profile` is the program the image
// is for: its names, cell size, version and opcodes.
bool assembleText(std::string_view source, image::ImageAssembler& out, std::string& error,
                  const std::string& baseDir = ".", std::string_view sourceName = "input",
                  const AssemblerProfile& profile = tessarAssembly);

// Text in, image file bytes out: assembleText, then the image built. Build
// faults, which belong to no line, read "NAME: reason".
bool assembleImage(std::string_view source, std::vector<uint8_t>& image, std::string& error,
                   const std::string& baseDir = ".", std::string_view sourceName = "input",
                   const AssemblerProfile& profile = tessarAssembly);

} // namespace mrvm::assembler
