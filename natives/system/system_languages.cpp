/*
 * Answers language questions from one constant table whose rows tie a numeric LCID to a language
 * name, a region name, a short code and a locale name. The natives search it in both directions:
 * from an LCID to one of its texts, and from a code or language name to LCIDs. The system language
 * comes from environment variables, whose locale name is mapped to an LCID through the same table.
 * The application language is separate: a number kept on the runtime and never checked against the
 * table. Searches are linear and take the first match, so row order is part of the behaviour.
 */
#include "natives/system/system_languages.h"

#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/environment.h"
#include "runtime/core/context.h"
#include "runtime/core/runtime.h"

namespace mrvm {

namespace {

// The answer whenever a locale name is missing, neutral or not in the table: 1033 is 1 * 1024 + 9,
// sub-language 1 of primary language 9.
constexpr int32_t kEnglishUnitedStates = 1033;
// An LCID is a primary language in its low 10 bits and a sub-language above.
constexpr int32_t kPrimaryLanguageMask = 0x3ff;
// Example: 3079 (German, Austria) is 3 * 1024 + 7, so its primary language is 7 and its
// sub-language 3.
constexpr int32_t kSubLanguageShift = 10;

// An empty locale marks a row that no locale name reaches; it is still found by LCID, code and
// language name. Where several rows share a language, listSubLanguage reports them in this order.
// Codes are compared whole, which keeps pairs such as AZE and AZE1 apart.
constexpr LanguageRow kLanguages[] = {
    {0, "Default", "Default", "DEFAULT", ""},
    {1078, "Afrikaans", "South Africa", "AFK", "af_ZA"},
    {1052, "Albanian", "Albania", "SQI", "sq_AL"},
    {5121, "Arabic", "Algeria", "ARG", "ar_DZ"},
    {15361, "Arabic", "Bahrain", "ARH", "ar_BH"},
    {3073, "Arabic", "Egypt", "ARE", "ar_EG"},
    {2049, "Arabic", "Iraq", "ARI", "ar_IQ"},
    {11265, "Arabic", "Jordan", "ARJ", "ar_JO"},
    {13313, "Arabic", "Kuwait", "ARK", "ar_KW"},
    {12289, "Arabic", "Lebanon", "ARB", "ar_LB"},
    {4097, "Arabic", "Libya", "ARL", "ar_LY"},
    {6145, "Arabic", "Morocco", "ARM", "ar_MA"},
    {8193, "Arabic", "Oman", "ARO", "ar_OM"},
    {16385, "Arabic", "Qatar", "ARQ", "ar_QA"},
    {1025, "Arabic", "Saudi Arabia", "ARA", "ar_SA"},
    {10241, "Arabic", "Syria", "ARS", "ar_SY"},
    {7169, "Arabic", "Tunisia", "ART", "ar_TN"},
    {14337, "Arabic", "U.A.E.", "ARU", "ar_AE"},
    {9217, "Arabic", "Yemen", "ARY", "ar_YE"},
    {1067, "Armenian", "Armenia", "HYE", "hy_AM"},
    {1101, "Assamese", "India", "ASM", "as_IN"},
    {2092, "Azeri", "Azerbaijan (Cyrillic)", "AZE", ""},
    {1068, "Azeri", "Azerbaijan (Latin)", "AZE1", "az_AZ"},
    {1069, "Basque", "Spain", "EUQ", "eu_ES"},
    {1059, "Belarusian", "Belarus", "BEL", "be_BY"},
    {1093, "Bengali", "India", "BEN", "bn_IN"},
    {1026, "Bulgarian", "Bulgaria", "BGR", "bg_BG"},
    {1027, "Catalan", "Spain", "CAT", "ca_ES"},
    {3076, "Chinese", "Hong Kong SAR", "ZHH", "zh_HK"},
    {5124, "Chinese", "Macao SAR", "ZHM", "zh_MO"},
    {2052, "Chinese", "PRC", "CHS", "zh_CN"},
    {4100, "Chinese", "Singapore", "ZHI", "zh_SG"},
    {1028, "Chinese", "Taiwan", "CHT", "zh_TW"},
    {2087, "Classic Lithuanian", "Lithuania", "LTC", ""},
    {1050, "Croatian", "Croatia", "HRV", "hr_HR"},
    {1029, "Czech", "Czech Republic", "CSY", "cs_CZ"},
    {1030, "Danish", "Denmark", "DAN", "da_DK"},
    {1125, "Divehi", "Maldives", "DIV", "dv_MV"},
    {2067, "Dutch", "Belgium", "NLB", "nl_BE"},
    {1043, "Dutch", "Netherlands", "NLD", "nl_NL"},
    {3081, "English", "Australia", "ENA", "en_AU"},
    {10249, "English", "Belize", "ENL", "en_BZ"},
    {4105, "English", "Canada", "ENC", "en_CA"},
    {9225, "English", "Caribbean", "ENB", ""},
    {6153, "English", "Ireland", "ENI", "en_IE"},
    {8201, "English", "Jamaica", "ENJ", "en_JM"},
    {5129, "English", "New Zealand", "ENZ", "en_NZ"},
    {13321, "English", "Philippines", "ENP", "en_PH"},
    {7177, "English", "South Africa", "ENS", "en_ZA"},
    {11273, "English", "Trinidad", "ENT", "en_TT"},
    {2057, "English", "United Kingdom", "ENG", "en_GB"},
    {1033, "English", "United States", "USA", "en_US"},
    {12297, "English", "Zimbabwe", "ENW", "en_ZW"},
    {1061, "Estonian", "Estonia", "ETI", "et_EE"},
    {1080, "Faeroese", "Faeroe Islands", "FOS", "fo_FO"},
    {1065, "Farsi", "Iran", "FAR", "fa_IR"},
    {1035, "Finnish", "Finland", "FIN", "fi_FI"},
    {2060, "French", "Belgium", "FRB", "fr_BE"},
    {3084, "French", "Canada", "FRC", "fr_CA"},
    {1036, "French", "France", "FRA", "fr_FR"},
    {5132, "French", "Luxembourg", "FRL", "fr_LU"},
    {6156, "French", "Monaco", "FRM", "fr_MC"},
    {4108, "French", "Switzerland", "FRS", "fr_CH"},
    {1071, "Macedonian (FYROM)", "Macedonian (FYROM)", "MKI", "mk_MK"},
    {1110, "Galician", "Spain", "GLC", "gl_ES"},
    {1079, "Georgian", "Georgia", "KAT", "ka_GE"},
    {3079, "German", "Austria", "DEA", "de_AT"},
    {1031, "German", "Germany", "DEU", "de_DE"},
    {5127, "German", "Liechtenstein", "DEC", "de_LI"},
    {4103, "German", "Luxembourg", "DEL", "de_LU"},
    {2055, "German", "Switzerland", "DES", "de_CH"},
    {1032, "Greek", "Greece", "ELL", "el_GR"},
    {1095, "Gujarati", "India", "GUJ", "gu_IN"},
    {1037, "Hebrew", "Israel", "HEB", "he_IL"},
    {1081, "Hindi", "India", "HIN", "hi_IN"},
    {1038, "Hungarian", "Hungary", "HUN", "hu_HU"},
    {1039, "Icelandic", "Iceland", "ISL", "is_IS"},
    {1057, "Indonesian", "Indonesia (Bahasa)", "IND", "id_ID"},
    {1040, "Italian", "Italy", "ITA", "it_IT"},
    {2064, "Italian", "Switzerland", "ITS", "it_CH"},
    {1041, "Japanese", "Japan", "JPN", "ja_JP"},
    {1099, "Kannada", "India (Kannada script)", "KAN", "kn_IN"},
    {1087, "Kazakh", "Kazakstan", "KKZ", "kk_KZ"},
    {1111, "Konkani", "India", "KNK", "kok_IN"},
    {1042, "Korean", "Korea", "KOR", "ko_KR"},
    {1088, "Kyrgyz", "Kyrgyzstan", "KYR", "ky_KG"},
    {1062, "Latvian", "Latvia", "LVI", "lv_LV"},
    {1063, "Lithuanian", "Lithuania", "LTH", "lt_LT"},
    {2110, "Malay", "Brunei Darussalam", "MSB", "ms_BN"},
    {1086, "Malay", "Malaysia", "MSL", "ms_MY"},
    {1100, "Malayalam", "India", "MAL", "ml_IN"},
    {1102, "Marathi", "India", "MAR", "mr_IN"},
    {1104, "Mongolian (Cyrillic)", "Mongolia", "MON", "mn_MN"},
    {1044, "Norwegian", "Norway (Bokmal)", "NOR", "nb_NO"},
    {2068, "Norwegian", "Norway (Nynorsk)", "NON", "nn_NO"},
    {1096, "Oriya", "India", "ORI", "or_IN"},
    {1045, "Polish", "Poland", "PLK", "pl_PL"},
    {1046, "Portuguese", "Brazil", "PTB", "pt_BR"},
    {2070, "Portuguese", "Portugal", "PTG", "pt_PT"},
    {1094, "Punjabi", "India (Gurmukhi script)", "PAN", "pa_IN"},
    {1048, "Romanian", "Romania", "ROM", "ro_RO"},
    {1049, "Russian", "Russia", "RUS", "ru_RU"},
    {1103, "Sanskrit", "India", "SAN", "sa_IN"},
    {3098, "Serbian", "Serbia (Cyrillic)", "SRB", "sr_RS"},
    {2074, "Serbian", "Serbia (Latin)", "SRL", ""},
    {1051, "Slovak", "Slovakia", "SKY", "sk_SK"},
    {1060, "Slovenian", "Slovenia", "SLV", "sl_SI"},
    {11274, "Spanish", "Argentina", "ESS", "es_AR"},
    {16394, "Spanish", "Bolivia", "ESB", "es_BO"},
    {13322, "Spanish", "Chile", "ESL", "es_CL"},
    {9226, "Spanish", "Colombia", "ESO", "es_CO"},
    {5130, "Spanish", "Costa Rica", "ESC", "es_CR"},
    {7178, "Spanish", "Dominican Republic", "ESD", "es_DO"},
    {12298, "Spanish", "Ecuador", "ESF", "es_EC"},
    {17418, "Spanish", "El Salvador", "ESE", "es_SV"},
    {4106, "Spanish", "Guatemala", "ESG", "es_GT"},
    {18442, "Spanish", "Honduras", "ESH", "es_HN"},
    {2058, "Spanish", "Mexico", "ESM", "es_MX"},
    {19466, "Spanish", "Nicaragua", "ESI", "es_NI"},
    {6154, "Spanish", "Panama", "ESA", "es_PA"},
    {15370, "Spanish", "Paraguay", "ESZ", "es_PY"},
    {10250, "Spanish", "Peru", "ESR", "es_PE"},
    {20490, "Spanish", "Puerto Rico", "ESU", "es_PR"},
    {1034, "Spanish", "Spain (Traditional sort)", "ESP", ""},
    {3082, "Spanish", "Spain (International sort)", "ESN", "es_ES"},
    {14346, "Spanish", "Uruguay", "ESY", "es_UY"},
    {8202, "Spanish", "Venezuela", "ESV", "es_VE"},
    {1089, "Swahili", "Kenya", "SWK", "sw_KE"},
    {2077, "Swedish", "Finland", "SVF", "sv_FI"},
    {1053, "Swedish", "Sweden", "SVE", "sv_SE"},
    {1114, "Syriac", "Syria", "SYR", "syr_SY"},
    {1097, "Tamil", "India", "TAM", "ta_IN"},
    {1092, "Tatar", "Tatarstan", "TTT", "tt_RU"},
    {1098, "Telugu", "India (Telugu script)", "TEL", "te_IN"},
    {1054, "Thai", "Thailand", "THA", "th_TH"},
    {1055, "Turkish", "Turkey", "TRK", "tr_TR"},
    {1058, "Ukrainian", "Ukraine", "UKR", "uk_UA"},
    {1056, "Urdu", "Pakistan", "URP", "ur_PK"},
    {2080, "Urdu", "India", "URI", "ur_IN"},
    {2115, "Uzbek", "Uzbekistan (Cyrillic)", "UZB", ""},
    {1091, "Uzbek", "Uzbekistan (Latin)", "UZB1", "uz_UZ"},
    {1066, "Vietnamese", "Viet Nam", "VIT", "vi_VN"},
};
// Adding or removing a row stops the build until this count is changed with it.
static_assert(std::size(kLanguages) == 142);

// Same byte length and equal ignoring ASCII case.
bool sameName(std::string_view a, std::string_view b) {
    // Must come first: the loop indexes b by the length of a. It also rules out prefix matches, so
    // "AZE" does not find "AZE1".
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); i++) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        // Bytes differing by exactly 32 are equal only when the smaller one is an upper-case
        // letter, so '@' and '`' stay different. Bytes outside ASCII have to match exactly, and
        // the process locale plays no part.
        if (x != y && !(x >= 'A' && x <= 'Z' && x + 32 == y) && !(y >= 'A' && y <= 'Z' && y + 32 == x))
            return false;
    }
    return true;
}

