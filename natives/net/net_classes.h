// The network classes: addresses, sockets, /Unsi and its asynchronous streams, the
// HTTP client and server, websites and WebSocket sessions.
//
// Each class's registration (fields, entries in registration order,
// constants) sits beside its handlers; a program's profile picks the
// classes, their order and their ids.
#pragma once

#include <memory>

#include "natives/data/streams/async_direct.h"
#include "natives/support/native.h"
#include "runtime/core/native_tables.h"

namespace mrvm {

extern const NativeClassEntries inetAddressNatives;  // /InetAddress
extern const NativeClassEntries inetAddressNativesQuillon;  // /InetAddress in Quillon
extern const NativeClassEntries streamSocketNatives;  // /StreamSocket
extern const NativeClassEntries streamSocketNativesQuillon;  // /StreamSocket in Quillon
extern const NativeClassEntries datagramSocketNatives;  // /DatagramSocket
extern const NativeClassEntries datagramSocketNativesQuillon;  // /DatagramSocket in Quillon
extern const NativeClassEntries datagramPacketNatives;  // /DatagramSocket/DatagramPacket
extern const NativeClassEntries datagramPacketNativesQuillon;  // /DatagramSocket/DatagramPacket in Quillon
extern const NativeClassEntries unsiNatives;  // /Unsi
extern const NativeClassEntries unsiNativesQuillon;  // /Unsi in Quillon
extern const NativeClassEntries asyncInputNatives;  // /AsyncInput
extern const NativeClassEntries asyncOutputNatives;  // /AsyncOutput
extern const NativeClassEntries unsiInputNatives;  // /UnsiInput
extern const NativeClassEntries unsiOutputNatives;  // /UnsiOutput
// A new /UnsiInput object in `result` that stands for `input`; `owner` keeps
// the input alive until the object is freed. Left empty when the class makes
// no instance.
void newUnsiInputObject(Context* context, rostl::roIAsyncDirectInput* input, std::shared_ptr<void> owner,
                        Value& result);
// Stops every started /Unsi engine (once main returned) and lets the
// objects go, so that they can be collected.
void stopUnsiEngines();
extern const NativeClassEntries httpRequestNatives;  // /HttpRequest
extern const NativeClassEntries httpRequestNativesQuillon;  // /HttpRequest in Quillon
extern const NativeClassEntries httpServerNatives;  // /HttpServer
extern const NativeClassEntries httpServerNativesQuillon;  // /HttpServer in Quillon
extern const NativeClassEntries httpServletNatives;  // /HttpServlet
extern const NativeClassEntries httpServletNativesQuillon;  // /HttpServlet in Quillon
extern const NativeClassEntries httpServletRequestNatives;  // /HttpServletRequest
extern const NativeClassEntries httpServletRequestNativesQuillon;  // /HttpServletRequest in Quillon
extern const NativeClassEntries httpServletResponseNatives;  // /HttpServletResponse
extern const NativeClassEntries httpServletResponseNativesQuillon;  // /HttpServletResponse in Quillon
extern const NativeClassEntries servletRequestItemNatives;  // /ServletRequestItem
extern const NativeClassEntries requestParseListenerNatives;  // /RequestParseListener
extern const NativeClassEntries websiteNatives;  // /Website
extern const NativeClassEntries websiteNativesQuillon;  // /Website in Quillon
extern const NativeClassEntries webSocketSessionNatives;  // /WebSocketSession

// The natives that do nothing: the defaults of interface-like classes,
// which merle subclasses override and native subclasses register again at
// the same positions. Each is a function of its own: handler addresses
// identify natives.
// /AsyncInput
MRVM_NATIVE(asyncInputNotify);
MRVM_NATIVE(asyncInputNewInstance);
MRVM_NATIVE(asyncInputDataArrives);
MRVM_NATIVE(asyncInputDeleteInstance);
MRVM_NATIVE(asyncInputInactiveTimeout);
// /AsyncOutput
MRVM_NATIVE(asyncOutputDataDeparture);
MRVM_NATIVE(asyncOutputDeleteInstance);
MRVM_NATIVE(asyncOutputNewInstance);
MRVM_NATIVE(asyncOutputGetInstanceId);
MRVM_NATIVE(asyncOutputCloneContext);
MRVM_NATIVE(asyncOutputReleaseContext);
// /HttpServlet
MRVM_NATIVE(httpServletDoGet);
MRVM_NATIVE(httpServletDoPost);
MRVM_NATIVE(httpServletOnOpen);
MRVM_NATIVE(httpServletOnClose);
MRVM_NATIVE(httpServletOnError);
MRVM_NATIVE(httpServletOnMessage);
MRVM_NATIVE(httpServletOnBinary);
// /RequestParseListener
MRVM_NATIVE(requestParseListenerOnItemParsed);

} // namespace mrvm
