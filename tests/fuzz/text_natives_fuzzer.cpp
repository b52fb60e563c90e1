// libFuzzer targets over text natives that read outside input, called
// through their registration entries in one runtime registered from
// Tessar's profile and kept for the whole run. A raised exception is the
// answer to bad input; a wrong answer traps.
//   MRVM_FUZZ_NATIVE == 1: /Pattern compile and search. The first four
//     bytes are compile options, the next four search options, one byte the
//     pattern's length, one the search's start; the subject follows.
//   MRVM_FUZZ_NATIVE == 2: String.format. The first byte picks the values'
//     array type; the format runs to the first zero byte, the values' bytes
//     follow it.
//   MRVM_FUZZ_NATIVE == 3: Base64.decodeString; what it decodes encodes
//     back (with and without line breaks) to a text that decodes the same.
//   MRVM_FUZZ_NATIVE == 4: String.formatDate and parseDate. Eight bytes of
//     milliseconds and one of start; the format runs to the first zero
//     byte, the text to parse follows it.
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string_view>

#include "natives/support/native.h"
#include "natives/text/text_classes.h"
#include "programs/tessar/tessar_profile.h"
#include "runtime/core/array.h"
#include "runtime/core/class.h"
#include "runtime/core/context.h"
#include "runtime/core/exceptions.h"
#include "runtime/core/interpreter_seam.h"
#include "runtime/core/native_tables.h"
#include "runtime/core/runtime.h"
#include "runtime/core/thread_registry.h"
#include "runtime/interp/interpreter.h"
#include "runtime/loader/native_registry.h"

namespace {

using namespace mrvm;

void check(bool holds) {
    if (!holds)
        __builtin_trap();
}

// The runtime and its one context, made at the first input and taken down
// at exit, before the leak check.
struct Harness {
    Runtime runtime;
    Context* context = nullptr;

    Harness() {
        installInterpreter();
        context = runtime.newContext();
        check(context && attachThread(context));
        registerRuntimeClasses(&runtime, tessarTables);
        check(makePrebuiltExceptions(context));
        context->captureUncaught = 1;
    }

