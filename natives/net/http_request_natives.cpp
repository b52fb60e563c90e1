// /HttpRequest: the merle HTTP client over the engine of http_client.h. A
// program fills the request in, starts it with get or post, which return at
// once, then reads status, headers, length and the body chunk by chunk.
//
// The peer is counted: the merle object holds one count and a running
// transfer another. The transfer also holds the merle object itself, but only
// until the response information has been read, so an object dropped with
// its body unread is finalized; its finalizer cancels the transfer without
// waiting, and the last count frees the peer.
#include "natives/net/net_classes.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "natives/data/streams/file_streams.h"
#include "natives/data/streams/merle_stream.h"
#include "natives/net/http_client.h"
#include "natives/net/socket_support.h"
#include "platform/executable.h"
#include "platform/text.h"
#include "runtime/core/array.h"
#include "runtime/core/context.h"
#include "runtime/core/native_tables.h"
#include "runtime/core/support.h"
#include "runtime/core/thread_registry.h"

namespace mrvm {

namespace {

constexpr uint16_t kFinalizer = kNativeFinalizer;

constexpr const char* kUrlNilText = "url is nilptr";
constexpr const char* kHostNilText = "host is nilptr";
constexpr const char* kInvalidArgsText = "invalid args";
constexpr const char* kArgsInvalidText = "args is invalid";
constexpr const char* kArgsNilText = "args is nilptr";

// The peer (the name is spelled so).
class XHttpRequset : public rostl::roHttpRequest, public rostl::RequestCycleCallBack {
public:
    explicit XHttpRequset(Runtime* runtime) : runtime(runtime) {
        held.initEmpty();
        observer = this;
    }

    // Holds `*toHold` (the receiver of the starting native) until released.
    void holdObject() override {
        if (toHold)
            held.assign(*toHold);
        toHold = nullptr;
    }
    // May finalize the merle object on the calling thread.
    void releaseObject() override { held.clear(); }

