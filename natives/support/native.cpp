// The argument readers, peer access and result setters of natives/support/native.h.
#include "natives/support/native.h"

#include "platform/locks.h"
#include "runtime/core/array.h"
#include "runtime/core/class.h"
#include "runtime/core/context.h"
#include "runtime/core/object.h"

namespace mrvm {

namespace {

// What arguments past the end of the window read as.
const Value kMissingArgument{};

// Raises the exception for a null argument: the message-less null pointer
// exception, or the native's own text.
bool failNull(Context* context, const char* nullText) {
    if (nullText)
        context->throwIllegalArgument(nullText);
    else
        context->throwNullPointer(nullptr);
    return false;
}

bool failType(Context* context, const char* text) {
    context->throwIllegalArgument(text);
    return false;
}

// The one shape of the number and bool readers: null first, then the
// value's own conversion.
template <class T>
bool checkScalar(Context* context, const ArgumentWindow& args, uint64_t i, T& out, const char* nullText,
                 bool (Value::*convert)(T&) const) {
    if (isNullArgument(args, i))
        return failNull(context, nullText);
    return (argumentOrEmpty(args, i).*convert)(out) || failType(context, kParamInvalidText);
}

// The optional form of a reader: the fallback for a null argument.
template <class T, class Check>
bool optional(Context* context, const ArgumentWindow& args, uint64_t i, T fallback, T& out, Check check) {
    if (isNullArgument(args, i)) {
        out = fallback;
        return true;
    }
    return check(context, args, i, out, nullptr);
}

} // namespace

// ---------------------------------------------------------------------------
// Arguments

const Value& argumentOrEmpty(const ArgumentWindow& args, uint64_t i) {
    return i < args.count ? args[i] : kMissingArgument;
}

bool isNullArgument(const ArgumentWindow& args, uint64_t i) {
    const Value& argument = argumentOrEmpty(args, i);
    if (argument.tag == kTagEmpty)
        return true;
    return (argument.tag == kTagString || argument.tag == kTagObject) && !argument.payload.bits;
}

bool checkInt(Context* context, const ArgumentWindow& args, uint64_t i, int32_t& out, const char* nullText) {
    return checkScalar(context, args, i, out, nullText, &Value::toInt);
}

bool checkLong(Context* context, const ArgumentWindow& args, uint64_t i, int64_t& out, const char* nullText) {
    return checkScalar(context, args, i, out, nullText, &Value::toLong);
}

bool checkDouble(Context* context, const ArgumentWindow& args, uint64_t i, double& out, const char* nullText) {
    return checkScalar(context, args, i, out, nullText, &Value::toDouble);
}

bool checkBool(Context* context, const ArgumentWindow& args, uint64_t i, bool& out, const char* nullText) {
    return checkScalar(context, args, i, out, nullText, &Value::toBool);
}

bool checkString(Context* context, const ArgumentWindow& args, uint64_t i, std::string_view& out,
                 const char* nullText) {
    if (isNullArgument(args, i))
        return failNull(context, nullText);
    const Value& argument = args[i];
    if (argument.tag != kTagString)
        return failType(context, kNotStringText);
    out = std::string_view(argument.payload.text, argument.length);
    return true;
}

Object* checkObject(Context* context, const ArgumentWindow& args, uint64_t i, const char* nullText) {
    if (isNullArgument(args, i)) {
        failNull(context, nullText);
        return nullptr;
    }
    const Value& argument = args[i];
    Object* object = argument.tag == kTagObject ? asObject(argument.payload.object) : nullptr;
    if (!object)
        failType(context, kParamInvalidText);
    return object;
}

Array* checkArray(Context* context, const ArgumentWindow& args, uint64_t i, uint32_t elementType,
                  const char* nullText) {
    if (isNullArgument(args, i)) {
        failNull(context, nullText);
        return nullptr;
    }
    const Value& argument = args[i];
    Object* object = argument.tag == kTagObject ? asObject(argument.payload.object) : nullptr;
    if (!object || !object->isArray()) {
        failType(context, kNotArrayText);
        return nullptr;
    }
    auto* array = static_cast<Array*>(object);
    if (elementType != kAnyElementType && array->elementType() != elementType) {
        failType(context, kParamInvalidText);
        return nullptr;
    }
    return array;
}

bool optInt(Context* context, const ArgumentWindow& args, uint64_t i, int32_t fallback, int32_t& out) {
    return optional(context, args, i, fallback, out, checkInt);
}

bool optBool(Context* context, const ArgumentWindow& args, uint64_t i, bool fallback, bool& out) {
    return optional(context, args, i, fallback, out, checkBool);
}

bool optString(Context* context, const ArgumentWindow& args, uint64_t i, std::string_view fallback,
               std::string_view& out) {
    return optional(context, args, i, fallback, out, checkString);
}

std::string_view printableText(const ArgumentWindow& args, uint64_t i) {
    const Value& argument = argumentOrEmpty(args, i);
    if (argument.tag != kTagString || !argument.payload.text)
        return kNullText;
    return std::string_view(argument.payload.text, argument.length);
}

namespace {

// Truncation toward zero into 64 bits; NaN and values outside the range give
// the minimum instead of the undefined conversion.
int64_t truncateToLong(double value) {
    if (!(value >= -9223372036854775808.0 && value < 9223372036854775808.0))
        return INT64_MIN;
    return static_cast<int64_t>(value);
}

// The shared reading of valueToInt and valueToLong: false when the cell has no integer view.
bool integerView(const Value& cell, int64_t& out) {
    switch (cell.tag) {
    case kTagByte: out = cell.payload.u8; return true;
    case kTagBool: out = cell.payload.boolean; return true;
    case kTagChar: out = cell.payload.u16; return true;
    case kTagShort: out = cell.payload.i16; return true;
    case kTagInt: out = cell.payload.i32; return true;
    case kTagLong: out = cell.payload.i64; return true;
    case kTagFloat: out = truncateToLong(cell.payload.f32); return true;
    case kTagDouble: out = truncateToLong(cell.payload.f64); return true;
    case kTagObject: {
        Object* object = asObject(cell.payload.object);
        if (!object || !object->hasBoxedValue())
            return false;
        Value boxed;
        boxed.initEmpty();
        // A box holds a scalar; an object in it reads as nothing rather than recursing.
        bool read = object->getBoxedValue(boxed) && boxed.tag != kTagObject && integerView(boxed, out);
        boxed.clear();
        return read;
    }
    default: return false;
    }
}

} // namespace

void valueToInt(const Value& cell, int32_t& out) {
    int64_t wide;
    if (integerView(cell, wide))
        out = static_cast<int32_t>(wide);
}

void valueToLong(const Value& cell, int64_t& out) {
    int64_t wide;
    if (integerView(cell, wide))
        out = wide;
}

// ---------------------------------------------------------------------------
// Native peers

// An array answers its length cell as field 0; that is no peer cell.
Value* peerCell(Context* context, const Value& holder) {
    Object* object = holder.tag == kTagObject ? asObject(holder.payload.object) : nullptr;
    Value* cell = object && !object->isArray() ? object->getFieldCell(0, 0) : nullptr;
    if (!cell)
        context->throwIllegalArgument(kNoFieldText);
    return cell;
}

bool holdsPeerOf(Object* object, const PeerType& type) {
    if (object->kind != kKindClass)
        return false;
    // The nearest class with a peer type decides: a merle class derived from
    // a native class keeps its base's peer. A chain that names none (a class
    // made outside the registration, as tests and tools make them) is taken
    // as it comes. The walk is bounded as the debugger's is, whatever an
    // image made of its chain.
    Class* level = static_cast<Class*>(object)->classOf();
    for (int depth = 0; level && depth < 256; depth++, level = level->superClass())
        if (const PeerType* kept = level->nativeTraits().peerType)
            return kept == &type;
    return true;
}

Value* peerCell(Context* context, const Value& holder, const PeerType& type) {
    Object* object = holder.tag == kTagObject ? asObject(holder.payload.object) : nullptr;
    Value* cell = object && !object->isArray() && holdsPeerOf(object, type) ? firstFieldCell(object) : nullptr;
    if (!cell)
        context->throwIllegalArgument(kNoFieldText);
    return cell;
}

void* checkPeer(Context* context, const Value& holder, const PeerType& type) {
    Value* cell = peerCell(context, holder, type);
    if (!cell)
        return nullptr;
    void* peer = peerIn(*cell);
    if (!peer)
        context->throwIllegalArgument(kNilPeerText);
    return peer;
}

bool takePeer(Context* context, const Value& holder, const PeerType& type, void*& out) {
    out = nullptr;
    Value* cell = peerCell(context, holder, type);
    if (!cell)
        return false;
    out = peerIn(*cell);
    if (out)
        cell->setLong(0);
    return true;
}

void newObjectOwningPeer(Context* context, Object* classObject, void* peer, Value& result) {
    result.clear();
    if (!classObject)
        return;
    Value made;
    made.initEmpty();
    classObject->newInstance(context, made, false);
    Object* object = made.tag == kTagObject ? asObject(made.payload.object) : nullptr;
    if (object) {
        Value address;
        address.initEmpty();
        address.setLong(static_cast<int64_t>(reinterpret_cast<intptr_t>(peer)));
        object->setField(0, 0, address);
        result.assign(made);
    }
    made.clear();
}

// ---------------------------------------------------------------------------
// Results

void setNullObject(Value& result) {
    result.clear();
    result.tag = kTagObject;
}

NativeWait::NativeWait(Context* context) : context(context) {
    platform::SrwLockGuard guard(context->waitLock);
    context->inNativeWait = 1;
}

NativeWait::~NativeWait() {
    platform::SrwLockGuard guard(context->waitLock);
    context->inNativeWait = 0;
}

} // namespace mrvm
