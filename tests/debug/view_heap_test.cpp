// The debugger's heap views over a test heap, and the pieces the memory
// commands build on: Base64, reply texts that stay valid JSON, guarded copies.
#include "debug/view_heap.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "../runtime/core/gc_test_support.h"
#include "debug/view_support.h"
#include "natives/data/json/json_items.h"
#include "natives/data/json/json_text.h"
#include "runtime/core/array.h"
#include "runtime/core/class.h"

namespace mrvm::test {
namespace {

// The body parsed by the JSON core; fails the test when it is not JSON.
struct ParsedJson {
    // A failed parse leaves root null and only records a failure, so the test runs on; member()
    // and the destructor therefore check root first.
    explicit ParsedJson(const std::string& text) : root(jsonParseText(text.c_str())) {
        EXPECT_NE(root, nullptr) << "not JSON: " << text;
    }
    ~ParsedJson() {
        if (root)
            jsonRelease(root);
    }
    // The item found belongs to the parsed tree and dies with this object.
    const JsonItem* member(const char* key) const { return root ? requestMember(root, key) : nullptr; }
    JsonEntry* root;
};

// The cases leave every remainder of three: 0xFF leaves one byte, giving two characters and two
// pads; 'M', 'a' leaves two, giving three characters and one pad; three bytes need no pad. FB FF
// BF splits into 62, 63, 62, 63 and so reaches the last two characters of the alphabet.
TEST(InspectBase64, EncodesWithPadding) {
    struct Case {
        std::vector<uint8_t> bytes;
        const char* expected;
    } cases[] = {
        {{}, ""},
        {{0xFF}, "/w=="},
        {{'M', 'a'}, "TWE="},
        {{1, 0, 0, 0, 2, 0, 0, 0}, "AQAAAAIAAAA="},  // two ints: 12 characters
        {{0xFB, 0xFF, 0xBF}, "+/+/"},
    };
    for (const Case& c : cases) {
        std::string out;
        appendBase64(out, c.bytes.data(), c.bytes.size());
        EXPECT_EQ(out, c.expected);
    }
}

// Whole UTF-8 characters pass unchanged, while each byte outside a valid sequence becomes its own
// U+FFFD (EF BF BD): the cut E2 82 gives two of them, ED A0 80 three. The first case passes its
// length, 12, because its zero byte would otherwise end the text.
TEST(InspectJsonText, StaysValidJsonWhateverTheBytes) {
    struct Case {
        std::string bytes;
        std::string literal;  // the JSON string written for them
    } cases[] = {
        {std::string("0x00 [0] '\0'", 12), R"("0x00 [0] '\u0000'")"},
        {"a\"b\\c\n\x7F", R"("a\"b\\c\n\u007f")"},
        {"\xC3\xA9t\xC3\xA9", "\"\xC3\xA9t\xC3\xA9\""},
        {"bad \xFF end", "\"bad \xEF\xBF\xBD end\""},
        {"cut \xE2\x82", "\"cut \xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // a surrogate is not UTF-8
    };
    for (const Case& c : cases) {
        std::string body = "{";
        appendTextMember(body, "v", c.bytes);
        body += '}';
        EXPECT_EQ(body, "{\"v\":" + c.literal + "}");
        if (c.bytes.find('\0') != std::string::npos)
            continue;  // the JSON core refuses an escaped zero: its text is checked above
        ParsedJson parsed(body);
        const JsonItem* v = parsed.member("v");
        ASSERT_NE(v, nullptr) << body;
        EXPECT_EQ(jsonKind(v), kJsonString);
    }
}

TEST(InspectJsonText, PrefixEndsAtACharacterBoundary) {
    // The two-byte character starts at byte 63, so a limit of 64 would split it and the prefix
    // falls back to 63, while 65 takes it whole. A limit beyond the end gives the full length, 3
    // for abc.
    std::string text(63, 'a');
    text += "\xC3\xA9";  // bytes 63 and 64
    EXPECT_EQ(utf8Prefix(text, 64), 63u);
    EXPECT_EQ(utf8Prefix(text, 65), 65u);
    EXPECT_EQ(utf8Prefix("abc", 64), 3u);
}

TEST(InspectMemory, CopiesReadableMemoryAndRefusesTheRest) {
    int32_t ints[2] = {1, 2};
    int32_t copy[2] = {};
    ASSERT_TRUE(copyOwnMemory(reinterpret_cast<uintptr_t>(ints), copy, sizeof copy));
    EXPECT_EQ(copy[0], 1);
    EXPECT_EQ(copy[1], 2);
    uint8_t byte;
    EXPECT_FALSE(copyOwnMemory(16, &byte, 1)) << "the first page is never mapped";
    // The start is 0xFFFFFFFFFFFFFFFD, and adding 8 wraps round to 5, so comparing the end address
    // alone would not reveal the range.
    EXPECT_FALSE(copyOwnMemory(~uint64_t{0} - 2, copy, 8)) << "a range that wraps";
    EXPECT_TRUE(copyOwnMemory(0, nullptr, 0));
}

// ---------------------------------------------------------------------------
// Census and graph

using InspectHeap = RuntimeTest;

// Answers -1 when the type is not listed, which keeps a missing entry apart from a listed one
// whose count is 0.
int64_t censusCount(const ParsedJson& census, const char* type) {
    const JsonItem* classes = census.member("classes");
    if (!classes)
        return -1;
    for (const JsonEntry* entry = classes->child; entry; entry = entry->next) {
        // The probe is a stack entry around the element's item, so that the request helpers can
        // look up members in it. It only borrows the item; the parsed tree still owns it.
        JsonEntry probe{nullptr, nullptr, entry->item, 0};
        const JsonItem* name = requestMember(&probe, "type");
        if (name && std::string(name->valueString) == type)
            return requestInteger(&probe, "count");
    }
    return -1;
}

// The "$_" entries the census lists (their count), in Quillon none at all.
int64_t kindEntryCount(const ParsedJson& census) {
    const JsonItem* classes = census.member("classes");
    int64_t found = 0;
    for (const JsonEntry* entry = classes ? classes->child : nullptr; entry; entry = entry->next) {
        JsonEntry probe{nullptr, nullptr, entry->item, 0};
        const JsonItem* name = requestMember(&probe, "type");
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test; the bool adds 1 or 0.
        found += name && std::string(name->valueString).rfind("$_", 0) == 0;
    }
    return found;
}

// Three nodes, one class and one array make the five objects expected under yg. The twelve $_
// entries are the five with exact counts, the six checked for zero and $_Box.
TEST_F(InspectHeap, CensusCountsKindsAndListsEveryFixedKey) {
    Cell a, b, c;
    newNode(collector, a);
    newNode(collector, b);
    newNode(collector, c);
    Class* classObject = runtime.newClass();
    Array* array = runtime.newArray();
    {
        ParsedJson census(classCensusBody(runtime));
        EXPECT_EQ(requestInteger(census.root, "oc"), 3);
        EXPECT_EQ(requestInteger(census.root, "sc"), 1) << "kind 2: classes and script objects";
        EXPECT_EQ(requestInteger(census.root, "ac"), 1);
        EXPECT_EQ(requestInteger(census.root, "yg"), 5);
        EXPECT_EQ(kindEntryCount(census), kQuillon ? 0 : 12);
    }
    if (!kQuillon) {
        ParsedJson census(classCensusBody(runtime));
        EXPECT_EQ(censusCount(census, "$_Meta"), 3);
        EXPECT_EQ(censusCount(census, "$_Object"), 1);
        EXPECT_EQ(censusCount(census, "$_Class"), 1);
        EXPECT_EQ(censusCount(census, "$_Array"), 1);
        EXPECT_EQ(censusCount(census, "$_Total"), 5);
        // A count of 0 also proves that the key is listed, since a missing one would give -1. The
        // check of $_Box after the loop asks for no more than that.
        for (const char* zero : {"$_WaitFin", "$_Instance", "$_Context", "$_Closure", "$_Unko Class", "$_Unclassified"})
            EXPECT_EQ(censusCount(census, zero), 0) << zero;
        EXPECT_GE(censusCount(census, "$_Box"), 0);
    }
    classObject->dropExternal();
    array->dropExternal();
}

// Three distinct targets move the holder's references out of the header
// into its hash table, where they sit in no order: the graph still lists
// them by ascending address, with their counts.
TEST_F(InspectHeap, GraphListsEveryObjectWithItsReferencesInAddressOrder) {
    Cell holder, x, y, z;
    TestNode* node = newNode(collector, holder);
    TestNode* targets[] = {newNode(collector, x), newNode(collector, y), newNode(collector, z)};
    // The stores run z, x, y, so neither field order nor store order follows the order in which
    // the targets were created.
    node->fields[0].assign(z);
    node->fields[1].assign(x);
    node->fields[2].assign(y);
    Cell extra;
    newNode(collector, extra);
    targets[2]->fields[0].assign(extra);

    std::string body = objectGraphBody(runtime);
    ParsedJson graph(body);
    EXPECT_EQ(requestInteger(graph.root, "total"), 5);
    const JsonItem* data = graph.member("data");
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(jsonChildCount(data), 5);
    // The holder is found by comparing texts, so this format must match the view's ids exactly: 0x
    // and 16 lowercase digits, 18 characters and the terminator.
    char id[24];
    std::snprintf(id, sizeof id, "0x%016lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(node)));
    bool found = false;
    for (const JsonEntry* entry = data->child; entry; entry = entry->next) {
        JsonEntry probe{nullptr, nullptr, entry->item, 0};
        std::string text;
        ASSERT_TRUE(requestText(&probe, "id", text));
        EXPECT_TRUE(std::regex_match(text, std::regex("0x[0-9a-f]{16}"))) << text;
        if (text != id)
            continue;
        found = true;
        EXPECT_EQ(requestInteger(&probe, "root"), 1);
        EXPECT_EQ(requestInteger(&probe, "weak"), 0);
        const JsonItem* children = requestMember(&probe, "child");
        ASSERT_NE(children, nullptr);
        ASSERT_EQ(jsonChildCount(children), 3);
        std::vector<uint64_t> order;
        for (const JsonEntry* child = children->child; child; child = child->next) {
            JsonEntry childProbe{nullptr, nullptr, child->item, 0};
            std::string target;
            ASSERT_TRUE(requestText(&childProbe, "id", target));
            order.push_back(std::strtoull(target.c_str(), nullptr, 16));
            EXPECT_EQ(requestInteger(&childProbe, "ref"), 1);
        }
        EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
    }
    // The checks on the children run only for the holder's entry; without this one, a graph that
    // left the holder out would skip them unnoticed.
    EXPECT_TRUE(found);
}

TEST_F(InspectHeap, StatisticsCarryTheFixedSizesAndLiveCounters) {
    Cell a;
    newNode(collector, a);
    Array* array = runtime.newArray();
    {
        ParsedJson stats(heapStatisticsBody(runtime));
        EXPECT_EQ(requestInteger(stats.root, "error"), 0);
        EXPECT_EQ(requestInteger(stats.root, "cxs"), 2408);
        EXPECT_EQ(requestInteger(stats.root, "ac"), 1);
        EXPECT_GE(requestInteger(stats.root, "ss"), 184);
        std::string heap;
        EXPECT_TRUE(requestText(stats.root, "heap", heap));
        EXPECT_EQ(heap, "0");
        // Compared with the live counter because other strings may exist in the process; it holds
        // only while no runtime string is made or freed between the two reads.
        EXPECT_EQ(requestInteger(stats.root, "ts"), stringBytesInUse.load());
    }
    array->dropExternal();
}

} // namespace
} // namespace mrvm::test
