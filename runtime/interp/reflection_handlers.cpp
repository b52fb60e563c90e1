// Handlers of the reflection group: the fields and methods of a class as
// /Field and /Method values, their names, types, parameters and flags, field
// reads and writes and method calls through them, the super class, class
// and array-type names, classes by name, enumeration names, and the JSON
// metadata a member may carry.
//
// A /Field or /Method value is a long holding the address of its member's
// info (the elements of the arrays findFields and findMethods make). Operand
// 0 is the subject: empty or a null reference raises /NullPointerException;
// a subject of the wrong kind empties register 0 and raises nothing. Cells
// an instruction takes from the value stack are popped only when it went on
// normally (no handler took control).
#include <cstring>

#include "runtime/core/array.h"
#include "runtime/core/class.h"
#include "runtime/core/class_registry.h"
#include "runtime/core/closure.h"
#include "runtime/core/member_table.h"
#include "runtime/core/metadata_seam.h"
#include "runtime/core/numeric_convert.h"
#include "runtime/core/operands.h"
#include "runtime/core/runtime.h"
#include "runtime/core/support_vector.h"
#include "runtime/core/type_record.h"
#include "runtime/interp/handlers.h"

namespace mrvm {

namespace {

constexpr uint32_t kMemberLists[] = {kOpFields, kOpMethods};
constexpr uint32_t kMemberNames[] = {kOpFieldName, kOpMethodName};
constexpr uint32_t kMemberTypes[] = {kOpFieldType, kOpReturnType};
constexpr uint32_t kIndexedTypes[] = {kOpParameterType, kOpDeclaredType};
constexpr uint32_t kMemberFlagReads[] = {kOpMemberFlag1, kOpMemberFlag2, kOpMemberFlags, kOpParameterCount,
                                         kOpDeclaredCount, kOpMemberAddress};
constexpr uint32_t kMetadataReads[] = {kOpHasMetadata, kOpMetadata};
constexpr uint32_t kInvocations[] = {kOpInvoke, kOpInvokeNoArguments};

// No member info lives in the first page of the address space.
constexpr uint64_t kLowestInfoAddress = 4096;

constexpr const char* kFieldNotFound = "can not found field in this class!";
constexpr const char* kNotAccepted = "can not accept this data type";
constexpr const char* kNotAMethod = "can not create instance with this method!";
constexpr const char* kMethodNotFound = "can not found method in this class!";
constexpr const char* kIsConstructor = "method is a construction!";

// Operand 0 into `subject`; false, with /NullPointerException raised, when
// it is empty or a null reference.
bool holdSubject(Context* c, HeldValue& subject) {
    holdOperand(subject, c, 0);
    if (!isNullReference(subject.v))
        return true;
    c->throwNullPointer(nullptr);
    return false;
}

// The class object a value holds (not an instance), or null.
Class* classIn(const Value& v) {
    if (v.tag != kTagObject || !v.payload.object || v.payload.object->kind != kKindClass)
        return nullptr;
    auto* object = static_cast<Class*>(v.payload.object);
    return object->isClass() ? object : nullptr;
}

// The member a /Field or /Method subject stands for; a class subject stands
// for its own member record when `classToo`.
MemberInfo* subjectMember(const Value& v, bool classToo) {
    if (classToo)
        if (Class* cls = classIn(v))
            return cls->typeInfo;
    return memberInfoOf(v);
}

// The value-stack cell `depth` below the top of the current frame, or null.
Value* stackCell(Context* c, uint64_t depth) {
    Closesure* s = c->stack;
    return s->top >= s->base + depth ? &s->cellAt(s->top - depth) : nullptr;
}

// `held` takes a copy of the cell `depth` below the top (stays empty without one).
void holdCell(Context* c, uint64_t depth, HeldValue& held) {
    if (Value* cell = stackCell(c, depth))
        held.v.assign(*cell);
}

// The index in the cell on top: -1 when there is none or it holds no number.
int64_t indexOnTop(Context* c) {
    int64_t index = -1;
    if (Value* top = stackCell(c, 1))
        top->toLong(index);
    return index;
}

void popCells(Context* c, uint64_t n) {
    Closesure* s = c->stack;
    uint64_t above = s->top - s->base;
    s->popValues(n < above ? n : above);
}

// Register 0 takes an object, or is emptied for none.
void answerObject(Context* c, Object* object) {
    if (object)
        c->registers[0].setObject(object);
    else
        c->registers[0].clear();
}

// ---- lists, super class, names

// An array of no elements of `elementClass` into `out` (left empty when
// none can be made).
void answerNoMembers(Context* c, Object* elementClass, Value& out) {
    Array* array = c->runtime->newArray();
    if (!array)
        return;
    if (array->init(c, kTagObject, 0, elementClass))
        out.setObject(array);
    array->dropExternal();
}

// 213, 215: every field or every method of a class; a class without any
// gives an empty array.
int32_t listMembers(Context* c, uint32_t opcode, CallRequest&) {
    HeldValue subject;
    if (!holdSubject(c, subject))
        return kContinue;
    Value& r0 = c->registers[0];
    r0.clear();
    if (Class* cls = classIn(subject.v)) {
        bool fields = opcode == kOpFields;
        int64_t found = fields ? cls->findFields(c, "", 0, r0) : cls->findMethods(c, "", 0, -1, r0);
        if (found == 0)
            answerNoMembers(c, fields ? fieldClass : methodClass, r0);
    }
    return kContinue;
}

// 216: the methods of the name below the top (none when that cell holds no
// string) whose descriptor flags share a bit with the mask on top (-1 for
// an empty or null cell). Both cells are popped.
int32_t findMethods(Context* c, uint32_t, CallRequest&) {
    HeldValue subject;
    if (!holdSubject(c, subject))
        return kContinue;
    HeldValue name;
    int64_t mask = -1;
    if (Value* top = stackCell(c, 1)) {
        if (top->tag >= kTagByte && top->tag <= kTagDouble)
            mask = static_cast<int32_t>(top->payload.bits);
    }
    holdCell(c, 2, name);
    Value& r0 = c->registers[0];
    r0.clear();
    if (Class* cls = classIn(subject.v)) {
        bool named = name.v.tag == kTagString && name.v.payload.text;
        cls->findMethods(c, named ? name.v.payload.text : "", named ? name.v.length : 0, mask, r0);
    }
    if (!raisedSince(c))
        popCells(c, 2);
    return kContinue;
}

// 214: the super class.
int32_t superClass(Context* c, uint32_t, CallRequest&) {
    HeldValue subject;
    if (!holdSubject(c, subject))
        return kContinue;
    Class* cls = classIn(subject.v);
    answerObject(c, cls ? cls->superClass() : nullptr);
    return kContinue;
}

// 218: a class's name; an array type's innermost element class's name with
// "[]" per dimension. Any other subject leaves register 0 as it was.
int32_t className(Context* c, uint32_t, CallRequest&) {
    HeldValue subject;
    if (!holdSubject(c, subject))
        return kContinue;
    Object* object = subject.v.tag == kTagObject ? asObject(subject.v.payload.object) : nullptr;
    if (!object)
        return kContinue;
    uint32_t dimensions = 0;
    while (object && object->isArray()) {
        object = static_cast<Array*>(object)->elementClass;
        dimensions++;
    }
    ByteString* name = object ? object->getName() : nullptr;
    if (!name || (dimensions == 0 && !object->isClass()))
        return kContinue;
    SupportVector<char> text{};
    for (uint64_t i = 0; i < name->length; i++)
        text.push(name->data[i]);
    for (uint32_t i = 0; i < dimensions; i++) {
        text.push('[');
        text.push(']');
    }
    c->registers[0].setString(text.items ? text.items : "", text.count);
    text.destroy();
    return kContinue;
}

// 219, 225: a member's name, borrowing the record's bytes.
int32_t memberName(Context* c, uint32_t, CallRequest&) {
    HeldValue subject;
    if (!holdSubject(c, subject))
        return kContinue;
    MemberInfo* member = memberInfoOf(subject.v);
    if (member)
        c->registers[0].setBorrowedString(member->plainName ? member->plainName : emptyText,
                                          member->plainNameLength);
    else
        c->registers[0].clear();
    return kContinue;
}

// ---- types and flags

// 220, 226: the class (or array type) of a field's type or a method's result.
int32_t memberType(Context* c, uint32_t, CallRequest&) {
    HeldValue subject;
    if (!holdSubject(c, subject))
        return kContinue;
    MemberInfo* member = memberInfoOf(subject.v);
    TypeRecordView view;
    answerObject(c, view.of(member) ? c->resolveParamClass(view.record, member->module) : nullptr);
    return kContinue;
}

// 228, 232: the class of parameter or declared entry i, i popped from the top.
int32_t indexedType(Context* c, uint32_t opcode, CallRequest&) {
    HeldValue subject;
    if (!holdSubject(c, subject))
        return kContinue;
    int64_t index = indexOnTop(c);
    MemberInfo* member = memberInfoOf(subject.v);
    TypeRecordView view;
    const uint8_t* record = nullptr;
    if (view.of(member) && index >= 0 && index <= INT32_MAX)
        record = opcode == kOpParameterType ? view.nested(uint32_t(index)) : view.extra(uint32_t(index));
    answerObject(c, record ? c->resolveParamClass(record, member->module) : nullptr);
    if (!raisedSince(c))
        popCells(c, 1);
    return kContinue;
}

// 230: the flags of parameter i with bit 0 cleared (0 out of range), i popped.
int32_t parameterFlags(Context* c, uint32_t, CallRequest&) {
    HeldValue subject;
    if (!holdSubject(c, subject))
        return kContinue;
    int64_t index = indexOnTop(c);
    MemberInfo* member = memberInfoOf(subject.v);
    TypeRecordView view;
    if (view.of(member)) {
        const uint8_t* record = index >= 0 && index <= INT32_MAX ? view.nested(uint32_t(index)) : nullptr;
        c->registers[0].setInt(record ? typeFlags(record) & ~1 : 0);
    } else {
        c->registers[0].clear();
    }
    popCells(c, 1);
    return kContinue;
}

// 223, 224, 229, 227, 231, 241: numbers read off a member and its record.
int32_t memberFlags(Context* c, uint32_t opcode, CallRequest&) {
    HeldValue subject;
    if (!holdSubject(c, subject))
        return kContinue;
    MemberInfo* member = memberInfoOf(subject.v);
    Value& r0 = c->registers[0];
    if (opcode == kOpMemberAddress) {
        if (member)
            r0.setLong(static_cast<int64_t>(reinterpret_cast<uintptr_t>(member->codeDescriptor)));
        else
            r0.clear();
        return kContinue;
    }
    TypeRecordView view;
    if (!view.of(member)) {
        r0.clear();
        return kContinue;
    }
    uint16_t flags = view.flags();
    switch (opcode) {
    case kOpMemberFlag1: r0.setBool((flags >> 1) & 1); break;
    case kOpMemberFlag2: r0.setBool((flags >> 2) & 1); break;
    case kOpMemberFlags: r0.setInt((flags & ~1) | ((member->infoFlags >> 1) & 1)); break;
    case kOpParameterCount: r0.setInt(view.nestedCount()); break;
    default: {
        int32_t n = view.extraCount();
        r0.setInt(n > 0 ? n : 0);
        break;
    }
    }
    return kContinue;
}

// 262, 263: whether a class or member carries JSON metadata, and the
// metadata parsed into a new object (empty when absent or not parsed).
int32_t metadata(Context* c, uint32_t opcode, CallRequest&) {
    HeldValue subject;
    if (!holdSubject(c, subject))
        return kContinue;
    TypeRecordView view;
    const uint8_t* bytes = nullptr;
    uint32_t length = 0;
    bool present = view.of(subjectMember(subject.v, true)) && view.data(bytes, length);
    Value& r0 = c->registers[0];
    if (opcode == kOpHasMetadata) {
        r0.setBool(present);
        return kContinue;
    }
    HeldValue made;
    MetadataReader reader = metadataReader();
    if (present && reader && reader(c, reinterpret_cast<const char*>(bytes), length, made.v))
        r0.assign(made.v);
    else
        r0.clear();
    return kContinue;
}

// ---- field access

// The cell of a field member in the object a value belongs to: the member
// must be the info at its own position in the instance or the static table.
// Cells are indexed over the records that have one (fields and classes).
Value* fieldCellOf(Context* c, MemberInfo* member, const Value& target) {
    Class* holder = holderClassOf(c, target);
    if (!holder || !member)
        return nullptr;
    for (MemberTable* table : {holder->members, holder->statics}) {
        if (!table || !table->infos || member->position < 0 || uint32_t(member->position) >= table->infoCount ||
            &table->infos[member->position] != member)
            continue;
        int64_t cellIndex = 0;
        for (int32_t i = 0; i < member->position; i++) {
            uint16_t kind = table->infos[i].memberKind;
            if (kind == kMemberField || kind == kMemberClass || kind == kMemberClassReference)
                cellIndex++;
        }
        return table->cellAt(cellIndex);
    }
    return nullptr;
}

// 222: register 0 := the field's value in the object on top (popped).
int32_t getFieldValue(Context* c, uint32_t, CallRequest&) {
    HeldValue subject;
    if (!holdSubject(c, subject))
        return kContinue;
    HeldValue target;
    holdCell(c, 1, target);
    MemberInfo* member = memberInfoOf(subject.v);
    Value* cell = member && member->resolveDescriptor() ? fieldCellOf(c, member, target.v) : nullptr;
    if (!cell) {
        c->throwIllegalArgument(kFieldNotFound);
        return kContinue;
    }
    c->registers[0].assign(*cell);
    popCells(c, 1);
    return kContinue;
}

// 221: stores the value on top into the field of the object below it, when
// the field's type accepts it (numbers converted as it asks); register 0 :=
// true. Both cells are popped.
int32_t setFieldValue(Context* c, uint32_t, CallRequest&) {
    HeldValue subject;
    if (!holdSubject(c, subject))
        return kContinue;
    HeldValue target, value;
    holdCell(c, 2, target);
    holdCell(c, 1, value);
    MemberInfo* member = memberInfoOf(subject.v);
    TypeRecordView view;
    Value* cell = view.of(member) ? fieldCellOf(c, member, target.v) : nullptr;
    if (!cell) {
        c->throwIllegalArgument(kFieldNotFound);
        return kContinue;
    }
    ConversionRequest request{};
    Object* type = c->resolveParamClass(view.record, member->module);
    if (!Class::acceptsArgument(type, value.v, false, &request)) {
        c->throwIllegalArgument(kNotAccepted);
        return kContinue;
    }
    if (request.targetType)
        convertInPlace(value.v, request.targetType);
    cell->replace(value.v);
    c->registers[0].setBool(1);
    popCells(c, 2);
    return kContinue;
}

// ---- invocation

// 236, 237: runs the /Method subject on the receiver below the argument
// array (236) or on top (237); a static method ignores the receiver.
// Register 0 takes the result; the consumed cells are popped when the call
// returned normally.
int32_t invokeMethod(Context* c, uint32_t opcode, CallRequest&) {
    HeldValue subject;
    if (!holdSubject(c, subject))
        return kContinue;
    bool withArguments = opcode == kOpInvoke;
    uint64_t consumed = withArguments ? 2 : 1;
    MemberInfo* member = memberInfoOf(subject.v);
    TypeRecordView view;
    if (!view.of(member) || !member->codeDescriptor) {
        c->throwIllegalArgument(kNotAMethod);
        return kContinue;
    }
    HeldValue receiver, arguments;
    holdCell(c, consumed, receiver);
    if (withArguments)
        holdCell(c, 1, arguments);

    MethodDescriptor* code = member->codeDescriptor;
    bool isStatic = view.flags() & kTypeStaticMethod;
    if (!isStatic) {
        Class* holder = holderClassOf(c, receiver.v);
        MethodTable* table = holder ? holder->methods : nullptr;
        if (!table || table->at(member->position) != code) {
            c->throwIllegalArgument(kMethodNotFound);
            return kContinue;
        }
        if (view.flags() & kTypeConstructor) {
            c->throwIllegalArgument(kIsConstructor);
            return kContinue;
        }
    }
    uint16_t argc = view.nestedCount();
    bool pushed = withArguments ? c->pushCheckedArguments(member, arguments.v) : argc == 0;
    if (!pushed) {
        c->throwIllegalArgument(withArguments ? "invalid args!" : "invalid args");
        return kContinue;
    }
    int32_t answer = isStatic ? c->invoke(code, argc, c->registers[0])
                              : c->invokeWithThis(receiver.v, code, argc, c->registers[0]);
    if (answer == kInvokeReturned)
        popCells(c, consumed);
    return kContinue;
}

// ---- names and classes

// 171: the name of the subject class's static constant equal to the receiver.
int32_t enumName(Context* c, uint32_t, CallRequest&) {
    HeldValue subject;
    holdOperand(subject, c, 0);
    Object* object = subject.v.tag == kTagObject ? asObject(subject.v.payload.object) : nullptr;
    if (!object) {
        c->throwIllegalArgument("Object Error");
        return kContinue;
    }
    auto mode = static_cast<int32_t>(operandAt(c->ip, 1).payload);
    HeldValue receiver;
    receiver.v.assign(c->receiver);
    object->enumNameOf(c, receiver.v, mode, c->registers[0]);
    return kContinue;
}

// 248: the class whose qualified name is the dotted text on top (popped).
int32_t classByName(Context* c, uint32_t, CallRequest&) {
    Value* top = stackCell(c, 1);
    Class* found = nullptr;
    if (top && top->tag == kTagString && top->payload.text) {
        SupportVector<char> path{};
        path.push('/');
        for (uint32_t i = 0; i < top->length; i++)
            path.push(top->payload.text[i] == '.' ? '/' : top->payload.text[i]);
        found = c->runtime->findClassByName(path.items, path.count);
        path.destroy();
    }
    answerObject(c, found);
    popCells(c, 1);
    return kContinue;
}

} // namespace

MemberInfo* memberInfoOf(const Value& v) {
    Value boxed;
    boxed.initEmpty();
    const Value* at = &v;
    if (v.tag == kTagObject && v.payload.object) {
        Object* object = asObject(v.payload.object);
        if (object && object->hasBoxedValue() && object->getBoxedValue(boxed))
            at = &boxed;
    }
    uint64_t address = at->tag == kTagLong ? at->payload.bits : 0;
    boxed.clear();
    if (address < kLowestInfoAddress || address % alignof(MemberInfo) != 0)
        return nullptr;
    return reinterpret_cast<MemberInfo*>(address);
}

Class* holderClassOf(Context* c, const Value& v) {
    Object* holder = nullptr;
    if (v.tag == kTagObject)
        holder = asObject(v.payload.object);
    else if (v.tag == kTagString)
        holder = stringClass;
    else
        holder = c->runtime->classForTag(v.tag);
    return holder && holder->kind == kKindClass ? static_cast<Class*>(holder) : nullptr;
}

void addReflectionHandlers(OutlineTable& table) {
    table.set<listMembers>(kMemberLists);
    table.set<findMethods>(kOpFindMethods);
    table.set<superClass>(kOpSuperClass);
    table.set<className>(kOpClassName);
    table.set<memberName>(kMemberNames);
    table.set<memberType>(kMemberTypes);
    table.set<indexedType>(kIndexedTypes);
    table.set<parameterFlags>(kOpParameterFlags);
    table.set<memberFlags>(kMemberFlagReads);
    table.set<metadata>(kMetadataReads);
    table.set<getFieldValue>(kOpGetFieldValue);
    table.set<setFieldValue>(kOpSetFieldValue);
    table.set<invokeMethod>(kInvocations);
    table.set<enumName>(kOpEnumName);
    table.set<classByName>(kOpClassByName);
}

} // namespace mrvm
