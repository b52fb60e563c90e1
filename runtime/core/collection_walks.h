// The seam through which range loops walk collections. The collections live
// in a native family the interpreter does not know: the family provides the
// three operations, and whoever assembles the program installs them. Until
// then the collection kinds have no walk, and a loop of such a kind runs no
// pass, as any kind without a walk of its own.
#pragma once

#include <cstdint>

#include "runtime/core/build_profile.h"

namespace mrvm {

class Context;
struct Value;

// Loop kinds that walk a collection; each is the id of the collection's class
// in the program's registration, which Quillon numbers differently.
enum : uint64_t {
    kRangeVector = kQuillon ? 14 : 40,
    kRangeList = kQuillon ? 15 : 41,
    kRangeMap = kQuillon ? 17 : 43,
};

// The position of a range loop in a collection. The loop keeps it on its
// stack and hands it to the operations, which alone read its fields; the
// count it may hold on a node is dropped by `end`.
struct CollectionWalk {
    uint64_t kind;      // kRangeVector, kRangeList or kRangeMap
    void* peer;         // the collection's peer; null: the walk gives no value
    void* node;         // list or map: the node of the last value given, counted
    uint64_t index;     // vector: the index of the next value
};

struct CollectionWalkOperations {
    // Starts a walk of `kind` over the object in `source`. Null when the walk
    // may begin; else the text of the /IllegalArgumentException to raise.
    const char* (*begin)(uint64_t kind, const Value& source, CollectionWalk& walk);
    // Gives the next value into `variable`: true when there was one; false at
    // the end, or with an exception raised on `context`.
    bool (*next)(Context* context, CollectionWalk& walk, Value& variable);
    // Drops what the walk holds; called once after every walk that began.
    void (*end)(CollectionWalk& walk);
};

// The installed operations, or null when there are none.
const CollectionWalkOperations* collectionWalks();

// Installs the operations (null removes them) and returns the previous ones.
// The table must outlive every loop that may use it.
const CollectionWalkOperations* setCollectionWalks(const CollectionWalkOperations* operations);

} // namespace mrvm
