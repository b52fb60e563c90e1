// Static files of a site: the URL mapped to a file under the site's root,
// validators and conditional requests, a single byte range, and the file
// cache with its gzip copies.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "natives/net/http/http_engine.h"

namespace mrvm {

// One cached file. Never changed once stored: responses share it.
struct FileCacheEntry {
    std::string content;
    std::string gzipContent;  // empty: no gzip copy
    std::string mimeType;     // empty: none known
    std::string contentDisposition;  // empty unless the type is application/octet-stream
    std::string etag;
    std::string lastModified;
};

// What a request's Range header asks of a body of `size` bytes.
struct ByteRange {
    enum Kind : uint8_t {
        kNone,     // no usable range: the whole body, 200
        kWhole,    // exactly "bytes=0-": the whole body, 200, marked as such
        kSlice,    // bytes start..end (inclusive, inside the body): 206
        kRefused,  // nothing of the body is asked: 416
    };
    Kind kind = kNone;
    int64_t start = 0;
    int64_t end = 0;
};

// Reads one Range text in decimal: "N-M" (end clamped to the last byte),
// "N-" to the end, "-N" the last N bytes. A start past the end, an empty
// suffix or a start after the end is refused; a malformed text or several
// ranges are ignored.
ByteRange parseByteRange(std::string_view header, int64_t size);

// The URL folded on '/' and '\': "." and empty parts dropped, ".." removes
// the part before it and never climbs above the top. Parts are joined with
// '\'. False for a URL holding a NUL byte.
bool foldUrlPath(std::string_view url, std::string& folded);

// Whether the path's extension is ".msp" (ASCII case ignored).
bool isServerPageSource(std::string_view path);

// Whether the Linux path `real` is `root` or lies under it at a separator
// (both resolved by realpath).
bool insideRoot(std::string_view real, std::string_view root);

// A gzip copy (level 9) of the bytes; false when compression fails.
bool gzipBytes(std::string_view bytes, std::string& out);

// Answers the request from the site's root directory. False when no file
// answers: the access handler goes on with servlets and the 404 page.
bool serveStaticFile(XWebsite* site, MHD_Connection* connection, const std::string& url, int& queued);

// The cache operations of /Website.
bool removeCachedFile(XWebsite* site, const std::string& key);
void clearFileCache(XWebsite* site);

} // namespace mrvm
