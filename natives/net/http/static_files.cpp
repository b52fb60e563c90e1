// Static files of a site. A URL is folded (it never climbs above the root),
// joined to the root directory and opened; the opened file's real path must
// lie under the root's, so neither "..\" nor a link leads out. Files stream
// from their descriptor (sendfile); cached files are sent from the entry's
// memory, which each response holds a count of.
#include "natives/net/http/static_files.h"

#include <microhttpd.h>
#include <strings.h>
#include <time.h>
#include <zlib.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/files.h"

namespace mrvm {

// ---------------------------------------------------------------------------
// Pure decisions

namespace {

// Both slashes count everywhere: foldUrlPath splits a URL at either, so "..\" is treated like
// "../", and joined paths use '\' while a configured root may end in '/'.
bool isSeparator(char c) { return c == '/' || c == '\\'; }

// A run of decimal digits as a non-negative number; false when empty, not
// all digits or too large.
bool decimal(std::string_view text, int64_t& out) {
    // The cap of 18 digits keeps the arithmetic below inside int64_t: the largest accepted value,
    // 999999999999999999, is under the limit of about 9.22e18, so the loop needs no overflow test.
    if (text.empty() || text.size() > 18)
        return false;
    int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    // Written only on success; on false the caller's value stays as it was.
    out = value;
    return true;
}

// Strips blanks and tabs from both ends by narrowing the view. Nothing is copied, so the result
// lives only as long as the text it was cut from.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

} // namespace

// Sorts a Range header into whole, slice or refused. A header it cannot read (other unit, several
// ranges, bad digits) gives back the ByteRange with its initial kind, which the callers serve as a
// whole body. For kSlice, start and end are both inclusive and lie within 0 and size - 1.
ByteRange parseByteRange(std::string_view header, int64_t size) {
    ByteRange range;
    // Only this exact spelling gives kWhole. "Bytes=0-" or "bytes= 0-" passes on to the parser
    // below and becomes a slice from 0 to size - 1.
    if (header == "bytes=0-") {
        range.kind = ByteRange::kWhole;
        return range;
    }
    constexpr std::string_view kUnit = "bytes=";
    if (header.size() < kUnit.size() || strncasecmp(header.data(), kUnit.data(), kUnit.size()) != 0)
        return range;
    std::string_view spec = trimmed(header.substr(kUnit.size()));
    size_t dash = spec.find('-');
    // A comma means a list of ranges; it is not served in parts but treated like an unreadable
    // header.
    if (dash == std::string_view::npos || spec.find(',') != std::string_view::npos)
        return range;
    std::string_view first = trimmed(spec.substr(0, dash));
    std::string_view last = trimmed(spec.substr(dash + 1));
    int64_t start = 0;
    int64_t end = 0;
    if (first.empty()) {
        // The last N bytes.
        int64_t length = 0;
        if (!decimal(last, length))
            return range;
        if (length == 0 || size == 0) {
            range.kind = ByteRange::kRefused;
            return range;
        }
        // For size 1200, "bytes=-500" gives start 700 and end 1199. A suffix longer than the file,
        // such as "bytes=-5000", starts at 0 instead of going negative.
        start = length >= size ? 0 : size - length;
        end = size - 1;
    } else {
        if (!decimal(first, start))
            return range;
        if (last.empty()) {
            end = size - 1;
        } else {
            if (!decimal(last, end))
                return range;
            // Tested before the end is clamped, so that only the numbers as sent count as
            // reversed: "bytes=9-5" is refused whatever the size.
            if (end < start) {
                range.kind = ByteRange::kRefused;
                return range;
            }
            // An end past the file is cut, not refused: "bytes=1000-9999" of 1200 bytes gives 1000
            // to 1199.
            if (end > size - 1)
                end = size - 1;
        }
        // This also covers the empty file: with size 0 the end has become -1, and every start is
        // at or past 0, so no slice with a negative end gets out.
        if (start >= size) {
            range.kind = ByteRange::kRefused;
            return range;
        }
    }
    range.kind = ByteRange::kSlice;
    range.start = start;
    range.end = end;
    return range;
}

// Splits the URL into parts, drops empty ones and ".", lets ".." remove the part before it, and
// joins the rest with '\'. "/a/../b//./c" becomes "b\c". The result has no leading or trailing
// separator, so a caller that must know whether a directory was asked for has to look at the URL
// itself.
bool foldUrlPath(std::string_view url, std::string& folded) {
    // The path is later handed on as a C string, which would end at the NUL: the name opened would
    // then differ from the name checked.
    if (url.find('\0') != std::string_view::npos)
        return false;
    std::vector<std::string_view> parts;
    size_t at = 0;
    // The bound includes url.size() on purpose: after a trailing separator one more, empty part is
    // read and dropped, and the step past it ends the loop.
    while (at <= url.size()) {
        size_t next = at;
        while (next < url.size() && !isSeparator(url[next]))
            next++;
        std::string_view part = url.substr(at, next - at);
        if (part == "..") {
            // With nothing left to remove, ".." is ignored, so "/../../x" folds to "x" and stays
            // below the root.
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        at = next + 1;
    }
    folded.clear();
    for (std::string_view part : parts) {
        if (!folded.empty())
            folded += '\\';
        folded += part;
    }
    return true;
}

// Compares the last four characters without regard to case, so "PAGE.MSP" counts as well.
bool isServerPageSource(std::string_view path) {
    return path.size() >= 4 && strncasecmp(path.data() + path.size() - 4, ".msp", 4) == 0;
}

bool insideRoot(std::string_view real, std::string_view root) {
    if (root.empty() || real.size() < root.size() || real.compare(0, root.size(), root) != 0)
        return false;
    // A shared prefix is not enough: with root "/srv/www", the path "/srv/www2/a" has '2' where a
    // '/' must follow. A root that ends in '/' already supplies that boundary.
    return real.size() == root.size() || root.back() == '/' || real[root.size()] == '/';
}

bool gzipBytes(std::string_view bytes, std::string& out) {
    z_stream stream{};
    // The window value 31 is 15, the largest window, plus 16, which makes zlib write a gzip header
    // and trailer instead of its own.
    if (deflateInit2(&stream, 9, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return false;
    // deflateBound gives the worst-case size for these settings, so a single deflate call with
    // Z_FINISH can complete and no output loop is needed.
    out.resize(deflateBound(&stream, bytes.size()));
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    // avail_in is a 32-bit count, so a larger input would have been cut by the cast above; the
    // size test stands first to keep deflate from running on such a partial input.
    bool done = bytes.size() <= UINT_MAX && deflate(&stream, Z_FINISH) == Z_STREAM_END;
    out.resize(done ? stream.total_out : 0);
    deflateEnd(&stream);
    return done;
}

// ---------------------------------------------------------------------------
// The cache

bool removeCachedFile(XWebsite* site, const std::string& key) {
    // Declared before the guard, hence destroyed after it: if this is the last hold, the file's
    // bytes are freed with the lock already released. A response still sending the entry keeps it
    // alive through its own hold.
    std::shared_ptr<const FileCacheEntry> removed;
    std::lock_guard<std::mutex> guard(site->cacheLock);
    auto found = site->fileCache.find(key);
    if (found == site->fileCache.end())
        return false;
    removed = found->second;
    // Only the plain content is counted, exactly as admit adds it; the gzip copy is left out on
    // both sides, and the total drifts if one side changes alone.
    site->cacheTotalUsed -= static_cast<int64_t>(removed->content.size());
    site->fileCache.erase(found);
    return true;
}

void clearFileCache(XWebsite* site) {
    // The entries are swapped out under the lock and freed when this map goes, after the inner
    // block has released it, so requests do not wait for the memory to be freed.
    std::map<std::string, std::shared_ptr<const FileCacheEntry>> old;
    {
        std::lock_guard<std::mutex> guard(site->cacheLock);
        old.swap(site->fileCache);
        site->cacheTotalUsed = 0;
    }
}

namespace {

// Returns a counted copy made under the lock, so the entry stays valid for the caller even if
// another thread removes it from the cache right after.
std::shared_ptr<const FileCacheEntry> cachedEntry(XWebsite* site, const std::string& key) {
    std::lock_guard<std::mutex> guard(site->cacheLock);
    auto found = site->fileCache.find(key);
    return found != site->fileCache.end() ? found->second : nullptr;
}

// ---------------------------------------------------------------------------
// Finding the file

// Tessar answers with validators, conditional requests, ranges and gzip
// copies; Quillon sends the file plain, with its type headers only.
constexpr bool kValidators = !kQuillon;

// An opened regular file under the root.
struct OpenedFile {
    // -1 means nothing to close, either because no file was opened or because release has handed
    // the descriptor on.
    int fd = -1;
    platform::FileStatus status;
    std::string pathText;  // the runtime path text, default page included

    ~OpenedFile() {
        if (fd >= 0)
            platform::closeFile(fd);
    }
    // Hands the descriptor to a response, which closes it.
    int release() {
        int handed = fd;
        fd = -1;
        return handed;
    }
};

// Opens the path when it names a regular file whose real path lies under
// `rootReal` and is no server-page source. Never blocks on a FIFO.
bool openUnder(const std::string& pathText, const std::string& rootReal, OpenedFile& file) {
    if (isServerPageSource(pathText))
        return false;
    int fd = platform::openFileNonblocking(pathText.c_str());
    if (fd < 0)
        return false;
    platform::FileStatus status;
    // The real path is asked of the open descriptor, not looked up again by name, so the file
    // tested is the one that will be sent even if a link is changed in between.
    std::string real = platform::descriptorPath(fd);
    // The source test is repeated on the real path, since a link named "a.txt" may lead to a
    // ".msp" file. Every refusal closes the descriptor here, because `file` takes it over only on
    // success.
    if (!platform::fileStatus(fd, status) || !status.regular || !insideRoot(real, rootReal) ||
        isServerPageSource(real)) {
        platform::closeFile(fd);
        return false;
    }
    file.fd = fd;
    file.status = status;
    file.pathText = pathText;
    return true;
}

// Tries the path, then, for a directory URL, the site's default pages.
bool findFile(XWebsite* site, const std::string& key, const std::string& url, const std::string& rootReal,
              OpenedFile& file) {
    if (openUnder(key, rootReal, file))
        return true;
    // The URL is asked, not the key, because folding has removed the trailing separator: "/docs/"
    // and "/docs" give the same key, but only the first tries default pages.
    if (url.empty() || !isSeparator(url.back()))
        return false;
    // The pages are tried in the site's order and the first that opens wins; each candidate passes
    // all the tests of openUnder.
    for (const std::string& page : site->defaultPages) {
        std::string candidate = key;
        if (candidate.empty() || !isSeparator(candidate.back()))
            candidate += '\\';
        if (openUnder(candidate + page, rootReal, file))
            return true;
    }
    return false;
}

// ---------------------------------------------------------------------------
// Validators and headers

std::string entityTag(const platform::FileStatus& status) {
    // The tag is made of size and modification time in milliseconds: 1200 bytes changed at 1000 s
    // and 250000000 ns give "1200-1000250". The quotes are part of the text, so it can be compared
    // directly with header values.
    long long ms = static_cast<long long>(status.modifiedSeconds) * 1000 + status.modifiedNanoseconds / 1000000;
    char text[64];
    std::snprintf(text, sizeof text, "\"%lld-%lld\"", static_cast<long long>(status.size), ms);
    return text;
}

// The date in the HTTP form, written without the locale.
std::string httpDate(time_t seconds) {
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    struct tm parts {};
    // gmtime_r fills the local struct instead of a shared one, so threads serving at the same time
    // do not disturb each other. Second 0 comes out as "Thu, 01 Jan 1970 00:00:00 GMT".
    gmtime_r(&seconds, &parts);
    char text[64];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[parts.tm_wday], parts.tm_mday,
                  kMonths[parts.tm_mon], parts.tm_year + 1900, parts.tm_hour, parts.tm_min, parts.tm_sec);
    return text;
}

// The site's type for the path's extension (from its last '.'), keys
// compared lower-cased; empty for none or an extension over 7 characters.
std::string mimeTypeOf(const XWebsite* site, const std::string& path) {
    size_t dot = path.rfind('.');
    // The dot is counted in the 7: ".jsonld" is still looked up, ".torrent" with 8 is not.
    if (dot == std::string::npos || path.size() - dot > 7)
        return {};
    std::string extension = path.substr(dot);
    for (char& c : extension)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    auto found = site->mimeTypes.find(extension);
    return found != site->mimeTypes.end() ? found->second : std::string();
}

// Only the generic binary type is offered as a download; for other types the empty result makes
// the callers leave the header out. The name is what follows the last separator of either kind,
// since the path may mix both.
std::string dispositionFor(const std::string& mimeType, const std::string& path) {
    if (strcasecmp(mimeType.c_str(), "application/octet-stream") != 0)
        return {};
    size_t separator = path.find_last_of("/\\");
    return "Attachment; Filename=" + (separator == std::string::npos ? path : path.substr(separator + 1));
}

const char* header(MHD_Connection* connection, const char* name) {
    return MHD_lookup_connection_value(connection, MHD_HEADER_KIND, name);
}

MHD_Result queueAndDestroy(MHD_Connection* connection, unsigned int status, MHD_Response* response) {
    if (!response)
        return MHD_NO;
    // Queueing takes MHD's own reference, so the creator's is dropped right away, whether queueing
    // worked or not; the response is freed once MHD has finished with it. Callers must not touch
    // it afterwards.
    MHD_Result queued = MHD_queue_response(connection, status, response);
    MHD_destroy_response(response);
    return queued;
}

MHD_Result answerEmpty(MHD_Connection* connection, unsigned int status, const char* name = nullptr,
                       const std::string& value = {}) {
    MHD_Response* response = MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT);
    if (response && name)
        MHD_add_response_header(response, name, value.c_str());
    return queueAndDestroy(connection, status, response);
}

// The range the request asks for; an If-Range naming another version asks
// for the whole body.
ByteRange requestedRange(MHD_Connection* connection, const std::string& etag, int64_t size) {
    const char* range = kValidators ? header(connection, MHD_HTTP_HEADER_RANGE) : nullptr;
    if (!range)
        return {};
    const char* ifRange = header(connection, MHD_HTTP_HEADER_IF_RANGE);
    // "bytes=0-" is let through despite a differing tag, because it asks for the whole body
    // anyway.
    if (ifRange && etag != ifRange && std::string_view(range) != "bytes=0-")
        return {};
    return parseByteRange(range, size);
}

// Queues 412 or 304 when the request's conditions ask for it.
bool answeredConditions(MHD_Connection* connection, const std::string& etag, MHD_Result& queued) {
    // True means an answer was attempted and `queued` holds its result, which may itself be
    // MHD_NO; on false `queued` is untouched and the caller must go on to send the body.
    if (!kValidators)
        return false;
    const char* ifMatch = header(connection, MHD_HTTP_HEADER_IF_MATCH);
    if (ifMatch && etag != ifMatch) {
        queued = answerEmpty(connection, MHD_HTTP_PRECONDITION_FAILED);
        return true;
    }
    const char* ifNoneMatch = header(connection, MHD_HTTP_HEADER_IF_NONE_MATCH);
    if (ifNoneMatch && etag == ifNoneMatch) {
        queued = answerEmpty(connection, MHD_HTTP_NOT_MODIFIED, MHD_HTTP_HEADER_ETAG, etag);
        return true;
    }
    return false;
}

std::string contentRange(int64_t start, int64_t end, int64_t size) {
    char text[96];
    std::snprintf(text, sizeof text, "bytes %lld-%lld/%lld", static_cast<long long>(start),
                  static_cast<long long>(end), static_cast<long long>(size));
    return text;
}

MHD_Result refuseRange(MHD_Connection* connection, int64_t size) {
    return answerEmpty(connection, MHD_HTTP_RANGE_NOT_SATISFIABLE, MHD_HTTP_HEADER_CONTENT_RANGE,
                       "bytes */" + std::to_string(size));
}

// Deletes the heap-held shared_ptr, not the entry: the entry goes only when this was its last
// hold.
void releaseEntryHold(void* hold) { delete static_cast<std::shared_ptr<const FileCacheEntry>*>(hold); }

// A response over bytes of the entry; it holds the entry until it is freed.
MHD_Response* entryResponse(const std::shared_ptr<const FileCacheEntry>& entry, const std::string& bytes,
                            size_t offset, size_t length) {
    // MHD sends straight from the entry's memory without copying it, so `bytes` must be a string
    // of this very entry, and the hold keeps it in place even if the cache drops the entry during
    // the transfer.
    auto* hold = new std::shared_ptr<const FileCacheEntry>(entry);
    MHD_Response* response = MHD_create_response_from_buffer_with_free_callback_cls(
        length, const_cast<char*>(bytes.data()) + offset, releaseEntryHold, hold);
    // Without a response nothing will call releaseEntryHold, so the hold is given back here.
    if (!response)
        delete hold;
    return response;
}

// The validators and type headers of a whole-body answer.
void addWholeHeaders(MHD_Response* response, ByteRange::Kind kind, const std::string& etag,
                     const std::string& lastModified, const std::string& mimeType, const std::string& disposition) {
    if (kValidators) {
        if (kind == ByteRange::kWhole)
            MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_RANGE, "bytes=0-");
        else
            MHD_add_response_header(response, MHD_HTTP_HEADER_ACCEPT_RANGES, "bytes");
        MHD_add_response_header(response, MHD_HTTP_HEADER_ETAG, etag.c_str());
        MHD_add_response_header(response, MHD_HTTP_HEADER_LAST_MODIFIED, lastModified.c_str());
    }
    if (!mimeType.empty())
        MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, mimeType.c_str());
    if (!disposition.empty())
        MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_DISPOSITION, disposition.c_str());
}

