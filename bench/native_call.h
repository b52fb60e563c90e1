// One call of a registered native by its entry name, for the C++ drivers that
// time natives through their registration tables.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "runtime/core/closure.h"
#include "runtime/core/context.h"
#include "runtime/core/native_tables.h"

namespace bench {

// Calls the native `name` of `natives` with copies of the argument cells (on
// the receiver when one is given); stops the run when there is no such native
// or it raises.
inline void callNative(mrvm::Context* context, const mrvm::NativeClassEntries& natives, const char* name,
                       std::initializer_list<const mrvm::Value*> arguments, mrvm::Value& result,
                       const mrvm::Value* self = nullptr) {
    using namespace mrvm;
    NativeHandler handler = nullptr;
    for (const NativeMethodSpec& entry : natives.entries)
        if (std::strcmp(entry.name, name) == 0)
            handler = entry.handler;
    if (!handler) {
        std::fprintf(stderr, "no native %s\n", name);
        std::exit(1);
    }
    Value page[kPageCells];
    for (Value& cell : page)
        cell.initEmpty();
    size_t count = 0;
    for (const Value* argument : arguments)
        page[count++].assign(*argument);
    Value* pages[1] = {page};
    Value** table = pages;
    ArgumentWindow args{&table, 0, count};
    Value receiver;
    receiver.initEmpty();
    if (self)
        receiver.assign(*self);
    handler(context, receiver, args, result);
    receiver.clear();
    for (Value& cell : page)
        cell.clear();
    if (context->pendingException.tag != kTagEmpty) {
        std::fprintf(stderr, "%s raised\n", name);
        std::exit(1);
    }
}

} // namespace bench
