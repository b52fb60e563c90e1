#include "runtime/core/value_text.h"
#include "runtime/core/byte_io.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "runtime/core/class.h"
#include "runtime/core/class_registry.h"
#include "runtime/core/context.h"
#include "runtime/core/member_table.h"
#include "runtime/core/object.h"

namespace mrvm {

namespace {

// The text-method cache word of a method table that holds no method.
constexpr uint64_t kNoTextMethod = ~uint64_t{0};

// The id every image uses for /String in its type records.
constexpr uint64_t kStringClassId = 10;

// A method that takes nothing and answers a /String named by class id. The
// type record head: u16 dimensions, u16, u16 flags (bit 0: the class
// reference is an id), u16 parameter count, u64 class reference.
bool answersStringWithoutParameters(MemberInfo& info) {
    if (!info.resolveDescriptor())
        return false;
    const uint8_t* record = info.descriptor;
    return readAt<uint16_t>(record + 6) == 0 && (readAt<uint16_t>(record + 4) & 1) &&
           readAt<uint64_t>(record + 8) == kStringClassId;
}

// The instance method "toString() -> /String" of a table, found at most once
// per table: the answer (or its absence) stays in the table's cache word.
// Two threads that look first store the same answer.
MethodDescriptor* findTextMethod(MethodTable* table) {
    uint64_t cached = table->textMethod.load(std::memory_order_acquire);
    if (cached == kNoTextMethod)
        return nullptr;
    if (cached)
        return reinterpret_cast<MethodDescriptor*>(cached);

    MethodDescriptor* found = nullptr;
    uint64_t positions = table->size();
    for (uint64_t i = 0; table->infos && i < positions && i < table->infoCount; i++) {
        MemberInfo& info = table->infos[i];
        if (!info.plainName || info.plainNameLength != 8 || std::memcmp(info.plainName, "toString", 8) != 0)
            continue;
        if (!answersStringWithoutParameters(info))
            continue;
        found = table->at(info.position);
        break;
    }
    table->textMethod.store(found ? reinterpret_cast<uintptr_t>(found) : kNoTextMethod, std::memory_order_release);
    return found;
}

void formatAddress(ByteString& out, const char* pattern, const void* address) {
    out.format(pattern, static_cast<long long>(reinterpret_cast<intptr_t>(address)));
}

// Floating texts are made in a 64-byte buffer and taken up to its first zero.
// The sign of a NaN is not part of its text.
void formatFloating(ByteString& out, const char* pattern, double number) {
    char buffer[64];
    if (std::isnan(number))
        number = std::fabs(number);
    formatToBuffer(buffer, pattern, number);
    out.assignText(buffer);
}

// Text of a value that is not boxed and not a script instance with a context.
// Answers the script instance whose toString() must run, else null.
Class* formatPlain(const Value& value, ByteString& out, Context* context) {
    switch (value.tag) {
    case kTagByte:
        out.format("%02X", static_cast<unsigned>(value.payload.u8));
        return nullptr;
    case kTagChar:
        // The low byte of the code unit; a zero byte ends the text.
        out.format("%c", static_cast<int>(value.payload.u16 & 0xFF));
        return nullptr;
    case kTagShort:
        out.format("%d", static_cast<int>(value.payload.i16));
        return nullptr;
    case kTagInt:
        out.format("%d", value.payload.i32);
        return nullptr;
    case kTagLong:
        out.format("%lld", static_cast<long long>(value.payload.i64));
        return nullptr;
    case kTagFloat:
        formatFloating(out, "%.7g", static_cast<double>(value.payload.f32));
        return nullptr;
    case kTagDouble:
        formatFloating(out, "%.17g", value.payload.f64);
        return nullptr;
    case kTagBool:
        out.assignText(value.payload.u8 & 1 ? "true" : "false");
        return nullptr;
    case kTagString:
        if (!value.payload.text)
            out.assignText("null");
        else
            out.assign(value.payload.text, value.length);
        return nullptr;
    case kTagObject:
        break;
    default:
        out.assignText("null");
        return nullptr;
    }

    gcObject* target = value.payload.object;
    if (!target) {
        out.assignText("null");
        return nullptr;
    }
    Object* object = asObject(target);
    if (object && object->isArray()) {
        formatAddress(out, "Array[@%lld]", target);
        return nullptr;
    }
    if (context && object && object->isInstance() && object->kind == kKindClass) {
        auto* instance = static_cast<Class*>(object);
        if (instance->methods && findTextMethod(instance->methods))
            return instance;
    }
    formatAddress(out, "Object{@%lld}", target);
    return nullptr;
}

} // namespace

void valueToText(const Value& value, ByteString& out, Context* context, Value* result) {
    // A boxed primitive prints as the value it holds.
    Value boxed;
    boxed.initEmpty();
    const Value* shown = &value;
    if (value.tag == kTagObject && value.payload.object) {
        Object* object = asObject(value.payload.object);
        if (object && object->hasBoxedValue() && object->getBoxedValue(boxed))
            shown = &boxed;
    }

    Class* instance = formatPlain(*shown, out, context);
    boxed.clear();

    if (instance) {
        Value answer;
        answer.initEmpty();
        context->invokeWithThis(value, findTextMethod(instance->methods), 0, answer);
        if (answer.tag == kTagString && answer.payload.text)
            out.assign(answer.payload.text, answer.length);
        if (result)
            result->assign(answer);
        answer.clear();
        return;
    }
    if (result)
        result->setString(context, out.data ? out.data : "", out.data ? out.length : 0);
}

} // namespace mrvm
