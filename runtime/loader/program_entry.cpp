// Program entry: locale, descriptor limit, image, options, launcher.
#include "runtime/loader/program_entry.h"

#include <clocale>
#include <cstdlib>
#include <strings.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MRVM_LEAK_CHECK_AT_END 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define MRVM_LEAK_CHECK_AT_END 1
#endif
#ifdef MRVM_LEAK_CHECK_AT_END
#include <sanitizer/lsan_interface.h>
#endif

#include "platform/executable.h"
#include "platform/system.h"
#include "runtime/core/build_profile.h"
#include "runtime/loader/embedded_image.h"
#include "runtime/loader/launcher.h"
#include "runtime/loader/mnl_environment.h"
#include "runtime/loader/native_libraries.h"

namespace mrvm {

namespace {

// The table native libraries are handed: Quillon's is the older one.
constexpr auto kLibraryFunctionTable = kQuillon ? mnlQuillonFunctionTable : mnlFunctionTable;

// The process ends with _exit, which skips the leak sanitizer's check at
// exit: a sanitizer build runs it here, once the run has released what it
// holds. Fatal reports end the process elsewhere and are not checked.
void checkLeaksAtNormalEnd() {
#ifdef MRVM_LEAK_CHECK_AT_END
    __lsan_do_leak_check();
#endif
}

} // namespace

int32_t parseOptionNumber(const char* text) {
    bool negative = false;
    if (*text == '-' || *text == '+') {
        negative = *text == '-';
        text++;
    }
    if (*text < '0' || *text > '9')
        return 0;
    uint32_t base = *text == '0' ? 8 : 10;
    uint32_t value = 0;
    for (; *text >= '0' && *text <= '9'; text++)
        value = value * base + uint32_t(*text - '0');
    return int32_t(negative ? 0u - value : value);
}

CommandLineOptions scanOptions(int argc, const char* const* argv) {
    struct Prefix {
        const char* text;
        size_t length;
        uint32_t bit;
        bool numbered;
    };
    static const Prefix prefixes[] = {
        {"-mdbg:", 6, 1, true},
        {"-mdbn:", 6, 2, true},
        {"-gp", 3, 4, false},
    };

    CommandLineOptions options{argc, 0, 0};
    while (options.argumentCount > 0) {
        const char* argument = argv[options.argumentCount - 1];
        const Prefix* match = nullptr;
        for (const Prefix& prefix : prefixes)
            if (argument && strncasecmp(argument, prefix.text, prefix.length) == 0) {
                match = &prefix;
                break;
            }
        if (!match)
            break;
        options.bits |= match->bit;
        if (match->numbered)
            options.number = parseOptionNumber(argument + match->length);
        // The first argument is examined too, but the count never goes below 0.
        options.argumentCount--;
    }
    return options;
}

int runProgram(int argc, char** argv) {
    if (launchServices.installCrashFilter)
        launchServices.installCrashFilter();
    std::setlocale(LC_CTYPE, "C.UTF-8");
    // A server's clients, files and uploads may take all the descriptors the
    // system allows, not the small default share of them.
    platform::raiseDescriptorLimit();
    setLibraryEnvironment({nativeEnvironment, kLibraryFunctionTable});

    uint8_t* image = nullptr;
    uint64_t length = 0;
    if (!readEmbeddedImage(&image, &length)) {
        checkLeaksAtNormalEnd();
        return kExitMissingImage;
    }
    if (argc < 1) {
        std::free(image);
        checkLeaksAtNormalEnd();
        return kExitMissingImage;
    }

    CommandLineOptions options = scanOptions(argc, argv);
    std::string path = platform::executablePath();

    LaunchRequest request;
    request.programPath.initEmpty();
    request.programPath.assignFromUtf8(path.data(), path.size());
    request.image = image;
    request.imageLength = length;
    request.argumentCount = options.argumentCount;
    request.arguments = argv;
    request.optionBits = options.bits;
    request.optionNumber = options.number;
    int32_t code = launchRuntime(request);

    request.programPath.destroy();
    std::free(image);
    checkLeaksAtNormalEnd();
    return code;
}

} // namespace mrvm
