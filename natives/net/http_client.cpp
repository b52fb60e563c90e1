// The HTTP client engine over libcurl (see http_client.h).
#include "natives/net/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "runtime/core/build_profile.h"

namespace rostl {

namespace {

// Quillon has no natives that read response headers: it keeps none.
constexpr bool kKeepResponseHeaders = !mrvm::kQuillon;

} // namespace

using mrvm::platform::SrwLock;
using mrvm::platform::SrwLockGuard;

namespace {

// libcurl's global initialisation, once. There is no global clean-up: it
// would race transfers on other threads.
SrwLock globalLock;
// Stays false after a failed attempt, so the next createHandle() tries again.
bool globallyInitialised = false;
std::atomic<int64_t> handleCount{0};

// The transfers whose threads run, so that the runtime's shutdown can end
// them before their threads touch merle objects of a runtime going away.
struct RunningTransfers {
    // endHttpTransfers() takes a request's lock while it holds this one. Code that holds a
    // request's lock must therefore not ask for this one, or the two threads could wait for each
    // other.
    std::mutex lock;
    std::condition_variable emptied;
    std::set<roHttpRequest*> requests;  // each alive while listed: its thread holds a count
    // Counted apart from the set, because a thread unlists its request before it releases it.
    // Shutdown has to wait through that release too, which may destroy the request.
    int threads = 0;                    // transfer threads not yet past their last step
    bool closed = false;                // shutdown has begun: no new transfer starts
};
RunningTransfers& runningTransfers() {
    static RunningTransfers* transfers = new RunningTransfers;  // outlives detached threads
    return *transfers;
}

// The test of closed and the insertion share one lock: a transfer is either listed in time for
// endHttpTransfers() to cancel it, or refused.
bool addRunningTransfer(roHttpRequest* request) {
    RunningTransfers& running = runningTransfers();
    std::lock_guard<std::mutex> guard(running.lock);
    if (running.closed)
        return false;
    running.requests.insert(request);
    running.threads++;
    return true;
}

// Unlists the request while its thread still holds a count on it.
void removeRunningTransfer(roHttpRequest* request) {
    RunningTransfers& running = runningTransfers();
    std::lock_guard<std::mutex> guard(running.lock);
    running.requests.erase(request);
}

// The transfer thread's last step, after its count went (the request may be gone).
void transferThreadEnded() {
    RunningTransfers& running = runningTransfers();
    std::lock_guard<std::mutex> guard(running.lock);
    if (--running.threads == 0)
        running.emptied.notify_all();
}

bool initialiseCurl() {
    SrwLockGuard guard(globalLock);
    if (!globallyInitialised)
        globallyInitialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return globallyInitialised;
}

// libcurl's receive buffer, the most one hand-over carries. Larger than its
// 16 KiB default: every hand-over costs two thread switches (bench/http).
constexpr long kReceiveBufferBytes = 128 * 1024;

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The result is a view into the same memory, so it lives no longer than the text. Blanks inside
// stay, and text made of blanks alone gives an empty view.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

bool equalNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); i++) {
        // tolower is undefined for negative values, which a plain char above 0x7F can be.
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (std::tolower(x) != std::tolower(y))
            return false;
    }
    return true;
}

} // namespace

