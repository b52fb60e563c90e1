// Debugger value rendering: the scalar table, long-string thumbs, array
// and container windows, container summaries, the object-id table and the
// watch-name order.
#include "debug/view_render.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../natives/data/collection_test_support.h"
#include "debug/view_frames.h"
#include "debug/view_support.h"
#include "natives/data/json/json_items.h"
#include "natives/data/json/json_text.h"

namespace mrvm::test {
namespace {

// The members of a rendering as a parsed object; fails when they are not JSON.
struct Rendering {
    // Renders the cell at once and keeps the type and the members as text, with the parsed form
    // beside them. The defaults of -1 ask for no window, and start and end reach only the full
    // renderer. The cell is taken by reference because its address serves as its object id.
    Rendering(const RenderScope& scope, const Value& cell, bool brief, int64_t start = -1, int64_t end = -1,
              const CellHolder& holder = {}) {
        if (brief)
            renderValueBrief(scope, cell, holder, type, members);
        else
            renderValueFull(scope, cell, holder, type, members, false, start, end);
        // The renderers write bare members without braces, which are added here to make an object;
        // empty members become {} and still parse.
        root = jsonParseText(("{" + members + "}").c_str());
        // The JSON core refuses an escaped zero; such members are checked as text.
        EXPECT_TRUE(root || members.find("\\u0000") != std::string::npos) << members;
    }
    ~Rendering() {
        if (root)
            jsonRelease(root);
    }
    // An absent key gives an empty text, so tests that must tell the two apart use requestMember
    // or search members directly.
    std::string text(const char* key) const {
        std::string out;
        requestText(root, key, out);
        return out;
    }
    // The `key` texts of the entries of the "value" list ("" where absent).
    std::vector<std::string> listed(const char* key = "index") const {
        // Each entry keeps its place, with an empty text where the key is missing, so the size of
        // the answer is the number of entries in the list.
        std::vector<std::string> out;
        const JsonItem* list = requestMember(root, "value");
        for (const JsonEntry* entry = list ? list->child : nullptr; entry; entry = entry->next) {
            JsonEntry probe{nullptr, nullptr, entry->item, 0};
            std::string text;
            requestText(&probe, key, text);
            out.push_back(text);
        }
        return out;
    }
    std::vector<std::string> indexes() const { return listed("index"); }
    std::string type, members;
    // Owned by this object; stays null when the members hold an escaped zero, and then only the
    // text in members can be checked.
    JsonEntry* root = nullptr;
};

// Sets the raw payload bits under any tag, including tags that have no rendering. A narrower type
// reads only its own part: 0xFFFF as a short shows as -1.
Value scalar(ValueTag tag, uint64_t bits) {
    Value cell{};
    cell.tag = tag;
    cell.payload.bits = bits;
    return cell;
}

Value floatCell(float f) {
    Value cell{};
    cell.tag = kTagFloat;
    cell.payload.f32 = f;
    return cell;
}

Value doubleCell(double d) {
    Value cell{};
    cell.tag = kTagDouble;
    cell.payload.f64 = d;
    return cell;
}

// Integers show their signed value and their bits in hex. The char 0x142 shows its low byte 0x42
// as B, then 0142 and 322. With kQuillon set, a double has 15 fixed decimals, otherwise up to 17
// significant digits; -0x1p400 takes 121 digits before the point in the fixed form, so the text
// must not be cut to a small buffer. The space after a float or double is part of the text.
TEST(InspectRender, ScalarsFollowTheTable) {
    struct Case {
        Value cell;
        const char* type;
        std::string value;
    } cases[] = {
        {scalar(kTagEmpty, 0), "/", "Uninitialized"},
        {scalar(kTagByte, 0x41), "byte", "0x41 [65] 'A'"},
        {scalar(kTagByte, 0), "byte", std::string("0x00 [0] '\0'", 12)},
        {scalar(kTagChar, 0x142), "char", "B [0142] [322]"},
        {scalar(kTagShort, 0xFFFF), "short", "-1 [FFFF]"},
        {scalar(kTagInt, 0xFFFFFFFF), "int", "-1 [0xFFFFFFFF]"},
        {scalar(kTagMarker, 7), "int", "7 [0x7]"},
        {scalar(kTagLong, uint64_t{1} << 32), "long", "4294967296 [0x100000000]"},
        {scalar(kTagLong, ~uint64_t{0}), "long", "-1 [0xFFFFFFFFFFFFFFFF]"},
        {floatCell(1.5f), "float", kQuillon ? "1.500000 " : "1.5 "},
        {doubleCell(0.1), "double", kQuillon ? "0.100000000000000 " : "0.10000000000000001 "},
        {doubleCell(-0x1p400), "double",
         kQuillon ? "-25822498780869085896559191720030118743297057928292235128306593565406476220168411946296453532"
                    "80137831435903171972747493376.000000000000000 "
                  : "-2.5822498780869086e+120 "},
        {scalar(kTagBool, 1), "bool", "true"},
        {scalar(kTagBool, 0), "bool", "false"},
        {scalar(kTagString, 0), "String", "nilptr"},
        {scalar(kTagObject, 0), "/", "Uninitialized"},
    };
    // An empty scope is enough here: scalars and null references need neither the runtime nor an
    // id table.
    for (const Case& c : cases) {
        Rendering r(RenderScope{}, c.cell, false);
        EXPECT_EQ(r.type, c.type);
        EXPECT_EQ(requestInteger(r.root, "valuetype"), 0);
        if (c.value.find('\0') == std::string::npos)
            EXPECT_EQ(r.text("value"), c.value) << r.members;
        else  // the JSON core refuses an escaped zero: check the text written
            EXPECT_NE(r.members.find(R"("0x00 [0] '\u0000'")"), std::string::npos) << "escaped, not cut";
    }
    // A tag without a rendering leaves both the type and the members empty instead of writing a
    // placeholder.
    Rendering nothing(RenderScope{}, scalar(ValueTag(13), 0), false);
    EXPECT_EQ(nothing.type, "");
    EXPECT_EQ(nothing.members, "");
}

TEST(InspectRender, LongStringsShowAThumbAndAnIdShortOnesInFull) {
    // The replacement swaps two bytes for two, so the length stays 300 and the new character takes
    // bytes 63 and 64. A thumb limit of 64 bytes would split it, which is why 63 are expected.
    std::string text(300, 'x');
    text.replace(63, 2, "\xC3\xA9");  // a character across byte 64
    Value cell{};
    cell.setString(text.data(), text.size());
    ObjectIdTable ids;
    {
        // The id handed out is the cell's address in decimal, and the table records the holder
        // given here under it, with thread 7 and stop 1. The lookup below must return exactly
        // these.
        Rendering brief(RenderScope{nullptr, &ids}, cell, true, -1, -1, CellHolder{nullptr, 7, 1});
        EXPECT_EQ(brief.type, "String");
        EXPECT_EQ(brief.text("thumb"), text.substr(0, 63)) << "cut before the character that crosses byte 64";
        EXPECT_EQ(brief.text("object_id"), std::to_string(reinterpret_cast<uintptr_t>(&cell)));
        CellHolder holder;
        ASSERT_TRUE(ids.find(reinterpret_cast<uintptr_t>(&cell), holder));
        EXPECT_EQ(holder.threadId, 7u);
        EXPECT_EQ(holder.stopSerial, 1u);
        // The full rendering shows all 300 bytes and works without an id table.
        Rendering full(RenderScope{}, cell, false);
        EXPECT_EQ(full.text("value"), text);
    }
    Value shortText{};
    shortText.setString("abc", 3);
    // A short string appears under value even when brief, and it gets no object_id because nothing
    // is left to fetch later.
    Rendering brief(RenderScope{}, shortText, true);
    EXPECT_EQ(brief.text("value"), "abc");
    EXPECT_EQ(requestMember(brief.root, "object_id"), nullptr);
    cell.clear();
    shortText.clear();
}

using InspectRenderArrays = ClassesTest;

// The end of a window is exclusive: 10 to 20 lists elements 10 to 19. A reversed window such as 20
// to 10 runs from its start to the end of the array, 20 to 29; 25 to 40 is clipped to the five
// elements that exist; -1, -1 lists all 30.
TEST_F(InspectRenderArrays, WindowsListTheirElementsAndForgedCellsAreRefused) {
    ArrayRef array(newArray());
    ASSERT_TRUE(array->initEmpty(context, kTagInt, 30));
    for (int i = 0; i < 30; i++)
        static_cast<int32_t*>(array->storage)[i] = i;
    Value cell{};
    cell.setObject(array.get());
    struct Case {
        int64_t start, end;
        int64_t first, count;
    } cases[] = {{10, 20, 10, 10}, {20, 10, 20, 10}, {-1, -1, 0, 30}, {25, 40, 25, 5}};
    for (const Case& c : cases) {
        Rendering r(RenderScope{&runtime, nullptr}, cell, false, c.start, c.end);
        EXPECT_EQ(r.type, "int[]");
        EXPECT_EQ(r.text("length"), "30");
        EXPECT_EQ(requestInteger(r.root, "valuetype"), 2);
        std::vector<std::string> indexes = r.indexes();
        // This must be an ASSERT, because front() and back() below are undefined on an empty list.
        ASSERT_EQ(int64_t(indexes.size()), c.count) << c.start << "-" << c.end;
        EXPECT_EQ(indexes.front(), std::to_string(c.first));
        EXPECT_EQ(indexes.back(), std::to_string(c.first + c.count - 1));
    }
    Rendering brief(RenderScope{&runtime, nullptr}, cell, true);
    EXPECT_EQ(brief.text("length"), "30");
    EXPECT_TRUE(brief.indexes().empty());

    ArrayRef strings(newArray());
    ASSERT_TRUE(strings->initEmpty(context, kTagString, 2));
    // Membership is decided by address. Cell 2 lies just past the two cells of the array, and its
    // address is only formed here, without reading the cell. The int array fails for another
    // reason: its storage holds plain 4-byte values, so no address in it is a cell.
    EXPECT_TRUE(cellBelongsTo(strings.get(), &strings->cells()[1]));
    EXPECT_FALSE(cellBelongsTo(strings.get(), &strings->cells()[2])) << "one past the length";
    EXPECT_FALSE(cellBelongsTo(array.get(), &cell)) << "raw arrays hold no cells";
    EXPECT_FALSE(cellBelongsTo(strings.get(), &cell));
    cell.clear();
}

using InspectRenderContainers = CollectionsTest;

// A /Map of three pairs: a window lists the pairs it covers; one that runs
// past the end, or is reversed, lists from its start to the end.
TEST_F(InspectRenderContainers, MapWindowsListTheirPairs) {
    Value& map = newMap();
    // The keys go in as 3, 1, 2, so that the last check, which expects key 2 in pair 1, shows that
    // pairs are numbered in key order and not in order of insertion.
    for (int32_t key : {3, 1, 2})
        ASSERT_EQ(call(mapNatives, map::put, map, Call().i(key).i(key * 10)), "");
    struct Case {
        int64_t start, end;
        std::vector<std::string> pairs;
    } cases[] = {
        {0, 5, {"pair 0", "pair 1", "pair 2"}},
        {1, 2, {"pair 1"}},
        {2, 1, {"pair 2"}},
        {-1, 2, {"pair 0", "pair 1", "pair 2"}},
    };
    // The case -1, 2 shows that a negative start drops the window altogether: the end of 2 is
    // ignored and all three pairs are listed.
    for (const Case& c : cases) {
        Rendering r(RenderScope{&runtime, nullptr}, map, false, c.start, c.end);
        EXPECT_EQ(requestInteger(r.root, "valuetype"), 2) << r.members;
        std::vector<std::string> pairs = r.indexes();
        // The value list also holds entries without an index, which come back as empty texts.
        // Removing them leaves the pairs in their order.
        pairs.erase(std::remove(pairs.begin(), pairs.end(), ""), pairs.end());
        EXPECT_EQ(pairs, c.pairs) << c.start << "-" << c.end;
    }
    Rendering middle(RenderScope{&runtime, nullptr}, map, false, 1, 2);
    EXPECT_NE(middle.members.find(R"({"name":"key","type":"int","value":"2 [0x2]")"), std::string::npos)
        << "pair 1 holds the second key in order: " << middle.members;
}

// Without a window a /Vector shows a summary with its length and the id of
// its cell, not its elements; with one it lists them.
TEST_F(InspectRenderContainers, UnwindowedVectorsShowASummary) {
    Value& vector = newVector();
    for (int32_t element : {7, 8, 9})
        ASSERT_EQ(call(vectorNatives, vector::add, vector, Call().i(element)), "");
    ObjectIdTable ids;
    // With both ends at -1 the valuetype is 1 and the elements stay out; the windowed listing
    // below has valuetype 2. The text compared next has the length as a number but the id as a
    // quoted string.
    Rendering summary(RenderScope{&runtime, &ids}, vector, false, -1, -1, CellHolder{nullptr, 5, 1});
    EXPECT_EQ(summary.type, "Vector");
    EXPECT_EQ(requestInteger(summary.root, "valuetype"), 1);
    std::string id = std::to_string(reinterpret_cast<uintptr_t>(&vector));
    EXPECT_NE(summary.members.find(R"({"name":"container","type":"Vector","valuetype":2,"length":3,"object_id":")" +
                                   id + "\"}"),
              std::string::npos)
        << summary.members;
    CellHolder holder;
    EXPECT_TRUE(ids.find(reinterpret_cast<uintptr_t>(&vector), holder)) << "the summary's id is handed out";
    EXPECT_EQ(summary.indexes(), std::vector<std::string>({"", ""})) << "the summary and the peer field alone";

