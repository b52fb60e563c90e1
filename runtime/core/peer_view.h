// How a debugger shows the objects of a native class: the render hook a
// family gives its class's record (NativeClassEntries::view), copied onto
// the Class at registration like its peer type.
//
// A viewer finds the nearest class with a view on the object's class chain
// (a merle class derived from a native class shows as its base does) and
// passes the hooks the peer in field cell 0, never null. A hook takes the
// peer's own lock as the family's natives do and writes what it shows to a
// sink; the viewer decides how entries are written.
#pragma once

#include <cstdint>
#include <string_view>

namespace mrvm {

struct Value;

// Where a view writes its entries. A listing names its elements in one of
// three ways; `position` counts from the container's first element.
class PeerViewSink {
public:
    // An element named by its position (a vector's).
    virtual void element(int64_t position, const Value& cell) = 0;
    // An element named as the position's node (a linked list's).
    virtual void node(int64_t position, const Value& cell) = 0;
    // A key and its value (a map's).
    virtual void pair(int64_t position, const Value& key, const Value& value) = 0;
    // A fixed entry: a text, or a number shown as an int.
    virtual void text(std::string_view name, std::string_view text) = 0;
    virtual void number(std::string_view name, int64_t value) = 0;

protected:
    ~PeerViewSink() = default;
};

// A class's render hook. A container gives its kind, count, listing and
// cell lookup; any other class gives its fixed entries. Absent hooks are null.
struct PeerView {
    const char* containerKind = nullptr;  // "Vector": the kind a summary shows; null: no container
    // The number of elements.
    uint64_t (*count)(void* peer) = nullptr;
    // Writes the elements at positions [first, last) that exist, in order.
    void (*list)(void* peer, int64_t first, int64_t last, PeerViewSink& sink) = nullptr;
    // Whether `cell` is one of the peer's element, key or value cells; when
    // it is, a counted copy goes into `copy` (an empty cell) before the lock
    // is let go.
    bool (*copyHeldCell)(void* peer, const Value* cell, Value& copy) = nullptr;
    // The fixed entries of a peer that is no container.
    void (*entries)(void* peer, PeerViewSink& sink) = nullptr;
};

} // namespace mrvm