// libcurl's callbacks, friends of the request.
struct HttpCallbacks {
    // A body chunk: handed to the reader, who must take it all before the
    // transfer goes on. Answers 0 (a write error ends the transfer) once cancelled.
    static size_t write(char* data, size_t size, size_t count, void* user) {
        auto* request = static_cast<roHttpRequest*>(user);
        size_t n = size * count;
        bool release = false;
        {
            SrwLockGuard guard(request->lock);
            // By the first body chunk the headers are complete, so the code and length can be
            // published now. waitForResponseInfo() returns on this and need not wait for the body.
            if (!request->responseInfoRead && request->readResponseInfo()) {
                request->wakeUp.wakeAll();
                release = request->takeHeldObject();
            }
        }
        // Called with the lock dropped, so the observer may call back into the request without
        // meeting a lock this thread holds.
        if (release)
            request->observer->releaseObject();
        SrwLockGuard guard(request->lock);
        while (!request->cancelled && request->chunk)
            request->wakeUp.wait(request->lock, false);
        if (request->cancelled)
            return 0;
        // An empty chunk is not handed over, since read() would answer 0 for it and the reader
        // would take that for the end. Here 0 equals n, so libcurl sees no error.
        if (n == 0)
            return 0;
        // This is libcurl's own buffer, valid until the callback returns. The wait below keeps it
        // in place until read() has taken the last byte and cleared chunk.
        request->chunk = data;
        request->chunkLeft = n;
        request->chunkOffset = 0;
        request->wakeUp.wakeAll();
        while (!request->cancelled && request->chunk)
            request->wakeUp.wait(request->lock, false);
        return request->cancelled ? 0 : n;
    }

    static size_t header(char* data, size_t size, size_t count, void* user) {
        auto* request = static_cast<roHttpRequest*>(user);
        // headersEnded follows the latest response: an interim 100 sets it at its empty line and
        // the next status line clears it, so finish() judges the final one. While the transfer
        // runs its thread alone uses the flag, hence no lock.
        size_t n = size * count;
        // One whole line a call: a status line opens a response's headers,
        // the empty line closes them.
        if (n >= 5 && std::memcmp(data, "HTTP/", 5) == 0)
            request->headersEnded = false;
        else if ((n == 2 && data[0] == '\r' && data[1] == '\n') || (n == 1 && data[0] == '\n'))
            request->headersEnded = true;
        request->takeHeaderLines(data, n);
        return n;
    }

    // Aborts the transfer once cancelled, also while nothing arrives.
    static int progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        auto* request = static_cast<roHttpRequest*>(user);
        SrwLockGuard guard(request->lock, SrwLockGuard::Mode::shared);
        return request->cancelled ? 1 : 0;
    }

    // A streamed file part: at most the part's length, else what the stream gives.
    static size_t readPart(char* buffer, size_t size, size_t count, void* user) {
        auto* part = static_cast<FormPart*>(user);
        uint64_t n = uint64_t(size) * count;
        // With a length of 10 and 8 bytes read, a request for 4096 becomes 2, and the next one
        // becomes 0, which ends the part. A length of 0 sets no limit.
        if (part->length > 0)
            n = std::min<uint64_t>(n, uint64_t(std::max<int64_t>(part->length - part->bytesRead, 0)));
        // The stream takes a signed 32-bit count; a larger value would not fit the cast below.
        n = std::min<uint64_t>(n, 0x7FFFFFFF);
        if (n == 0 || part->ended)
            return 0;
        int32_t got = part->stream->read(buffer, static_cast<int32_t>(n));
        if (got < 0)
            return CURL_READFUNC_ABORT;
        // Remembered so that a stream at its end is not read again, and so that preparePost()
        // knows to rewind it.
        if (got == 0)
            part->ended = true;
        part->bytesRead += got;
        return size_t(got);
    }
};

// A stream that came without a dispose function is left alone.
FormPart::~FormPart() {
    if (stream && dispose)
        dispose(stream);
}

// Takes whole lines and leaves an unfinished one in the buffer for the next call: "A: 1\r\nB" adds
// A with value 1 and keeps "B". The views below point into the buffer, which is why it is trimmed
// after the loop and not inside it.
void splitHeaderLines(std::string& buffer, const char* data, size_t n, std::vector<ResponseHeader>& headers) {
    buffer.append(data, n);
    size_t start = 0;
    bool first = true;
    for (;;) {
        std::string_view rest(buffer.data() + start, buffer.size() - start);
        size_t end = rest.find("\r\n");
        size_t skip = 2;
        if (end == std::string_view::npos) {
            end = rest.find('\n');
            skip = 1;
        }
        if (end == std::string_view::npos)
            break;
        std::string_view line = rest.substr(0, end);
        start += end + skip;
        // A status line's reason text may contain a colon and would then pass for a header, so it
        // is recognised by its start.
        bool statusLine = first && line.starts_with("HTTP/");
        first = false;
        // The first colon divides the line: "Time: 10:30" gives the name Time and the value 10:30.
        // Lines without a colon, such as the empty closing line, are skipped.
        size_t colon = line.find(':');
        if (statusLine || colon == std::string_view::npos)
            continue;
        std::string_view name = trimmed(line.substr(0, colon));
        if (!name.empty())
            headers.push_back({std::string(name), std::string(trimmed(line.substr(colon + 1)))});
    }
    buffer.erase(0, start);
}

