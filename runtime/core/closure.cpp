#include "runtime/core/closure.h"

#include <cstdlib>
#include <new>

#include "runtime/core/runtime.h"
#include "runtime/core/strings.h"

namespace mrvm {

std::atomic<int64_t> valuePageBytes{0};

namespace {

// A page's cells: a counted block in Tessar; in Quillon a plain block of
// exactly 128 cells (4,096 bytes) outside countedBytes.
constexpr bool kCountedPages = !kQuillon;

Value* allocPage() {
    if constexpr (kCountedPages)
        return static_cast<Value*>(countedAlloc(kPageBytes));
    else
        return checkedAllocArray<Value>(kPageCells);
}

void freePage(Value* page) {
    if constexpr (kCountedPages)
        countedFree(page);
    else
        std::free(page);
}

// Frees `count` pages of the table starting at `first`.
void freePages(Value** pages, uint64_t first, uint64_t count) {
    for (uint64_t i = 0; i < count; i++)
        freePage(pages[first + i]);
    valuePageBytes.fetch_sub(static_cast<int64_t>(kPageAccountedBytes * count), std::memory_order_relaxed);
}

} // namespace

// ---------------------------------------------------------------------------
// Paged store

void PagedValueStore::addPage() {
    Value* page = allocPage();
    for (uint64_t i = 0; i < kPageCells; i++) {
        page[i].initEmpty();
        page[i].owner = owner;
    }
    valuePageBytes.fetch_add(kPageAccountedBytes, std::memory_order_relaxed);

    // The table grows like the support vectors: to exactly 2 * count + 1 entries.
    if (pageCapacity == kBorrowedPageTable || pageCount + 1 > static_cast<uint64_t>(pageCapacity)) {
        uint64_t newCapacity = 2 * pageCount + 1;
        Value** table = checkedAllocArray<Value*>(newCapacity);
        for (uint64_t i = 0; i < pageCount; i++)
            table[i] = pages[i];
        if (pageCapacity != kBorrowedPageTable)
            std::free(pages);
        pages = table;
        pageCapacity = static_cast<int64_t>(newCapacity);
    }
    pages[pageCount++] = page;
    cellCapacity += kPageCells;
    setSpareTop();
}

Value* PagedValueStore::pushSlot() {
    if (top >= cellCapacity)
        addPage();
    return &cellAt(top++);
}

void PagedValueStore::pushValue(const Value& source) {
    Value* cell = pushSlot();
    cell->owner = owner;
    cell->store(source);
}

void PagedValueStore::clearDownTo(uint64_t newTop) {
    while (top > newTop) {
        uint64_t last = top - 1;
        uint64_t first = last & ~kPageMask;
        if (first < newTop)
            first = newTop;
        Value* page = pages[last >> kPageShift];
        Value* stop = page + (first & kPageMask);
        Value* held = emptyScalarRun(page + (last & kPageMask), stop);
        if (!held) {
            top = first;
            continue;
        }
        top = first + static_cast<uint64_t>(held - stop);
        held->clear();
    }
}

// Stacks give pages back only when six or more are spare, so a call depth
// that swings around a page boundary does not allocate and free on every call.
void PagedValueStore::releaseSparePages() {
    if (top == 0)
        return;
    uint64_t needed = (top + kPageCells - 1) >> kPageShift;
    if (pageCount <= needed + kSparePagesKept)
        return;
    freePages(pages, needed, pageCount - needed);
    pageCount = needed;
    cellCapacity = needed * kPageCells;
    setSpareTop();
}

void PagedValueStore::releaseAll() {
    clearDownTo(0);
    if (pageCount)
        freePages(pages, 0, pageCount);
    if (pageCapacity != kBorrowedPageTable)
        std::free(pages);
    pages = nullptr;
    pageCount = 0;
    pageCapacity = 0;
    cellCapacity = 0;
    spareTop = 0;
}

void pushIntSlot(PagedValueStore& store, int32_t v) {
    if (store.top >= store.cellCapacity)
        growOperandStack(store);
    store.cellAt(store.top++).setInt(v);
}

void growOperandStack(PagedValueStore& store) {
    store.addPage();
}

void popOperandValues(PagedValueStore& store, uint64_t n) {
    store.popValues(n);
}

// ---------------------------------------------------------------------------
// Closesure

// The owner is the stack itself from the start, so cells of pages added
// before the stack is attached are counted in its tree as well.
Closesure::Closesure()
    : gcObject(kKindClosure), PagedValueStore{nullptr, 0, 0, 0, 0, this, 0}, savedBases{}, base(0) {}

Closesure::~Closesure() {
    savedBases.destroy();
    releaseAll();
    base = 0;
}

void Closesure::recycle(Runtime* runtime) {
    Runtime* home = runtime ? runtime : runtimeInstance;
    this->~Closesure();
    // Without a runtime the block stays in its pool until the pool goes.
    if (home)
        home->objectPools[kClosurePool].free(this);
}

void Closesure::clearReferences() {
    releaseAll();
}

void Closesure::attachTo(gcObject* context) {
    gcObject::attachTo(context, nullptr);
    owner = this;
    while (cellCapacity <= kPageCells)
        addPage();
}

void Closesure::reserveFrame(uint64_t n) {
    // No frame can be this large; running out of memory is the nearest fault.
    if (n > kMaxStackCells || base + n > kMaxStackCells)
        outOfMemory();
    uint64_t target = base + n;
    if (cellCapacity < target) {
        do
            addPage();
        while (cellCapacity <= target);
    }
    // A smaller frame than the cells in use: clear the cells it gives up, so
    // the cells at and above top stay empty.
    clearDownTo(target);
    top = target;
}

Value* Closesure::localAt(uint64_t index, uint64_t depth) {
    uint64_t cell;
    if (depth == 0) {
        if (index >= top - base)
            return nullptr;
        cell = base + index;
    } else {
        // The oldest saved base belongs to no caller's frame.
        if (depth >= savedBases.count)
            return nullptr;
        cell = savedBases.items[savedBases.count - depth] + index;
        if (cell < index || cell >= top)
            return nullptr;
    }
    return &cellAt(cell);
}

// ---------------------------------------------------------------------------
// Runtime factory

Closesure* Runtime::newClosure() {
    ObjectPoolSlot& slot = objectPools[kClosurePool];
    uint64_t serial = 0;
    void* block = slot.allocate(&serial);
    if (!block) {
        // No pool yet (a pool that is merely full stays full).
        if (!createObjectPool(kClosurePool, sizeof(Closesure)))
            return nullptr;
        block = slot.allocate(&serial);
        if (!block)
            return nullptr;
    }
    auto* stack = new (block) Closesure;
    stack->keepTreeToThisThread();
    if (!collector.trackNewClosure(stack, serial)) {
        stack->recycle(this);
        return nullptr;
    }
    return stack;
}

} // namespace mrvm
