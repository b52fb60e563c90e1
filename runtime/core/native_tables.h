// The registration lists of every class the runtime declares, as data.
//
// A profile holds the classes the launcher registers before the native class
// library (primitive, core, exception classes and /_system_) and the native
// classes proper, each list in registration order. The order of the classes
// decides which handler a shared position keeps; the order of each class's
// entries fixes the method positions and the native keys that compiled
// images are bound by, so both are part of the interface with every image.
// Each native family registers its own classes (NativeClassEntries, beside
// their handlers); a program's profile picks the families' classes and gives
// them their ids, order and forms. A build with other ids and lists supplies
// a profile of its own.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>

#include "runtime/core/class_registry.h"
#include "runtime/core/native_keys.h"
#include "runtime/core/peer_view.h"

namespace mrvm {

// One entry of a registration list: the native it registers (class, point,
// member, and the parameter list where the class has overloads), its handler
// and its flags (kNativeStatic, kNativeFinalizer).
struct NativeMethodSpec {
    const char* name;
    NativeHandler handler;
    uint16_t flags;
};

enum class ConstantType : uint8_t { intValue, longValue, floatValue, doubleValue, charValue, text };

// A named constant: a static field of the class. `bits` holds the value (the
// IEEE bits of a float or double); `text` the value of a text constant.
struct NativeConstantSpec {
    const char* name;
    ConstantType type;
    uint64_t bits;
    const char* text;
};

constexpr NativeConstantSpec intConstant(const char* name, int32_t value) {
    return {name, ConstantType::intValue, static_cast<uint64_t>(int64_t{value}), nullptr};
}
constexpr NativeConstantSpec longConstant(const char* name, int64_t value) {
    return {name, ConstantType::longValue, static_cast<uint64_t>(value), nullptr};
}
constexpr NativeConstantSpec charConstant(const char* name, uint16_t value) {
    return {name, ConstantType::charValue, value, nullptr};
}
constexpr NativeConstantSpec floatBitsConstant(const char* name, uint32_t bits) {
    return {name, ConstantType::floatValue, bits, nullptr};
}
constexpr NativeConstantSpec doubleConstant(const char* name, double value) {
    return {name, ConstantType::doubleValue, std::bit_cast<uint64_t>(value), nullptr};
}
constexpr NativeConstantSpec doubleBitsConstant(const char* name, uint64_t bits) {
    return {name, ConstantType::doubleValue, bits, nullptr};
}
constexpr NativeConstantSpec textConstant(const char* name, const char* text) {
    return {name, ConstantType::text, 0, text};
}

// One list made of `parts` in order, at compile time: a class's entries (or
// constants) spliced from runs that several classes register alike, such as
// a parent's leading entries, and the class's own.
template <typename Spec, size_t... Sizes>
constexpr std::array<Spec, (Sizes + ...)> spliceEntries(const Spec (&... parts)[Sizes]) {
    std::array<Spec, (Sizes + ...)> list{};
    auto next = list.begin();
    ((next = std::copy(std::begin(parts), std::end(parts), next)), ...);
    return list;
}

// How a class is declared.
enum class ClassForm : uint8_t {
    builtin,    // defineBuiltinClass alone: no methods, no fields
    native,     // the native-class declaration: method tables, entries, fields, constants, binding
    exception,  // defineBuiltinClass, then addExceptionNatives
    system,     // defineBuiltinClass, then registerSystemClass with the class's entries and constants
};

struct NativeTableProfile;

// Work the registration sequence does right before declaring a class (the
// timer service before /Timer, the collection walks before /Vector); the
// class's record supplies it.
using ClassStep = void (*)(const NativeTableProfile& profile);

// The kind of native peer a class's objects keep (in field cell 0; an
// iterator's cursor after its owner): one record per peer structure
// (peerTypeOf<T>), known by its address.
struct PeerType {
    char unused = 0;  // distinct objects, distinct addresses
};
template <class T>
inline constexpr PeerType peerTypeOf{};

// When a class's shutdown steps run, after main and the exit routines:
// while other threads may still run and wait on what the step stops, once
// only the main thread is left, or last, while the classes still exist.
// Within a phase, steps run in registration order.
enum class ShutdownPhase : uint8_t { stopServices, alone, release };

struct ShutdownStep {
    ShutdownPhase phase;
    void (*run)();
};

// Remote-call proxy positions a class can list before its own entries.
inline constexpr uint32_t kRemoteCallProxyCount = 256;

// A value tag meaning "keep the object tag 11".
inline constexpr uint32_t kKeepValueType = 0xFFFFFFFF;

struct NativeClassSpec {
    const char* path = nullptr;  // "/List/Iterator"
    uint16_t classId = 0;
    uint32_t valueTag = kKeepValueType;  // the value tag the class stands for
    const char* parentPath = nullptr;    // declared earlier; null for none
    ClassForm form = ClassForm::native;
    ClassStep before = nullptr;
    std::span<const char* const> fields{};            // instance fields; field i is cell i
    std::span<const NativeMethodSpec> entries{};      // in registration order
    std::span<const NativeConstantSpec> constants{};  // static fields in this order
    uint32_t proxyCount = 0;   // leading remote-call proxy entries: method positions, never bound
    uint32_t bindingBase = 0;  // first position of the bound entries
    const PeerType* peerType = nullptr;         // what field cell 0 holds; null: no peer
    std::span<const ShutdownStep> shutdown{};   // run by the launcher, by phase
    const PeerView* view = nullptr;             // the debugger's render hook; null: none
};

// A native class as its family describes it, once: everything but the id,
// the value tag and the form, which the profile gives. The record sits at
// the foot of the class's handlers; the comment after an entry is its
// position (I: instance, S: static), and an entry named after another class
// registers that class's handler again at the same position. Code outside
// the family asks the record: peerOf checks `peerType` before every use,
// the launcher runs `shutdown`, the registration runs `before` right
// before declaring the class, the debugger shows its objects through `view`.
struct NativeClassEntries {
    const char* path = nullptr;
    const char* parentPath = nullptr;
    std::span<const char* const> fields{};
    std::span<const NativeMethodSpec> entries{};
    std::span<const NativeConstantSpec> constants{};
    uint32_t proxyCount = 0;
    uint32_t bindingBase = 0;
    const PeerType* peerType = nullptr;
    ClassStep before = nullptr;
    std::span<const ShutdownStep> shutdown{};
    const PeerView* view = nullptr;
};

// A profile's class: the family's registration `natives` with the id, value
// tag and form of `spec`.
inline NativeClassSpec nativeClass(const NativeClassEntries& natives, NativeClassSpec spec) {
    spec.path = natives.path;
    spec.parentPath = natives.parentPath;
    spec.fields = natives.fields;
    spec.entries = natives.entries;
    spec.constants = natives.constants;
    spec.proxyCount = natives.proxyCount;
    spec.bindingBase = natives.bindingBase;
    spec.peerType = natives.peerType;
    spec.before = natives.before;
    spec.shutdown = natives.shutdown;
    spec.view = natives.view;
    return spec;
}

struct NativeTableProfile {
    const char* name = nullptr;
    std::span<const NativeClassSpec> launcherClasses{};  // registered by the launcher, in order
    std::span<const NativeClassSpec> nativeClasses{};    // declared by registerNativeClasses, in order
    NativeHandler (*remoteCallProxy)(uint32_t n) = nullptr;  // the proxy handler of call number n
};

} // namespace mrvm