// The answer from a cache entry. A slice is sent plain: its Content-Range
// counts bytes of the plain content.
MHD_Result serveCachedFile(XWebsite* site, MHD_Connection* connection, const std::string& url,
                           const std::shared_ptr<const FileCacheEntry>& entry) {
    auto size = static_cast<int64_t>(entry->content.size());
    ByteRange range = requestedRange(connection, entry->etag, size);
    if (range.kind == ByteRange::kRefused)
        return refuseRange(connection, size);
    if (range.kind == ByteRange::kSlice) {
        // The end is inclusive, hence the + 1: 700 to 1199 is 500 bytes.
        MHD_Response* response = entryResponse(entry, entry->content, static_cast<size_t>(range.start),
                                               static_cast<size_t>(range.end - range.start + 1));
        if (!response)
            return MHD_NO;
        MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_RANGE,
                                contentRange(range.start, range.end, size).c_str());
        if (!entry->mimeType.empty())
            MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, entry->mimeType.c_str());
        site->decorateResponse(response, url);
        return queueAndDestroy(connection, MHD_HTTP_PARTIAL_CONTENT, response);
    }
    MHD_Result queued = MHD_NO;
    if (answeredConditions(connection, entry->etag, queued))
        return queued;
    const char* encodings = header(connection, MHD_HTTP_HEADER_ACCEPT_ENCODING);
    // gzipContent is empty when compressing failed or was not done at all; the plain content is
    // then sent whatever the client accepts.
    bool gzip = encodings && strcasestr(encodings, "gzip") && !entry->gzipContent.empty();
    // Must stay a reference to the entry's own string: a local copy would be gone before MHD sends
    // the bytes.
    const std::string& body = gzip ? entry->gzipContent : entry->content;
    MHD_Response* response = entryResponse(entry, body, 0, body.size());
    if (!response)
        return MHD_NO;
    if (gzip)
        MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_ENCODING, "gzip");
    addWholeHeaders(response, range.kind, entry->etag, entry->lastModified, entry->mimeType,
                    entry->contentDisposition);
    site->decorateResponse(response, url);
    return queueAndDestroy(connection, MHD_HTTP_OK, response);
}