// The explicit length of 3 brings the zero byte into the set; a plain literal would end before it.
bool breaksHeaderLine(std::string_view text) { return text.find_first_of(std::string_view("\r\n\0", 3)) != text.npos; }

// Works byte by byte: a space (0x20) becomes %20 and a two-byte UTF-8 character becomes two
// escapes. The percent sign is itself encoded, so "a%20b" turns into "a%2520b"; text must not pass
// through here twice.
std::string percentEncodedUrl(std::string_view url) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    static constexpr std::string_view kEncoded = "\"%<>[\\]^`{|}";
    std::string out;
    out.reserve(url.size());
    for (char c : url) {
        auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte >= 0x7F || kEncoded.find(c) != std::string_view::npos) {
            out += '%';
            out += kDigits[byte >> 4];
            out += kDigits[byte & 15];
        } else {
            out += c;
        }
    }
    return out;
}

// ---------------------------------------------------------------------------
// Lifetime

roHttpRequest::~roHttpRequest() {
    // The form holds plain pointers to the file parts, so it has to be freed before their last
    // shares go.
    dropHandle();
    sentParts.clear();
    fileParts.clear();
}

int64_t roHttpRequest::liveHandles() { return handleCount.load(std::memory_order_relaxed); }

// The acquire-release order makes what other holders wrote before their release visible to the
// thread that destroys the request.
void roHttpRequest::release() {
    if (references.fetch_sub(1, std::memory_order_acq_rel) == 1)
        destroy();
}

// Cleaning the handle up writes the cookie jar.
void roHttpRequest::dropHandle() {
    if (handle) {
        // The handle goes before the header list and the form, as it still refers to both. libcurl
        // accepts null for those two, so a repeated call does nothing.
        curl_easy_cleanup(handle);
        handleCount.fetch_sub(1, std::memory_order_relaxed);
    }
    handle = nullptr;
    curl_slist_free_all(headerList);
    headerList = nullptr;
    curl_mime_free(form);
    form = nullptr;
}

// ---------------------------------------------------------------------------
// Setting up

bool roHttpRequest::running() {
    SrwLockGuard guard(lock, SrwLockGuard::Mode::shared);
    return state == kRunning;
}

// Starts from a new handle, so no option of an earlier request lingers. It must come before the
// prepare calls, which set options on the handle without testing it.
bool roHttpRequest::createHandle() {
    dropHandle();
    sentParts.clear();
    if (!initialiseCurl())
        return false;
    handle = curl_easy_init();
    if (handle)
        handleCount.fetch_add(1, std::memory_order_relaxed);
    return handle != nullptr;
}

bool roHttpRequest::applyHeaders() {
    curl_slist_free_all(headerList);
    headerList = nullptr;
    for (const std::string& line : headerLines) {
        // A failed append answers null and leaves the old list intact. Kept in a separate
        // variable, the failure does not lose that list, and dropHandle() can free it.
        curl_slist* grown = curl_slist_append(headerList, line.c_str());
        if (!grown) {
            result = CURLE_OUT_OF_MEMORY;
            return false;
        }
        headerList = grown;
    }
    // libcurl keeps the pointer and makes no copy, so the list must live as long as the handle
    // uses it. With no header lines the pointer is null, which clears custom headers.
    result = curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headerList);
    return result == CURLE_OK;
}

