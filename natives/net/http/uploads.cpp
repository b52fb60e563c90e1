// Upload files of parsed POST bodies.
#include "natives/net/http/uploads.h"

#include <errno.h>

#include <string_view>

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/system.h"

namespace mrvm {

namespace {

// The alphabet of upload names (36 characters, "g" twice, no "j").
constexpr std::string_view kNameAlphabet = "0123456789abcdefghigklmnopqrstuvwxyz";

// Writes all bytes; false on an error.
bool writeAll(int fd, const char* data, size_t size) {
    return platform::writeFile(fd, data, size) == static_cast<int64_t>(size);
}

} // namespace

std::string uploadFileName() {
    // Bytes of 252 or more are drawn again so that every character is equally likely.
    constexpr unsigned kLimit = 256 - 256 % kNameAlphabet.size();
    std::string name;
    while (name.size() < 16) {
        unsigned char bytes[32];
        int64_t n = platform::randomBytes(bytes, sizeof bytes);
        if (n == -EINTR)
            continue;
        if (n <= 0)
            return {};
        for (int64_t i = 0; i < n && name.size() < 16; i++)
            if (bytes[i] < kLimit)
                name += kNameAlphabet[bytes[i] % kNameAlphabet.size()];
    }
    return name;
}

int createUploadFile(const std::string& folder, std::string& path) {
    for (int attempt = 0; attempt < 16; attempt++) {
        std::string name = uploadFileName();
        if (name.empty())
            return -1;
        std::string text = folder.empty() ? name : folder + (folder.back() == '\\' || folder.back() == '/' ? "" : "\\") + name;
        int fd = platform::createPrivateFile(text.c_str());
        if (fd >= 0) {
            path = text;
            return fd;
        }
        if (fd != -EEXIST)
            return -1;
    }
    return -1;
}

bool makeUploadFolder(const std::string& folder) {
    // Given as c_str(): a NUL byte ends the path instead of refusing it.
    return platform::makePrivateFolder(folder.c_str());
}

MHD_Result postItemIterator(void* cls, MHD_ValueKind, const char* key, const char* fileName,
                            const char* contentType, const char* transferEncoding, const char* data, uint64_t offset,
                            size_t size) {
    auto* request = static_cast<HttpRequestContext*>(cls);
    if (!key)
        return MHD_YES;
    if (request->servlet && request->servlet->takesItems()) {
        request->servlet->onItem(request, key, fileName, contentType, transferEncoding, data, offset, size);
        return MHD_YES;
    }
    if (!data)
        size = 0;
    std::vector<PostItem>& items = request->postItems[key];
    if (fileName) {
        // The processor may open a part with an empty chunk at offset 0 and
        // give its first bytes at offset 0 again: those continue the item
        // the empty chunk made, as long as nothing was written to it.
        const bool sameEmptyPart = offset == 0 && !items.empty() && items.back().upload &&
                                   items.back().fileName == fileName &&
                                   items.back().contentType == (contentType ? contentType : "") &&
                                   items.back().fd >= 0 && platform::seekFile(items.back().fd, 0, 1) == 0;
        if (!sameEmptyPart && (offset == 0 || items.empty() || !items.back().upload)) {
            PostItem item;
            item.name = key;
            item.upload = true;
            item.contentType = contentType ? contentType : "";
            item.fileName = fileName;
            std::string folder = request->site ? request->site->tempDirectory : std::string();
            std::string path;
            item.fd = createUploadFile(folder, path);
            if (item.fd >= 0) {
                item.localPath = path;
                request->uploadFiles.push_back(path);
            }
            items.push_back(std::move(item));
        }
        PostItem& item = items.back();
        if (item.fd >= 0 && size > 0 && !writeAll(item.fd, data, size)) {
            platform::closeFile(item.fd);
            item.fd = -1;
        }
        return MHD_YES;
    }
    if (offset == 0 || items.empty()) {
        // A repeated plain field keeps only its last value.
        for (PostItem& old : items)
            if (old.fd >= 0)
                platform::closeFile(old.fd);
        items.clear();
        items.emplace_back();
        items.back().name = key;
        items.back().contentType = contentType ? contentType : "";
    }
    items.back().content.append(data ? data : "", size);
    return MHD_YES;
}

void closeUploadFiles(HttpRequestContext* request) {
    for (auto& [name, items] : request->postItems)
        for (PostItem& item : items)
            if (item.fd >= 0) {
                platform::closeFile(item.fd);
                item.fd = -1;
            }
}

void removeUploadFiles(HttpRequestContext* request) {
    closeUploadFiles(request);
    for (const std::string& path : request->uploadFiles)
        platform::removeFile(path.c_str());
    request->uploadFiles.clear();
}

} // namespace mrvm