// Reads the whole file into a new entry; null when it cannot be read whole.
std::shared_ptr<FileCacheEntry> readEntry(const OpenedFile& file) {
    auto entry = std::make_shared<FileCacheEntry>();
    entry->content.resize(static_cast<size_t>(file.status.size));
    size_t done = 0;
    // A read may return less than asked, so it goes on from where the last one stopped. If no more
    // bytes come before the recorded size is reached, as when the file has shrunk, the entry is
    // given up and the caller streams the file instead.
    while (done < entry->content.size()) {
        int64_t n = platform::readFileAt(file.fd, entry->content.data() + done, entry->content.size() - done,
                                         static_cast<int64_t>(done));
        if (n <= 0)
            return nullptr;
        done += static_cast<size_t>(n);
    }
    if (!kValidators || !gzipBytes(entry->content, entry->gzipContent))
        entry->gzipContent.clear();
    return entry;
}

// Stores the entry under `key` when the path is not cached yet and the
// limits still allow it; false when it was not stored.
bool admit(XWebsite* site, const std::string& key, const std::shared_ptr<const FileCacheEntry>& entry) {
    auto size = static_cast<int64_t>(entry->content.size());
    std::lock_guard<std::mutex> guard(site->cacheLock);
    // All tests are made under the same lock as the insertion. Two requests may miss and read the
    // same file at once; the second finds the key taken. The cache may also have been switched off
    // during the read. Filling the limit exactly is allowed.
    if (!site->cacheEnabled.load() || site->fileCache.count(key) ||
        size + site->cacheTotalUsed > site->cacheTotalMax.load())
        return false;
    site->fileCache.emplace(key, entry);
    site->cacheTotalUsed += size;
    return true;
}

} // namespace