// The pointer leads into the constant table, so it stays valid and needs no release; null means
// that no row has the number.
const LanguageRow* rowForLcid(int32_t lcid) {
    for (const LanguageRow& row : kLanguages)
        if (row.lcid == lcid)
            return &row;
    return nullptr;
}

// The row's text named by `field` for the LCID of argument 0, or null.
void rowText(Context* context, const ArgumentWindow& args, Value& result, const char* LanguageRow::*field) {
    int32_t lcid;
    if (!checkInt(context, args, 0, lcid))
        return;
    const LanguageRow* row = rowForLcid(lcid);
    // An unknown LCID answers null rather than raising. LCID 0 is not unknown: it finds the
    // Default row.
    if (!row) {
        setNullObject(result);
        return;
    }
    // The pointer to member picks the column, which lets three natives share this one lookup.
    const char* text = row->*field;
    result.setString(text, std::strlen(text));
}

} // namespace

// The span views static constant data, so a caller may keep it for the life of the program.
std::span<const LanguageRow> languageTable() {
    return kLanguages;
}

// Tries an exact locale first, then the language alone, then falls back to 1033. It always answers
// some LCID, so a caller cannot tell a real en_US from a name that was not recognised.
int32_t lcidForLocale(const char* name) {
    if (!name)
        return kEnglishUnitedStates;
    std::string_view locale(name);
    // Drops the charset and modifier: "de_DE.UTF-8" and "de_DE@euro" both become "de_DE". With
    // neither mark, find_first_of gives npos and substr keeps the whole name.
    locale = locale.substr(0, locale.find_first_of(".@"));
    // Checked after the cut so that "C.UTF-8" counts as "C". Returning on an empty name also keeps
    // it from matching the rows whose locale is empty.
    if (locale.empty() || locale == "C" || locale == "POSIX")
        return kEnglishUnitedStates;
    // This comparison is case-sensitive, unlike the one for codes and language names: "de_de"
    // misses here and goes on to the language search.
    for (const LanguageRow& row : kLanguages)
        if (locale == row.locale)
            return row.lcid;
    // Without an underscore the whole name is the language, so a bare "fr" works as well as
    // "fr_XX".
    std::string_view language = locale.substr(0, locale.find('_'));
    for (const LanguageRow& row : kLanguages) {
        std::string_view rowLocale(row.locale);
        // The size test makes the index below valid. The underscore test demands a whole language
        // part: "ko" must not stop at "kok_IN", which stands before "ko_KR".
        if (rowLocale.size() > language.size() && rowLocale.starts_with(language) &&
            rowLocale[language.size()] == '_')
            return (row.lcid & kPrimaryLanguageMask) | (1 << kSubLanguageShift);
    }
    return kEnglishUnitedStates;
}

