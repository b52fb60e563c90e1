// /InetAddress objects as the other network natives make and read them: the
// peer is the 16-byte IPv4 socket address itself.
#pragma once

#include "natives/support/native.h"
#include "platform/net.h"

namespace mrvm {

// A new /InetAddress owning a copy of `endpoint` in `result`; false, the
// result untouched, when the class is not registered. Raises nothing.
bool newInetAddress(Context* context, const platform::Ipv4Endpoint& endpoint, Value& result);

// The endpoint of the /InetAddress in `holder`; false with "can't found
// field" or "object is nilptr" raised.
bool inetAddressEndpoint(Context* context, const Value& holder, platform::Ipv4Endpoint& out);

} // namespace mrvm
