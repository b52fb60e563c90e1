// The remote-call classes: /IRCPEventHandler and /RemoteCallPipe.
//
// Each class's registration (fields, entries in registration order,
// constants) sits beside its handlers; a program's profile picks the
// classes, their order and their ids.
#pragma once

#include <cstdint>

#include "natives/support/native.h"
#include "runtime/core/native_tables.h"

namespace mrvm {

extern const NativeClassEntries ircpEventHandlerNatives;  // /IRCPEventHandler
extern const NativeClassEntries ircpEventHandlerNativesQuillon;  // /IRCPEventHandler in Quillon
extern const NativeClassEntries remoteCallPipeNatives;  // /RemoteCallPipe
extern const NativeClassEntries remoteCallPipeNativesQuillon;  // /RemoteCallPipe in Quillon

// The natives that do nothing: the defaults of interface-like classes,
// which merle subclasses override and native subclasses register again at
// the same positions. Each is a function of its own: handler addresses
// identify natives.
// /IRCPEventHandler
MRVM_NATIVE(ircpEventHandlerOnNewInstance);
MRVM_NATIVE(ircpEventHandlerOnDeleteInstance);
MRVM_NATIVE(ircpEventHandlerOnAccessFailed);
MRVM_NATIVE(ircpEventHandlerOnTimeout);
MRVM_NATIVE(ircpEventHandlerOnDecode);  // result -1: bytes pass unchanged
MRVM_NATIVE(ircpEventHandlerOnEncode);  // result -1
MRVM_NATIVE(ircpEventHandlerGetDecodeLength);  // result = the length argument

// /RemoteCallPipe
MRVM_NATIVE(remoteCallPipeCreate);  // takes the two function tables pushed before the call
MRVM_NATIVE(remoteCallPipeOpen);
MRVM_NATIVE(remoteCallPipeGetAsyncInput);
MRVM_NATIVE(remoteCallPipeEstablish);
MRVM_NATIVE(remoteCallPipeEstablishOn);
MRVM_NATIVE(remoteCallPipeGetRoundTripTime);
MRVM_NATIVE(remoteCallPipeGetPeerTime);
MRVM_NATIVE(remoteCallPipeSetStreamMode);
MRVM_NATIVE(remoteCallPipeClose);
MRVM_NATIVE(remoteCallPipeFinalize);

// Remote-call proxy stub `n` (0-255); null beyond.
NativeHandler remoteCallProxy(uint32_t n);

} // namespace mrvm
