// The HTTP client engine under /HttpRequest: one request's settings, a
// libcurl easy handle made from them, the transfer on a detached thread of
// its own, and the hand-over of the received body to a reader, chunk by
// chunk: the transfer thread waits while the reader copies each chunk away,
// so memory stays bounded by libcurl's own buffer.
//
// Lifetime: a request is counted. Its owner holds one count, a running
// transfer another, so the owner may let go (or cancel without waiting)
// while the transfer still runs; the last release destroys the request.
//
// Threads: the owner's threads set the request up, start it and read; the
// transfer thread runs libcurl's callbacks and finish. `lock` guards the
// state, flags, response information, response headers and the hand-over;
// `wakeUp` carries every wake-up (all waiters are woken: readers, the
// transfer thread and cancellers share it). A transfer reads no setting
// after its start (libcurl keeps copies of texts, field values and header
// lines; file parts are shared by count), so the owner may change settings
// while it runs; the handle, header list and form are touched only between
// transfers.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "natives/text/streams.h"
#include "platform/locks.h"

typedef void CURL;
struct curl_slist;
struct curl_mime;

namespace rostl {

// Debian's CA bundle (package ca-certificates).
inline constexpr const char* kDefaultCaBundle = "/etc/ssl/certs/ca-certificates.crt";

// Orders texts by length, then bytewise: the order of form fields, file
// parts and header lines.
struct ShorterFirst {
    bool operator()(const std::string& a, const std::string& b) const {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    }
};

struct ResponseHeader {
    std::string name;
    std::string value;
};

// A file part of a multipart form: its bytes come from `stream`, which the
// part owns. A part is shared with the transfer that sends it, so replacing
// it while a transfer runs leaves that transfer's copy intact.
struct FormPart {
    FormPart() = default;
    ~FormPart();
    FormPart(const FormPart&) = delete;
    FormPart& operator=(const FormPart&) = delete;

    std::string fileName;     // last path component; empty: none sent
    std::string contentType;  // empty: libcurl's default
    roistream* stream = nullptr;
    int64_t origin = 0;      // where the stream stood when the part was made; each send starts there
    int64_t length = 0;      // 0: the stream's own length
    int64_t bytesRead = 0;   // by the transfer
    bool ended = false;      // the stream answered 0
    // Ends the stream's life (close and delete); set by the part's maker.
    void (*dispose)(roistream* stream) = nullptr;
};

// What keeps the owner's object alive while a transfer has not yet read the
// response information. Both calls come outside the request's lock.
class RequestCycleCallBack {
public:
    virtual ~RequestCycleCallBack() = default;
    virtual void holdObject() = 0;
    virtual void releaseObject() = 0;
};

class roHttpRequest {
public:
    enum State : int32_t { kNeverStarted = 0, kRunning = 1, kFinished = 2 };

    roHttpRequest() = default;
    roHttpRequest(const roHttpRequest&) = delete;
    roHttpRequest& operator=(const roHttpRequest&) = delete;

    // Easy handles alive in the process.
    static int64_t liveHandles();

    // Counting: a new request holds one count for its maker.
    void retain() { references.fetch_add(1, std::memory_order_relaxed); }
    // Destroys the request (through destroy) when this was the last count.
    void release();

    // ---- starting (on the owner's thread, while no transfer runs)

    bool running();
    // Makes the easy handle of the next transfer; the previous one (and its
    // header list and form) is cleaned up first, which also writes the cookie jar.
    bool createHandle();
    // The options every transfer sets; false with libcurl's code in `result`.
    bool applyCommonOptions();
    // The header-line set as the handle's header list.
    bool applyHeaders();
    // Sets up a GET of `url` followed by the query of the form fields
    // ('?' or, when the URL already holds one, '&'; nothing escaped).
    bool prepareGet(std::string_view url, bool insecure);
    // Sets up a POST of `url`: a multipart form of the fields and file
    // parts when there are any, else `rawBody` (copied) with libcurl's
    // default form content type.
    bool preparePost(std::string_view url, std::string_view rawBody, bool insecure);
    // Starts the prepared transfer on a thread of its own; false when a
    // transfer runs or no thread could be made (the state is then finished).
    bool start();

    // ---- reading (any thread)