// ---------------------------------------------------------------------------
// Serving

bool serveStaticFile(XWebsite* site, MHD_Connection* connection, const std::string& url, int& queued) {
    // False means nothing was queued and the caller still has to answer; true means `queued` holds
    // the result, even if that is a failure.
    std::string folded;
    if (site->rootDirectory.empty() || !foldUrlPath(url, folded))
        return false;
    // The key serves as both cache key and path to open. With root "/srv/www", the URL "/a//b.txt"
    // gives "/srv/www\a\b.txt", so spellings that fold alike share one entry.
    std::string key = site->rootDirectory;
    if (!isSeparator(key.back()))
        key += '\\';
    key += folded;
    // A hit is answered without looking at the disk: a file changed there keeps its old bytes and
    // tag until its entry leaves the cache.
    if (site->cacheEnabled.load())
        if (std::shared_ptr<const FileCacheEntry> entry = cachedEntry(site, key)) {
            queued = serveCachedFile(site, connection, url, entry);
            return true;
        }
    // The root is resolved too, so that a root which is itself a link compares equal to the
    // resolved paths of the files below it.
    std::string rootReal = platform::realPath(site->rootDirectory.c_str());
    if (rootReal.empty())
        return false;
    OpenedFile file;
    if (!findFile(site, key, url, rootReal, file))
        return false;
    int64_t size = file.status.size;
    std::string etag = entityTag(file.status);
    ByteRange range = requestedRange(connection, etag, size);
    if (range.kind == ByteRange::kRefused) {
        queued = refuseRange(connection, size);
        return true;
    }
    // Taken from the path actually opened, so a directory URL gets the type of its default page.
    std::string mimeType = mimeTypeOf(site, file.pathText);
    if (range.kind == ByteRange::kSlice) {
        MHD_Response* response = MHD_create_response_from_fd_at_offset64(
            static_cast<uint64_t>(range.end - range.start + 1), file.fd, static_cast<uint64_t>(range.start));
        if (response) {
            // The response owns the descriptor from here and closes it when freed. Releasing it
            // only after success matters: without a response, `file` still closes it, and with
            // one, it must not be closed twice.
            file.release();
            MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_RANGE,
                                    contentRange(range.start, range.end, size).c_str());
            if (!mimeType.empty())
                MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, mimeType.c_str());
            site->decorateResponse(response, url);
        }
        queued = queueAndDestroy(connection, MHD_HTTP_PARTIAL_CONTENT, response);
        return true;
    }
    MHD_Result answered = MHD_NO;
    if (answeredConditions(connection, etag, answered)) {
        queued = answered;
        return true;
    }
    std::string lastModified = httpDate(static_cast<time_t>(file.status.modifiedSeconds));
    std::string disposition = dispositionFor(mimeType, file.pathText);
    // Slices and conditional answers have returned by now, so only a request for a whole body
    // brings a file into the cache.
    if (site->cacheEnabled.load() && size <= site->cacheFileMax.load()) {
        std::shared_ptr<FileCacheEntry> entry = readEntry(file);
        if (entry) {
            // These fields must be filled before admit: once stored, the entry is read by other
            // threads without a lock and must not change.
            entry->etag = etag;
            entry->lastModified = lastModified;
            entry->mimeType = mimeType;
            entry->contentDisposition = disposition;
            if (admit(site, key, entry)) {
                queued = serveCachedFile(site, connection, url, entry);
                return true;
            }
        }
    }
    // Reached when caching is off, the file is too large, it could not be read whole, or admit
    // turned it down; the open descriptor is then streamed from offset 0.
    MHD_Response* response = MHD_create_response_from_fd_at_offset64(static_cast<uint64_t>(size), file.fd, 0);
    if (response) {
        file.release();
        addWholeHeaders(response, range.kind, etag, lastModified, mimeType, disposition);
        site->decorateResponse(response, url);
    }
    queued = queueAndDestroy(connection, MHD_HTTP_OK, response);
    return true;
}

} // namespace mrvm
