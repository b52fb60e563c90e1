// The text form of an image (see tools/assembler/README.md): one directive,
// label or instruction per line, turned into an ImageAssembler's content.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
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

// A named label and its offset in module memory, the offset a report shows
// in brackets.
struct LabelOffset {
    std::string name;
    uint64_t offset;
};

// What mrvm-asm adds beyond the text.
struct AssemblyExtras {
    // Line entries for the whole text: the first instruction of every line
    // that has no .line of its own maps to that line and its column in
    // `sourceName`, a source file added after the .source files; its method
    // is the nearest label above it in the same part that a .mdebug names.
    bool lines = false;
    // When given, filled with every named label, ordered by offset.
    std::vector<LabelOffset>* map = nullptr;
};

// Text in, image file bytes out, with the extras.
bool assembleImage(std::string_view source, std::vector<uint8_t>& image, std::string& error,
                   const std::string& baseDir, std::string_view sourceName, const AssemblerProfile& profile,
                   const AssemblyExtras& extras);

// assembleText with line entries for the whole text when `lines` is set
// (see AssemblyExtras); `named`, when given, receives every named label.
bool assembleTextWith(std::string_view source, image::ImageAssembler& out, std::string& error,
                      const std::string& baseDir, std::string_view sourceName, const AssemblerProfile& profile,
                      bool lines, std::vector<std::pair<std::string, image::Label>>* named);

} // namespace mrvm::assembler
