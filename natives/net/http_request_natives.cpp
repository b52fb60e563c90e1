// The registration of /HttpRequest; its natives are not built yet.
#include "natives/net/net_classes.h"

#include <cstdint>

#include "runtime/core/native_placeholders.h"
#include "runtime/core/native_tables.h"

namespace mrvm {

namespace {

constexpr uint16_t kFinalizer = kNativeFinalizer;

// /HttpRequest
constexpr const char* kHttpRequestFields[] = {"internalhandle"};
constexpr NativeMethodSpec kHttpRequestEntries[] = {
    unavailable<"HttpRequest.HttpRequest">(),  // I0
    unavailable<"HttpRequest.get">(),  // I1
    unavailable<"HttpRequest.post">(),  // I2
    unavailable<"HttpRequest.setProxy">(),  // I3
    unavailable<"HttpRequest.putFormField(/String,/String,/String,/String)">(),  // I4
    unavailable<"HttpRequest.putFormField(/String,/String,/String,/byte[])">(),  // I5
    unavailable<"HttpRequest.putField(/String,/String)">(),  // I6
    unavailable<"HttpRequest.putField(/String,/byte[],/int,/int)">(),  // I7
    unavailable<"HttpRequest.putFormField(/String,/String)">(),  // I8
    unavailable<"HttpRequest.putFormField(/String,/String,/String,/Stream)">(),  // I9
    unavailable<"HttpRequest.removeField">(),  // I10
    unavailable<"HttpRequest.setCookie">(),  // I11
    unavailable<"HttpRequest.setCookieInputFile">(),  // I12
    unavailable<"HttpRequest.setCookieOutputFile">(),  // I13
    unavailable<"HttpRequest.setUserAgent">(),  // I14
    unavailable<"HttpRequest.putHeader">(),  // I15
    unavailable<"HttpRequest.removeHeader">(),  // I16
    unavailable<"HttpRequest.getResponseCode">(),  // I17
    unavailable<"HttpRequest.getResponseHeaderCount">(),  // I18
    unavailable<"HttpRequest.getResponseHeaderKey">(),  // I19
    unavailable<"HttpRequest.getResponseHeaderValue(/int)">(),  // I20
    unavailable<"HttpRequest.getResponseHeaderValue(/String)">(),  // I21
    unavailable<"HttpRequest.available">(),  // I22
    unavailable<"HttpRequest.getLength">(),  // I23
    unavailable<"HttpRequest.read">(),  // I24
    unavailable<"HttpRequest.reset">(),  // I25
    unavailable<"HttpRequest.finalize">(kFinalizer),  // I26
};
constexpr NativeConstantSpec kHttpRequestConstants[] = {
    intConstant("PROXY_HTTP", 0),
    intConstant("PROXY_HTTP_10", 1),
    intConstant("PROXY_SOCKS4", 4),
    intConstant("PROXY_SOCKS5", 5),
    intConstant("PROXY_SOCKS4A", 6),
    intConstant("PROXY_HTTP_SOCKS5_HOSTNAME", 7),
};

} // namespace

constinit const NativeClassEntries httpRequestNatives = {
    .path = "/HttpRequest",
    .fields = kHttpRequestFields,
    .entries = kHttpRequestEntries,
    .constants = kHttpRequestConstants,
};

} // namespace mrvm
