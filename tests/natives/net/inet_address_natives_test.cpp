// /InetAddress: dotted texts and ports as the natives read them back, the
// integer text of getAddress, lookups, and the peer checks.
#include <gtest/gtest.h>

#include <string>

#include "natives/net/inet_address.h"
#include "tests/natives/net/net_natives_fixture.h"

namespace mrvm::test {
namespace {

using InetAddressNatives = NetNatives;

// The tests build address objects from a host text and a port, then read them back through the
// getter natives as dotted text, port and integer text. A table of these rows drives the main
// test; the others cover null and empty hosts, objects whose constructor never ran, the static
// lookup and objects made from a native endpoint.
struct AddressCase {
    const char* host;
    int port;
    const char* dotted;
    int readPort;
    const char* integer;  // getAddress: the bytes as a little-endian int
};

TEST_F(InetAddressNatives, AddressesReadBackAsDottedTextPortAndLittleEndianInteger) {
    const AddressCase cases[] = {
        {"127.0.0.1", 8080, "127.0.0.1", 8080, "16777343"},
        {"localhost", 80, "255.255.255.255", 80, "-1"},  // no lookup: inet_addr rejects it
        {"10.0.0.1", 70000, "10.0.0.1", 4464, "16777226"},  // the port's low 16 bits
        {"1.2.3.200", 65535, "1.2.3.200", 65535, "-939326975"},
    };
    for (const AddressCase& c : cases) {
        Value& object = address(c.host, c.port);
        EXPECT_EQ(textOf(call(inetAddressNatives, "InetAddress.getHostAddress", object)), c.dotted) << c.host;
        EXPECT_EQ(intOf(call(inetAddressNatives, "InetAddress.getPort", object)), c.readPort) << c.host;
        EXPECT_EQ(textOf(call(inetAddressNatives, "InetAddress.getAddress", object)), c.integer) << c.host;
    }
    // The constructor without arguments gives address and port zero, not a missing peer.
    Value& empty = made(inetAddressNatives, "InetAddress.InetAddress()");
    EXPECT_EQ(textOf(call(inetAddressNatives, "InetAddress.getHostAddress", empty)), "0.0.0.0");
    EXPECT_EQ(intOf(call(inetAddressNatives, "InetAddress.getPort", empty)), 0);
}

TEST_F(InetAddressNatives, NullOrEmptyHostsRaiseNullPointer) {
    // Null and empty hosts are refused alike, by the constructor and by the static lookup.
    for (Arg host : {Arg(), Arg("")}) {
        Value& object = instanceOf("/InetAddress");
        call(inetAddressNatives, "InetAddress.InetAddress(/String,/int)", object, {host, 1});
        EXPECT_EQ(raised(), "/NullPointerException");
        callStatic(inetAddressNatives, "InetAddress.getHostInetAddress", {host});
        EXPECT_EQ(raised(), "/NullPointerException");
    }
}

TEST_F(InetAddressNatives, ObjectsWithoutPeerRaiseNilptr) {
    Value& bare = instanceOf("/InetAddress");
    for (const char* name : {"InetAddress.getHostAddress", "InetAddress.getPort", "InetAddress.getAddress"}) {
        call(inetAddressNatives, name, bare);
        EXPECT_EQ(raised(), "/IllegalArgumentException object is nilptr") << name;
    }
    // Finalizing an object whose constructor never ran must pass quietly, unlike the getters
    // above.
    call(inetAddressNatives, "InetAddress.finalize", bare);
    EXPECT_EQ(raised(), "");
}

TEST_F(InetAddressNatives, LookupAnswersAddressesWithPortZero) {
    Value& found = callStatic(inetAddressNatives, "InetAddress.getHostInetAddress", {"127.0.0.1"});
    ASSERT_EQ(raised(), "");
    ASSERT_EQ(found.tag, kTagObject);
    auto* array = static_cast<Array*>(asObject(found.payload.object));
    ASSERT_EQ(array->size(), 1);
    // The element is fetched into a cell so that the getters can be called on it like on any other
    // address object.
    Value& element = cell();
    ASSERT_TRUE(array->getElement(context, 0, element));
    EXPECT_EQ(textOf(call(inetAddressNatives, "InetAddress.getHostAddress", element)), "127.0.0.1");
    EXPECT_EQ(intOf(call(inetAddressNatives, "InetAddress.getPort", element)), 0);
}

TEST_F(InetAddressNatives, NewInetAddressCopiesTheEndpoint) {
    platform::Ipv4Endpoint endpoint = platform::endpointOf("192.168.7.9", 4242);
    Value& object = cell();
    ASSERT_TRUE(newInetAddress(context, endpoint, object));
    // Changing the caller's endpoint afterwards must not reach the object, which still answers
    // 4242.
    endpoint.port = 0;
    EXPECT_EQ(textOf(call(inetAddressNatives, "InetAddress.getHostAddress", object)), "192.168.7.9");
    EXPECT_EQ(intOf(call(inetAddressNatives, "InetAddress.getPort", object)), 4242);
}

} // namespace
} // namespace mrvm::test