// setApplicationLanguage(lcid): any number is kept.
MRVM_NATIVE(systemSetApplicationLanguage) {
    int32_t lcid;
    // Nothing is stored when the argument check fails, so the previous language stays.
    if (checkInt(context, args, 0, lcid))
        context->runtime->applicationLanguage.store(lcid);
}

// Gives back the number last stored on the runtime, even one that has no row in the table.
MRVM_NATIVE(systemGetApplicationLanguage) {
    result.setInt(context->runtime->applicationLanguage.load());
}

// getSystemLanguage(): from the first set of LC_ALL, LC_MESSAGES and LANG.
MRVM_NATIVE(systemGetSystemLanguage) {
    // The order is the POSIX precedence for messages: LC_ALL overrides LC_MESSAGES, which
    // overrides LANG.
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        std::optional<std::string> value = platform::environmentVariable(variable);
        // A variable set to empty text counts as unset. The first non-empty one decides alone: an
        // unrecognised LC_ALL gives 1033 without a look at LANG.
        if (value && !value->empty()) {
            result.setInt(lcidForLocale(value->c_str()));
            return;
        }
    }
    result.setInt(lcidForLocale(nullptr));
}

// getLanguageId(code): the first row whose code matches, else 0.
MRVM_NATIVE(systemGetLanguageId) {
    std::string_view code;
    if (!checkString(context, args, 0, code))
        return;
    // Case is ignored, so "usa" and "USA" both give 1033.
    for (const LanguageRow& row : kLanguages)
        if (sameName(code, row.code)) {
            result.setInt(row.lcid);
            return;
        }
    // 0 is also the LCID of the Default row, so "DEFAULT" and an unknown code get the same answer.
    result.setInt(0);
}

