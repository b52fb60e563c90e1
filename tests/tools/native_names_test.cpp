// The assembler's table of native names, generated at build time, against
// the registration profile it was generated from: a stale or misread table
// would bind images to the wrong natives.
#include "tools/assembler/native_names.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "programs/tessar/tessar_profile.h"
#include "runtime/loader/native_binding.h"

namespace mrvm {
namespace {

struct ProfileEntry {
    const NativeClassSpec* spec;
    const NativeMethodSpec* entry;
    bool isStatic;
    // Counted from 0 separately for the static and the instance entries of a class, which is how
    // nativeAt numbers them.
    uint32_t position;
};

std::vector<ProfileEntry> profileEntries() {
    std::vector<ProfileEntry> all;
    for (auto list : {tessarTables.launcherClasses, tessarTables.nativeClasses}) {
        for (const NativeClassSpec& spec : list) {
            // Restarts for each class: slot 0 counts instance entries, slot 1 static ones. Entries
            // that are static, instance, static get positions 0, 0, 1.
            uint32_t positions[2] = {0, 0};
            for (const NativeMethodSpec& entry : spec.entries) {
                bool isStatic = (entry.flags & kNativeStatic) != 0;
                all.push_back({&spec, &entry, isStatic, positions[isStatic ? 1 : 0]++});
            }
        }
    }
    return all;
}

// "String.indexOf(/String,/int)" -> "indexOf(/String,/int)"
std::string memberOf(const char* name) {
    std::string text = name;
    // The search runs backwards from the parenthesis, so a dot inside the parameter list is not
    // taken for the separator. Without a parenthesis the whole name is searched; without a dot,
    // npos + 1 wraps to 0 and the name stays whole.
    size_t dot = text.rfind('.', text.find('('));
    return text.substr(dot + 1);
}

TEST(NativeNames, EveryEntryOfTheProfileIsFoundByPositionAndByNameWithItsKey) {
    std::vector<ProfileEntry> entries = profileEntries();
    // Catches surplus table rows too, which the loop below would miss because it walks only the
    // profile's entries.
    ASSERT_EQ(assembler::tessarTables.entries.size(), entries.size());
    // Names a class lists once can be looked up by name.
    std::map<std::pair<std::string, std::string>, int> uses;
    for (const ProfileEntry& e : entries)
        uses[{e.spec->path, memberOf(e.entry->name)}]++;
    for (const ProfileEntry& e : entries) {
        SCOPED_TRACE(e.entry->name);
        uint64_t key = makeNativeKey(e.spec->classId, e.isStatic ? kNativeKindStatic : kNativeKindInstance,
                                     e.spec->bindingBase + e.position);
        std::string member = memberOf(e.entry->name);
        std::string signature = std::string("@") + e.spec->path + "/" + member;
        // A name listed without parameters still gets an empty list in its signature: "length" of
        // "/String" becomes "@/String/length()".
        if (member.find('(') == std::string::npos)
            signature += "()";
        auto byPosition = assembler::nativeAt(assembler::tessarTables, e.spec->path, e.isStatic, e.position);
        ASSERT_TRUE(byPosition.has_value());
        EXPECT_EQ(byPosition->key, key);
        EXPECT_EQ(byPosition->signature, signature);
        // findNative returns the first exact match, so a member text listed twice in a class could
        // yield the other entry's key. Overloads with different parameter lists count as different
        // texts and are still checked.
        if (uses[{e.spec->path, member}] == 1) {
            auto byName = assembler::findNative(assembler::tessarTables, e.spec->path, member);
            ASSERT_TRUE(byName.has_value());
            EXPECT_EQ(byName->key, key);
        }
    }
}

TEST(NativeNames, UnknownClassesPositionsAndAmbiguousNamesAreNotFound) {
    using assembler::findNative;
    using assembler::nativeAt;
    const auto& table = assembler::tessarTables;
    EXPECT_FALSE(findNative(table, "/NoSuchClass", "length").has_value());
    EXPECT_FALSE(findNative(table, "/String", "noSuchNative").has_value());
    EXPECT_FALSE(findNative(table, "/String", "indexOf").has_value()) << "four overloads";
    // The hit shows that the misses above come from the member names, not from the class path.
    EXPECT_TRUE(findNative(table, "/String", "length").has_value());
    EXPECT_FALSE(nativeAt(table, "/String", true, 5).has_value()) << "five statics";
    // Positions start at 0, so five statics fill 0 to 4, and this is the last valid one.
    EXPECT_TRUE(nativeAt(table, "/String", true, 4).has_value());
    EXPECT_FALSE(nativeAt(table, "/Exception", false, 0).has_value()) << "not in the lists";
}

} // namespace
} // namespace mrvm
