// libFuzzer targets over the HTTP server's POST body parsers, driven
// directly: one in-process daemon without a listening socket takes each
// input's request through one end of a socket pair. The first input byte
// drives the chunk sizes (and, for streamed bodies, how the request ends),
// the Content-Type header runs to the first newline, the body follows. A
// wrong answer traps.
//   MRVM_FUZZ_HTTP == 1: multipart and URL-encoded forms through the post
//     processor and the item iterator, as the server's access handler feeds
//     them. The body is sent once whole and once in writes of random sizes,
//     each taken by the daemon before the next: both give the same items
//     and the same upload file contents (multipart bodies; URL-encoded
//     ones are only parsed), and the files are closed and removed with the
//     request.
//   MRVM_FUZZ_HTTP == 2: streamed POST bodies: the handler feeds the
//     hand-over buffer in chunks of random sizes while a servlet thread
//     reads it in chunks and feeds form bodies to the post processor. The
//     servlet reads every byte in order, or stops early, or the client
//     leaves; the daemon's side never waits for ever.
#include <fcntl.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <thread>

#include "natives/net/http/http_engine.h"
#include "natives/net/http/streamed_post.h"
#include "natives/net/http/uploads.h"
#include "platform/executable.h"

namespace {

using namespace mrvm;

void check(bool holds) {
    if (!holds)
        __builtin_trap();
}

// The input of the request being served.
struct Input {
    uint8_t seed = 0;
    std::string_view body;
    bool handled = false;
};
Input current;

// Chunk sizes from a small generator seeded by the input's first byte.
struct Chunks {
    uint32_t state;
    explicit Chunks(uint8_t seed) : state(seed * 2654435761u + 1) {}
    size_t next() {
        state = state * 1103515245u + 12345u;
        const uint32_t r = state >> 16;
        return (r & 3) == 0 ? 1 + r % 7 : 1 + r % 1500;
    }
};

// A site whose temp folder is a fresh folder of its own.
XWebsite* site() {
    static XWebsite* made = [] {
        auto* s = new XWebsite;
        char folder[] = "/tmp/mrvm-http-fuzz-XXXXXX";
        check(mkdtemp(folder) != nullptr);
        s->tempDirectory = folder;
        return s;
    }();
    return made;
}

HttpRequestContext* newRequest(MHD_Connection* connection) {
    auto* request = new HttpRequestContext;
    request->connection.store(connection);
    request->site = site();
    return request;
}

#if MRVM_FUZZ_HTTP == 1

struct Item {
    std::string contentType, content, fileName, fileContent;
    bool operator==(const Item&) const = default;
};
using Items = std::multimap<std::string, Item>;

std::string fileContent(const std::string& path) {
    std::string out;
    const int fd = ::open(platform::systemPath(path.c_str()).c_str(), O_RDONLY | O_CLOEXEC);
    check(fd >= 0);
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        out.append(buffer, size_t(n));
    ::close(fd);
    return out;
}

// The items of the request being served, once its body is in; `parsed`
// stays false when the body is no form.
Items served;
bool parsed = false;

// The server's form branch: a processor at the first call, each chunk fed
// as it arrives, and at the end the files closed before the servlet runs.
MHD_Result formHandler(MHD_Connection* connection, size_t* uploadDataSize, const char* uploadData, void** state) {
    auto* request = static_cast<HttpRequestContext*>(*state);
    if (!request) {
        request = newRequest(connection);
        request->postProcessor = MHD_create_post_processor(connection, kPostBufferSize, postItemIterator, request);
        *state = request;
        return MHD_YES;
    }
    if (*uploadDataSize != 0) {
        if (request->postProcessor)
            MHD_post_process(request->postProcessor, uploadData, *uploadDataSize);
        *uploadDataSize = 0;
        return MHD_YES;
    }
    if (current.handled)
        return MHD_NO;
    current.handled = true;
    parsed = request->postProcessor != nullptr;
    closeUploadFiles(request);
    for (auto& [name, list] : request->postItems)
        for (PostItem& item : list) {
            check(item.fd < 0 && item.name == name);
            Item seen{item.contentType, item.content, item.fileName, {}};
            if (!item.localPath.empty())
                seen.fileContent = fileContent(item.localPath);
            served.emplace(name, std::move(seen));
        }
    MHD_Response* response = MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT);
    MHD_Result queued = MHD_queue_response(connection, MHD_HTTP_OK, response);
    MHD_destroy_response(response);
    return queued;
}

