// Value stacks: the paged cell store that holds a thread's locals, arguments
// and operands, the collected object built on it (Closesure), and the window
// through which native handlers read their arguments.
//
// Cells live in pages of 128 and never move once made: a stack grows by
// appending a page to its page table (only the table moves), so a cell
// address stays valid while the stack grows. Cell i is
// pages[i >> 7][i & 127]. Every cell of a page has the store's owner, so an
// object reference stored in a stack cell is counted in the owner's
// reference tree.
//
// A stack belongs to the thread of its context: no operation here takes a
// lock, and none may run concurrently on one stack.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "runtime/core/gc_object.h"
#include "runtime/core/support_vector.h"
#include "runtime/core/value.h"

namespace mrvm {

inline constexpr uint64_t kPageCells = 128;
inline constexpr uint32_t kPageShift = 7;
inline constexpr uint64_t kPageMask = kPageCells - 1;
// Bytes of one page's cells: what countedBytes moves by per page (Quillon's
// pages, of exactly this size, are not counted there).
inline constexpr uint64_t kPageBytes = kPageCells * sizeof(Value);
// What valuePageBytes moves by per page (the heap statistics' unit; in Quillon the page size).
inline constexpr uint64_t kPageAccountedBytes = 4096;
// Pages beyond those in use that a stack keeps before giving them back.
inline constexpr uint64_t kSparePagesKept = 5;
// Cells a stack may hold: a frame asking for more ends the process as out of memory.
inline constexpr uint64_t kMaxStackCells = uint64_t{1} << 32;
// A page-table capacity of all ones: the table belongs to someone else and is never freed.
inline constexpr int64_t kBorrowedPageTable = -1;

// Process-wide: 4,096 for every live value page (the debugger's heap statistics).
extern std::atomic<int64_t> valuePageBytes;

// Empties the cells of one page's run in place, from `cell` down to `stop`,
// up to the first that holds a reference. Answers that cell, left as it
// is, or null when every cell of the run was emptied. Everything before
// the owner (tag, flags, length, payload and the padding between them) is
// zeroed in one store: an empty cell is all zeros there.
[[gnu::always_inline]] inline Value* emptyScalarRun(Value* cell, Value* stop) {
    static_assert(kTagEmpty == 0);
    // The test at the loop's end: one branch a cell.
    if (__builtin_expect(cell->holdsReference(), 0))
        return cell;
    for (;;) {
        std::memset(static_cast<void*>(cell), 0, offsetof(Value, owner));
        if (cell == stop)
            return nullptr;
        cell--;
        if (__builtin_expect(cell->holdsReference(), 0))
            return cell;
    }
}

// A growable sequence of value cells in 128-cell pages. Zero-initialised it
// is empty with no page table. Invariant: top <= cellCapacity ==
// 128 * pageCount, and the cells at and above top are empty.
struct PagedValueStore {
    Value** pages;         // page table: each entry points at a page's first cell
    uint64_t pageCount;
    int64_t pageCapacity;  // entries the table has room for; kBorrowedPageTable = borrowed
    uint64_t top;          // cells in use
    uint64_t cellCapacity;
    gcObject* owner;       // stamped into every cell of a new page
    // The highest top that leaves more than kSparePagesKept pages wholly
    // above it, 0 for none: worked out whenever cellCapacity changes.
    uint64_t spareTop;

    Value& cellAt(uint64_t index) const { return pages[index >> kPageShift][index & kPageMask]; }