    // Waits while a transfer runs and the response information is unread.
    void waitForResponseInfo();
    // Copies up to `count` bytes of the pending chunk, waiting for one while
    // the transfer runs; 0 at the end, after a cancel or for count 0.
    uint64_t read(void* destination, uint64_t count);
    // Unread bytes of the pending chunk; with `wait`, first waits for a chunk
    // while the transfer runs.
    uint64_t available(bool wait);
    long responseCode();
    // The announced length; -1 when unknown.
    int64_t contentLength();
    size_t responseHeaderCount();
    // False when the index is out of range.
    bool responseHeaderAt(size_t index, std::string* name, std::string* value);
    // The value of the first header named `name` in any case.
    bool responseHeaderNamed(std::string_view name, std::string* value);

    // ---- ending

    // Marks the transfer cancelled and wakes everyone; returns at once. The
    // transfer notices at its next callback.
    void cancelWithoutWaiting();
    // Cancels and waits until the transfer has finished.
    void cancel();
    // Cancels and waits, then drops the handle, the parts, the headers, the
    // proxy and the time-outs; keeps user agent and cookie settings.
    void reset();

    // ---- settings, written by the owner's threads (which refuse texts that
    // would break a header line)

    std::string proxyHost;
    uint16_t proxyPort = 0;
    std::string proxyUser;
    std::string proxyPassword;
    int32_t proxyType = 0;  // libcurl's proxy type number
    std::string userAgent;
    std::string cookie;            // sent as the Cookie header's value
    std::string cookieInputFile;   // system path
    std::string cookieOutputFile;  // system path; written when the handle is cleaned up
    std::string caBundle = kDefaultCaBundle;
    int32_t connectTimeoutMs = 0;  // 0: none
    int32_t totalTimeoutMs = 0;    // 0: none
    std::map<std::string, std::string, ShorterFirst> formFields;
    std::map<std::string, std::shared_ptr<FormPart>, ShorterFirst> fileParts;
    std::set<std::string, ShorterFirst> headerLines;
    RequestCycleCallBack* observer = nullptr;

    // libcurl's code of the last failed option or transfer; 0: success.
    int32_t result = 0;
    // The URL the last prepare set (with its query).
    std::string url;

protected:
    // Resets; a running transfer holds a count, so none runs here.
    virtual ~roHttpRequest();
    // Frees the request when its last count goes.
    virtual void destroy() { delete this; }
    // Runs runTransfer on a new detached thread; false when none could be made.
    virtual bool startTransferThread();
    // The transfer thread's body: perform, finish, release its count.
    void runTransfer();

private:
    friend struct HttpCallbacks;

    void perform();
    void finish();
    // Reads the response code and length once; under `lock`.
    bool readResponseInfo();
    // Takes the held-object mark under `lock`; the caller releases outside it.
    bool takeHeldObject();
    void dropHandle();
    void takeHeaderLines(const char* data, size_t n);
    bool setSecurity(bool insecure);

    std::atomic<int32_t> references{1};

    mrvm::platform::SrwLock lock;
    mrvm::platform::ConditionVariable wakeUp;
    int32_t state = kNeverStarted;
    bool cancelled = false;
    bool responseInfoRead = false;
    bool objectHeld = false;  // holdObject was called, releaseObject not yet
    long code = 0;
    int64_t length = 0;
    std::vector<ResponseHeader> responseHeaders;
    // The chunk handed to the reader: libcurl's bytes, unread count, offset.
    const char* chunk = nullptr;
    uint64_t chunkLeft = 0;
    uint64_t chunkOffset = 0;

    // Transfer thread only (between start and finish).
    std::string headerBuffer;  // bytes of an incomplete header line
    bool headersEnded = false;  // the last response's headers came to their empty line

    // Owner's side, untouched while a transfer runs.
    CURL* handle = nullptr;
    curl_slist* headerList = nullptr;
    curl_mime* form = nullptr;
    std::string postBody;
    std::vector<std::shared_ptr<FormPart>> sentParts;  // the parts the form reads
};

// Splits one delivery of header bytes: appends them to `buffer`, takes the
// complete lines off its front ("\r\n", or "\n" when the buffer holds no
// "\r\n") and appends each "name: value" line, trimmed, to `headers`. The
// first line of the delivery is skipped when it is a status line.
void splitHeaderLines(std::string& buffer, const char* data, size_t n, std::vector<ResponseHeader>& headers);

// Whether a text holds CR, LF or NUL (it would split a header line).
bool breaksHeaderLine(std::string_view text);

// The URL with every byte up to 0x20, 0x7F and above, and each of
// "%<>[\]^`{|} written as "%" and two upper-case hexadecimal digits.
std::string percentEncodedUrl(std::string_view url);

// Ends every running transfer at the runtime's shutdown: cancels them, waits
// until their threads have let go of merle objects, and refuses new ones.
void endHttpTransfers();

} // namespace rostl