MRVM_NATIVE(systemGetLanguageCode) {
    rowText(context, args, result, &LanguageRow::code);
}

MRVM_NATIVE(systemGetLanguage) {
    rowText(context, args, result, &LanguageRow::language);
}

MRVM_NATIVE(systemGetSubLanguage) {
    rowText(context, args, result, &LanguageRow::subLanguage);
}

// listSubLanguage(language): the LCIDs of every row of that language, or
// null when there is none.
MRVM_NATIVE(systemListSubLanguage) {
    std::string_view language;
    if (!checkString(context, args, 0, language))
        return;
    // The full language name has to match, ignoring case: "german" collects 3079, 1031, 5127, 4103
    // and 2055, while "Mongolian" finds nothing because its row says "Mongolian (Cyrillic)".
    std::vector<int32_t> found;
    for (const LanguageRow& row : kLanguages)
        if (sameName(language, row.language))
            found.push_back(row.lcid);
    if (found.empty()) {
        setNullObject(result);
        return;
    }
    // The length is passed in bytes, not elements: the five German rows make 20.
    context->newArray(kTagInt, found.data(), found.size() * sizeof(int32_t), result);
}

// The answer follows table order and starts with the 0 of the Default row.
MRVM_NATIVE(systemListAllLanguage) {
    int32_t all[std::size(kLanguages)];
    for (size_t i = 0; i < std::size(kLanguages); i++)
        all[i] = kLanguages[i].lcid;
    // sizeof works as the byte length because all is a true array here, 142 * 4 = 568 bytes; it
    // would not for a pointer.
    context->newArray(kTagInt, all, sizeof all, result);
}

} // namespace mrvm
