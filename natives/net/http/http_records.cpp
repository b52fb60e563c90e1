// The records of one servlet request and its answer: cookies, the session
// of the request, the Set-Cookie headers and the content reader that sends
// the body and then the output stream.
#include <microhttpd.h>

#include <cstring>

#include "natives/net/http/http_engine.h"
#include "natives/net/http/streamed_post.h"
#include "natives/net/http/uploads.h"
#include "natives/text/streams.h"
#include "platform/net.h"

namespace mrvm {

namespace {

// The bytes RFC 6265 keeps out of a cookie value (and a name, with the separators).
bool isCookieOctet(unsigned char c) {
    return c > 0x20 && c < 0x7f && c != '"' && c != ',' && c != ';' && c != '\\';
}

bool isTokenByte(unsigned char c) {
    if (c <= 0x20 || c >= 0x7f)
        return false;
    return std::strchr("()<>@,;:\\\"/[]?={}", c) == nullptr;
}

MHD_Result collectValue(void* cls, MHD_ValueKind kind, const char* key, const char* value) {
    auto* request = static_cast<HttpRequestContext*>(cls);
    if (!key)
        return MHD_YES;
    if (kind == MHD_GET_ARGUMENT_KIND)
        request->args[key].push_back(value ? value : "");
    else if (kind == MHD_COOKIE_KIND)
        request->putCookie(key, value ? value : "");
    return MHD_YES;
}

} // namespace

bool isCookieName(std::string_view text) {
    if (text.empty())
        return false;
    for (unsigned char c : text)
        if (!isTokenByte(c))
            return false;
    return true;
}

bool isCookieValue(std::string_view text) {
    for (unsigned char c : text)
        if (!isCookieOctet(c))
            return false;
    return true;
}

HttpRequestContext::~HttpRequestContext() {
    close();
    releaseBodyState();
    if (postThread)
        postThread->release();
    parseListener.clear();
}

void HttpRequestContext::close() {
    if (!connection.load())
        return;
    // A streamed POST's servlet may still run on its own thread: it is woken
    // and waited for while the connection is still valid.
    endStreamedPost(this);
    if (!connection.exchange(nullptr))
        return;
    releaseBodyState();
}

void HttpRequestContext::releaseBodyState() {
    if (postProcessor) {
        MHD_destroy_post_processor(postProcessor);
        postProcessor = nullptr;
    }
    delete userData;
    userData = nullptr;
    removeUploadFiles(this);
    postItems.clear();
}

void HttpRequestContext::putCookie(const std::string& name, const std::string& value) {
    if (site && name == site->cookieName())
        sessionId = value;
    else
        cookies[name] = value;
}

void HttpRequestContext::collectValues(MHD_Connection* connection) {
    MHD_get_connection_values(connection, static_cast<MHD_ValueKind>(MHD_GET_ARGUMENT_KIND | MHD_COOKIE_KIND),
                              collectValue, this);
}

const std::vector<std::string>* HttpRequestContext::argValues(const std::string& name) const {
    auto found = args.find(name);
    return found == args.end() || found->second.empty() ? nullptr : &found->second;
}

bool HttpRequestContext::clientEndpoint(platform::Ipv4Endpoint& endpoint) const {
    MHD_Connection* daemonConnection = connection.load();
    const MHD_ConnectionInfo* info =
        daemonConnection ? MHD_get_connection_info(daemonConnection, MHD_CONNECTION_INFO_CLIENT_ADDRESS) : nullptr;
    return info && info->client_addr && platform::endpointOfAddress(info->client_addr, endpoint);
}

ReqData* HttpRequestContext::reqData() {
    if (!userData)
        userData = new ReqData;
    return userData;
}

namespace {

// Tessar's sessions expire one by one; Quillon's turn over in generations.
constexpr auto kFindSession = kQuillon ? &SessionTable::findOrCreateGenerational : &SessionTable::findOrCreate;

} // namespace

Session* HttpRequestContext::session() {
    if (!site)
        return nullptr;
    return (site->sessions.*kFindSession)(sessionId, static_cast<int64_t>(requestTime), newSession);
}

HttpResponseContext::~HttpResponseContext() { setOutputStream(nullptr); }

void HttpResponseContext::setOutputStream(rostl::roistream* stream) {
    rostl::roistream* old = outputStream;
    outputStream = stream;
    if (old) {
        old->close();
        old->release();
    }
}

namespace {

// Cookies as they came, an old session cookie expired, and the session
// cookie with the site's attributes when the session is new.
std::vector<std::string> attributedSetCookieValues(const HttpResponseContext& response) {
    std::vector<std::string> values;
    const HttpRequestContext& request = *response.request;
    XWebsite* site = request.site;
    bool sessionCookie = !request.sessionId.empty() && request.newSession && site;
    // Most answers set no cookie: the site's name (under its lock) is read only for one that does.
    if (request.cookies.empty() && !sessionCookie)
        return values;
    std::string cookieName = site ? site->cookieName() : std::string();
    for (const auto& [name, value] : request.cookies) {
        if (value.empty())
            continue;
        std::string text = name + "=" + value;
        if (name == cookieName && value != request.sessionId)
            text += "; expires=Thu, 01 Jan 1970 00:00:00 GMT; max-age=0;";
        values.push_back(std::move(text));
    }
    if (sessionCookie) {
        std::string text = cookieName + "=" + request.sessionId;
        std::string params = response.cookieParams.empty() ? site->cookieParams() : response.cookieParams;
        if (!params.empty())
            text += "; " + params;
        values.push_back(std::move(text));
    }
    return values;
}

// Cookies as they came and the session cookie bare whenever there is a session id.
std::vector<std::string> bareSetCookieValues(const HttpResponseContext& response) {
    std::vector<std::string> values;
    const HttpRequestContext& request = *response.request;
    for (const auto& [name, value] : request.cookies)
        if (!value.empty())
            values.push_back(name + "=" + value);
    if (!request.sessionId.empty() && request.site)
        values.push_back(request.site->cookieName() + "=" + request.sessionId);
    return values;
}

constexpr auto kSetCookieValues = kQuillon ? bareSetCookieValues : attributedSetCookieValues;

} // namespace

std::vector<std::string> HttpResponseContext::setCookieValues() const {
    if (!request)
        return {};
    return kSetCookieValues(*this);
}

namespace {

ssize_t readBody(void* cls, uint64_t pos, char* buffer, size_t max) {
    return static_cast<ssize_t>(readResponseBody(static_cast<HttpResponseContext*>(cls), pos, buffer, max));
}

void responseFreed(void* cls) {
    auto* record = static_cast<HttpResponseContext*>(cls);
    record->open.store(false);
    record->release();
}

// A response that never goes out, per thread, on which headers are tried.
struct HeaderProbe {
    MHD_Response* response = MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT);
    ~HeaderProbe() {
        if (response)
            MHD_destroy_response(response);
    }
};

} // namespace

