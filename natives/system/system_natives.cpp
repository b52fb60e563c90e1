// The registration of /_system_ and its constants; the natives live in
// system_*.cpp, console_signals.cpp, named_pipes.cpp and system_handles.cpp.
#include "natives/system/system_classes.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

#include "natives/system/console_signals.h"
#include "natives/system/named_pipes.h"
#include "natives/system/system_console.h"
#include "natives/system/system_environment.h"
#include "natives/system/system_files.h"
#include "natives/system/system_handles.h"
#include "natives/system/system_info.h"
#include "natives/system/system_languages.h"
#include "natives/system/system_log.h"
#include "natives/system/system_memory.h"
#include "natives/system/system_modules.h"
#include "natives/system/system_runtime.h"
#include "natives/system/system_services.h"
#include "runtime/core/native_tables.h"

namespace mrvm {

namespace {

// Shorthand for the flag that each row of the table below carries: all of these natives are called
// on the class, without an instance. Row order matters as well as row content, because the second
// table further down copies a leading run of rows and replaces two of them by index.
constexpr uint16_t kStatic = kNativeStatic;

// /_system_
constexpr NativeMethodSpec kSystemEntries[] = {
    {"_system_.currentTimeMillis", systemCurrentTimeMillis, kStatic},  // S0
    {"_system_.exit", systemExit, kStatic},  // S1
    {"_system_.gc", systemGc, kStatic},  // S2
    {"_system_.arrayCopy", systemArrayCopy, kStatic},  // S3
    {"_system_.open", systemOpen, kStatic},  // S4
    {"_system_.close", systemClose, kStatic},  // S5
    {"_system_.seek", systemSeek, kStatic},  // S6
    {"_system_.getSeek", systemGetSeek, kStatic},  // S7
    {"_system_.getLength", systemGetLength, kStatic},  // S8
    {"_system_.getFileSize", systemGetFileSize, kStatic},  // S9
    {"_system_.read", systemRead, kStatic},  // S10
    {"_system_.write", systemWrite, kStatic},  // S11
    {"_system_.deleteFile", systemDeleteFile, kStatic},  // S12
    {"_system_.fileExists", systemFileExists, kStatic},  // S13
    {"_system_.sleep", systemSleep, kStatic},  // S14
    {"_system_.createConsole", systemCreateConsole, kStatic},  // S15
    {"_system_.consoleWrite", systemConsoleWrite, kStatic},  // S16
    {"_system_.output", systemOutput, kStatic},  // S17
    {"_system_.log", systemLog, kStatic},  // S18
    {"_system_.consoleRead", systemConsoleRead, kStatic},  // S19
    {"_system_.getAppPath", systemGetAppPath, kStatic},  // S20
    {"_system_.getAppDirectory", systemGetAppDirectory, kStatic},  // S21
    {"_system_.getWorkDirector", systemGetWorkDirector, kStatic},  // S22
    {"_system_.mkdir", systemMkdir, kStatic},  // S23
    {"_system_.rmdir", systemRmdir, kStatic},  // S24
    {"_system_.rename", systemRename, kStatic},  // S25
    {"_system_.getPlatformId", systemGetPlatformId, kStatic},  // S26
    {"_system_.getArchId", systemGetArchId, kStatic},  // S27
    {"_system_.getOSBit", systemGetOSBit, kStatic},  // S28
    {"_system_.getDefaultEncoding", systemGetDefaultEncoding, kStatic},  // S29
    {"_system_.createPipe", systemCreatePipe, kStatic},  // S30
    {"_system_.openPipe", systemOpenPipe, kStatic},  // S31
    {"_system_.closePipe", systemClosePipe, kStatic},  // S32
    {"_system_.readPipe", systemReadPipe, kStatic},  // S33
    {"_system_.writePipe", systemWritePipe, kStatic},  // S34
    {"_system_.setupLogSource", systemSetupLogSource, kStatic},  // S35
    {"_system_.chmod", systemChmod, kStatic},  // S36
    {"_system_.registryCrashHandler", systemRegistryCrashHandler, kStatic},  // S37
    {"_system_.getAppVersion", systemGetAppVersion, kStatic},  // S38
    {"_system_.getAppTimestamp", systemGetAppTimestamp, kStatic},  // S39
    {"_system_.chdir", systemChdir, kStatic},  // S40
    {"_system_.getHostName", systemGetHostName, kStatic},  // S41
    {"_system_.registrySystemSignalHandler", systemRegistrySystemSignalHandler, kStatic},  // S42
    {"_system_.loadLibrary", systemLoadLibrary, kStatic},  // S43
    {"_system_.getModulePath", systemGetModulePath, kStatic},  // S44
    {"_system_.getModuleId", systemGetModuleId, kStatic},  // S45
    {"_system_.getAllModules", systemGetAllModules, kStatic},  // S46
    {"_system_.serviceRun", systemServiceRun, kStatic},  // S47
    {"_system_.isServiceInstalled", systemIsServiceInstalled, kStatic},  // S48
    {"_system_.installService", systemInstallService, kStatic},  // S49
    {"_system_.uninstallService", systemUninstallService, kStatic},  // S50
    {"_system_.getFileMode", systemGetFileMode, kStatic},  // S51
    {"_system_.setMinorGCThreshold", systemSetMinorGCThreshold, kStatic},  // S52
    {"_system_.setObjectNonFinalize", systemSetObjectNonFinalize, kStatic},  // S53
    {"_system_.getchar", systemGetchar, kStatic},  // S54
    {"_system_.stdflush", systemStdflush, kStatic},  // S55
    {"_system_.consoleWriteError", systemConsoleWriteError, kStatic},  // S56
    {"_system_.consoleReadMask", systemConsoleReadMask, kStatic},  // S57
    {"_system_.setEnvironmentVariable", systemSetEnvironmentVariable, kStatic},  // S58
    {"_system_.getEnvironmentVariable", systemGetEnvironmentVariable, kStatic},  // S59
    {"_system_.disableIncrementalGC", systemDisableIncrementalGC, kStatic},  // S60
    {"_system_.setApplicationLanguage", systemSetApplicationLanguage, kStatic},  // S61
    {"_system_.getApplicationLanguage", systemGetApplicationLanguage, kStatic},  // S62
    {"_system_.getSystemLanguage", systemGetSystemLanguage, kStatic},  // S63
    {"_system_.getLanguageId", systemGetLanguageId, kStatic},  // S64
    {"_system_.getLanguageCode", systemGetLanguageCode, kStatic},  // S65
    {"_system_.getLanguage", systemGetLanguage, kStatic},  // S66
    {"_system_.getSubLanguage", systemGetSubLanguage, kStatic},  // S67
    {"_system_.listSubLanguage", systemListSubLanguage, kStatic},  // S68
    {"_system_.listAllLanguage", systemListAllLanguage, kStatic},  // S69
    {"_system_.chbufsize", systemChbufsize, kStatic},  // S70
    {"_system_.chbaudrate", systemChbaudrate, kStatic},  // S71
    {"_system_.chparity", systemChparity, kStatic},  // S72
    {"_system_.chstopbit", systemChstopbit, kStatic},  // S73
    {"_system_.arrayFill", systemArrayFill, kStatic},  // S74
    {"_system_.getVersion", systemGetVersion, kStatic},  // S75
    {"_system_.getTimestamp", systemGetTimestamp, kStatic},  // S76
    {"_system_.makeArrayObject", systemMakeArrayObject, kStatic},  // S77
    {"_system_.getOSVersion", systemGetOSVersion, kStatic},  // S78
    {"_system_.elapsedRealtime", systemElapsedRealtime, kStatic},  // S79
    {"_system_.arrayCopyFromMemory", systemArrayCopyFromMemory, kStatic},  // S80
    {"_system_.arrayCopyToMemory", systemArrayCopyToMemory, kStatic},  // S81
    {"_system_.getPropertyKeys", systemGetPropertyKeys, kStatic},  // S82
    {"_system_.getProperty", systemGetProperty, kStatic},  // S83
    {"_system_.setProperty", systemSetProperty, kStatic},  // S84
};
// Order matters up to SIGPWR, because the Quillon copy below replaces the signal rows by position.
// The LOG_LEV_ values are syslog's priorities, which _system_.log takes as its level. The S_
// values are the usual POSIX mode bits in decimal: 448 is octal 700 and 32768 is octal 100000.
// Some open flags contain others: SYNC, 1052672, is 1048576 + 4096 and so includes DSYNC, and
// TMPFILE, 4259840, is 4194304 + 65536 and so includes DIRECTORY. Test such flags by comparing the
// whole masked value, not for a non-zero result.
constexpr NativeConstantSpec kSystemConstants[] = {
    intConstant("LOG_LEV_EMERG", 0),
    intConstant("LOG_LEV_ALERT", 1),
    intConstant("LOG_LEV_CRIT", 2),
    intConstant("LOG_LEV_ERR", 3),
    intConstant("LOG_LEV_WARNING", 4),
    intConstant("LOG_LEV_NOTICE", 5),
    intConstant("LOG_LEV_INFO", 6),
    intConstant("LOG_LEV_DEBUG", 7),
    intConstant("PLATFORM_UNKNOW", -1),
    intConstant("PLATFORM_WINDOWS", 0),
    intConstant("PLATFORM_LINUX", 1),
    intConstant("PLATFORM_MACOSX", 2),
    intConstant("PLATFORM_IOS", 3),
    intConstant("PLATFORM_IOS_SIMULATOR", 4),
    intConstant("PLATFORM_UNIX", 5),
    intConstant("PLATFORM_POSIX", 6),
    intConstant("PLATFORM_ANDROID", 11),
    intConstant("ARCH_UNKNOW", -1),
    intConstant("ARCH_X86", 1),
    intConstant("ARCH_X64", 2),
    intConstant("ARCH_ARM", 3),
    intConstant("ARCH_ARM64", 4),
    intConstant("ARCH_MIPS", 5),
    intConstant("ARCH_MIPS64", 6),
    intConstant("SIGINT", 2),
    intConstant("SIGTSTP", 20),
    intConstant("SIGCONT", 18),
    intConstant("SIGTERM", 15),
    intConstant("SIGPWR", 30),
    intConstant("SIGNAL_UNINTERESTED", 0),
    intConstant("SIGNAL_SPREAD", 0),
    intConstant("SIGNAL_ABORT", 1),
    intConstant("SIGNAL_DISCARD", 2),
    intConstant("S_IFMT", 61440),
    intConstant("S_IFSOCK", 49152),
    intConstant("S_IFLNK", 40960),
    intConstant("S_IFREG", 32768),
    intConstant("S_IFBLK", 24576),
    intConstant("S_IFDIR", 16384),
    intConstant("S_IFCHR", 8192),
    intConstant("S_IFIFO", 4096),
    intConstant("S_ISUID", 2048),
    intConstant("S_ISGID", 1024),
    intConstant("S_ISVTX", 512),
    intConstant("S_IRWXU", 448),
    intConstant("S_IRUSR", 256),
    intConstant("S_IWUSR", 128),
    intConstant("S_IXUSR", 64),
    intConstant("S_IRWXG", 56),
    intConstant("S_IRGRP", 32),
    intConstant("S_IWGRP", 16),
    intConstant("S_IXGRP", 8),
    intConstant("S_IRWXO", 7),
    intConstant("S_IROTH", 4),
    intConstant("S_IWOTH", 2),
    intConstant("S_IXOTH", 1),
    intConstant("STDIN_NO", 0),
    intConstant("STDOUT_NO", 1),
    intConstant("STDERR_NO", 2),
    intConstant("LCID_DEFAULT", 0),
    intConstant("LCID_AFK", 1078),
    intConstant("LCID_SQI", 1052),
    intConstant("LCID_ARG", 5121),
    intConstant("LCID_ARH", 15361),
    intConstant("LCID_ARE", 3073),
    intConstant("LCID_ARI", 2049),
    intConstant("LCID_ARJ", 11265),
    intConstant("LCID_ARK", 13313),
    intConstant("LCID_ARB", 12289),
    intConstant("LCID_ARL", 4097),
    intConstant("LCID_ARM", 6145),
    intConstant("LCID_ARO", 8193),
    intConstant("LCID_ARQ", 16385),
    intConstant("LCID_ARA", 1025),
    intConstant("LCID_ARS", 10241),
    intConstant("LCID_ART", 7169),
    intConstant("LCID_ARU", 14337),
    intConstant("LCID_ARY", 9217),
    intConstant("LCID_HYE", 1067),
    intConstant("LCID_ASM", 1101),
    intConstant("LCID_AZE", 2092),
    intConstant("LCID_AZE1", 1068),
    intConstant("LCID_EUQ", 1069),
    intConstant("LCID_BEL", 1059),
    intConstant("LCID_BEN", 1093),
    intConstant("LCID_BGR", 1026),
    intConstant("LCID_CAT", 1027),
    intConstant("LCID_ZHH", 3076),
    intConstant("LCID_ZHM", 5124),
    intConstant("LCID_CHS", 2052),
    intConstant("LCID_ZHI", 4100),
    intConstant("LCID_CHT", 1028),
    intConstant("LCID_LTC", 2087),
    intConstant("LCID_HRV", 1050),
    intConstant("LCID_CSY", 1029),
    intConstant("LCID_DAN", 1030),
    intConstant("LCID_DIV", 1125),
    intConstant("LCID_NLB", 2067),
    intConstant("LCID_NLD", 1043),
    intConstant("LCID_ENA", 3081),
    intConstant("LCID_ENL", 10249),
    intConstant("LCID_ENC", 4105),
    intConstant("LCID_ENB", 9225),
    intConstant("LCID_ENI", 6153),
    intConstant("LCID_ENJ", 8201),
    intConstant("LCID_ENZ", 5129),
    intConstant("LCID_ENP", 13321),
    intConstant("LCID_ENS", 7177),
    intConstant("LCID_ENT", 11273),
    intConstant("LCID_ENG", 2057),
    intConstant("LCID_USA", 1033),
    intConstant("LCID_ENW", 12297),
    intConstant("LCID_ETI", 1061),
    intConstant("LCID_FOS", 1080),
    intConstant("LCID_FAR", 1065),
    intConstant("LCID_FIN", 1035),
    intConstant("LCID_FRB", 2060),
    intConstant("LCID_FRC", 3084),
    intConstant("LCID_FRA", 1036),
    intConstant("LCID_FRL", 5132),
    intConstant("LCID_FRM", 6156),
    intConstant("LCID_FRS", 4108),
    intConstant("LCID_MKI", 1071),
    intConstant("LCID_GLC", 1110),
    intConstant("LCID_KAT", 1079),
    intConstant("LCID_DEA", 3079),
    intConstant("LCID_DEU", 1031),
    intConstant("LCID_DEC", 5127),
    intConstant("LCID_DEL", 4103),
    intConstant("LCID_DES", 2055),
    intConstant("LCID_ELL", 1032),
    intConstant("LCID_GUJ", 1095),
    intConstant("LCID_HEB", 1037),
    intConstant("LCID_HIN", 1081),
    intConstant("LCID_HUN", 1038),
    intConstant("LCID_ISL", 1039),
    intConstant("LCID_IND", 1057),
    intConstant("LCID_ITA", 1040),
    intConstant("LCID_ITS", 2064),
    intConstant("LCID_JPN", 1041),
    intConstant("LCID_KAN", 1099),
    intConstant("LCID_KKZ", 1087),
    intConstant("LCID_KNK", 1111),
    intConstant("LCID_KOR", 1042),
    intConstant("LCID_KYR", 1088),
    intConstant("LCID_LVI", 1062),
    intConstant("LCID_LTH", 1063),
    intConstant("LCID_MSB", 2110),
    intConstant("LCID_MSL", 1086),
    intConstant("LCID_MAL", 1100),
    intConstant("LCID_MAR", 1102),
    intConstant("LCID_MON", 1104),
    intConstant("LCID_NOR", 1044),
    intConstant("LCID_NON", 2068),
    intConstant("LCID_ORI", 1096),
    intConstant("LCID_PLK", 1045),
    intConstant("LCID_PTB", 1046),
    intConstant("LCID_PTG", 2070),
    intConstant("LCID_PAN", 1094),
    intConstant("LCID_ROM", 1048),
    intConstant("LCID_RUS", 1049),
    intConstant("LCID_SAN", 1103),
    intConstant("LCID_SRB", 3098),
    intConstant("LCID_SRL", 2074),
    intConstant("LCID_SKY", 1051),
    intConstant("LCID_SLV", 1060),
    intConstant("LCID_ESS", 11274),
    intConstant("LCID_ESB", 16394),
    intConstant("LCID_ESL", 13322),
    intConstant("LCID_ESO", 9226),
    intConstant("LCID_ESC", 5130),
    intConstant("LCID_ESD", 7178),
    intConstant("LCID_ESF", 12298),
    intConstant("LCID_ESE", 17418),
    intConstant("LCID_ESG", 4106),
    intConstant("LCID_ESH", 18442),
    intConstant("LCID_ESM", 2058),
    intConstant("LCID_ESI", 19466),
    intConstant("LCID_ESA", 6154),
    intConstant("LCID_ESZ", 15370),
    intConstant("LCID_ESR", 10250),
    intConstant("LCID_ESU", 20490),
    intConstant("LCID_ESP", 1034),
    intConstant("LCID_ESN", 3082),
    intConstant("LCID_ESY", 14346),
    intConstant("LCID_ESV", 8202),
    intConstant("LCID_SWK", 1089),
    intConstant("LCID_SVF", 2077),
    intConstant("LCID_SVE", 1053),
    intConstant("LCID_SYR", 1114),
    intConstant("LCID_TAM", 1097),
    intConstant("LCID_TTT", 1092),
    intConstant("LCID_TEL", 1098),
    intConstant("LCID_THA", 1054),
    intConstant("LCID_TRK", 1055),
    intConstant("LCID_UKR", 1058),
    intConstant("LCID_URP", 1056),
    intConstant("LCID_URI", 2080),
    intConstant("LCID_UZB", 2115),
    intConstant("LCID_UZB1", 1091),
    intConstant("LCID_VIT", 1066),
    intConstant("ACCMODE", 3),
    intConstant("READ", 4),
    intConstant("WRITE", 1),
    intConstant("READWRITE", 2),
    intConstant("CREATE", 64),
    intConstant("EXCL", 128),
    intConstant("NOCTTY", 256),
    intConstant("TRUNC", 512),
    intConstant("APPEND", 1024),
    intConstant("NDELAY", 2048),
    intConstant("SYNC", 1052672),
    intConstant("ASYNC", 8192),
    intConstant("LARGEFILE", 32768),
    intConstant("DIRECTORY", 65536),
    intConstant("NOFOLLOW", 131072),
    intConstant("CLOEXEC", 524288),
    intConstant("DIRECT", 16384),
    intConstant("NOATIME", 262144),
    intConstant("PATH", 2097152),
    intConstant("DSYNC", 4096),
    intConstant("TMPFILE", 4259840),
    intConstant("PARITY_NONE", 0),
    intConstant("PARITY_ODD", 1),
    intConstant("PARITY_EVEN", 2),
};

// Named pipes still open when main returns are closed; the signal handlers
// go while their classes exist.
constexpr ShutdownStep kSystemShutdown[] = {
    {ShutdownPhase::stopServices, closeNamedPipes},
    {ShutdownPhase::release, releaseSignalHandlers},
};

} // namespace

// Ties the class path to the full tables: 85 entries, S0 to S84, all constants with the Linux
// signal numbers, and the two shutdown steps. constinit makes the compiler reject the definition
// if it would need code at startup, so the object already holds its values before any dynamic
// initialiser runs. A new native needs its row in the entry table; placing that row at the end
// leaves the positions used by the Quillon variant alone.
constinit const NativeClassEntries systemNatives = {
    .path = "/_system_",
    .entries = kSystemEntries,
    .constants = kSystemConstants,
    .shutdown = kSystemShutdown,
};

// Quillon's /_system_: the entries up to makeArrayObject (S0 to S77), with
// its own read and write, and its own signal numbers, 1 to 5; the other
// constants are Tessar's.
namespace {

// One more than the last index kept, S77. The seven rows from S78, getOSVersion, to S84,
// setProperty, are therefore absent from this variant. Rows added after S84 do not change it, but
// a row inserted earlier would push makeArrayObject out of the copy unless this count grows too.
constexpr size_t kSystemEntryCountQuillon = 78;
// Index of the read row, S10, in both tables; the copy starts at row 0, so positions are the same
// in each.
constexpr size_t kReadEntry = 10;
// Index of the write row, S11. It must stay below the entry count, as the replacement below
// indexes the shortened array.
constexpr size_t kWriteEntry = 11;
// Stops the build if rows 10 and 11 are no longer read and write. Without it, a row inserted near
// the top of the table would compile quietly, and the Quillon handlers would end up under the
// names of other natives. The comparison goes through string_view because comparing the char
// pointers themselves would not compare the text. It covers these two rows only; the entry count
// and the signal position have to be checked by hand.
static_assert(std::string_view(kSystemEntries[kReadEntry].name) == "_system_.read" &&
              std::string_view(kSystemEntries[kWriteEntry].name) == "_system_.write");
// The lambda is called at once and evaluated by the compiler, so the variant is derived from the
// one list above instead of being typed a second time, and it costs nothing at startup. A change
// to a handler in rows 0 to 77 reaches both variants, apart from read and write.
constexpr auto kSystemEntriesQuillon = [] {
    std::array<NativeMethodSpec, kSystemEntryCountQuillon> entries{};
    // Copies rows 0 to 77 whole, with name, handler and flags. This has to come before the two
    // replacements, which it would otherwise overwrite with the shared handlers.
    std::copy_n(std::begin(kSystemEntries), kSystemEntryCountQuillon, entries.begin());
    // Only the handler changes; the name and the static flag stay as copied, so scripts call
    // _system_.read in either variant and reach different code.
    entries[kReadEntry].handler = systemReadQuillon;
    entries[kWriteEntry].handler = systemWriteQuillon;
    return entries;
}();
// Index of SIGINT in the constant table: 8 LOG_LEV_ rows, 9 PLATFORM_ rows and 7 ARCH_ rows come
// before it, and 8 + 9 + 7 = 24. The five signal rows then take indexes 24 to 28. Adding or
// removing a constant ahead of SIGINT means changing this number, because the loop below
// overwrites whatever rows it finds there.
constexpr size_t kFirstSignalConstant = 24;
// Built by the compiler in the same way as the entries, but with the full length of the original:
// no constant is left out, and only five rows get new values.
constexpr auto kSystemConstantsQuillon = [] {
    std::array<NativeConstantSpec, std::size(kSystemConstants)> constants{};
    // The complete copy comes first, so that the loop replaces shared signal numbers and not the
    // other way round.
    std::copy(std::begin(kSystemConstants), std::end(kSystemConstants), constants.begin());
    // Must list the names in the order the shared table has them, since each one replaces the row
    // at the same distance from SIGINT. A different order would still define all five names, but
    // with other numbers.
    constexpr const char* signalNames[] = {"SIGINT", "SIGTSTP", "SIGCONT", "SIGTERM", "SIGPWR"};
    // Replaces name and value together, numbering from 1: SIGINT goes from 2 to 1, SIGTSTP from 20
    // to 2, SIGCONT from 18 to 3, SIGTERM from 15 to 4 and SIGPWR from 30 to 5. The bound 5 is the
    // length of the name list; a sixth name would need a larger bound and a matching row right
    // after SIGPWR. The next row, SIGNAL_UNINTERESTED, keeps its shared value.
    for (int32_t i = 0; i < 5; i++)
        constants[kFirstSignalConstant + i] = intConstant(signalNames[i], i + 1);
    return constants;
}();

} // namespace

// Uses the same class path as systemNatives, so the two are alternative definitions of one class,
// not two classes. The entries and constants come from the derived arrays, while the shutdown
// steps are the very same list: named pipes and signal handlers are cleaned up alike in both.
// Native code that receives a signal number from a script has to know which variant is in use,
// since 2 means SIGINT in one and SIGTSTP in the other.
constinit const NativeClassEntries systemNativesQuillon = {
    .path = "/_system_",
    .entries = kSystemEntriesQuillon,
    .constants = kSystemConstantsQuillon,
    .shutdown = kSystemShutdown,
};

} // namespace mrvm
