// What a native handler needs besides the core: the handler signature in
// short, argument readers that raise the runtime's standard exceptions with
// the standard texts, the native peer in field cell 0, and result setters.
//
// A reader or peer accessor that fails answers false (or null) with the
// exception pending on the context; the handler returns at once:
//
//     MRVM_NATIVE(vectorGet) {
//         VectorData* data = peerOf<VectorData>(context, receiver);
//         int32_t index;
//         if (!data || !checkInt(context, args, 0, index))
//             return;
//         ...
//     }
//
// Failures, by reader:
//   null argument      missing, empty, or a null string or object:
//                      /NullPointerException without a message, or
//                      /IllegalArgumentException `nullText` when one is given
//   wrong type         /IllegalArgumentException "param invalid" (numbers,
//                      bools, objects, an array of another element type),
//                      "not valid string", "not an array Object"
//   peer               /IllegalArgumentException "can't found field" when the
//                      holder is no object with a field cell 0, "object is
//                      nilptr" when that cell holds no peer
// Optional readers give their fallback for a null argument and fail as the
// check readers otherwise. Numbers and bools convert as Value::toInt and its
// siblings do (any number, a bool, a boxed scalar). Ranges inside string and
// array arguments are checked by the core's checkStringRange and
// checkArrayRange; the context's throw operations raise everything else.
#pragma once

#include <cstdint>
#include <string_view>

#include "runtime/core/closure.h"
#include "runtime/core/native_tables.h"
#include "runtime/core/support.h"
#include "runtime/core/value.h"

