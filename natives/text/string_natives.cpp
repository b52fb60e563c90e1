// The registration of /String; its natives are not built yet.
#include "natives/text/text_classes.h"

#include <cstdint>

#include "runtime/core/native_placeholders.h"
#include "runtime/core/native_tables.h"

namespace mrvm {

namespace {

constexpr uint16_t kStatic = kNativeStatic;

// /String
constexpr NativeMethodSpec kStringEntries[] = {
    unavailable<"String.String(/byte[])">(),  // I0
    unavailable<"String.String(/byte[],/int,/int)">(),  // I1
    unavailable<"String.String(/char[],/bool)">(),  // I2
    unavailable<"String.String(/char[],/int,/int,/bool)">(),  // I3
    unavailable<"String.String(/byte[],/String)">(),  // I4
    unavailable<"String.String(/byte[],/int,/int,/String)">(),  // I5
    unavailable<"String.String(/String)">(),  // I6
    unavailable<"String.length">(),  // I7
    unavailable<"String.find(/String)">(),  // I8
    unavailable<"String.find(/String,/int,/int)">(),  // I9
    unavailable<"String.substring(/int,/int)">(),  // I10
    unavailable<"String.substring(/int)">(),  // I11
    unavailable<"String.escape">(),  // I12
    unavailable<"String.split(/String)">(),  // I13
    unavailable<"String.split(/char)">(),  // I14
    unavailable<"String.+">(),  // I15
    unavailable<"String.startsWith">(),  // I16
    unavailable<"String.endsWith">(),  // I17
    unavailable<"String.indexOf(/String,/int)">(),  // I18
    unavailable<"String.indexOf(/char,/int)">(),  // I19
    unavailable<"String.indexOf(/String)">(),  // I20
    unavailable<"String.indexOf(/char)">(),  // I21
    unavailable<"String.indexOfIgnoreCase(/String,/int)">(),  // I22
    unavailable<"String.indexOfIgnoreCase(/char,/int)">(),  // I23
    unavailable<"String.indexOfIgnoreCase(/String)">(),  // I24
    unavailable<"String.indexOfIgnoreCase(/char)">(),  // I25
    unavailable<"String.lastIndexOf(/String,/int)">(),  // I26
    unavailable<"String.lastIndexOf(/char,/int)">(),  // I27
    unavailable<"String.lastIndexOf(/String)">(),  // I28
    unavailable<"String.lastIndexOf(/char)">(),  // I29
    unavailable<"String.lastIndexOfIgnoreCase(/String,/int)">(),  // I30
    unavailable<"String.lastIndexOfIgnoreCase(/char,/int)">(),  // I31
    unavailable<"String.lastIndexOfIgnoreCase(/String)">(),  // I32
    unavailable<"String.lastIndexOfIgnoreCase(/char)">(),  // I33
    unavailable<"String.append">(),  // I34
    unavailable<"String.insert">(),  // I35
    unavailable<"String.getBytes()">(),  // I36
    unavailable<"String.getBytes(/String)">(),  // I37
    unavailable<"String.toCharArray">(),  // I38
    unavailable<"String.isDigit">(),  // I39
    unavailable<"String.parseLong">(),  // I40
    unavailable<"String.parseHex">(),  // I41
    unavailable<"String.parseInt">(),  // I42
    unavailable<"String.parseBool">(),  // I43
    unavailable<"String.parseFloat">(),  // I44
    unavailable<"String.parseDouble">(),  // I45
    unavailable<"String.replace(/int,/int,/String)">(),  // I46
    unavailable<"String.replace(/String,/String)">(),  // I47
    unavailable<"String.lower">(),  // I48
    unavailable<"String.upper">(),  // I49
    unavailable<"String.equals">(),  // I50
    unavailable<"String.equalsIgnoreCase">(),  // I51
    unavailable<"String.countChar">(),  // I52
    unavailable<"String.countString">(),  // I53
    unavailable<"String.countStringIgnoreCase">(),  // I54
    unavailable<"String.appendPath">(),  // I55
    unavailable<"String.trim">(),  // I56
    unavailable<"String.ltrim">(),  // I57
    unavailable<"String.rtrim">(),  // I58
    unavailable<"String.replaceExtension">(),  // I59
    unavailable<"String.removeExtension">(),  // I60
    unavailable<"String.replaceFilenameAndExtension">(),  // I61
    unavailable<"String.replaceFilename">(),  // I62
    unavailable<"String.findExtension">(),  // I63
    unavailable<"String.findFilenameAndExtension">(),  // I64
    unavailable<"String.findFilename">(),  // I65
    unavailable<"String.findPathFilename">(),  // I66
    unavailable<"String.findVolume">(),  // I67
    unavailable<"String.findVolumePath">(),  // I68
    unavailable<"String.isDot">(),  // I69
    unavailable<"String.toRelativePath">(),  // I70
    unavailable<"String.toAbsolutePath">(),  // I71
    unavailable<"String.charAt">(),  // I72
    unavailable<"String.decodeURI">(),  // I73
    unavailable<"String.encodeURI">(),  // I74
    unavailable<"String.charset">(),  // I75
    unavailable<"String.compare">(),  // I76
    unavailable<"String.==">(),  // I77
    unavailable<"String.!=">(),  // I78
    unavailable<"String.parseMarkdown">(),  // I79
    unavailable<"String.isBlank">(),  // I80
    unavailable<"String.parseDate">(),  // I81
    unavailable<"String.[]">(),  // I82
    unavailable<"String.detectCharset">(kStatic),  // S0
    unavailable<"String.fill">(kStatic),  // S1
    unavailable<"String.formatPath">(kStatic),  // S2
    unavailable<"String.format">(kStatic),  // S3
    unavailable<"String.formatDate">(kStatic),  // S4
};
constexpr NativeConstantSpec kStringConstants[] = {
    charConstant("SLASH", 92),  // backslash
};

} // namespace

constinit const NativeClassEntries stringNatives = {
    .path = "/String",
    .entries = kStringEntries,
    .constants = kStringConstants,
};

} // namespace mrvm
