// The language natives of /_system_: a fixed table of Windows locale
// identifiers (LCIDs) with their names, and the user's language read from
// the POSIX locale variables.
#pragma once

#include <cstdint>
#include <span>

#include "natives/support/native.h"

namespace mrvm {

// One language: its LCID, language and sub-language (country) names, its
// three- or four-letter code (the LCID_ constant's suffix) and the POSIX
// locale "ll_CC" it stands for ("" when none does).
struct LanguageRow {
    int32_t lcid;
    const char* language;
    const char* subLanguage;
    const char* code;
    const char* locale;
};

// The table, in its fixed order (row 0 is the default language, LCID 0).
std::span<const LanguageRow> languageTable();

// The LCID for a POSIX locale name such as "de_DE.UTF-8" or "fr": "ll_CC"
// picks its row, "ll" alone the row of that language with sub-language 1;
// "C", "POSIX", empty or unknown names give 1033 (English, United States).
int32_t lcidForLocale(const char* name);

MRVM_NATIVE(systemSetApplicationLanguage);
MRVM_NATIVE(systemGetApplicationLanguage);
MRVM_NATIVE(systemGetSystemLanguage);
MRVM_NATIVE(systemGetLanguageId);
MRVM_NATIVE(systemGetLanguageCode);
MRVM_NATIVE(systemGetLanguage);
MRVM_NATIVE(systemGetSubLanguage);
MRVM_NATIVE(systemListSubLanguage);
MRVM_NATIVE(systemListAllLanguage);

} // namespace mrvm
