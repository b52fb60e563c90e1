/*
 * Decodes hand-assembled instructions through the context and compares what each operand kind
 * loads, which cell it names and what it raises. A test writes operands and constant records into
 * one Code buffer, calls point to aim the context at it, and then calls loadOperand, loadConstant,
 * operandCell, loadOperandAsLong or newInstanceOfOperand. Results are compared as text made by
 * describe, and takeRaised reads and clears the pending exception so that the next case starts
 * fresh. Many cases first fill the target with the sentinel long -5, so a load that writes nothing
 * can be told from one that does.
 */
#include "runtime/core/operands.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "context_test_support.h"
#include "runtime/core/array.h"
#include "runtime/core/class.h"
#include "runtime/core/member_table.h"

namespace mrvm::test {
namespace {

// The same classes as kWithByte except /byte, so that creating a byte array fails in the tests
// that use this list.
const std::initializer_list<RegisteredClasses::Spec> kWithoutByte = {
    {"/Object", 9, nullptr},
    {"/String", 10, nullptr, kTagString},
    {"/int", 4, nullptr, kTagInt},
    {"/Exception", 20, nullptr},
    {"/NullPointerException", 22, "/Exception"},
    {"/IllegalArgumentException", 24, "/Exception"},
    {"/DivByZeroException", 26, "/Exception"},
    {"/ArrayStoreException", 27, "/Exception"},
    {"/OutOfMemoryError", 35, "/Exception"},
};

// Tests depend on these ids: the class operand case loads id 10 and expects /String, and another
// relies on id 3 having no class.
const std::initializer_list<RegisteredClasses::Spec> kWithByte = {
    {"/byte", 1, nullptr, kTagByte},
    {"/Object", 9, nullptr},
    {"/String", 10, nullptr, kTagString},
    {"/int", 4, nullptr, kTagInt},
    {"/Exception", 20, nullptr},
    {"/NullPointerException", 22, "/Exception"},
    {"/IllegalArgumentException", 24, "/Exception"},
    {"/DivByZeroException", 26, "/Exception"},
    {"/ArrayStoreException", 27, "/Exception"},
    {"/OutOfMemoryError", 35, "/Exception"},
};

// One hand-assembled instruction followed by the data its code-relative
// operands address, in one 8-aligned buffer.
class Code {
public:
    // A 4-byte head is followed by 12 bytes for each operand, so one operand gives 16 bytes and
    // two give 28. Data records have to start at or after that length.
    explicit Code(int operands) : length_(4 + 12 * operands) {}

    // Operand i: kind in the low byte, a value type (which nobody reads) in the top byte.
    void setOperand(int i, int kind, uint64_t payload) {
        // The cast keeps only the low byte of the kind, so 0x8A gives 0x0500008A and cannot spill
        // into the neighbouring bytes.
        uint32_t descriptor = 0x05000000u | static_cast<uint8_t>(kind);
        // Operand i starts at 4 + 12 * i, its descriptor taking four bytes and its payload the
        // next eight. Operand 1 therefore has its payload at byte 20, which is not 8-aligned, so
        // the bytes are copied instead of stored through a pointer.
        std::memcpy(bytes_ + 4 + 12 * i, &descriptor, 4);
        std::memcpy(bytes_ + 8 + 12 * i, &payload, 8);
    }
    // The payload that addresses the buffer position from the end of the instruction.
    uint64_t offsetTo(uint32_t position) const { return uint64_t(int64_t(position) - length_); }
    uint8_t* at(uint32_t position) { return bytes_ + position; }
    // Has to run before each decode that follows a raise, because raising moves ip away from this
    // buffer. Several contexts may point at the same buffer, as the thread test does.
    void point(Context* context) {
        context->ip = reinterpret_cast<InstructionWord*>(bytes_);
        // Code-relative payloads count from the end of the instruction, so the length must be
        // known as well as ip. With two operands it is 28, and position 64 is encoded as 36.
        context->pendingLength = length_;
    }

private:
    int32_t length_;
    // The zero fill matters: a byte array record whose cache word is 0 has no array yet, and the
    // record writers leave that word alone. Positions must stay within these 1024 bytes.
    alignas(8) uint8_t bytes_[1024] = {};
};

// Copies bytes so that a field can be written at any position, aligned or not.
template <class T>
void put(uint8_t* at, T value) {
    std::memcpy(at, &value, sizeof value);
}

// A constant record of the kind with `bytes` at offset 28.
void writeRecord(uint8_t* record, uint32_t kind, const std::string& bytes) {
    // The kind is written as given, so callers can add high bits that the decoder has to ignore.
    put<uint32_t>(record + kConstantKindOffset, kind);
    // The length is a 64-bit byte count without a terminator, which lets the bytes contain zeros.
    put<uint64_t>(record + kConstantLengthOffset, bytes.size());
    std::memcpy(record + kConstantBytesOffset, bytes.data(), bytes.size());
}

// A language table: pairs {id, offset} for each text plus the end mark, then the texts.
void writeLanguageTable(uint8_t* record, const std::vector<std::pair<int32_t, std::string>>& texts) {
    put<uint32_t>(record + kConstantKindOffset, 0xF000 | kConstantLanguageTable);  // high bits are not the kind
    // The count includes the end mark, so a table without texts still has one pair.
    int32_t count = static_cast<int32_t>(texts.size()) + 1;
    put<int32_t>(record + kLanguageCountOffset, count);
    uint8_t* pairs = record + kLanguagePairsOffset;
    // Text offsets count from the end of the pairs. For the texts "one" and "two" there are three
    // pairs, so the area begins 24 bytes after the first pair and the offsets are 0, 4 and 8.
    char* textArea = reinterpret_cast<char*>(pairs + 8 * count);
    int32_t offset = 0;
    // Runs one step past the texts to write the end mark. Its id is the largest int32_t, and its
    // offset points just behind the last text.
    for (size_t k = 0; k <= texts.size(); k++) {
        put<int32_t>(pairs + 8 * k, k < texts.size() ? texts[k].first : 0x7FFFFFFF);
        put<int32_t>(pairs + 8 * k + 4, offset);
        if (k < texts.size()) {
            // Copies the terminating zero too, because the table stores no lengths; an empty text
            // still takes one byte.
            std::memcpy(textArea + offset, texts[k].second.c_str(), texts[k].second.size() + 1);
            offset += static_cast<int32_t>(texts[k].second.size()) + 1;
        }
    }
}

// An object that answers member lookups only for level 2, index 3, so that a
// swapped level and index find nothing.
struct MemberObject : Object {
    static constexpr int32_t kLevel = 2;
    static constexpr int32_t kIndex = 3;

