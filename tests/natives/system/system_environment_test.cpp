// The environment natives of /_system_: setting, appending at either end,
// removal, long values, and names or values the environment cannot hold.
#include "natives/system/system_environment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/environment.h"
#include "system_natives_fixture.h"

namespace mrvm {
namespace {

// Sets, reads, extends and removes one process environment variable through the natives. The
// helpers set and get refill the shared argument cells for each call, so a test reads as a
// sequence of writes followed by the value they left. The variable is unset before and after each
// test, which keeps values from the shell or an earlier test out of the results.
class EnvironmentNatives : public test::SystemNativesTest {
protected:
    void SetUp() override {
        SystemNativesTest::SetUp();
        if (HasFatalFailure())
            return;
        unsetenv(kName);
    }
    void TearDown() override {
        unsetenv(kName);
        SystemNativesTest::TearDown();
    }
    // set(name, value, append, front); a null value when `value` is null.
    bool set(const std::string& name, const char* value, bool append = false, bool front = false) {
        // Both flags default to false, which makes a plain set replace the whole value, or remove
        // the variable when the value is null.
        clearCells();
        cells[0].setString(name.data(), name.size());
        if (value)
            cells[1].setString(value, std::strlen(value));
        else
            cells[1].tag = kTagObject;
        cells[2].setBool(append);
        cells[3].setBool(front);
        return call(systemSetEnvironmentVariable, 4).payload.boolean != 0;
    }
    std::string get(const std::string& name) {
        clearCells();
        cells[0].setString(name.data(), name.size());
        Value value = call(systemGetEnvironmentVariable, 1);
        // The text is copied into a std::string before the value is cleared. Any answer that is
        // not a string with text becomes "(null)", so tests can compare an unset variable like a
        // value.
        std::string text = value.tag == kTagString && value.payload.text ? std::string(value.payload.text, value.length)
                                                                          : "(null)";
        value.clear();
        return text;
    }
    static constexpr const char* kName = "MRVM_ENVIRONMENT_TEST";
};

TEST_F(EnvironmentNatives, AppendsJoinAtEitherEnd) {
    EXPECT_TRUE(set(kName, "a", true, true));  // unset: the value alone
    EXPECT_EQ(get(kName), "a");
    // Each append adds a colon: "front" before "a" gives "front:a", and "back" after it gives
    // "front:a:back".
    EXPECT_TRUE(set(kName, "front", true, true));
    EXPECT_TRUE(set(kName, "back", true, false));
    EXPECT_EQ(get(kName), "front:a:back");
    EXPECT_TRUE(set(kName, "plain"));
    EXPECT_EQ(get(kName), "plain");
    EXPECT_TRUE(set(kName, nullptr));
    EXPECT_EQ(get(kName), "(null)");
    // Asks the C library directly, so the removal is seen in the process environment and not just
    // through the native.
    EXPECT_EQ(std::getenv(kName), nullptr);
}

TEST_F(EnvironmentNatives, LongValuesKeepEveryByte) {
    std::string value(100000, 'v');
    // A different last byte shows that the very end of the 100000 bytes came through.
    value.back() = 'z';
    EXPECT_TRUE(set(kName, value.c_str()));
    EXPECT_EQ(get(kName), value);
}

// Nothing changes for a name or value the environment cannot hold.
TEST_F(EnvironmentNatives, BadNamesAndValuesAnswerFalse) {
    ASSERT_TRUE(set(kName, "kept"));
    // The last name is 21 characters, a NUL and an X, 23 bytes in all. Cut at the NUL it would
    // match kName and overwrite "kept", which the final get would reveal.
    const std::string badNames[] = {"", "A=B", std::string("MRVM_ENVIRONMENT_TEST\0X", 23)};
    for (const std::string& name : badNames) {
        EXPECT_FALSE(set(name, "x")) << name;
        EXPECT_EQ(get(name), "(null)") << name;
    }
    // The cells are filled by hand because set() measures its value with strlen and would pass "a"
    // in place of the three bytes. Only two arguments are given, so the append and front flags are
    // left out.
    cells[0].clear();
    cells[0].setString(kName, std::strlen(kName));
    cells[1].clear();
    cells[1].setString("a\0b", 3);
    EXPECT_EQ(call(systemSetEnvironmentVariable, 2).payload.boolean, 0);
    EXPECT_EQ(get(kName), "kept");
    EXPECT_FALSE(raised());
}

TEST_F(EnvironmentNatives, NullsRaise) {
    // A null value removes the variable in a plain set but raises when appending.
    EXPECT_FALSE(set(kName, nullptr, true));  // appending nothing
    EXPECT_TRUE(raised());
    cells[0].clear();
    call(systemGetEnvironmentVariable, 1);
    EXPECT_TRUE(raised());
}

} // namespace
} // namespace mrvm