    ~Harness() {
        context->pendingException.clear();
        for (Value& r : context->registers)
            r.clear();
        context->receiver.clear();
        clearPrebuiltExceptions();
        findContextPinned(context->threadId);  // detaching drops a reference
        detachThread(context);
        context->dropExternal();
        releaseRuntimeClasses(&runtime);
    }
};

Context* context() {
    static Harness harness;
    return harness.context;
}

NativeHandler handler(const NativeClassEntries& natives, const char* name) {
    for (const NativeMethodSpec& entry : natives.entries)
        if (std::strcmp(entry.name, name) == 0)
            return entry.handler;
    __builtin_trap();
}

// Calls the native with copies of the arguments into `result` (cleared first).
void call(const NativeClassEntries& natives, const char* name, Value& receiver, std::initializer_list<const Value*> arguments,
          Value& result) {
    Value page[kPageCells];
    for (Value& v : page)
        v.initEmpty();
    uint64_t count = 0;
    for (const Value* argument : arguments)
        page[count++].assign(*argument);
    Value* pages[1] = {page};
    Value** table = pages;
    ArgumentWindow args{&table, 0, count};
    result.clear();
    handler(natives, name)(context(), receiver, args, result);
    for (Value& v : page)
        v.clear();
}

// Whether the last call raised; the pending state is cleared.
bool raised() {
    Context* on = context();
    const bool pending = on->pendingException.tag == kTagObject && on->pendingException.payload.object;
    on->pendingException.clear();
    on->aborting = 0;
    on->traceDelivered = 0;
    on->ip = nullptr;
    return pending;
}

// A cell released when it goes.
struct Cell : Value {
    Cell() { initEmpty(); }
    explicit Cell(int32_t v) { initEmpty(), setInt(v); }
    explicit Cell(int64_t v) { initEmpty(), setLong(v); }
    explicit Cell(std::string_view text) { initEmpty(), setString(text.data(), text.size()); }
    ~Cell() { clear(); }
    Cell(const Cell&) = delete;
    Cell& operator=(const Cell&) = delete;
};

// The receiver of a static call: the class, as a view.
struct ClassReceiver : Cell {
    explicit ClassReceiver(const NativeClassEntries& natives) {
        tag = kTagObject;
        payload.object = context()->runtime->findClassByName(natives.path, std::strlen(natives.path));
        check(payload.object != nullptr);
    }
    ~ClassReceiver() { initEmpty(); }
};

[[maybe_unused]] int32_t intOf(const Value& v) {
    check(v.tag == kTagInt);
    return v.payload.i32;
}

[[maybe_unused]] std::string_view textOf(const Value& v) {
    check(v.tag == kTagString);
    return {v.payload.text ? v.payload.text : "", v.length};
}

[[maybe_unused]] Array* arrayOf(const Value& v) {
    check(v.tag == kTagObject && v.payload.object && asObject(v.payload.object)->isArray());
    return static_cast<Array*>(asObject(v.payload.object));
}

[[maybe_unused]] uint32_t le32(const uint8_t* at) {
    return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}

#if MRVM_FUZZ_NATIVE == 1

// Every option PCRE's classic interface documents, for compiling and for searching.
constexpr uint32_t kCompileOptions = 0x0000FFFF | 0x00040000 | 0x00080000 | 0x00F00000 | 0x01800000 | 0x02000000 |
                                     0x20000000;
constexpr uint32_t kSearchOptions = 0x00000010 | 0x00000080 | 0x00000100 | 0x00000400 | 0x00002000 | 0x00008000 |
                                    0x00F00000 | 0x01800000 | 0x04000000 | 0x08000000 | 0x10000000;

// A result tree's offsets lie in the subject, a group's end not before its start.
void walkMatches(Value& list, int64_t length) {
    Cell count, match, groups, group, start, end, code, index;
    call(patternResultNatives, "Pattern.Result.length", list, {}, count);
    check(!raised());
    call(patternResultNatives, "Pattern.Result.errorCode", list, {}, code);
    check(!raised());
    const int32_t matches = intOf(count);
    check(matches >= 0);
    for (int32_t i = 0; i < matches && i < 64; i++) {
        index.setInt(i);
        call(patternResultNatives, "Pattern.Result.get", list, {&index}, match);
        check(!raised());
        call(patternResultNatives, "Pattern.Result.length", match, {}, groups);
        check(!raised());
        for (int32_t g = 0; g < intOf(groups) && g < 16; g++) {
            index.setInt(g);
            call(patternResultNatives, "Pattern.Result.get", match, {&index}, group);
            check(!raised());
            call(patternResultNatives, "Pattern.Result.start", group, {}, start);
            check(!raised());
            call(patternResultNatives, "Pattern.Result.end", group, {}, end);
            check(!raised());
            if (intOf(start) == -1)
                continue;
            check(intOf(start) >= 0 && intOf(end) <= length && (g > 0 || intOf(start) <= intOf(end)));
        }
    }
}

void run(const uint8_t* data, size_t size) {
    if (size < 10)
        return;
    const int32_t compileOptions = int32_t(le32(data) & kCompileOptions);
    const int32_t searchOptions = int32_t(le32(data + 4) & kSearchOptions);
    const size_t patternLength = data[8] < size - 10 ? data[8] : size - 10;
    const std::string_view pattern(reinterpret_cast<const char*>(data + 10), patternLength);
    const std::string_view subject(reinterpret_cast<const char*>(data + 10 + patternLength), size - 10 - patternLength);
    const int32_t from = int32_t(data[9] % (subject.size() + 1));

    ClassReceiver patternClass(patternNatives);
    Cell source(pattern), options(compileOptions), compiled;
    call(patternNatives, "Pattern.Compile(/String,/int)", patternClass, {&source, &options}, compiled);
    Cell text(subject), start(from), all(int32_t{-1}), flags(searchOptions), answer;
    if (raised()) {
        check(compiled.tag != kTagObject || compiled.payload.object == nullptr);
    } else {
        Cell list;
        call(patternNatives, "Pattern.matchAll", compiled, {&text, &start, &all, &flags}, list);
        if (!raised())
            walkMatches(list, int64_t(subject.size()));
        Cell one;
        call(patternNatives, "Pattern.matchAll", compiled, {&text, &start, &all, &flags}, one);
        if (!raised()) {
            call(patternNatives, "Pattern.match", compiled, {&text, &one, &start, &all, &flags}, answer);
            if (!raised())
                check(intOf(answer) >= -1 && intOf(answer) <= int32_t(subject.size()));
        }
    }
    Cell whole;
    whole.setBool(from & 1);
    call(patternNatives, "Pattern.test", patternClass, {&text, &source, &flags, &whole}, answer);
    raised();
}

#elif MRVM_FUZZ_NATIVE == 2

void run(const uint8_t* data, size_t size) {
    if (size < 1)
        return;
    const char* begin = reinterpret_cast<const char*>(data + 1);
    const size_t rest = size - 1;
    const void* zero = std::memchr(begin, 0, rest);
    const size_t formatLength = zero ? size_t(static_cast<const char*>(zero) - begin) : rest;
    const uint8_t* values = data + 1 + formatLength + (zero ? 1 : 0);
    const size_t valueBytes = size - 1 - formatLength - (zero ? 1 : 0);

    Cell array;
    static constexpr uint32_t kRawTypes[] = {kTagInt, kTagLong, kTagDouble, kTagByte, kTagShort, kTagChar, kTagFloat,
                                             kTagBool};
    const unsigned kind = data[0] % 10;
    if (kind < 8) {
        const uint32_t type = kRawTypes[kind];
        const uint64_t width = rawElementSize(type);
        context()->newArray(type, values, valueBytes / width * width, array);
    } else if (kind == 8) {
        // An /Object array: each value is a byte of kind, then its bytes.
        Context* on = context();
        Array* made = on->runtime->newArray();
        check(made != nullptr);
        Class* objectClass = on->runtime->findClassByName("/Object", 7);
        const int64_t n = int64_t(valueBytes / 9);
        check(made->init(on, kTagObject, n, objectClass));
        for (int64_t i = 0; i < n; i++) {
            const uint8_t* at = values + 9 * i;
            int64_t bits;
            std::memcpy(&bits, at + 1, 8);
            Value& cell = made->cells()[i];
            switch (at[0] % 5) {
            case 0: cell.setInt(int32_t(bits)); break;
            case 1: cell.setLong(bits); break;
            case 2: { double d; std::memcpy(&d, &bits, 8); cell.setDouble(d); break; }
            case 3: cell.setString(reinterpret_cast<const char*>(at + 1), at[1] % 9); break;
            default: break;  // null
            }
        }
        array.setObject(made);
        made->dropExternal();
    }
    // kind 9: a null array.
    ClassReceiver stringClass(stringNatives);
    Cell format(std::string_view(begin, formatLength)), result;
    call(stringNatives, "String.format", stringClass, {&format, &array}, result);
    if (!raised())
        textOf(result);
}

#elif MRVM_FUZZ_NATIVE == 3

// Decodes the text: true with the bytes in `out`, false when it raised.
bool decode(std::string_view text, Cell& out) {
    ClassReceiver base64(base64Natives);
    Cell cell(text);
    call(base64Natives, "Base64.decodeString", base64, {&cell}, out);
    return !raised();
}

void run(const uint8_t* data, size_t size) {
    Cell decoded;
    if (!decode(std::string_view(reinterpret_cast<const char*>(data), size), decoded))
        return;
    Array* bytes = arrayOf(decoded);
    check(uint64_t(bytes->size()) <= (size / 4 + 1) * 3);
    for (bool lineBreaks : {false, true}) {
        ClassReceiver base64(base64Natives);
        Cell breaks, encoded, again;
        breaks.setBool(lineBreaks);
        call(base64Natives, "Base64.encodeToString(/byte[],/bool)", base64, {&decoded, &breaks}, encoded);
        check(!raised());
        check(decode(textOf(encoded), again));
        Array* back = arrayOf(again);
        check(back->size() == bytes->size() &&
              (bytes->size() == 0 || std::memcmp(back->storage, bytes->storage, size_t(bytes->size())) == 0));
    }
}

#elif MRVM_FUZZ_NATIVE == 4

void run(const uint8_t* data, size_t size) {
    if (size < 9)
        return;
    int64_t millis;
    std::memcpy(&millis, data, 8);
    const char* begin = reinterpret_cast<const char*>(data + 9);
    const size_t rest = size - 9;
    const void* zero = std::memchr(begin, 0, rest);
    const size_t formatLength = zero ? size_t(static_cast<const char*>(zero) - begin) : rest;
    const std::string_view text(begin + formatLength + (zero ? 1 : 0), rest - formatLength - (zero ? 1 : 0));

    ClassReceiver stringClass(stringNatives);
    Cell format(std::string_view(begin, formatLength)), when(millis), written;
    call(stringNatives, "String.formatDate", stringClass, {&format, &when}, written);
    check(!raised());
    textOf(written);

    Cell receiver{text}, start{int32_t{int8_t(data[8])}}, read;
    call(stringNatives, "String.parseDate", receiver, {&format, &start}, read);
    if (!raised())
        check(read.tag == kTagLong);
    // What formatDate wrote is read by the same format.
    Cell writtenText{textOf(written)}, zeroStart{int32_t{0}};
    call(stringNatives, "String.parseDate", writtenText, {&format, &zeroStart}, read);
    raised();
}

#endif

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    run(data, size);
    return 0;
}