bool daemonAcceptsHeader(const std::string& name, const std::string& value) {
    thread_local HeaderProbe probe;
    if (!probe.response || MHD_add_response_header(probe.response, name.c_str(), value.c_str()) != MHD_YES)
        return false;
    MHD_del_response_header(probe.response, name.c_str(), value.c_str());
    return true;
}

MHD_Response* HttpResponseContext::build() {
    MHD_Response* made = nullptr;
    if (outputStream) {
        refcount.fetch_add(1);
        made = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 32768, readBody, this, responseFreed);
        if (!made)
            refcount.fetch_sub(1);
    } else {
        made = MHD_create_response_from_buffer(body.size(), body.data(), MHD_RESPMEM_MUST_COPY);
    }
    if (!made)
        return nullptr;
    for (const auto& [name, value] : headers)
        MHD_add_response_header(made, name.c_str(), value.c_str());
    // One header per cookie: a comma also separates the parts of an expiry date.
    for (const std::string& value : setCookieValues())
        MHD_add_response_header(made, MHD_HTTP_HEADER_SET_COOKIE, value.c_str());
    return made;
}

bool HttpResponseContext::queueOn(MHD_Connection* connection) {
    MHD_Response* response = build();
    bool queued = response && MHD_queue_response(connection, status, response) == MHD_YES;
    if (response)
        MHD_destroy_response(response);
    if (!outputStream)
        open.store(false);
    return queued;
}

int64_t readResponseBody(HttpResponseContext* record, uint64_t pos, char* buffer, size_t max) {
    size_t given = 0;
    uint64_t bodyLength = record->body.size();
    if (pos < bodyLength) {
        given = static_cast<size_t>(std::min<uint64_t>(bodyLength - pos, max));
        std::memcpy(buffer, record->body.data() + pos, given);
    }
    if (given < max && record->outputStream) {
        rostl::roistream* stream = record->outputStream;
        uint64_t streamPos = pos + given - bodyLength;
        stream->seek(0, static_cast<int64_t>(streamPos));
        size_t room = max - given;
        int32_t n = stream->read(buffer + given, room > INT32_MAX ? INT32_MAX : static_cast<int32_t>(room));
        if (n < 0)
            return given ? static_cast<int64_t>(given) : MHD_CONTENT_READER_END_WITH_ERROR;
        given += static_cast<size_t>(n);
    }
    return given ? static_cast<int64_t>(given) : MHD_CONTENT_READER_END_OF_STREAM;
}

} // namespace mrvm