// insecure switches off both the certificate chain check and the host name check; for the latter
// libcurl's value for "on" is 2. Without a caBundle the library's default store applies.
bool roHttpRequest::setSecurity(bool insecure) {
    long verify = insecure ? 0 : 1;
    if ((result = curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, verify)) != CURLE_OK ||
        (result = curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, insecure ? 0L : 2L)) != CURLE_OK)
        return false;
    if (!caBundle.empty() && (result = curl_easy_setopt(handle, CURLOPT_CAINFO, caBundle.c_str())) != CURLE_OK)
        return false;
    return true;
}

bool roHttpRequest::applyCommonOptions() {
    // Stores each code in result, so the first failure ends the chain of tests and stays there for
    // the caller.
    auto set = [this](CURLcode code) { return (result = code) == CURLE_OK; };
    // Transfers run on their own threads, so NOSIGNAL keeps libcurl from using signals for
    // time-outs. NOPROGRESS must be 0 for progress() to be called at all; without it a cancel
    // would go unnoticed while the peer is silent. A total time-out of 0 sets no limit.
    if (!set(curl_easy_setopt(handle, CURLOPT_URL, url.c_str())) ||
        !set(curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https")) ||
        !set(curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &HttpCallbacks::write)) ||
        !set(curl_easy_setopt(handle, CURLOPT_WRITEDATA, this)) ||
        !set(curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L)) ||
        !set(curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, kReceiveBufferBytes)) ||
        !set(curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L)) ||
        !set(curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &HttpCallbacks::progress)) ||
        !set(curl_easy_setopt(handle, CURLOPT_XFERINFODATA, this)) ||
        !set(curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, long(connectTimeoutMs))) ||
        !set(curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, long(totalTimeoutMs))))
        return false;
    // Empty settings are left unset rather than passed on: naming a cookie file, for one, switches
    // on libcurl's cookie handling.
    if ((!userAgent.empty() && !set(curl_easy_setopt(handle, CURLOPT_USERAGENT, userAgent.c_str()))) ||
        (!cookie.empty() && !set(curl_easy_setopt(handle, CURLOPT_COOKIE, cookie.c_str()))) ||
        (!cookieInputFile.empty() && !set(curl_easy_setopt(handle, CURLOPT_COOKIEFILE, cookieInputFile.c_str()))) ||
        (!cookieOutputFile.empty() && !set(curl_easy_setopt(handle, CURLOPT_COOKIEJAR, cookieOutputFile.c_str()))))
        return false;
    // Without a host set here, libcurl falls back on the proxy environment variables.
    if (!proxyHost.empty()) {
        curl_easy_setopt(handle, CURLOPT_PROXY, proxyHost.c_str());
        curl_easy_setopt(handle, CURLOPT_PROXYPORT, long(proxyPort));
        if (!proxyUser.empty())
            curl_easy_setopt(handle, CURLOPT_PROXYUSERNAME, proxyUser.c_str());
        if (!proxyPassword.empty())
            curl_easy_setopt(handle, CURLOPT_PROXYPASSWORD, proxyPassword.c_str());
        curl_easy_setopt(handle, CURLOPT_PROXYTYPE, long(proxyType));
    }
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, this);
    return set(curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &HttpCallbacks::header));
}

bool roHttpRequest::prepareGet(std::string_view target, bool insecure) {
    url.assign(target);
    // With fields x=1 and y=2, "/a" becomes "/a?x=1&y=2" and "/a?q=0" becomes "/a?q=0&x=1&y=2".
    // Names and values are added as they stand, with no encoding here.
    char joint = url.find('?') == std::string::npos ? '?' : '&';
    for (const auto& [name, value] : formFields) {
        url += joint;
        url += name;
        url += '=';
        url += value;
        joint = '&';
    }
    return applyHeaders() && setSecurity(insecure) && applyCommonOptions();
}

