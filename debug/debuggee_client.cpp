#include "debug/debuggee_client.h"

namespace mrvm {

// No debugger session exists yet to carry messages: they are dropped.
void MDebuggeeClient::postMessage(const char*) {}

void MDebuggeeClient::postGcMessage(const char*) {}

} // namespace mrvm
