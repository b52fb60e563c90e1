// The registration of /StringBuffer; its natives are not built yet.
#include "natives/text/text_classes.h"

#include <cstdint>

#include "runtime/core/native_placeholders.h"
#include "runtime/core/native_tables.h"

namespace mrvm {

namespace {

constexpr uint16_t kStatic = kNativeStatic;
constexpr uint16_t kFinalizer = kNativeFinalizer;

// /StringBuffer
constexpr const char* kStringBufferFields[] = {"internalhandle"};
constexpr NativeMethodSpec kStringBufferEntries[] = {
    unavailable<"StringBuffer.StringBuffer()">(),  // I0
    unavailable<"StringBuffer.StringBuffer(/byte[])">(),  // I1
    unavailable<"StringBuffer.StringBuffer(/int)">(),  // I2
    unavailable<"StringBuffer.StringBuffer(/byte[],/int,/int)">(),  // I3
    unavailable<"StringBuffer.StringBuffer(/char[],/bool)">(),  // I4
    unavailable<"StringBuffer.StringBuffer(/char[],/int,/int,/bool)">(),  // I5
    unavailable<"StringBuffer.StringBuffer(/byte[],/String)">(),  // I6
    unavailable<"StringBuffer.StringBuffer(/byte[],/int,/int,/String)">(),  // I7
    unavailable<"StringBuffer.StringBuffer(/String)">(),  // I8
    unavailable<"StringBuffer.length">(),  // I9
    unavailable<"StringBuffer.find(/String)">(),  // I10
    unavailable<"StringBuffer.find(/String,/int,/int)">(),  // I11
    unavailable<"StringBuffer.substring(/int,/int)">(),  // I12
    unavailable<"StringBuffer.escape">(),  // I13
    unavailable<"StringBuffer.split(/String)">(),  // I14
    unavailable<"StringBuffer.split(/char)">(),  // I15
    unavailable<"StringBuffer.+=">(),  // I16
    unavailable<"StringBuffer.startsWith">(),  // I17
    unavailable<"StringBuffer.endsWith">(),  // I18
    unavailable<"StringBuffer.indexOf(/String,/int)">(),  // I19
    unavailable<"StringBuffer.indexOf(/char,/int)">(),  // I20
    unavailable<"StringBuffer.indexOf(/String)">(),  // I21
    unavailable<"StringBuffer.indexOf(/char)">(),  // I22
    unavailable<"StringBuffer.indexOfIgnoreCase(/String,/int)">(),  // I23
    unavailable<"StringBuffer.indexOfIgnoreCase(/char,/int)">(),  // I24
    unavailable<"StringBuffer.indexOfIgnoreCase(/String)">(),  // I25
    unavailable<"StringBuffer.indexOfIgnoreCase(/char)">(),  // I26
    unavailable<"StringBuffer.lastIndexOf(/String,/int)">(),  // I27
    unavailable<"StringBuffer.lastIndexOf(/char,/int)">(),  // I28
    unavailable<"StringBuffer.lastIndexOf(/String)">(),  // I29
    unavailable<"StringBuffer.lastIndexOf(/char)">(),  // I30
    unavailable<"StringBuffer.lastIndexOfIgnoreCase(/String,/int)">(),  // I31
    unavailable<"StringBuffer.lastIndexOfIgnoreCase(/char,/int)">(),  // I32
    unavailable<"StringBuffer.lastIndexOfIgnoreCase(/String)">(),  // I33
    unavailable<"StringBuffer.lastIndexOfIgnoreCase(/char)">(),  // I34
    unavailable<"StringBuffer.append(/*)">(),  // I35
    unavailable<"StringBuffer.insert(/int,/String)">(),  // I36
    unavailable<"StringBuffer.insert(/int,/char)">(),  // I37
    unavailable<"StringBuffer.getBytes()">(),  // I38
    unavailable<"StringBuffer.getBytes(/String)">(),  // I39
    unavailable<"StringBuffer.toCharArray">(),  // I40
    unavailable<"StringBuffer.isDigit">(),  // I41
    unavailable<"StringBuffer.parseLong">(),  // I42
    unavailable<"StringBuffer.parseHex">(),  // I43
    unavailable<"StringBuffer.parseInt">(),  // I44
    unavailable<"StringBuffer.parseBool">(),  // I45
    unavailable<"StringBuffer.parseFloat">(),  // I46
    unavailable<"StringBuffer.parseDouble">(),  // I47
    unavailable<"StringBuffer.replace(/int,/int,/String)">(),  // I48
    unavailable<"StringBuffer.replace(/String,/String)">(),  // I49
    unavailable<"StringBuffer.lower">(),  // I50
    unavailable<"StringBuffer.upper">(),  // I51
    unavailable<"StringBuffer.equals">(),  // I52
    unavailable<"StringBuffer.equalsIgnoreCase">(),  // I53
    unavailable<"StringBuffer.countChar">(),  // I54
    unavailable<"StringBuffer.countString">(),  // I55
    unavailable<"StringBuffer.countStringIgnoreCase">(),  // I56
    unavailable<"StringBuffer.appendPath">(),  // I57
    unavailable<"StringBuffer.formatPath">(kStatic),  // S0
    unavailable<"StringBuffer.trim">(),  // I58
    unavailable<"StringBuffer.ltrim">(),  // I59
    unavailable<"StringBuffer.rtrim">(),  // I60
    unavailable<"StringBuffer.replaceExtension">(),  // I61
    unavailable<"StringBuffer.removeExtension">(),  // I62
    unavailable<"StringBuffer.replaceFilenameAndExtension">(),  // I63
    unavailable<"StringBuffer.replaceFilename">(),  // I64
    unavailable<"StringBuffer.findExtension">(),  // I65
    unavailable<"StringBuffer.findFilenameAndExtension">(),  // I66
    unavailable<"StringBuffer.findFilename">(),  // I67
    unavailable<"StringBuffer.findPathFilename">(),  // I68
    unavailable<"StringBuffer.findVolume">(),  // I69
    unavailable<"StringBuffer.findVolumePath">(),  // I70
    unavailable<"StringBuffer.isDot">(),  // I71
    unavailable<"StringBuffer.isBlank">(),  // I72
    unavailable<"StringBuffer.toRelativePath">(),  // I73
    unavailable<"StringBuffer.toAbsolutePath">(),  // I74
    unavailable<"StringBuffer.charAt">(),  // I75
    unavailable<"StringBuffer.appendFill">(),  // I76
    unavailable<"StringBuffer.decodeURI">(),  // I77
    unavailable<"StringBuffer.encodeURI">(),  // I78
    unavailable<"StringBuffer.charset">(),  // I79
    unavailable<"StringBuffer.compare">(),  // I80
    unavailable<"StringBuffer.capacity">(),  // I81
    unavailable<"StringBuffer.resizeCapacity">(),  // I82
    unavailable<"StringBuffer.toString">(),  // I83
    unavailable<"StringBuffer.append(/byte[],/int,/int)">(),  // I84
    unavailable<"StringBuffer.append(/char[],/int,/int,/bool)">(),  // I85
    unavailable<"StringBuffer.clear">(),  // I86
    unavailable<"StringBuffer.finalize">(kFinalizer),  // I87
    unavailable<"StringBuffer.substring(/int)">(),  // I88
    unavailable<"StringBuffer.[]">(),  // I89
};

} // namespace

constinit const NativeClassEntries stringBufferNatives = {
    .path = "/StringBuffer",
    .fields = kStringBufferFields,
    .entries = kStringBufferEntries,
};

} // namespace mrvm