bool roHttpRequest::preparePost(std::string_view target, std::string_view rawBody, bool insecure) {
    url.assign(target);
    auto set = [this](CURLcode code) { return (result = code) == CURLE_OK; };
    if (!setSecurity(insecure) || !set(curl_easy_setopt(handle, CURLOPT_POST, 1L)) || !applyHeaders())
        return false;
    // The raw body is sent when there are neither fields nor files; otherwise it is ignored and a
    // multipart form goes out.
    if (formFields.empty() && fileParts.empty()) {
        // libcurl does not copy POSTFIELDS, so the body is kept in a member that outlives the
        // transfer. The size is given explicitly, so zero bytes in the body do not cut it short.
        postBody.assign(rawBody);
        if (!set(curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(postBody.size()))) ||
            !set(curl_easy_setopt(handle, CURLOPT_POSTFIELDS, postBody.data())))
            return false;
        return applyCommonOptions();
    }
    // Field values are copied into the form; file parts are shared with it.
    form = curl_mime_init(handle);
    if (!form) {
        result = CURLE_OUT_OF_MEMORY;
        return false;
    }
    for (const auto& [name, value] : formFields) {
        curl_mimepart* part = curl_mime_addpart(form);
        if (!part || !set(curl_mime_name(part, name.c_str())) ||
            !set(curl_mime_data(part, value.data(), value.size())))
            return false;
    }
    for (const auto& [name, shared] : fileParts) {
        FormPart& file = *shared;
        // Rewinds for a repeated send, while a part that was not read yet gets no seek.
        if (file.bytesRead != 0 || file.ended)
            file.stream->seek(kSeekBegin, file.origin);
        file.bytesRead = 0;
        file.ended = false;
        int64_t size = file.stream->length();
        // A stream of 1000 bytes with origin 200 leaves 800; a part length of 300 lowers that to
        // 300, and a length of 0 keeps 800. If the stream's length is negative, a given part
        // length stands in, else libcurl is told -1 for an unknown size.
        if (size >= 0)
            size = std::max<int64_t>(size - file.origin, 0);
        if (file.length > 0)
            size = size < 0 ? file.length : std::min(size, file.length);
        curl_mimepart* part = curl_mime_addpart(form);
        if (!part || !set(curl_mime_name(part, name.c_str())) ||
            (!file.contentType.empty() && !set(curl_mime_type(part, file.contentType.c_str()))) ||
            (!file.fileName.empty() && !set(curl_mime_filename(part, file.fileName.c_str()))) ||
            !set(curl_mime_data_cb(part, size < 0 ? -1 : curl_off_t(size), &HttpCallbacks::readPart, nullptr,
                                   nullptr, &file)))
            return false;
        // libcurl has a plain pointer to the part; this share keeps it alive even if fileParts
        // changes before the form is freed.
        sentParts.push_back(shared);
    }
    return set(curl_easy_setopt(handle, CURLOPT_MIMEPOST, form)) && applyCommonOptions();
}

// ---------------------------------------------------------------------------
// The transfer

bool roHttpRequest::start() {
    {
        SrwLockGuard guard(lock);
        // Test and change of state happen under one lock, so of two simultaneous starts one is
        // refused. The old results are cleared before the thread exists and cannot be taken for
        // the new ones.
        if (state == kRunning || !handle)
            return false;
        state = kRunning;
        responseInfoRead = false;
        cancelled = false;
        chunk = nullptr;
        chunkLeft = chunkOffset = 0;
        code = 0;
        length = 0;
        responseHeaders.clear();
        objectHeld = observer != nullptr;
    }
    headerBuffer.clear();
    headersEnded = false;
    if (observer)
        observer->holdObject();
    // Taken before the thread is created: a quick transfer could otherwise give back the last
    // count while start() is still at work.
    retain();  // the transfer's count
    bool registered = addRunningTransfer(this);
    if (registered && startTransferThread())
        return true;
    if (registered) {
        // No thread will run these last steps, so they are done here; otherwise endHttpTransfers()
        // would wait for a thread that was not created.
        removeRunningTransfer(this);
        transferThreadEnded();
    }
    bool release;
    {
        SrwLockGuard guard(lock);
        state = kFinished;
        release = takeHeldObject();
        wakeUp.wakeAll();
    }
    if (release)
        observer->releaseObject();
    // The local variable hides the method's name, hence the explicit this.
    this->release();
    return false;
}

