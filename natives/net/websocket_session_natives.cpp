// The registration of /WebSocketSession; its natives are not built yet.
#include "natives/net/net_classes.h"

#include <cstdint>

#include "runtime/core/native_placeholders.h"
#include "runtime/core/native_tables.h"

namespace mrvm {

namespace {

constexpr uint16_t kFinalizer = kNativeFinalizer;

// /WebSocketSession
constexpr const char* kWebSocketSessionFields[] = {"handle"};
constexpr NativeMethodSpec kWebSocketSessionEntries[] = {
    unavailable<"WebSocketSession.WebSocketSession">(),  // I0
    unavailable<"WebSocketSession.getClientAddress">(),  // I1
    unavailable<"WebSocketSession.getHeader">(),  // I2
    unavailable<"WebSocketSession.getCookie">(),  // I3
    unavailable<"WebSocketSession.getSession">(),  // I4
    unavailable<"WebSocketSession.setSession">(),  // I5
    unavailable<"WebSocketSession.getArg">(),  // I6
    unavailable<"WebSocketSession.getArgs">(),  // I7
    unavailable<"WebSocketSession.getArgKeys">(),  // I8
    unavailable<"WebSocketSession.getWebsite">(),  // I9
    unavailable<"WebSocketSession.getUrl">(),  // I10
    unavailable<"WebSocketSession.getHost">(),  // I11
    unavailable<"WebSocketSession.getMethod">(),  // I12
    unavailable<"WebSocketSession.setUserData">(),  // I13
    unavailable<"WebSocketSession.getUserData">(),  // I14
    unavailable<"WebSocketSession.getId">(),  // I15
    unavailable<"WebSocketSession.sendText">(),  // I16
    unavailable<"WebSocketSession.sendBinary(/byte[],/int,/int)">(),  // I17
    unavailable<"WebSocketSession.sendBinary(/byte[])">(),  // I18
    unavailable<"WebSocketSession.isOpened">(),  // I19
    unavailable<"WebSocketSession.close">(),  // I20
    unavailable<"WebSocketSession.getServerName">(),  // I21
    unavailable<"WebSocketSession.getServerPort">(),  // I22
    unavailable<"WebSocketSession.getQueryString">(),  // I23
    unavailable<"WebSocketSession.getScheme">(),  // I24
    unavailable<"WebSocketSession.finalize">(kFinalizer),  // I25
};

} // namespace

constinit const NativeClassEntries webSocketSessionNatives = {
    .path = "/WebSocketSession",
    .fields = kWebSocketSessionFields,
    .entries = kWebSocketSessionEntries,
};

} // namespace mrvm
