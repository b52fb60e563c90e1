// libFuzzer target over the assembler: the input is the text form of an
// image, assembled in memory and, when it assembles, built into image bytes.
// Refusing a text is fine; crashes, hangs and leaks are findings.
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "tools/assembler/text_assembler.h"
#include "tools/image_builder/image_assembler.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view source(reinterpret_cast<const char*>(data), size);
    // An icon names a file to read: a mutation could name any file of the
    // machine (a device that never ends), so such texts are not tried.
    if (source.find("icon") != std::string_view::npos)
        return 0;
    mrvm::image::ImageAssembler assembler;
    std::string error;
    if (!mrvm::assembler::assembleText(source, assembler, error, "/nonexistent"))
        return 0;
    try {
        mrvm::image::AssembledImage image = assembler.build();
    } catch (const std::exception&) {
        // The builder's refusal of a text the parser let through.
    }
    return 0;
}