bool roHttpRequest::startTransferThread() {
    // std::thread throws when the system refuses a thread. Turned into false, the refusal lets
    // start() undo its preparations.
    try {
        std::thread([this] { runTransfer(); }).detach();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

// The order matters: the request is unlisted while the count still keeps it alive, and the thread
// is reported ended after the release. Past release() the members must not be touched, as the
// request may be gone.
void roHttpRequest::runTransfer() {
    perform();
    finish();
    removeRunningTransfer(this);
    release();
    transferThreadEnded();
}

void roHttpRequest::perform() { result = handle ? curl_easy_perform(handle) : CURLE_BAD_FUNCTION_ARGUMENT; }

// The held object is let go while the state still says running: once it
// says finished, the owner may start again and hold the object anew.
void roHttpRequest::finish() {
    // libcurl takes a connection closed inside the headers for their end.
    if (result == CURLE_OK && !headersEnded)
        result = CURLE_WEIRD_SERVER_REPLY;
    bool release;
    {
        SrwLockGuard guard(lock);
        if (!cancelled && !responseInfoRead)
            readResponseInfo();
        // A response cut inside its headers or its body already had its
        // status line: the transfer failed all the same, and says so as
        // every failed transfer does, without a code.
        if (result != CURLE_OK)
            code = 0;
        release = takeHeldObject();
        // A reader waiting for the response info can go on from here, while cancel() keeps waiting
        // for the state set below.
        wakeUp.wakeAll();
    }
    if (release)
        observer->releaseObject();
    SrwLockGuard guard(lock);
    state = kFinished;
    wakeUp.wakeAll();
}

// The caller holds the lock and is on the transfer thread, which owns the handle during a
// transfer. Both values are fetched before either is stored, so a failure changes nothing; the
// length is -1 when none was announced.
bool roHttpRequest::readResponseInfo() {
    long status = 0;
    curl_off_t announced = -1;
    if (curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK ||
        curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) != CURLE_OK)
        return false;
    code = status;
    length = announced;
    responseInfoRead = true;
    return true;
}

// Answers true once per hold, so the first body chunk and finish() cannot both release the object.
// The caller holds the lock and calls the observer after dropping it.
bool roHttpRequest::takeHeldObject() {
    bool held = objectHeld;
    objectHeld = false;
    return held;
}

void roHttpRequest::takeHeaderLines(const char* data, size_t n) {
    if (!kKeepResponseHeaders)
        return;
    std::vector<ResponseHeader> lines;
    splitHeaderLines(headerBuffer, data, n, lines);
    if (lines.empty())
        return;
    // Splitting above needs no lock, as headerBuffer belongs to the transfer thread while it runs;
    // the list is shared with readers on other threads.
    SrwLockGuard guard(lock);
    for (ResponseHeader& line : lines)
        responseHeaders.push_back(std::move(line));
}

// ---------------------------------------------------------------------------
// Reading

void roHttpRequest::waitForResponseInfo() {
    SrwLockGuard guard(lock);
    // Finishing or cancelling ends the wait as well, so a return does not prove that a code has
    // arrived.
    while (state == kRunning && !cancelled && !responseInfoRead)
        wakeUp.wait(lock, false);
}

// Copies from the current chunk alone, so it may answer less than asked while more is coming. A
// chunk of 10 read 4 at a time gives 4, 4 and 2; the last read clears the chunk and lets write()
// return to libcurl. 0 for a nonzero count means the end or a cancel.
uint64_t roHttpRequest::read(void* destination, uint64_t count) {
    SrwLockGuard guard(lock);
    while (!chunk && state == kRunning && !cancelled)
        wakeUp.wait(lock, false);
    if (cancelled || !chunk)
        return 0;
    uint64_t n = std::min(count, chunkLeft);
    std::memcpy(destination, chunk + chunkOffset, n);
    chunkOffset += n;
    chunkLeft -= n;
    if (chunkLeft == 0) {
        chunk = nullptr;
        chunkOffset = 0;
        wakeUp.wakeAll();
    }
    return n;
}

// Counts what is left of the current chunk, not of the body. Without wait, 0 can simply mean that
// the next chunk has not arrived.
uint64_t roHttpRequest::available(bool wait) {
    SrwLockGuard guard(lock);
    while (wait && !chunk && state == kRunning && !cancelled)
        wakeUp.wait(lock, false);
    return cancelled || !chunk ? 0 : chunkLeft;
}

long roHttpRequest::responseCode() {
    SrwLockGuard guard(lock, SrwLockGuard::Mode::shared);
    return code;
}

int64_t roHttpRequest::contentLength() {
    SrwLockGuard guard(lock, SrwLockGuard::Mode::shared);
    return length;
}

size_t roHttpRequest::responseHeaderCount() {
    SrwLockGuard guard(lock, SrwLockGuard::Mode::shared);
    return responseHeaders.size();
}

// Copies under the lock instead of handing out references, because a running transfer may still
// grow the list and move its elements. Either output may be null.
bool roHttpRequest::responseHeaderAt(size_t index, std::string* name, std::string* value) {
    SrwLockGuard guard(lock, SrwLockGuard::Mode::shared);
    if (index >= responseHeaders.size())
        return false;
    if (name)
        *name = responseHeaders[index].name;
    if (value)
        *value = responseHeaders[index].value;
    return true;
}

// Of repeated headers the first is found. Unlike in responseHeaderAt(), the output must not be
// null.
bool roHttpRequest::responseHeaderNamed(std::string_view name, std::string* value) {
    SrwLockGuard guard(lock, SrwLockGuard::Mode::shared);
    for (const ResponseHeader& header : responseHeaders)
        if (equalNoCase(header.name, name)) {
            *value = header.value;
            return true;
        }
    return false;
}

// ---------------------------------------------------------------------------
// Ending

void roHttpRequest::cancelWithoutWaiting() {
    SrwLockGuard guard(lock);
    if (state != kRunning)
        return;
    // The flag makes write() answer 0 and progress() answer 1, either of which ends the transfer;
    // the wake reaches threads asleep in write() or read().
    cancelled = true;
    wakeUp.wakeAll();
}

void roHttpRequest::cancel() {
    SrwLockGuard guard(lock);
    if (state != kRunning)
        return;
    cancelled = true;
    wakeUp.wakeAll();
    // Once this returns, the transfer thread is done with the handle, which reset() relies on.
    // Called on the transfer thread itself, it would wait for its own end.
    while (state == kRunning)
        wakeUp.wait(lock, false);
}

void roHttpRequest::reset() {
    cancel();
    connectTimeoutMs = totalTimeoutMs = 0;
    formFields.clear();
    {
        SrwLockGuard guard(lock);
        responseHeaders.clear();
        code = 0;
        length = 0;
    }
    headerBuffer.clear();
    // Goes before the clearing of parts and body below, since the handle and its form still point
    // into them.
    dropHandle();
    sentParts.clear();
    fileParts.clear();
    postBody.clear();
    headerLines.clear();
    proxyHost.clear();
    proxyUser.clear();
    proxyPassword.clear();
    proxyPort = 0;
    proxyType = 0;
}

void endHttpTransfers() {
    RunningTransfers& running = runningTransfers();
    std::unique_lock<std::mutex> guard(running.lock);
    // Set before the cancels and under the same lock, so no transfer can slip in behind the loop.
    // The listed ones are all flagged first and then end side by side, not one after another.
    running.closed = true;
    for (roHttpRequest* request : running.requests)
        request->cancelWithoutWaiting();
    // The wait gives up the lock while it sleeps, which the threads need to unlist themselves and
    // count down. With no thread left it returns at once.
    running.emptied.wait(guard, [&running] { return running.threads == 0; });
}

} // namespace rostl
