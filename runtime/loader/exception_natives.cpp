#include "runtime/loader/exception_natives.h"

#include <cstring>

#include "runtime/core/class.h"
#include "runtime/core/closure.h"
#include "runtime/core/object.h"

namespace mrvm {

namespace {

enum : int32_t { kMessageField = 0, kErrorCodeField = 1 };

// The receiver's object, or null when it holds none.
Object* receiverObject(const Value& receiver) {
    return receiver.tag == kTagObject ? asObject(receiver.payload.object) : nullptr;
}

// The qualified name of the class the receiver was made from: an instance's
// class through its parent link (and through a bridge to the class it
// wraps); null when there is none.
const char* qualifiedClassName(Object* object) {
    if (!object || object->kind != kKindClass)
        return nullptr;
    Class* type = static_cast<Class*>(object)->classOf();
    return type ? type->getQualifiedName() : nullptr;
}

void constructWithClassName(Value& receiver, Value& result) {
    Object* object = receiverObject(receiver);
    const char* name = qualifiedClassName(object);
    if (!name)
        name = "Exception";
    if (object) {
        Value message;
        message.initEmpty();
        message.setString(name, std::strlen(name));
        object->setField(0, kMessageField, message);
        message.clear();
    }
    result.assign(receiver);
}

void constructWithMessage(Value& receiver, const ArgumentWindow& args, Value& result) {
    Object* object = receiverObject(receiver);
    if (object && args.count > 0)
        object->setField(0, kMessageField, args[0]);
    result.assign(receiver);
}

// A copy of field `index`; the result stays as it is when the receiver has no such field.
void copyField(Value& receiver, int32_t index, Value& result) {
    Object* object = receiverObject(receiver);
    Value* cell = object ? object->getFieldCell(0, index) : nullptr;
    if (cell)
        result.assign(*cell);
}

} // namespace

void exceptionConstructor(Context*, Value& receiver, const ArgumentWindow&, Value& result) {
    constructWithClassName(receiver, result);
}

void errorConstructor(Context*, Value& receiver, const ArgumentWindow&, Value& result) {
    constructWithClassName(receiver, result);
}

void exceptionConstructorWithMessage(Context*, Value& receiver, const ArgumentWindow& args, Value& result) {
    constructWithMessage(receiver, args, result);
}

void errorConstructorWithMessage(Context*, Value& receiver, const ArgumentWindow& args, Value& result) {
    constructWithMessage(receiver, args, result);
}

void exceptionGetMessage(Context*, Value& receiver, const ArgumentWindow&, Value& result) {
    copyField(receiver, kMessageField, result);
}

void exceptionGetErrorCode(Context*, Value& receiver, const ArgumentWindow&, Value& result) {
    copyField(receiver, kErrorCodeField, result);
}

const NativeMethodSpec kExceptionEntries[kExceptionEntryCount] = {
    {"Exception.Exception()", exceptionConstructor, 0},
    {"Exception.Exception(/String)", exceptionConstructorWithMessage, 0},
    {"Exception.getMessage", exceptionGetMessage, 0},
    {"Exception.getErrorCode", exceptionGetErrorCode, 0},
    {"Error.Error()", errorConstructor, 0},
    {"Error.Error(/String)", errorConstructorWithMessage, 0},
};

const char* const kExceptionFields[2] = {"message", "errcode"};

} // namespace mrvm
