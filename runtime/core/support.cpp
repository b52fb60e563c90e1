#include "runtime/core/support.h"

#include <atomic>
#include <cstring>

#include "runtime/core/array.h"
#include "runtime/core/class.h"
#include "runtime/core/member_table.h"
#include "runtime/core/context.h"
#include "runtime/core/object.h"

namespace mrvm {

// ---------------------------------------------------------------------------
// Range checks

// Every comparison is unsigned, so a huge offset or length can never pass by wrapping.
bool checkStringRange(Context* context, const Value& value, uint64_t offset, uint64_t length, bool raise) {
    if (value.tag != kTagString || !value.payload.text) {
        context->throwIllegalArgument("not valid string");
        return false;
    }
    uint64_t total = value.length;
    if (offset + length > total || length > total || offset > total) {
        if (raise)
            context->throwIllegalArgument("index out of string");
        return false;
    }
    return true;
}

Array* checkArrayRange(Context* context, const Value& value, uint64_t offset, uint64_t length) {
    Object* object = value.tag == kTagObject ? asObject(value.payload.object) : nullptr;
    if (!object || !object->isArray()) {
        context->throwIllegalArgument("not an array Object");
        return nullptr;
    }
    auto* array = static_cast<Array*>(object);
    int64_t size = array->size();
    uint64_t total = size < 0 ? 0 : static_cast<uint64_t>(size);
    if ((length != 0 && offset >= total) || length > total) {
        context->throwArrayIndex(array, offset);
        return nullptr;
    }
    if (offset + length > total) {
        context->throwArrayRange(array, offset, length);
        return nullptr;
    }
    return array;
}

// ---------------------------------------------------------------------------
// Objects with a native peer

void newObjectWithPeer(Context* context, Object* classObject, void* peer, Value& out) {
    if (!classObject) {
        context->throwNullPointer(nullptr);
        return;
    }
    // An empty cell takes the new object itself; any other takes a counted copy.
    Value made;
    made.initEmpty();
    Value& target = out.tag == kTagEmpty ? out : made;
    classObject->newInstance(context, target, false);
    // The peer is counted only when an object holds it; a failed creation leaves it as it was.
    if (target.tag == kTagObject && target.payload.object) {
        if (peer)
            std::atomic_ref<int32_t>(*static_cast<int32_t*>(peer)).fetch_add(1);
        // No other thread can reach the new object yet: its field cell takes
        // the address without the holder's lock.
        Object* object = asObject(target.payload.object);
        if (Value* cell = object ? firstFieldCell(object) : nullptr)
            cell->setLong(static_cast<int64_t>(reinterpret_cast<intptr_t>(peer)));
    }
    if (&target == &made) {
        out.assign(made);
        made.clear();
    }
}

Value* firstFieldCell(Object* object) {
    if (object->kind != kKindClass)
        return object->getFieldCell(0, 0);
    MemberTable* members = static_cast<Class*>(object)->members;
    return members ? members->cellAt(0) : nullptr;
}

// ---------------------------------------------------------------------------
// Calling with a chosen `this`

// The receiver moves to thisStack with its owner and without a count change;
// the new receiver is a counted copy of the value.
void Context::pushThis(const Value& value) {
    Value& saved = thisStack.pushSlot();
    if (&value == &receiver) {
        // The receiver stays what it is; the saved cell takes a copy of it.
        saved.assign(receiver);
        return;
    }
    saved.moveFrom(receiver);
    receiver.clear();
    receiver.store(value);
}

int32_t Context::invokeWithThis(const Value& thisValue, MethodDescriptor* method, uint64_t argc, Value& result) {
    if (thisValue.tag == kTagObject && &thisValue != &receiver) {
        // An object goes to the receiver straight from its cell: pushThis
        // takes an empty cell of pages that never move and releases nothing
        // before it reads the value.
        pushThis(thisValue);
    } else {
        Value self;
        self.initEmpty();
        self.assign(thisValue);
        pushThis(self);
        self.clear();
    }
    int32_t code = invoke(method, static_cast<int32_t>(argc), result);
    // With 2 a handler outside this call took an exception, and the
    // unwinding has already restored the receiver of its frame.
    if (code != kDispatchHandled && thisStack.top > 0) {
        receiver.moveFrom(thisStack.topCell());
        thisStack.popTo(thisStack.top - 1);
    }
    return code;
}

// ---------------------------------------------------------------------------
// Paths

namespace {

bool isSeparator(char c) {
    return c == '/' || c == '\\';
}

// A byte buffer for building a path that is never longer than the original.
struct PathBuffer {
    explicit PathBuffer(uint64_t capacity) : bytes(static_cast<char*>(checkedAlloc(capacity))) {}
    ~PathBuffer() { std::free(bytes); }
    PathBuffer(const PathBuffer&) = delete;
    PathBuffer& operator=(const PathBuffer&) = delete;

    char* bytes;
    uint64_t used = 0;
};

} // namespace

void replaceFileName(ByteString& string, const char* text) {
    if (!string.data || string.length == 0)
        return;
    uint64_t keep = string.length;
    while (keep > 0 && !isSeparator(string.data[keep - 1]))
        keep--;
    uint64_t textLength = text ? std::strlen(text) : 0;
    PathBuffer path(keep + textLength);
    std::memcpy(path.bytes, string.data, keep);
    if (textLength)
        std::memcpy(path.bytes + keep, text, textLength);
    string.assign(path.bytes, keep + textLength);
}

uint64_t cleanPath(ByteString& string, bool forward) {
    if (!string.data || string.length == 0)
        return string.length;
    const char separator = forward ? '/' : '\\';
    const char* text = string.data;
    const uint64_t total = string.length;

    // The kept components as (start, length) pairs into the original text.
    struct Part {
        uint64_t start;
        uint64_t length;
    };
    auto* parts = checkedAllocArray<Part>(total / 2 + 1);
    uint64_t count = 0;
    auto is = [text](const Part& part, const char* name) {
        return part.length == std::strlen(name) && std::memcmp(text + part.start, name, part.length) == 0;
    };

    for (uint64_t i = 0; i < total;) {
        if (isSeparator(text[i])) {
            i++;
            continue;
        }
        Part part{i, 0};
        while (i < total && !isSeparator(text[i]))
            i++;
        part.length = i - part.start;
        if (is(part, "."))
            continue;
        if (is(part, "..") && count > 0 && !is(parts[count - 1], "..")) {
            count--;
            continue;
        }
        parts[count++] = part;
    }

    PathBuffer path(total);
    bool leading = isSeparator(text[0]);
    bool trailing = total > 1 && isSeparator(text[total - 1]);
    if (leading)
        path.bytes[path.used++] = separator;
    for (uint64_t k = 0; k < count; k++) {
        if (k > 0)
            path.bytes[path.used++] = separator;
        std::memcpy(path.bytes + path.used, text + parts[k].start, parts[k].length);
        path.used += parts[k].length;
    }
    if (trailing && count > 0)
        path.bytes[path.used++] = separator;
    std::free(parts);

    string.assign(path.bytes, path.used);
    return string.length;
}

void resetString(ByteString& string) {
    string.destroy();
    string.length = 0;
}

} // namespace mrvm
