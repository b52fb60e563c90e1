// /InetAddress: one IPv4 endpoint, its peer the 16-byte socket address.
// Host texts are dotted decimal only; names are looked up solely by
// getHostInetAddress.
#include "natives/net/inet_address.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "natives/net/net_classes.h"
#include "natives/net/socket_support.h"
#include "runtime/core/array.h"
#include "runtime/core/class.h"
#include "runtime/core/context.h"
#include "runtime/core/native_tables.h"
#include "runtime/core/object.h"
#include "runtime/core/runtime.h"

namespace mrvm {

using platform::Ipv4Endpoint;

namespace {

// The same text as the .path of both tables at the end of the file. The lookup below uses this
// copy, so a change to one without the other would make newInetAddress miss the class.
constexpr std::string_view kInetAddressPath = "/InetAddress";

// Looks the class up afresh on each call. The answer may be null, and both callers test for that
// before creating anything.
Object* inetAddressClass(Context* context) {
    return context->runtime->findClassByName(kInetAddressPath.data(), kInetAddressPath.size());
}

// Puts a new peer in the receiver's cell; an earlier peer is freed.
void installEndpoint(Context* context, Value& receiver, const Ipv4Endpoint& endpoint, Value& result) {
    // Without a cell there is nowhere to keep a peer, so the result is left alone and no endpoint
    // is allocated.
    Value* cell = peerCellOf<Ipv4Endpoint>(context, receiver);
    if (!cell)
        return;
    // On a first construction the cell holds no peer and deleting null does nothing; a repeated
    // constructor call on the same object frees the earlier endpoint here.
    delete static_cast<Ipv4Endpoint*>(peerIn(*cell));
    // The cell owns this allocation as a pointer stored in a 64-bit integer, until the finalizer
    // or another constructor call deletes it.
    cell->setLong(reinterpret_cast<int64_t>(new Ipv4Endpoint(endpoint)));
    result.assign(receiver);
}

// The endpoint is value-initialised, so no host or port has to be supplied.
MRVM_NATIVE(inetAddressConstruct) { installEndpoint(context, receiver, Ipv4Endpoint{}, result); }

// (host, port): the host is dotted text; anything else reads as 255.255.255.255.
MRVM_NATIVE(inetAddressConstructHost) {
    std::string_view host;
    int32_t port = 0;
    // The checks short-circuit: when the host argument fails, the port is not examined.
    if (!checkString(context, args, 0, host) || !checkInt(context, args, 1, port))
        return;
    if (host.empty()) {
        context->throwNullPointer(nullptr);
        return;
    }
    installEndpoint(context, receiver, platform::endpointOf(std::string(host), port), result);
}

MRVM_NATIVE(inetAddressGetHostAddress) {
    if (auto* endpoint = peerOf<Ipv4Endpoint>(context, receiver))
        setText(result, platform::dottedText(endpoint->address));
}

MRVM_NATIVE(inetAddressGetPort) {
    if (auto* endpoint = peerOf<Ipv4Endpoint>(context, receiver))
        result.setInt(platform::portOf(*endpoint));
}

// The four address bytes read as one little-endian int, as decimal text.
MRVM_NATIVE(inetAddressGetAddress) {
    if (auto* endpoint = peerOf<Ipv4Endpoint>(context, receiver))
        setText(result, std::to_string(static_cast<int32_t>(endpoint->address)));
}

// The addresses of a name as an /InetAddress[] in the resolver's order,
// port 0; null when the name does not resolve.
MRVM_NATIVE(inetAddressGetHostInetAddress) {
    std::string_view name;
    if (!checkString(context, args, 0, name))
        return;
    if (name.empty()) {
        context->throwNullPointer(nullptr);
        return;
    }
    std::vector<uint32_t> addresses;
    {
        // The braces end the wait as soon as the lookup returns, so it covers the blocking call
        // alone and not the class lookup and array work below.
        NativeWait wait(context);
        addresses = platform::resolveHost(std::string(name));
    }
    Object* type = inetAddressClass(context);
    // The array is created only when there is something to put in it and a class to type it with,
    // so an unresolved name allocates nothing.
    Array* array = addresses.empty() || !type ? nullptr : context->runtime->newArray();
    if (!array) {
        setNullObject(result);
        return;
    }
    // From here on each way out must call dropExternal once, to give up the hold this native has
    // on the new array.
    if (!array->init(context, kTagObject, static_cast<int64_t>(addresses.size()), type)) {
        array->dropExternal();
        setNullObject(result);
        return;
    }
    for (size_t i = 0; i < addresses.size(); i++) {
        Ipv4Endpoint endpoint{};
        endpoint.family = platform::kIpv4Family;
        endpoint.address = addresses[i];
        Value element;
        // The element is a fresh local, so it is made empty before newInetAddress writes to it and
        // cleared once the array has been given it, on every turn of the loop.
        element.initEmpty();
        newInetAddress(context, endpoint, element);
        array->setElement(context, static_cast<int64_t>(i), element);
        element.clear();
    }
    // The result takes the array before the native lets go of it; in the other order nothing here
    // would be holding it in between.
    result.setObject(array);
    array->dropExternal();
}

MRVM_NATIVE(inetAddressFinalize) {
    Ipv4Endpoint* endpoint = nullptr;
    // Deletes only when takePeer reports that it handed over an endpoint, so an object that never
    // got one is finalised without effect.
    if (takePeer(context, receiver, endpoint))
        delete endpoint;
}

// /InetAddress
constexpr uint16_t kStatic = kNativeStatic;
constexpr uint16_t kFinalizer = kNativeFinalizer;
constexpr const char* kInetAddressFields[] = {"internalhandle"};
constexpr NativeMethodSpec kInetAddressEntries[] = {
    {"InetAddress.InetAddress()", inetAddressConstruct, 0},  // I0
    {"InetAddress.InetAddress(/String,/int)", inetAddressConstructHost, 0},  // I1
    {"InetAddress.getHostAddress", inetAddressGetHostAddress, 0},  // I2
    {"InetAddress.getPort", inetAddressGetPort, 0},  // I3
    {"InetAddress.getAddress", inetAddressGetAddress, 0},  // I4
    {"InetAddress.getHostInetAddress", inetAddressGetHostInetAddress, kStatic},  // S0
    {"InetAddress.finalize", inetAddressFinalize, kFinalizer},  // I5
};

} // namespace

bool newInetAddress(Context* context, const Ipv4Endpoint& endpoint, Value& result) {
    Object* type = inetAddressClass(context);
    if (!type)
        return false;
    auto* peer = new Ipv4Endpoint(endpoint);
    // On success the object owns the peer and the finalizer frees it. Success is read from the
    // result, which must hold a non-null object; otherwise the peer is still ours and is deleted
    // below.
    newObjectOwningPeer(context, type, peer, result);
    if (result.tag == kTagObject && result.payload.object)
        return true;
    delete peer;
    return false;
}

bool inetAddressEndpoint(Context* context, const Value& holder, Ipv4Endpoint& out) {
    auto* endpoint = peerOf<Ipv4Endpoint>(context, holder);
    // The caller gets a copy, so it stays usable after the object is finalised; on failure out is
    // not written.
    if (endpoint)
        out = *endpoint;
    return endpoint != nullptr;
}

constinit const NativeClassEntries inetAddressNatives = {
    .path = "/InetAddress",
    .fields = kInetAddressFields,
    .entries = kInetAddressEntries,
    .peerType = &peerTypeOf<Ipv4Endpoint>,
};

// Quillon's /InetAddress: the same keys, the finalizer listed before
// getHostInetAddress.
namespace {

// Binds the same seven functions as the table above, so a native added or renamed for both has to
// be changed in both places.
constexpr NativeMethodSpec kInetAddressEntriesQuillon[] = {
    {"InetAddress.InetAddress()", inetAddressConstruct, 0},  // I0
    {"InetAddress.InetAddress(/String,/int)", inetAddressConstructHost, 0},  // I1
    {"InetAddress.getHostAddress", inetAddressGetHostAddress, 0},  // I2
    {"InetAddress.getPort", inetAddressGetPort, 0},  // I3
    {"InetAddress.getAddress", inetAddressGetAddress, 0},  // I4
    {"InetAddress.finalize", inetAddressFinalize, kFinalizer},  // I5
    {"InetAddress.getHostInetAddress", inetAddressGetHostInetAddress, kStatic},  // S0
};

} // namespace

// Shares its path and peer type with inetAddressNatives, but sets no fields.
constinit const NativeClassEntries inetAddressNativesQuillon = {
    .path = "/InetAddress",
    .entries = kInetAddressEntriesQuillon,
    .peerType = &peerTypeOf<Ipv4Endpoint>,
};

} // namespace mrvm