    // Of the window 1 to 5 only elements 1 and 2 exist. A vector writes its index as a number, not
    // as text, so the check searches members instead of using indexes().
    Rendering listing(RenderScope{&runtime, nullptr}, vector, false, 1, 5);
    EXPECT_EQ(requestInteger(listing.root, "valuetype"), 2);
    EXPECT_NE(listing.members.find(R"({"index":1,"type":"int","value":"8 [0x8]")"), std::string::npos)
        << listing.members;
    EXPECT_EQ(listing.members.find(R"("index":0)"), std::string::npos) << "before the window";
}

// A /List names its elements by node; its windows clip as a map's do.
TEST_F(InspectRenderContainers, ListWindowsNameTheirNodes) {
    Value& list = newList();
    for (int32_t element : {5, 6, 7})
        ASSERT_EQ(call(listNatives, list::add, list, Call().i(element)), "");
    struct Case {
        int64_t start, end;
        std::vector<std::string> nodes;
    } cases[] = {
        {0, 5, {"Node 0", "Node 1", "Node 2"}},
        {1, 2, {"Node 1"}},
        {2, 1, {"Node 2"}},
        {-1, 2, {"Node 0", "Node 1", "Node 2"}},
    };
    for (const Case& c : cases) {
        Rendering r(RenderScope{&runtime, nullptr}, list, false, c.start, c.end);
        EXPECT_EQ(requestInteger(r.root, "valuetype"), 2) << r.members;
        // Nodes are numbered by position from 0, and as with the map, entries without an index are
        // dropped before comparing.
        std::vector<std::string> nodes = r.indexes();
        nodes.erase(std::remove(nodes.begin(), nodes.end(), ""), nodes.end());
        EXPECT_EQ(nodes, c.nodes) << c.start << "-" << c.end;
    }
    Rendering summary(RenderScope{&runtime, nullptr}, list, false);
    // The expected text stops after the length, so the check does not depend on what follows when
    // the scope has no id table.
    EXPECT_NE(summary.members.find(R"({"name":"container","type":"List","valuetype":2,"length":3,)"),
              std::string::npos)
        << summary.members;
}

// A merle class derived from /Vector shows as its base does: the nearest
// class with a view lists its elements, and the cells it holds are found.
TEST_F(InspectRenderContainers, DerivedClassesShowThroughTheirBasesView) {
    Class* stack = define("/Stack", kTagObject, 1);
    static Value parentCell{};  // outlives the objects the fixture finalizes after the test
    parentCell.tag = kTagObject;
    parentCell.payload.object = vectorClass;  // not counted: the registry holds the class
    // The link to the base goes through a cell, not straight to a class; following it from /Stack
    // leads to the class whose view lists the elements.
    stack->superCell = &parentCell;
    // The object is made with the vector's natives, so its peer is a VectorData and both
    // vector::add and the peer access below work on it.
    Value& derived = make(stack, vectorNatives);
    for (int32_t element : {4, 5})
        ASSERT_EQ(call(vectorNatives, vector::add, derived, Call().i(element)), "");

    // The rendering keeps the object's own class name, Stack, while the container entry inside it
    // names the class whose view is used, Vector.
    Rendering summary(RenderScope{&runtime, nullptr}, derived, false);
    EXPECT_EQ(summary.type, "Stack");
    EXPECT_NE(summary.members.find(R"({"name":"container","type":"Vector","valuetype":2,"length":2,)"),
              std::string::npos)
        << summary.members;
    Rendering listing(RenderScope{&runtime, nullptr}, derived, false, 1, 2);
    EXPECT_EQ(requestInteger(listing.root, "valuetype"), 2);
    EXPECT_NE(listing.members.find(R"({"index":1,"type":"int","value":"5 [0x5]")"), std::string::npos)
        << listing.members;

    // The elements live in the peer's own storage, outside any runtime array, so copyHeldCell has
    // to find them through the view. Item 1 holds the 5 added second; item 2 is refused because
    // the count is 2.
    const Value* items = peer<VectorData>(derived)->items;
    ValueCell copy;
    EXPECT_TRUE(copyHeldCell(derived.payload.object, &items[1], copy));
    EXPECT_EQ(copy.tag, kTagInt);
    EXPECT_EQ(copy.payload.i32, 5);
    ValueCell none;
    EXPECT_FALSE(copyHeldCell(derived.payload.object, &items[2], none)) << "past the count";
}

using InspectObjectIds = ClassesTest;

TEST_F(InspectObjectIds, HeldCellsCountTheirHolderUntilTheTableEmpties) {
    ArrayRef array(newArray());
    ASSERT_TRUE(array->initEmpty(context, kTagString, 2));
    ObjectIdTable ids;
    // Taken as a baseline because the array may already be counted by its ArrayRef; only the
    // change matters.
    uint32_t before = array->externalCount();
    // Registering the same cell twice must add one count, not two, since clear() gives back just
    // one and the array would otherwise never be freed.
    ids.registerCell(&array->cells()[0], CellHolder{array.get(), 0, 0});
    ids.registerCell(&array->cells()[0], CellHolder{array.get(), 0, 0});
    EXPECT_EQ(array->externalCount(), before + 1) << "one count per recorded cell";
    CellHolder found;
    EXPECT_FALSE(ids.find(12345, found)) << "an id never handed out";
    EXPECT_TRUE(ids.find(reinterpret_cast<uintptr_t>(&array->cells()[0]), found));
    EXPECT_EQ(found.object, array.get());
    ids.clear();
    EXPECT_EQ(array->externalCount(), before);
    EXPECT_FALSE(ids.find(reinterpret_cast<uintptr_t>(&array->cells()[0]), found));

    // Each report of a thread starts a new stop with another serial, so a holder recorded with the
    // old serial can be recognised as stale. A thread that never reported has serial 0.
    ids.threadReported(9);
    uint64_t serial = ids.stopSerial(9);
    ids.threadReported(9);
    EXPECT_NE(ids.stopSerial(9), serial) << "a resumed thread is in another stop";
    EXPECT_EQ(ids.stopSerial(10), 0u);
}

TEST(InspectObjectIdCapacity, OldestEntriesGoFirst) {
    ObjectIdTable ids;
    // The vector gets its full size before any cell is registered, because ids are addresses and
    // growing it would move the cells. Two more than the capacity push out exactly the two oldest,
    // 0 and 1, and cell 2 becomes the oldest one kept.
    std::vector<Value> cells(ObjectIdTable::kCapacity + 2);
    for (Value& cell : cells)
        ids.registerCell(&cell, CellHolder{nullptr, 1, 1});
    CellHolder found;
    EXPECT_FALSE(ids.find(reinterpret_cast<uintptr_t>(&cells[0]), found));
    EXPECT_FALSE(ids.find(reinterpret_cast<uintptr_t>(&cells[1]), found));
    EXPECT_TRUE(ids.find(reinterpret_cast<uintptr_t>(&cells[2]), found));
    EXPECT_TRUE(ids.find(reinterpret_cast<uintptr_t>(&cells.back()), found));
}

// Length counts in bytes, so the two-byte C3 A9 sorts with ab and zz and comes after them, as C3
// is above 7A when bytes compare unsigned. The second b is dropped, leaving six names.
TEST(InspectWatchNames, ShorterNamesFirstThenBytes) {
    StringSet names;
    for (const char* name : {"count", "b", "zz", "a", "ab", "b", "\xC3\xA9"})
        names.insert(name);
    std::vector<std::string> order(names.begin(), names.end());
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "ab", "zz", "\xC3\xA9", "count"}));
}

} // namespace
} // namespace mrvm::test