namespace mrvm {

class Array;
class Context;
class Object;

// Defines (or declares) a native handler with the native signature; every
// parameter may go unused: `MRVM_NATIVE(stringLength) { ... }`.
#define MRVM_NATIVE(name)                                                                                  \
    void name([[maybe_unused]] ::mrvm::Context* context, [[maybe_unused]] ::mrvm::Value& receiver,        \
              [[maybe_unused]] const ::mrvm::ArgumentWindow& args, [[maybe_unused]] ::mrvm::Value& result)

// The standard texts natives raise with.
inline constexpr const char* kNoFieldText = "can't found field";
inline constexpr const char* kNilPeerText = "object is nilptr";
inline constexpr const char* kParamInvalidText = "param invalid";
inline constexpr const char* kNotStringText = "not valid string";
inline constexpr const char* kNotArrayText = "not an array Object";
// How natives print a null text.
inline constexpr std::string_view kNullText = "nilptr";

// checkArray's element type that accepts an array of any element type.
inline constexpr uint32_t kAnyElementType = 0;

// ---------------------------------------------------------------------------
// Arguments

// Argument i, or an empty cell when the call passed fewer.
const Value& argumentOrEmpty(const ArgumentWindow& args, uint64_t i);
// Whether argument i is missing, empty, or a null string or object.
bool isNullArgument(const ArgumentWindow& args, uint64_t i);

// Argument i converted to a number or a bool.
bool checkInt(Context* context, const ArgumentWindow& args, uint64_t i, int32_t& out, const char* nullText = nullptr);
bool checkLong(Context* context, const ArgumentWindow& args, uint64_t i, int64_t& out, const char* nullText = nullptr);
bool checkDouble(Context* context, const ArgumentWindow& args, uint64_t i, double& out, const char* nullText = nullptr);
bool checkBool(Context* context, const ArgumentWindow& args, uint64_t i, bool& out, const char* nullText = nullptr);
// The bytes of string argument i (a view of the argument's own text, valid while the argument is).
bool checkString(Context* context, const ArgumentWindow& args, uint64_t i, std::string_view& out,
                 const char* nullText = nullptr);
// The object of argument i; null when it failed.
Object* checkObject(Context* context, const ArgumentWindow& args, uint64_t i, const char* nullText = nullptr);
// The array of argument i when its element type is `elementType` (or any,
// with kAnyElementType); null when it failed.
Array* checkArray(Context* context, const ArgumentWindow& args, uint64_t i, uint32_t elementType,
                  const char* nullText = nullptr);

// Argument i, or `fallback` when it is null.
bool optInt(Context* context, const ArgumentWindow& args, uint64_t i, int32_t fallback, int32_t& out);
bool optBool(Context* context, const ArgumentWindow& args, uint64_t i, bool fallback, bool& out);
bool optString(Context* context, const ArgumentWindow& args, uint64_t i, std::string_view fallback,
               std::string_view& out);

// The text of argument i for printing; anything but a string with a text reads as "nilptr". Never raises.
std::string_view printableText(const ArgumentWindow& args, uint64_t i);

// The integer view of any cell, written to `out` only when there is one:
// byte, bool and char zero-extended, short sign-extended, int and long by
// their low bits, float and double truncated toward zero (NaN and values
// beyond 64 bits give the 64-bit minimum, then its low bits), a boxed scalar
// by its boxed cell. Null, strings, other objects and empty cells leave `out`
// as the caller preset it. Never raises.
void valueToInt(const Value& cell, int32_t& out);
void valueToLong(const Value& cell, int64_t& out);

// ---------------------------------------------------------------------------
// Native peers: the address of a native object, kept as a long in field
// cell 0 of its merle object (the class's hidden peer field).

// The peer cell of the object in `holder`, whatever its class; null with
// "can't found field" raised when the holder is not an object, or is an
// array, or has no field cell 0. For tests and tools that made the object;
// natives use the typed form below.
Value* peerCell(Context* context, const Value& holder);
// The peer cell of the object in `holder` unless its class (or the nearest
// native class it derives from) keeps peers of another type; null with
// "can't found field" raised when the holder is not an object, or is an
// array, or an object of such a class (whose cell 0 means something else).
Value* peerCell(Context* context, const Value& holder, const PeerType& type);
template <class T>
Value* peerCellOf(Context* context, const Value& holder) {
    return peerCell(context, holder, peerTypeOf<T>);
}
// Whether `object` may hold a peer of `type`: false when its class keeps
// peers of another type; a class chain that names none is taken as it comes.
bool holdsPeerOf(Object* object, const PeerType& type);
// The address a peer cell holds; null when it holds none (a cell without a long counts as empty).
inline void* peerIn(const Value& cell) {
    return cell.tag == kTagLong ? cell.payload.address : nullptr;
}
// The peer of type `type` of the object in `holder`; null with "can't found
// field" (no such peer cell, see above) or "object is nilptr" (an empty one) raised.
void* checkPeer(Context* context, const Value& holder, const PeerType& type);
template <class T>
T* peerOf(Context* context, const Value& holder) {
    return static_cast<T*>(checkPeer(context, holder, peerTypeOf<T>));
}
// The finalizer form: the peer moves out of its cell into `out` (null for an
// empty peer, which is no error) and the cell is left at 0; false with "can't
// found field" raised when there is no peer cell of `type`.
bool takePeer(Context* context, const Value& holder, const PeerType& type, void*& out);
template <class T>
bool takePeer(Context* context, const Value& holder, T*& out) {
    void* peer = nullptr;
    bool taken = takePeer(context, holder, peerTypeOf<T>, peer);
    out = static_cast<T*>(peer);
    return taken;
}

// A new instance of the class in `result` that owns the peer: its address
// goes into field cell 0 uncounted, and the class's finalizer frees it. When
// the class makes no instance the result is left empty and the peer belongs
// to nothing (the caller still has it).
void newObjectOwningPeer(Context* context, Object* classObject, void* peer, Value& result);

// ---------------------------------------------------------------------------
// Blocking calls

// Marks the context as blocked in a native wait for its lifetime, so that a
// debugger pause counts the thread as paused at once.
class NativeWait {
public:
    explicit NativeWait(Context* context);
    ~NativeWait();
    NativeWait(const NativeWait&) = delete;
    NativeWait& operator=(const NativeWait&) = delete;

private:
    Context* context;
};

// ---------------------------------------------------------------------------
// Results

// Makes the result the null object.
void setNullObject(Value& result);

} // namespace mrvm