    // Adds one page of empty cells owned by `owner`.
    void addPage();
    // A new empty top cell (a page is added when the store is full); the caller writes it.
    Value* pushSlot();
    // Pushes a typed-store copy of the source (a string is shared, an object counted).
    void pushValue(const Value& source);
    // Clears the top n cells, top first (n is cut to top), then gives back spare pages.
    void popValues(uint64_t n) {
        if (n > top)
            n = top;
        while (n--)
            cellAt(--top).clear();
        releaseSparePagesIfMany();
    }
    // Clears the cells from top down to newTop, top first, one page's run at
    // a time. Before a reference is released, top is lowered to its cell, so
    // code the release runs (a finalizer) finds every cell at and above top
    // empty and may push on the stack.
    void clearDownTo(uint64_t newTop);
    // releaseSparePages when more than kSparePagesKept pages lie wholly above
    // a top that is not 0 (cellCapacity is 128 cells a page).
    void releaseSparePagesIfMany() {
        if (top - 1 < spareTop)
            releaseSparePages();
    }
    // Works spareTop out for the current cellCapacity.
    void setSpareTop() {
        constexpr uint64_t kKept = kPageCells * (kSparePagesKept + 1);
        spareTop = cellCapacity > kKept ? cellCapacity - kKept : 0;
    }
    // Gives back the pages wholly above top when six or more of them are spare;
    // an empty store keeps its pages.
    void releaseSparePages();
    // Clears every cell in use, frees every page and an owned page table, and
    // leaves the store with no pages.
    void releaseAll();
};

// Pushes the int v (natives pushing arguments before a call into merle code).
void pushIntSlot(PagedValueStore& store, int32_t v);
// Adds one page to the store.
void growOperandStack(PagedValueStore& store);
// Clears the top n cells one by one, then applies the spare-page rule.
void popOperandValues(PagedValueStore& store, uint64_t n);

// A value stack as a collected object (kind 5), so that cells can outlive
// the call that made them: a class object bound to a stack reads its closure
// cells in it by absolute index. Frame bases mark where each active call's
// cells begin: savedBases holds those of the calls below the current one,
// oldest first, and every entry is <= base <= top.
//
// Made by Runtime::newClosure (one external reference, no pages), held by a
// context after attachTo, returned to the runtime's closure pool by recycle.
class Closesure final : public gcObject, public PagedValueStore {
public:
    // Destroys the stack and returns its block to the runtime's closure pool.
    void recycle(Runtime* runtime) override;
    // Clears every cell and frees the pages; savedBases and base stay.
    void clearReferences() override;

    // Makes `context` hold the stack (an owned reference in the context's
    // tree) and gives the stack at least 256 cells.
    void attachTo(gcObject* context);

    // Makes the top cells the current frame: n cells above base are in use
    // afterwards, pages being added as needed. Cells between the old and the
    // new top are already empty.
    void reserveFrame(uint64_t n);

    // Enters a call whose argc arguments are already pushed: they become the
    // first cells of the new frame. An argc above top is cut to top.
    void enterFrame(uint64_t argc) {
        // savedBases owns its array, so one comparison finds the room.
        if (__builtin_expect(savedBases.count < savedBases.capacity, 1))
            savedBases.items[savedBases.count++] = base;
        else
            savedBases.pushUninitialised() = base;
        uint64_t first;
        if (__builtin_sub_overflow(top, argc, &first))
            first = 0;
        base = first;
    }
    // Leaves the current frame: its cells are cleared, top first, and the
    // caller's base restored. The cells of a frame within one page that
    // hold no reference are emptied in place; from the first reference down,
    // and for a frame across pages, each cell is cleared after top is
    // lowered to it, as popValues does.
    [[gnu::always_inline]] void leaveFrame() {
        uint64_t newTop = base;
        if (top > newTop) {
            uint64_t last = top - 1;
            if (__builtin_expect(((last ^ newTop) >> kPageShift) == 0, 1)) {
                Value* page = pages[last >> kPageShift];
                Value* stop = page + (newTop & kPageMask);
                Value* held = emptyScalarRun(page + (last & kPageMask), stop);
                top = held ? newTop + static_cast<uint64_t>(held - stop) + 1 : newTop;
            }
            while (top > newTop)
                cellAt(--top).clear();
        }
        releaseSparePagesIfMany();
        base = savedBases.count ? savedBases.items[--savedBases.count] : 0;
    }

    // Local `index` of the current frame (depth 0) or of the depth-th frame
    // below it; null when the index or depth lies outside the stack.
    Value* localAt(uint64_t index, uint64_t depth);

    WordVector savedBases;  // never borrowed
    uint64_t base;

private:
    friend class Runtime;
    // Only Runtime::newClosure builds one, in a block of the closure pool.
    Closesure();
    // Frees savedBases and releases every cell and page.
    ~Closesure() override;
};

// The third argument of every native handler: the arguments of the call, read
// in place. `pageTable` points at the stack's page-table field and is
// dereferenced on every access, so a push during the call that moves the
// table is still seen.
struct ArgumentWindow {
    Value** const* pageTable;
    uint64_t base;
    uint64_t count;

    // The current frame of a stack: from base to top.
    static ArgumentWindow ofFrame(const Closesure& stack) {
        return ArgumentWindow{&stack.pages, stack.base, stack.top - stack.base};
    }

    // Argument i, 0 <= i < count.
    Value& operator[](uint64_t i) const {
        uint64_t index = base + i;
        return (*pageTable)[index >> kPageShift][index & kPageMask];
    }
};

} // namespace mrvm