    MemberObject() {
        // These are plain Value members, so they are put into a valid empty state before the first
        // value is stored in them.
        for (Value* cell : {&closureCell, &auxCell, &fieldCell, &staticCell})
            cell->initEmpty();
        // Each number equals the operand kind that should reach the cell (11, 13, 14 and 15), so
        // an answer from the wrong cell shows up as a wrong number.
        closureCell.setInt(11);
        auxCell.setInt(13);
        fieldCell.setInt(14);
        staticCell.setInt(15);
    }
    void accessField(FieldAccess& access) override {
        // Handled before the level and index check, since a lookup of an outer `this` has no
        // member to match. It writes a value into result instead of answering an address: level 2
        // gives 1002.
        if (access.op == FieldOp::getSelf) {
            access.result->setInt(1000 + access.level);
            return;
        }
        // Leaves the answer unset, which the decoder has to treat as a cell that does not exist.
        if (access.level != kLevel || access.index != kIndex)
            return;
        switch (access.op) {
        case FieldOp::getClosureCell: access.answer = &closureCell; break;
        case FieldOp::getAuxFieldCell: access.answer = &auxCell; break;
        case FieldOp::getFieldCell: access.answer = &fieldCell; break;
        case FieldOp::getStaticFieldCell: access.answer = &staticCell; break;
        case FieldOp::getMethod: access.answer = &method; break;
        case FieldOp::getStaticMethod: access.answer = &staticMethod; break;
        default: break;
        }
    }
    // The object is made with plain new, so it deletes itself when it is recycled and must not be
    // touched after its last reference is dropped.
    void recycle(Runtime*) override { delete this; }

    Value closureCell, auxCell, fieldCell, staticCell;
    MethodDescriptor method{}, staticMethod{};
};

// Prints an address the way describe prints a long, as a signed 64-bit number, because method
// operands load the descriptor's address as a long.
std::string number(const void* address) {
    return std::to_string(static_cast<int64_t>(reinterpret_cast<uintptr_t>(address)));
}

class OperandTest : public ContextTest {
protected:
    void SetUp() override {
        ContextTest::SetUp();
        // The hook is virtual and is called here, not in a constructor, so a derived fixture's
        // answer is the one that counts.
        classes = std::make_unique<RegisteredClasses>(runtime, withByteClass() ? kWithByte : kWithoutByte);
        ASSERT_TRUE(makePrebuiltExceptions(context));
        context->captureUncaught = 1;
        // Lets describe print this class as "object:String" instead of by its address.
        names[stringClass] = "String";
        sentinel.setLong(-5);
    }
    void TearDown() override {
        // Lets go of the byte array constants that loads have added to the runtime's list. The
        // cells that may hold counted values are then emptied while the context and the classes
        // still exist, and only afterwards are those two released.
        runtime.releaseConstants();
        sentinel.clear();
        context->pendingException.clear();
        context->receiver.clear();
        for (Value& cell : context->registers)
            cell.clear();
        context->dropExternal();
        // The base fixture's TearDown runs after this and must not find a pointer to the dropped
        // context.
        context = nullptr;
        classes.reset();
        ContextTest::TearDown();
    }
    virtual bool withByteClass() { return true; }

    // The value as "tag:content"; objects by the name given to them.
    std::string describe(const Value& value) {
        // Numbers go through std::to_string, so a float or double has six decimals, as in
        // "float:1.500000", and a char appears as its code.
        switch (value.tag) {
        case kTagEmpty: return "empty";
        case kTagByte: return "byte:" + std::to_string(value.payload.u8);
        case kTagChar: return "char:" + std::to_string(value.payload.u16);
        case kTagShort: return "short:" + std::to_string(value.payload.i16);
        case kTagInt: return "int:" + std::to_string(value.payload.i32);
        case kTagLong: return "long:" + std::to_string(value.payload.i64);
        case kTagFloat: return "float:" + std::to_string(value.payload.f32);
        case kTagDouble: return "double:" + std::to_string(value.payload.f64);
        case kTagBool: return "bool:" + std::to_string(value.payload.boolean);
        case kTagString: return "string:" + textOf(value);
        case kTagMarker: return "marker:" + std::to_string(value.payload.i32);
        case kTagObject: {
            auto found = names.find(value.payload.object);
            // An object without a name falls back to its address, so a mismatch still shows which
            // object was found.
            return "object:" + (found != names.end() ? found->second : number(value.payload.object));
        }
        default: return "tag " + std::to_string(value.tag);
        }
    }

