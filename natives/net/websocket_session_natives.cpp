// /WebSocketSession: the merle face of one upgraded connection. Each object
// holds a count on the connection; through it a servlet sends and closes,
// and reads what the upgrade request carried.
#include <microhttpd.h>

#include <cstdint>

#include "natives/net/http/http_engine.h"
#include "natives/net/http/ws_hub.h"
#include "natives/net/inet_address.h"
#include "natives/net/net_classes.h"
#include "natives/support/native.h"
#include "runtime/core/array.h"
#include "runtime/core/context.h"
#include "runtime/core/native_tables.h"
#include "runtime/core/support.h"

namespace mrvm {

namespace {

constexpr uint16_t kFinalizer = kNativeFinalizer;
constexpr const char* kSessionClosed = "Session is closed!";
constexpr const char* kRequestClosed = "request is closed!";

// An empty view may carry a null data pointer, so the literal "" stands in for it and setString
// gets a real address even for zero bytes.
void setText(Value& result, std::string_view text) { result.setString(text.empty() ? "" : text.data(), text.size()); }

// Unlike openConnection this also answers for a closed connection, so getters and close keep
// working after the end. Callers in this file test the result for null before they use it.
WebSocketConnection* connectionOf(Context* context, const Value& receiver) {
    return peerOf<WebSocketConnection>(context, receiver);
}

// The connection while it can send; null with "Session is closed!" raised.
WebSocketConnection* openConnection(Context* context, const Value& receiver) {
    WebSocketConnection* connection = connectionOf(context, receiver);
    // The flag is a snapshot: the connection may close right after this test. Senders therefore
    // still report what send itself returns.
    if (connection && !connection->open.load()) {
        context->throwIllegalArgument(kSessionClosed);
        return nullptr;
    }
    return connection;
}

// The upgrade request while its daemon connection lives; null otherwise,
// with "request is closed!" raised when `raise` is set, else a null result.
HttpRequestContext* liveRequest(Context* context, const Value& receiver, Value& result, bool raise) {
    WebSocketConnection* connection = connectionOf(context, receiver);
    if (!connection)
        return nullptr;
    HttpRequestContext* request = connection->request;
    // The request record can outlast its daemon connection. Natives that call into microhttpd or
    // need the session come through here; those that read texts stored in the record use
    // connectionOf and go on answering afterwards.
    if (request && request->connection.load())
        return request;
    if (raise)
        context->throwIllegalArgument(kRequestClosed);
    else
        setNullObject(result);
    return nullptr;
}

// The name argument as a text; false for null or a failed read (the result
// is then null, or the exception raised).
bool nameArgument(Context* context, const ArgumentWindow& args, std::string& name, Value& result) {
    std::string_view text;
    // Null is sorted out before checkString, so that a null name gives a null result without an
    // exception.
    if (isNullArgument(args, 0)) {
        setNullObject(result);
        return false;
    }
    if (!checkString(context, args, 0, text))
        return false;
    // The view is copied into a string of the caller's, which also gives it the terminating zero
    // that the header lookup needs through c_str().
    name = text;
    return true;
}

// Builds a string array from temporary items. Each item is initialised by hand before its first
// assign and destroyed by hand once newArray has read it, so a return added in between would skip
// that cleanup.
void answerTexts(Context* context, const std::vector<std::string>& texts, Value& result) {
    std::vector<ByteString> items(texts.size());
    for (size_t i = 0; i < texts.size(); i++) {
        items[i].initEmpty();
        items[i].assign(texts[i].data(), texts[i].size());
    }
    context->newArray(kTagString, items.data(), items.size(), result);
    for (ByteString& item : items)
        item.destroy();
    // If newArray left no object behind, the answer is null and not whatever tag the result held.
    if (result.tag != kTagObject)
        setNullObject(result);
}

// Programs cannot construct a session themselves; the constructor entry exists only to raise this.
MRVM_NATIVE(webSocketSessionCannotInstance) { context->throwIllegalArgument("can not instance"); }

MRVM_NATIVE(webSocketSessionGetClientAddress) {
    WebSocketConnection* connection = openConnection(context, receiver);
    if (!connection)
        return;
    // Null is set before the remaining checks, so each early return below already has its answer.
    // A closed session has raised before this point.
    setNullObject(result);
    HttpRequestContext* request = connection->request;
    platform::Ipv4Endpoint endpoint{};
    if (!request || !request->clientEndpoint(endpoint))
        return;
    if (!newInetAddress(context, endpoint, result))
        setNullObject(result);
}

MRVM_NATIVE(webSocketSessionGetHeader) {
    std::string name;
    if (!nameArgument(context, args, name, result))
        return;
    // With raise off, a request that has ended gives null here, where getSession raises for the
    // same state.
    HttpRequestContext* request = liveRequest(context, receiver, result, false);
    if (!request)
        return;
    // The lookup gives a null pointer for an absent header, which becomes a null result; a header
    // present with an empty value becomes an empty text.
    const char* value = MHD_lookup_connection_value(request->connection.load(), MHD_HEADER_KIND, name.c_str());
    if (value)
        setText(result, value);
    else
        setNullObject(result);
}

MRVM_NATIVE(webSocketSessionGetCookie) {
    std::string name;
    if (!nameArgument(context, args, name, result))
        return;
    WebSocketConnection* connection = connectionOf(context, receiver);
    // Cookies come from the request record and not from the daemon, so no live connection is
    // needed, unlike for getHeader.
    if (connection && connection->request)
        setText(result, connection->request->cookies[name]);
    else
        setNullObject(result);
}

MRVM_NATIVE(webSocketSessionGetSession) {
    // The request is tested before the name, so an ended request raises even when the name is
    // null.
    HttpRequestContext* request = liveRequest(context, receiver, result, true);
    if (!request)
        return;
    std::string name;
    if (!nameArgument(context, args, name, result))
        return;
    setNullObject(result);
    Session* session = request->session();
    if (!session)
        return;
    session->getAttribute(name, result);
    // The session came with a count for this call. It is given back only after the attribute has
    // been read into the result.
    session->release();
}

MRVM_NATIVE(webSocketSessionSetSession) {
    HttpRequestContext* request = liveRequest(context, receiver, result, true);
    if (!request)
        return;
    // A null name counts as the empty one.
    std::string name;
    // The null test comes first because nameArgument would answer false for null and end the call.
    // With it, name stays empty and the attribute is stored under the empty name.
    if (!isNullArgument(args, 0) && !nameArgument(context, args, name, result))
        return;
    result.initEmpty();
    Session* session = request->session();
    if (!session)
        return;
    // A missing second argument is stored as the empty value.
    session->setAttribute(name, argumentOrEmpty(args, 1));
    session->release();
}

// The lookup shared by getArg and getArgs. On null the result is already settled, as null or by a
// raised exception, so callers simply return. A list that is found belongs to the request record,
// not to the caller.
const std::vector<std::string>* argsOf(Context* context, const Value& receiver, const ArgumentWindow& args,
                                       Value& result) {
    std::string name;
    if (!nameArgument(context, args, name, result))
        return nullptr;
    WebSocketConnection* connection = connectionOf(context, receiver);
    setNullObject(result);
    if (!connection || !connection->request)
        return nullptr;
    return connection->request->argValues(name);
}

MRVM_NATIVE(webSocketSessionGetArg) {
    if (const std::vector<std::string>* values = argsOf(context, receiver, args, result))
        setText(result, values->front());
}

MRVM_NATIVE(webSocketSessionGetArgs) {
    if (const std::vector<std::string>* values = argsOf(context, receiver, args, result))
        answerTexts(context, *values, result);
}

MRVM_NATIVE(webSocketSessionGetArgKeys) {
    WebSocketConnection* connection = connectionOf(context, receiver);
    setNullObject(result);
    // A request without arguments gives null, not an array of length zero.
    if (!connection || !connection->request || connection->request->args.empty())
        return;
    std::vector<std::string> keys;
    for (const auto& [name, values] : connection->request->args)
        keys.push_back(name);
    answerTexts(context, keys, result);
}

MRVM_NATIVE(webSocketSessionGetWebsite) {
    WebSocketConnection* connection = connectionOf(context, receiver);
    setNullObject(result);
    if (!connection || !connection->request || !connection->request->site)
        return;
    XWebsite* site = connection->request->site;
    // websiteObject is read under the site's objectLock, so that the tag test and the assign see
    // the same value.
    std::lock_guard<std::mutex> guard(site->objectLock);
    if (site->websiteObject.tag == kTagObject)
        result.assign(site->websiteObject);
}

// The URL, host or method text of the upgrade request.
void answerRequestText(Context* context, const Value& receiver, Value& result, std::string HttpRequestContext::*field) {
    WebSocketConnection* connection = connectionOf(context, receiver);
    // The text is read from the record, so it stays available after the daemon connection has
    // ended. An empty field gives an empty text; only a missing record gives null.
    if (connection && connection->request)
        setText(result, connection->request->*field);
    else
        setNullObject(result);
}

MRVM_NATIVE(webSocketSessionGetUrl) { answerRequestText(context, receiver, result, &HttpRequestContext::url); }
MRVM_NATIVE(webSocketSessionGetHost) { answerRequestText(context, receiver, result, &HttpRequestContext::host); }
MRVM_NATIVE(webSocketSessionGetMethod) { answerRequestText(context, receiver, result, &HttpRequestContext::method); }

MRVM_NATIVE(webSocketSessionSetUserData) {
    WebSocketConnection* connection = connectionOf(context, receiver);
    // Storing needs a live daemon connection; otherwise the value is dropped without an exception.
    if (connection && connection->request && connection->request->connection.load())
        connection->request->reqData()->userValue.assign(argumentOrEmpty(args, 0));
}

MRVM_NATIVE(webSocketSessionGetUserData) {
    WebSocketConnection* connection = connectionOf(context, receiver);
    HttpRequestContext* request = connection ? connection->request : nullptr;
    // Reading does not ask for a live connection, so a value stored earlier can still be fetched
    // later. One that was never set, or was set to empty, reads as null.
    if (request && request->userData && request->userData->userValue.tag != kTagEmpty)
        result.assign(request->userData->userValue);
    else
        setNullObject(result);
}

MRVM_NATIVE(webSocketSessionGetId) {
    if (WebSocketConnection* connection = connectionOf(context, receiver))
        result.setLong(static_cast<int64_t>(connection->id));
}

MRVM_NATIVE(webSocketSessionSendText) {
    WebSocketConnection* connection = openConnection(context, receiver);
    if (!connection)
        return;
    // A null text sends nothing, as a null byte array.
    result.setBool(false);
    std::string_view text;
    if (isNullArgument(args, 0) || !checkString(context, args, 0, text))
        return;
    // The last argument marks the message as binary: false here, true in sendBytes. An empty but
    // non-null text is still sent, as a message of zero bytes.
    result.setBool(connection->send(text.empty() ? "" : text.data(), text.size(), false));
}

// Sends `length` bytes of the array in argument 0 from `offset`.
void sendBytes(Context* context, WebSocketConnection* connection, const ArgumentWindow& args, bool whole,
               Value& result) {
    result.setBool(false);
    const Value& cell = argumentOrEmpty(args, 0);
    // A null array is answered with false and no exception, while an object that is not an array
    // raises below.
    if (cell.tag != kTagObject || !cell.payload.object)
        return;
    int32_t offset = 0, length = 0;
    Object* object = asObject(cell.payload.object);
    if (!object || !object->isArray()) {
        context->throwIllegalArgument(kNotArrayText);
        return;
    }
    auto* array = static_cast<Array*>(object);
    const int64_t size = array->size();
    if (whole) {
        // The whole form sends an empty array too, as a message of zero bytes; the range form
        // below sends nothing for a length of 0.
        length = static_cast<int32_t>(size);
    } else {
        valueToInt(argumentOrEmpty(args, 1), offset);
        valueToInt(argumentOrEmpty(args, 2), length);
        // The sum is made in 64 bits, so offset 2147483647 with length 1 gives 2147483648 and
        // cannot wrap to a negative number. With size 10, offset 4 and length 8 make 12 and raise.
        if (offset < 0 || int64_t{offset} + int64_t{length} > size) {
            context->throwArrayRange(array, static_cast<uint64_t>(int64_t{offset}), static_cast<uint64_t>(int64_t{length}));
            return;
        }
        // A negative length passes the range test, since offset 5 and length -3 make 2; it must
        // stop here, before the cast to size_t turns it into a huge count.
        if (length <= 0)
            return;
    }
    const char* bytes = static_cast<const char*>(array->storage);
    // An array without storage has no address to add the offset to, so it sends from "".
    result.setBool(connection->send(bytes ? bytes + offset : "", static_cast<size_t>(length), true));
}

MRVM_NATIVE(webSocketSessionSendBinaryRange) {
    if (WebSocketConnection* connection = openConnection(context, receiver))
        sendBytes(context, connection, args, false, result);
}

MRVM_NATIVE(webSocketSessionSendBinary) {
    if (WebSocketConnection* connection = openConnection(context, receiver))
        sendBytes(context, connection, args, true, result);
}

MRVM_NATIVE(webSocketSessionIsOpened) {
    WebSocketConnection* connection = connectionOf(context, receiver);
    // openConnection would raise for a closed session, but this native has to answer false for it.
    if (connection)
        result.setBool(connection->open.load());
}

MRVM_NATIVE(webSocketSessionClose) {
    // Closing a session that is already closed does not raise; the answer is whatever the
    // connection's own close returns.
    if (WebSocketConnection* connection = connectionOf(context, receiver))
        result.setBool(connection->close());
}

MRVM_NATIVE(webSocketSessionGetServerName) {
    // The same host text as getHost, but this one raises once the request has ended.
    if (HttpRequestContext* request = liveRequest(context, receiver, result, true))
        setText(result, request->host);
}

MRVM_NATIVE(webSocketSessionGetServerPort) {
    if (HttpRequestContext* request = liveRequest(context, receiver, result, true))
        result.setInt(request->server ? request->server->port.load() : 0);
}

MRVM_NATIVE(webSocketSessionGetQueryString) {
    HttpRequestContext* request = liveRequest(context, receiver, result, true);
    if (!request)
        return;
    // The answer keeps the question mark: "/a?x=1" gives "?x=1" and "/a?" gives "?". A target
    // without one gives null.
    size_t mark = request->target.find('?');
    if (mark == std::string::npos)
        setNullObject(result);
    else
        setText(result, std::string_view(request->target).substr(mark));
}

MRVM_NATIVE(webSocketSessionGetScheme) {
    HttpRequestContext* request = liveRequest(context, receiver, result, true);
    if (!request)
        return;
    size_t mark = request->url.find("://");
    setText(result, mark == std::string::npos ? std::string_view() : std::string_view(request->url).substr(0, mark));
}

MRVM_NATIVE(webSocketSessionFinalize) {
    WebSocketConnection* connection = nullptr;
    // Gives back the object's count on the connection, and only when takePeer hands the connection
    // over.
    if (takePeer(context, receiver, connection) && connection)
        connection->release();
}

// /WebSocketSession
constexpr const char* kWebSocketSessionFields[] = {"handle"};
// The two sendBinary overloads carry their parameter types in the name, which tells them apart.
// Only finalize has a flag.
constexpr NativeMethodSpec kWebSocketSessionEntries[] = {
    {"WebSocketSession.WebSocketSession", webSocketSessionCannotInstance, 0},  // I0
    {"WebSocketSession.getClientAddress", webSocketSessionGetClientAddress, 0},  // I1
    {"WebSocketSession.getHeader", webSocketSessionGetHeader, 0},  // I2
    {"WebSocketSession.getCookie", webSocketSessionGetCookie, 0},  // I3
    {"WebSocketSession.getSession", webSocketSessionGetSession, 0},  // I4
    {"WebSocketSession.setSession", webSocketSessionSetSession, 0},  // I5
    {"WebSocketSession.getArg", webSocketSessionGetArg, 0},  // I6
    {"WebSocketSession.getArgs", webSocketSessionGetArgs, 0},  // I7
    {"WebSocketSession.getArgKeys", webSocketSessionGetArgKeys, 0},  // I8
    {"WebSocketSession.getWebsite", webSocketSessionGetWebsite, 0},  // I9
    {"WebSocketSession.getUrl", webSocketSessionGetUrl, 0},  // I10
    {"WebSocketSession.getHost", webSocketSessionGetHost, 0},  // I11
    {"WebSocketSession.getMethod", webSocketSessionGetMethod, 0},  // I12
    {"WebSocketSession.setUserData", webSocketSessionSetUserData, 0},  // I13
    {"WebSocketSession.getUserData", webSocketSessionGetUserData, 0},  // I14
    {"WebSocketSession.getId", webSocketSessionGetId, 0},  // I15
    {"WebSocketSession.sendText", webSocketSessionSendText, 0},  // I16
    {"WebSocketSession.sendBinary(/byte[],/int,/int)", webSocketSessionSendBinaryRange, 0},  // I17
    {"WebSocketSession.sendBinary(/byte[])", webSocketSessionSendBinary, 0},  // I18
    {"WebSocketSession.isOpened", webSocketSessionIsOpened, 0},  // I19
    {"WebSocketSession.close", webSocketSessionClose, 0},  // I20
    {"WebSocketSession.getServerName", webSocketSessionGetServerName, 0},  // I21
    {"WebSocketSession.getServerPort", webSocketSessionGetServerPort, 0},  // I22
    {"WebSocketSession.getQueryString", webSocketSessionGetQueryString, 0},  // I23
    {"WebSocketSession.getScheme", webSocketSessionGetScheme, 0},  // I24
    {"WebSocketSession.finalize", webSocketSessionFinalize, kFinalizer},  // I25
};

} // namespace

// peerType has to name the same type that connectionOf and the finalizer read behind the handle.
constinit const NativeClassEntries webSocketSessionNatives = {
    .path = "/WebSocketSession",
    .fields = kWebSocketSessionFields,
    .entries = kWebSocketSessionEntries,
    .peerType = &peerTypeOf<WebSocketConnection>,
};

} // namespace mrvm
