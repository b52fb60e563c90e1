// The language natives of /_system_: the table against the class's LCID_
// constants, locale names to LCIDs, and the natives' answers.
#include "natives/system/system_languages.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "natives/system/system_classes.h"
#include "runtime/core/array.h"
#include "runtime/core/native_tables.h"
#include "system_natives_fixture.h"

namespace mrvm {
namespace {

// Each row is the LCID_ constant of its code, in the constants' order, and
// codes and LCIDs are unique.
TEST(LanguageTable, RowsAreTheLcidConstantsInOrder) {
    // Pointers into the native table, which keeps the constants' order for the comparison by index
    // below.
    std::vector<const NativeConstantSpec*> constants;
    for (const NativeConstantSpec& constant : systemNatives.constants)
        if (std::strncmp(constant.name, "LCID_", 5) == 0)
            constants.push_back(&constant);
    auto rows = languageTable();
    // Has to stop the test on a mismatch, because the loop indexes constants with the positions of
    // rows.
    ASSERT_EQ(rows.size(), constants.size());
    std::set<int32_t> lcids;
    std::set<std::string> codes;
    for (size_t i = 0; i < rows.size(); i++) {
        EXPECT_EQ(std::string("LCID_") + rows[i].code, constants[i]->name) << i;
        EXPECT_EQ(rows[i].lcid, static_cast<int32_t>(constants[i]->bits)) << rows[i].code;
        lcids.insert(rows[i].lcid);
        codes.insert(rows[i].code);
    }
    // A set drops duplicates, so a repeated LCID or code would leave it smaller than the table.
    EXPECT_EQ(lcids.size(), rows.size());
    EXPECT_EQ(codes.size(), rows.size());
}

TEST(LanguageTable, LocaleNamesPickTheirRow) {
    struct Case {
        const char* locale;
        int32_t lcid;
    };
    // The encoding after "." and the modifier after "@" are ignored. A known language with an
    // unlisted region takes the row of the bare language, so de_IT gives 1031 just as de does.
    // Null, empty, "C", "POSIX" and unknown names all end at 1033.
    const Case cases[] = {
        {"de_DE.UTF-8", 1031}, {"de_AT", 3079},      {"en_GB.ISO-8859-1", 2057}, {"fr_CA@euro", 3084},
        {"de", 1031},          {"es", 1034},         {"de_IT", 1031},            {"nn_NO", 2068},
        {"C", 1033},           {"POSIX", 1033},      {"C.UTF-8", 1033},          {"", 1033},
        {nullptr, 1033},       {"xx_YY", 1033},      {"d", 1033},                {"zh_TW.Big5", 1028},
    };
    for (const Case& c : cases)
        EXPECT_EQ(lcidForLocale(c.locale), c.lcid) << (c.locale ? c.locale : "(unset)");
}

class LanguageNatives : public test::SystemNativesTest {
protected:
    // Calls a native with `cell` as its one argument.
    Value call(NativeHandler handler) { return SystemNativesTest::call(handler, 1); }
    // The text of a result, which is released.
    static std::string text(Value v) {
        // The text is copied by its length before the value is cleared, since clearing may free
        // the characters.
        std::string out = v.tag == kTagString && v.payload.text ? std::string(v.payload.text, v.length) : "(null)";
        v.clear();
        return out;
    }
    // The elements of an int-array result, which is released.
    static std::vector<int32_t> ints(Value v) {
        // Stays empty for a null object or a non-object result, so a size check in the test
        // catches both.
        std::vector<int32_t> out;
        if (v.tag == kTagObject && v.payload.object) {
            auto* array = static_cast<Array*>(v.payload.object);
            for (int64_t i = 0; i < array->size(); i++)
                out.push_back(static_cast<const int32_t*>(array->storage)[i]);
        }
        v.clear();
        return out;
    }

    // An alias of the fixture's first cell, the one that call() passes on.
    Value& cell = cells[0];
};

TEST_F(LanguageNatives, NamesAndCodesMatchIgnoringCase) {
    struct Case {
        const char* code;
        int32_t lcid;
    };
    // A code has to match in full: "US" is too short and "USAX" too long, and both give 0. That 0
    // is also the LCID of the DEFAULT row, as the next check shows.
    for (const Case& c : {Case{"usa", 1033}, Case{"USA", 1033}, Case{"aze1", 1068}, Case{"US", 0}, Case{"USAX", 0}}) {
        cell.clear();
        cell.setString(c.code, std::strlen(c.code));
        Value result = call(systemGetLanguageId);
        EXPECT_EQ(result.payload.i32, c.lcid) << c.code;
    }
    // The cell still holds the last text, which is released before a number takes its place.
    cell.clear();
    cell.setInt(0);
    EXPECT_EQ(text(call(systemGetLanguageCode)), "DEFAULT");
    cell.setInt(1031);
    EXPECT_EQ(text(call(systemGetLanguage)), "German");
    EXPECT_EQ(text(call(systemGetSubLanguage)), "Germany");
    // A number without a row gives the null object and not an empty string.
    cell.setInt(12345);
    EXPECT_TRUE(call(systemGetLanguage).isNullObject());
}

TEST_F(LanguageNatives, ListsFollowTableOrder) {
    cell.setString("english", 7);
    std::vector<int32_t> english = ints(call(systemListSubLanguage));
    // Asserted before the first three elements are taken, which would run past a shorter list.
    ASSERT_EQ(english.size(), 13u);
    // The LCIDs are in table order, not sorted: 10249 stands before 4105.
    EXPECT_EQ((std::vector<int32_t>(english.begin(), english.begin() + 3)), (std::vector<int32_t>{3081, 10249, 4105}));
    cell.clear();
    // A prefix of the language's name is not enough, although case is ignored.
    cell.setString("Eng", 3);
    EXPECT_TRUE(call(systemListSubLanguage).isNullObject());
    // The cell still holds "Eng", which must not narrow this list.
    std::vector<int32_t> all = ints(call(systemListAllLanguage));
    ASSERT_EQ(all.size(), 142u);
    EXPECT_EQ(all.front(), 0);
    EXPECT_EQ(all.back(), 1066);
}

TEST_F(LanguageNatives, NullNamesRaise) {
    for (NativeHandler handler : {systemGetLanguageId, systemListSubLanguage}) {
        // The cleared cell holds no string at all. raised() then drops the exception, so the
        // second native starts without the first one's.
        cell.clear();
        call(handler);
        EXPECT_TRUE(raised());
    }
}

TEST_F(LanguageNatives, ApplicationLanguageKeepsAnyNumber) {
    // No language lookup may refuse or change the number on its way in or out.
    cell.setInt(-7);
    call(systemSetApplicationLanguage);
    EXPECT_EQ(call(systemGetApplicationLanguage).payload.i32, -7);
}

} // namespace
} // namespace mrvm
