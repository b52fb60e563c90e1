// The registration lists of the Tessar build.
//
// Each class's entries are listed in registration order; the comment after
// an entry is its position (I: instance, S: static). An entry named after
// another class registers that class's handler again at the same position.
// Entries whose native is not built yet take their placeholder by name
// (unavailable); the placeholder list says which remain.
#include <cstdint>

#include "natives/system/system_console.h"
#include "runtime/loader/crash_handling.h"
#include "runtime/loader/default_natives.h"
#include "runtime/loader/native_binding.h"
#include "runtime/loader/native_libraries.h"
#include "runtime/loader/native_tables.h"
#include "runtime/loader/placeholder_natives.h"

namespace mrvm {

namespace {

inline constexpr uint16_t kStatic = kNativeStatic;
// The mark addNativeMethod looks for above the low byte. The stub of the marked entry becomes the
// class's finalizerMethod and also an ordinary instance slot, so it still takes up a position. The
// mark counts on instance entries alone, and if one list marked two entries the later one would
// win.
inline constexpr uint16_t kFinalizer = kNativeFinalizer;

// Finds the handler by the entry's name while compiling, so the tables remain constant data and
// need no start-up code. The name is therefore a lookup key and not just a label: it has to be
// spelled the way placeholderHandler knows it, with the argument types where overloads are told
// apart. With flags left at 0 the entry is a plain instance method.
consteval NativeMethodSpec unavailable(const char* name, uint16_t flags = 0) {
    return {name, placeholderHandler(name), flags};
}

// /RemoteCallPipe lists the remote-call proxies first; its own natives follow
// at the positions after them, which are also its first bound positions.
inline constexpr uint32_t kRemoteCallProxies = 256;

// /String
constexpr NativeMethodSpec kStringEntries[] = {
    unavailable("String.String(/byte[])"),  // I0
    unavailable("String.String(/byte[],/int,/int)"),  // I1
    unavailable("String.String(/char[],/bool)"),  // I2
    unavailable("String.String(/char[],/int,/int,/bool)"),  // I3
    unavailable("String.String(/byte[],/String)"),  // I4
    unavailable("String.String(/byte[],/int,/int,/String)"),  // I5
    unavailable("String.String(/String)"),  // I6
    unavailable("String.length"),  // I7
    unavailable("String.find(/String)"),  // I8
    unavailable("String.find(/String,/int,/int)"),  // I9
    unavailable("String.substring(/int,/int)"),  // I10
    unavailable("String.substring(/int)"),  // I11
    unavailable("String.escape"),  // I12
    unavailable("String.split(/String)"),  // I13
    unavailable("String.split(/char)"),  // I14
    unavailable("String.+"),  // I15
    unavailable("String.startsWith"),  // I16
    unavailable("String.endsWith"),  // I17
    unavailable("String.indexOf(/String,/int)"),  // I18
    unavailable("String.indexOf(/char,/int)"),  // I19
    unavailable("String.indexOf(/String)"),  // I20
    unavailable("String.indexOf(/char)"),  // I21
    unavailable("String.indexOfIgnoreCase(/String,/int)"),  // I22
    unavailable("String.indexOfIgnoreCase(/char,/int)"),  // I23
    unavailable("String.indexOfIgnoreCase(/String)"),  // I24
    unavailable("String.indexOfIgnoreCase(/char)"),  // I25
    unavailable("String.lastIndexOf(/String,/int)"),  // I26
    unavailable("String.lastIndexOf(/char,/int)"),  // I27
    unavailable("String.lastIndexOf(/String)"),  // I28
    unavailable("String.lastIndexOf(/char)"),  // I29
    unavailable("String.lastIndexOfIgnoreCase(/String,/int)"),  // I30
    unavailable("String.lastIndexOfIgnoreCase(/char,/int)"),  // I31
    unavailable("String.lastIndexOfIgnoreCase(/String)"),  // I32
    unavailable("String.lastIndexOfIgnoreCase(/char)"),  // I33
    unavailable("String.append"),  // I34
    unavailable("String.insert"),  // I35
    unavailable("String.getBytes()"),  // I36
    unavailable("String.getBytes(/String)"),  // I37
    unavailable("String.toCharArray"),  // I38
    unavailable("String.isDigit"),  // I39
    unavailable("String.parseLong"),  // I40
    unavailable("String.parseHex"),  // I41
    unavailable("String.parseInt"),  // I42
    unavailable("String.parseBool"),  // I43
    unavailable("String.parseFloat"),  // I44
    unavailable("String.parseDouble"),  // I45
    unavailable("String.replace(/int,/int,/String)"),  // I46
    unavailable("String.replace(/String,/String)"),  // I47
    unavailable("String.lower"),  // I48
    unavailable("String.upper"),  // I49
    unavailable("String.equals"),  // I50
    unavailable("String.equalsIgnoreCase"),  // I51
    unavailable("String.countChar"),  // I52
    unavailable("String.countString"),  // I53
    unavailable("String.countStringIgnoreCase"),  // I54
    unavailable("String.appendPath"),  // I55
    unavailable("String.trim"),  // I56
    unavailable("String.ltrim"),  // I57
    unavailable("String.rtrim"),  // I58
    unavailable("String.replaceExtension"),  // I59
    unavailable("String.removeExtension"),  // I60
    unavailable("String.replaceFilenameAndExtension"),  // I61
    unavailable("String.replaceFilename"),  // I62
    unavailable("String.findExtension"),  // I63
    unavailable("String.findFilenameAndExtension"),  // I64
    unavailable("String.findFilename"),  // I65
    unavailable("String.findPathFilename"),  // I66
    unavailable("String.findVolume"),  // I67
    unavailable("String.findVolumePath"),  // I68
    unavailable("String.isDot"),  // I69
    unavailable("String.toRelativePath"),  // I70
    unavailable("String.toAbsolutePath"),  // I71
    unavailable("String.charAt"),  // I72
    unavailable("String.decodeURI"),  // I73
    unavailable("String.encodeURI"),  // I74
    unavailable("String.charset"),  // I75
    unavailable("String.compare"),  // I76
    unavailable("String.=="),  // I77
    unavailable("String.!="),  // I78
    unavailable("String.parseMarkdown"),  // I79
    unavailable("String.isBlank"),  // I80
    unavailable("String.parseDate"),  // I81
    unavailable("String.[]"),  // I82
    unavailable("String.detectCharset", kStatic),  // S0
    unavailable("String.fill", kStatic),  // S1
    unavailable("String.formatPath", kStatic),  // S2
    unavailable("String.format", kStatic),  // S3
    unavailable("String.formatDate", kStatic),  // S4
};
// The value goes through the charValue case of setConstant and so is stored as a char, not an int.
// It is the single static field of /String and lands at index 0. /String defines no instance
// fields here: its spec leaves fields empty, and populateClass then skips defineFields, since a
// string carries its content by its value tag instead of a peer field.
constexpr NativeConstantSpec kStringConstants[] = {
    charConstant("SLASH", 92),  // backslash
};

// /Thread
constexpr const char* kThreadFields[] = {"id"};
// Static and instance entries are mixed, which shows how positions come about. Thread.start is the
// sixth entry but gets I1, because only Thread.run went into the instance table before it;
// Thread.getId is the seventh and gets S4 after four earlier statics. Moving an entry past one of
// the other kind changes no position, while swapping two of the same kind changes both.
constexpr NativeMethodSpec kThreadEntries[] = {
    {"Thread.run", threadRun, 0},  // I0
    unavailable("Thread.sleep", kStatic),  // S0
    unavailable("Thread.setName", kStatic),  // S1
    unavailable("Thread.setLocalObject", kStatic),  // S2
    unavailable("Thread.getLocalObject", kStatic),  // S3
    unavailable("Thread.start"),  // I1
    unavailable("Thread.getId", kStatic),  // S4
    unavailable("Thread.id"),  // I2
    unavailable("Thread.join"),  // I3
    unavailable("Thread.interrupt"),  // I4
};

// /_system_
constexpr NativeMethodSpec kSystemEntries[] = {
    unavailable("_system_.currentTimeMillis", kStatic),  // S0
    unavailable("_system_.exit", kStatic),  // S1
    unavailable("_system_.gc", kStatic),  // S2
    unavailable("_system_.arrayCopy", kStatic),  // S3
    unavailable("_system_.open", kStatic),  // S4
    unavailable("_system_.close", kStatic),  // S5
    unavailable("_system_.seek", kStatic),  // S6
    unavailable("_system_.getSeek", kStatic),  // S7
    unavailable("_system_.getLength", kStatic),  // S8
    unavailable("_system_.getFileSize", kStatic),  // S9
    unavailable("_system_.read", kStatic),  // S10
    unavailable("_system_.write", kStatic),  // S11
    unavailable("_system_.deleteFile", kStatic),  // S12
    unavailable("_system_.fileExists", kStatic),  // S13
    unavailable("_system_.sleep", kStatic),  // S14
    unavailable("_system_.createConsole", kStatic),  // S15
    {"_system_.consoleWrite", systemConsoleWrite, kStatic},  // S16
    unavailable("_system_.output", kStatic),  // S17
    unavailable("_system_.log", kStatic),  // S18
    unavailable("_system_.consoleRead", kStatic),  // S19
    unavailable("_system_.getAppPath", kStatic),  // S20
    unavailable("_system_.getAppDirectory", kStatic),  // S21
    unavailable("_system_.getWorkDirector", kStatic),  // S22
    unavailable("_system_.mkdir", kStatic),  // S23
    unavailable("_system_.rmdir", kStatic),  // S24
    unavailable("_system_.rename", kStatic),  // S25
    unavailable("_system_.getPlatformId", kStatic),  // S26
    unavailable("_system_.getArchId", kStatic),  // S27
    unavailable("_system_.getOSBit", kStatic),  // S28
    unavailable("_system_.getDefaultEncoding", kStatic),  // S29
    unavailable("_system_.createPipe", kStatic),  // S30
    unavailable("_system_.openPipe", kStatic),  // S31
    unavailable("_system_.closePipe", kStatic),  // S32
    unavailable("_system_.readPipe", kStatic),  // S33
    unavailable("_system_.writePipe", kStatic),  // S34
    unavailable("_system_.setupLogSource", kStatic),  // S35
    unavailable("_system_.chmod", kStatic),  // S36
    unavailable("_system_.registryCrashHandler", kStatic),  // S37
    unavailable("_system_.getAppVersion", kStatic),  // S38
    unavailable("_system_.getAppTimestamp", kStatic),  // S39
    unavailable("_system_.chdir", kStatic),  // S40
    unavailable("_system_.getHostName", kStatic),  // S41
    {"_system_.registrySystemSignalHandler", systemRegistrySystemSignalHandler, kStatic},  // S42
    unavailable("_system_.loadLibrary", kStatic),  // S43
    unavailable("_system_.getModulePath", kStatic),  // S44
    unavailable("_system_.getModuleId", kStatic),  // S45
    unavailable("_system_.getAllModules", kStatic),  // S46
    unavailable("_system_.serviceRun", kStatic),  // S47
    unavailable("_system_.isServiceInstalled", kStatic),  // S48
    unavailable("_system_.installService", kStatic),  // S49
    unavailable("_system_.uninstallService", kStatic),  // S50
    unavailable("_system_.getFileMode", kStatic),  // S51
    unavailable("_system_.setMinorGCThreshold", kStatic),  // S52
    unavailable("_system_.setObjectNonFinalize", kStatic),  // S53
    unavailable("_system_.getchar", kStatic),  // S54
    unavailable("_system_.stdflush", kStatic),  // S55
    {"_system_.consoleWriteError", systemConsoleWriteError, kStatic},  // S56
    unavailable("_system_.consoleReadMask", kStatic),  // S57
    unavailable("_system_.setEnvironmentVariable", kStatic),  // S58
    unavailable("_system_.getEnvironmentVariable", kStatic),  // S59
    unavailable("_system_.disableIncrementalGC", kStatic),  // S60
    unavailable("_system_.setApplicationLanguage", kStatic),  // S61
    unavailable("_system_.getApplicationLanguage", kStatic),  // S62
    unavailable("_system_.getSystemLanguage", kStatic),  // S63
    unavailable("_system_.getLanguageId", kStatic),  // S64
    unavailable("_system_.getLanguageCode", kStatic),  // S65
    unavailable("_system_.getLanguage", kStatic),  // S66
    unavailable("_system_.getSubLanguage", kStatic),  // S67
    unavailable("_system_.listSubLanguage", kStatic),  // S68
    unavailable("_system_.listAllLanguage", kStatic),  // S69
    unavailable("_system_.chbufsize", kStatic),  // S70
    unavailable("_system_.chbaudrate", kStatic),  // S71
    unavailable("_system_.chparity", kStatic),  // S72
    unavailable("_system_.chstopbit", kStatic),  // S73
    unavailable("_system_.arrayFill", kStatic),  // S74
    unavailable("_system_.getVersion", kStatic),  // S75
    unavailable("_system_.getTimestamp", kStatic),  // S76
    unavailable("_system_.makeArrayObject", kStatic),  // S77
    unavailable("_system_.getOSVersion", kStatic),  // S78
    unavailable("_system_.elapsedRealtime", kStatic),  // S79
    unavailable("_system_.arrayCopyFromMemory", kStatic),  // S80
    unavailable("_system_.arrayCopyToMemory", kStatic),  // S81
    unavailable("_system_.getPropertyKeys", kStatic),  // S82
    {"_system_.getProperty", systemGetProperty, kStatic},  // S83
    {"_system_.setProperty", systemSetProperty, kStatic},  // S84
};
// Several unrelated sets share this list, so equal values are normal: 0 is LOG_LEV_EMERG,
// PLATFORM_WINDOWS and STDIN_NO alike. The file mode names are bit masks: S_IRWXU 448 is 256 + 128
// + 64, and S_IFMT 61440 masks out the S_IF type, which is then compared as a whole. Open flags
// overlap: SYNC 1052672 contains DSYNC's 4096, and TMPFILE 4259840 contains DIRECTORY's 65536.
// LCID values hold the language in the low 10 bits and the variant above, so LCID_USA 1033 is 9 +
// 1024 and LCID_ENG 2057 is 9 + 2048.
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

// /StringBuffer
constexpr const char* kStringBufferFields[] = {"internalhandle"};
// The order looks like that of /String, but the positions differ: length is I9 here and I7 there,
// and substring(/int) is I88 here and I11 there, so a number must not be carried over from one
// list to the other. The one static entry, formatPath, stands between appendPath at I57 and trim
// at I58 without using up an instance position. The finalizer at I87 is not the last entry; the
// mark is what selects it, not its place.
constexpr NativeMethodSpec kStringBufferEntries[] = {
    unavailable("StringBuffer.StringBuffer()"),  // I0
    unavailable("StringBuffer.StringBuffer(/byte[])"),  // I1
    unavailable("StringBuffer.StringBuffer(/int)"),  // I2
    unavailable("StringBuffer.StringBuffer(/byte[],/int,/int)"),  // I3
    unavailable("StringBuffer.StringBuffer(/char[],/bool)"),  // I4
    unavailable("StringBuffer.StringBuffer(/char[],/int,/int,/bool)"),  // I5
    unavailable("StringBuffer.StringBuffer(/byte[],/String)"),  // I6
    unavailable("StringBuffer.StringBuffer(/byte[],/int,/int,/String)"),  // I7
    unavailable("StringBuffer.StringBuffer(/String)"),  // I8
    unavailable("StringBuffer.length"),  // I9
    unavailable("StringBuffer.find(/String)"),  // I10
    unavailable("StringBuffer.find(/String,/int,/int)"),  // I11
    unavailable("StringBuffer.substring(/int,/int)"),  // I12
    unavailable("StringBuffer.escape"),  // I13
    unavailable("StringBuffer.split(/String)"),  // I14
    unavailable("StringBuffer.split(/char)"),  // I15
    unavailable("StringBuffer.+="),  // I16
    unavailable("StringBuffer.startsWith"),  // I17
    unavailable("StringBuffer.endsWith"),  // I18
    unavailable("StringBuffer.indexOf(/String,/int)"),  // I19
    unavailable("StringBuffer.indexOf(/char,/int)"),  // I20
    unavailable("StringBuffer.indexOf(/String)"),  // I21
    unavailable("StringBuffer.indexOf(/char)"),  // I22
    unavailable("StringBuffer.indexOfIgnoreCase(/String,/int)"),  // I23
    unavailable("StringBuffer.indexOfIgnoreCase(/char,/int)"),  // I24
    unavailable("StringBuffer.indexOfIgnoreCase(/String)"),  // I25
    unavailable("StringBuffer.indexOfIgnoreCase(/char)"),  // I26
    unavailable("StringBuffer.lastIndexOf(/String,/int)"),  // I27
    unavailable("StringBuffer.lastIndexOf(/char,/int)"),  // I28
    unavailable("StringBuffer.lastIndexOf(/String)"),  // I29
    unavailable("StringBuffer.lastIndexOf(/char)"),  // I30
    unavailable("StringBuffer.lastIndexOfIgnoreCase(/String,/int)"),  // I31
    unavailable("StringBuffer.lastIndexOfIgnoreCase(/char,/int)"),  // I32
    unavailable("StringBuffer.lastIndexOfIgnoreCase(/String)"),  // I33
    unavailable("StringBuffer.lastIndexOfIgnoreCase(/char)"),  // I34
    unavailable("StringBuffer.append(/*)"),  // I35
    unavailable("StringBuffer.insert(/int,/String)"),  // I36
    unavailable("StringBuffer.insert(/int,/char)"),  // I37
    unavailable("StringBuffer.getBytes()"),  // I38
    unavailable("StringBuffer.getBytes(/String)"),  // I39
    unavailable("StringBuffer.toCharArray"),  // I40
    unavailable("StringBuffer.isDigit"),  // I41
    unavailable("StringBuffer.parseLong"),  // I42
    unavailable("StringBuffer.parseHex"),  // I43
    unavailable("StringBuffer.parseInt"),  // I44
    unavailable("StringBuffer.parseBool"),  // I45
    unavailable("StringBuffer.parseFloat"),  // I46
    unavailable("StringBuffer.parseDouble"),  // I47
    unavailable("StringBuffer.replace(/int,/int,/String)"),  // I48
    unavailable("StringBuffer.replace(/String,/String)"),  // I49
    unavailable("StringBuffer.lower"),  // I50
    unavailable("StringBuffer.upper"),  // I51
    unavailable("StringBuffer.equals"),  // I52
    unavailable("StringBuffer.equalsIgnoreCase"),  // I53
    unavailable("StringBuffer.countChar"),  // I54
    unavailable("StringBuffer.countString"),  // I55
    unavailable("StringBuffer.countStringIgnoreCase"),  // I56
    unavailable("StringBuffer.appendPath"),  // I57
    unavailable("StringBuffer.formatPath", kStatic),  // S0
    unavailable("StringBuffer.trim"),  // I58
    unavailable("StringBuffer.ltrim"),  // I59
    unavailable("StringBuffer.rtrim"),  // I60
    unavailable("StringBuffer.replaceExtension"),  // I61
    unavailable("StringBuffer.removeExtension"),  // I62
    unavailable("StringBuffer.replaceFilenameAndExtension"),  // I63
    unavailable("StringBuffer.replaceFilename"),  // I64
    unavailable("StringBuffer.findExtension"),  // I65
    unavailable("StringBuffer.findFilenameAndExtension"),  // I66
    unavailable("StringBuffer.findFilename"),  // I67
    unavailable("StringBuffer.findPathFilename"),  // I68
    unavailable("StringBuffer.findVolume"),  // I69
    unavailable("StringBuffer.findVolumePath"),  // I70
    unavailable("StringBuffer.isDot"),  // I71
    unavailable("StringBuffer.isBlank"),  // I72
    unavailable("StringBuffer.toRelativePath"),  // I73
    unavailable("StringBuffer.toAbsolutePath"),  // I74
    unavailable("StringBuffer.charAt"),  // I75
    unavailable("StringBuffer.appendFill"),  // I76
    unavailable("StringBuffer.decodeURI"),  // I77
    unavailable("StringBuffer.encodeURI"),  // I78
    unavailable("StringBuffer.charset"),  // I79
    unavailable("StringBuffer.compare"),  // I80
    unavailable("StringBuffer.capacity"),  // I81
    unavailable("StringBuffer.resizeCapacity"),  // I82
    unavailable("StringBuffer.toString"),  // I83
    unavailable("StringBuffer.append(/byte[],/int,/int)"),  // I84
    unavailable("StringBuffer.append(/char[],/int,/int,/bool)"),  // I85
    unavailable("StringBuffer.clear"),  // I86
    unavailable("StringBuffer.finalize", kFinalizer),  // I87
    unavailable("StringBuffer.substring(/int)"),  // I88
    unavailable("StringBuffer.[]"),  // I89
};

// /Pattern
constexpr const char* kPatternFields[] = {"internalhandle"};
// Five instance and three static entries are interleaved. The static Compile pair comes after the
// two constructors, so matchAll, the fifth entry, is I2, and finalize, the eighth, is I4. Each
// pair of overloads takes two positions, the form without the /int argument first. populateClass
// hands on the handler and the flags of an entry but not its name, so at registration the order is
// what tells two overloads apart.
constexpr NativeMethodSpec kPatternEntries[] = {
    unavailable("Pattern.Pattern(/String)"),  // I0
    unavailable("Pattern.Pattern(/String,/int)"),  // I1
    unavailable("Pattern.Compile(/String)", kStatic),  // S0
    unavailable("Pattern.Compile(/String,/int)", kStatic),  // S1
    unavailable("Pattern.matchAll"),  // I2
    unavailable("Pattern.match"),  // I3
    unavailable("Pattern.test", kStatic),  // S2
    unavailable("Pattern.finalize", kFinalizer),  // I4
};
// Mostly single bits that can be or-ed together, with two things to watch. Some names share a bit:
// UTF8, UTF16 and UTF32 are all 2048, and NEVER_UTF and DFA_SHORTEST are both 65536, so the value
// alone does not say which was meant. The NEWLINE names form one small field and not separate
// bits: NEWLINE_CRLF 3145728 is CR 1048576 + LF 2097152, and NEWLINE_ANYCRLF 5242880 is ANY
// 4194304 + CR 1048576, so a test for the CR bit alone would match those two as well.
constexpr NativeConstantSpec kPatternConstants[] = {
    intConstant("CASELESS", 1),
    intConstant("MULTILINE", 2),
    intConstant("DOTALL", 4),
    intConstant("EXTENDED", 8),
    intConstant("ANCHORED", 16),
    intConstant("DOLLAR_ENDONLY", 32),
    intConstant("EXTRA", 64),
    intConstant("NOTBOL", 128),
    intConstant("NOTEOL", 256),
    intConstant("UNGREEDY", 512),
    intConstant("NOTEMPTY", 1024),
    intConstant("UTF8", 2048),
    intConstant("UTF16", 2048),
    intConstant("UTF32", 2048),
    intConstant("NO_AUTO_CAPTURE", 4096),
    intConstant("NO_UTF8_CHECK", 8192),
    intConstant("NO_UTF16_CHECK", 8192),
    intConstant("NO_UTF32_CHECK", 8192),
    intConstant("AUTO_CALLOUT", 16384),
    intConstant("PARTIAL_SOFT", 32768),
    intConstant("PARTIAL", 32768),
    intConstant("NEVER_UTF", 65536),
    intConstant("DFA_SHORTEST", 65536),
    intConstant("NO_AUTO_POSSESS", 131072),
    intConstant("DFA_RESTART", 131072),
    intConstant("FIRSTLINE", 262144),
    intConstant("DUPNAMES", 524288),
    intConstant("NEWLINE_CR", 1048576),
    intConstant("NEWLINE_LF", 2097152),
    intConstant("NEWLINE_CRLF", 3145728),
    intConstant("NEWLINE_ANY", 4194304),
    intConstant("NEWLINE_ANYCRLF", 5242880),
    intConstant("BSR_ANYCRLF", 8388608),
    intConstant("BSR_UNICODE", 16777216),
    intConstant("JAVASCRIPT_COMPAT", 33554432),
    intConstant("NO_START_OPTIMIZE", 67108864),
    intConstant("NO_START_OPTIMISE", 67108864),
    intConstant("PARTIAL_HARD", 134217728),
    intConstant("NOTEMPTY_ATSTART", 268435456),
    intConstant("UCP", 536870912),
};

// /Pattern/Result
constexpr const char* kPatternResultFields[] = {"internalhandle"};
// The nested path is part of the name and implies no inheritance: the spec gives no parentPath, so
// the class gets no link to /Pattern. lastComponent cuts the path down to "Result", the same short
// name /XRegular/Result ends up with, and the two are told apart by path and class id, 46 and 64.
// The seven entries are all instance methods, the constructor at I0 and the finalizer at I6.
constexpr NativeMethodSpec kPatternResultEntries[] = {
    unavailable("Pattern.Result.Result"),  // I0
    unavailable("Pattern.Result.get"),  // I1
    unavailable("Pattern.Result.start"),  // I2
    unavailable("Pattern.Result.end"),  // I3
    unavailable("Pattern.Result.length"),  // I4
    unavailable("Pattern.Result.errorCode"),  // I5
    unavailable("Pattern.Result.finalize", kFinalizer),  // I6
};

// /XRegular
constexpr NativeMethodSpec kXRegularEntries[] = {
    unavailable("XRegular.Match", kStatic),  // S0
};

// /XRegular/Result
constexpr const char* kXRegularResultFields[] = {"internalhandle"};
// Twelve instance entries, the finalizer last at I11. The length and position getters come in
// pairs, length before position, for the regular, its sections and the expression's sections; the
// pairs start at I4, I6 and I8. A wrong order inside a pair would still build and register, since
// the handlers share one type, and would show up only as swapped results.
constexpr NativeMethodSpec kXRegularResultEntries[] = {
    unavailable("XRegular.Result.Result"),  // I0
    unavailable("XRegular.Result.isSucceed"),  // I1
    unavailable("XRegular.Result.getValue"),  // I2
    unavailable("XRegular.Result.getMatchResult"),  // I3
    unavailable("XRegular.Result.getRegularLength"),  // I4
    unavailable("XRegular.Result.getRegularPosition"),  // I5
    unavailable("XRegular.Result.getRegularSectionLength"),  // I6
    unavailable("XRegular.Result.getRegularSectionPosition"),  // I7
    unavailable("XRegular.Result.getExpressionSectionLength"),  // I8
    unavailable("XRegular.Result.getExpressionSectionPosition"),  // I9
    unavailable("XRegular.Result.getSectionCount"),  // I10
    unavailable("XRegular.Result.finalize", kFinalizer),  // I11
};

// /Base64
constexpr NativeMethodSpec kBase64Entries[] = {
    unavailable("Base64.encodeToString(/byte[],/bool)", kStatic),  // S0
    unavailable("Base64.encodeToString(/byte[],/int,/int,/bool)", kStatic),  // S1
    unavailable("Base64.decodeString", kStatic),  // S2
};

// /Calendar
constexpr const char* kCalendarFields[] = {"internalhandle"};
// The two static getInstance overloads come first, so the constructor is the third entry and yet
// I0. From there to finalize at I15 the entries are instance methods and the numbers follow the
// list. Overloads are not grouped by argument count alone: set takes I4 to I6 from two to six
// arguments, while clear(/int) at I7 precedes clear() at I8.
constexpr NativeMethodSpec kCalendarEntries[] = {
    unavailable("Calendar.getInstance()", kStatic),  // S0
    unavailable("Calendar.getInstance(/int)", kStatic),  // S1
    unavailable("Calendar.Calendar"),  // I0
    unavailable("Calendar.setTimeInMillis"),  // I1
    unavailable("Calendar.getTimeInMillis"),  // I2
    unavailable("Calendar.get"),  // I3
    unavailable("Calendar.set(/int,/int)"),  // I4
    unavailable("Calendar.set(/int,/int,/int)"),  // I5
    unavailable("Calendar.set(/int,/int,/int,/int,/int,/int)"),  // I6
    unavailable("Calendar.clear(/int)"),  // I7
    unavailable("Calendar.clear()"),  // I8
    unavailable("Calendar.compareTo"),  // I9
    unavailable("Calendar.setTimeZoneOffset"),  // I10
    unavailable("Calendar.getTimeZoneOffset"),  // I11
    unavailable("Calendar.getTime"),  // I12
    unavailable("Calendar.setTime"),  // I13
    unavailable("Calendar.toString"),  // I14
    unavailable("Calendar.finalize", kFinalizer),  // I15
};
// Field numbers, weekdays, months and styles each have their own numbering. Weekdays start at 1
// and months at 0, so SUNDAY is 1 while DECEMBER is 11, and UNDECIMBER takes 12 as a thirteenth
// month. DATE and DAY_OF_MONTH are two names for field 5. FIELD_COUNT 17 is one past the last
// field, DST_OFFSET 16, and has to grow if a field is added. The standalone styles are a plain
// style plus STANDALONE_MASK: 32768 + 4 gives NARROW_STANDALONE 32772, and 32768 + 1 gives
// SHORT_STANDALONE 32769.
constexpr NativeConstantSpec kCalendarConstants[] = {
    intConstant("ERA", 0),
    intConstant("YEAR", 1),
    intConstant("MONTH", 2),
    intConstant("WEEK_OF_YEAR", 3),
    intConstant("WEEK_OF_MONTH", 4),
    intConstant("DATE", 5),
    intConstant("DAY_OF_MONTH", 5),
    intConstant("DAY_OF_YEAR", 6),
    intConstant("DAY_OF_WEEK", 7),
    intConstant("DAY_OF_WEEK_IN_MONTH", 8),
    intConstant("AM_PM", 9),
    intConstant("HOUR", 10),
    intConstant("HOUR_OF_DAY", 11),
    intConstant("MINUTE", 12),
    intConstant("SECOND", 13),
    intConstant("MILLISECOND", 14),
    intConstant("ZONE_OFFSET", 15),
    intConstant("DST_OFFSET", 16),
    intConstant("FIELD_COUNT", 17),
    intConstant("SUNDAY", 1),
    intConstant("MONDAY", 2),
    intConstant("TUESDAY", 3),
    intConstant("WEDNESDAY", 4),
    intConstant("THURSDAY", 5),
    intConstant("FRIDAY", 6),
    intConstant("SATURDAY", 7),
    intConstant("JANUARY", 0),
    intConstant("FEBRUARY", 1),
    intConstant("MARCH", 2),
    intConstant("APRIL", 3),
    intConstant("MAY", 4),
    intConstant("JUNE", 5),
    intConstant("JULY", 6),
    intConstant("AUGUST", 7),
    intConstant("SEPTEMBER", 8),
    intConstant("OCTOBER", 9),
    intConstant("NOVEMBER", 10),
    intConstant("DECEMBER", 11),
    intConstant("UNDECIMBER", 12),
    intConstant("AM", 0),
    intConstant("PM", 1),
    intConstant("ALL_STYLES", 0),
    intConstant("STANDALONE_MASK", 32768),
    intConstant("SHORT", 1),
    intConstant("LONG", 2),
    intConstant("NARROW_FORMAT", 4),
    intConstant("NARROW_STANDALONE", 32772),
    intConstant("SHORT_FORMAT", 1),
    intConstant("LONG_FORMAT", 2),
    intConstant("SHORT_STANDALONE", 32769),
    intConstant("LONG_STANDALONE", 32770),
};

// /Math
constexpr NativeMethodSpec kMathEntries[] = {
    unavailable("Math.abs(/int)", kStatic),  // S0
    unavailable("Math.abs(/long)", kStatic),  // S1
    unavailable("Math.abs(/double)", kStatic),  // S2
    unavailable("Math.abs(/float)", kStatic),  // S3
    unavailable("Math.acos", kStatic),  // S4
    unavailable("Math.asin", kStatic),  // S5
    unavailable("Math.atan", kStatic),  // S6
    unavailable("Math.tanh", kStatic),  // S7
    unavailable("Math.atan2", kStatic),  // S8
    unavailable("Math.cbrt", kStatic),  // S9
    unavailable("Math.ceil", kStatic),  // S10
    unavailable("Math.cos", kStatic),  // S11
    unavailable("Math.cosh", kStatic),  // S12
    unavailable("Math.exp", kStatic),  // S13
    unavailable("Math.expm1", kStatic),  // S14
    unavailable("Math.floor", kStatic),  // S15
    unavailable("Math.floorDiv(/int,/int)", kStatic),  // S16
    unavailable("Math.floorDiv(/long,/long)", kStatic),  // S17
    unavailable("Math.max(/int,/int)", kStatic),  // S18
    unavailable("Math.max(/long,/long)", kStatic),  // S19
    unavailable("Math.max(/double,/double)", kStatic),  // S20
    unavailable("Math.max(/float,/float)", kStatic),  // S21
    unavailable("Math.min(/int,/int)", kStatic),  // S22
    unavailable("Math.min(/long,/long)", kStatic),  // S23
    unavailable("Math.min(/double,/double)", kStatic),  // S24
    unavailable("Math.min(/float,/float)", kStatic),  // S25
    unavailable("Math.pow", kStatic),  // S26
    unavailable("Math.sinh", kStatic),  // S27
    unavailable("Math.log1p", kStatic),  // S28
    unavailable("Math.log", kStatic),  // S29
    unavailable("Math.round", kStatic),  // S30
    unavailable("Math.random", kStatic),  // S31
    unavailable("Math.isNan", kStatic),  // S32
    unavailable("Math.isINF", kStatic),  // S33
    unavailable("Math.longBitsToDouble", kStatic),  // S34
    unavailable("Math.intBitsToDouble", kStatic),  // S35
    unavailable("Math.doubleToLongBits", kStatic),  // S36
    unavailable("Math.sqrt", kStatic),  // S37
    unavailable("Math.sin", kStatic),  // S38
    unavailable("Math.parseInt", kStatic),  // S39
    unavailable("Math.parseLong", kStatic),  // S40
    unavailable("Math.parseFloat", kStatic),  // S41
    unavailable("Math.parseDouble", kStatic),  // S42
    unavailable("Math.doubleToIntBits", kStatic),  // S43
    unavailable("Math.intBitsToFloat", kStatic),  // S44
    unavailable("Math.floatToIntBits", kStatic),  // S45
};
// The limits are given as bit patterns so that no decimal rounding gets in the way; setConstant
// copies them with bit_cast. For FLOAT_EPSILON, 0x34000000 has exponent field 104 and an empty
// mantissa, and 104 - 127 gives 2^-23; for DOUBLE_EPSILON the field is 971, and 971 - 1023 gives
// 2^-52. The SHORT limits are stored as ints, because setConstant has no case for a short. The NaN
// patterns cannot be found by comparing, as a NaN is unequal to itself.
constexpr NativeConstantSpec kMathConstants[] = {
    doubleConstant("E", 2.718281828459045),
    doubleConstant("PI", 3.141592653589793),
    intConstant("SHORT_MIN", -32768),
    intConstant("SHORT_MAX", 32767),
    intConstant("INT_MIN", INT32_MIN),
    intConstant("INT_MAX", INT32_MAX),
    longConstant("LONG_MIN", INT64_MIN),
    longConstant("LONG_MAX", INT64_MAX),
    floatBitsConstant("FLOAT_MIN", 0x00800000),      // 2^-126, the smallest normal float
    floatBitsConstant("FLOAT_MAX", 0x7F7FFFFF),      // the largest finite float
    floatBitsConstant("FLOAT_EPSILON", 0x34000000),  // 2^-23
    doubleBitsConstant("DOUBLE_MIN", 0x0010000000000000),      // 2^-1022, the smallest normal double
    doubleBitsConstant("DOUBLE_MAX", 0x7FEFFFFFFFFFFFFF),      // the largest finite double
    doubleBitsConstant("DOUBLE_EPSILON", 0x3CB0000000000000),  // 2^-52
    floatBitsConstant("FLOAT_NAN", 0x7FC00000),
    doubleBitsConstant("DOUBLE_NAN", 0x7FF8000000000000),
};

// /Vector
constexpr const char* kVectorFields[] = {"internalhandle"};
constexpr NativeMethodSpec kVectorEntries[] = {
    unavailable("Vector.Vector()"),  // I0
    unavailable("Vector.Vector(/int)"),  // I1
    unavailable("Vector.size"),  // I2
    unavailable("Vector.add"),  // I3
    unavailable("Vector.insert"),  // I4
    unavailable("Vector.get"),  // I5
    unavailable("Vector.remove(/int)"),  // I6
    unavailable("Vector.remove(/*)"),  // I7
    unavailable("Vector.indexOf"),  // I8
    unavailable("Vector.lastIndexOf"),  // I9
    unavailable("Vector.contains"),  // I10
    unavailable("Vector.removeRange"),  // I11
    unavailable("Vector.clear"),  // I12
    unavailable("Vector.toArray"),  // I13
    unavailable("Vector.set"),  // I14
    unavailable("Vector.[](/int,/String)"),  // I15
    unavailable("Vector.[](/int)"),  // I16
    unavailable("Vector.addAll"),  // I17
    unavailable("Vector.finalize", kFinalizer),  // I18
};

// /List
constexpr const char* kListFields[] = {"internalhandle"};
// remove has three forms in a row, by iterator at I4, by index at I5 and by value at I6, and add
// has two, at I1 and I2. The iterator form names /List/Iterator, a class declared after this one;
// that is no obstacle, because the signature is plain text in the entry name and registration does
// not look the class up. The 19 entries are all instance methods, with finalize at I18.
constexpr NativeMethodSpec kListEntries[] = {
    unavailable("List.List"),  // I0
    unavailable("List.add(/String)"),  // I1
    unavailable("List.add(/int,/String)"),  // I2
    unavailable("List.insert"),  // I3
    unavailable("List.remove(/List/Iterator</String>)"),  // I4
    unavailable("List.remove(/int)"),  // I5
    unavailable("List.remove(/*)"),  // I6
    unavailable("List.get"),  // I7
    unavailable("List.clear"),  // I8
    unavailable("List.iterator"),  // I9
    unavailable("List.pollLast"),  // I10
    unavailable("List.pollHead"),  // I11
    unavailable("List.toArray"),  // I12
    unavailable("List.contains"),  // I13
    unavailable("List.indexOf"),  // I14
    unavailable("List.lastIndexOf"),  // I15
    unavailable("List.addAll"),  // I16
    unavailable("List.size"),  // I17
    unavailable("List.finalize", kFinalizer),  // I18
};

// /List/Iterator
constexpr const char* kListIteratorFields[] = {"ownner", "internalhandle"};
// Two fields are defined for this class, "ownner" first and "internalhandle" second, where /List
// itself has just the one. The field names are passed on exactly as spelled, so code that looks
// the first one up has to use the same spelling. The list has no constructor entry: it begins with
// hasNext at I0 and runs to finalize at I11.
constexpr NativeMethodSpec kListIteratorEntries[] = {
    unavailable("List.Iterator.hasNext"),  // I0
    unavailable("List.Iterator.next"),  // I1
    unavailable("List.Iterator.hasPrevious"),  // I2
    unavailable("List.Iterator.set"),  // I3
    unavailable("List.Iterator.get"),  // I4
    unavailable("List.Iterator.getPrev"),  // I5
    unavailable("List.Iterator.getNext"),  // I6
    unavailable("List.Iterator.head"),  // I7
    unavailable("List.Iterator.tail"),  // I8
    unavailable("List.Iterator.clone"),  // I9
    unavailable("List.Iterator.equals"),  // I10
    unavailable("List.Iterator.finalize", kFinalizer),  // I11
};

// /Map
constexpr const char* kMapFields[] = {"internalhandle"};
// As in /Vector, the [] with more arguments comes first, I11 before I12. The two remove forms, by
// key at I6 and by iterator at I7, stand in the reverse order of /List, where the iterator form
// leads. So the container classes share names but not a layout, and a position has to be read from
// the class's own list.
constexpr NativeMethodSpec kMapEntries[] = {
    unavailable("Map.Map"),  // I0
    unavailable("Map.put"),  // I1
    unavailable("Map.get"),  // I2
    unavailable("Map.findHigher"),  // I3
    unavailable("Map.findLower"),  // I4
    unavailable("Map.containsKey"),  // I5
    unavailable("Map.remove(/String)"),  // I6
    unavailable("Map.remove(/Map/Iterator</String,/String>)"),  // I7
    unavailable("Map.clear"),  // I8
    unavailable("Map.iterator"),  // I9
    unavailable("Map.find"),  // I10
    unavailable("Map.[](/String,/String)"),  // I11
    unavailable("Map.[](/String)"),  // I12
    unavailable("Map.size"),  // I13
    unavailable("Map.finalize", kFinalizer),  // I14
};

// /Map/Iterator
constexpr const char* kMapIteratorFields[] = {"ownner", "internalhandle"};
// Resembles the iterator of /List without matching it: head is I6 here and I7 there, and clone is
// I9 in both by coincidence of the counts before it. The two classes have no common parent in
// their specs, so nothing needs the layouts to agree. As with /List/Iterator, there is no
// constructor entry and "ownner" is defined ahead of "internalhandle".
constexpr NativeMethodSpec kMapIteratorEntries[] = {
    unavailable("Map.Iterator.hasNext"),  // I0
    unavailable("Map.Iterator.next"),  // I1
    unavailable("Map.Iterator.hasPrevious"),  // I2
    unavailable("Map.Iterator.getKey"),  // I3
    unavailable("Map.Iterator.getValue"),  // I4
    unavailable("Map.Iterator.setValue"),  // I5
    unavailable("Map.Iterator.head"),  // I6
    unavailable("Map.Iterator.tail"),  // I7
    unavailable("Map.Iterator.previous"),  // I8
    unavailable("Map.Iterator.clone"),  // I9
    unavailable("Map.Iterator.equals"),  // I10
    unavailable("Map.Iterator.finalize", kFinalizer),  // I11
};

// /JsonNode
constexpr const char* kJsonNodeFields[] = {"internalhandle"};
// These 13 entries are also the first 13 of /JsonObject and /JsonArray, in the same order. An
// entry added here therefore has to be added at the same place in both, and it would push their
// own methods, which begin at I12, one position further. The static From stands between finalize
// at I10 and asXml, so asXml is I11 although it is the thirteenth entry, and the finalizer is not
// the last instance method.
constexpr NativeMethodSpec kJsonNodeEntries[] = {
    unavailable("JsonNode.isArray"),  // I0
    unavailable("JsonNode.next"),  // I1
    unavailable("JsonNode.prev"),  // I2
    unavailable("JsonNode.child"),  // I3
    unavailable("JsonNode.getName"),  // I4
    unavailable("JsonNode.clone"),  // I5
    unavailable("JsonNode.getType"),  // I6
    unavailable("JsonNode.equals"),  // I7
    unavailable("JsonNode.toString(/bool)"),  // I8
    unavailable("JsonNode.toString()"),  // I9
    unavailable("JsonNode.finalize", kFinalizer),  // I10
    unavailable("JsonNode.From", kStatic),  // S0
    unavailable("JsonNode.asXml"),  // I11
};
// The numbering starts at 1, so 0 matches none of the named types and remains free to mean no
// type. The static field index runs from 0, which puts JSONTYPE_BOOL, value 1, at index 0 and
// JSONTYPE_OBJECT, value 6, at index 5; index and value must not be mixed up when a constant is
// inserted.
constexpr NativeConstantSpec kJsonNodeConstants[] = {
    intConstant("JSONTYPE_BOOL", 1),
    intConstant("JSONTYPE_NULL", 2),
    intConstant("JSONTYPE_NUMBER", 3),
    intConstant("JSONTYPE_STRING", 4),
    intConstant("JSONTYPE_ARRAY", 5),
    intConstant("JSONTYPE_OBJECT", 6),
};

// /JsonObject
constexpr const char* kJsonObjectFields[] = {"internalhandle"};
// Begins with the full /JsonNode list, handlers included, so an inherited method sits at the
// position it has in the parent: child is I3 and asXml I11 in both. The class's own natives follow
// from the constructor at I12 to the one-argument [] at I32. JsonNode.finalize keeps its finalizer
// mark in the copy, and that makes it the finalizer of this class too; there is no finalizer of
// its own further down. The getters come in two runs, with an argument at I14 to I18 and without
// one at I19 to I23.
constexpr NativeMethodSpec kJsonObjectEntries[] = {
    unavailable("JsonNode.isArray"),  // I0
    unavailable("JsonNode.next"),  // I1
    unavailable("JsonNode.prev"),  // I2
    unavailable("JsonNode.child"),  // I3
    unavailable("JsonNode.getName"),  // I4
    unavailable("JsonNode.clone"),  // I5
    unavailable("JsonNode.getType"),  // I6
    unavailable("JsonNode.equals"),  // I7
    unavailable("JsonNode.toString(/bool)"),  // I8
    unavailable("JsonNode.toString()"),  // I9
    unavailable("JsonNode.finalize", kFinalizer),  // I10
    unavailable("JsonNode.From", kStatic),  // S0
    unavailable("JsonNode.asXml"),  // I11
    unavailable("JsonObject.JsonObject()"),  // I12
    unavailable("JsonObject.JsonObject(/String)"),  // I13
    unavailable("JsonObject.getInt(/*)"),  // I14
    unavailable("JsonObject.getLong(/*)"),  // I15
    unavailable("JsonObject.getDouble(/*)"),  // I16
    unavailable("JsonObject.getBool(/*)"),  // I17
    unavailable("JsonObject.getString(/*)"),  // I18
    unavailable("JsonObject.getInt()"),  // I19
    unavailable("JsonObject.getLong()"),  // I20
    unavailable("JsonObject.getDouble()"),  // I21
    unavailable("JsonObject.getBool()"),  // I22
    unavailable("JsonObject.getString()"),  // I23
    unavailable("JsonObject.getArray"),  // I24
    unavailable("JsonObject.getObject"),  // I25
    unavailable("JsonObject.get"),  // I26
    unavailable("JsonObject.isNull"),  // I27
    unavailable("JsonObject.has"),  // I28
    unavailable("JsonObject.remove"),  // I29
    unavailable("JsonObject.put"),  // I30
    unavailable("JsonObject.[](/*,/*)"),  // I31
    unavailable("JsonObject.[](/*)"),  // I32
};
// Repeats the list of /JsonNode because createTables gives each class a statics table of its own
// and defineConstants fills just the table of the class at hand. Nothing ties the copies together,
// so a type added or renumbered has to be changed in /JsonNode, here and in /JsonArray alike.
constexpr NativeConstantSpec kJsonObjectConstants[] = {
    intConstant("JSONTYPE_BOOL", 1),
    intConstant("JSONTYPE_NULL", 2),
    intConstant("JSONTYPE_NUMBER", 3),
    intConstant("JSONTYPE_STRING", 4),
    intConstant("JSONTYPE_ARRAY", 5),
    intConstant("JSONTYPE_OBJECT", 6),
};

// /JsonArray
constexpr const char* kJsonArrayFields[] = {"internalhandle"};
constexpr NativeMethodSpec kJsonArrayEntries[] = {
    unavailable("JsonNode.isArray"),  // I0
    unavailable("JsonNode.next"),  // I1
    unavailable("JsonNode.prev"),  // I2
    unavailable("JsonNode.child"),  // I3
    unavailable("JsonNode.getName"),  // I4
    unavailable("JsonNode.clone"),  // I5
    unavailable("JsonNode.getType"),  // I6
    unavailable("JsonNode.equals"),  // I7
    unavailable("JsonNode.toString(/bool)"),  // I8
    unavailable("JsonNode.toString()"),  // I9
    unavailable("JsonNode.finalize", kFinalizer),  // I10
    unavailable("JsonNode.From", kStatic),  // S0
    unavailable("JsonNode.asXml"),  // I11
    unavailable("JsonArray.JsonArray()"),  // I12
    unavailable("JsonArray.JsonArray(/String)"),  // I13
    unavailable("JsonArray.getInt"),  // I14
    unavailable("JsonArray.getLong"),  // I15
    unavailable("JsonArray.getDouble"),  // I16
    unavailable("JsonArray.getBool"),  // I17
    unavailable("JsonArray.getString"),  // I18
    unavailable("JsonArray.getArray"),  // I19
    unavailable("JsonArray.getObject"),  // I20
    unavailable("JsonArray.get"),  // I21
    unavailable("JsonArray.isNull"),  // I22
    unavailable("JsonArray.remove"),  // I23
    unavailable("JsonArray.put(/int,/*)"),  // I24
    unavailable("JsonArray.put(/*)"),  // I25
    unavailable("JsonArray.length"),  // I26
    unavailable("JsonArray.[](/int,/*)"),  // I27
    unavailable("JsonArray.[](/int)"),  // I28
};
// The third copy of the JSON type numbers, kept equal to those of /JsonNode and /JsonObject so
// that a type read through one class can be compared with a name from another. Since they sit in
// separate statics tables, the build does not notice when one copy drifts away from the rest.
constexpr NativeConstantSpec kJsonArrayConstants[] = {
    intConstant("JSONTYPE_BOOL", 1),
    intConstant("JSONTYPE_NULL", 2),
    intConstant("JSONTYPE_NUMBER", 3),
    intConstant("JSONTYPE_STRING", 4),
    intConstant("JSONTYPE_ARRAY", 5),
    intConstant("JSONTYPE_OBJECT", 6),
};

// /XmlObject
constexpr const char* kXmlObjectFields[] = {"internalhandle"};
constexpr NativeMethodSpec kXmlObjectEntries[] = {
    unavailable("XmlObject.XmlObject()"),  // I0
    unavailable("XmlObject.XmlObject(/String)"),  // I1
    unavailable("XmlObject.addDeclaration"),  // I2
    unavailable("XmlObject.addElement"),  // I3
    unavailable("XmlObject.addComment"),  // I4
    unavailable("XmlObject.addText"),  // I5
    unavailable("XmlObject.setValue"),  // I6
    unavailable("XmlObject.setName"),  // I7
    unavailable("XmlObject.setText"),  // I8
    unavailable("XmlObject.setAttribute"),  // I9
    unavailable("XmlObject.root"),  // I10
    unavailable("XmlObject.child"),  // I11
    unavailable("XmlObject.attribute"),  // I12
    unavailable("XmlObject.type"),  // I13
    unavailable("XmlObject.value"),  // I14
    unavailable("XmlObject.previous"),  // I15
    unavailable("XmlObject.next"),  // I16
    unavailable("XmlObject.parent"),  // I17
    unavailable("XmlObject.remove"),  // I18
    unavailable("XmlObject.name"),  // I19
    unavailable("XmlObject.getElements"),  // I20
    unavailable("XmlObject.getAttributes"),  // I21
    unavailable("XmlObject.toString()"),  // I22
    unavailable("XmlObject.toString(/bool)"),  // I23
    unavailable("XmlObject.asJson"),  // I24
    unavailable("XmlObject.finalize", kFinalizer),  // I25
};
// Node kinds numbered from 1, like the JSON types, but with another meaning per number: 1 is
// Document here and JSONTYPE_BOOL there, 5 is Text here and JSONTYPE_ARRAY there. The value does
// not carry its family with it, so a kind from one library cannot be told from a type of the other
// by number.
constexpr NativeConstantSpec kXmlObjectConstants[] = {
    intConstant("Document", 1),
    intConstant("Element", 2),
    intConstant("Declaration", 3),
    intConstant("Comment", 4),
    intConstant("Text", 5),
    intConstant("Attribute", 6),
};

// /ZipArchive
constexpr const char* kZipArchiveFields[] = {"internalhandle"};
// Twelve instance entries, finalize last at I11. close at I6 and finish at I7 are two separate
// natives side by side, with open and create likewise apart at I1 and I2, so reading from an
// archive and building one do not share an entry. Like the two other zip classes, it names no
// parent; the three are linked by their handlers, not by inheritance.
constexpr NativeMethodSpec kZipArchiveEntries[] = {
    unavailable("ZipArchive.ZipArchive"),  // I0
    unavailable("ZipArchive.open"),  // I1
    unavailable("ZipArchive.create"),  // I2
    unavailable("ZipArchive.getEntriesCount"),  // I3
    unavailable("ZipArchive.getEntry"),  // I4
    unavailable("ZipArchive.findEntry"),  // I5
    unavailable("ZipArchive.close"),  // I6
    unavailable("ZipArchive.finish"),  // I7
    unavailable("ZipArchive.createEntry"),  // I8
    unavailable("ZipArchive.setComment"),  // I9
    unavailable("ZipArchive.getComment"),  // I10
    unavailable("ZipArchive.finalize", kFinalizer),  // I11
};

// /ZipFile
constexpr const char* kZipFileFields[] = {"internalhandle"};
// Although it has read and close, this class is not a /Stream: its spec names no parent, and its
// layout differs, with read at I6 and close at I3 where /Stream has them at I0 and I7. Code that
// works through the positions of /Stream can therefore not be pointed at it. setMode at I4 and
// mode at I5 are a pair with the setter first.
constexpr NativeMethodSpec kZipFileEntries[] = {
    unavailable("ZipFile.ZipFile"),  // I0
    unavailable("ZipFile.open"),  // I1
    unavailable("ZipFile.eof"),  // I2
    unavailable("ZipFile.close"),  // I3
    unavailable("ZipFile.setMode"),  // I4
    unavailable("ZipFile.mode"),  // I5
    unavailable("ZipFile.read"),  // I6
    unavailable("ZipFile.finalize", kFinalizer),  // I7
};

// /ZipEntry
constexpr const char* kZipEntryFields[] = {"internalhandle"};
// The setters come before the getters and in the same order, comment then name: setComment at I3
// and setName at I4, getComment at I5 and getName at I6. The constructor is at I0 and the
// finalizer at I7, as in /ZipFile, but the positions in between have nothing in common with that
// class.
constexpr NativeMethodSpec kZipEntryEntries[] = {
    unavailable("ZipEntry.ZipEntry"),  // I0
    unavailable("ZipEntry.getFile"),  // I1
    unavailable("ZipEntry.isDirectory"),  // I2
    unavailable("ZipEntry.setComment"),  // I3
    unavailable("ZipEntry.setName"),  // I4
    unavailable("ZipEntry.getComment"),  // I5
    unavailable("ZipEntry.getName"),  // I6
    unavailable("ZipEntry.finalize", kFinalizer),  // I7
};

// /Stream
constexpr NativeMethodSpec kStreamEntries[] = {
    {"Stream.read(/byte[],/int,/int)", streamRead, 0},  // I0
    {"Stream.write(/byte[],/int,/int)", streamWrite, 0},  // I1
    {"Stream.seek", streamSeek, 0},  // I2
    {"Stream.getPosition", streamGetPosition, 0},  // I3
    {"Stream.length", streamLength, 0},  // I4
    {"Stream.available", streamAvailable, 0},  // I5
    {"Stream.flush", streamFlush, 0},  // I6
    {"Stream.close", streamClose, 0},  // I7
    unavailable("Stream.writeChar"),  // I8
    unavailable("Stream.writeShort"),  // I9
    unavailable("Stream.writeInt"),  // I10
    unavailable("Stream.writeLong"),  // I11
    unavailable("Stream.writeFloat"),  // I12
    unavailable("Stream.writeDouble"),  // I13
    unavailable("Stream.writeBool"),  // I14
    unavailable("Stream.writeString"),  // I15
    unavailable("Stream.read()"),  // I16
    unavailable("Stream.readChar"),  // I17
    unavailable("Stream.readShort"),  // I18
    unavailable("Stream.readInt"),  // I19
    unavailable("Stream.readLong"),  // I20
    unavailable("Stream.readFloat"),  // I21
    unavailable("Stream.readDouble"),  // I22
    unavailable("Stream.readBool"),  // I23
    unavailable("Stream.readString"),  // I24
    unavailable("Stream.write(/byte)"),  // I25
    unavailable("Stream.writeCharLE"),  // I26
    unavailable("Stream.writeShortLE"),  // I27
    unavailable("Stream.writeIntLE"),  // I28
    unavailable("Stream.writeLongLE"),  // I29
    unavailable("Stream.writeFloatLE"),  // I30
    unavailable("Stream.writeDoubleLE"),  // I31
    unavailable("Stream.writeBoolLE"),  // I32
    unavailable("Stream.writeStringLE"),  // I33
    unavailable("Stream.readCharLE"),  // I34
    unavailable("Stream.readShortLE"),  // I35
    unavailable("Stream.readIntLE"),  // I36
    unavailable("Stream.readLongLE"),  // I37
    unavailable("Stream.readFloatLE"),  // I38
    unavailable("Stream.readDoubleLE"),  // I39
    unavailable("Stream.readBoolLE"),  // I40
    unavailable("Stream.readStringLE"),  // I41
    unavailable("Stream.readAllBytes"),  // I42
};
// The three origins of a seek, numbered 0 to 2 as in the C library's SEEK_SET, SEEK_CUR and
// SEEK_END. The stream subclasses in this file that name /Stream as parent repeat them at the
// front of their own lists, so the names have the same value and the same static index, 0 to 2, in
// each of those classes. A constant added for one subclass therefore belongs after these.
constexpr NativeConstantSpec kStreamConstants[] = {
    intConstant("SeekBegin", 0),
    intConstant("SeekCurrent", 1),
    intConstant("SeekEnd", 2),
};

// /GZipInputStream
constexpr const char* kGZipInputStreamFields[] = {"handle"};
// Keeps the layout of /Stream for I0 to I42 and puts its own natives in seven of the first eight
// places; write at I1 is still streamWrite. The shared handler has to be at I1, since the runtime
// keeps one slot per handler and the class registered last sets it. The class's own additions
// start after the inherited part: the constructors at I43 and I44 and finalize at I45. A method
// added to /Stream would move these three. The peer field is called "handle" here, not
// "internalhandle" as in the other stream classes.
constexpr NativeMethodSpec kGZipInputStreamEntries[] = {
    unavailable("GZipInputStream.read"),  // I0
    {"Stream.write(/byte[],/int,/int)", streamWrite, 0},  // I1
    unavailable("GZipInputStream.seek"),  // I2
    unavailable("GZipInputStream.getPosition"),  // I3
    unavailable("GZipInputStream.length"),  // I4
    unavailable("GZipInputStream.available"),  // I5
    unavailable("GZipInputStream.flush"),  // I6
    unavailable("GZipInputStream.close"),  // I7
    unavailable("Stream.writeChar"),  // I8
    unavailable("Stream.writeShort"),  // I9
    unavailable("Stream.writeInt"),  // I10
    unavailable("Stream.writeLong"),  // I11
    unavailable("Stream.writeFloat"),  // I12
    unavailable("Stream.writeDouble"),  // I13
    unavailable("Stream.writeBool"),  // I14
    unavailable("Stream.writeString"),  // I15
    unavailable("Stream.read()"),  // I16
    unavailable("Stream.readChar"),  // I17
    unavailable("Stream.readShort"),  // I18
    unavailable("Stream.readInt"),  // I19
    unavailable("Stream.readLong"),  // I20
    unavailable("Stream.readFloat"),  // I21
    unavailable("Stream.readDouble"),  // I22
    unavailable("Stream.readBool"),  // I23
    unavailable("Stream.readString"),  // I24
    unavailable("Stream.write(/byte)"),  // I25
    unavailable("Stream.writeCharLE"),  // I26
    unavailable("Stream.writeShortLE"),  // I27
    unavailable("Stream.writeIntLE"),  // I28
    unavailable("Stream.writeLongLE"),  // I29
    unavailable("Stream.writeFloatLE"),  // I30
    unavailable("Stream.writeDoubleLE"),  // I31
    unavailable("Stream.writeBoolLE"),  // I32
    unavailable("Stream.writeStringLE"),  // I33
    unavailable("Stream.readCharLE"),  // I34
    unavailable("Stream.readShortLE"),  // I35
    unavailable("Stream.readIntLE"),  // I36
    unavailable("Stream.readLongLE"),  // I37
    unavailable("Stream.readFloatLE"),  // I38
    unavailable("Stream.readDoubleLE"),  // I39
    unavailable("Stream.readBoolLE"),  // I40
    unavailable("Stream.readStringLE"),  // I41
    unavailable("Stream.readAllBytes"),  // I42
    unavailable("GZipInputStream.GZipInputStream(/byte[],/int,/int)"),  // I43
    unavailable("GZipInputStream.GZipInputStream(/Stream)"),  // I44
    unavailable("GZipInputStream.finalize", kFinalizer),  // I45
};
// The same three origins as in /Stream, defined again because a class's constants go into its own
// statics table. The values have to agree with the parent's: a caller may hold the object as a
// /Stream and pass an origin taken from either class to the seek at I2, which is this class's own
// native.
constexpr NativeConstantSpec kGZipInputStreamConstants[] = {
    intConstant("SeekBegin", 0),
    intConstant("SeekCurrent", 1),
    intConstant("SeekEnd", 2),
};

// /GZipOutputStream
constexpr const char* kGZipOutputStreamFields[] = {"internalhandle"};
// Own natives stand at the odd places of the first eight, write at I1, getPosition at I3,
// available at I5 and close at I7, while read, seek, length and flush are still the handlers of
// /Stream. I8 to I42 are taken over unchanged. After them come the constructor at I43, the
// finalizer at I44 and finish at I45, so here the finalizer is one before the last. Reordering the
// tail to match /GZipInputStream would change the numbers of all three.
constexpr NativeMethodSpec kGZipOutputStreamEntries[] = {
    {"Stream.read(/byte[],/int,/int)", streamRead, 0},  // I0
    unavailable("GZipOutputStream.write"),  // I1
    {"Stream.seek", streamSeek, 0},  // I2
    unavailable("GZipOutputStream.getPosition"),  // I3
    {"Stream.length", streamLength, 0},  // I4
    unavailable("GZipOutputStream.available"),  // I5
    {"Stream.flush", streamFlush, 0},  // I6
    unavailable("GZipOutputStream.close"),  // I7
    unavailable("Stream.writeChar"),  // I8
    unavailable("Stream.writeShort"),  // I9
    unavailable("Stream.writeInt"),  // I10
    unavailable("Stream.writeLong"),  // I11
    unavailable("Stream.writeFloat"),  // I12
    unavailable("Stream.writeDouble"),  // I13
    unavailable("Stream.writeBool"),  // I14
    unavailable("Stream.writeString"),  // I15
    unavailable("Stream.read()"),  // I16
    unavailable("Stream.readChar"),  // I17
    unavailable("Stream.readShort"),  // I18
    unavailable("Stream.readInt"),  // I19
    unavailable("Stream.readLong"),  // I20
    unavailable("Stream.readFloat"),  // I21
    unavailable("Stream.readDouble"),  // I22
    unavailable("Stream.readBool"),  // I23
    unavailable("Stream.readString"),  // I24
    unavailable("Stream.write(/byte)"),  // I25
    unavailable("Stream.writeCharLE"),  // I26
    unavailable("Stream.writeShortLE"),  // I27
    unavailable("Stream.writeIntLE"),  // I28
    unavailable("Stream.writeLongLE"),  // I29
    unavailable("Stream.writeFloatLE"),  // I30
    unavailable("Stream.writeDoubleLE"),  // I31
    unavailable("Stream.writeBoolLE"),  // I32
    unavailable("Stream.writeStringLE"),  // I33
    unavailable("Stream.readCharLE"),  // I34
    unavailable("Stream.readShortLE"),  // I35
    unavailable("Stream.readIntLE"),  // I36
    unavailable("Stream.readLongLE"),  // I37
    unavailable("Stream.readFloatLE"),  // I38
    unavailable("Stream.readDoubleLE"),  // I39
    unavailable("Stream.readBoolLE"),  // I40
    unavailable("Stream.readStringLE"),  // I41
    unavailable("Stream.readAllBytes"),  // I42
    unavailable("GZipOutputStream.GZipOutputStream"),  // I43
    unavailable("GZipOutputStream.finalize", kFinalizer),  // I44
    unavailable("GZipOutputStream.finish"),  // I45
};
// Present for the same reason as in the other subclasses, one statics table per class. The seek
// entry of this class at I2 is streamSeek itself, so these numbers are read by the very handler
// that /Stream uses and must not be given a meaning of their own here.
constexpr NativeConstantSpec kGZipOutputStreamConstants[] = {
    intConstant("SeekBegin", 0),
    intConstant("SeekCurrent", 1),
    intConstant("SeekEnd", 2),
};

// /ByteArrayOutputStream
constexpr const char* kByteArrayOutputStreamFields[] = {"internalhandle"};
// Mixes parent and own handlers differently from /GZipOutputStream: length at I4 is its own, while
// available at I5 is streamAvailable. read, seek and flush are the handlers of /Stream too. The
// tail has three entries, the constructor at I43, toByteArray at I44 and finalize at I45. The
// total of 46 equals that of both GZip classes, which makes it easy to take one list for another;
// the names from I43 on tell them apart.
constexpr NativeMethodSpec kByteArrayOutputStreamEntries[] = {
    {"Stream.read(/byte[],/int,/int)", streamRead, 0},  // I0
    unavailable("ByteArrayOutputStream.write"),  // I1
    {"Stream.seek", streamSeek, 0},  // I2
    unavailable("ByteArrayOutputStream.getPosition"),  // I3
    unavailable("ByteArrayOutputStream.length"),  // I4
    {"Stream.available", streamAvailable, 0},  // I5
    {"Stream.flush", streamFlush, 0},  // I6
    unavailable("ByteArrayOutputStream.close"),  // I7
    unavailable("Stream.writeChar"),  // I8
    unavailable("Stream.writeShort"),  // I9
    unavailable("Stream.writeInt"),  // I10
    unavailable("Stream.writeLong"),  // I11
    unavailable("Stream.writeFloat"),  // I12
    unavailable("Stream.writeDouble"),  // I13
    unavailable("Stream.writeBool"),  // I14
    unavailable("Stream.writeString"),  // I15
    unavailable("Stream.read()"),  // I16
    unavailable("Stream.readChar"),  // I17
    unavailable("Stream.readShort"),  // I18
    unavailable("Stream.readInt"),  // I19
    unavailable("Stream.readLong"),  // I20
    unavailable("Stream.readFloat"),  // I21
    unavailable("Stream.readDouble"),  // I22
    unavailable("Stream.readBool"),  // I23
    unavailable("Stream.readString"),  // I24
    unavailable("Stream.write(/byte)"),  // I25
    unavailable("Stream.writeCharLE"),  // I26
    unavailable("Stream.writeShortLE"),  // I27
    unavailable("Stream.writeIntLE"),  // I28
    unavailable("Stream.writeLongLE"),  // I29
    unavailable("Stream.writeFloatLE"),  // I30
    unavailable("Stream.writeDoubleLE"),  // I31
    unavailable("Stream.writeBoolLE"),  // I32
    unavailable("Stream.writeStringLE"),  // I33
    unavailable("Stream.readCharLE"),  // I34
    unavailable("Stream.readShortLE"),  // I35
    unavailable("Stream.readIntLE"),  // I36
    unavailable("Stream.readLongLE"),  // I37
    unavailable("Stream.readFloatLE"),  // I38
    unavailable("Stream.readDoubleLE"),  // I39
    unavailable("Stream.readBoolLE"),  // I40
    unavailable("Stream.readStringLE"),  // I41
    unavailable("Stream.readAllBytes"),  // I42
    unavailable("ByteArrayOutputStream.ByteArrayOutputStream"),  // I43
    unavailable("ByteArrayOutputStream.toByteArray"),  // I44
    unavailable("ByteArrayOutputStream.finalize", kFinalizer),  // I45
};
// Equal to the list of /Stream in names, values and order, so static index 0 is SeekBegin in the
// parent and in this class. As with /GZipOutputStream, the seek entry at I2 is still streamSeek.
constexpr NativeConstantSpec kByteArrayOutputStreamConstants[] = {
    intConstant("SeekBegin", 0),
    intConstant("SeekCurrent", 1),
    intConstant("SeekEnd", 2),
};

// /File
constexpr const char* kFileFields[] = {"internalhandle"};
// Three constructors take I0 to I2: empty, from a path, and from a /File plus a name. Despite
// read-like neighbours such as open at I6 and close at I8, there is no read or write entry, and
// the class is not a child of /Stream. The class id is 36, lower than that of the classes declared
// before it; ids are assigned in the spec and do not follow list order. finalize is last, at I19.
constexpr NativeMethodSpec kFileEntries[] = {
    unavailable("File.File()"),  // I0
    unavailable("File.File(/String)"),  // I1
    unavailable("File.File(/File,/String)"),  // I2
    unavailable("File.getPath"),  // I3
    unavailable("File.getName"),  // I4
    unavailable("File.isDirectory"),  // I5
    unavailable("File.open"),  // I6
    unavailable("File.find"),  // I7
    unavailable("File.close"),  // I8
    unavailable("File.chmod"),  // I9
    unavailable("File.mode"),  // I10
    unavailable("File.remove"),  // I11
    unavailable("File.rename"),  // I12
    unavailable("File.lastModifiedTime"),  // I13
    unavailable("File.length"),  // I14
    unavailable("File.mkdir"),  // I15
    unavailable("File.exists"),  // I16
    unavailable("File.parentPath"),  // I17
    unavailable("File.extension"),  // I18
    unavailable("File.finalize", kFinalizer),  // I19
};

// /Process
constexpr const char* kProcessFields[] = {"handle"};
// CurrentProcessId is the one static entry and stands between id at I9 and raise at I10; it is S0
// and takes no instance number. read at I5 and readError at I11 lie far apart, because a later
// place in the list was the only one that leaves the numbers before it unchanged. The peer field
// is "handle". Thirteen instance entries end with finalize at I12.
constexpr NativeMethodSpec kProcessEntries[] = {
    unavailable("Process.Process(/String)"),  // I0
    unavailable("Process.Process(/String,/String[])"),  // I1
    unavailable("Process.setWorkDirectory"),  // I2
    unavailable("Process.create"),  // I3
    unavailable("Process.waitFor"),  // I4
    unavailable("Process.read"),  // I5
    unavailable("Process.write"),  // I6
    unavailable("Process.getExitCode"),  // I7
    unavailable("Process.exit"),  // I8
    unavailable("Process.id"),  // I9
    unavailable("Process.CurrentProcessId", kStatic),  // S0
    unavailable("Process.raise"),  // I10
    unavailable("Process.readError"),  // I11
    unavailable("Process.finalize", kFinalizer),  // I12
};
// Default is the empty set and the other names are one bit each, so they can be added up: StdOut
// 2, StdIn 4 and StdErr 8 together make 14. Default being 0, it cannot be tested with a bitwise
// and; a value has to be compared with it. The next unused bit after Suspend is 512, and a new
// flag has to take a whole bit to stay combinable.
constexpr NativeConstantSpec kProcessConstants[] = {
    intConstant("Default", 0),
    intConstant("Visible", 1),
    intConstant("StdOut", 2),
    intConstant("StdIn", 4),
    intConstant("StdErr", 8),
    intConstant("RedirectStdErr", 16),
    intConstant("NewConsole", 32),
    intConstant("InheritHandle", 64),
    intConstant("TTY", 128),
    intConstant("Suspend", 256),
};

// /Timer
constexpr const char* kTimerFields[] = {"internalhandle"};
// The two schedule forms differ by one more /int and sit at I1 and I2, the shorter first. The spec
// of this class carries the step that starts the timer service, and registerNativeClasses runs
// that step before it declares the class, so the service has been started by the time these
// entries are registered. The entries name /TimerTask, which is declared right after; the text of
// a signature is not resolved here.
constexpr NativeMethodSpec kTimerEntries[] = {
    unavailable("Timer.Timer"),  // I0
    unavailable("Timer.schedule(/TimerTask,/int)"),  // I1
    unavailable("Timer.schedule(/TimerTask,/int,/int)"),  // I2
    unavailable("Timer.cancel"),  // I3
    unavailable("Timer.finalize", kFinalizer),  // I4
};

// /TimerTask
constexpr NativeMethodSpec kTimerTaskEntries[] = {
    {"TimerTask.run", timerTaskRun, 0},  // I0
};

// /Library
constexpr NativeMethodSpec kLibraryEntries[] = {
    {"Library.loadLibrary", libraryLoadLibrary, kStatic},  // S0
    {"Library.freeLibrary", libraryFreeLibrary, kStatic},  // S1
};

// /Lock
constexpr NativeMethodSpec kLockEntries[] = {
    {"Lock.lock", lockLock, 0},  // I0
    {"Lock.unlock", lockUnlock, 0},  // I1
    {"Lock.trylock", lockTrylock, 0},  // I2
};

// /ReadWriteLock
constexpr NativeMethodSpec kReadWriteLockEntries[] = {
    {"ReadWriteLock.lockRead", readWriteLockLockRead, 0},  // I0
    {"ReadWriteLock.unlockRead", readWriteLockUnlockRead, 0},  // I1
    {"ReadWriteLock.trylockRead", readWriteLockTrylockRead, 0},  // I2
    {"ReadWriteLock.lockWrite", readWriteLockLockWrite, 0},  // I3
    {"ReadWriteLock.unlockWrite", readWriteLockUnlockWrite, 0},  // I4
    {"ReadWriteLock.trylockWrite", readWriteLockTrylockWrite, 0},  // I5
};

// /ReentrantLock
constexpr const char* kReentrantLockFields[] = {"internalhandle"};
// lock, unlock and trylock stand at I0 to I2, exactly where the parent /Lock has them, but with
// handlers of their own. That is why the constructor comes after them at I3 and not at the front
// as in most classes: at I0 it would push the three out of line with the parent. The finalizer
// follows at I4. /Lock has no fields, so "internalhandle" first appears at this level.
constexpr NativeMethodSpec kReentrantLockEntries[] = {
    unavailable("ReentrantLock.lock"),  // I0
    unavailable("ReentrantLock.unlock"),  // I1
    unavailable("ReentrantLock.trylock"),  // I2
    unavailable("ReentrantLock.ReentrantLock"),  // I3
    unavailable("ReentrantLock.finalize", kFinalizer),  // I4
};

// /UnreentrantLock
constexpr const char* kUnreentrantLockFields[] = {"internalhandle"};
// The same layout as /ReentrantLock, entry for entry, with different natives: three lock
// operations in the order of /Lock, then the constructor at I3 and the finalizer at I4. The two
// are siblings under /Lock and not parent and child, so a change to one list does not reach the
// other, but an entry added to /Lock has to be matched in both at the same position.
constexpr NativeMethodSpec kUnreentrantLockEntries[] = {
    unavailable("UnreentrantLock.lock"),  // I0
    unavailable("UnreentrantLock.unlock"),  // I1
    unavailable("UnreentrantLock.trylock"),  // I2
    unavailable("UnreentrantLock.UnreentrantLock"),  // I3
    unavailable("UnreentrantLock.finalize", kFinalizer),  // I4
};

// /ReentrantReadWriteLock
constexpr const char* kReentrantReadWriteLockFields[] = {"internalhandle"};
// Follows /ReadWriteLock for I0 to I5, read operations before write operations and each group in
// the order lock, unlock, trylock. The constructor is at I6 and the finalizer at I7, after the
// inherited six, for the same reason as in /ReentrantLock. Swapping the groups in one of the two
// lists would turn a read lock taken through the parent's position into a write lock.
constexpr NativeMethodSpec kReentrantReadWriteLockEntries[] = {
    unavailable("ReentrantReadWriteLock.lockRead"),  // I0
    unavailable("ReentrantReadWriteLock.unlockRead"),  // I1
    unavailable("ReentrantReadWriteLock.trylockRead"),  // I2
    unavailable("ReentrantReadWriteLock.lockWrite"),  // I3
    unavailable("ReentrantReadWriteLock.unlockWrite"),  // I4
    unavailable("ReentrantReadWriteLock.trylockWrite"),  // I5
    unavailable("ReentrantReadWriteLock.ReentrantReadWriteLock"),  // I6
    unavailable("ReentrantReadWriteLock.finalize", kFinalizer),  // I7
};

// /ICrashHandler
constexpr NativeMethodSpec kICrashHandlerEntries[] = {
    {"ICrashHandler.onCrash", crashHandlerOnCrash, 0},  // I0
};

// /ISystemSignalHandler
constexpr NativeMethodSpec kISystemSignalHandlerEntries[] = {
    {"ISystemSignalHandler.onSignal", systemSignalHandlerOnSignal, 0},  // I0
};

// /Crypto
constexpr NativeMethodSpec kCryptoEntries[] = {
    unavailable("Crypto.md5_init", kStatic),  // S0
    unavailable("Crypto.md5_update", kStatic),  // S1
    unavailable("Crypto.md5_final", kStatic),  // S2
    unavailable("Crypto.md5_result", kStatic),  // S3
    unavailable("Crypto.md5_close", kStatic),  // S4
    unavailable("Crypto.sha1_init", kStatic),  // S5
    unavailable("Crypto.sha1_update", kStatic),  // S6
    unavailable("Crypto.sha1_final", kStatic),  // S7
    unavailable("Crypto.sha1_result", kStatic),  // S8
    unavailable("Crypto.sha1_close", kStatic),  // S9
    unavailable("Crypto.rsa_init", kStatic),  // S10
    unavailable("Crypto.rsa_loadFromPublicKey", kStatic),  // S11
    unavailable("Crypto.rsa_loadFromPrivateKey", kStatic),  // S12
    unavailable("Crypto.rsa_create", kStatic),  // S13
    unavailable("Crypto.rsa_publicEncrypto", kStatic),  // S14
    unavailable("Crypto.rsa_privateDecrypto", kStatic),  // S15
    unavailable("Crypto.rsa_privateEncrypto", kStatic),  // S16
    unavailable("Crypto.rsa_publicDecrypto", kStatic),  // S17
    unavailable("Crypto.rsa_getPrivateKey", kStatic),  // S18
    unavailable("Crypto.rsa_getPublicKey", kStatic),  // S19
    unavailable("Crypto.rsa_decryptoMaxSize", kStatic),  // S20
    unavailable("Crypto.rsa_encryptoMaxSize", kStatic),  // S21
    unavailable("Crypto.rsa_close", kStatic),  // S22
    unavailable("Crypto.aes_open", kStatic),  // S23
    unavailable("Crypto.aes_encrypt", kStatic),  // S24
    unavailable("Crypto.aes_close", kStatic),  // S25
    unavailable("Crypto.sm3_init", kStatic),  // S26
    unavailable("Crypto.sm3_update", kStatic),  // S27
    unavailable("Crypto.sm3_final", kStatic),  // S28
    unavailable("Crypto.sm3_result", kStatic),  // S29
    unavailable("Crypto.sm3_close", kStatic),  // S30
};
// Two numberings in one list, the paddings from 0 to 4 and the AES modes from 0 to 4. They overlap
// fully: 1 is PKCS1Padding and also AES_CFB1, 4 is ZerosPadding and also AES_ECB. A value
// therefore makes sense only together with the parameter it is passed for, and the two must not be
// or-ed together. NoPadding and AES_CBC are both 0, so a zero argument picks a real choice and not
// an absent one.
constexpr NativeConstantSpec kCryptoConstants[] = {
    intConstant("NoPadding", 0),
    intConstant("PKCS1Padding", 1),
    intConstant("PKCS5Padding", 2),
    intConstant("SSLV23Padding", 3),
    intConstant("ZerosPadding", 4),
    intConstant("AES_CBC", 0),
    intConstant("AES_CFB1", 1),
    intConstant("AES_CFB128", 2),
    intConstant("AES_CFB8", 3),
    intConstant("AES_ECB", 4),
};

// /Cipher
constexpr const char* kCipherFields[] = {"internalhandle"};
// The three statics lead the list, so newInstance, the fourth entry, is I0. getInstance at S0 and
// newInstance at I0 are different entries in different tables; equal numbers do not clash, because
// addNativeMethod takes the position from the table the entry goes into. The usual sequence init,
// update, doFinal is spread over I1, I2 and I5, with updateAAD and transform between them.
// finalize is last at I10.
constexpr NativeMethodSpec kCipherEntries[] = {
    unavailable("Cipher.getInstance", kStatic),  // S0
    unavailable("Cipher.registryCipher", kStatic),  // S1
    unavailable("Cipher.getSupportAlgorithms", kStatic),  // S2
    unavailable("Cipher.newInstance"),  // I0
    unavailable("Cipher.init"),  // I1
    unavailable("Cipher.update"),  // I2
    unavailable("Cipher.updateAAD"),  // I3
    unavailable("Cipher.transform"),  // I4
    unavailable("Cipher.doFinal"),  // I5
    unavailable("Cipher.getIV"),  // I6
    unavailable("Cipher.getOutputSize"),  // I7
    unavailable("Cipher.getBlockSize"),  // I8
    unavailable("Cipher.getAlgorithm"),  // I9
    unavailable("Cipher.finalize", kFinalizer),  // I10
};
// Numbered from 1, so 0 is not a mode. Unlike the flags of /Process these are alternatives and not
// bits: WRAP_MODE 3 equals ENCRYPT_MODE 1 + DECRYPT_MODE 2 as a number, so a bit test for
// encryption would also match wrapping. Compare the whole value.
constexpr NativeConstantSpec kCipherConstants[] = {
    intConstant("ENCRYPT_MODE", 1),
    intConstant("DECRYPT_MODE", 2),
    intConstant("WRAP_MODE", 3),
    intConstant("UNWRAP_MODE", 4),
};

// /Key
constexpr const char* kKeyFields[] = {"internalhandle"};
// load has two forms, from a byte range at I3 and from a string at I4, both with a trailing
// /String. Twelve instance entries end with finalize at I11, and there is no entry named as a
// constructor; the first one is create at I0. /KeyFactory, whose signatures mention /Key, is
// declared before this class, which works because no entry name is resolved to a class during
// registration.
constexpr NativeMethodSpec kKeyEntries[] = {
    unavailable("Key.create"),  // I0
    unavailable("Key.setParam"),  // I1
    unavailable("Key.getParam"),  // I2
    unavailable("Key.load(/byte[],/int,/int,/String)"),  // I3
    unavailable("Key.load(/String,/String)"),  // I4
    unavailable("Key.getAlgorithm"),  // I5
    unavailable("Key.getFormat"),  // I6
    unavailable("Key.keyType"),  // I7
    unavailable("Key.getData"),  // I8
    unavailable("Key.length"),  // I9
    unavailable("Key.translateKey"),  // I10
    unavailable("Key.finalize", kFinalizer),  // I11
};
// Mixes int and text constants, which is possible because each entry carries its own type and
// setConstant chooses by it. For the text ones the first argument is the field name and the second
// the stored text: RSA_BITS holds "RSA_bitsLength", 14 characters, while RSA_e happens to hold its
// own name. The key kinds and the exponents are separate sets, so SECRET_KEY and RSA_E_3 are both
// 3. RSA_E_F4 is 65537, which is 2^16 + 1.
constexpr NativeConstantSpec kKeyConstants[] = {
    intConstant("PUBLIC_KEY", 1),
    intConstant("PRIVATE_KEY", 2),
    intConstant("SECRET_KEY", 3),
    intConstant("RSA_E_3", 3),
    intConstant("RSA_E_17", 17),
    intConstant("RSA_E_F4", 65537),
    textConstant("RSA_BITS", "RSA_bitsLength"),
    textConstant("RSA_e", "RSA_e"),
};

// /KeyFactory
constexpr NativeMethodSpec kKeyFactoryEntries[] = {
    unavailable("KeyFactory.getInstance", kStatic),  // S0
    unavailable("KeyFactory.generateKey(/String,/int)"),  // I0
    unavailable("KeyFactory.generateKey(/Key,/*)"),  // I1
    unavailable("KeyFactory.registryKeyFactory", kStatic),  // S1
};

// /Signature
constexpr const char* kSignatureFields[] = {"state", "internalhandle"};
// Two statics lead, so newInstance is I0, as in /Cipher, but here the registry entry comes first:
// registrySignature is S0 and getInstance S1, the reverse of /Cipher, where getInstance is S0. The
// class has two fields, "state" defined before "internalhandle". initSign and sign have two forms
// each, the shorter one first, at I2 and I3 and at I4 and I5. finalize is at I11.
constexpr NativeMethodSpec kSignatureEntries[] = {
    unavailable("Signature.registrySignature", kStatic),  // S0
    unavailable("Signature.getInstance", kStatic),  // S1
    unavailable("Signature.newInstance"),  // I0
    unavailable("Signature.initVerify"),  // I1
    unavailable("Signature.initSign(/Key)"),  // I2
    unavailable("Signature.initSign(/Key,/*)"),  // I3
    unavailable("Signature.sign()"),  // I4
    unavailable("Signature.sign(/byte[],/int,/int)"),  // I5
    unavailable("Signature.verify"),  // I6
    unavailable("Signature.update"),  // I7
    unavailable("Signature.getAlgorithm"),  // I8
    unavailable("Signature.setParameter"),  // I9
    unavailable("Signature.getParameter"),  // I10
    unavailable("Signature.finalize", kFinalizer),  // I11
};
// Listed by name and not by value, so the static index says nothing about the number: SIGN has
// index 0 and value 2, UNINITIALIZED has index 1 and value 0. The value 1 has no name. As
// UNINITIALIZED is 0, a state field that has just been zeroed reads as not yet set up.
constexpr NativeConstantSpec kSignatureConstants[] = {
    intConstant("SIGN", 2),
    intConstant("UNINITIALIZED", 0),
    intConstant("VERIFY", 3),
};

// /X509Certificate
constexpr const char* kX509CertificateFields[] = {"internalhandle"};
// Both overloaded checks put the shorter form first: verify(/Key) at I4 before
// verify(/Key,/String) at I5, and checkValidity() at I7 before checkValidity(/long) at I8. The
// constructors are the other way round, the byte range at I0 before the string form at I1. All 22
// entries are instance methods, so the last one, finalize, is I21. The certificate hands out a key
// at I20, but /Key is not its parent and is declared after it.
constexpr NativeMethodSpec kX509CertificateEntries[] = {
    unavailable("X509Certificate.X509Certificate(/byte[],/int,/int)"),  // I0
    unavailable("X509Certificate.X509Certificate(/String)"),  // I1
    unavailable("X509Certificate.getType"),  // I2
    unavailable("X509Certificate.getEncoded"),  // I3
    unavailable("X509Certificate.verify(/Key)"),  // I4
    unavailable("X509Certificate.verify(/Key,/String)"),  // I5
    unavailable("X509Certificate.toString"),  // I6
    unavailable("X509Certificate.checkValidity()"),  // I7
    unavailable("X509Certificate.checkValidity(/long)"),  // I8
    unavailable("X509Certificate.getVersion"),  // I9
    unavailable("X509Certificate.getSerialNumber"),  // I10
    unavailable("X509Certificate.getIssuerDN"),  // I11
    unavailable("X509Certificate.getSubjectDN"),  // I12
    unavailable("X509Certificate.getNotBefore"),  // I13
    unavailable("X509Certificate.getNotAfter"),  // I14
    unavailable("X509Certificate.getSignature"),  // I15
    unavailable("X509Certificate.getSigAlgName"),  // I16
    unavailable("X509Certificate.getSigAlgOID"),  // I17
    unavailable("X509Certificate.getKeyUsage"),  // I18
    unavailable("X509Certificate.getBasicConstraints"),  // I19
    unavailable("X509Certificate.getPublicKey"),  // I20
    unavailable("X509Certificate.finalize", kFinalizer),  // I21
};

// /InetAddress
constexpr const char* kInetAddressFields[] = {"internalhandle"};
// getHostInetAddress is static and stands just before the finalizer, so finalize is the seventh
// entry but I5. getHostAddress at I2 and getAddress at I4 are separate natives with similar names
// and with getPort between them. The class is declared ahead of the socket classes whose
// signatures mention it, although its id, 60, is higher than theirs, 58 and 59.
constexpr NativeMethodSpec kInetAddressEntries[] = {
    unavailable("InetAddress.InetAddress()"),  // I0
    unavailable("InetAddress.InetAddress(/String,/int)"),  // I1
    unavailable("InetAddress.getHostAddress"),  // I2
    unavailable("InetAddress.getPort"),  // I3
    unavailable("InetAddress.getAddress"),  // I4
    unavailable("InetAddress.getHostInetAddress", kStatic),  // S0
    unavailable("InetAddress.finalize", kFinalizer),  // I5
};

// /StreamSocket
constexpr const char* kStreamSocketFields[] = {"internalhandle"};
// I0 to I42 follow /Stream. read, write, flush and close are replaced, and so is available, where
// the socket's /bool form takes I5; its /long,/int form is new and goes to I44. seek, getPosition
// and length remain the /Stream handlers at I2 to I4. The socket's own natives run from the
// constructor at I43 to getSoLinger at I67. The static select then takes S0, which leaves I68 for
// finalize. A method added to /Stream moves everything from I43 on.
constexpr NativeMethodSpec kStreamSocketEntries[] = {
    unavailable("StreamSocket.read"),  // I0
    unavailable("StreamSocket.write"),  // I1
    {"Stream.seek", streamSeek, 0},  // I2
    {"Stream.getPosition", streamGetPosition, 0},  // I3
    {"Stream.length", streamLength, 0},  // I4
    unavailable("StreamSocket.available(/bool)"),  // I5
    unavailable("StreamSocket.flush"),  // I6
    unavailable("StreamSocket.close"),  // I7
    unavailable("Stream.writeChar"),  // I8
    unavailable("Stream.writeShort"),  // I9
    unavailable("Stream.writeInt"),  // I10
    unavailable("Stream.writeLong"),  // I11
    unavailable("Stream.writeFloat"),  // I12
    unavailable("Stream.writeDouble"),  // I13
    unavailable("Stream.writeBool"),  // I14
    unavailable("Stream.writeString"),  // I15
    unavailable("Stream.read()"),  // I16
    unavailable("Stream.readChar"),  // I17
    unavailable("Stream.readShort"),  // I18
    unavailable("Stream.readInt"),  // I19
    unavailable("Stream.readLong"),  // I20
    unavailable("Stream.readFloat"),  // I21
    unavailable("Stream.readDouble"),  // I22
    unavailable("Stream.readBool"),  // I23
    unavailable("Stream.readString"),  // I24
    unavailable("Stream.write(/byte)"),  // I25
    unavailable("Stream.writeCharLE"),  // I26
    unavailable("Stream.writeShortLE"),  // I27
    unavailable("Stream.writeIntLE"),  // I28
    unavailable("Stream.writeLongLE"),  // I29
    unavailable("Stream.writeFloatLE"),  // I30
    unavailable("Stream.writeDoubleLE"),  // I31
    unavailable("Stream.writeBoolLE"),  // I32
    unavailable("Stream.writeStringLE"),  // I33
    unavailable("Stream.readCharLE"),  // I34
    unavailable("Stream.readShortLE"),  // I35
    unavailable("Stream.readIntLE"),  // I36
    unavailable("Stream.readLongLE"),  // I37
    unavailable("Stream.readFloatLE"),  // I38
    unavailable("Stream.readDoubleLE"),  // I39
    unavailable("Stream.readBoolLE"),  // I40
    unavailable("Stream.readStringLE"),  // I41
    unavailable("Stream.readAllBytes"),  // I42
    unavailable("StreamSocket.StreamSocket"),  // I43
    unavailable("StreamSocket.available(/long,/int)"),  // I44
    unavailable("StreamSocket.getHandle"),  // I45
    unavailable("StreamSocket.connect(/InetAddress,/int)"),  // I46
    unavailable("StreamSocket.connect(/String,/int,/int)"),  // I47
    unavailable("StreamSocket.listen"),  // I48
    unavailable("StreamSocket.getRemoteInetAddress"),  // I49
    unavailable("StreamSocket.getLocalInetAddress"),  // I50
    unavailable("StreamSocket.getRemoteIpAddress"),  // I51
    unavailable("StreamSocket.getRemotePort"),  // I52
    unavailable("StreamSocket.getLocalIpAddress"),  // I53
    unavailable("StreamSocket.getLocalPort"),  // I54
    unavailable("StreamSocket.accept"),  // I55
    unavailable("StreamSocket.isConnected"),  // I56
    unavailable("StreamSocket.setSoTimeout"),  // I57
    unavailable("StreamSocket.setTcpNoDelay"),  // I58
    unavailable("StreamSocket.setKeepAlive"),  // I59
    unavailable("StreamSocket.getTcpNoDelay"),  // I60
    unavailable("StreamSocket.getKeepAlive"),  // I61
    unavailable("StreamSocket.setReuseAddress"),  // I62
    unavailable("StreamSocket.getReuseAddress"),  // I63
    unavailable("StreamSocket.shutdownInput"),  // I64
    unavailable("StreamSocket.shutdownOutput"),  // I65
    unavailable("StreamSocket.setSoLinger"),  // I66
    unavailable("StreamSocket.getSoLinger"),  // I67
    unavailable("StreamSocket.select", kStatic),  // S0
    unavailable("StreamSocket.finalize", kFinalizer),  // I68
};
// The seek origins come first, at the indices they have in /Stream, and the socket flags follow at
// 3 to 5. The flags are bits, so 3 asks for readable and writeable together, whereas the origins
// are plain alternatives. The sets overlap in value: 1 is SeekCurrent and FLAGS_READABLE, 2 is
// SeekEnd and FLAGS_WRITEABLE.
constexpr NativeConstantSpec kStreamSocketConstants[] = {
    intConstant("SeekBegin", 0),
    intConstant("SeekCurrent", 1),
    intConstant("SeekEnd", 2),
    intConstant("FLAGS_READABLE", 1),
    intConstant("FLAGS_WRITEABLE", 2),
    intConstant("FLAGS_EXCEPTION", 4),
};

// /DatagramSocket
constexpr const char* kDatagramSocketFields[] = {"internalhandle"};
// Not a stream: the spec names no parent, and read, write and close are at I2, I3 and I4 instead
// of I0, I1 and I7. Many names are the same as in /StreamSocket, yet the numbers are not, for
// example getHandle is I7 here and I45 there. sendTo has an address-and-port form at I15 and an
// /InetAddress form at I16, while send at I22 is an entry of its own. As in /StreamSocket, the
// static select sits just before finalize, which is I31.
constexpr NativeMethodSpec kDatagramSocketEntries[] = {
    unavailable("DatagramSocket.DatagramSocket"),  // I0
    unavailable("DatagramSocket.bind"),  // I1
    unavailable("DatagramSocket.read"),  // I2
    unavailable("DatagramSocket.write"),  // I3
    unavailable("DatagramSocket.close"),  // I4
    unavailable("DatagramSocket.available(/bool)"),  // I5
    unavailable("DatagramSocket.available(/long,/int)"),  // I6
    unavailable("DatagramSocket.getHandle"),  // I7
    unavailable("DatagramSocket.connect"),  // I8
    unavailable("DatagramSocket.getRemoteInetAddress"),  // I9
    unavailable("DatagramSocket.getLocalInetAddress"),  // I10
    unavailable("DatagramSocket.getRemoteIpAddress"),  // I11
    unavailable("DatagramSocket.getRemotePort"),  // I12
    unavailable("DatagramSocket.getLocalIpAddress"),  // I13
    unavailable("DatagramSocket.getLocalPort"),  // I14
    unavailable("DatagramSocket.sendTo(/String,/int,/byte[],/int,/int)"),  // I15
    unavailable("DatagramSocket.sendTo(/InetAddress,/byte[],/int,/int)"),  // I16
    unavailable("DatagramSocket.setSoTimeout"),  // I17
    unavailable("DatagramSocket.receive"),  // I18
    unavailable("DatagramSocket.setReuseAddress"),  // I19
    unavailable("DatagramSocket.getReuseAddress"),  // I20
    unavailable("DatagramSocket.setBroadcast"),  // I21
    unavailable("DatagramSocket.send"),  // I22
    unavailable("DatagramSocket.setPromiscuousMode"),  // I23
    unavailable("DatagramSocket.isListenning"),  // I24
    unavailable("DatagramSocket.getKeepAlive"),  // I25
    unavailable("DatagramSocket.setKeepAlive"),  // I26
    unavailable("DatagramSocket.getRecvBufferSize"),  // I27
    unavailable("DatagramSocket.setRecvBufferSize"),  // I28
    unavailable("DatagramSocket.getSendBufferSize"),  // I29
    unavailable("DatagramSocket.setSendBufferSize"),  // I30
    unavailable("DatagramSocket.select", kStatic),  // S0
    unavailable("DatagramSocket.finalize", kFinalizer),  // I31
};
// The same names and values as the last three constants of /StreamSocket, but at static indices 0
// to 2 instead of 3 to 5, since no seek origins come before them. Both socket classes have a
// select and an available entry, so the bits should stay equal in the two lists: 1 + 4 is readable
// or exception in either.
constexpr NativeConstantSpec kDatagramSocketConstants[] = {
    intConstant("FLAGS_READABLE", 1),
    intConstant("FLAGS_WRITEABLE", 2),
    intConstant("FLAGS_EXCEPTION", 4),
};

// /DatagramSocket/DatagramPacket
constexpr const char* kDatagramSocketDatagramPacketFields[] = {"internalhandle"};
// Four constructors are not in one run: bind at I3 separates the first three, at I0 to I2, from
// the byte range form at I4. Sorting them together would renumber bind and that constructor. The
// class is declared right after /DatagramSocket under id 83, gets the short name "DatagramPacket",
// and has no parent in spite of the nested path. setData at I6 and getData at I8 have length
// between them. finalize is at I9.
constexpr NativeMethodSpec kDatagramSocketDatagramPacketEntries[] = {
    unavailable("DatagramSocket.DatagramPacket.DatagramPacket()"),  // I0
    unavailable("DatagramSocket.DatagramPacket.DatagramPacket(/int)"),  // I1
    unavailable("DatagramSocket.DatagramPacket.DatagramPacket(/int,/InetAddress)"),  // I2
    unavailable("DatagramSocket.DatagramPacket.bind"),  // I3
    unavailable("DatagramSocket.DatagramPacket.DatagramPacket(/byte[],/int,/int,/InetAddress)"),  // I4
    unavailable("DatagramSocket.DatagramPacket.getAddress"),  // I5
    unavailable("DatagramSocket.DatagramPacket.setData"),  // I6
    unavailable("DatagramSocket.DatagramPacket.length"),  // I7
    unavailable("DatagramSocket.DatagramPacket.getData"),  // I8
    unavailable("DatagramSocket.DatagramPacket.finalize", kFinalizer),  // I9
};

// /Unsi
constexpr const char* kUnsiFields[] = {"internalhandle"};
// The constructor at I0 and create at I6 are separate natives, as are disconnect at I2 and
// finalize at I15. The name list entries sit together from I11 to I13, with the getter ahead of
// the setter. Sixteen instance entries and no static one, so list place and position agree
// throughout. The class is declared as the ninth of the native classes under id 49, ahead of
// /AsyncInput and /AsyncOutput.
constexpr NativeMethodSpec kUnsiEntries[] = {
    unavailable("Unsi.Unsi"),  // I0
    unavailable("Unsi.start"),  // I1
    unavailable("Unsi.disconnect"),  // I2
    unavailable("Unsi.config"),  // I3
    unavailable("Unsi.getAsyncDirectOutput"),  // I4
    unavailable("Unsi.send"),  // I5
    unavailable("Unsi.create"),  // I6
    unavailable("Unsi.getRemoteInetAddress"),  // I7
    unavailable("Unsi.clone"),  // I8
    unavailable("Unsi.getId"),  // I9
    unavailable("Unsi.equalsHandle"),  // I10
    unavailable("Unsi.getNamelistMode"),  // I11
    unavailable("Unsi.setNamelistMode"),  // I12
    unavailable("Unsi.addToNamelist"),  // I13
    unavailable("Unsi.getConnectionNumber"),  // I14
    unavailable("Unsi.finalize", kFinalizer),  // I15
};
// Four groups that reuse small numbers: ids and ports at 0, the transports 1 and 2, the name list
// modes from -1 to 1, and the events from 0 to 11. So 1 is UNSI_TCP, WHITE_NAMELIST and
// UNSI_CONNECT. There is no steady offset from an event to its completion: UNSI_TCP_SEND 4
// completes as 7 and UNSI_UDP_SEND 5 as 6, while both receive events are followed two later, 8 by
// 10 and 9 by 11. Use the names and do not compute one event from another.
constexpr NativeConstantSpec kUnsiConstants[] = {
    intConstant("DEFAULT_CONTEXTID", 0),
    intConstant("UNSI_LISTENPORT_DISABLE", 0),
    intConstant("UNSI_TCP", 1),
    intConstant("UNSI_UDP", 2),
    intConstant("DISABLE_NAMELIST", -1),
    intConstant("BLACK_NAMELIST", 0),
    intConstant("WHITE_NAMELIST", 1),
    intConstant("UNSI_INVALID", 0),
    intConstant("UNSI_CONNECT", 1),
    intConstant("UNSI_DISCONNECT", 2),
    intConstant("UNSI_ACCEPT", 3),
    intConstant("UNSI_TCP_SEND", 4),
    intConstant("UNSI_UDP_SEND", 5),
    intConstant("UNSI_UDP_SENDCOMPLETE", 6),
    intConstant("UNSI_TCP_SENDCOMPLETE", 7),
    intConstant("UNSI_TCP_RECV", 8),
    intConstant("UNSI_UDP_RECV", 9),
    intConstant("UNSI_TCP_RECVCOMPLETE", 10),
    intConstant("UNSI_UDP_RECVCOMPLETE", 11),
};

// /AsyncInput
constexpr NativeMethodSpec kAsyncInputEntries[] = {
    {"AsyncInput.notify", asyncInputNotify, 0},  // I0
    {"AsyncInput.newInstance", asyncInputNewInstance, 0},  // I1
    {"AsyncInput.dataArrives", asyncInputDataArrives, 0},  // I2
    {"AsyncInput.deleteInstance", asyncInputDeleteInstance, 0},  // I3
    {"AsyncInput.inactiveTimeout", asyncInputInactiveTimeout, 0},  // I4
};

// /AsyncOutput
constexpr NativeMethodSpec kAsyncOutputEntries[] = {
    {"AsyncOutput.dataDeparture", asyncOutputDataDeparture, 0},  // I0
    {"AsyncOutput.deleteInstance", asyncOutputDeleteInstance, 0},  // I1
    {"AsyncOutput.newInstance", asyncOutputNewInstance, 0},  // I2
    {"AsyncOutput.getInstanceId", asyncOutputGetInstanceId, 0},  // I3
    {"AsyncOutput.cloneContext", asyncOutputCloneContext, 0},  // I4
    {"AsyncOutput.releaseContext", asyncOutputReleaseContext, 0},  // I5
};

// /UnsiInput
constexpr const char* kUnsiInputFields[] = {"internalhandle"};
// The first five entries match /AsyncInput, its parent, position by position, with natives of this
// class in place of the parent's handlers; the finalizer is added behind them at I5. /AsyncInput
// has neither fields nor a finalizer, so the peer field and its release belong to this level. An
// entry added to the parent has to go in front of finalize here too.
constexpr NativeMethodSpec kUnsiInputEntries[] = {
    unavailable("UnsiInput.notify"),  // I0
    unavailable("UnsiInput.newInstance"),  // I1
    unavailable("UnsiInput.dataArrives"),  // I2
    unavailable("UnsiInput.deleteInstance"),  // I3
    unavailable("UnsiInput.inactiveTimeout"),  // I4
    unavailable("UnsiInput.finalize", kFinalizer),  // I5
};

// /UnsiOutput
constexpr const char* kUnsiOutputFields[] = {"internalhandle"};
// I0 to I5 are the six operations of /AsyncOutput in the parent's order, and finalize comes after
// them at I6. Compared with /UnsiInput the shared names have other numbers: newInstance is I2 here
// and I1 there, deleteInstance I1 here and I3 there. Each of the two follows its own parent, so
// they must not be brought into line with each other.
constexpr NativeMethodSpec kUnsiOutputEntries[] = {
    unavailable("UnsiOutput.dataDeparture"),  // I0
    unavailable("UnsiOutput.deleteInstance"),  // I1
    unavailable("UnsiOutput.newInstance"),  // I2
    unavailable("UnsiOutput.getInstanceId"),  // I3
    unavailable("UnsiOutput.cloneContext"),  // I4
    unavailable("UnsiOutput.releaseContext"),  // I5
    unavailable("UnsiOutput.finalize", kFinalizer),  // I6
};

// /HttpRequest
constexpr const char* kHttpRequestFields[] = {"internalhandle"};
// The field setters are not grouped by name. putFormField has four forms, at I4, I5, I8 and I9,
// and the two putField forms stand between them at I6 and I7. The two forms with four arguments at
// I4 and I5 differ in the last type alone, /String against /byte[], so swapping them would hand a
// native the wrong kind of object. getResponseHeaderValue goes by index at I20 and by name at I21.
// finalize is last, at I26.
constexpr NativeMethodSpec kHttpRequestEntries[] = {
    unavailable("HttpRequest.HttpRequest"),  // I0
    unavailable("HttpRequest.get"),  // I1
    unavailable("HttpRequest.post"),  // I2
    unavailable("HttpRequest.setProxy"),  // I3
    unavailable("HttpRequest.putFormField(/String,/String,/String,/String)"),  // I4
    unavailable("HttpRequest.putFormField(/String,/String,/String,/byte[])"),  // I5
    unavailable("HttpRequest.putField(/String,/String)"),  // I6
    unavailable("HttpRequest.putField(/String,/byte[],/int,/int)"),  // I7
    unavailable("HttpRequest.putFormField(/String,/String)"),  // I8
    unavailable("HttpRequest.putFormField(/String,/String,/String,/Stream)"),  // I9
    unavailable("HttpRequest.removeField"),  // I10
    unavailable("HttpRequest.setCookie"),  // I11
    unavailable("HttpRequest.setCookieInputFile"),  // I12
    unavailable("HttpRequest.setCookieOutputFile"),  // I13
    unavailable("HttpRequest.setUserAgent"),  // I14
    unavailable("HttpRequest.putHeader"),  // I15
    unavailable("HttpRequest.removeHeader"),  // I16
    unavailable("HttpRequest.getResponseCode"),  // I17
    unavailable("HttpRequest.getResponseHeaderCount"),  // I18
    unavailable("HttpRequest.getResponseHeaderKey"),  // I19
    unavailable("HttpRequest.getResponseHeaderValue(/int)"),  // I20
    unavailable("HttpRequest.getResponseHeaderValue(/String)"),  // I21
    unavailable("HttpRequest.available"),  // I22
    unavailable("HttpRequest.getLength"),  // I23
    unavailable("HttpRequest.read"),  // I24
    unavailable("HttpRequest.reset"),  // I25
    unavailable("HttpRequest.finalize", kFinalizer),  // I26
};
// Alternatives and not bits: PROXY_SOCKS5 5 is not a combination of 4 and 1. The numbers jump from
// 1 to 4, so the static index and the value part ways after the second entry: PROXY_SOCKS4 has
// index 2 and value 4. A check for a valid kind cannot simply test the range 0 to 7, because 2 and
// 3 have no name.
constexpr NativeConstantSpec kHttpRequestConstants[] = {
    intConstant("PROXY_HTTP", 0),
    intConstant("PROXY_HTTP_10", 1),
    intConstant("PROXY_SOCKS4", 4),
    intConstant("PROXY_SOCKS5", 5),
    intConstant("PROXY_SOCKS4A", 6),
    intConstant("PROXY_HTTP_SOCKS5_HOSTNAME", 7),
};

// /HttpServer
constexpr const char* kHttpServerFields[] = {"internalhandle"};
// Three entries that sound alike are three different natives: quiesce at I6, close at I7 and stop
// at I8. The settings for connections and threads come before start at I10, but configHttps stands
// after it at I11; the place in the list is just a number and says nothing about the order of
// calls. Thirteen instance entries, with the finalizer at I12.
constexpr NativeMethodSpec kHttpServerEntries[] = {
    unavailable("HttpServer.HttpServer"),  // I0
    unavailable("HttpServer.setMaxConnection"),  // I1
    unavailable("HttpServer.setConnectionTimeout"),  // I2
    unavailable("HttpServer.setIpConnectionLimit"),  // I3
    unavailable("HttpServer.setThreadPoolSize"),  // I4
    unavailable("HttpServer.addWebsite"),  // I5
    unavailable("HttpServer.quiesce"),  // I6
    unavailable("HttpServer.close"),  // I7
    unavailable("HttpServer.stop"),  // I8
    unavailable("HttpServer.isRunning"),  // I9
    unavailable("HttpServer.start"),  // I10
    unavailable("HttpServer.configHttps"),  // I11
    unavailable("HttpServer.finalize", kFinalizer),  // I12
};
// The model values are not separate bits. POLL_MODEL 72 is 64 + 8 and EPOLL_MODEL 520 is 512 + 8,
// so both contain the 8 of SELECT_MODEL, and testing that bit alone would take either of them for
// the select model. ALLOW_UPGRADE 32768 shares no bit with the models and can be added to one:
// EPOLL_MODEL with it is 33288.
constexpr NativeConstantSpec kHttpServerConstants[] = {
    intConstant("DEFAULT_MODEL", 0),
    intConstant("SELECT_MODEL", 8),
    intConstant("POLL_MODEL", 72),
    intConstant("EPOLL_MODEL", 520),
    intConstant("ALLOW_UPGRADE", 32768),
};

// /HttpServlet
constexpr const char* kHttpServletFields[] = {"internalhandle"};
// The seven callbacks from doGet at I2 to onBinary at I8 have their handlers named directly, while
// the constructors and the finalizer go through unavailable. Both kinds produce the same sort of
// entry, so they can stand side by side. The constructor with the extra /String comes first, at
// I0, and the short one second. doGet and doPost serve requests, and the on... entries are the
// events of a connection. finalize is I9.
constexpr NativeMethodSpec kHttpServletEntries[] = {
    unavailable("HttpServlet.HttpServlet(/int,/String)"),  // I0
    unavailable("HttpServlet.HttpServlet(/int)"),  // I1
    {"HttpServlet.doGet", httpServletDoGet, 0},  // I2
    {"HttpServlet.doPost", httpServletDoPost, 0},  // I3
    {"HttpServlet.onOpen", httpServletOnOpen, 0},  // I4
    {"HttpServlet.onClose", httpServletOnClose, 0},  // I5
    {"HttpServlet.onError", httpServletOnError, 0},  // I6
    {"HttpServlet.onMessage", httpServletOnMessage, 0},  // I7
    {"HttpServlet.onBinary", httpServletOnBinary, 0},  // I8
    unavailable("HttpServlet.finalize", kFinalizer),  // I9
};
// Four single bits, so a servlet can combine them: FLAG_SERVLET 4 and FLAG_WEBSOCKETLET 8 together
// give 12, and adding FLAG_LOGERROR 2 gives 14. There is no name for 0, the empty set. The next
// free bit is 16.
constexpr NativeConstantSpec kHttpServletConstants[] = {
    intConstant("FLAG_POSTSTREAM", 1),
    intConstant("FLAG_LOGERROR", 2),
    intConstant("FLAG_SERVLET", 4),
    intConstant("FLAG_WEBSOCKETLET", 8),
};

// /HttpServletRequest
constexpr const char* kHttpServletRequestFields[] = {"handle"};
// Parameters and arguments are separate families: getParam to getParamKeys take I6 to I9, getArg
// to getArgKeys I10 to I12. getParam at I6 and getParameter at I7 are two entries with two names,
// not an alias registered twice. setSessionId came in near the end, at I28, away from setSession
// at I5, which leaves the earlier numbers untouched. The peer field is "handle", whereas
// /HttpServletResponse has "internalhandle". finalize is at I29.
constexpr NativeMethodSpec kHttpServletRequestEntries[] = {
    unavailable("HttpServletRequest.HttpServletRequest"),  // I0
    unavailable("HttpServletRequest.getClientAddress"),  // I1
    unavailable("HttpServletRequest.getHeader"),  // I2
    unavailable("HttpServletRequest.getCookie"),  // I3
    unavailable("HttpServletRequest.getSession"),  // I4
    unavailable("HttpServletRequest.setSession"),  // I5
    unavailable("HttpServletRequest.getParam"),  // I6
    unavailable("HttpServletRequest.getParameter"),  // I7
    unavailable("HttpServletRequest.getParams"),  // I8
    unavailable("HttpServletRequest.getParamKeys"),  // I9
    unavailable("HttpServletRequest.getArg"),  // I10
    unavailable("HttpServletRequest.getArgs"),  // I11
    unavailable("HttpServletRequest.getArgKeys"),  // I12
    unavailable("HttpServletRequest.getLocalFilepath"),  // I13
    unavailable("HttpServletRequest.getFileName"),  // I14
    unavailable("HttpServletRequest.getWebsite"),  // I15
    unavailable("HttpServletRequest.getUrl"),  // I16
    unavailable("HttpServletRequest.getHost"),  // I17
    unavailable("HttpServletRequest.getMethod"),  // I18
    unavailable("HttpServletRequest.setUserData"),  // I19
    unavailable("HttpServletRequest.getUserData"),  // I20
    unavailable("HttpServletRequest.getServerName"),  // I21
    unavailable("HttpServletRequest.getServerPort"),  // I22
    unavailable("HttpServletRequest.getQueryString"),  // I23
    unavailable("HttpServletRequest.getScheme"),  // I24
    unavailable("HttpServletRequest.readPostData"),  // I25
    unavailable("HttpServletRequest.setOnParseListener"),  // I26
    unavailable("HttpServletRequest.parsePostedData"),  // I27
    unavailable("HttpServletRequest.setSessionId"),  // I28
    unavailable("HttpServletRequest.finalize", kFinalizer),  // I29
};

// /HttpServletResponse
constexpr const char* kHttpServletResponseFields[] = {"internalhandle"};
// addHeader at I6 and setHeader at I7 are separate natives next to each other, as are print at I1
// and write at I2; with no name check at registration, a swapped pair would go unnoticed until the
// output is wrong. Eleven instance entries end with finalize at I10. The field name is
// "internalhandle", so code that reaches the peer by name cannot use one spelling for request and
// response.
constexpr NativeMethodSpec kHttpServletResponseEntries[] = {
    unavailable("HttpServletResponse.HttpServletResponse"),  // I0
    unavailable("HttpServletResponse.print"),  // I1
    unavailable("HttpServletResponse.write"),  // I2
    unavailable("HttpServletResponse.setOutputStream"),  // I3
    unavailable("HttpServletResponse.setResponseCode"),  // I4
    unavailable("HttpServletResponse.setCookie"),  // I5
    unavailable("HttpServletResponse.addHeader"),  // I6
    unavailable("HttpServletResponse.setHeader"),  // I7
    unavailable("HttpServletResponse.setContentType"),  // I8
    unavailable("HttpServletResponse.setSessionParam"),  // I9
    unavailable("HttpServletResponse.finalize", kFinalizer),  // I10
};
// The HTTP status codes by number, and two names share one: SC_MOVED_TEMPORARILY and SC_FOUND are
// both 302 and take a static field each. The list has gaps, as 306 is left out between
// SC_USE_PROXY and SC_TEMPORARY_REDIRECT, so the index cannot be worked out from the code: 302
// occupies indices 11 and 12, and 307 is at 16. A code added in the middle moves the index of
// those after it, not their values.
constexpr NativeConstantSpec kHttpServletResponseConstants[] = {
    intConstant("SC_CONTINUE", 100),
    intConstant("SC_SWITCHING_PROTOCOLS", 101),
    intConstant("SC_OK", 200),
    intConstant("SC_CREATED", 201),
    intConstant("SC_ACCEPTED", 202),
    intConstant("SC_NON_AUTHORITATIVE_INFORMATION", 203),
    intConstant("SC_NO_CONTENT", 204),
    intConstant("SC_RESET_CONTENT", 205),
    intConstant("SC_PARTIAL_CONTENT", 206),
    intConstant("SC_MULTIPLE_CHOICES", 300),
    intConstant("SC_MOVED_PERMANENTLY", 301),
    intConstant("SC_MOVED_TEMPORARILY", 302),
    intConstant("SC_FOUND", 302),
    intConstant("SC_SEE_OTHER", 303),
    intConstant("SC_NOT_MODIFIED", 304),
    intConstant("SC_USE_PROXY", 305),
    intConstant("SC_TEMPORARY_REDIRECT", 307),
    intConstant("SC_BAD_REQUEST", 400),
    intConstant("SC_UNAUTHORIZED", 401),
    intConstant("SC_PAYMENT_REQUIRED", 402),
    intConstant("SC_FORBIDDEN", 403),
    intConstant("SC_NOT_FOUND", 404),
    intConstant("SC_METHOD_NOT_ALLOWED", 405),
    intConstant("SC_NOT_ACCEPTABLE", 406),
    intConstant("SC_PROXY_AUTHENTICATION_REQUIRED", 407),
    intConstant("SC_REQUEST_TIMEOUT", 408),
    intConstant("SC_CONFLICT", 409),
    intConstant("SC_GONE", 410),
    intConstant("SC_LENGTH_REQUIRED", 411),
    intConstant("SC_PRECONDITION_FAILED", 412),
    intConstant("SC_REQUEST_ENTITY_TOO_LARGE", 413),
    intConstant("SC_REQUEST_URI_TOO_LONG", 414),
    intConstant("SC_UNSUPPORTED_MEDIA_TYPE", 415),
    intConstant("SC_REQUESTED_RANGE_NOT_SATISFIABLE", 416),
    intConstant("SC_EXPECTATION_FAILED", 417),
    intConstant("SC_INTERNAL_SERVER_ERROR", 500),
    intConstant("SC_NOT_IMPLEMENTED", 501),
    intConstant("SC_BAD_GATEWAY", 502),
    intConstant("SC_SERVICE_UNAVAILABLE", 503),
    intConstant("SC_GATEWAY_TIMEOUT", 504),
    intConstant("SC_HTTP_VERSION_NOT_SUPPORTED", 505),
};

// /Website
constexpr const char* kWebsiteFields[] = {"handle"};
// The static guessContentTypeFromName stands between removeCache at I17 and getSessionCount at I18
// and is S0. The setters and getters of the directories are not side by side: setRootDirectory and
// getRootDirectory are I2 and I3, but getTempDirectory is I4 and its setter I6, with setEnabled
// between them. clearCacher at I9 and removeCache at I17 are separate entries. finalize is I21,
// and the peer field is "handle".
constexpr NativeMethodSpec kWebsiteEntries[] = {
    unavailable("Website.Website"),  // I0
    unavailable("Website.registryServlet"),  // I1
    unavailable("Website.setRootDirectory"),  // I2
    unavailable("Website.getRootDirectory"),  // I3
    unavailable("Website.getTempDirectory"),  // I4
    unavailable("Website.setEnabled"),  // I5
    unavailable("Website.setTempDirectory"),  // I6
    unavailable("Website.configCacher"),  // I7
    unavailable("Website.configSession"),  // I8
    unavailable("Website.clearCacher"),  // I9
    unavailable("Website.clearSession"),  // I10
    unavailable("Website.setHeader"),  // I11
    unavailable("Website.setFooter"),  // I12
    unavailable("Website.addDefaultPage"),  // I13
    unavailable("Website.addMimeType"),  // I14
    unavailable("Website.mapServerPath"),  // I15
    unavailable("Website.mapLocalPath"),  // I16
    unavailable("Website.removeCache"),  // I17
    unavailable("Website.guessContentTypeFromName", kStatic),  // S0
    unavailable("Website.getSessionCount"),  // I18
    unavailable("Website.setSessionName"),  // I19
    unavailable("Website.setSessionParam"),  // I20
    unavailable("Website.finalize", kFinalizer),  // I21
};

// /WebSocketSession
constexpr const char* kWebSocketSessionFields[] = {"handle"};
// The first six entries carry the same method names as those of /HttpServletRequest, from the
// constructor to setSession at I5, and then the lists part: I6 is getArg here and getParam there.
// The handlers are looked up under this class's own names and the specs name no parent, so that
// agreement is not something to rely on. sendBinary has the range form at I17 ahead of the
// whole-array form at I18. finalize is at I25.
constexpr NativeMethodSpec kWebSocketSessionEntries[] = {
    unavailable("WebSocketSession.WebSocketSession"),  // I0
    unavailable("WebSocketSession.getClientAddress"),  // I1
    unavailable("WebSocketSession.getHeader"),  // I2
    unavailable("WebSocketSession.getCookie"),  // I3
    unavailable("WebSocketSession.getSession"),  // I4
    unavailable("WebSocketSession.setSession"),  // I5
    unavailable("WebSocketSession.getArg"),  // I6
    unavailable("WebSocketSession.getArgs"),  // I7
    unavailable("WebSocketSession.getArgKeys"),  // I8
    unavailable("WebSocketSession.getWebsite"),  // I9
    unavailable("WebSocketSession.getUrl"),  // I10
    unavailable("WebSocketSession.getHost"),  // I11
    unavailable("WebSocketSession.getMethod"),  // I12
    unavailable("WebSocketSession.setUserData"),  // I13
    unavailable("WebSocketSession.getUserData"),  // I14
    unavailable("WebSocketSession.getId"),  // I15
    unavailable("WebSocketSession.sendText"),  // I16
    unavailable("WebSocketSession.sendBinary(/byte[],/int,/int)"),  // I17
    unavailable("WebSocketSession.sendBinary(/byte[])"),  // I18
    unavailable("WebSocketSession.isOpened"),  // I19
    unavailable("WebSocketSession.close"),  // I20
    unavailable("WebSocketSession.getServerName"),  // I21
    unavailable("WebSocketSession.getServerPort"),  // I22
    unavailable("WebSocketSession.getQueryString"),  // I23
    unavailable("WebSocketSession.getScheme"),  // I24
    unavailable("WebSocketSession.finalize", kFinalizer),  // I25
};

// /ServletRequestItem
constexpr const char* kServletRequestItemFields[] = {"internalhandle"};
// Five getters and the finalizer, with no constructor entry. getContent at I2 and getLocalPath at
// I4 are separate ways to reach an item, and getFileName lies between them. The getters have
// nothing to undo them, so the finalizer at I5 is the only entry here with a flag.
constexpr NativeMethodSpec kServletRequestItemEntries[] = {
    unavailable("ServletRequestItem.getName"),  // I0
    unavailable("ServletRequestItem.getContentType"),  // I1
    unavailable("ServletRequestItem.getContent"),  // I2
    unavailable("ServletRequestItem.getFileName"),  // I3
    unavailable("ServletRequestItem.getLocalPath"),  // I4
    unavailable("ServletRequestItem.finalize", kFinalizer),  // I5
};

// /RequestParseListener
constexpr NativeMethodSpec kRequestParseListenerEntries[] = {
    {"RequestParseListener.onItemParsed", requestParseListenerOnItemParsed, 0},  // I0
};

// /IRCPEventHandler
constexpr NativeMethodSpec kIRCPEventHandlerEntries[] = {
    {"IRCPEventHandler.onNewInstance", ircpEventHandlerOnNewInstance, 0},  // I0
    {"IRCPEventHandler.onDeleteInstance", ircpEventHandlerOnDeleteInstance, 0},  // I1
    {"IRCPEventHandler.onAccessFailed", ircpEventHandlerOnAccessFailed, 0},  // I2
    {"IRCPEventHandler.onTimeout", ircpEventHandlerOnTimeout, 0},  // I3
    unavailable("IRCPEventHandler.onDecode"),  // I4
    unavailable("IRCPEventHandler.onEncode"),  // I5
    unavailable("IRCPEventHandler.getDecodeLength"),  // I6
};
// Negative results, kept clear of zero and of positive lengths. They pass through setConstant as
// 64-bit payloads cut to int32_t, so a payload whose low 32 bits are all ones comes out as -1 and
// one ending in FFFFFFFE as -2. A caller that tests for -1 alone would miss DATA_NOTENOUGH.
constexpr NativeConstantSpec kIRCPEventHandlerConstants[] = {
    intConstant("DONT_NEED_PROCESS", -1),
    intConstant("DATA_NOTENOUGH", -2),
};

// /RemoteCallPipe (after the proxies at I0-I255)
constexpr const char* kRemoteCallPipeFields[] = {"object"};
// populateClass puts the 256 proxies in front, so the instance table already has 256 slots when
// the constructor is added, and it gets I256; finalize, the tenth entry, gets I265. The same 256
// is given as bindingBase, because the binding call receives only these ten and has to count from
// where they really start. proxyCount and bindingBase have to change together, and the count may
// not exceed kRemoteCallProxyCount, or the clamp in populateClass would shift these positions away
// from the base.
constexpr NativeMethodSpec kRemoteCallPipeEntries[] = {
    unavailable("RemoteCallPipe.RemoteCallPipe"),  // I256
    unavailable("RemoteCallPipe.open"),  // I257
    unavailable("RemoteCallPipe.establish()"),  // I258
    unavailable("RemoteCallPipe.establish(/long,/int)"),  // I259
    unavailable("RemoteCallPipe.getRoundTripTime"),  // I260
    unavailable("RemoteCallPipe.getPeerTime"),  // I261
    unavailable("RemoteCallPipe.getAsyncInput"),  // I262
    unavailable("RemoteCallPipe.close"),  // I263
    unavailable("RemoteCallPipe.setStreamMode"),  // I264
    unavailable("RemoteCallPipe.finalize", kFinalizer),  // I265
};

// Declared from top to bottom, and a parent is looked up by path at that moment, so it has to
// stand above its children: /Exception comes before /Error, and /Error before /OutOfMemoryError
// and /RuntimeError. A child placed too early would be declared without a parent and without any
// message. Builtin and exception lines carry no entries, since declareClass ignores them for those
// forms; exceptions take theirs from addExceptionNatives. Ids are given by hand, do not follow the
// order, as with /String 10 after /Pointer 11, and must be unique across both lists.
constexpr NativeClassSpec kLauncherClasses[] = {
    {.path = "/bool", .classId = 1, .valueTag = 8, .form = ClassForm::builtin},
    {.path = "/byte", .classId = 2, .valueTag = 1, .form = ClassForm::builtin},
    {.path = "/char", .classId = 3, .valueTag = 2, .form = ClassForm::builtin},
    {.path = "/short", .classId = 4, .valueTag = 3, .form = ClassForm::builtin},
    {.path = "/int", .classId = 5, .valueTag = 4, .form = ClassForm::builtin},
    {.path = "/long", .classId = 6, .valueTag = 5, .form = ClassForm::builtin},
    {.path = "/float", .classId = 7, .valueTag = 6, .form = ClassForm::builtin},
    {.path = "/double", .classId = 8, .valueTag = 7, .form = ClassForm::builtin},
    {.path = "/Pointer", .classId = 11, .valueTag = 12, .form = ClassForm::builtin},
    {.path = "/String", .classId = 10, .valueTag = 9, .entries = kStringEntries, .constants = kStringConstants},
    {.path = "/Thread", .classId = 39, .fields = kThreadFields, .entries = kThreadEntries},
    {.path = "/Object", .classId = 9, .form = ClassForm::builtin},
    {.path = "/Class", .classId = 15, .form = ClassForm::builtin},
    {.path = "/Method", .classId = 13, .form = ClassForm::builtin},
    {.path = "/Field", .classId = 14, .form = ClassForm::builtin},
    {.path = "/Array", .classId = 12, .form = ClassForm::builtin},
    {.path = "/Exception", .classId = 20, .form = ClassForm::exception},
    {.path = "/_system_", .classId = 38, .form = ClassForm::system, .entries = kSystemEntries,
     .constants = kSystemConstants},
    {.path = "/Error", .classId = 21, .parentPath = "/Exception", .form = ClassForm::exception},
    {.path = "/DivByZeroException", .classId = 26, .parentPath = "/Exception", .form = ClassForm::exception},
    {.path = "/IndexOutOfBoundsException", .classId = 27, .parentPath = "/Exception", .form = ClassForm::exception},
    {.path = "/ArrayStoreException", .classId = 28, .parentPath = "/Exception", .form = ClassForm::exception},
    {.path = "/ClassCastException", .classId = 29, .parentPath = "/Exception", .form = ClassForm::exception},
    {.path = "/IllegalArgumentException", .classId = 30, .parentPath = "/Exception", .form = ClassForm::exception},
    {.path = "/NullPointerException", .classId = 31, .parentPath = "/Exception", .form = ClassForm::exception},
    {.path = "/OutOfMemoryError", .classId = 32, .parentPath = "/Error", .form = ClassForm::exception},
    {.path = "/InvalidIteratorException", .classId = 33, .parentPath = "/Exception", .form = ClassForm::exception},
    {.path = "/StackOverflowException", .classId = 34, .parentPath = "/Exception", .form = ClassForm::exception},
    {.path = "/IOException", .classId = 22, .parentPath = "/Exception", .form = ClassForm::exception},
    {.path = "/TimeoutException", .classId = 35, .parentPath = "/Exception", .form = ClassForm::exception},
    {.path = "/InterruptedException", .classId = 23, .parentPath = "/Exception", .form = ClassForm::exception},
    {.path = "/RuntimeException", .classId = 24, .parentPath = "/Exception", .form = ClassForm::exception},
    {.path = "/RuntimeError", .classId = 25, .parentPath = "/Error", .form = ClassForm::exception},
};
// Catches a line lost or added by accident while the list is edited. It checks the number alone: a
// doubled id, a wrong parent or a changed order still compiles. When a class is added on purpose,
// the number is raised with it.
static_assert(std::size(kLauncherClasses) == 33);

// Declared after the launcher classes, in this order, with the same rule that a parent stands
// above its child: /Stream before /StreamSocket and the GZip classes, /JsonNode before
// /JsonObject, /Lock before /ReentrantLock. Two lines have a step that runs first: /Timer starts
// the timer service, and /RemoteCallPipe fills the proxy table that its proxyCount of 256 then
// draws on. Ids here are 36, 37 and 40 to 100 without 50; 38 and 39 belong to /_system_ and
// /Thread in the launcher list, so a new class must take an id that neither list uses.
constexpr NativeClassSpec kNativeClasses[] = {
    {.path = "/Vector", .classId = 40, .fields = kVectorFields, .entries = kVectorEntries},
    {.path = "/List", .classId = 41, .fields = kListFields, .entries = kListEntries},
    {.path = "/List/Iterator", .classId = 42, .fields = kListIteratorFields, .entries = kListIteratorEntries},
    {.path = "/Map", .classId = 43, .fields = kMapFields, .entries = kMapEntries},
    {.path = "/Map/Iterator", .classId = 44, .fields = kMapIteratorFields, .entries = kMapIteratorEntries},
    {.path = "/Pattern", .classId = 45, .fields = kPatternFields, .entries = kPatternEntries,
     .constants = kPatternConstants},
    {.path = "/Pattern/Result", .classId = 46, .fields = kPatternResultFields, .entries = kPatternResultEntries},
    {.path = "/InetAddress", .classId = 60, .fields = kInetAddressFields, .entries = kInetAddressEntries},
    {.path = "/Unsi", .classId = 49, .fields = kUnsiFields, .entries = kUnsiEntries, .constants = kUnsiConstants},
    {.path = "/HttpRequest", .classId = 47, .fields = kHttpRequestFields, .entries = kHttpRequestEntries,
     .constants = kHttpRequestConstants},
    {.path = "/AsyncInput", .classId = 48, .entries = kAsyncInputEntries},
    {.path = "/Math", .classId = 51, .entries = kMathEntries, .constants = kMathConstants},
    {.path = "/Stream", .classId = 52, .entries = kStreamEntries, .constants = kStreamConstants},
    {.path = "/Base64", .classId = 53, .entries = kBase64Entries},
    {.path = "/JsonNode", .classId = 62, .fields = kJsonNodeFields, .entries = kJsonNodeEntries,
     .constants = kJsonNodeConstants},
    {.path = "/JsonObject", .classId = 54, .parentPath = "/JsonNode", .fields = kJsonObjectFields,
     .entries = kJsonObjectEntries, .constants = kJsonObjectConstants},
    {.path = "/JsonArray", .classId = 55, .parentPath = "/JsonNode", .fields = kJsonArrayFields,
     .entries = kJsonArrayEntries, .constants = kJsonArrayConstants},
    {.path = "/Timer", .classId = 56, .before = ClassStep::startTimerService, .fields = kTimerFields,
     .entries = kTimerEntries},
    {.path = "/TimerTask", .classId = 57, .entries = kTimerTaskEntries},
    {.path = "/StreamSocket", .classId = 58, .parentPath = "/Stream", .fields = kStreamSocketFields,
     .entries = kStreamSocketEntries, .constants = kStreamSocketConstants},
    {.path = "/DatagramSocket", .classId = 59, .fields = kDatagramSocketFields, .entries = kDatagramSocketEntries,
     .constants = kDatagramSocketConstants},
    {.path = "/DatagramSocket/DatagramPacket", .classId = 83, .fields = kDatagramSocketDatagramPacketFields,
     .entries = kDatagramSocketDatagramPacketEntries},
    {.path = "/Process", .classId = 61, .fields = kProcessFields, .entries = kProcessEntries,
     .constants = kProcessConstants},
    {.path = "/XRegular", .classId = 63, .entries = kXRegularEntries},
    {.path = "/XRegular/Result", .classId = 64, .fields = kXRegularResultFields, .entries = kXRegularResultEntries},
    {.path = "/Crypto", .classId = 65, .entries = kCryptoEntries, .constants = kCryptoConstants},
    {.path = "/ZipArchive", .classId = 66, .fields = kZipArchiveFields, .entries = kZipArchiveEntries},
    {.path = "/ZipFile", .classId = 67, .fields = kZipFileFields, .entries = kZipFileEntries},
    {.path = "/ZipEntry", .classId = 68, .fields = kZipEntryFields, .entries = kZipEntryEntries},
    {.path = "/AsyncOutput", .classId = 70, .entries = kAsyncOutputEntries},
    {.path = "/UnsiInput", .classId = 72, .parentPath = "/AsyncInput", .fields = kUnsiInputFields,
     .entries = kUnsiInputEntries},
    {.path = "/UnsiOutput", .classId = 71, .parentPath = "/AsyncOutput", .fields = kUnsiOutputFields,
     .entries = kUnsiOutputEntries},
    {.path = "/IRCPEventHandler", .classId = 73, .entries = kIRCPEventHandlerEntries,
     .constants = kIRCPEventHandlerConstants},
    {.path = "/RemoteCallPipe", .classId = 69, .before = ClassStep::fillRemoteCallProxies,
     .fields = kRemoteCallPipeFields, .entries = kRemoteCallPipeEntries, .proxyCount = kRemoteCallProxies,
     .bindingBase = kRemoteCallProxies},
    {.path = "/XmlObject", .classId = 74, .fields = kXmlObjectFields, .entries = kXmlObjectEntries,
     .constants = kXmlObjectConstants},
    {.path = "/ICrashHandler", .classId = 75, .entries = kICrashHandlerEntries},
    {.path = "/ISystemSignalHandler", .classId = 82, .entries = kISystemSignalHandlerEntries},
    {.path = "/Library", .classId = 76, .entries = kLibraryEntries},
    {.path = "/Lock", .classId = 77, .entries = kLockEntries},
    {.path = "/ReadWriteLock", .classId = 78, .entries = kReadWriteLockEntries},
    {.path = "/ReentrantLock", .classId = 79, .parentPath = "/Lock", .fields = kReentrantLockFields,
     .entries = kReentrantLockEntries},
    {.path = "/UnreentrantLock", .classId = 80, .parentPath = "/Lock", .fields = kUnreentrantLockFields,
     .entries = kUnreentrantLockEntries},
    {.path = "/ReentrantReadWriteLock", .classId = 81, .parentPath = "/ReadWriteLock",
     .fields = kReentrantReadWriteLockFields, .entries = kReentrantReadWriteLockEntries},
    {.path = "/HttpServletRequest", .classId = 87, .fields = kHttpServletRequestFields,
     .entries = kHttpServletRequestEntries},
    {.path = "/HttpServletResponse", .classId = 88, .fields = kHttpServletResponseFields,
     .entries = kHttpServletResponseEntries, .constants = kHttpServletResponseConstants},
    {.path = "/HttpServlet", .classId = 86, .fields = kHttpServletFields, .entries = kHttpServletEntries,
     .constants = kHttpServletConstants},
    {.path = "/Website", .classId = 84, .fields = kWebsiteFields, .entries = kWebsiteEntries},
    {.path = "/HttpServer", .classId = 85, .fields = kHttpServerFields, .entries = kHttpServerEntries,
     .constants = kHttpServerConstants},
    {.path = "/File", .classId = 36, .fields = kFileFields, .entries = kFileEntries},
    {.path = "/GZipInputStream", .classId = 89, .parentPath = "/Stream", .fields = kGZipInputStreamFields,
     .entries = kGZipInputStreamEntries, .constants = kGZipInputStreamConstants},
    {.path = "/GZipOutputStream", .classId = 90, .parentPath = "/Stream", .fields = kGZipOutputStreamFields,
     .entries = kGZipOutputStreamEntries, .constants = kGZipOutputStreamConstants},
    {.path = "/ByteArrayOutputStream", .classId = 91, .parentPath = "/Stream",
     .fields = kByteArrayOutputStreamFields, .entries = kByteArrayOutputStreamEntries,
     .constants = kByteArrayOutputStreamConstants},
    {.path = "/StringBuffer", .classId = 37, .fields = kStringBufferFields, .entries = kStringBufferEntries},
    {.path = "/WebSocketSession", .classId = 92, .fields = kWebSocketSessionFields,
     .entries = kWebSocketSessionEntries},
    {.path = "/X509Certificate", .classId = 96, .fields = kX509CertificateFields, .entries = kX509CertificateEntries},
    {.path = "/Cipher", .classId = 93, .fields = kCipherFields, .entries = kCipherEntries,
     .constants = kCipherConstants},
    {.path = "/KeyFactory", .classId = 95, .entries = kKeyFactoryEntries},
    {.path = "/Key", .classId = 94, .fields = kKeyFields, .entries = kKeyEntries, .constants = kKeyConstants},
    {.path = "/Signature", .classId = 97, .fields = kSignatureFields, .entries = kSignatureEntries,
     .constants = kSignatureConstants},
    {.path = "/RequestParseListener", .classId = 98, .entries = kRequestParseListenerEntries},
    {.path = "/ServletRequestItem", .classId = 99, .fields = kServletRequestItemFields,
     .entries = kServletRequestItemEntries},
    {.path = "/Calendar", .classId = 100, .fields = kCalendarFields, .entries = kCalendarEntries,
     .constants = kCalendarConstants},};
// With the 33 launcher classes this makes 95 in the profile. As with the launcher list, a
// different number stops the build, while the ids and the order of the lines are left for whoever
// edits them to keep right.
static_assert(std::size(kNativeClasses) == 62);

} // namespace

// Joins the two lists and the proxy source into the profile that registerRuntimeClasses,
// runShutdownSteps and findClassSpec take. constinit makes the compiler refuse it unless it can be
// initialised as constant data, so it is complete before any dynamic initialisation runs and may
// be used from there. The lists are referred to and not copied, which is fine because they too
// last for the whole run. remoteCallProxy is called once per index by fillRemoteCallProxies, from
// 0 up to kRemoteCallProxyCount - 1.
constinit const NativeTableProfile tessarTables = {
    .name = "Tessar",
    .launcherClasses = kLauncherClasses,
    .nativeClasses = kNativeClasses,
    .remoteCallProxy = remoteCallProxyPlaceholder,
};

} // namespace mrvm
