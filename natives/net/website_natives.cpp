// The registration of /Website and /WebSocketSession; their natives are not
// built yet.
#include "natives/net/net_classes.h"

#include <cstdint>

#include "runtime/core/native_placeholders.h"
#include "runtime/core/native_tables.h"

namespace mrvm {

namespace {

constexpr uint16_t kStatic = kNativeStatic;
constexpr uint16_t kFinalizer = kNativeFinalizer;

// /Website
constexpr const char* kWebsiteFields[] = {"handle"};
constexpr NativeMethodSpec kWebsiteEntries[] = {
    unavailable<"Website.Website">(),  // I0
    unavailable<"Website.registryServlet">(),  // I1
    unavailable<"Website.setRootDirectory">(),  // I2
    unavailable<"Website.getRootDirectory">(),  // I3
    unavailable<"Website.getTempDirectory">(),  // I4
    unavailable<"Website.setEnabled">(),  // I5
    unavailable<"Website.setTempDirectory">(),  // I6
    unavailable<"Website.configCacher">(),  // I7
    unavailable<"Website.configSession">(),  // I8
    unavailable<"Website.clearCacher">(),  // I9
    unavailable<"Website.clearSession">(),  // I10
    unavailable<"Website.setHeader">(),  // I11
    unavailable<"Website.setFooter">(),  // I12
    unavailable<"Website.addDefaultPage">(),  // I13
    unavailable<"Website.addMimeType">(),  // I14
    unavailable<"Website.mapServerPath">(),  // I15
    unavailable<"Website.mapLocalPath">(),  // I16
    unavailable<"Website.removeCache">(),  // I17
    unavailable<"Website.guessContentTypeFromName">(kStatic),  // S0
    unavailable<"Website.getSessionCount">(),  // I18
    unavailable<"Website.setSessionName">(),  // I19
    unavailable<"Website.setSessionParam">(),  // I20
    unavailable<"Website.finalize">(kFinalizer),  // I21
};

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

constinit const NativeClassEntries websiteNatives = {
    .path = "/Website",
    .fields = kWebsiteFields,
    .entries = kWebsiteEntries,
};

constinit const NativeClassEntries webSocketSessionNatives = {
    .path = "/WebSocketSession",
    .fields = kWebSocketSessionFields,
    .entries = kWebSocketSessionEntries,
};

} // namespace mrvm
