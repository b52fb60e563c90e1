/*
 * Checks the behaviour of tagged value cells and their helper routines: how text is stored and
 * shared, how object references are counted, how scalars convert, where addresses and fields sit,
 * and how text is formatted and re-encoded. A typical case fills a cell through a setter, applies
 * assign, a move or a clear, then compares tag, payload and flags with the reference counts on the
 * other side. The fixture-based cases also compare process-wide counters of string blocks, string
 * bytes and live nodes with values taken beforehand, so a leaked or doubly released item shows up
 * as a difference. Object counts come in two kinds, external for a cell without an owner and owned
 * for a field inside a holder, and the order of counting the new content before releasing the old
 * is what many cases pin down.
 */
#include "runtime/core/value.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <string>

#include "gc_test_support.h"
#include "runtime/core/strings.h"

namespace mrvm::test {
namespace {

// Takes the size from the cell rather than from a terminator, and turns the null string into an
// empty std::string, so a test can call it on either form.
std::string textOf(const Value& cell) {
    return cell.payload.text ? std::string(cell.payload.text, cell.length) : std::string();
}

// Needs a counted text: the count is found from the text pointer through the block it lies in. A
// borrowed or null text has no such block, so check isBorrowedText() first where the cell may hold
// one.
int32_t shareCountOf(const Value& cell) {
    return StringPayload::of(cell.payload.text)->shareCount.load();
}

// ---------------------------------------------------------------------------
// Strings

using ValueStrings = RuntimeTest;

// Cells built with `{}` in reused memory (pool blocks, stack slots) must
// not keep stale payload bytes: a stale text pointer would be released.
TEST(ValueCell, EmptyBracesZeroTheWholePayload) {
    alignas(Value) unsigned char memory[sizeof(Value)];
    // The fill pattern matters: in memory that happened to be zero already, the checks below would
    // pass even if `{}` left part of the cell untouched.
    std::memset(memory, 0xA5, sizeof memory);
    Value* cell = new (memory) Value{};
    EXPECT_EQ(cell->tag, kTagEmpty);
    EXPECT_EQ(cell->payload.bits, 0u);
    EXPECT_EQ(cell->owner, nullptr);
}

TEST_F(ValueStrings, SetStringCopiesIntoACountedBlock) {
    Cell cell;
    const char text[] = "hello";
    cell.setString(text, 5);
    EXPECT_EQ(cell.tag, kTagString);
    EXPECT_FALSE(cell.isBorrowedText());
    EXPECT_NE(cell.payload.text, text);
    EXPECT_EQ(textOf(cell), "hello");
    EXPECT_EQ(cell.payload.text[5], 0) << "terminated";
    EXPECT_EQ(shareCountOf(cell), 1);
    // Five characters make a block of 22 bytes, and the byte counter below must grow by the same
    // 22, so the size recorded in the block and the global accounting agree.
    EXPECT_EQ(StringPayload::of(cell.payload.text)->blockSize, 5 + 17);
    EXPECT_EQ(stringBytesInUse.load(), stringBytesBefore + 22);
    EXPECT_EQ(stringBlocksInUse.load(), stringBlocksBefore + 1);
}

TEST_F(ValueStrings, SetStringFromASliceOfItsOwnText) {
    Cell cell;
    cell.setString("hello world", 11);
    // The source lies inside the block that this call replaces. The new text has to be copied out
    // before the old block is released, otherwise "world" would be read from freed memory.
    cell.setString(cell.payload.text + 6, 5);
    EXPECT_EQ(textOf(cell), "world");
    EXPECT_EQ(stringBlocksInUse.load(), stringBlocksBefore + 1) << "the old block is gone";
}

// A text past what a string value holds is refused without reading it
// (the bytes given are far shorter) and the cell keeps its text; one that
// fits is stored as setString stores it.
TEST_F(ValueStrings, TrySetStringRefusesATextTooLongAndKeepsTheCell) {
    Cell cell;
    cell.setString("kept", 4);
    EXPECT_FALSE(cell.trySetString("x", kMaxStringLength + 1));
    EXPECT_EQ(textOf(cell), "kept");
    // The refused call neither took a block for the new text nor gave back the one holding "kept".
    EXPECT_EQ(stringBlocksInUse.load(), stringBlocksBefore + 1);
    EXPECT_TRUE(cell.trySetString("fits", 4));
    EXPECT_EQ(textOf(cell), "fits");
    EXPECT_EQ(StringPayload::of(cell.payload.text)->blockSize, 4 + 17);
    // Still one block above the starting value: "fits" got a block and the one of "kept" was
    // released.
    EXPECT_EQ(stringBlocksInUse.load(), stringBlocksBefore + 1);
}

// With a length of 0 the pointer alone selects the result: any given text becomes the shared empty
// text, a null pointer stays null. Both are tagged as strings and marked as borrowed, so no block
// is allocated and none has to be released later.
TEST_F(ValueStrings, ZeroLengthStringsAreBorrowedAndUncounted) {
    struct Case {
        const char* name;
        const char* bytes;
        const char* expectedText;
    };
    const Case cases[] = {
        {"text given: the shared empty text", "abc", emptyText},
        {"no text: the null string", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Cell cell;
        cell.setString("old content", 11);  // replaced content is released
        cell.setString(c.bytes, 0);
        EXPECT_EQ(cell.tag, kTagString);
        EXPECT_EQ(cell.length, 0u);
        EXPECT_TRUE(cell.isBorrowedText());
        EXPECT_EQ(cell.payload.text, c.expectedText);
        // Back at the starting value while the cell still holds its string: the block of "old
        // content" is gone and the zero-length one took none.
        EXPECT_EQ(stringBlocksInUse.load(), stringBlocksBefore);
    }
}

TEST_F(ValueStrings, SharedStringSurvivesOneClearAndCountersReturnAfterBoth) {
    Cell first, second;
    first.setString("shared", 6);
    // Gives the destination a scalar first, so the assign below replaces existing content instead
    // of filling a fresh cell.
    second.setInt(7);
    second.assign(first);
    EXPECT_EQ(second.payload.text, first.payload.text);
    EXPECT_EQ(shareCountOf(first), 2);
    EXPECT_EQ(stringBlocksInUse.load(), stringBlocksBefore + 1);

    // Takes the share count from 2 to 1. The block must outlive this because the second cell still
    // points at the same bytes; the clear of that cell below frees it and brings both counters
    // back.
    first.clear();
    EXPECT_EQ(first.tag, kTagEmpty);
    EXPECT_EQ(textOf(second), "shared");
    EXPECT_EQ(shareCountOf(second), 1);

    second.clear();
    EXPECT_EQ(stringBytesInUse.load(), stringBytesBefore);
    EXPECT_EQ(stringBlocksInUse.load(), stringBlocksBefore);
}

TEST_F(ValueStrings, BorrowedTextIsSharedWithoutCounting) {
    static const char literal[] = "literal";
    Cell borrowed, copy;
    borrowed.setBorrowedString(literal, 7);
    copy.assign(borrowed);
    EXPECT_EQ(copy.payload.text, literal);
    EXPECT_TRUE(copy.isBorrowedText());
    EXPECT_EQ(copy.length, 7u);
    EXPECT_EQ(stringBlocksInUse.load(), stringBlocksBefore);
    // The borrowed mark describes the text, so it leaves together with it. Address marks behave
    // differently and survive setInt, as the address mark test further down shows.
    copy.setInt(1);
    EXPECT_FALSE(copy.isBorrowedText()) << "taking a borrowed text out clears the mark";
}

TEST_F(ValueStrings, AssignToItselfMovesNoCount) {
    Cell cell;
    cell.setString("self", 4);
    // The cell holds the only share. Releasing the old content before sharing the new would take
    // the count from 1 to 0 and free the text that is about to be shared.
    cell.assign(cell);
    EXPECT_EQ(textOf(cell), "self");
    EXPECT_EQ(shareCountOf(cell), 1);
}

// ---------------------------------------------------------------------------
// Objects

using ValueObjects = RuntimeTest;

TEST_F(ValueObjects, AssignOfAHeldObjectToItselfMovesNoCount) {
    Cell cell;
    // newNode leaves the node with one external reference, held by the given cell. The counting
    // tests below start from that state.
    TestNode* node = newNode(collector, cell);
    cell.assign(cell);
    EXPECT_EQ(node->countsWord(), kOneExternal);
}

TEST_F(ValueObjects, SetObjectWithTheHeldObjectKeepsCountsAndNeverReleases) {
    Cell holderCell, cell;
    TestNode* holder = newNode(collector, holderCell);
    TestNode* node = newNode(collector, cell);

    cell.setObject(node);  // external: one count before, one after
    EXPECT_EQ(node->countsWord(), kOneExternal);

    // The same setter counts differently here: the field has the holder as its owner, so the
    // reference is an owned one, recorded in the holder's refs as well as on the node.
    holder->fields[0].setObject(node);
    cell.clear();  // now only the field holds it
    ASSERT_EQ(node->countsWord(), kOneOwned);
    // The riskiest form of the call, since the field holds the last reference. A release before
    // the new count would destroy the node while it is being stored.
    holder->fields[0].setObject(node);
    EXPECT_EQ(node->countsWord(), kOneOwned);
    // One entry with a count of 1: setting the same object again must add neither a second entry
    // nor a second count.
    EXPECT_EQ(holder->refs.nodeCount, 1u);
    EXPECT_EQ(holder->refs.countOf(node), 1);
    EXPECT_EQ(TestNode::live.load(), liveBefore + 2) << "the node was never released";
}

// A factory's one external reference passes to the cell: an external cell
// keeps it as its own, an owned cell counts the object under its owner and
// drops it. Either way the cell's release is the object's last.
TEST_F(ValueObjects, AdoptObjectTakesOverTheCreatorsReference) {
    Cell holderCell, made, old;
    TestNode* holder = newNode(collector, holderCell);
    for (bool owned : {false, true}) {
        SCOPED_TRACE(owned ? "owned cell" : "external cell");
        TestNode* target = newNode(collector, made);
        newNode(collector, old);  // the cell's old content, released as the object comes
        // Both rounds run the same checks on this reference. It names the holder's field in the
        // owned round and the ownerless cell `old` otherwise, and in both cases that cell is the
        // sole holder of the old node when adoptObject is called.
        Value& cell = owned ? holder->fields[0] : old;
        if (owned) {
            // Moves the old node into the field by counting it there first and then dropping the
            // external reference, so it stays alive in between.
            cell.assign(old);
            old.clear();
        }
        int64_t live = TestNode::live.load();
        // Emptied by hand and not with clear(), because clear() would release the reference that
        // adoptObject is meant to take over.
        made.tag = kTagEmpty;  // the creator's reference, held by no cell
        made.payload.object = nullptr;
        cell.adoptObject(target);
        EXPECT_EQ(target->countsWord(), owned ? kOneOwned : kOneExternal);
        EXPECT_EQ(TestNode::live.load(), live - 1) << "the old content was released";
        EXPECT_EQ(holder->refs.countOf(target), owned ? 1 : 0);
        cell.clear();
        EXPECT_EQ(TestNode::live.load(), live - 2) << "the cell held the last reference";
    }
}

TEST_F(ValueObjects, NullObjectSettersDiffer) {
    Cell cell, ownerCell;
    TestNode* owner = newNode(collector, ownerCell);

    cell.setInt(5);
    cell.setObject(nullptr);
    EXPECT_EQ(cell.tag, kTagEmpty) << "setObject without an object leaves the cell empty";

    // Stores a null object instead of emptying the cell: the tag says object, the payload is null,
    // and the given owner is recorded although there is nothing to count.
    cell.setOwnedObject(owner, nullptr);
    EXPECT_EQ(cell.tag, kTagObject);
    EXPECT_TRUE(cell.isNullObject());
    EXPECT_EQ(cell.owner, owner);
    // ownerCell is declared after cell and so goes out of scope first. Dropping the owner here
    // keeps the cell from naming an owner whose own cell is already gone.
    cell.owner = nullptr;
}

// The kind of reference follows the destination cell, not the source. The target goes from one
// external to one of each, then to two external and one owned, back to one owned alone, and is
// destroyed when the field lets go.
TEST_F(ValueObjects, OwnedAndExternalReferencesAreCountedWhereTheCellBelongs) {
    Cell holderCell, local;
    TestNode* holder = newNode(collector, holderCell);
    TestNode* target = newNode(collector, local);

    holder->fields[0].assign(local);
    EXPECT_EQ(target->ownedCount(), 1u);
    EXPECT_EQ(target->externalCount(), 1u);
    ASSERT_NE(holder->refs.countOf(target), 0);

    Cell copy;
    copy.assign(holder->fields[0]);  // a cell without owner: external
    EXPECT_EQ(target->externalCount(), 2u);

    copy.clear();
    local.clear();
    EXPECT_EQ(target->countsWord(), kOneOwned);
    holder->fields[0].clear();
    EXPECT_EQ(holder->refs.nodeCount, 0u);
    // The one node left above the starting value is the holder.
    EXPECT_EQ(TestNode::live.load(), liveBefore + 1) << "the last reference destroyed the target";
}

TEST_F(ValueObjects, LastOwnedReferenceEntersReleaseAsOneExternal) {
    Cell holderCell, local;
    TestNode* holder = newNode(collector, holderCell);
    TestNode* target = newNode(collector, local, /*finalizerDue=*/true);
    uint64_t wordInFinalizer = 0;
    // Records the count word while the finalizer runs; afterwards the target may be gone, so it
    // could not be read from the node later.
    target->onFinalize = [&](TestNode& self, Context*) { wordInFinalizer = self.countsWord(); };

    holder->fields[1].assign(local);
    local.clear();
    EXPECT_EQ(target->countsWord(), kOneOwned);
    // Drops the last owned reference. By the time the finalizer runs, that reference has become a
    // single external one, so the object is still counted while its own code executes and no
    // longer hangs on the holder.
    holder->fields[1].clear();
    EXPECT_EQ(wordInFinalizer, kOneExternal);
}

TEST_F(ValueObjects, OwnedObjectChangesOwnerWithTheOldReleasedUnderTheOldOwner) {
    Cell firstCell, secondCell, local;
    TestNode* first = newNode(collector, firstCell);
    TestNode* second = newNode(collector, secondCell);
    TestNode* target = newNode(collector, local);

    // An ownerless cell at first; setOwnedObject gives it an owner together with the object. The
    // external count of the target stays with `local` throughout.
    Cell cell;
    cell.setOwnedObject(first, target);
    EXPECT_EQ(target->ownedCount(), 1u);
    ASSERT_NE(first->refs.countOf(target), 0);

    // Same object, different owner. The old count must be taken off under `first` and the new one
    // entered under `second`; releasing under the new owner would leave a stale entry in the refs
    // of `first`.
    cell.setOwnedObject(second, target);
    EXPECT_EQ(target->ownedCount(), 1u);
    EXPECT_EQ(first->refs.countOf(target), 0);
    EXPECT_NE(second->refs.countOf(target), 0);
    // Order matters: clear() needs the owner to find the refs entry that goes with this reference,
    // and it leaves the owner in place, so the pointer is reset afterwards.
    cell.clear();
    cell.owner = nullptr;
}

TEST_F(ValueObjects, MoveFromCarriesTheOwnerAndNoCount) {
    Cell holderCell, local;
    TestNode* holder = newNode(collector, holderCell);
    TestNode* target = newNode(collector, local);
    holder->fields[0].assign(local);
    local.clear();

    Cell moved;
    moved.setString("released", 8);
    // The reference changes cells without being recounted, which works because the owner travels
    // with it: the entry in the holder's refs stays valid and the word stays at one owned.
    moved.moveFrom(holder->fields[0]);
    EXPECT_EQ(moved.owner, holder);
    EXPECT_EQ(moved.payload.object, target);
    EXPECT_EQ(target->countsWord(), kOneOwned);
    EXPECT_EQ(holder->fields[0].tag, kTagEmpty);
    EXPECT_EQ(holder->fields[0].owner, holder) << "the source keeps its owner";
    // The moved reference is still recorded under the holder, so it has to be released before the
    // owner is taken off the cell.
    moved.clear();
    moved.owner = nullptr;
}

// Copying an object into an owned cell over each kind of old content: the
// cell ends as the copy with the old content released, its address marks
// kept, and exactly one owned reference to the new object counted under the
// cell's owner, the old one (even when it is the same object) released under it.
TEST_F(ValueObjects, AssignOfAnObjectOverEachKindOfContent) {
    enum class Old { empty, integer, markedLong, nullObject, text, otherObject, sameObject };
    const struct {
        Old old;
        const char* name;
        // Whole flags byte expected after the assignment. Of the seven rows, the marked long alone
        // leaves something behind, its cell-address mark.
        uint8_t flagsAfter;
    } cases[] = {
        {Old::empty, "empty", 0},
        {Old::integer, "int", 0},
        {Old::markedLong, "long with a cell-address mark", kFlagCellAddress},
        {Old::nullObject, "null object", 0},
        {Old::text, "counted text", 0},
        {Old::otherObject, "another object", 0},
        {Old::sameObject, "the same object", 0},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        Cell holderCell, targetCell, otherCell;
        TestNode* holder = newNode(collector, holderCell);
        TestNode* target = newNode(collector, targetCell);
        TestNode* other = newNode(collector, otherCell);
        int32_t variable = 0;
        Value& field = holder->fields[0];
        switch (row.old) {
        case Old::empty: break;
        case Old::integer: field.setInt(7); break;
        case Old::markedLong: field.setAddress(&variable, true); break;
        // setObject(nullptr) leaves the cell empty, so the tag is put on afterwards to get a null
        // object.
        case Old::nullObject: field.setObject(nullptr); field.tag = kTagObject; break;
        case Old::text: field.setString("old text", 8); break;
        case Old::otherObject: field.assign(otherCell); break;
        case Old::sameObject: field.assign(targetCell); break;
        }
        otherCell.clear();  // a field holding it is now its only reference
        const int64_t liveBeforeAssign = TestNode::live.load();

        field.assign(targetCell);

        EXPECT_EQ(field.tag, kTagObject);
        EXPECT_EQ(field.payload.object, target);
        EXPECT_EQ(field.length, 0u);
        EXPECT_EQ(field.flags, row.flagsAfter);
        EXPECT_EQ(field.owner, holder);
        EXPECT_EQ(target->ownedCount(), 1u);
        // The remaining external reference is the one in targetCell, the source of the assignment.
        EXPECT_EQ(target->externalCount(), 1u);
        // For the row with the same object this is also 1: the new reference is counted and the
        // old one taken off, so a result of 2 or 0 would mean that one half was missed.
        EXPECT_EQ(holder->refs.countOf(target), 1);
        EXPECT_EQ(holder->refs.countOf(other), 0) << "the old object's entry goes";
        EXPECT_EQ(holder->refs.nodeCount, 1u);
        EXPECT_EQ(TestNode::live.load(), liveBeforeAssign - (row.old == Old::otherObject ? 1 : 0))
            << "another object held only by the field is destroyed by the assignment";
        EXPECT_EQ(stringBlocksInUse.load(), stringBlocksBefore) << "an old text is released";
        field.clear();
    }
}

// The contents a cell can hold, for the tests that pair an old and a new one.
enum class Content { empty, integer, markedLong, nullObject, countedText, borrowedText, object };

// Serves as both axes of the pair tests: a row added here is tried as old content and as new
// content in each kind of cell, and needs a matching case in fill().
constexpr struct {
    Content content;
    const char* name;
} kContents[] = {
    {Content::empty, "empty"},
    {Content::integer, "int"},
    {Content::markedLong, "long with a cell-address mark"},
    {Content::nullObject, "null object"},
    {Content::countedText, "counted text"},
    {Content::borrowedText, "borrowed text"},
    {Content::object, "object"},
};

// Where an assigned cell belongs: no owner, or a holder's field changed
// under the holder's lock or by its sole writer.
struct CellKind {
    bool owned;
    // Takes effect through the holder, so it goes together with `owned`; the table below has no
    // external row that sets it.
    bool soleWriter;
    const char* name;
};
constexpr CellKind kCellKinds[] = {
    {false, false, "external cell"},
    {true, false, "owned cell, locked"},
    {true, true, "owned cell, sole writer"},
};

// Writes `content` into `cell`; an object is `object`, counted as the cell's.
void fill(Value& cell, Content content, gcObject* object, int32_t* variable) {
    switch (content) {
    case Content::empty: cell.clear(); break;
    case Content::integer: cell.setInt(7); break;
    case Content::markedLong: cell.setAddress(variable, true); break;
    // Uses the cell's present owner, so an owned field stays owned. setObject(nullptr) would give
    // an empty cell and duplicate another row.
    case Content::nullObject: cell.setOwnedObject(cell.owner, nullptr); break;
    case Content::countedText: cell.setString("some text", 9); break;
    case Content::borrowedText: cell.setBorrowedString("borrowed", 8); break;
    case Content::object: cell.setObject(object); break;
    }
}

// A cell of one kind holding `old` and a source cell holding `next`. The
// cell's old object is the assigned one itself, or another object the cell
// holds alone (its finalizer due when asked).
struct AssignScene {
    // These cells come before the pointers on purpose: members are initialised in declaration
    // order, and the constructor's initialisers hand the cells to newNode while setting the
    // pointers below.
    Cell holderCell, keptCell, oldCell, externalCell, source;
    int32_t variable = 0;
    TestNode* holder;
    TestNode* assigned;
    // The same node as `assigned` when the old object is the new one. It is alive after
    // construction in that case or when the old content is an object; otherwise the constructor
    // has already let it go.
    TestNode* replaced;
    // Bound once to the holder's first field or to externalCell, so the tests need no branch of
    // their own for the kind of cell.
    Value& cell;

    AssignScene(Collector& collector, const CellKind& kind, bool oldIsNew, bool finalizerDue, Content old,
                Content next)
        : holder(newNode(collector, holderCell)),
          assigned(newNode(collector, keptCell)),
          replaced(oldIsNew ? assigned : newNode(collector, oldCell, finalizerDue)),
          cell(kind.owned ? holder->fields[0] : static_cast<Value&>(externalCell)) {
        // Comes before the fills, so the first write to the field already happens under the
        // sole-writer rule.
        if (kind.soleWriter)
            holder->keepTreeToThisThread();
        fill(cell, old, replaced, &variable);
        // Leaves the cell as the sole holder of `replaced`. If the old content is no object,
        // nothing else holds that node and it is destroyed here, which is why the tests read the
        // live count after building the scene. With the same object on both sides oldCell was
        // never filled and this does nothing.
        oldCell.clear();
        // Adds a second external reference to `assigned` when the new content is an object; the
        // first is held by keptCell.
        fill(source, next, assigned, &variable);
    }
};

// Every pair of old and new content, in every kind of cell: the cell ends
// as a copy of the source (its own address marks kept, a text shared), the
// new object counted once where the cell belongs, the old content released,
// and an object the cell held alone destroyed. The old object is another
// object, or the one being assigned. Assigning the cell to itself then
// changes nothing.
TEST_F(ValueObjects, AssignOfEveryNewContentOverEveryOldContent) {
    // Each kind of cell gets 50 cases: 7 old contents times 7 new ones, plus one where an object
    // is assigned over itself. With three kinds that makes 150.
    for (const auto& kind : kCellKinds) {
        for (const auto& old : kContents) {
            for (bool oldIsNew : {false, true}) {
                // The flag has a meaning only when both sides are objects; the other combinations
                // would repeat cases already covered.
                if (oldIsNew && old.content != Content::object)
                    continue;
                for (const auto& next : kContents) {
                    if (oldIsNew && next.content != Content::object)
                        continue;
                    SCOPED_TRACE(std::string(kind.name) + ": " + next.name + " over " +
                                 (oldIsNew ? "the same object" : old.name));
                    AssignScene scene(collector, kind, oldIsNew, false, old.content, next.content);
                    TestNode *holder = scene.holder, *assigned = scene.assigned;
                    Value &cell = scene.cell, &sourceCell = scene.source;
                    // Has to be read before the assignment, since the expected marks are built
                    // from what the cell carried earlier.
                    const uint8_t oldFlags = cell.flags;
                    const int32_t blocksBefore = stringBlocksInUse.load();
                    const int64_t live = TestNode::live.load();
                    // The scene leaves the cell as the sole holder of the old object, so replacing
                    // it must destroy that node, unless it is the one being assigned.
                    const bool replacedGoes = old.content == Content::object && !oldIsNew;
                    const bool holdsObject = next.content == Content::object;

                    cell.assign(sourceCell);

                    EXPECT_EQ(cell.tag, sourceCell.tag);
                    EXPECT_EQ(cell.payload.bits, sourceCell.payload.bits);
                    EXPECT_EQ(cell.length, sourceCell.length);
                    EXPECT_EQ(cell.owner, kind.owned ? holder : nullptr);
                    // Marks accumulate: those of the cell stay and a long source adds its own. An
                    // int over a marked long therefore keeps the cell-address mark, a marked long
                    // over an int gains it, and an int over an int ends with none.
                    EXPECT_EQ(cell.flags & kAddressFlags,
                              (oldFlags | (sourceCell.tag == kTagLong ? sourceCell.flags : 0)) & kAddressFlags);
                    if (cell.tag == kTagString) {
                        EXPECT_EQ(cell.isBorrowedText(), sourceCell.isBorrowedText());
                    }
                    if (next.content == Content::countedText) {
                        // The source and the cell, sharing one block.
                        EXPECT_EQ(shareCountOf(cell), 2);
                    }
                    // A counted text as new content adds no block because it is shared. With
                    // counted text on both sides there are two blocks before the assignment and
                    // one after it.
                    EXPECT_EQ(stringBlocksInUse.load(), blocksBefore - (old.content == Content::countedText ? 1 : 0));
                    EXPECT_EQ(TestNode::live.load(), live - (replacedGoes ? 1 : 0));
                    EXPECT_EQ(assigned->ownedCount(), kind.owned && holdsObject ? 1u : 0u);
                    // keptCell accounts for 1 in each case. An object as new content adds the
                    // source for 2, and an external cell adds itself for 3, while an owned cell is
                    // counted in ownedCount instead.
                    EXPECT_EQ(assigned->externalCount(), holdsObject ? (kind.owned ? 2u : 3u) : 1u)
                        << "held by its own cell, the source and an external cell";
                    EXPECT_EQ(holder->refs.countOf(assigned), kind.owned && holdsObject ? 1 : 0);
                    EXPECT_EQ(holder->refs.nodeCount, kind.owned && holdsObject ? 1u : 0u);

                    // Taken after the first assignment, so the second one is measured on its own:
                    // a count added and never removed, or the reverse, would change the word.
                    const uint64_t word = assigned->countsWord();
                    cell.assign(cell);
                    EXPECT_EQ(cell.tag, sourceCell.tag);
                    EXPECT_EQ(cell.payload.bits, sourceCell.payload.bits);
                    EXPECT_EQ(assigned->countsWord(), word) << "assigning the cell to itself";
                    EXPECT_EQ(holder->refs.nodeCount, kind.owned && holdsObject ? 1u : 0u);
                    if (next.content == Content::countedText) {
                        EXPECT_EQ(shareCountOf(cell), 2);
                    }
                    cell.clear();
                }
            }
        }
    }
}

// An assignment that drops the last reference to the object a cell held
// releases it inside the assignment: its finalizer runs before assign
// returns and already finds the new content in the cell, the new object
// counted there.
TEST_F(ValueObjects, AssignDroppingTheLastReferenceFinalizesTheOldObjectAtOnce) {
    for (const auto& kind : kCellKinds) {
        for (const auto& next : kContents) {
            SCOPED_TRACE(std::string(kind.name) + ": " + next.name);
            AssignScene scene(collector, kind, false, /*finalizerDue=*/true, Content::object, next.content);
            TestNode *holder = scene.holder, *assigned = scene.assigned, *replaced = scene.replaced;
            Value &cell = scene.cell, &sourceCell = scene.source;
            const int64_t live = TestNode::live.load();

            int32_t finalizerRuns = 0;
            bool sawNewContent = false;
            uint64_t assignedWord = 0;
            // Set after the scene is built, so the run it observes is the one caused by the assign
            // below. It captures locals by reference, which holds because the finalizer runs
            // before assign returns.
            replaced->onFinalize = [&](TestNode& self, Context*) {
                finalizerRuns++;
                sawNewContent = cell.tag == sourceCell.tag && cell.payload.bits == sourceCell.payload.bits;
                assignedWord = assigned->countsWord();
                EXPECT_EQ(self.countsWord(), kOneExternal) << "the release hold alone";
            };
            cell.assign(sourceCell);

            EXPECT_EQ(finalizerRuns, 1);
            EXPECT_TRUE(sawNewContent);
            const bool holdsObject = next.content == Content::object;
            // keptCell gives the first external count. For an object the source adds a second, and
            // the cell adds an owned or external one. So an owned cell expects two external plus
            // one owned, an external cell three external, and other content just one external.
            EXPECT_EQ(assignedWord,
                      kOneExternal + (holdsObject ? kOneExternal + (kind.owned ? kOneOwned : kOneExternal) : 0))
                << "the new object is counted before the old one is released";
            EXPECT_EQ(TestNode::live.load(), live - 1) << "destroyed after its finalizer";
            EXPECT_EQ(holder->refs.countOf(replaced), 0);
            cell.clear();
        }
    }
}

// ---------------------------------------------------------------------------
// Readers

// An object boxing a copy of a value.
struct Box : Object {
    Value boxed;
    explicit Box(const Value& value) {
        // assign releases whatever its destination holds, so the member must be a valid empty cell
        // before the first assign.
        boxed.initEmpty();
        boxed.assign(value);
    }
    // Drops the box's own share of a boxed text or its reference.
    ~Box() override { boxed.clear(); }
    void recycle(Runtime*) override { delete this; }
    // Relies on the tags from kTagByte to kTagString being one contiguous range. Strings are
    // included, so a boxed string is handed out here and refused later by the numeric readers.
    bool hasBoxedValue() const override { return boxed.tag >= kTagByte && boxed.tag <= kTagString; }
    // Writes over `out` without releasing what it held, so pass an empty cell. When the box has no
    // value, `out` stays untouched. The flags are not copied, so address marks stay behind in the
    // box.
    bool getBoxedValue(Value& out) override {
        if (!hasBoxedValue())
            return false;
        out.tag = boxed.tag;
        out.length = boxed.length;
        if (boxed.tag == kTagString)
            out.shareString(boxed);
        else
            out.payload.bits = boxed.payload.bits;
        return true;
    }
};

// An array with element storage of its own.
struct FakeArray : Object {
    int32_t elements[4] = {};
    void recycle(Runtime*) override { delete this; }
    bool isArray() const override { return true; }
    // Points into the object itself, so the address is valid as long as the array lives.
    // dataPointer is expected to return exactly this for an array cell.
    void* getData() override { return elements; }
};

// Sets the entire payload, so bits above the type's width are what the caller passed. A short
// given as 0xFFFF has zeros above it, and a result of -1 proves that the reader extends the sign
// itself.
Value scalar(uint8_t tag, uint64_t bits) {
    Value cell;
    cell.initEmpty();
    cell.tag = tag;
    cell.payload.bits = bits;
    return cell;
}
Value floatCell(float f) {
    Value cell = scalar(kTagFloat, 0);
    cell.payload.f32 = f;
    return cell;
}
Value doubleCell(double d) {
    Value cell = scalar(kTagDouble, 0);
    cell.payload.f64 = d;
    return cell;
}
// Writes the 32-bit member over a zeroed payload. The rest stays zero even for a negative number
// such as -42, so a reader that took all the bits would not see -42.
Value intCell(int32_t i) {
    Value cell = scalar(kTagInt, 0);
    cell.payload.i32 = i;
    return cell;
}

// Floating sources truncate toward zero; NaN and values out of range give the minimum of the
// target. Byte and short then take the low bits of the int result: -7.9 becomes -7 and so 0xF9.
// 3e9 shows the path: as a 64-bit integer it is 0xB2D05E00, whose low half is 0x5E00, but the
// expected short is 0 because the int result was already INT32_MIN. For long, 2^63 and -2^63 give
// the same number, once as the out-of-range result and once as the true value.
TEST(ValueReaders, IntegerTargetsFollowTheConversionTable) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        Value cell;
        uint8_t asByte;
        int16_t asShort;
        int32_t asInt;
        int64_t asLong;
    };
    const Case cases[] = {
        {"float NaN", floatCell(std::numeric_limits<float>::quiet_NaN()), 0, 0, INT32_MIN, INT64_MIN},
        {"double NaN", doubleCell(nan), 0, 0, INT32_MIN, INT64_MIN},
        {"float 3e9", floatCell(3e9f), 0, 0, INT32_MIN, 3000000000},
        {"double 3e9", doubleCell(3e9), 0, 0, INT32_MIN, 3000000000},
        {"double -2147483648.9 truncates into range", doubleCell(-2147483648.9), 0, 0, INT32_MIN, -2147483648},
        {"double 2147483647.9", doubleCell(2147483647.9), 0xFF, -1, INT32_MAX, 2147483647},
        {"double -7.9 toward zero", doubleCell(-7.9), 0xF9, -7, -7, -7},
        {"double 2^63 is out of range", doubleCell(9223372036854775808.0), 0, 0, INT32_MIN, INT64_MIN},
        {"double -2^63 is in range", doubleCell(-9223372036854775808.0), 0, 0, INT32_MIN, INT64_MIN},
        {"double infinity", doubleCell(INFINITY), 0, 0, INT32_MIN, INT64_MIN},
        {"byte 200 zero-extends", scalar(kTagByte, 200), 200, 200, 200, 200},
        {"char 0xFFFF zero-extends", scalar(kTagChar, 0xFFFF), 0xFF, -1, 65535, 65535},
        {"short -1 sign-extends", scalar(kTagShort, 0xFFFF), 0xFF, -1, -1, -1},
        {"int 0x12345678 keeps low bits", intCell(0x12345678), 0x78, 0x5678, 0x12345678, 0x12345678},
        {"long 0x1_0000_0005", scalar(kTagLong, 0x100000005), 5, 5, 5, 0x100000005},
        {"bool", scalar(kTagBool, 1), 1, 1, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A starting value that no row expects, so a reader that reports success without writing
        // its output fails the comparison.
        uint8_t b = 0x5A;
        int16_t s = 0x5A;
        uint16_t ch = 0x5A;
        int32_t i = 0x5A;
        int64_t l = 0x5A;
        ASSERT_TRUE(c.cell.toByte(b));
        ASSERT_TRUE(c.cell.toShort(s));
        ASSERT_TRUE(c.cell.toChar(ch));
        ASSERT_TRUE(c.cell.toInt(i));
        ASSERT_TRUE(c.cell.toLong(l));
        EXPECT_EQ(b, c.asByte);
        EXPECT_EQ(s, c.asShort);
        EXPECT_EQ(ch, static_cast<uint16_t>(c.asShort)) << "toChar and toShort give the same bits";
        EXPECT_EQ(i, c.asInt);
        EXPECT_EQ(l, c.asLong);
    }
}

// The exact comparisons are intended, since the results must be rounded to the nearest value.
// 16777217 is 2^24 + 1, halfway between two floats, and goes to the even 16777216. Near FLT_MAX
// neighbouring floats would lie 2^104 apart, so an excess of 2^100 is far below half a step and
// rounds down to FLT_MAX, while 1e300 and -1e39 overflow to the infinities.
TEST(ValueReaders, FloatingAndBoolTargets) {
    struct Case {
        const char* name;
        Value cell;
        float asFloat;
        double asDouble;
        bool asBool;
    };
    const Case cases[] = {
        {"int 16777217 rounds to float", intCell(16777217), 16777216.0f, 16777217.0, true},
        {"long 2^53 + 1 rounds to double", scalar(kTagLong, (uint64_t{1} << 53) + 1), 9007199254740992.0f,
         9007199254740992.0, true},
        {"double 0.1 rounds to float", doubleCell(0.1), 0.1f, 0.1, true},
        {"double 1e300 overflows float to infinity", doubleCell(1e300), INFINITY, 1e300, true},
        {"double -1e39 overflows float to -infinity", doubleCell(-1e39), -INFINITY, -1e39, true},
        {"double just above FLT_MAX rounds down", doubleCell(static_cast<double>(FLT_MAX) + 0x1p100), FLT_MAX,
         static_cast<double>(FLT_MAX) + 0x1p100, true},
        {"double 0.0", doubleCell(0.0), 0.0f, 0.0, false},
        {"bool 1", scalar(kTagBool, 1), 1.0f, 1.0, true},
        {"byte 0", scalar(kTagByte, 0), 0.0f, 0.0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        float f = 0;
        double d = 0;
        // Starts as the opposite of the expected answer, because a bool has no third value that
        // could serve as a sentinel.
        bool b = !c.asBool;
        ASSERT_TRUE(c.cell.toFloat(f));
        ASSERT_TRUE(c.cell.toDouble(d));
        ASSERT_TRUE(c.cell.toBool(b));
        EXPECT_EQ(f, c.asFloat);
        EXPECT_EQ(d, c.asDouble);
        EXPECT_EQ(b, c.asBool);
    }
    bool nanIsTrue = false;
    EXPECT_TRUE(doubleCell(std::nan("")).toBool(nanIsTrue));
    EXPECT_TRUE(nanIsTrue) << "a NaN is not zero";
}

using ValueReadersOfObjects = RuntimeTest;

TEST_F(ValueReadersOfObjects, NonScalarCellsGiveFalseAndLeaveTheOutValue) {
    Cell empty, text, marker, nullObject, array;
    // Digits on purpose: the readers do not parse text, so even "12" is refused.
    text.setString("12", 2);
    marker.setMarker(4);
    nullObject.initObject(nullptr, nullptr);
    Value* cells[] = {&empty, &text, &marker, &nullObject};
    for (Value* cell : cells) {
        // Stands for the caller's earlier value. A refused read must leave it alone, so callers
        // can preset a default.
        int32_t out = 77;
        EXPECT_FALSE(cell->toInt(out)) << "tag " << int(cell->tag);
        EXPECT_EQ(out, 77);
    }

    auto* fake = new FakeArray;
    collector.track(fake);
    // Tag and payload are written directly, so no further reference is counted for this cell.
    array.tag = kTagObject;
    array.payload.object = fake;
    int32_t out = 77;
    EXPECT_FALSE(array.toInt(out)) << "an array boxes nothing";
    EXPECT_EQ(out, 77);
}

TEST_F(ValueReadersOfObjects, BoxedScalarsReadThroughTheirObject) {
    Cell boxedInt, boxedString, stringValue;
    Box* intBox = new Box(intCell(-42));
    collector.track(intBox);
    boxedInt.tag = kTagObject;
    boxedInt.payload.object = intBox;

    stringValue.setString("not a number", 12);
    // The box takes its own share of the text, which brings the share count to 2 before any
    // reading starts.
    Box* stringBox = new Box(stringValue);
    collector.track(stringBox);
    boxedString.tag = kTagObject;
    boxedString.payload.object = stringBox;

    int32_t out = 0;
    EXPECT_TRUE(boxedInt.toInt(out));
    EXPECT_EQ(out, -42);
    double d = 0;
    EXPECT_TRUE(boxedInt.toDouble(d));
    EXPECT_EQ(d, -42.0);

    out = 77;
    // The reader gets a string out of the box and refuses it. Getting it out took one more share
    // for a temporary cell, which has to be given back on this failing path too; the count of 2
    // below is stringValue and the box.
    EXPECT_FALSE(boxedString.toInt(out));
    EXPECT_EQ(out, 77);
    EXPECT_EQ(shareCountOf(stringValue), 2) << "the temporary copy was released";
}

// ---------------------------------------------------------------------------
// Data pointers and address marks

using ValueAddresses = RuntimeTest;

// An int yields the place where its value is stored, but a long marked as an address yields the
// address it holds. Among objects, an array gives its elements, a null object gives nullptr and
// any plain object gives the cell itself, as empty and marker cells do.
TEST_F(ValueAddresses, DataPointerByContent) {
    int32_t target = 0;
    Cell intValue, address, cellAddress, text, nullObject, plain, array, empty, marker;
    intValue.setInt(3);
    address.setAddress(&target, false);
    cellAddress.setAddress(&intValue, true);
    text.setString("abc", 3);
    nullObject.initObject(nullptr, nullptr);
    // A node that is not an array, for the plain object row.
    newNode(collector, plain);
    auto* fake = new FakeArray;
    collector.track(fake);
    array.tag = kTagObject;
    array.payload.object = fake;
    marker.setMarker(2);

    struct Case {
        const char* name;
        Value* cell;
        void* expected;
    };
    const Case cases[] = {
        {"int: its payload field", &intValue, &intValue.payload},
        {"data address: the address", &address, &target},
        {"cell address: the address", &cellAddress, &intValue},
        {"string: the text", &text, const_cast<char*>(text.payload.text)},
        {"null object: none", &nullObject, nullptr},
        {"plain object: the cell", &plain, &plain},
        {"array: its element storage", &array, fake->elements},
        {"empty: the cell", &empty, &empty},
        {"marker: the cell", &marker, &marker},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.cell->dataPointer(), c.expected);
    }
}

TEST(ValueAddressMarks, MarksSurviveScalarSettersPassWithALongAndGoWithClear) {
    int32_t variable = 0;
    Cell cell;
    cell.setAddress(&variable, true);
    EXPECT_EQ(cell.tag, kTagLong);
    EXPECT_EQ(cell.flags & kAddressFlags, kFlagCellAddress);

    Cell copy;
    copy.assign(cell);
    EXPECT_EQ(copy.flags & kAddressFlags, kFlagCellAddress) << "a long passes its marks on";

    // The mark stays although the payload is now a plain int, so the flag alone does not prove
    // that a cell holds an address; look at the tag as well.
    cell.setInt(5);
    EXPECT_EQ(cell.flags & kAddressFlags, kFlagCellAddress) << "scalar setters leave the marks";
    cell.clear();
    // Compares the whole flags byte, not just the address marks: clear leaves no flag of any kind.
    EXPECT_EQ(cell.flags, 0);

    Cell data;
    data.setDataAddress(&variable);
    EXPECT_EQ(data.flags & kAddressFlags, kFlagDataAddress);
    EXPECT_EQ(data.dataPointer(), &variable);
}

// The bytes of a cell as images, native libraries and marshalling see them:
// Tessar packs tag, flags and length before the payload (24 bytes); Quillon
// keeps tag, payload, flags, length, owner (32) and marks every address with
// bit 1 alone.
TEST(ValueLayout, FieldsAndAddressMarksSitWhereTheProfilePutsThem) {
    struct Layout {
        size_t size, flags, length, owner;
        uint8_t cellMark, dataMark;
    };
    constexpr Layout tessar{24, 1, 4, 16, 0x08, 0x02};
    constexpr Layout quillon{32, 16, 20, 24, 0x02, 0x02};
    // Chosen at compile time, so one build checks one profile. Both have the tag at offset 0 and
    // the payload at offset 8, which is why those two offsets are written out below and the others
    // come from the table.
    constexpr Layout expected = kQuillon ? quillon : tessar;

    alignas(Value) unsigned char bytes[sizeof(Value)] = {};
    auto* cell = reinterpret_cast<Value*>(bytes);
    // A made-up address used purely as a recognisable bit pattern. Borrowed text takes part in no
    // counting, so storing it gives no reason to follow the owner pointer.
    auto* owner = reinterpret_cast<gcObject*>(uintptr_t{0x1000});
    cell->owner = owner;
    cell->setBorrowedString("abcde", 5);
    EXPECT_EQ(sizeof(Value), expected.size);
    EXPECT_EQ(bytes[0], kTagString);
    EXPECT_EQ(bytes[expected.flags], kFlagBorrowedText);
    uint32_t length;
    // Copied out with memcpy, since the point is to read the raw bytes at the expected offset
    // without going through the struct's own members.
    std::memcpy(&length, bytes + expected.length, 4);
    EXPECT_EQ(length, 5u);
    const char* text;
    std::memcpy(&text, bytes + 8, 8);
    EXPECT_STREQ(text, "abcde");
    gcObject* storedOwner;
    std::memcpy(&storedOwner, bytes + expected.owner, 8);
    EXPECT_EQ(storedOwner, owner);

    int32_t variable = 0;
    struct Mark {
        const char* name;
        bool isCellAddress;
        uint8_t flag;
    };
    // Under Quillon both rows expect the same bit, so the flag cannot tell a cell address from a
    // data address there; dataPointer has to return the stored address for either.
    for (const Mark& mark : {Mark{"cell address", true, expected.cellMark},
                             Mark{"data address", false, expected.dataMark}}) {
        SCOPED_TRACE(mark.name);
        Cell address;
        address.setAddress(&variable, mark.isCellAddress);
        EXPECT_EQ(address.flags, mark.flag);
        EXPECT_EQ(address.dataPointer(), &variable);
        Cell copy;
        copy.assign(address);
        EXPECT_EQ(copy.flags, mark.flag) << "assign passes the mark";
        Cell stored;
        stored.store(address);
        EXPECT_EQ(stored.flags, mark.flag) << "store into an empty cell passes the mark";
    }
}

// ---------------------------------------------------------------------------
// Text routines

TEST(ValueText, FormatToBufferCutsAt63Characters) {
    char buffer[64];
    std::string longText(100, 'x');
    // The 64-byte buffer leaves room for 63 characters and the terminator, so 37 of the 100 are
    // dropped and the result is still a proper C string.
    formatToBuffer(buffer, "%s", longText.c_str());
    EXPECT_EQ(std::strlen(buffer), 63u);
    // Seventeen significant digits are enough to tell any two doubles apart, so the nearest double
    // to 0.1 shows its rounding. The call also proves that a shorter result replaces the longer
    // one before it.
    formatToBuffer(buffer, "%.17g", 0.1);
    EXPECT_STREQ(buffer, "0.10000000000000001");
}

TEST(ValueText, WideToUtf8SizesItsBuffer) {
    struct Case {
        const char* name;
        const char16_t* text;
        uint64_t count;
        std::string expected;
    };
    const Case cases[] = {
        {"up to the terminator", u"h\u00e9llo", ~uint64_t{0}, "h\xc3\xa9llo"},
        {"a given count", u"h\u00e9llo", 2, "h\xc3\xa9"},
        {"empty text", u"", ~uint64_t{0}, ""},
        {"null text", nullptr, 5, ""},
        {"lone surrogate", u"\xd800", 1, "\xef\xbf\xbd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ByteString out{};
        uint64_t bytes = wideToUtf8(out, c.text, c.count);
        EXPECT_EQ(bytes, c.expected.size());
        EXPECT_EQ(std::string(out.data, out.length), c.expected);
        EXPECT_EQ(out.size, c.expected.size() + 1);
        EXPECT_EQ(out.capacity, 2 * c.expected.size() + 1);
        EXPECT_EQ(out.data[out.length], 0);
        // The buffer belongs to the caller after the conversion, so each round has to free its
        // own.
        out.destroy();
    }
}

} // namespace
} // namespace mrvm::test
