// The registration of /String, Tessar's and Quillon's; its natives are in
// the string_*_natives.cpp files beside it.
#include "natives/text/text_classes.h"

#include <cstdint>

#include "natives/text/string_extra_natives.h"
#include "natives/text/string_natives.h"
#include "runtime/core/native_tables.h"

namespace mrvm {

namespace {

constexpr uint16_t kStatic = kNativeStatic;

// /String
constexpr NativeMethodSpec kStringEntries[] = {
    {"String.String(/byte[])", stringFromBytes, 0},  // I0
    {"String.String(/byte[],/int,/int)", stringFromByteRange, 0},  // I1
    {"String.String(/char[],/bool)", stringFromChars, 0},  // I2
    {"String.String(/char[],/int,/int,/bool)", stringFromCharRange, 0},  // I3
    {"String.String(/byte[],/String)", stringFromBytesInCharset, 0},  // I4
    {"String.String(/byte[],/int,/int,/String)", stringFromByteRangeInCharset, 0},  // I5
    {"String.String(/String)", stringFromString, 0},  // I6
    {"String.length", stringLength, 0},  // I7
    {"String.find(/String)", stringFind, 0},  // I8
    {"String.find(/String,/int,/int)", stringFindInRange, 0},  // I9
    {"String.substring(/int,/int)", stringSubstringRange, 0},  // I10
    {"String.substring(/int)", stringSubstringFrom, 0},  // I11
    {"String.escape", stringEscape, 0},  // I12
    {"String.split(/String)", stringSplitText, 0},  // I13
    {"String.split(/char)", stringSplitByte, 0},  // I14
    {"String.+", stringConcat, 0},  // I15
    {"String.startsWith", stringStartsWith, 0},  // I16
    {"String.endsWith", stringEndsWith, 0},  // I17
    {"String.indexOf(/String,/int)", stringIndexOfTextFrom, 0},  // I18
    {"String.indexOf(/char,/int)", stringIndexOfByteFrom, 0},  // I19
    {"String.indexOf(/String)", stringIndexOfText, 0},  // I20
    {"String.indexOf(/char)", stringIndexOfByte, 0},  // I21
    {"String.indexOfIgnoreCase(/String,/int)", stringIndexOfTextIgnoreCaseFrom, 0},  // I22
    {"String.indexOfIgnoreCase(/char,/int)", stringIndexOfByteIgnoreCaseFrom, 0},  // I23
    {"String.indexOfIgnoreCase(/String)", stringIndexOfTextIgnoreCase, 0},  // I24
    {"String.indexOfIgnoreCase(/char)", stringIndexOfByteIgnoreCase, 0},  // I25
    {"String.lastIndexOf(/String,/int)", stringLastIndexOfTextUpTo, 0},  // I26
    {"String.lastIndexOf(/char,/int)", stringLastIndexOfByteUpTo, 0},  // I27
    {"String.lastIndexOf(/String)", stringLastIndexOfText, 0},  // I28
    {"String.lastIndexOf(/char)", stringLastIndexOfByte, 0},  // I29
    {"String.lastIndexOfIgnoreCase(/String,/int)", stringLastIndexOfTextIgnoreCaseUpTo, 0},  // I30
    {"String.lastIndexOfIgnoreCase(/char,/int)", stringLastIndexOfByteIgnoreCaseUpTo, 0},  // I31
    {"String.lastIndexOfIgnoreCase(/String)", stringLastIndexOfTextIgnoreCase, 0},  // I32
    {"String.lastIndexOfIgnoreCase(/char)", stringLastIndexOfByteIgnoreCase, 0},  // I33
    {"String.append", stringAppend, 0},  // I34
    {"String.insert", stringInsert, 0},  // I35
    {"String.getBytes()", stringGetBytes, 0},  // I36
    {"String.getBytes(/String)", stringGetBytesInCharset, 0},  // I37
    {"String.toCharArray", stringToCharArray, 0},  // I38
    {"String.isDigit", stringIsDigit, 0},  // I39
    {"String.parseLong", stringParseLong, 0},  // I40
    {"String.parseHex", stringParseHex, 0},  // I41
    {"String.parseInt", stringParseInt, 0},  // I42
    {"String.parseBool", stringParseBool, 0},  // I43
    {"String.parseFloat", stringParseFloat, 0},  // I44
    {"String.parseDouble", stringParseDouble, 0},  // I45
    {"String.replace(/int,/int,/String)", stringReplaceRange, 0},  // I46
    {"String.replace(/String,/String)", stringReplaceAll, 0},  // I47
    {"String.lower", stringLower, 0},  // I48
    {"String.upper", stringUpper, 0},  // I49
    {"String.equals", stringEquals, 0},  // I50
    {"String.equalsIgnoreCase", stringEqualsIgnoreCase, 0},  // I51
    {"String.countChar", stringCountChar, 0},  // I52
    {"String.countString", stringCountString, 0},  // I53
    {"String.countStringIgnoreCase", stringCountStringIgnoreCase, 0},  // I54
    {"String.appendPath", stringAppendPath, 0},  // I55
    {"String.trim", stringTrim, 0},  // I56
    {"String.ltrim", stringLeftTrim, 0},  // I57
    {"String.rtrim", stringRightTrim, 0},  // I58
    {"String.replaceExtension", stringReplaceExtension, 0},  // I59
    {"String.removeExtension", stringRemoveExtension, 0},  // I60
    {"String.replaceFilenameAndExtension", stringReplaceFilenameAndExtension, 0},  // I61
    {"String.replaceFilename", stringReplaceFilename, 0},  // I62
    {"String.findExtension", stringFindExtension, 0},  // I63
    {"String.findFilenameAndExtension", stringFindFilenameAndExtension, 0},  // I64
    {"String.findFilename", stringFindFilename, 0},  // I65
    {"String.findPathFilename", stringFindPathFilename, 0},  // I66
    {"String.findVolume", stringFindVolume, 0},  // I67
    {"String.findVolumePath", stringFindVolumePath, 0},  // I68
    {"String.isDot", stringIsDot, 0},  // I69
    {"String.toRelativePath", stringToRelativePath, 0},  // I70
    {"String.toAbsolutePath", stringToAbsolutePath, 0},  // I71
    {"String.charAt", stringCharAt, 0},  // I72
    {"String.decodeURI", stringDecodeUri, 0},  // I73
    {"String.encodeURI", stringEncodeUri, 0},  // I74
    {"String.charset", stringCharset, 0},  // I75
    {"String.compare", stringCompare, 0},  // I76
    {"String.==", stringEqualOperator, 0},  // I77
    {"String.!=", stringNotEqualOperator, 0},  // I78
    {"String.parseMarkdown", stringParseMarkdown, 0},  // I79
    {"String.isBlank", stringIsBlank, 0},  // I80
    {"String.parseDate", stringParseDate, 0},  // I81
    {"String.[]", stringByteAt, 0},  // I82
    {"String.detectCharset", stringDetectCharset, kStatic},  // S0
    {"String.fill", stringFill, kStatic},  // S1
    {"String.formatPath", stringFormatPath, kStatic},  // S2
    {"String.format", stringFormat, kStatic},  // S3
    {"String.formatDate", stringFormatDate, kStatic},  // S4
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

// Quillon's /String: nine typed concatenations where Tessar has one, append
// and insert as /String and /char entries, no case-folding searches and no
// isBlank.
namespace {

constexpr NativeMethodSpec kStringEntriesQuillon[] = {
    {"String.String(/byte[])", stringFromBytes, 0},  // I0
    {"String.String(/byte[],/int,/int)", stringFromByteRange, 0},  // I1
    {"String.String(/char[],/bool)", stringFromChars, 0},  // I2
    {"String.String(/char[],/int,/int,/bool)", stringFromCharRange, 0},  // I3
    {"String.String(/byte[],/String)", stringFromBytesInCharset, 0},  // I4
    {"String.String(/byte[],/int,/int,/String)", stringFromByteRangeInCharset, 0},  // I5
    {"String.String(/String)", stringFromString, 0},  // I6
    {"String.length", stringLength, 0},  // I7
    {"String.find(/String)", stringFind, 0},  // I8
    {"String.find(/String,/int,/int)", stringFindInRange, 0},  // I9
    {"String.substring(/int,/int)", stringSubstringRange, 0},  // I10
    {"String.substring(/int)", stringSubstringFrom, 0},  // I11
    {"String.escape", stringEscape, 0},  // I12
    {"String.split(/String)", stringSplitText, 0},  // I13
    {"String.split(/char)", stringSplitByte, 0},  // I14
    {"String.+(/byte)", stringConcatQuillon, 0},  // I15
    {"String.+(/int)", stringConcatQuillon, 0},  // I16
    {"String.+(/char)", stringConcatQuillon, 0},  // I17
    {"String.+(/long)", stringConcatQuillon, 0},  // I18
    {"String.+(/bool)", stringConcatQuillon, 0},  // I19
    {"String.+(/float)", stringConcatQuillon, 0},  // I20
    {"String.+(/double)", stringConcatQuillon, 0},  // I21
    {"String.+(/short)", stringConcatQuillon, 0},  // I22
    {"String.+(/String)", stringConcatQuillon, 0},  // I23
    {"String.startsWith", stringStartsWith, 0},  // I24
    {"String.endsWith", stringEndsWith, 0},  // I25
    {"String.indexOf(/String,/int)", stringIndexOfTextFrom, 0},  // I26
    {"String.indexOf(/char,/int)", stringIndexOfByteFrom, 0},  // I27
    {"String.indexOf(/String)", stringIndexOfText, 0},  // I28
    {"String.indexOf(/char)", stringIndexOfByte, 0},  // I29
    {"String.lastIndexOf(/String,/int)", stringLastIndexOfTextUpTo, 0},  // I30
    {"String.lastIndexOf(/char,/int)", stringLastIndexOfByteUpTo, 0},  // I31
    {"String.lastIndexOf(/String)", stringLastIndexOfText, 0},  // I32
    {"String.lastIndexOf(/char)", stringLastIndexOfByte, 0},  // I33
    {"String.append(/String)", stringAppendTextQuillon, 0},  // I34
    {"String.append(/char)", stringAppendCharQuillon, 0},  // I35
    {"String.insert(/int,/String)", stringInsertTextQuillon, 0},  // I36
    {"String.insert(/int,/char)", stringInsertCharQuillon, 0},  // I37
    {"String.getBytes()", stringGetBytes, 0},  // I38
    {"String.getBytes(/String)", stringGetBytesInCharset, 0},  // I39
    {"String.toCharArray", stringToCharArray, 0},  // I40
    {"String.isDigit", stringIsDigit, 0},  // I41
    {"String.parseLong", stringParseLong, 0},  // I42
    {"String.parseHex", stringParseHex, 0},  // I43
    {"String.parseInt", stringParseInt, 0},  // I44
    {"String.parseBool", stringParseBool, 0},  // I45
    {"String.parseFloat", stringParseFloat, 0},  // I46
    {"String.parseDouble", stringParseDouble, 0},  // I47
    {"String.replace(/int,/int,/String)", stringReplaceRange, 0},  // I48
    {"String.replace(/String,/String)", stringReplaceAll, 0},  // I49
    {"String.lower", stringLower, 0},  // I50
    {"String.upper", stringUpper, 0},  // I51
    {"String.equals", stringEquals, 0},  // I52
    {"String.equalsIgnoreCase", stringEqualsIgnoreCase, 0},  // I53
    {"String.countChar", stringCountChar, 0},  // I54
    {"String.countString", stringCountString, 0},  // I55
    {"String.countStringIgnoreCase", stringCountStringIgnoreCase, 0},  // I56
    {"String.appendPath", stringAppendPath, 0},  // I57
    {"String.trim", stringTrim, 0},  // I58
    {"String.ltrim", stringLeftTrim, 0},  // I59
    {"String.rtrim", stringRightTrim, 0},  // I60
    {"String.replaceExtension", stringReplaceExtension, 0},  // I61
    {"String.removeExtension", stringRemoveExtension, 0},  // I62
    {"String.replaceFilenameAndExtension", stringReplaceFilenameAndExtension, 0},  // I63
    {"String.replaceFilename", stringReplaceFilename, 0},  // I64
    {"String.findExtension", stringFindExtension, 0},  // I65
    {"String.findFilenameAndExtension", stringFindFilenameAndExtension, 0},  // I66
    {"String.findFilename", stringFindFilename, 0},  // I67
    {"String.findPathFilename", stringFindPathFilename, 0},  // I68
    {"String.findVolume", stringFindVolume, 0},  // I69
    {"String.findVolumePath", stringFindVolumePath, 0},  // I70
    {"String.isDot", stringIsDot, 0},  // I71
    {"String.toRelativePath", stringToRelativePath, 0},  // I72
    {"String.toAbsolutePath", stringToAbsolutePath, 0},  // I73
    {"String.charAt", stringCharAt, 0},  // I74
    {"String.decodeURI", stringDecodeUri, 0},  // I75
    {"String.encodeURI", stringEncodeUri, 0},  // I76
    {"String.charset", stringCharset, 0},  // I77
    {"String.compare", stringCompare, 0},  // I78
    {"String.==", stringEqualOperator, 0},  // I79
    {"String.!=", stringNotEqualOperator, 0},  // I80
    {"String.parseMarkdown", stringParseMarkdown, 0},  // I81
    {"String.parseDate", stringParseDate, 0},  // I82
    {"String.[]", stringByteAt, 0},  // I83
    {"String.detectCharset", stringDetectCharset, kStatic},  // S0
    {"String.fill", stringFill, kStatic},  // S1
    {"String.formatPath", stringFormatPath, kStatic},  // S2
    {"String.format", stringFormatQuillon, kStatic},  // S3
    {"String.formatDate", stringFormatDate, kStatic},  // S4
};

} // namespace

constinit const NativeClassEntries stringNativesQuillon = {
    .path = "/String",
    .entries = kStringEntriesQuillon,
    .constants = kStringConstants,
};

} // namespace mrvm
