#include "runtime/loader/native_binding.h"

#include <cstdlib>

#include "runtime/core/rb_tree.h"
#include "runtime/core/support_vector.h"

namespace mrvm {

namespace {

struct BindingNode : RbNode {
    int64_t key;
    NativeHandler handler;
};

// The map owns its nodes only; handlers are code and never freed. It is a
// plain zero-initialised object, so it is usable before any constructor has
// run; its destructor frees what the launcher left at process exit.
struct BindingMap {
    uint64_t count;
    RbNode* root;

    ~BindingMap() { clear(); }

    void clear() {
        rbPostOrder(root, [](RbNode* node) { std::free(node); });
        root = nullptr;
        count = 0;
    }
};

constinit BindingMap bindingMap{};

RbPosition locate(int64_t key) {
    return rbLocate(bindingMap.root, [key](RbNode* node) {
        int64_t other = static_cast<BindingNode*>(node)->key;
        return key < other ? -1 : key > other ? 1 : 0;
    });
}

// The process-wide stub list; grows to 2 * count + 1 like every support vector.
constinit SupportVector<MethodDescriptor*> stubList{};

} // namespace

void bindNativeMethods(uint32_t classId, const NativeEntry* entries, uint32_t count, uint32_t base) {
    uint32_t statics = 0;
    uint32_t instances = 0;
    for (uint32_t i = 0; i < count; i++) {
        uint32_t isStatic = entries[i].flags & 0xFF;
        uint16_t kind = isStatic ? kNativeKindStatic : kNativeKindInstance;
        uint32_t position = base + (isStatic ? statics : instances);
        auto key = static_cast<int64_t>(makeNativeKey(classId, kind, position));
        RbPosition found = locate(key);
        if (entries[i].handler && !found.found) {
            auto* node = static_cast<BindingNode*>(checkedAlloc(sizeof(BindingNode)));
            node->key = key;
            node->handler = entries[i].handler;
            rbInsert(&bindingMap.root, found.parent, found.left, node);
            bindingMap.count++;
        }
        // A flag byte other than 0 or 1 still advances exactly one counter.
        if (isStatic)
            statics++;
        else
            instances++;
    }
}

NativeHandler lookupNativeBinding(int64_t key) {
    RbPosition found = locate(key);
    return found.found ? static_cast<BindingNode*>(found.found)->handler : nullptr;
}

uint64_t nativeBindingCount() {
    return bindingMap.count;
}

void clearNativeBindingMap() {
    bindingMap.clear();
}

MethodDescriptor* makeNativeStub(NativeHandler handler) {
    auto* stub = static_cast<MethodDescriptor*>(checkedAlloc(sizeof(MethodDescriptor)));
    stub->bindHandler(handler);
    stub->codeKind = kCodeNative;
    stub->operandWord = kNativeStubOperandWord;
    stubList.push(stub);
    return stub;
}

uint64_t nativeStubCount() {
    return stubList.count;
}

void freeNativeStubs() {
    for (uint64_t i = stubList.count; i > 0; i--)
        std::free(stubList.items[i - 1]);
    stubList.destroy();
}

} // namespace mrvm
