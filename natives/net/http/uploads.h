// Parsed POST bodies: plain fields become items with their value, uploaded
// files go to new files of the site's temp folder that the request removes
// when it closes.
#pragma once

#include <microhttpd.h>

#include <string>

#include "natives/net/http/http_engine.h"

namespace mrvm {

// 16 characters of the upload-name alphabet, from the system's random source.
std::string uploadFileName();

// Creates a new file (mode 0600, never through a link, never an existing
// file) in `folder`; a name that exists already is drawn again. The file's
// descriptor, with `path` set to its runtime path text; -1 on failure.
int createUploadFile(const std::string& folder, std::string& path);

// Creates the site's temp folder, readable by the owner only.
bool makeUploadFolder(const std::string& folder);

// The post processor's iterator of a parsed body: a repeated plain field
// keeps its last value, files under one name accumulate; a servlet that
// takes items gets them instead. Always MHD_YES.
MHD_Result postItemIterator(void* cls, MHD_ValueKind kind, const char* key, const char* fileName,
                            const char* contentType, const char* transferEncoding, const char* data,
                            uint64_t offset, size_t size);

// Closes the file of every item still open (the body is complete).
void closeUploadFiles(HttpRequestContext* request);

// Closes and removes every file the request made.
void removeUploadFiles(HttpRequestContext* request);

} // namespace mrvm