    // The pending exception's class path and message, then forgets it.
    std::string takeRaised() {
        // Checks tag, pointer and kind before the cast, so an empty cell or a plain int counts as
        // nothing raised and gives an empty string. The message is field 0 at level 0 and follows
        // the path after a space.
        Value& pending = context->pendingException;
        std::string raised;
        if (pending.tag == kTagObject && pending.payload.object && pending.payload.object->kind == kKindClass) {
            auto* exception = static_cast<Class*>(pending.payload.object);
            raised = exception->classOf()->getQualifiedName();
            Value* message = exception->getFieldCell(0, 0);
            if (message && message->tag == kTagString)
                raised += " " + textOf(*message);
        }
        // Comes after the path and message have been copied, since clearing may release the
        // exception. Resetting the two flags below lets the context decode again, but ip is not
        // restored here.
        pending.clear();
        context->aborting = 0;
        context->traceDelivered = 0;
        return raised;
    }

    // Makes the object the receiver (counted in the context's tree).
    void receive(gcObject* object) { context->receiver.assign(view(object)); }

    // Held by pointer so that TearDown can destroy the classes at a chosen moment, before the base
    // fixture finishes.
    std::unique_ptr<RegisteredClasses> classes;
    std::map<const void*, std::string> names;
    ValueCell sentinel;  // what a load that writes nothing leaves
};

class NoByteClassTest : public OperandTest {
protected:
    bool withByteClass() override { return false; }
};

// Buffer positions of the data the code-relative kinds address.
constexpr uint32_t kCodeValueAt = 64;
// The string record's text starts 28 bytes in, at 124, so "hello" ends well before the long record
// at 160.
constexpr uint32_t kStringRecordAt = 96;
constexpr uint32_t kLongRecordAt = 160;

// Tells apart the three results of loadConstant: the caller's own scratch value, the address of an
// existing cell, or null when the operand names a cell that is not there.
enum class Answer { scratch, cell, null };

struct KindCase {
    const char* name;
    int kind;
    uint64_t payload;
    std::string loaded;    // loadOperand into out (which starts as long:-5)
    Answer answer;         // what loadConstant answers
    Value* cell;           // the cell for Answer::cell
    std::string scratch;   // the scratch's content for Answer::scratch
    // False with Answer::cell means that loadConstant finds the cell but operandCell refuses it,
    // as for `this`, the auxiliary cell, the static field and the pending exception. With
    // Answer::null the flag makes no difference.
    bool addressable;      // operandCell answers the cell too
};

// The level is the high half and the index the low half. Going through uint32_t keeps a negative
// index from spreading into the level: level 0 with index -1 gives 0x00000000FFFFFFFF.
uint64_t levelIndex(int32_t level, int32_t index) {
    return uint64_t(uint32_t(level)) << 32 | uint32_t(index);
}

// A script object's own field (level 0) is its member table's cell; any
// other level or an index outside the table answers no cell.
TEST_F(OperandTest, AFieldOfAScriptObjectIsItsMemberCell) {
    Class* script = runtime.newClass();
    ASSERT_NE(script, nullptr);
    script->members = MemberTable::create();
    static const char* const kFields[] = {"x", "y"};
    script->members->defineFields(kFields, 2);
    script->members->cellAt(0)->setInt(40);
    script->members->cellAt(1)->setInt(41);
    Class* bare = runtime.newClass();
    ASSERT_NE(bare, nullptr);

    struct Case {
        const char* name;
        Class* receiver;
        uint64_t payload;
        Value* cell;
    };
    // The table has two fields, so index 2 is the first one past the end. Level 1 is refused even
    // though index 0 exists at level 0.
    const Case cases[] = {
        {"field 0", script, levelIndex(0, 0), script->members->cellAt(0)},
        {"field 1", script, levelIndex(0, 1), script->members->cellAt(1)},
        {"index past the fields", script, levelIndex(0, 2), nullptr},
        {"negative index", script, levelIndex(0, -1), nullptr},
        {"level 1 of a class object", script, levelIndex(1, 0), nullptr},
        {"no member table", bare, levelIndex(0, 0), nullptr},
    };
    Code code(2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        receive(c.receiver);
        code.setOperand(1, kOperandField, c.payload);
        code.point(context);
        EXPECT_EQ(context->operandCell(1), c.cell);
        ValueCell scratch;
        Value* answer = context->loadConstant(1, scratch);
        // A missing field gives null and not the scratch, so callers can tell it from a loaded
        // value.
        EXPECT_EQ(answer, c.cell ? c.cell : nullptr);
        ValueCell out;
        context->loadOperand(1, out);
        if (c.cell) {
            EXPECT_EQ(out.payload.i32, c.cell->payload.i32);
        }
        EXPECT_EQ(takeRaised(), "");
    }
    // Empties the receiver first, so that the external references dropped next are the last ones.
    context->receiver.clear();
    script->dropExternal();
    bare->dropExternal();
}

TEST_F(OperandTest, EveryAddressingKindLoadsItsValueAndAnswersItsCell) {
    auto* member = new MemberObject;
    // Once tracked, the object carries the external reference that dropExternal gives back at the
    // end of the test.
    runtime.collector.track(member);
    names[member] = "receiver";
    receive(member);

    // Four cells make local 2 valid and local 4 the first one above the frame, which the table
    // below relies on.
    context->stack->reserveFrame(4);
    Value& local = context->stack->cellAt(context->stack->base + 2);
    local.setInt(9);
    context->registers[3].setInt(21);

    Code code(2);
    code.setOperand(0, kOperandInt, 77);  // a neighbour that must not be read
    // The value lives inside the code buffer, and the decoder has to answer this very address.
    auto* codeValue = reinterpret_cast<Value*>(code.at(kCodeValueAt));
    codeValue->initEmpty();
    codeValue->setInt(19);
    writeRecord(code.at(kStringRecordAt), kConstantString, "hello");
    put<int64_t>(code.at(kLongRecordAt + kCodeLongOffset), 0x1122334455667788);

    float oneAndHalf = 1.5f;
    uint32_t floatBits;
    std::memcpy(&floatBits, &oneAndHalf, 4);
    double minusTwoQuarter = -2.25;
    uint64_t doubleBits;
    std::memcpy(&doubleBits, &minusTwoQuarter, 8);
    uint64_t atMember = levelIndex(MemberObject::kLevel, MemberObject::kIndex);
    // Gives level 3, index 2, which MemberObject does not answer, so a decoder that mixes up the
    // halves fails both this case and the plain ones.
    uint64_t swapped = levelIndex(MemberObject::kIndex, MemberObject::kLevel);
    Value* stringCell = &classTable.cells[10];

    // Immediates are cut to their type's width: 0x1FF as a byte is 255, and 0xFFFF as a short is
    // -1. A bool is read from the high half, so 0x100000000 is true. For the local below the
    // stack, the payload is -1 minus the base, which lands on position -1 once the base is added.
    std::vector<KindCase> cases = {
        {"empty", 0, 0, "empty", Answer::scratch, nullptr, "empty", false},
        {"byte", 1, 0x1FF, "byte:255", Answer::scratch, nullptr, "byte:255", false},
        {"char", 2, 0x1FFFF, "char:65535", Answer::scratch, nullptr, "char:65535", false},
        {"short", 3, 0xFFFF, "short:-1", Answer::scratch, nullptr, "short:-1", false},
        {"int", 4, 0xFFFFFFFF, "int:-1", Answer::scratch, nullptr, "int:-1", false},
        {"long", 5, 0x8000000000000001, "long:-9223372036854775807", Answer::scratch, nullptr,
         "long:-9223372036854775807", false},
        {"float", 6, floatBits, "float:1.500000", Answer::scratch, nullptr, "float:1.500000", false},
        {"double", 7, doubleBits, "double:-2.250000", Answer::scratch, nullptr, "double:-2.250000", false},
        {"bool from the high half", 8, 0x100000000, "bool:1", Answer::scratch, nullptr, "bool:1", false},
        {"local", 9, 2, "int:9", Answer::cell, &local, "", true},
        {"closure cell", 11, atMember, "int:11", Answer::cell, &member->closureCell, "", true},
        {"this", 12, 0, "object:receiver", Answer::cell, &context->receiver, "", false},
        {"this two levels out", 12, 2, "int:1002", Answer::scratch, nullptr, "int:1002", false},
        {"auxiliary cell", 13, atMember, "int:13", Answer::cell, &member->auxCell, "", false},
        {"field", 14, atMember, "int:14", Answer::cell, &member->fieldCell, "", true},
        {"static field", 15, atMember, "int:15", Answer::cell, &member->staticCell, "", false},
        {"method", 16, atMember, "long:" + number(&member->method), Answer::scratch, nullptr,
         "long:" + number(&member->method), false},
        {"in-code value", 19, code.offsetTo(kCodeValueAt), "int:19", Answer::cell, codeValue, "", true},
        {"pending exception", 20, 0, "int:20", Answer::cell, &context->pendingException, "", false},
        {"register", 21, 3, "int:21", Answer::cell, &context->registers[3], "", true},
        {"marker", 23, 9, "marker:9", Answer::scratch, nullptr, "marker:9", false},
        {"in-code string", 30, code.offsetTo(kStringRecordAt), "string:hello", Answer::scratch, nullptr,
         "string:hello", false},
        {"class", 31, 10, "object:String", Answer::cell, stringCell, "", true},
        {"static method", 34, atMember, "long:" + number(&member->staticMethod), Answer::scratch, nullptr,
         "long:" + number(&member->staticMethod), false},
        {"in-code long", 37, code.offsetTo(kLongRecordAt), "long:1234605616436508552", Answer::scratch, nullptr,
         "long:1234605616436508552", false},
        // Kinds that name nothing leave the value alone.
        {"kind 10", 10, 1, "long:-5", Answer::scratch, nullptr, "long:-5", false},
        {"kind 17", 17, 1, "long:-5", Answer::scratch, nullptr, "long:-5", false},
        {"kind 24", 24, 1, "long:-5", Answer::scratch, nullptr, "long:-5", false},
        {"kind 0x8A (a negative byte)", 0x8A, 1, "long:-5", Answer::scratch, nullptr, "long:-5", false},
        // Cells that do not exist.
        {"local above the frame", 9, 4, "long:-5", Answer::null, nullptr, "", true},
        {"local below the stack", 9, uint64_t(uint32_t(-1 - int32_t(context->stack->base))), "long:-5", Answer::null, nullptr, "", true},
        {"field with level and index swapped", 14, swapped, "long:-5", Answer::null, nullptr, "", true},
        {"register 5", 21, 5, "long:-5", Answer::null, nullptr, "", true},
        {"register -1", 21, 0xFFFFFFFF, "long:-5", Answer::null, nullptr, "", true},
        {"class id beyond the table", 31, 70000, "long:-5", Answer::null, nullptr, "", true},
    };

    for (const KindCase& c : cases) {
        SCOPED_TRACE(c.name);
        code.setOperand(1, c.kind, c.payload);
        code.point(context);
        // Set again for each case because takeRaised clears it. The int 20 gives the pending
        // exception operand something to load, and takeRaised does not take it for an exception.
        context->pendingException.setInt(20);

        ValueCell out;
        out.assign(sentinel);
        context->loadOperand(1, out);
        EXPECT_EQ(describe(out), c.loaded);

        ValueCell scratch;
        scratch.assign(sentinel);
        Value* answer = context->loadConstant(1, scratch);
        switch (c.answer) {
        case Answer::scratch:
            // Kinds that name nothing also answer the scratch, still holding the sentinel; null is
            // kept for missing cells.
            EXPECT_EQ(answer, &scratch);
            EXPECT_EQ(describe(scratch), c.scratch);
            break;
        case Answer::cell: EXPECT_EQ(answer, c.cell); break;
        case Answer::null: EXPECT_EQ(answer, nullptr); break;
        }
        // Where operandCell accepts the kind, it has to agree with loadConstant on the address.
        EXPECT_EQ(context->operandCell(1), c.addressable ? answer : nullptr);
        EXPECT_EQ(takeRaised(), "");
    }

    // The remaining count is the one held by context->receiver; each `out` that loaded `this`
    // released its copy at the end of its round.
    EXPECT_EQ(member->ownedCount(), 1u) << "copies of the receiver were all given back";
    context->receiver.clear();
    member->dropExternal();
}

struct ReceiverCase {
    const char* name;
    // Puts the receiver into the context's cell in place, so that a case can set a state a plain
    // assignment would not give.
    std::function<void(Value&)> receiver;
    int kind;
    uint64_t payload;
    std::string loaded;
    std::string constant;  // loadConstant's answer described, "null" for none
    std::string raised;
};

TEST_F(OperandTest, ReceiversWithoutAnObjectFallBackToStringOrNothing) {
    // Gives the string class one static field, one method and one static method, all at index 0,
    // so that payload 0 reaches each of them in the cases below.
    Class* string = stringClass;
    static const char* const kStaticNames[] = {"answer"};
    string->statics = MemberTable::create();
    string->statics->defineStaticFields(kStaticNames, 1);
    string->statics->cellAt(0)->setInt(150);
    MethodDescriptor method{}, staticMethod{};
    string->methods = MethodTable::create();
    string->methods->slots.push(&method);
    string->staticMethods = MethodTable::create();
    string->staticMethods->slots.push(&staticMethod);

    auto intReceiver = [](Value& r) { r.setInt(7); };
    auto stringReceiver = [](Value& r) { r.setString("text", 4); };
    // Makes a receiver that is tagged as an object but points to nothing, which differs from an
    // empty one. It clears first because writing the tag and payload directly would lose a counted
    // value left by the previous case.
    auto nullReceiver = [](Value& r) {
        r.clear();
        r.tag = kTagObject;
        r.payload.object = nullptr;
    };
    // The two loads differ for static fields: with an int or null receiver, loadOperand falls back
    // to the string class and gives 150, while loadConstant answers null. A method that cannot be
    // found loads as long 0, but a missing field leaves the target alone. One level out from a
    // receiver without an object is the case that raises.
    std::vector<ReceiverCase> cases = {
        {"static field, int receiver", intReceiver, 15, 0, "int:150", "null", ""},
        {"static field, null receiver", nullReceiver, 15, 0, "int:150", "null", ""},
        {"static field, string receiver", stringReceiver, 15, 0, "int:150", "int:150", ""},
        {"method, string receiver", stringReceiver, 16, 0, "long:" + number(&method),
         "long:" + number(&method), ""},
        {"static method, string receiver", stringReceiver, 34, 0, "long:" + number(&staticMethod),
         "long:" + number(&staticMethod), ""},
        {"method, int receiver", intReceiver, 16, 0, "long:0", "long:0", ""},
        {"field, int receiver", intReceiver, 14, 0, "long:-5", "null", ""},
        {"closure cell, null receiver", nullReceiver, 11, 0, "long:-5", "null", ""},
        {"auxiliary cell, string receiver", stringReceiver, 13, 0, "long:-5", "null", ""},
        {"this, int receiver", intReceiver, 12, 0, "int:7", "int:7", ""},
        {"this one level out, int receiver", intReceiver, 12, 1, "long:-5", "long:-5",
         "/NullPointerException"},
        {"this one level out, null receiver", nullReceiver, 12, 1, "long:-5", "long:-5",
         "/NullPointerException"},
    };

    Code code(1);
    for (const ReceiverCase& c : cases) {
        SCOPED_TRACE(c.name);
        c.receiver(context->receiver);
        code.setOperand(0, c.kind, c.payload);
        code.point(context);

        ValueCell out;
        out.assign(sentinel);
        context->loadOperand(0, out);
        EXPECT_EQ(describe(out), c.loaded);
        EXPECT_EQ(takeRaised(), c.raised);

        code.point(context);  // a raise moved ip to the halt instruction
        ValueCell scratch;
        scratch.assign(sentinel);
        // Both loads decode the same operand and must raise the same exception, which is why
        // takeRaised runs after each of them.
        Value* answer = context->loadConstant(0, scratch);
        EXPECT_EQ(answer ? describe(*answer) : "null", c.constant);
        EXPECT_EQ(takeRaised(), c.raised);
    }
}

TEST_F(OperandTest, LanguageTablesGiveTheTextOfTheProgramsLanguageOrTheFirst) {
    struct Case {
        const char* name;
        std::vector<std::pair<int32_t, std::string>> texts;
        int32_t language;
        std::string expected;
    };
    // Only an exact id selects a text; there is no nearest match. Language 4 in a table with 3 and
    // 5 gives the first text, "a", just as a language below or above all the ids does.
    std::vector<Case> cases = {
        {"exact second of two", {{1, "one"}, {2, "two"}}, 2, "two"},
        {"language above every id", {{1, "one"}, {2, "two"}}, 3, "one"},
        {"language below every id", {{1, "one"}, {2, "two"}}, 0, "one"},
        {"first of two", {{1, "one"}, {2, "two"}}, 1, "one"},
        {"deep in a longer table", {{1, "a"}, {3, "bb"}, {5, "ccc"}, {7, "dddd"}, {9, "eeeee"}}, 7, "dddd"},
        {"last before the end mark", {{1, "a"}, {3, "bb"}, {5, "ccc"}, {7, "dddd"}, {9, "eeeee"}}, 9, "eeeee"},
        {"between ids", {{1, "a"}, {3, "bb"}, {5, "ccc"}, {7, "dddd"}, {9, "eeeee"}}, 4, "a"},
        {"an empty text", {{1, "x"}, {2, ""}}, 2, ""},
        {"only the end mark", {}, 2, "end"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new zeroed buffer for each case keeps texts of a longer table from showing through in
        // a shorter one.
        Code code(1);
        uint8_t* record = code.at(64);
        writeLanguageTable(record, c.texts);
        // With no texts the end mark is the only pair, at offset 0, so its text area starts 8
        // bytes after the pairs. Four bytes are copied to include the terminator.
        if (c.texts.empty())
            std::memcpy(record + kLanguagePairsOffset + 8, "end", 4);  // text 0 of the end mark
        code.setOperand(0, kOperandCodeConstant, code.offsetTo(64));
        code.point(context);
        runtime.applicationLanguage.store(c.language);

        ValueCell out;
        context->loadOperand(0, out);
        EXPECT_EQ(describe(out), "string:" + c.expected);
        EXPECT_TRUE(out.isBorrowedText()) << "the text stays in the code";
    }
}

TEST_F(OperandTest, AStringConstantBorrowsTheCodesBytes) {
    Code code(1);
    uint8_t* record = code.at(64);
    // The explicit length of 3 keeps the zero in the middle, and 0x7000 adds high bits that must
    // not change the kind.
    writeRecord(record, 0x7000 | kConstantString, std::string("a\0b", 3));
    code.setOperand(0, kOperandCodeConstant, code.offsetTo(64));
    code.point(context);
    // Compared after the load to show that no string block was allocated for the text.
    int32_t blocks = stringBlocksInUse.load();

    ValueCell out;
    context->loadOperand(0, out);
    EXPECT_EQ(out.tag, kTagString);
    EXPECT_TRUE(out.isBorrowedText());
    // The value points into the record itself, so it can be used only as long as the code buffer
    // exists.
    EXPECT_EQ(out.payload.text, reinterpret_cast<const char*>(record + kConstantBytesOffset));
    EXPECT_EQ(out.length, 3u);
    EXPECT_EQ(stringBlocksInUse.load(), blocks);
}

// Records whose cache word is 8-aligned and records whose cache word is not.
constexpr uint32_t kRecordPositions[] = {60, 64};

TEST_F(OperandTest, AByteArrayConstantIsMadeOnceOverTheCodesBytes) {
    for (uint32_t position : kRecordPositions) {
        SCOPED_TRACE(position);
        Code code(1);
        uint8_t* record = code.at(position);
        writeRecord(record, 0x123, "\x01\x02\xFF");
        code.setOperand(0, kOperandCodeConstant, code.offsetTo(position));
        code.point(context);
        // Arrays made for an earlier position are still in the list, so the new one is expected at
        // this index and not at 0.
        uint64_t listed = runtime.constantArrays.count;

        ValueCell first, second;
        context->loadOperand(0, first);
        context->loadOperand(0, second);
        ASSERT_EQ(first.tag, kTagObject);
        ASSERT_EQ(second.tag, kTagObject);
        // The first load makes the array and leaves its address in the record; the second finds it
        // there.
        EXPECT_EQ(first.payload.object, second.payload.object);
        auto* array = static_cast<Array*>(first.payload.object);
        uint64_t cached;
        // Copied out as bytes because the cache word is not 8-aligned at one of the two positions.
        std::memcpy(&cached, record + kConstantCacheOffset, 8);
        EXPECT_EQ(cached, reinterpret_cast<uintptr_t>(array));
        EXPECT_EQ(runtime.constantArrays.count, listed + 1);
        EXPECT_EQ(runtime.constantArrays.items[listed], array);
        EXPECT_EQ(array->externalCount(), 3u) << "the runtime's and the two loads'";

        EXPECT_EQ(array->elementType(), kTagByte);
        EXPECT_EQ(array->size(), 3);
        EXPECT_EQ(array->storage, record + kConstantBytesOffset) << "the bytes are not copied";
        ValueCell element;
        ASSERT_TRUE(array->getElement(context, 2, element));
        EXPECT_EQ(describe(element), "byte:255");
    }
}

TEST_F(OperandTest, ThreadsRacingOnOneByteArrayConstantGetTheSameArray) {
    constexpr int kThreads = 8;
    // Read before any array exists, so the final comparison also finds arrays that a thread made
    // and then gave up.
    uint64_t objectsBefore = runtime.collector.all.count.load();
    for (uint32_t position : kRecordPositions) {
        SCOPED_TRACE(position);
        Code code(1);
        uint8_t* record = code.at(position);
        writeRecord(record, 1, "race");
        code.setOperand(0, kOperandCodeConstant, code.offsetTo(position));
        uint64_t listed = runtime.constantArrays.count;

        // Each thread gets its own context, since ip and pendingLength belong to the context; the
        // record with its cache word is what they share.
        std::vector<Context*> contexts;
        for (int i = 0; i < kThreads; i++) {
            contexts.push_back(runtime.newContext());
            ASSERT_NE(contexts.back(), nullptr);
            code.point(contexts.back());
        }
        // Holds the threads back until all of them have been started, so that their first loads of
        // the record overlap as much as possible.
        std::atomic<bool> go{false};
        std::vector<const void*> seen(kThreads, nullptr);
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; i++) {
            // The index is captured by value because the loop goes on changing it. The rest is
            // captured by reference, which holds because the threads are joined before this scope
            // ends.
            threads.emplace_back([&, i] {
                while (!go.load())
                    std::this_thread::yield();
                ValueCell out;
                contexts[i]->loadOperand(0, out);
                // Each thread writes only its own element, so no lock is needed. The pointer is
                // uncounted and stays valid after `out` is gone because the runtime's list holds
                // the array.
                seen[i] = out.tag == kTagObject ? out.payload.object : nullptr;
            });
        }
        go.store(true);
        for (std::thread& thread : threads)
            thread.join();

        ASSERT_NE(seen[0], nullptr);
        for (int i = 1; i < kThreads; i++)
            EXPECT_EQ(seen[i], seen[0]) << "thread " << i;
        ASSERT_EQ(runtime.constantArrays.count, listed + 1) << "one array is kept";
        EXPECT_EQ(runtime.constantArrays.items[listed], seen[0]);
        auto* array = static_cast<const Array*>(seen[0]);
        EXPECT_EQ(array->externalCount(), 1u) << "only the runtime holds it now";
        for (Context* made : contexts)
            made->dropExternal();
    }
    runtime.releaseConstants();
    EXPECT_EQ(runtime.collector.all.count.load(), objectsBefore) << "the arrays that lost the race are gone too";
}

TEST_F(NoByteClassTest, AByteArrayThatCannotBeMadeIsNotCachedAndRaisesWithTheLockFree) {
    Scripts scripts;
    std::vector<bool> lockFreeWhenRaised;
    auto* listener = new ListenerObject;
    runtime.collector.track(listener);
    // Runs at the moment of the raise and tries the lock without waiting, so a lock that is still
    // held is recorded as false and does not hang the test.
    listener->method = scripts.method([&](Context*) {
        bool free = runtime.constantsLock.tryLockExclusive();
        if (free)
            runtime.constantsLock.unlockExclusive();
        lockFreeWhenRaised.push_back(free);
        return 0;
    });
    runtime.errorHandlers.add(listener);

    Code code(1);
    uint8_t* record = code.at(64);
    writeRecord(record, 2, "xyz");
    code.setOperand(0, kOperandCodeConstant, code.offsetTo(64));
    // The second round shows that the failure left nothing behind: the load tries again and raises
    // again.
    for (int attempt = 0; attempt < 2; attempt++) {
        SCOPED_TRACE(attempt);
        code.point(context);
        ValueCell out;
        out.assign(sentinel);
        context->loadOperand(0, out);
        EXPECT_EQ(describe(out), "long:-5");
        EXPECT_EQ(takeRaised(), "/IllegalArgumentException unknow type for array");
        uint64_t cached;
        std::memcpy(&cached, record + kConstantCacheOffset, 8);
        EXPECT_EQ(cached, 0u) << "nothing is cached";
        EXPECT_EQ(runtime.constantArrays.count, 0u);
    }
    // One entry for each attempt also proves that the listener was called exactly once per raise.
    EXPECT_EQ(lockFreeWhenRaised, (std::vector<bool>{true, true}));

    // Emptying the list does not give back the reference it held on the listener, so that one is
    // dropped by hand along with the test's own.
    runtime.errorHandlers.clear();
    listener->dropExternal();  // the list's reference
    listener->dropExternal();
}

struct AsLongCase {
    const char* name;
    int kind;
    uint64_t payload;
    std::string expected;  // out starts as long:-5
};

TEST_F(OperandTest, OperandZeroAsALong) {
    // Gives the raw bits of a double as a payload; the float version below puts its 32 bits in the
    // low half.
    auto bitsOf = [](double value) {
        uint64_t bits;
        std::memcpy(&bits, &value, 8);
        return bits;
    };
    auto floatBitsOf = [](float value) {
        uint32_t bits;
        std::memcpy(&bits, &value, 4);
        return uint64_t{bits};
    };
    Value& boxedInt = context->registers[0];
    // Register 0 holds an /int object, which is then given the value 7, to check that a boxed
    // number is unwrapped before it is converted.
    ASSERT_TRUE(classes->byPath("/int")->newInstance(context, boxedInt, true));
    ValueCell seven;
    seven.setInt(7);
    static_cast<Object*>(boxedInt.payload.object)->setBoxedValue(seven);
    context->registers[1].setDouble(-3.99);
    context->registers[2].setString("12", 2);
    context->registers[3].setChar(0xFFFF);
    context->registers[4].setBool(1);

    // A bool operand keeps its tag, but a bool read from a register becomes long 1. NaN and 1e19
    // both give the smallest int64_t. A string, an empty operand or a missing register converts
    // nothing, so the payload that was already in `out` remains, here -5.
    std::vector<AsLongCase> cases = {
        {"byte zero-extended", 1, 0xFF, "long:255"},
        {"char zero-extended", 2, 0xFFFF, "long:65535"},
        {"short sign-extended", 3, 0xFFFF, "long:-1"},
        {"int sign-extended", 4, 0xFFFFFFFF, "long:-1"},
        {"long", 5, 0x7FFFFFFFFFFFFFFF, "long:9223372036854775807"},
        {"float truncated", 6, floatBitsOf(2.9f), "long:2"},
        {"double truncated toward zero", 7, bitsOf(-2.9), "long:-2"},
        {"double NaN", 7, bitsOf(std::nan("")), "long:-9223372036854775808"},
        {"double beyond the range", 7, bitsOf(1e19), "long:-9223372036854775808"},
        {"bool stays a bool", 8, 0x100000000, "bool:1"},
        {"marker leaves out alone", 23, 4, "long:-5"},
        {"boxed int in a register", 21, 0, "long:7"},
        {"double in a register", 21, 1, "long:-3"},
        {"char in a register", 21, 3, "long:65535"},
        {"bool in a register", 21, 4, "long:1"},
        {"string keeps the payload", 21, 2, "long:-5"},
        {"empty keeps the payload", 0, 0, "long:-5"},
        {"missing register keeps the payload", 21, 9, "long:-5"},
    };
    Code code(1);
    for (const AsLongCase& c : cases) {
        SCOPED_TRACE(c.name);
        code.setOperand(0, c.kind, c.payload);
        code.point(context);
        ValueCell out;
        out.assign(sentinel);
        context->loadOperandAsLong(out);
        EXPECT_EQ(describe(out), c.expected);
    }

    // A counted value in out is released, not read back as a number.
    code.setOperand(0, kOperandRegister, 2);
    ValueCell out;
    out.setString("counted", 7);
    // Register 2 holds a string, so there is nothing to convert, and `out` itself starts with a
    // counted string. Keeping its payload, as with the sentinel, would turn a text pointer into a
    // number, so the result has to be 0.
    context->loadOperandAsLong(out);
    EXPECT_EQ(describe(out), "long:0");
}

struct InstanceCase {
    const char* name;
    int kind;
    uint64_t payload;
    // False means that `out` keeps its old value and that nothing is raised.
    bool makes;
};

TEST_F(OperandTest, NewInstanceOfOperandOnlyForCellsHoldingAnObject) {
    Class* objectType = classes->byPath("/Object");
    context->stack->reserveFrame(3);
    context->stack->cellAt(context->stack->base + 0).assign(classTable.cells[objectType->classId]);
    // This text is the path of a real class, to show that a string is not looked up as a class
    // name. Cell 2 of the frame stays empty for the case after it.
    context->stack->cellAt(context->stack->base + 1).setString("/Object", 7);
    context->registers[2].setInt(9);

    // Whether an instance is made depends on the operand naming a cell that holds an object, not
    // on its kind: local 0 works while locals 1 and 2 do not. The field cases have no receiver,
    // and id 3 is not registered.
    std::vector<InstanceCase> cases = {
        {"class operand", kOperandClass, objectType->classId, true},
        {"local holding a class", kOperandLocal, 0, true},
        {"local holding a string", kOperandLocal, 1, false},
        {"empty local", kOperandLocal, 2, false},
        {"register holding an int", kOperandRegister, 2, false},
        {"field without an object receiver", kOperandField, 0, false},
        {"auxiliary cell without an object receiver", kOperandAuxField, 0, false},
        {"an immediate", kOperandInt, 5, false},
        {"class id without a class", kOperandClass, 3, false},
    };
    Code code(1);
    for (const InstanceCase& c : cases) {
        SCOPED_TRACE(c.name);
        code.setOperand(0, c.kind, c.payload);
        code.point(context);
        ValueCell out;
        out.assign(sentinel);
        context->newInstanceOfOperand(out);
        if (c.makes) {
            ASSERT_EQ(out.tag, kTagObject);
            auto* made = static_cast<Class*>(out.payload.object);
            EXPECT_TRUE(made->isInstance());
            EXPECT_EQ(made->classOf(), objectType);
            EXPECT_EQ(out.owner, context) << "counted in the context's tree";
            // `out` is the only holder: the new instance has one owned reference and no external
            // one, so it goes when `out` is cleared.
            EXPECT_EQ(made->ownedCount(), 1u);
            EXPECT_EQ(made->externalCount(), 0u);
        } else {
            EXPECT_EQ(describe(out), "long:-5");
        }
        // Checked for the refused operands too, since they have to fail silently.
        EXPECT_EQ(takeRaised(), "");
    }
}

} // namespace
} // namespace mrvm::test
