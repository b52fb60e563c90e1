// The network classes: addresses, sockets, /Unsi and its asynchronous streams, the
// HTTP client and server, websites and WebSocket sessions.
//
// Each class's registration (fields, entries in registration order,
// constants) sits beside its handlers; a program's profile picks the
// classes, their order and their ids.
#pragma once

#include "runtime/core/native_tables.h"

namespace mrvm {

extern const NativeClassEntries inetAddressNatives;  // /InetAddress
extern const NativeClassEntries streamSocketNatives;  // /StreamSocket
extern const NativeClassEntries datagramSocketNatives;  // /DatagramSocket
extern const NativeClassEntries datagramPacketNatives;  // /DatagramSocket/DatagramPacket
extern const NativeClassEntries unsiNatives;  // /Unsi
extern const NativeClassEntries asyncInputNatives;  // /AsyncInput
extern const NativeClassEntries asyncOutputNatives;  // /AsyncOutput
extern const NativeClassEntries unsiInputNatives;  // /UnsiInput
extern const NativeClassEntries unsiOutputNatives;  // /UnsiOutput
extern const NativeClassEntries httpRequestNatives;  // /HttpRequest
extern const NativeClassEntries httpServerNatives;  // /HttpServer
extern const NativeClassEntries httpServletNatives;  // /HttpServlet
extern const NativeClassEntries httpServletRequestNatives;  // /HttpServletRequest
extern const NativeClassEntries httpServletResponseNatives;  // /HttpServletResponse
extern const NativeClassEntries servletRequestItemNatives;  // /ServletRequestItem
extern const NativeClassEntries requestParseListenerNatives;  // /RequestParseListener
extern const NativeClassEntries websiteNatives;  // /Website
extern const NativeClassEntries webSocketSessionNatives;  // /WebSocketSession

// The natives that do nothing: the defaults of interface-like classes,
// which merle subclasses override and native subclasses register again at
// the same positions. Each is a function of its own: handler addresses
// identify natives.
// /AsyncInput
void asyncInputNotify(Context* context, Value& receiver, const ArgumentWindow& args, Value& result);
void asyncInputNewInstance(Context* context, Value& receiver, const ArgumentWindow& args, Value& result);
void asyncInputDataArrives(Context* context, Value& receiver, const ArgumentWindow& args, Value& result);
void asyncInputDeleteInstance(Context* context, Value& receiver, const ArgumentWindow& args, Value& result);
void asyncInputInactiveTimeout(Context* context, Value& receiver, const ArgumentWindow& args, Value& result);
// /AsyncOutput
void asyncOutputDataDeparture(Context* context, Value& receiver, const ArgumentWindow& args, Value& result);
void asyncOutputDeleteInstance(Context* context, Value& receiver, const ArgumentWindow& args, Value& result);
void asyncOutputNewInstance(Context* context, Value& receiver, const ArgumentWindow& args, Value& result);
void asyncOutputGetInstanceId(Context* context, Value& receiver, const ArgumentWindow& args, Value& result);
void asyncOutputCloneContext(Context* context, Value& receiver, const ArgumentWindow& args, Value& result);
void asyncOutputReleaseContext(Context* context, Value& receiver, const ArgumentWindow& args, Value& result);
// /HttpServlet
void httpServletDoGet(Context* context, Value& receiver, const ArgumentWindow& args, Value& result);
void httpServletDoPost(Context* context, Value& receiver, const ArgumentWindow& args, Value& result);
void httpServletOnOpen(Context* context, Value& receiver, const ArgumentWindow& args, Value& result);
void httpServletOnClose(Context* context, Value& receiver, const ArgumentWindow& args, Value& result);
void httpServletOnError(Context* context, Value& receiver, const ArgumentWindow& args, Value& result);
void httpServletOnMessage(Context* context, Value& receiver, const ArgumentWindow& args, Value& result);
void httpServletOnBinary(Context* context, Value& receiver, const ArgumentWindow& args, Value& result);
// /RequestParseListener
void requestParseListenerOnItemParsed(Context* context, Value& receiver, const ArgumentWindow& args, Value& result);

} // namespace mrvm
