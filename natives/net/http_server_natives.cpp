// The registration of /HttpServer, /HttpServlet, /HttpServletRequest,
// /HttpServletResponse, /ServletRequestItem and /RequestParseListener, with the
// natives that do nothing by default; the other natives are not built yet.
#include "natives/net/net_classes.h"

#include <cstdint>

#include "runtime/core/native_placeholders.h"
#include "runtime/core/native_tables.h"

namespace mrvm {

// Defaults that merle subclasses override; each returns at once.
void httpServletDoGet(Context*, Value&, const ArgumentWindow&, Value&) {}
// The parameters are unnamed because the body reads none of them, so the result stays exactly as
// the caller passed it. These defaults sit outside the unnamed namespace below and so have
// external linkage, while the tables that point at them are private to this file.
void httpServletDoPost(Context*, Value&, const ArgumentWindow&, Value&) {}
void httpServletOnOpen(Context*, Value&, const ArgumentWindow&, Value&) {}
void httpServletOnClose(Context*, Value&, const ArgumentWindow&, Value&) {}
void httpServletOnError(Context*, Value&, const ArgumentWindow&, Value&) {}
void httpServletOnMessage(Context*, Value&, const ArgumentWindow&, Value&) {}
void httpServletOnBinary(Context*, Value&, const ArgumentWindow&, Value&) {}
// The only native of its class. A listener that does not override it ignores every parsed item
// without raising anything.
void requestParseListenerOnItemParsed(Context*, Value&, const ArgumentWindow&, Value&) {}

namespace {

// Handed to unavailable<>() as its argument, this marks the finalizer row of a table. Rows without
// an argument take the default flags, and rows written out in braces give 0 themselves.
constexpr uint16_t kFinalizer = kNativeFinalizer;

// /HttpServer
constexpr const char* kHttpServerFields[] = {"internalhandle"};
constexpr NativeMethodSpec kHttpServerEntries[] = {
    unavailable<"HttpServer.HttpServer">(),  // I0
    unavailable<"HttpServer.setMaxConnection">(),  // I1
    unavailable<"HttpServer.setConnectionTimeout">(),  // I2
    unavailable<"HttpServer.setIpConnectionLimit">(),  // I3
    unavailable<"HttpServer.setThreadPoolSize">(),  // I4
    unavailable<"HttpServer.addWebsite">(),  // I5
    unavailable<"HttpServer.quiesce">(),  // I6
    unavailable<"HttpServer.close">(),  // I7
    unavailable<"HttpServer.stop">(),  // I8
    unavailable<"HttpServer.isRunning">(),  // I9
    unavailable<"HttpServer.start">(),  // I10
    unavailable<"HttpServer.configHttps">(),  // I11
    unavailable<"HttpServer.finalize">(kFinalizer),  // I12
};
// The model values share bits: 72 is 64 + 8 and 520 is 512 + 8, so both contain SELECT_MODEL's 8.
// A test such as value & 8 therefore holds for all three and cannot tell them apart; compare the
// whole model value instead. ALLOW_UPGRADE is a separate bit, 32768, which overlaps none of them:
// 520 | 32768 gives 33288 and either part can be recovered.
constexpr NativeConstantSpec kHttpServerConstants[] = {
    intConstant("DEFAULT_MODEL", 0),
    intConstant("SELECT_MODEL", 8),
    intConstant("POLL_MODEL", 72),
    intConstant("EPOLL_MODEL", 520),
    intConstant("ALLOW_UPGRADE", 32768),
};

// /HttpServlet
constexpr const char* kHttpServletFields[] = {"internalhandle"};
// The two constructors share a name, so their keys carry the parameter types to keep them
// distinct; the methods, each with a single form, use the bare name. Rows I2 to I8 bind the empty
// defaults defined above, with flags 0, so calling one that a subclass has not overridden is
// harmless.
constexpr NativeMethodSpec kHttpServletEntries[] = {
    unavailable<"HttpServlet.HttpServlet(/int,/String)">(),  // I0
    unavailable<"HttpServlet.HttpServlet(/int)">(),  // I1
    {"HttpServlet.doGet", httpServletDoGet, 0},  // I2
    {"HttpServlet.doPost", httpServletDoPost, 0},  // I3
    {"HttpServlet.onOpen", httpServletOnOpen, 0},  // I4
    {"HttpServlet.onClose", httpServletOnClose, 0},  // I5
    {"HttpServlet.onError", httpServletOnError, 0},  // I6
    {"HttpServlet.onMessage", httpServletOnMessage, 0},  // I7
    {"HttpServlet.onBinary", httpServletOnBinary, 0},  // I8
    unavailable<"HttpServlet.finalize">(kFinalizer),  // I9
};
// Each flag is its own power of two, so they combine with | and can be tested singly:
// FLAG_POSTSTREAM | FLAG_SERVLET is 5, and 5 & FLAG_LOGERROR is 0. A further flag needs an unused
// bit, the next being 16.
constexpr NativeConstantSpec kHttpServletConstants[] = {
    intConstant("FLAG_POSTSTREAM", 1),
    intConstant("FLAG_LOGERROR", 2),
    intConstant("FLAG_SERVLET", 4),
    intConstant("FLAG_WEBSOCKETLET", 8),
};

// /HttpServletRequest
constexpr const char* kHttpServletRequestFields[] = {"handle"};
// getParam, getParameter and getParams are three separate keys, as are getArg and getArgs, so the
// spelling of each must be kept exactly. No key here carries a parameter list, because no name
// occurs twice in the table.
constexpr NativeMethodSpec kHttpServletRequestEntries[] = {
    unavailable<"HttpServletRequest.HttpServletRequest">(),  // I0
    unavailable<"HttpServletRequest.getClientAddress">(),  // I1
    unavailable<"HttpServletRequest.getHeader">(),  // I2
    unavailable<"HttpServletRequest.getCookie">(),  // I3
    unavailable<"HttpServletRequest.getSession">(),  // I4
    unavailable<"HttpServletRequest.setSession">(),  // I5
    unavailable<"HttpServletRequest.getParam">(),  // I6
    unavailable<"HttpServletRequest.getParameter">(),  // I7
    unavailable<"HttpServletRequest.getParams">(),  // I8
    unavailable<"HttpServletRequest.getParamKeys">(),  // I9
    unavailable<"HttpServletRequest.getArg">(),  // I10
    unavailable<"HttpServletRequest.getArgs">(),  // I11
    unavailable<"HttpServletRequest.getArgKeys">(),  // I12
    unavailable<"HttpServletRequest.getLocalFilepath">(),  // I13
    unavailable<"HttpServletRequest.getFileName">(),  // I14
    unavailable<"HttpServletRequest.getWebsite">(),  // I15
    unavailable<"HttpServletRequest.getUrl">(),  // I16
    unavailable<"HttpServletRequest.getHost">(),  // I17
    unavailable<"HttpServletRequest.getMethod">(),  // I18
    unavailable<"HttpServletRequest.setUserData">(),  // I19
    unavailable<"HttpServletRequest.getUserData">(),  // I20
    unavailable<"HttpServletRequest.getServerName">(),  // I21
    unavailable<"HttpServletRequest.getServerPort">(),  // I22
    unavailable<"HttpServletRequest.getQueryString">(),  // I23
    unavailable<"HttpServletRequest.getScheme">(),  // I24
    unavailable<"HttpServletRequest.readPostData">(),  // I25
    unavailable<"HttpServletRequest.setOnParseListener">(),  // I26
    unavailable<"HttpServletRequest.parsePostedData">(),  // I27
    unavailable<"HttpServletRequest.setSessionId">(),  // I28
    unavailable<"HttpServletRequest.finalize">(kFinalizer),  // I29
};

// /HttpServletResponse
constexpr const char* kHttpServletResponseFields[] = {"internalhandle"};
// Only the finalizer in the last row carries a flag. setHeader and addHeader are separate rows, so
// a change to one does not reach the other.
constexpr NativeMethodSpec kHttpServletResponseEntries[] = {
    unavailable<"HttpServletResponse.HttpServletResponse">(),  // I0
    unavailable<"HttpServletResponse.print">(),  // I1
    unavailable<"HttpServletResponse.write">(),  // I2
    unavailable<"HttpServletResponse.setOutputStream">(),  // I3
    unavailable<"HttpServletResponse.setResponseCode">(),  // I4
    unavailable<"HttpServletResponse.setCookie">(),  // I5
    unavailable<"HttpServletResponse.addHeader">(),  // I6
    unavailable<"HttpServletResponse.setHeader">(),  // I7
    unavailable<"HttpServletResponse.setContentType">(),  // I8
    unavailable<"HttpServletResponse.setSessionParam">(),  // I9
    unavailable<"HttpServletResponse.finalize">(kFinalizer),  // I10
};
// The values are the standard HTTP status codes, so they are fixed by the protocol and not free to
// renumber. Two names share 302, SC_MOVED_TEMPORARILY and SC_FOUND, which means a lookup from code
// to name has no single answer there. The names are what must be unique, not the values.
constexpr NativeConstantSpec kHttpServletResponseConstants[] = {
    intConstant("SC_CONTINUE", 100),
    intConstant("SC_SWITCHING_PROTOCOLS", 101),
    intConstant("SC_OK", 200),
    intConstant("SC_CREATED", 201),
    intConstant("SC_ACCEPTED", 202),
    intConstant("SC_NON_AUTHORITATIVE_INFORMATION", 203),
    intConstant("SC_NO_CONTENT", 204),
    intConstant("SC_RESET_CONTENT", 205),
    intConstant("SC_PARTIAL_CONTENT", 206),
    intConstant("SC_MULTIPLE_CHOICES", 300),
    intConstant("SC_MOVED_PERMANENTLY", 301),
    intConstant("SC_MOVED_TEMPORARILY", 302),
    intConstant("SC_FOUND", 302),
    intConstant("SC_SEE_OTHER", 303),
    intConstant("SC_NOT_MODIFIED", 304),
    intConstant("SC_USE_PROXY", 305),
    intConstant("SC_TEMPORARY_REDIRECT", 307),
    intConstant("SC_BAD_REQUEST", 400),
    intConstant("SC_UNAUTHORIZED", 401),
    intConstant("SC_PAYMENT_REQUIRED", 402),
    intConstant("SC_FORBIDDEN", 403),
    intConstant("SC_NOT_FOUND", 404),
    intConstant("SC_METHOD_NOT_ALLOWED", 405),
    intConstant("SC_NOT_ACCEPTABLE", 406),
    intConstant("SC_PROXY_AUTHENTICATION_REQUIRED", 407),
    intConstant("SC_REQUEST_TIMEOUT", 408),
    intConstant("SC_CONFLICT", 409),
    intConstant("SC_GONE", 410),
    intConstant("SC_LENGTH_REQUIRED", 411),
    intConstant("SC_PRECONDITION_FAILED", 412),
    intConstant("SC_REQUEST_ENTITY_TOO_LARGE", 413),
    intConstant("SC_REQUEST_URI_TOO_LONG", 414),
    intConstant("SC_UNSUPPORTED_MEDIA_TYPE", 415),
    intConstant("SC_REQUESTED_RANGE_NOT_SATISFIABLE", 416),
    intConstant("SC_EXPECTATION_FAILED", 417),
    intConstant("SC_INTERNAL_SERVER_ERROR", 500),
    intConstant("SC_NOT_IMPLEMENTED", 501),
    intConstant("SC_BAD_GATEWAY", 502),
    intConstant("SC_SERVICE_UNAVAILABLE", 503),
    intConstant("SC_GATEWAY_TIMEOUT", 504),
    intConstant("SC_HTTP_VERSION_NOT_SUPPORTED", 505),
};

// /ServletRequestItem
constexpr const char* kServletRequestItemFields[] = {"internalhandle"};
// This table lists no constructor, unlike those of the server, servlet, request and response
// above; its rows are five getters and the finalizer.
constexpr NativeMethodSpec kServletRequestItemEntries[] = {
    unavailable<"ServletRequestItem.getName">(),  // I0
    unavailable<"ServletRequestItem.getContentType">(),  // I1
    unavailable<"ServletRequestItem.getContent">(),  // I2
    unavailable<"ServletRequestItem.getFileName">(),  // I3
    unavailable<"ServletRequestItem.getLocalPath">(),  // I4
    unavailable<"ServletRequestItem.finalize">(kFinalizer),  // I5
};

// /RequestParseListener
constexpr NativeMethodSpec kRequestParseListenerEntries[] = {
    {"RequestParseListener.onItemParsed", requestParseListenerOnItemParsed, 0},  // I0
};

} // namespace

// constinit makes the compiler reject the table unless it can be initialised at compile time, so
// it is ready before any dynamic initialiser runs, whatever the link order. A const at namespace
// scope is also local to its file unless an earlier declaration says extern, so a new table needs
// such a declaration before other files can name it.
constinit const NativeClassEntries httpServerNatives = {
    .path = "/HttpServer",
    .fields = kHttpServerFields,
    .entries = kHttpServerEntries,
    .constants = kHttpServerConstants,
};

// The designated initialisers have to follow the order in which the members are declared, so keep
// path, fields, entries, constants when adding one.
constinit const NativeClassEntries httpServletNatives = {
    .path = "/HttpServlet",
    .fields = kHttpServletFields,
    .entries = kHttpServletEntries,
    .constants = kHttpServletConstants,
};

// The field here is named "handle", where the server, servlet, response and item tables use
// "internalhandle"; code that finds the field by name has to respect the difference. With no
// constants given, that member keeps its default.
constinit const NativeClassEntries httpServletRequestNatives = {
    .path = "/HttpServletRequest",
    .fields = kHttpServletRequestFields,
    .entries = kHttpServletRequestEntries,
};

// The arrays named here live in the unnamed namespace and have static storage, so whatever this
// record keeps of them stays valid for the whole run.
constinit const NativeClassEntries httpServletResponseNatives = {
    .path = "/HttpServletResponse",
    .fields = kHttpServletResponseFields,
    .entries = kHttpServletResponseEntries,
    .constants = kHttpServletResponseConstants,
};

// Like the request class, this one declares a field and entries but no constants.
constinit const NativeClassEntries servletRequestItemNatives = {
    .path = "/ServletRequestItem",
    .fields = kServletRequestItemFields,
    .entries = kServletRequestItemEntries,
};

// The listener has neither fields nor constants, so only the path and the single callback are set
// and the other members keep their defaults.
constinit const NativeClassEntries requestParseListenerNatives = {
    .path = "/RequestParseListener",
    .entries = kRequestParseListenerEntries,
};

} // namespace mrvm