// The request is done: its files go with it.
void completed(void*, MHD_Connection*, void** state, MHD_RequestTerminationCode) {
    auto* request = static_cast<HttpRequestContext*>(*state);
    if (!request)
        return;
    std::vector<std::string> files = request->uploadFiles;
    request->release();
    *state = nullptr;
    for (const std::string& path : files)
        check(::access(platform::systemPath(path.c_str()).c_str(), F_OK) != 0);
}

#elif MRVM_FUZZ_HTTP == 2

// The servlet's side: reads in chunks until the body ends (or, when
// `stopAfter` is set, once that many bytes are read), feeding form bodies to
// the post processor, then marks doPost returned as the servlet thread does.
void readBody(ServletThread* thread, size_t stopAfter, std::string& got) {
    HttpRequestContext* request = thread->request;
    Chunks chunks(uint8_t(current.seed ^ 0x5A));
    char buffer[4096];
    for (;;) {
        const size_t want = std::min(chunks.next(), sizeof buffer);
        const size_t n = readStreamedBody(request, buffer, want);
        check(n <= want);
        got.append(buffer, n);
        if (request->postProcessor)
            check(parseStreamedBody(request, buffer, n));
        if (n < want || (stopAfter && got.size() >= stopAfter))
            break;
    }
    {
        std::lock_guard<std::mutex> guard(thread->lock);
        thread->finished = true;
    }
    thread->cond.notify_all();
    thread->release();
    request->release();
}

void serve(MHD_Connection* connection) {
    HttpRequestContext* request = newRequest(connection);
    auto* thread = new ServletThread;
    request->refcount.fetch_add(1);
    thread->request = request;
    thread->response = new HttpResponseContext;
    thread->response->request = request;
    request->postThread = thread;
    request->postProcessor = MHD_create_post_processor(connection, kPostBufferSize, forwardPostItem, request);
    thread->started = true;

    // How the request ends: read whole, the servlet stops early, the client leaves.
    const unsigned ending = current.seed % 3;
    const size_t cut = current.body.size() / 2;
    std::string got;
    std::thread servlet(readBody, thread, ending == 1 ? cut + 1 : 0, std::ref(got));
    Chunks chunks(current.seed);
    const size_t fed = ending == 2 ? cut : current.body.size();
    for (size_t at = 0; at < fed;) {
        size_t n = std::min(chunks.next(), fed - at);
        const size_t given = n;
        check(feedStreamedPost(request, connection, current.body.data() + at, &n) == MHD_YES);
        check(n == 0);
        at += given;
    }
    if (ending == 2) {
        request->close();  // the client left: the servlet gets a short read
    } else {
        size_t end = 0;
        feedStreamedPost(request, connection, nullptr, &end);
    }
    servlet.join();
    check(current.body.substr(0, got.size()) == got);
    if (ending == 0)
        check(got.size() == current.body.size());
    if (ending == 2)
        check(got.size() == fed);
    request->release();
}

#endif