    Runtime* runtime;
    std::string rawBody;           // what putField appended; sent by a post without form parts
    bool hasMerleStreams = false;  // a file part reads a merle stream
    const Value* toHold = nullptr;

protected:
    ~XHttpRequset() override { held.clear(); }
    // Parts over merle streams drop their objects; the thread is attached for it.
    void destroy() override {
        if (hasMerleStreams && runtime) {
            ContextGuard attached(runtime);
            delete this;
            return;
        }
        delete this;
    }

private:
    Value held;
};

void disposeStream(rostl::roistream* stream) {
    stream->close();
    delete stream;
}
void deleteStream(rostl::roistream* stream) { delete stream; }

// Text argument i; null (or not a string) raises `nullText`.
bool textArgument(Context* context, const ArgumentWindow& args, uint64_t i, const char* nullText,
                  std::string_view& out) {
    if (isNullArgument(args, i)) {
        context->throwIllegalArgument(nullText);
        return false;
    }
    return checkString(context, args, i, out, nullText);
}

// A text that will become part of a header line: CR, LF and NUL raise "args is invalid".
bool headerSafe(Context* context, std::string_view text) {
    if (!rostl::breaksHeaderLine(text))
        return true;
    context->throwIllegalArgument(kArgsInvalidText);
    return false;
}

// The last path component: the text after the last '/' or '\'.
std::string lastComponent(std::string_view path) {
    size_t cut = path.find_last_of("/\\");
    return std::string(cut == path.npos ? path : path.substr(cut + 1));
}

// The optional file name and content type of a file part (arguments 1 and 2);
// the content type becomes a header line of the part.
bool partTexts(Context* context, const ArgumentWindow& args, std::string_view& fileName,
               std::string_view& contentType) {
    return optString(context, args, 1, {}, fileName) && optString(context, args, 2, {}, contentType) &&
           headerSafe(context, contentType);
}

// Stores a file part under the field name. A transfer that still sends a
// part it replaces keeps its own count of that part.
void storePart(XHttpRequset* request, std::string_view field, std::string fileName,
               std::string_view contentType, rostl::roistream* stream, void (*dispose)(rostl::roistream*)) {
    auto part = std::make_shared<rostl::FormPart>();
    part->stream = stream;
    part->origin = stream->position();
    part->dispose = dispose;
    part->fileName = std::move(fileName);
    part->contentType.assign(contentType);
    request->fileParts[std::string(field)] = std::move(part);
}

MRVM_NATIVE(httpRequestConstruct) {
    Value* cell = peerCellOf<XHttpRequset>(context, receiver);
    if (!cell)
        return;
    if (auto* old = static_cast<XHttpRequset*>(peerIn(*cell))) {
        old->cancelWithoutWaiting();
        old->release();
    }
    cell->setLong(reinterpret_cast<int64_t>(new XHttpRequset(context->runtime)));
    result.assign(receiver);
}

// get and post: both time-outs from the argument, a new easy handle, the
// request prepared and started; Quillon's percent-encode the URL first.
void startTransfer(Context* context, Value& receiver, const ArgumentWindow& args, Value& result, bool post,
                   bool encodeUrl = false) {
    auto* request = peerOf<XHttpRequset>(context, receiver);
    if (!request)
        return;
    std::string_view url;
    int32_t timeout = 0;
    bool insecure = false;
    if (!textArgument(context, args, 0, kUrlNilText, url) || !checkInt(context, args, 1, timeout) ||
        !checkBool(context, args, 2, insecure))
        return;
    result.setBool(false);
    if (request->running())
        return;
    NativeWait wait(context);
    request->connectTimeoutMs = request->totalTimeoutMs = timeout;
    if (!request->createHandle())
        return;
    std::string encoded;
    if (encodeUrl) {
        encoded = rostl::percentEncodedUrl(url);
        url = encoded;
    }
    bool prepared = post ? request->preparePost(url, request->rawBody, insecure) : request->prepareGet(url, insecure);
    if (!prepared)
        return;
    request->toHold = &receiver;
    bool started = request->start();
    request->toHold = nullptr;
    result.setBool(started);
}

MRVM_NATIVE(httpRequestGet) { startTransfer(context, receiver, args, result, false); }
MRVM_NATIVE(httpRequestPost) { startTransfer(context, receiver, args, result, true); }
MRVM_NATIVE(httpRequestGetQuillon) { startTransfer(context, receiver, args, result, false, true); }
MRVM_NATIVE(httpRequestPostQuillon) { startTransfer(context, receiver, args, result, true, true); }

// setProxy(host, port, type, user, password).
MRVM_NATIVE(httpRequestSetProxy) {
    XHttpRequset* request = peerOf<XHttpRequset>(context, receiver);
    if (!request)
        return;
    std::string_view host, user, password;
    int32_t port = 0, type = 0;
    if (!textArgument(context, args, 0, kHostNilText, host) || !checkInt(context, args, 1, port) ||
        !checkInt(context, args, 2, type) || !optString(context, args, 3, {}, user) ||
        !optString(context, args, 4, {}, password))
        return;
    if (isNullArgument(args, 3) && !isNullArgument(args, 4)) {
        context->throwIllegalArgument(kInvalidArgsText);
        return;
    }
    if (!headerSafe(context, host) || !headerSafe(context, user) || !headerSafe(context, password))
        return;
    request->proxyHost.assign(host);
    request->proxyUser.assign(user);
    request->proxyPassword.assign(password);
    request->proxyPort = static_cast<uint16_t>(port);
    request->proxyType = type;
    result.setBool(true);
}

// putFormField(field, file name, content type, local path): the part reads the local file.
MRVM_NATIVE(httpRequestPutFormFile) {
    XHttpRequset* request = peerOf<XHttpRequset>(context, receiver);
    if (!request)
        return;
    std::string_view field, fileName, contentType, path;
    if (!textArgument(context, args, 0, kArgsInvalidText, field) ||
        !textArgument(context, args, 3, kArgsInvalidText, path) || !partTexts(context, args, fileName, contentType))
        return;
    std::u16string widePath(path.size() + 1, u'\0');
    int units = platform::utf8ToUtf16(path.data(), static_cast<int>(path.size()), widePath.data(),
                                      static_cast<int>(widePath.size()));
    widePath.resize(units > 0 ? size_t(units) : 0);
    auto* file = new rostl::roFileInputStream(widePath.c_str());
    if (path.empty() || !file->open()) {
        delete file;
        result.setBool(false);
        return;
    }
    storePart(request, field, lastComponent(isNullArgument(args, 1) ? path : fileName), contentType, file,
              disposeStream);
    result.setBool(true);
}

// The request and the field name (argument 0) of a putFormField whose body,
// argument 3, is an array or a stream; null with the exception raised, a
// null body too.
XHttpRequset* formPartTarget(Context* context, const Value& receiver, const ArgumentWindow& args,
                             std::string_view& field) {
    XHttpRequset* request = peerOf<XHttpRequset>(context, receiver);
    if (!request || !textArgument(context, args, 0, kArgsInvalidText, field))
        return nullptr;
    if (isNullArgument(args, 3)) {
        context->throwIllegalArgument(kArgsInvalidText);
        return nullptr;
    }
    return request;
}

// putFormField(field, file name, content type, bytes): a copy of the array.
MRVM_NATIVE(httpRequestPutFormBytes) {
    std::string_view field, fileName, contentType;
    XHttpRequset* request = formPartTarget(context, receiver, args, field);
    if (!request)
        return;
    Array* array = checkArray(context, args, 3, kTagByte);
    if (!array || !partTexts(context, args, fileName, contentType))
        return;
    auto* bytes = new rostl::roByteStream();
    bytes->write(array->storage, static_cast<int32_t>(array->size()));
    storePart(request, field, lastComponent(fileName), contentType, bytes, deleteStream);
    result.setBool(true);
}

// putFormField(field, file name, content type, stream): read on the transfer thread.
MRVM_NATIVE(httpRequestPutFormStream) {
    std::string_view field, fileName, contentType;
    XHttpRequset* request = formPartTarget(context, receiver, args, field);
    if (!request)
        return;
    if (!checkObject(context, args, 3, kArgsInvalidText) || !partTexts(context, args, fileName, contentType))
        return;
    auto* stream = new InternalStream();
    stream->object.assign(argumentOrEmpty(args, 3));
    stream->runtime = context->runtime;
    request->hasMerleStreams = true;
    storePart(request, field, lastComponent(fileName), contentType, stream, deleteStream);
    result.setBool(true);
}

MRVM_NATIVE(httpRequestPutFormField) {
    XHttpRequset* request = peerOf<XHttpRequset>(context, receiver);
    if (!request)
        return;
    std::string_view name, value;
    if (!textArgument(context, args, 0, kArgsInvalidText, name) ||
        !textArgument(context, args, 1, kArgsInvalidText, value))
        return;
    request->formFields[std::string(name)] = std::string(value);
    result.setBool(true);
}

// Appends "&" (after earlier bytes), then "name=" (for a non-empty name), then the value.
void appendRawField(XHttpRequset* request, std::string_view name, std::string_view value) {
    if (!request->rawBody.empty())
        request->rawBody += '&';
    if (!name.empty()) {
        request->rawBody.append(name);
        request->rawBody += '=';
    }
    request->rawBody.append(value);
}

MRVM_NATIVE(httpRequestPutFieldText) {
    XHttpRequset* request = peerOf<XHttpRequset>(context, receiver);
    if (!request)
        return;
    std::string_view name, value;
    if (!optString(context, args, 0, {}, name) || !optString(context, args, 1, {}, value))
        return;
    if (!isNullArgument(args, 1))
        appendRawField(request, name, value);
    result.setBool(true);
}

// putField(name, array, offset, length).
MRVM_NATIVE(httpRequestPutFieldBytes) {
    int32_t offset = 0, length = 0;
    valueToInt(argumentOrEmpty(args, 2), offset);
    valueToInt(argumentOrEmpty(args, 3), length);
    Array* array = checkArrayRange(context, argumentOrEmpty(args, 1), static_cast<uint64_t>(int64_t{offset}),
                                   static_cast<uint64_t>(int64_t{length}));
    if (!array)
        return;
    XHttpRequset* request = peerOf<XHttpRequset>(context, receiver);
    std::string_view name;
    if (!request || !optString(context, args, 0, {}, name))
        return;
    appendRawField(request, name,
                   std::string_view(static_cast<const char*>(array->storage) + offset, size_t(length)));
    result.setBool(true);
}

// Removes a form field (file parts stay); answers false.
MRVM_NATIVE(httpRequestRemoveField) {
    XHttpRequset* request = peerOf<XHttpRequset>(context, receiver);
    std::string_view name;
    if (!request || !textArgument(context, args, 0, kArgsInvalidText, name))
        return;
    request->formFields.erase(std::string(name));
    result.setBool(false);
}

// The text setters share one shape: a null argument raises "args is nilptr".
using TextSetting = std::string rostl::roHttpRequest::*;

template <TextSetting Setting, bool IsPath, bool InHeader>
void setText(Context* context, Value& receiver, const ArgumentWindow& args, Value& result) {
    XHttpRequset* request = peerOf<XHttpRequset>(context, receiver);
    std::string_view text;
    if (!request || !textArgument(context, args, 0, kArgsNilText, text) || (InHeader && !headerSafe(context, text)))
        return;
    if constexpr (IsPath)
        request->*Setting = platform::systemPath(std::string(text).c_str());
    else
        (request->*Setting).assign(text);
    result.setBool(true);
}

constexpr auto httpRequestSetCookie = setText<&rostl::roHttpRequest::cookie, false, true>;
constexpr auto httpRequestSetCookieInputFile = setText<&rostl::roHttpRequest::cookieInputFile, true, false>;
constexpr auto httpRequestSetCookieOutputFile = setText<&rostl::roHttpRequest::cookieOutputFile, true, false>;
constexpr auto httpRequestSetUserAgent = setText<&rostl::roHttpRequest::userAgent, false, true>;

// putHeader and removeHeader: a whole line, held once.
void headerLine(Context* context, Value& receiver, const ArgumentWindow& args, Value& result, bool add) {
    XHttpRequset* request = peerOf<XHttpRequset>(context, receiver);
    std::string_view line;
    if (!request || !textArgument(context, args, 0, kArgsNilText, line) || !headerSafe(context, line))
        return;
    if (add)
        request->headerLines.insert(std::string(line));
    else
        request->headerLines.erase(std::string(line));
    result.setBool(true);
}

MRVM_NATIVE(httpRequestPutHeader) { headerLine(context, receiver, args, result, true); }
MRVM_NATIVE(httpRequestRemoveHeader) { headerLine(context, receiver, args, result, false); }

MRVM_NATIVE(httpRequestGetResponseCode) {
    auto* request = peerOf<XHttpRequset>(context, receiver);
    if (!request)
        return;
    {
        NativeWait wait(context);
        request->waitForResponseInfo();
    }
    result.setInt(static_cast<int32_t>(request->responseCode()));
}

MRVM_NATIVE(httpRequestGetResponseHeaderCount) {
    auto* request = peerOf<XHttpRequset>(context, receiver);
    if (request)
        result.setInt(static_cast<int32_t>(request->responseHeaderCount()));
}

// The name or value of the header at the index argument; null out of range.
void headerAt(Context* context, Value& receiver, const ArgumentWindow& args, Value& result, bool name) {
    auto* request = peerOf<XHttpRequset>(context, receiver);
    int32_t index = 0;
    if (!request || !checkInt(context, args, 0, index))
        return;
    std::string text;
    if (index < 0 || !request->responseHeaderAt(size_t(index), name ? &text : nullptr, name ? nullptr : &text)) {
        setNullObject(result);
        return;
    }
    result.setString(text.data(), text.size());
}

MRVM_NATIVE(httpRequestGetResponseHeaderKey) { headerAt(context, receiver, args, result, true); }
MRVM_NATIVE(httpRequestGetResponseHeaderValueAt) { headerAt(context, receiver, args, result, false); }

MRVM_NATIVE(httpRequestGetResponseHeaderValueNamed) {
    auto* request = peerOf<XHttpRequset>(context, receiver);
    if (!request)
        return;
    std::string_view name;
    std::string value;
    if (!isNullArgument(args, 0) && !checkString(context, args, 0, name))
        return;
    if (isNullArgument(args, 0) || !request->responseHeaderNamed(name, &value)) {
        setNullObject(result);
        return;
    }
    result.setString(value.data(), value.size());
}

MRVM_NATIVE(httpRequestAvailable) {
    auto* request = peerOf<XHttpRequset>(context, receiver);
    bool wait = false;
    if (!request || !checkBool(context, args, 0, wait))
        return;
    NativeWait waiting(context);
    result.setLong(static_cast<int64_t>(request->available(wait)));
}

MRVM_NATIVE(httpRequestGetLength) {
    auto* request = peerOf<XHttpRequset>(context, receiver);
    if (!request)
        return;
    {
        NativeWait wait(context);
        request->waitForResponseInfo();
    }
    result.setLong(request->contentLength());
}

// read(array, offset, length): the range is tested before the receiver.
MRVM_NATIVE(httpRequestRead) {
    int32_t offset = 0, length = 0;
    valueToInt(argumentOrEmpty(args, 1), offset);
    valueToInt(argumentOrEmpty(args, 2), length);
    Array* array = checkArrayRange(context, argumentOrEmpty(args, 0), static_cast<uint64_t>(int64_t{offset}),
                                   static_cast<uint64_t>(int64_t{length}));
    if (!array)
        return;
    auto* request = peerOf<XHttpRequset>(context, receiver);
    if (!request)
        return;
    NativeWait wait(context);
    uint64_t got = request->read(static_cast<uint8_t*>(array->storage) + offset, uint64_t(length));
    result.setInt(static_cast<int32_t>(got));
}

MRVM_NATIVE(httpRequestReset) {
    auto* request = peerOf<XHttpRequset>(context, receiver);
    if (!request)
        return;
    {
        NativeWait wait(context);
        request->reset();
    }
    request->rawBody.clear();  // each post sends the body put since the last reset
    result.setBool(true);
}

// Cancels a running transfer without waiting for it; the transfer's own
// count keeps the peer until it has ended.
MRVM_NATIVE(httpRequestFinalize) {
    XHttpRequset* request = nullptr;
    if (!takePeer(context, receiver, request) || !request)
        return;
    request->cancelWithoutWaiting();
    request->release();
}

// /HttpRequest
constexpr const char* kHttpRequestFields[] = {"internalhandle"};
constexpr NativeMethodSpec kHttpRequestEntries[] = {
    {"HttpRequest.HttpRequest", httpRequestConstruct, 0},  // I0
    {"HttpRequest.get", httpRequestGet, 0},  // I1
    {"HttpRequest.post", httpRequestPost, 0},  // I2
    {"HttpRequest.setProxy", httpRequestSetProxy, 0},  // I3
    {"HttpRequest.putFormField(/String,/String,/String,/String)", httpRequestPutFormFile, 0},  // I4
    {"HttpRequest.putFormField(/String,/String,/String,/byte[])", httpRequestPutFormBytes, 0},  // I5
    {"HttpRequest.putField(/String,/String)", httpRequestPutFieldText, 0},  // I6
    {"HttpRequest.putField(/String,/byte[],/int,/int)", httpRequestPutFieldBytes, 0},  // I7
    {"HttpRequest.putFormField(/String,/String)", httpRequestPutFormField, 0},  // I8
    {"HttpRequest.putFormField(/String,/String,/String,/Stream)", httpRequestPutFormStream, 0},  // I9
    {"HttpRequest.removeField", httpRequestRemoveField, 0},  // I10
    {"HttpRequest.setCookie", httpRequestSetCookie, 0},  // I11
    {"HttpRequest.setCookieInputFile", httpRequestSetCookieInputFile, 0},  // I12
    {"HttpRequest.setCookieOutputFile", httpRequestSetCookieOutputFile, 0},  // I13
    {"HttpRequest.setUserAgent", httpRequestSetUserAgent, 0},  // I14
    {"HttpRequest.putHeader", httpRequestPutHeader, 0},  // I15
    {"HttpRequest.removeHeader", httpRequestRemoveHeader, 0},  // I16
    {"HttpRequest.getResponseCode", httpRequestGetResponseCode, 0},  // I17
    {"HttpRequest.getResponseHeaderCount", httpRequestGetResponseHeaderCount, 0},  // I18
    {"HttpRequest.getResponseHeaderKey", httpRequestGetResponseHeaderKey, 0},  // I19
    {"HttpRequest.getResponseHeaderValue(/int)", httpRequestGetResponseHeaderValueAt, 0},  // I20
    {"HttpRequest.getResponseHeaderValue(/String)", httpRequestGetResponseHeaderValueNamed, 0},  // I21
    {"HttpRequest.available", httpRequestAvailable, 0},  // I22
    {"HttpRequest.getLength", httpRequestGetLength, 0},  // I23
    {"HttpRequest.read", httpRequestRead, 0},  // I24
    {"HttpRequest.reset", httpRequestReset, 0},  // I25
    {"HttpRequest.finalize", httpRequestFinalize, kFinalizer},  // I26
};
constexpr NativeConstantSpec kHttpRequestConstants[] = {
    intConstant("PROXY_HTTP", 0),
    intConstant("PROXY_HTTP_10", 1),
    intConstant("PROXY_SOCKS4", 4),
    intConstant("PROXY_SOCKS5", 5),
    intConstant("PROXY_SOCKS4A", 6),
    intConstant("PROXY_HTTP_SOCKS5_HOSTNAME", 7),
};

// Transfers still running when only the main thread is left are ended:
// their threads must let go of merle objects before the runtime goes.
constexpr ShutdownStep kHttpRequestShutdown[] = {{ShutdownPhase::alone, rostl::endHttpTransfers}};

} // namespace

constinit const NativeClassEntries httpRequestNatives = {
    .path = "/HttpRequest",
    .fields = kHttpRequestFields,
    .entries = kHttpRequestEntries,
    .constants = kHttpRequestConstants,
    .peerType = &peerTypeOf<XHttpRequset>,
    .shutdown = kHttpRequestShutdown,
};

// Quillon's /HttpRequest: no response-header natives.
namespace {

constexpr NativeMethodSpec kHttpRequestEntriesQuillon[] = {
    {"HttpRequest.HttpRequest", httpRequestConstruct, 0},  // I0
    {"HttpRequest.get", httpRequestGetQuillon, 0},  // I1
    {"HttpRequest.post", httpRequestPostQuillon, 0},  // I2
    {"HttpRequest.setProxy", httpRequestSetProxy, 0},  // I3
    {"HttpRequest.putFormField(/String,/String,/String,/String)", httpRequestPutFormFile, 0},  // I4
    {"HttpRequest.putFormField(/String,/String,/String,/byte[])", httpRequestPutFormBytes, 0},  // I5
    {"HttpRequest.putField(/String,/String)", httpRequestPutFieldText, 0},  // I6
    {"HttpRequest.putField(/String,/byte[],/int,/int)", httpRequestPutFieldBytes, 0},  // I7
    {"HttpRequest.putFormField(/String,/String)", httpRequestPutFormField, 0},  // I8
    {"HttpRequest.putFormField(/String,/String,/String,/Stream)", httpRequestPutFormStream, 0},  // I9
    {"HttpRequest.removeField", httpRequestRemoveField, 0},  // I10
    {"HttpRequest.setCookie", httpRequestSetCookie, 0},  // I11
    {"HttpRequest.setCookieInputFile", httpRequestSetCookieInputFile, 0},  // I12
    {"HttpRequest.setCookieOutputFile", httpRequestSetCookieOutputFile, 0},  // I13
    {"HttpRequest.setUserAgent", httpRequestSetUserAgent, 0},  // I14
    {"HttpRequest.putHeader", httpRequestPutHeader, 0},  // I15
    {"HttpRequest.removeHeader", httpRequestRemoveHeader, 0},  // I16
    {"HttpRequest.getResponseCode", httpRequestGetResponseCode, 0},  // I17
    {"HttpRequest.available", httpRequestAvailable, 0},  // I18
    {"HttpRequest.getLength", httpRequestGetLength, 0},  // I19
    {"HttpRequest.read", httpRequestRead, 0},  // I20
    {"HttpRequest.reset", httpRequestReset, 0},  // I21
    {"HttpRequest.finalize", httpRequestFinalize, kFinalizer},  // I22
};

} // namespace

constinit const NativeClassEntries httpRequestNativesQuillon = {
    .path = "/HttpRequest",
    .entries = kHttpRequestEntriesQuillon,
    .constants = kHttpRequestConstants,
    .peerType = &peerTypeOf<XHttpRequset>,
    .shutdown = kHttpRequestShutdown,
};

} // namespace mrvm
