// The run-time switch (170): a switch whose case keys are computed values.
//
// Until its table exists, the code before the instruction pushes the address
// of a jump, then n {key, target} pairs. The first run builds a sorted table
// from the pairs under the runtime's switch-table lock, stores its address
// in operand 0 and patches that jump to lead straight here, so that later
// runs skip the pushes and only look the selector up.
//
// Operand 0 is written by one thread while others read it without a lock.
// Instructions are only 4-byte aligned, so the word is written and read as
// two 4-byte halves: -1 (both halves all ones) until the table exists, and a
// table address never has a half of all ones (it is 16-byte aligned and lies
// far below the top of the address space).
#include <algorithm>
#include <atomic>
#include <cstring>

#include "runtime/core/closure.h"
#include "runtime/core/operands.h"
#include "runtime/core/runtime.h"
#include "runtime/core/strings.h"
#include "runtime/interp/handlers.h"
#include "runtime/interp/numeric.h"

namespace mrvm {

// Sorts text entries in place into the table order (below).
void sortSwitchCaseKeys(SwitchTextEntry* table, uint64_t n);

namespace {

constexpr int32_t kSwitchLength = kLength<kOpRuntimeSwitch>;
constexpr uint32_t kDenseKeys = 1;
constexpr uint32_t kTextKeys = 2;
constexpr uint32_t kAllOnes = 0xFFFFFFFFu;

enum class TableState { unbuilt, missing, built };

// Operand 0 read once: the table, or why there is none.
TableState readTable(InstructionWord* ip, SwitchTableHeader*& table) {
    uint32_t low = payloadHalf(ip, 0, 0).load(std::memory_order_acquire);
    uint32_t high = payloadHalf(ip, 0, 1).load(std::memory_order_acquire);
    if (low == kAllOnes || high == kAllOnes)
        return TableState::unbuilt;
    uint64_t word = uint64_t{high} << 32 | low;
    table = reinterpret_cast<SwitchTableHeader*>(word);
    return word ? TableState::built : TableState::missing;
}

// Publishes the table: the high half first, so that a reader that sees the
// new low half sees the whole address.
void storeTable(InstructionWord* ip, SwitchTableHeader* table) {
    uint64_t word = reinterpret_cast<uint64_t>(table);
    payloadHalf(ip, 0, 1).store(static_cast<uint32_t>(word >> 32), std::memory_order_release);
    payloadHalf(ip, 0, 0).store(static_cast<uint32_t>(word), std::memory_order_release);
}

[[noreturn]] void noTable(Context* c) {
    ByteString text{};
    text.format("canot create jmp branch table");
    c->failWithRuntimeError(text);
}

// A key, a selector or a target as a signed 64-bit integer: boxed values
// unwrapped, floats truncated toward zero, anything that is no number 0.
int64_t integerOf(const Value& v) {
    int64_t key = 0;
    if (!selectorKey(v, key))
        return 0;
    return key;
}

// The text a value compares as: a string's bytes, else the empty text.
struct TextView {
    const char* bytes;
    uint64_t length;
};
TextView textOf(const Value& v) {
    if (v.tag == kTagString && v.payload.text)
        return TextView{v.payload.text, v.length};
    return TextView{emptyText, 0};
}

// The table order: shorter texts first, then the first differing byte as a
// signed 8-bit number.
int32_t compareTexts(TextView a, TextView b) {
    if (a.length != b.length)
        return a.length < b.length ? -1 : 1;
    if (a.bytes == b.bytes)
        return 0;
    for (uint64_t i = 0; i < a.length; i++) {
        int32_t d = int32_t(int8_t(a.bytes[i])) - int32_t(int8_t(b.bytes[i]));
        if (d)
            return d;
    }
    return 0;
}

// The entries behind a table's header.
SwitchIntegerEntry* integerEntries(SwitchTableHeader* table) {
    return reinterpret_cast<SwitchIntegerEntry*>(table + 1);
}
SwitchTextEntry* textEntries(SwitchTableHeader* table) { return reinterpret_cast<SwitchTextEntry*>(table + 1); }

// Frees a table that was never registered.
void discardTable(SwitchTableHeader* table, bool text) {
    if (text) {
        for (uint64_t i = 0; i < table->count; i++)
            textEntries(table)[i].key.clear();
    }
    countedFree(table);
}

// The message for the first key given twice, or false when every key differs.
bool findDuplicate(SwitchTableHeader* table, bool text, ByteString& message) {
    for (uint64_t i = 1; i < table->count; i++) {
        if (text) {
            TextView key = textOf(textEntries(table)[i].key);
            if (compareTexts(textOf(textEntries(table)[i - 1].key), key) == 0) {
                message.format("switch has same case:%.*s", static_cast<int32_t>(key.length), key.bytes);
                return true;
            }
        } else if (integerEntries(table)[i - 1].key == integerEntries(table)[i].key) {
            message.format("switch has same case:%lld", static_cast<long long>(integerEntries(table)[i].key));
            return true;
        }
    }
    return false;
}

// The table from the pairs on top of the value stack (the jump address below
// them), sorted; null when the frame does not hold them or a target is no
// address.
SwitchTableHeader* makeTable(Context* c, uint64_t n, bool text) {
    Closesure* s = c->stack;
    uint64_t entrySize = text ? sizeof(SwitchTextEntry) : sizeof(SwitchIntegerEntry);
    if (s->top - s->base < 2 * n + 1 || n > (uint64_t{kAllOnes} - sizeof(SwitchTableHeader)) / entrySize)
        return nullptr;
    auto* table = static_cast<SwitchTableHeader*>(countedAlloc(sizeof(SwitchTableHeader) + n * entrySize));
    table->count = n;
    const Value& jump = s->cellAt(s->top - 2 * n - 1);
    table->jump = jump.tag == kTagLong ? static_cast<InstructionWord*>(jump.payload.address) : nullptr;
    bool targetsValid = true;
    for (uint64_t i = 0; i < n; i++) {
        const Value& key = s->cellAt(s->top - 2 * n + 2 * i);
        uint64_t target = static_cast<uint64_t>(integerOf(s->cellAt(s->top - 2 * n + 2 * i + 1)));
        targetsValid &= target != 0;
        if (text) {
            SwitchTextEntry& entry = textEntries(table)[i];
            entry.key.initEmpty();
            if (key.tag == kTagString && key.payload.text)
                entry.key.assign(key);
            else
                entry.key.setBorrowedString(emptyText, 0);
            entry.target = target;
        } else {
            integerEntries(table)[i] = SwitchIntegerEntry{integerOf(key), target};
        }
    }
    if (!targetsValid) {
        discardTable(table, text);
        return nullptr;
    }
    if (text)
        sortSwitchCaseKeys(textEntries(table), n);
    else
        std::sort(integerEntries(table), integerEntries(table) + n,
                  [](const SwitchIntegerEntry& a, const SwitchIntegerEntry& b) { return a.key < b.key; });
    return table;
}

// Points the jump at `jump` to this instruction. Only a jump that lies
// before it is patched: anything else in that cell was not pushed by the
// switch's own sequence, and code is not written on its word. The
// displacement is positive and below 2^32, so its high half stays 0 and the
// low half is stored whole.
void patchJump(Context* c, InstructionWord* jump) {
    auto at = reinterpret_cast<uintptr_t>(jump), here = reinterpret_cast<uintptr_t>(c->ip);
    if (!jump || at >= here || (here - at) % 4 || here - at - kLength<kOpJump> > kAllOnes ||
        (*jump & kOpcodeMask) != kOpJump)
        return;
    payloadHalf(jump, 0, 1).store(0, std::memory_order_relaxed);
    payloadHalf(jump, 0, 0).store(static_cast<uint32_t>(here - at - kLength<kOpJump>), std::memory_order_release);
}

// Whether this run pushed the pairs: the cell below them holds the jump's
// address. A thread that passed the jump before it was patched finds the
// table built without having gone through the build.
bool pairsPushed(Context* c, const SwitchTableHeader* table, uint64_t n) {
    Closesure* s = c->stack;
    if (s->top - s->base < 2 * n + 1)
        return false;
    const Value& jump = s->cellAt(s->top - 2 * n - 1);
    return jump.tag == kTagLong && table->jump && jump.payload.address == table->jump;
}

// The first run: builds the table (or finds that another thread has built
// it meanwhile) and removes the pushed cells.
SwitchTableHeader* buildTable(Context* c, uint64_t n, bool text) {
    Runtime* runtime = c->runtime;
    runtime->switchTableLock.lockExclusive();
    SwitchTableHeader* table = nullptr;
    TableState state = readTable(c->ip, table);
    if (state == TableState::unbuilt) {
        table = makeTable(c, n, text);
        ByteString message{};
        if (!table || findDuplicate(table, text, message)) {
            // The process ends: nothing of the table is kept, and the lock is
            // given back so that the exit path never waits on it.
            if (table)
                discardTable(table, text);
            runtime->switchTableLock.unlockExclusive();
            if (!message.data)
                noTable(c);
            c->failWithRuntimeError(message);
        }
        storeTable(c->ip, table);
        patchJump(c, table->jump);
        runtime->registerSwitchTable(text ? kSwitchTextTable : kSwitchIntegerTable, table,
                                     text ? static_cast<uint32_t>(n) : 0);
    } else if (state == TableState::missing) {
        runtime->switchTableLock.unlockExclusive();
        noTable(c);
    }
    runtime->switchTableLock.unlockExclusive();
    Closesure* s = c->stack;
    s->popValues(std::min(2 * n + 1, s->top - s->base));
    return table;
}

// The entry index of the key, or -1: lo, then hi, then the middle each round.
template <class Compare>
int64_t searchTable(uint64_t n, Compare compareAt) {
    int64_t lo = 0, hi = static_cast<int64_t>(n) - 1;
    while (lo <= hi) {
        if (compareAt(lo) == 0)
            return lo;
        if (compareAt(hi) == 0)
            return hi;
        int64_t mid = lo + (hi - lo) / 2;
        int32_t order = compareAt(mid);
        if (order == 0)
            return mid;
        if (order < 0)
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    return -1;
}

// The target of the selector, or 0 for the default.
uint64_t lookUp(SwitchTableHeader* table, const Value& selector, bool text, bool dense) {
    uint64_t n = table->count;
    if (n == 0)
        return 0;
    if (text) {
        const SwitchTextEntry* entries = textEntries(table);
        TextView key = textOf(selector);
        if (compareTexts(key, textOf(entries[0].key)) < 0 || compareTexts(key, textOf(entries[n - 1].key)) > 0)
            return 0;
        int64_t i = searchTable(n, [&](int64_t at) { return compareTexts(textOf(entries[at].key), key); });
        return i < 0 ? 0 : entries[i].target;
    }
    const SwitchIntegerEntry* entries = integerEntries(table);
    int64_t key = integerOf(selector);
    if (key < entries[0].key || key > entries[n - 1].key)
        return 0;
    if (dense) {
        // Keys with gaps under the dense flag could put the index past the
        // table: such a selector takes the default.
        uint64_t index = static_cast<uint64_t>(key) - static_cast<uint64_t>(entries[0].key);
        return index < n ? entries[index].target : 0;
    }
    int64_t i = searchTable(n, [&](int64_t at) {
        return entries[at].key == key ? 0 : entries[at].key < key ? -1 : 1;
    });
    return i < 0 ? 0 : entries[i].target;
}

int32_t runtimeSwitch(Context* c, uint32_t, CallRequest&) {
    int32_t count = operandAt(c->ip, 2).low();
    uint32_t flags = static_cast<uint32_t>(operandAt(c->ip, 4).payload);
    bool text = flags & kTextKeys;
    if (count < 0)
        noTable(c);
    uint64_t n = static_cast<uint64_t>(count);

    SwitchTableHeader* table = nullptr;
    switch (readTable(c->ip, table)) {
    case TableState::unbuilt:
        table = buildTable(c, n, text);
        break;
    case TableState::missing:
        noTable(c);  // ends the process
    case TableState::built:
        if (pairsPushed(c, table, n))
            c->stack->popValues(2 * n + 1);
        break;
    }

    Value scratch;
    scratch.initEmpty();
    uint64_t target = lookUp(table, readOperandOrEmpty(c, 1, scratch), text, !text && (flags & kDenseKeys));
    scratch.clear();
    if (target) {
        c->jumpTo(reinterpret_cast<InstructionWord*>(target));
    } else {
        int64_t fallback = static_cast<int64_t>(operandAt(c->ip, 3).payload);
        c->jumpTo(advanceInstruction(c->ip, kSwitchLength + fallback));
    }
    return kContinue;
}

} // namespace

// Bubble passes over adjacent entries: n - 1 passes, pass p comparing
// entries j and j + 1 for j up to n - 2 - p. Texts of equal length that share
// one text block are equal without looking at their bytes.
void sortSwitchCaseKeys(SwitchTextEntry* table, uint64_t n) {
    if (n < 2)
        return;
    for (uint64_t p = 0; p + 1 < n; p++) {
        for (uint64_t j = 0; j + 1 < n - p; j++) {
            if (compareTexts(textOf(table[j].key), textOf(table[j + 1].key)) > 0) {
                // Whole entries trade places: the keys keep their shares.
                SwitchTextEntry held;
                std::memcpy(static_cast<void*>(&held), &table[j], sizeof held);
                std::memcpy(static_cast<void*>(&table[j]), &table[j + 1], sizeof held);
                std::memcpy(static_cast<void*>(&table[j + 1]), &held, sizeof held);
            }
        }
    }
}

void addSwitchHandlers(OutlineTable& table) { table.set<runtimeSwitch>(kOpRuntimeSwitch); }

} // namespace mrvm