MHD_Result accessHandler(void*, MHD_Connection* connection, const char*, const char*, const char*,
                         [[maybe_unused]] const char* uploadData, size_t* uploadDataSize, void** state) {
#if MRVM_FUZZ_HTTP == 1
    return formHandler(connection, uploadDataSize, uploadData, state);
#else
    if (!*state) {
        *state = &current;
        return MHD_YES;
    }
    if (*uploadDataSize != 0) {
        *uploadDataSize = 0;
        return MHD_YES;
    }
    if (current.handled)
        return MHD_NO;
    current.handled = true;
    serve(connection);
    MHD_Response* response = MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT);
    MHD_Result queued = MHD_queue_response(connection, MHD_HTTP_OK, response);
    MHD_destroy_response(response);
    return queued;
#endif
}

MHD_Daemon* daemon() {
#if MRVM_FUZZ_HTTP == 1
    static MHD_Daemon* made = MHD_start_daemon(MHD_USE_NO_LISTEN_SOCKET, 0, nullptr, nullptr, accessHandler, nullptr,
                                               MHD_OPTION_NOTIFY_COMPLETED, completed, nullptr, MHD_OPTION_END);
#else
    static MHD_Daemon* made = MHD_start_daemon(MHD_USE_NO_LISTEN_SOCKET, 0, nullptr, nullptr, accessHandler, nullptr,
                                               MHD_OPTION_END);
#endif
    check(made != nullptr);
    return made;
}

// A header value the request line can carry: no control bytes.
std::string headerValue(std::string_view text) {
    std::string value(text);
    for (char& c : value)
        if (uint8_t(c) < 0x20 || c == 0x7F)
            c = ' ';
    return value;
}

// Sends one request whose body is written whole, or in writes of random
// sizes each taken by the daemon before the next, and runs the daemon
// until the handler has answered. Its connection is closed afterwards.
void sendRequest(std::string_view contentType, std::string_view body, bool chunked) {
    current.handled = false;
    const std::string head = "POST /upload HTTP/1.1\r\nHost: fuzz\r\nContent-Type: " + headerValue(contentType) +
                             "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    int pair[2];
    check(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) == 0);
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    peer.sin_port = htons(40000);
    check(MHD_add_connection(daemon(), pair[1], reinterpret_cast<sockaddr*>(&peer), sizeof peer) == MHD_YES);
    check(::write(pair[0], head.data(), head.size()) == ssize_t(head.size()));
    MHD_run(daemon());
    Chunks chunks(current.seed);
    for (size_t at = 0; at < body.size();) {
        const size_t n = chunked ? std::min(chunks.next(), body.size() - at) : body.size() - at;
        const ssize_t written = ::write(pair[0], body.data() + at, n);
        check(written > 0);
        at += size_t(written);
        MHD_run(daemon());
    }
    for (int round = 0; round < 50 && !current.handled; ++round)
        MHD_run(daemon());
    ::close(pair[0]);
    for (int round = 0; round < 8; ++round)
        MHD_run(daemon());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    const size_t newline = rest.find('\n');
    if (newline == std::string_view::npos)
        return 0;
    current = Input{data[0], rest.substr(newline + 1), false};
#if MRVM_FUZZ_HTTP == 1
    // Bodies up to what one write into the socket pair takes at once.
    if (current.body.size() > 65536)
        return 0;
    Items whole;
    served.clear();
    parsed = false;
    sendRequest(rest.substr(0, newline), current.body, false);
    if (!current.handled || !parsed)
        return 0;
    whole.swap(served);
    parsed = false;
    sendRequest(rest.substr(0, newline), current.body, true);
    check(current.handled && parsed);
    // The library stops reading a URL-encoded body at a malformed pair (a
    // second '=', a zero or control byte) at a point that depends on the
    // chunks: those bodies are only parsed, not compared.
    std::string type(rest.substr(0, newline));
    for (char& c : type)
        c = char(std::tolower(uint8_t(c)));
    if (type.find("multipart/form-data") != std::string::npos && type.find("urlencoded") == std::string::npos)
        check(whole == served);
#else
    // The body is handed over by the handler itself: the request carries none.
    sendRequest(rest.substr(0, newline), {}, false);
#endif
    return 0;
}
