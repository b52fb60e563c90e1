// /HttpServlet, /HttpServletRequest, /ServletRequestItem,
// /RequestParseListener and /HttpServletResponse: the servlet's peer and the
// natives through which a servlet reads its request and builds its answer.
// Request and response objects hold a count on their records; once the
// daemon is done with a record its natives refuse with "request is closed!"
// or "response is closed!".
#include <microhttpd.h>

#include <cstring>

#include "natives/data/streams/merle_stream.h"
#include "natives/net/http/http_engine.h"
#include "natives/net/http/streamed_post.h"
#include "natives/net/inet_address.h"
#include "natives/net/net_classes.h"
#include "runtime/core/array.h"
#include "runtime/core/class.h"
#include "runtime/core/context.h"
#include "runtime/core/native_tables.h"
#include "runtime/core/runtime.h"
#include "runtime/core/support.h"

namespace mrvm {

// Defaults that merle subclasses override; each returns at once.
void httpServletDoGet(Context*, Value&, const ArgumentWindow&, Value&) {}
// An entry with an empty body leaves `result` as the caller set it, so a servlet that overrides
// doGet alone takes part in a POST without raising anything.
void httpServletDoPost(Context*, Value&, const ArgumentWindow&, Value&) {}
void httpServletOnOpen(Context*, Value&, const ArgumentWindow&, Value&) {}
void httpServletOnClose(Context*, Value&, const ArgumentWindow&, Value&) {}
void httpServletOnError(Context*, Value&, const ArgumentWindow&, Value&) {}
void httpServletOnMessage(Context*, Value&, const ArgumentWindow&, Value&) {}
void httpServletOnBinary(Context*, Value&, const ArgumentWindow&, Value&) {}
void requestParseListenerOnItemParsed(Context*, Value&, const ArgumentWindow&, Value&) {}
// Quillon's item callback: a servlet that does not override it takes no item.
void httpServletOnPostStream(Context*, Value&, const ArgumentWindow&, Value& result) { result.setBool(false); }

namespace {

constexpr const char* kParamInvalid = "param invalid";
constexpr const char* kKeyNull = "key is null";
constexpr const char* kValueNull = "value is null";
// Raised in one place, openRequest, so natives that go through it or through namedRequest refuse a
// finished request with the same text. openResponse does the same with the response text below.
constexpr const char* kRequestClosed = "request is closed!";
constexpr const char* kResponseClosed = "response is closed!";
constexpr const char* kInvalidHeader = "invalid header";

// An empty string_view may carry a null data pointer, so empty text is passed as the literal ""
// with length 0. The length goes along with the pointer, so the view needs no terminating NUL.
void setText(Value& result, std::string_view text) { result.setString(text.empty() ? "" : text.data(), text.size()); }

// A new /String[] of the texts in `result`.
void answerTexts(Context* context, const std::vector<std::string>& texts, Value& result) {
    // The ByteStrings are managed by hand: each is given its empty state before assign, and each
    // is destroyed after the newArray call whether or not the array was made. An early return
    // between those two loops would leak the texts.
    std::vector<ByteString> items(texts.size());
    for (size_t i = 0; i < texts.size(); i++) {
        items[i].initEmpty();
        items[i].assign(texts[i].data(), texts[i].size());
    }
    context->newArray(kTagString, items.data(), items.size(), result);
    for (ByteString& item : items)
        item.destroy();
    // When no array came back, `result` is made a null object, so callers get either an array or
    // null and need no check of their own.
    if (result.tag != kTagObject)
        setNullObject(result);
}

// ---------------------------------------------------------------------------
// /HttpServlet

// Tessar's flags are the engine's; 0 means an HTTP servlet.
uint32_t servletFlags(int32_t flags) { return flags == 0 ? kFlagServlet : static_cast<uint32_t>(flags); }

// Quillon's servlets all serve HTTP; its FLAG_LOGERROR is 1 and FLAG_POSTSTREAM 2.
uint32_t quillonServletFlags(int32_t flags) {
    // Starts from the HTTP flag and translates bit by bit, because the two programs number the
    // same flags the other way round. A script's 3 (1 + 2) becomes kFlagServlet with both
    // kFlagLogError and kFlagPostStream; 0 gives kFlagServlet alone, and so does 4, since bits
    // other than 1 and 2 are dropped.
    uint32_t engine = kFlagServlet;
    if (flags & 1)
        engine |= kFlagLogError;
    if (flags & 2)
        engine |= kFlagPostStream;
    return engine;
}

// HttpServlet(flags, pattern): `engineFlags` reads the flags in the program's numbering.
void constructPatternServlet(Context* context, Value& receiver, const ArgumentWindow& args, Value& result,
                             uint32_t (*engineFlags)(int32_t)) {
    // Null is tested ahead of checkString so that a missing pattern raises a null pointer
    // exception; a pattern that is present but does not compile raises an illegal argument
    // instead.
    if (isNullArgument(args, 1)) {
        context->throwNullPointer(nullptr);
        return;
    }
    int32_t flags;
    std::string_view pattern;
    if (!checkInt(context, args, 0, flags) || !checkString(context, args, 1, pattern))
        return;
    Value* cell = peerCellOf<XHttpServlet>(context, receiver);
    if (!cell)
        return;
    // The servlet stays private to this function until its pattern has compiled. On failure it is
    // deleted here and the peer cell is left untouched, so the finalizer has no dangling pointer
    // to find.
    auto* servlet = new XHttpServlet;
    servlet->flags = engineFlags(flags);
    // Keeps the number as the script gave it, beside the translated `flags`. In Quillon the two
    // differ: a script's 1 is kFlagLogError in the engine's flags.
    servlet->programFlags = static_cast<uint32_t>(flags);
    std::string error;
    bool tooManyGroups = false;
    // The compile reports its reason in `error` and `tooManyGroups`, but neither is passed on:
    // every failure reaches the script as "param invalid".
    if (!servlet->pattern.compile(std::string(pattern), error, tooManyGroups)) {
        delete servlet;
        context->throwIllegalArgument(kParamInvalid);
        return;
    }
    servlet->runtime = context->runtime;
    // Storing the pointer hands the servlet to the script object. From here httpServletFinalize is
    // what deletes it, so nothing after this line may fail and free it.
    cell->setLong(reinterpret_cast<int64_t>(servlet));
    result.assign(receiver);
}

// Tessar's numbers pass through servletFlags: 0 is replaced by kFlagServlet, while any other
// value, such as 6, reaches the engine unchanged.
MRVM_NATIVE(httpServletConstructPattern) { constructPatternServlet(context, receiver, args, result, servletFlags); }
MRVM_NATIVE(httpServletConstructPatternQuillon) {
    constructPatternServlet(context, receiver, args, result, quillonServletFlags);
}

// Builds a servlet from a status code in place of a pattern: `pattern` is not compiled and `flags`
// keeps its initial value. Both programs register this same constructor, as there are no flags to
// translate.
MRVM_NATIVE(httpServletConstructStatus) {
    int32_t code;
    if (!checkInt(context, args, 0, code))
        return;
    Value* cell = peerCellOf<XHttpServlet>(context, receiver);
    if (!cell)
        return;
    // Zero is refused before the servlet is allocated, so this path has nothing to free.
    if (code == 0) {
        context->throwIllegalArgument("param invalid code == 0");
        return;
    }
    auto* servlet = new XHttpServlet;
    servlet->statusCode = static_cast<uint32_t>(code);
    servlet->runtime = context->runtime;
    cell->setLong(reinterpret_cast<int64_t>(servlet));
    result.assign(receiver);
}

// takePeer moves the pointer out of the object into `servlet`, which starts as null; deleting a
// null pointer does nothing, so an object whose constructor failed needs no extra test.
MRVM_NATIVE(httpServletFinalize) {
    XHttpServlet* servlet = nullptr;
    if (takePeer(context, receiver, servlet))
        delete servlet;
}

// ---------------------------------------------------------------------------
// /HttpServletRequest

// The record of an open request; null with the exception raised.
HttpRequestContext* openRequest(Context* context, const Value& receiver) {
    // A request counts as open while its connection pointer is set. The record itself can outlive
    // the connection because the script object holds a count on it, hence the test on each call.
    // Null means an exception is pending or there is no record, and callers simply return.
    auto* request = peerOf<HttpRequestContext>(context, receiver);
    if (request && !request->connection.load()) {
        context->throwIllegalArgument(kRequestClosed);
        return nullptr;
    }
    return request;
}

// The name argument ("key is null" for none) and the open request.
HttpRequestContext* namedRequest(Context* context, const Value& receiver, const ArgumentWindow& args,
                                 std::string& name) {
    // The name is checked before the request, so a null name on a closed request raises "key is
    // null", not "request is closed!". It is copied into the caller's std::string, which gives the
    // map lookups a key and the daemon a NUL-terminated text.
    std::string_view text;
    if (!checkString(context, args, 0, text, kKeyNull))
        return nullptr;
    name = text;
    return openRequest(context, receiver);
}

MRVM_NATIVE(requestCannotInstance) { context->throwIllegalArgument("can not instance"); }

MRVM_NATIVE(requestGetClientAddress) {
    HttpRequestContext* request = openRequest(context, receiver);
    if (!request)
        return;
    // Both steps have to succeed: finding the client's IPv4 endpoint and making the address object
    // from it. If either fails the script gets null.
    platform::Ipv4Endpoint endpoint{};
    if (!request->clientEndpoint(endpoint) || !newInetAddress(context, endpoint, result))
        setNullObject(result);
}

MRVM_NATIVE(requestGetHeader) {
    std::string name;
    HttpRequestContext* request = namedRequest(context, receiver, args, name);
    if (!request)
        return;
    // The daemon's function takes a C string, which is why the std::string copy from namedRequest
    // is used and not the argument's view. A header that is not found answers null, so a script
    // can tell it from one with empty text.
    const char* value = MHD_lookup_connection_value(request->connection.load(), MHD_HEADER_KIND, name.c_str());
    if (value)
        setText(result, value);
    else
        setNullObject(result);
}

// Reads the same `cookies` map that responseSetCookie writes through the response's request, so a
// servlet sees a cookie it has set earlier in the same exchange. A name without a value answers
// empty text, where getHeader would answer null.
MRVM_NATIVE(requestGetCookie) {
    std::string name;
    HttpRequestContext* request = namedRequest(context, receiver, args, name);
    if (request)
        setText(result, request->cookies[name]);
}

MRVM_NATIVE(requestGetSession) {
    std::string name;
    HttpRequestContext* request = namedRequest(context, receiver, args, name);
    if (!request)
        return;
    // Null is put in place first, so the early return for a request without a session already has
    // its answer.
    setNullObject(result);
    Session* session = request->session();
    if (!session)
        return;
    session->getAttribute(name, result);
    // The pointer from session() comes with a hold that has to be given back after use. The
    // attribute is read before the release, because the session may go away once the hold is
    // dropped.
    session->release();
}

// Stores one attribute under the given name. Without a session the call returns quietly, raising
// nothing and storing nothing. The release at the end pairs with session(), as in
// requestGetSession.
MRVM_NATIVE(requestSetSession) {
    std::string name;
    HttpRequestContext* request = namedRequest(context, receiver, args, name);
    if (!request)
        return;
    Session* session = request->session();
    if (!session)
        return;
    session->setAttribute(name, argumentOrEmpty(args, 1));
    session->release();
}

// Uses find so that asking for an unknown name does not add it to the map. A name with an empty
// list is treated as absent, so a non-null answer has at least one item and callers may take
// front(). The pointer refers into the request's own map, so it is good only while that map is
// left alone.
const std::vector<PostItem>* postItemsOf(HttpRequestContext* request, const std::string& name) {
    auto found = request->postItems.find(name);
    return found == request->postItems.end() || found->second.empty() ? nullptr : &found->second;
}

MRVM_NATIVE(requestGetParam) {
    std::string name;
    HttpRequestContext* request = namedRequest(context, receiver, args, name);
    if (!request)
        return;
    // Takes the first item when a name was posted more than once: with the items "1" and "2" under
    // one name, getParam answers "1" and getParams answers both.
    if (const std::vector<PostItem>* items = postItemsOf(request, name))
        setText(result, items->front().content);
    else
        setNullObject(result);
}

// The peer of a /ServletRequestItem: the five texts of one item.
struct ItemCopy {
    // The order is fixed by the initializer in requestGetParameter and by the index each item
    // native passes: 0 name, 1 content type, 2 content, 3 file name, 4 local path. Change the two
    // sides together.
    std::string texts[5];
};

// Answers an array of /ServletRequestItem objects, one for each item of the name. Each gets its
// own ItemCopy, so its texts stay readable after the request is closed and its record freed.
MRVM_NATIVE(requestGetParameter) {
    std::string name;
    HttpRequestContext* request = namedRequest(context, receiver, args, name);
    if (!request)
        return;
    const std::vector<PostItem>* items = postItemsOf(request, name);
    Class* type = context->runtime->findClassByName("/ServletRequestItem", std::strlen("/ServletRequestItem"));
    // No array is made when the name has no items or the class is not found. These cases and a
    // failed init share the null answer below; in the last one the array already exists and its
    // external hold has to be dropped.
    Array* array = items && type ? context->runtime->newArray() : nullptr;
    if (!array || !array->init(context, kTagObject, static_cast<int64_t>(items->size()), type)) {
        if (array)
            array->dropExternal();
        setNullObject(result);
        return;
    }
    for (size_t i = 0; i < items->size(); i++) {
        const PostItem& item = (*items)[i];
        // The copy belongs to this loop until newObjectOwningPeer has produced an object. If it
        // has not, the copy is deleted here and that array slot is left unset, while the remaining
        // items are still processed.
        auto* copy = new ItemCopy{{item.name, item.contentType, item.content, item.fileName, item.localPath}};
        Value element;
        element.initEmpty();
        newObjectOwningPeer(context, type, copy, element);
        if (element.tag == kTagObject && element.payload.object)
            array->setElement(context, static_cast<int64_t>(i), element);
        else
            delete copy;
        // Gives up the local hold on the new object. A stored element stays alive through the
        // array.
        element.clear();
    }
    // `result` takes its hold before the external one from newArray is dropped. In the opposite
    // order the array could be freed before the script received it.
    result.setObject(array);
    array->dropExternal();
}

MRVM_NATIVE(requestGetParams) {
    std::string name;
    HttpRequestContext* request = namedRequest(context, receiver, args, name);
    if (!request)
        return;
    const std::vector<PostItem>* items = postItemsOf(request, name);
    // An absent name answers null, not an empty array, so a script has to test for null before it
    // reads the length.
    if (!items) {
        setNullObject(result);
        return;
    }
    // Collects the content of every item in posting-list order. An uploaded file's item is
    // included too, as nothing here looks at localPath; answerFileField is the one that filters by
    // it.
    std::vector<std::string> texts;
    for (const PostItem& item : *items)
        texts.push_back(item.content);
    answerTexts(context, texts, result);
}

MRVM_NATIVE(requestGetParamKeys) {
    HttpRequestContext* request = openRequest(context, receiver);
    if (!request)
        return;
    if (request->postItems.empty()) {
        setNullObject(result);
        return;
    }
    // Each name is listed once however many items it has, in the order in which the map is walked.
    // That order need not be the one in which the client sent them.
    std::vector<std::string> keys;
    for (const auto& [name, items] : request->postItems)
        keys.push_back(name);
    answerTexts(context, keys, result);
}

MRVM_NATIVE(requestGetArg) {
    std::string name;
    HttpRequestContext* request = namedRequest(context, receiver, args, name);
    if (!request)
        return;
    // The single-value form of requestGetArgs: it takes the first value of a repeated name, and
    // null stands for a name that argValues does not know.
    if (const std::vector<std::string>* values = request->argValues(name))
        setText(result, values->front());
    else
        setNullObject(result);
}

MRVM_NATIVE(requestGetArgs) {
    std::string name;
    HttpRequestContext* request = namedRequest(context, receiver, args, name);
    if (!request)
        return;
    if (const std::vector<std::string>* values = request->argValues(name))
        answerTexts(context, *values, result);
    else
        setNullObject(result);
}

MRVM_NATIVE(requestGetArgKeys) {
    HttpRequestContext* request = openRequest(context, receiver);
    if (!request)
        return;
    if (request->args.empty()) {
        setNullObject(result);
        return;
    }
    std::vector<std::string> keys;
    for (const auto& [name, values] : request->args)
        keys.push_back(name);
    answerTexts(context, keys, result);
}

// The local paths or file names of the uploaded files among the items of a name.
void answerFileField(Context* context, const Value& receiver, const ArgumentWindow& args, Value& result,
                     std::string PostItem::*field) {
    // `field` picks which text of each item is returned, so one loop serves getLocalFilepath and
    // getFileName. Both skip items without a local path, so entry i of one array and entry i of
    // the other describe the same upload.
    std::string name;
    HttpRequestContext* request = namedRequest(context, receiver, args, name);
    if (!request)
        return;
    const std::vector<PostItem>* items = postItemsOf(request, name);
    // Two empty cases differ: a name without items answers null, while a name whose items are all
    // plain fields goes on to answerTexts with no texts. With one plain field and one upload under
    // the name, the answer has one entry.
    if (!items) {
        setNullObject(result);
        return;
    }
    std::vector<std::string> texts;
    for (const PostItem& item : *items)
        if (!item.localPath.empty())
            texts.push_back(item.*field);
    answerTexts(context, texts, result);
}

MRVM_NATIVE(requestGetLocalFilepath) { answerFileField(context, receiver, args, result, &PostItem::localPath); }
MRVM_NATIVE(requestGetFileName) { answerFileField(context, receiver, args, result, &PostItem::fileName); }

MRVM_NATIVE(requestGetWebsite) {
    HttpRequestContext* request = openRequest(context, receiver);
    if (!request)
        return;
    // The site outlives single requests and is shared between them, so its script object is read
    // and copied into `result` under objectLock. The lock is held until the function returns,
    // which covers the tag test and the assign together.
    std::lock_guard<std::mutex> guard(request->site->objectLock);
    if (request->site->websiteObject.tag == kTagObject)
        result.assign(request->site->websiteObject);
    else
        setNullObject(result);
}

// The URL, host or method text of the request.
void answerRequestText(Context* context, const Value& receiver, Value& result, std::string HttpRequestContext::*field) {
    // The member pointer selects the text, so the four natives below share one open check. With a
    // closed request the exception is already raised and `result` is left alone.
    if (HttpRequestContext* request = openRequest(context, receiver))
        setText(result, request->*field);
}

MRVM_NATIVE(requestGetUrl) { answerRequestText(context, receiver, result, &HttpRequestContext::url); }
MRVM_NATIVE(requestGetHost) { answerRequestText(context, receiver, result, &HttpRequestContext::host); }
MRVM_NATIVE(requestGetMethod) { answerRequestText(context, receiver, result, &HttpRequestContext::method); }
// Answers the same `host` text as getHost; the two names differ only for the script.
MRVM_NATIVE(requestGetServerName) { answerRequestText(context, receiver, result, &HttpRequestContext::host); }

// Goes through reqData() to reach the holder of the value. Calling it without an argument stores
// an empty value, which getUserData then reports as null.
MRVM_NATIVE(requestSetUserData) {
    if (HttpRequestContext* request = openRequest(context, receiver))
        request->reqData()->userValue.assign(argumentOrEmpty(args, 0));
}

MRVM_NATIVE(requestGetUserData) {
    HttpRequestContext* request = openRequest(context, receiver);
    if (!request)
        return;
    // Looks at `userData` directly and not through reqData(), so a request that has had nothing
    // stored is answered with null from the pointer test alone.
    if (request->userData && request->userData->userValue.tag != kTagEmpty)
        result.assign(request->userData->userValue);
    else
        setNullObject(result);
}

MRVM_NATIVE(requestGetServerPort) {
    // A request without a server answers port 0, which start() refuses as a port, so it cannot be
    // mistaken for a real one.
    if (HttpRequestContext* request = openRequest(context, receiver))
        result.setInt(request->server ? request->server->port.load() : 0);
}

// The query of the target as the client sent it, from its '?' on.
MRVM_NATIVE(requestGetQueryString) {
    HttpRequestContext* request = openRequest(context, receiver);
    if (!request)
        return;
    // Searches `target`, not `url`. The question mark is part of the answer: "/a?x=1" gives
    // "?x=1", and "/a?" gives "?". A target without one answers null, which sets it apart from an
    // empty query.
    size_t mark = request->target.find('?');
    if (mark == std::string::npos)
        setNullObject(result);
    else
        setText(result, std::string_view(request->target).substr(mark));
}

MRVM_NATIVE(requestGetScheme) {
    HttpRequestContext* request = openRequest(context, receiver);
    if (!request)
        return;
    size_t mark = request->url.find("://");
    setText(result, mark == std::string::npos ? std::string_view() : std::string_view(request->url).substr(0, mark));
}

// The range check of the body natives; false with the exception raised.
bool checkBodyRange(Context* context, const ArgumentWindow& args) {
    // Expects the array as argument 0, the offset as 1 and the length as 2. requestReadPostData,
    // requestParsePostedData and writeBytes all rely on this layout.
    int32_t offset;
    int32_t length;
    if (!checkInt(context, args, 1, offset) || !checkInt(context, args, 2, length))
        return false;
    // Negative numbers have to be caught before the casts below, since -1 as uint64_t becomes
    // 18446744073709551615. The object is looked up just for the exception and may be null when
    // the argument is not an object.
    if (offset < 0 || length < 0) {
        Object* object = argumentOrEmpty(args, 0).tag == kTagObject
                             ? asObject(argumentOrEmpty(args, 0).payload.object) : nullptr;
        context->throwArrayRange(object, static_cast<uint64_t>(offset), static_cast<uint64_t>(length));
        return false;
    }
    return checkArrayRange(context, argumentOrEmpty(args, 0), static_cast<uint64_t>(offset),
                           static_cast<uint64_t>(length)) != nullptr;
}

// Reads a streamed body; a short count means the body ended.
MRVM_NATIVE(requestReadPostData) {
    HttpRequestContext* request = openRequest(context, receiver);
    if (!request || !checkBodyRange(context, args))
        return;
    int32_t offset = 0;
    int32_t length = 0;
    // The results of these two calls are ignored because checkBodyRange has just passed the same
    // arguments. The array is fetched again as that function reports only success or failure.
    checkInt(context, args, 1, offset);
    checkInt(context, args, 2, length);
    Array* buffer = checkArrayRange(context, argumentOrEmpty(args, 0), static_cast<uint64_t>(offset),
                                    static_cast<uint64_t>(length));
    if (!buffer)
        return;
    // The offset is in elements while the pointer arithmetic below is in bytes, and the two agree
    // only for one-byte elements. With four-byte elements, offset 3 would land at byte 3 and not
    // at byte 12, so such arrays get the answer 0 and are not written to.
    if (rawElementSize(buffer->elementType()) != 1) {
        result.setInt(0);
        return;
    }
    char* out = static_cast<char*>(buffer->storage) + offset;
    result.setInt(static_cast<int32_t>(readStreamedBody(request, out, static_cast<size_t>(length))));
}

MRVM_NATIVE(requestSetOnParseListener) {
    HttpRequestContext* request = openRequest(context, receiver);
    if (!request)
        return;
    // A new listener replaces the earlier one. The request record keeps it until it is replaced or
    // until requestFinalize clears it.
    request->parseListener.assign(argumentOrEmpty(args, 0));
    result.setBool(true);
}

// Feeds body bytes to the processor of a streamed form body; its items
// reach the parse listener before the answer. Only byte arrays are fed.
MRVM_NATIVE(requestParsePostedData) {
    HttpRequestContext* request = openRequest(context, receiver);
    if (!request || !checkBodyRange(context, args))
        return;
    int32_t offset = 0;
    int32_t length = 0;
    checkInt(context, args, 1, offset);
    checkInt(context, args, 2, length);
    Array* buffer = checkArrayRange(context, argumentOrEmpty(args, 0), static_cast<uint64_t>(offset),
                                    static_cast<uint64_t>(length));
    if (!buffer)
        return;
    // For an array of wider elements the offset is dropped and the length becomes 0, so no bytes
    // are fed. The parser is still called, and its answer is still what the script receives.
    bool byteArray = rawElementSize(buffer->elementType()) == 1;
    const char* data = static_cast<const char*>(buffer->storage) + (byteArray ? offset : 0);
    result.setBool(parseStreamedBody(request, data, byteArray ? static_cast<size_t>(length) : 0));
}

MRVM_NATIVE(requestSetSessionId) {
    if (isNullArgument(args, 0)) {
        context->throwNullPointer(nullptr);
        return;
    }
    std::string_view id;
    if (!checkString(context, args, 0, id))
        return;
    auto* request = peerOf<HttpRequestContext>(context, receiver);
    if (!request)
        return;
    // The id has to be 1 to 128 bytes long and usable as a cookie value, since it is what the
    // client will send back. A text of 129 bytes gets false; only null or a non-text argument
    // raises an exception.
    bool valid = !id.empty() && id.size() <= 128 && isCookieValue(id);
    if (!valid || !request->site) {
        result.setBool(false);
        return;
    }
    // Renames the existing session in the site's table, so its attributes stay with it. newSession
    // is set only when the rename worked, because the client still holds the old id and has to be
    // told the new one.
    bool renamed = request->site->sessions.rename(request->sessionId, std::string(id), wallClockMs());
    if (renamed)
        request->newSession = 1;
    result.setBool(renamed);
}

// Clears the listener before giving up the script object's count. The release may not be the last
// one, and without the clear a record held elsewhere would keep the listener's script object
// alive.
MRVM_NATIVE(requestFinalize) {
    HttpRequestContext* request = nullptr;
    if (takePeer(context, receiver, request) && request) {
        request->parseListener.clear();
        request->release();
    }
}

// ---------------------------------------------------------------------------
// /ServletRequestItem

void answerItemText(Context* context, const Value& receiver, Value& result, int which) {
    // `which` indexes ItemCopy::texts and has to be 0 to 4; the five natives below pass constants,
    // so there is no range check. No open check is needed either, as the copy does not depend on
    // the request.
    if (auto* copy = peerOf<ItemCopy>(context, receiver))
        setText(result, copy->texts[which]);
}

MRVM_NATIVE(itemGetName) { answerItemText(context, receiver, result, 0); }
MRVM_NATIVE(itemGetContentType) { answerItemText(context, receiver, result, 1); }
MRVM_NATIVE(itemGetContent) { answerItemText(context, receiver, result, 2); }
MRVM_NATIVE(itemGetFileName) { answerItemText(context, receiver, result, 3); }
MRVM_NATIVE(itemGetLocalPath) { answerItemText(context, receiver, result, 4); }

MRVM_NATIVE(itemFinalize) {
    ItemCopy* copy = nullptr;
    if (takePeer(context, receiver, copy))
        delete copy;
}

// ---------------------------------------------------------------------------
// /HttpServletResponse

HttpResponseContext* openResponse(Context* context, const Value& receiver) {
    // The counterpart of openRequest, with an `open` flag in place of a connection pointer. The
    // record may still exist after the daemon is done with it, so holding a valid pointer does not
    // mean that the answer can still be changed.
    auto* response = peerOf<HttpResponseContext>(context, receiver);
    if (response && !response->open.load()) {
        context->throwIllegalArgument(kResponseClosed);
        return nullptr;
    }
    return response;
}

// CR and LF would end the header line early: the value "a\r\nb" would put "b" on a line of its
// own. NUL would cut the text short in a C string. The explicit length 3 matters, because without
// it the view would stop at the NUL and search for the first two characters only.
bool isHeaderText(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// Both texts of a header; null with the exception raised.
HttpResponseContext* headerResponse(Context* context, const Value& receiver, std::string_view name,
                                    std::string_view value) {
    HttpResponseContext* response = openResponse(context, receiver);
    // Tests `response` first so that a closed response raises its own exception and no second one
    // on top. An empty name is refused; an empty value passes this check.
    if (response && (name.empty() || !isHeaderText(name) || !isHeaderText(value))) {
        context->throwIllegalArgument(kInvalidHeader);
        return nullptr;
    }
    return response;
}

// Adds the header when the daemon would take it; "invalid header" otherwise.
bool addHeader(Context* context, HttpResponseContext* response, const std::string& name, const std::string& value) {
    // A second test after headerResponse: that one looks at the characters, this one asks whether
    // the daemon would take the pair. Testing now lets the servlet see the exception, where a
    // refusal while the answer is being sent would come too late for it.
    if (!daemonAcceptsHeader(name, value)) {
        context->throwIllegalArgument(kInvalidHeader);
        return false;
    }
    // Appends without looking for an earlier header of that name, so addHeader called twice sends
    // both. responseSetHeader is the one that replaces.
    response->headers.emplace_back(name, value);
    return true;
}

MRVM_NATIVE(responseCannotInstance) { context->throwIllegalArgument("can not instance"); }

MRVM_NATIVE(responsePrint) {
    if (isNullArgument(args, 0)) {
        context->throwNullPointer(nullptr);
        return;
    }
    std::string_view text;
    if (!checkString(context, args, 0, text))
        return;
    // Text is collected in `body`, so several print and write calls build one answer in the order
    // they are made. Empty text changes nothing.
    if (HttpResponseContext* response = openResponse(context, receiver))
        response->body.append(text);
}

// write(bytes, offset, length). A null array does nothing, or raises
// `nullArrayText` when one is given (Quillon's).
void writeBytes(Context* context, const Value& receiver, const ArgumentWindow& args, const char* nullArrayText) {
    HttpResponseContext* response = openResponse(context, receiver);
    if (!response)
        return;
    // The closed check has already run, so a null array on a closed response raises "response is
    // closed!" in both programs. On an open one Tessar's write returns quietly and Quillon's
    // raises its text.
    if (isNullArgument(args, 0)) {
        if (nullArrayText)
            context->throwIllegalArgument(nullArrayText);
        return;
    }
    if (!checkBodyRange(context, args))
        return;
    int32_t offset = 0;
    int32_t length = 0;
    // The range check has already read both numbers and confirmed that argument 0 is an array
    // covering them, so the conversions are not tested again and the cast to Array is justified.
    valueToInt(argumentOrEmpty(args, 1), offset);
    valueToInt(argumentOrEmpty(args, 2), length);
    auto* array = static_cast<Array*>(asObject(argumentOrEmpty(args, 0).payload.object));
    // A zero length is skipped, so the storage pointer of an empty array is not used in pointer
    // arithmetic.
    if (length > 0)
        response->body.append(static_cast<const char*>(array->storage) + offset, static_cast<size_t>(length));
}

MRVM_NATIVE(responseWrite) { writeBytes(context, receiver, args, nullptr); }
MRVM_NATIVE(responseWriteQuillon) { writeBytes(context, receiver, args, "canot create stream"); }

MRVM_NATIVE(responseSetOutputStream) {
    if (isNullArgument(args, 0)) {
        context->throwIllegalArgument("stream is null");
        return;
    }
    HttpResponseContext* response = openResponse(context, receiver);
    if (!response)
        return;
    // The wrapper holds the script's stream object, so the stream stays alive after the servlet
    // has returned. It is then handed to the response, and nothing here deletes it.
    auto* stream = new StdStream;
    stream->object.assign(argumentOrEmpty(args, 0));
    stream->runtime = context->runtime;
    response->setOutputStream(stream);
}

// Statuses outside 200-599 would leave the connection unanswered or broken.
MRVM_NATIVE(responseSetResponseCode) {
    int32_t code;
    if (!checkInt(context, args, 0, code))
        return;
    HttpResponseContext* response = openResponse(context, receiver);
    if (!response)
        return;
    // Both ends are accepted: 200 and 599 pass, 199 and 600 raise. The earlier status stays in
    // place when a code is refused.
    if (code < 200 || code > 599) {
        context->throwIllegalArgument("invalid status code");
        return;
    }
    response->status = static_cast<uint32_t>(code);
}

MRVM_NATIVE(responseSetCookie) {
    std::string_view name;
    std::string_view value;
    if (!checkString(context, args, 0, name, kKeyNull))
        return;
    // A null value is allowed and leaves `value` as the empty view, so it sets a cookie with empty
    // text. A null name, by contrast, raises "key is null".
    if (!isNullArgument(args, 1) && !checkString(context, args, 1, value))
        return;
    HttpResponseContext* response = openResponse(context, receiver);
    if (!response)
        return;
    if (!isCookieName(name) || !isCookieValue(value)) {
        context->throwIllegalArgument("invalid cookie");
        return;
    }
    HttpRequestContext* request = response->request;
    // The site's session cookie is managed by the engine, so a servlet's attempt to set it by name
    // is ignored without an exception. The same quiet return covers a response that has no
    // request.
    if (!request || (request->site && name == request->site->cookieName()))
        return;
    // Stored on the request, not among the response's headers. A second call with the same name
    // replaces the first value.
    request->cookies[std::string(name)] = std::string(value);
}

MRVM_NATIVE(responseAddHeader) {
    std::string_view name;
    std::string_view value;
    if (!checkString(context, args, 0, name, kKeyNull) || !checkString(context, args, 1, value, kValueNull))
        return;
    if (HttpResponseContext* response = headerResponse(context, receiver, name, value))
        addHeader(context, response, std::string(name), std::string(value));
}

MRVM_NATIVE(responseSetHeader) {
    std::string_view name;
    std::string_view value;
    constexpr const char* kKeyOrValueNull = "key or value is null";
    if (!checkString(context, args, 0, name, kKeyOrValueNull) || !checkString(context, args, 1, value, kKeyOrValueNull))
        return;
    HttpResponseContext* response = headerResponse(context, receiver, name, value);
    if (!response)
        return;
    std::string key(name);
    std::string text(value);
    // Tested before anything is erased, so a header the daemon would refuse leaves the existing
    // ones as they were. addHeader repeats the test further down, where it has the same pair and
    // passes.
    if (!daemonAcceptsHeader(key, text)) {
        context->throwIllegalArgument(kInvalidHeader);
        return;
    }
    // Header names are compared without regard to case, so setting "content-type" removes
    // "Content-Type". The sizes are compared first because strncasecmp looks at key.size() bytes
    // only: "Content" would otherwise match "Content-Type". All earlier entries of the name go,
    // not just the first.
    std::erase_if(response->headers, [&key](const auto& header) {
        return header.first.size() == key.size() && strncasecmp(header.first.data(), key.data(), key.size()) == 0;
    });
    addHeader(context, response, std::string(name), std::string(value));
}

MRVM_NATIVE(responseSetContentType) {
    std::string_view value;
    if (!checkString(context, args, 0, value, kValueNull))
        return;
    // The name is the daemon's own constant, so in practice the checks in headerResponse and
    // addHeader concern the value.
    if (HttpResponseContext* response = headerResponse(context, receiver, MHD_HTTP_HEADER_CONTENT_TYPE, value))
        addHeader(context, response, MHD_HTTP_HEADER_CONTENT_TYPE, std::string(value));
}

MRVM_NATIVE(responseSetSessionParam) {
    std::string_view text;
    // Null is accepted and leaves `text` empty, which clears parameters set earlier.
    if (!isNullArgument(args, 0) && !checkString(context, args, 0, text))
        return;
    if (HttpResponseContext* response = openResponse(context, receiver))
        response->cookieParams = text;
}

// Gives up the script object's count and does not delete the record, which the daemon may still be
// using to send the answer.
MRVM_NATIVE(responseFinalize) {
    HttpResponseContext* response = nullptr;
    if (takePeer(context, receiver, response) && response)
        response->release();
}

// ---------------------------------------------------------------------------
// Registration

constexpr uint16_t kFinalizer = kNativeFinalizer;

constexpr const char* kHttpServletFields[] = {"internalhandle"};
constexpr NativeMethodSpec kHttpServletEntries[] = {
    {"HttpServlet.HttpServlet(/int,/String)", httpServletConstructPattern, 0},  // I0
    {"HttpServlet.HttpServlet(/int)", httpServletConstructStatus, 0},  // I1
    {"HttpServlet.doGet", httpServletDoGet, 0},  // I2
    {"HttpServlet.doPost", httpServletDoPost, 0},  // I3
    {"HttpServlet.onOpen", httpServletOnOpen, 0},  // I4
    {"HttpServlet.onClose", httpServletOnClose, 0},  // I5
    {"HttpServlet.onError", httpServletOnError, 0},  // I6
    {"HttpServlet.onMessage", httpServletOnMessage, 0},  // I7
    {"HttpServlet.onBinary", httpServletOnBinary, 0},  // I8
    {"HttpServlet.finalize", httpServletFinalize, kFinalizer},  // I9
};
// Each flag is one bit, so they can be added: 6 is an HTTP servlet that logs errors. Tessar's
// constructor passes them on unchanged, so these values have to stay equal to the engine's.
constexpr NativeConstantSpec kHttpServletConstants[] = {
    intConstant("FLAG_POSTSTREAM", 1),
    intConstant("FLAG_LOGERROR", 2),
    intConstant("FLAG_SERVLET", 4),
    intConstant("FLAG_WEBSOCKETLET", 8),
};

constexpr const char* kHttpServletRequestFields[] = {"handle"};
// The constructor entry raises an exception, so scripts cannot make a request themselves; it can
// only be handed to them. The field name here is "handle", unlike the "internalhandle" of the
// other classes with a peer in this group.
constexpr NativeMethodSpec kHttpServletRequestEntries[] = {
    {"HttpServletRequest.HttpServletRequest", requestCannotInstance, 0},  // I0
    {"HttpServletRequest.getClientAddress", requestGetClientAddress, 0},  // I1
    {"HttpServletRequest.getHeader", requestGetHeader, 0},  // I2
    {"HttpServletRequest.getCookie", requestGetCookie, 0},  // I3
    {"HttpServletRequest.getSession", requestGetSession, 0},  // I4
    {"HttpServletRequest.setSession", requestSetSession, 0},  // I5
    {"HttpServletRequest.getParam", requestGetParam, 0},  // I6
    {"HttpServletRequest.getParameter", requestGetParameter, 0},  // I7
    {"HttpServletRequest.getParams", requestGetParams, 0},  // I8
    {"HttpServletRequest.getParamKeys", requestGetParamKeys, 0},  // I9
    {"HttpServletRequest.getArg", requestGetArg, 0},  // I10
    {"HttpServletRequest.getArgs", requestGetArgs, 0},  // I11
    {"HttpServletRequest.getArgKeys", requestGetArgKeys, 0},  // I12
    {"HttpServletRequest.getLocalFilepath", requestGetLocalFilepath, 0},  // I13
    {"HttpServletRequest.getFileName", requestGetFileName, 0},  // I14
    {"HttpServletRequest.getWebsite", requestGetWebsite, 0},  // I15
    {"HttpServletRequest.getUrl", requestGetUrl, 0},  // I16
    {"HttpServletRequest.getHost", requestGetHost, 0},  // I17
    {"HttpServletRequest.getMethod", requestGetMethod, 0},  // I18
    {"HttpServletRequest.setUserData", requestSetUserData, 0},  // I19
    {"HttpServletRequest.getUserData", requestGetUserData, 0},  // I20
    {"HttpServletRequest.getServerName", requestGetServerName, 0},  // I21
    {"HttpServletRequest.getServerPort", requestGetServerPort, 0},  // I22
    {"HttpServletRequest.getQueryString", requestGetQueryString, 0},  // I23
    {"HttpServletRequest.getScheme", requestGetScheme, 0},  // I24
    {"HttpServletRequest.readPostData", requestReadPostData, 0},  // I25
    {"HttpServletRequest.setOnParseListener", requestSetOnParseListener, 0},  // I26
    {"HttpServletRequest.parsePostedData", requestParsePostedData, 0},  // I27
    {"HttpServletRequest.setSessionId", requestSetSessionId, 0},  // I28
    {"HttpServletRequest.finalize", requestFinalize, kFinalizer},  // I29
};

constexpr const char* kHttpServletResponseFields[] = {"internalhandle"};
constexpr NativeMethodSpec kHttpServletResponseEntries[] = {
    {"HttpServletResponse.HttpServletResponse", responseCannotInstance, 0},  // I0
    {"HttpServletResponse.print", responsePrint, 0},  // I1
    {"HttpServletResponse.write", responseWrite, 0},  // I2
    {"HttpServletResponse.setOutputStream", responseSetOutputStream, 0},  // I3
    {"HttpServletResponse.setResponseCode", responseSetResponseCode, 0},  // I4
    {"HttpServletResponse.setCookie", responseSetCookie, 0},  // I5
    {"HttpServletResponse.addHeader", responseAddHeader, 0},  // I6
    {"HttpServletResponse.setHeader", responseSetHeader, 0},  // I7
    {"HttpServletResponse.setContentType", responseSetContentType, 0},  // I8
    {"HttpServletResponse.setSessionParam", responseSetSessionParam, 0},  // I9
    {"HttpServletResponse.finalize", responseFinalize, kFinalizer},  // I10
};
// SC_CONTINUE and SC_SWITCHING_PROTOCOLS are defined for scripts although responseSetResponseCode
// refuses values below 200. SC_MOVED_TEMPORARILY and SC_FOUND are two names for 302.
constexpr NativeConstantSpec kHttpServletResponseConstants[] = {
    intConstant("SC_CONTINUE", 100),
    intConstant("SC_SWITCHING_PROTOCOLS", 101),
    intConstant("SC_OK", 200),
    intConstant("SC_CREATED", 201),
    intConstant("SC_ACCEPTED", 202),
    intConstant("SC_NON_AUTHORITATIVE_INFORMATION", 203),
    intConstant("SC_NO_CONTENT", 204),
    intConstant("SC_RESET_CONTENT", 205),
    intConstant("SC_PARTIAL_CONTENT", 206),
    intConstant("SC_MULTIPLE_CHOICES", 300),
    intConstant("SC_MOVED_PERMANENTLY", 301),
    intConstant("SC_MOVED_TEMPORARILY", 302),
    intConstant("SC_FOUND", 302),
    intConstant("SC_SEE_OTHER", 303),
    intConstant("SC_NOT_MODIFIED", 304),
    intConstant("SC_USE_PROXY", 305),
    intConstant("SC_TEMPORARY_REDIRECT", 307),
    intConstant("SC_BAD_REQUEST", 400),
    intConstant("SC_UNAUTHORIZED", 401),
    intConstant("SC_PAYMENT_REQUIRED", 402),
    intConstant("SC_FORBIDDEN", 403),
    intConstant("SC_NOT_FOUND", 404),
    intConstant("SC_METHOD_NOT_ALLOWED", 405),
    intConstant("SC_NOT_ACCEPTABLE", 406),
    intConstant("SC_PROXY_AUTHENTICATION_REQUIRED", 407),
    intConstant("SC_REQUEST_TIMEOUT", 408),
    intConstant("SC_CONFLICT", 409),
    intConstant("SC_GONE", 410),
    intConstant("SC_LENGTH_REQUIRED", 411),
    intConstant("SC_PRECONDITION_FAILED", 412),
    intConstant("SC_REQUEST_ENTITY_TOO_LARGE", 413),
    intConstant("SC_REQUEST_URI_TOO_LONG", 414),
    intConstant("SC_UNSUPPORTED_MEDIA_TYPE", 415),
    intConstant("SC_REQUESTED_RANGE_NOT_SATISFIABLE", 416),
    intConstant("SC_EXPECTATION_FAILED", 417),
    intConstant("SC_INTERNAL_SERVER_ERROR", 500),
    intConstant("SC_NOT_IMPLEMENTED", 501),
    intConstant("SC_BAD_GATEWAY", 502),
    intConstant("SC_SERVICE_UNAVAILABLE", 503),
    intConstant("SC_GATEWAY_TIMEOUT", 504),
    intConstant("SC_HTTP_VERSION_NOT_SUPPORTED", 505),
};

constexpr const char* kServletRequestItemFields[] = {"internalhandle"};
// There is no constructor entry: the items come from requestGetParameter, which attaches an
// ItemCopy to each.
constexpr NativeMethodSpec kServletRequestItemEntries[] = {
    {"ServletRequestItem.getName", itemGetName, 0},  // I0
    {"ServletRequestItem.getContentType", itemGetContentType, 0},  // I1
    {"ServletRequestItem.getContent", itemGetContent, 0},  // I2
    {"ServletRequestItem.getFileName", itemGetFileName, 0},  // I3
    {"ServletRequestItem.getLocalPath", itemGetLocalPath, 0},  // I4
    {"ServletRequestItem.finalize", itemFinalize, kFinalizer},  // I5
};

constexpr NativeMethodSpec kRequestParseListenerEntries[] = {
    {"RequestParseListener.onItemParsed", requestParseListenerOnItemParsed, 0},  // I0
};

} // namespace

// `peerType` names the same record type that this class's natives pass to peerCellOf and takePeer.
// The two have to stay in step, as the cell itself holds just a number that is cast back to a
// pointer.
constinit const NativeClassEntries httpServletNatives = {
    .path = "/HttpServlet",
    .fields = kHttpServletFields,
    .entries = kHttpServletEntries,
    .constants = kHttpServletConstants,
    .peerType = &peerTypeOf<XHttpServlet>,
};

constinit const NativeClassEntries httpServletRequestNatives = {
    .path = "/HttpServletRequest",
    .fields = kHttpServletRequestFields,
    .entries = kHttpServletRequestEntries,
    .peerType = &peerTypeOf<HttpRequestContext>,
};

constinit const NativeClassEntries httpServletResponseNatives = {
    .path = "/HttpServletResponse",
    .fields = kHttpServletResponseFields,
    .entries = kHttpServletResponseEntries,
    .constants = kHttpServletResponseConstants,
    .peerType = &peerTypeOf<HttpResponseContext>,
};

constinit const NativeClassEntries servletRequestItemNatives = {
    .path = "/ServletRequestItem",
    .fields = kServletRequestItemFields,
    .entries = kServletRequestItemEntries,
    .peerType = &peerTypeOf<ItemCopy>,
};

// Listed without fields or a peer type, since the listener has no native record behind it; its one
// entry is the empty default that a script class overrides.
constinit const NativeClassEntries requestParseListenerNatives = {
    .path = "/RequestParseListener",
    .entries = kRequestParseListenerEntries,
};

// Quillon's servlet classes: /HttpServlet has one item callback where Tessar
// has the WebSocket callbacks, and two flags; the request and response have
// fewer natives and the response no constants.
namespace {

// The pattern constructor differs from Tessar's because the flags need translating; the status
// constructor, doGet, doPost and finalize are the same functions.
constexpr NativeMethodSpec kHttpServletEntriesQuillon[] = {
    {"HttpServlet.HttpServlet(/int,/String)", httpServletConstructPatternQuillon, 0},  // I0
    {"HttpServlet.HttpServlet(/int)", httpServletConstructStatus, 0},  // I1
    {"HttpServlet.doGet", httpServletDoGet, 0},  // I2
    {"HttpServlet.doPost", httpServletDoPost, 0},  // I3
    {"HttpServlet.onPostStream", httpServletOnPostStream, 0},  // I4
    {"HttpServlet.finalize", httpServletFinalize, kFinalizer},  // I5
};
// The same two names as Tessar's with their values swapped: 1 means logging here and a streamed
// post there. quillonServletFlags depends on these numbers, so change both together.
constexpr NativeConstantSpec kHttpServletConstantsQuillon[] = {
    intConstant("FLAG_LOGERROR", 1),
    intConstant("FLAG_POSTSTREAM", 2),
};
// Reuses Tessar's functions but leaves out getParameter, the server name, port, query string and
// scheme, the streamed-body natives and setSessionId. Positions shift as a result: getParams is I7
// here and I8 in Tessar's table.
constexpr NativeMethodSpec kHttpServletRequestEntriesQuillon[] = {
    {"HttpServletRequest.HttpServletRequest", requestCannotInstance, 0},  // I0
    {"HttpServletRequest.getClientAddress", requestGetClientAddress, 0},  // I1
    {"HttpServletRequest.getHeader", requestGetHeader, 0},  // I2
    {"HttpServletRequest.getCookie", requestGetCookie, 0},  // I3
    {"HttpServletRequest.getSession", requestGetSession, 0},  // I4
    {"HttpServletRequest.setSession", requestSetSession, 0},  // I5
    {"HttpServletRequest.getParam", requestGetParam, 0},  // I6
    {"HttpServletRequest.getParams", requestGetParams, 0},  // I7
    {"HttpServletRequest.getParamKeys", requestGetParamKeys, 0},  // I8
    {"HttpServletRequest.getArg", requestGetArg, 0},  // I9
    {"HttpServletRequest.getArgs", requestGetArgs, 0},  // I10
    {"HttpServletRequest.getArgKeys", requestGetArgKeys, 0},  // I11
    {"HttpServletRequest.getLocalFilepath", requestGetLocalFilepath, 0},  // I12
    {"HttpServletRequest.getFileName", requestGetFileName, 0},  // I13
    {"HttpServletRequest.getWebsite", requestGetWebsite, 0},  // I14
    {"HttpServletRequest.getUrl", requestGetUrl, 0},  // I15
    {"HttpServletRequest.getHost", requestGetHost, 0},  // I16
    {"HttpServletRequest.getMethod", requestGetMethod, 0},  // I17
    {"HttpServletRequest.setUserData", requestSetUserData, 0},  // I18
    {"HttpServletRequest.getUserData", requestGetUserData, 0},  // I19
    {"HttpServletRequest.finalize", requestFinalize, kFinalizer},  // I20
};
// Write is the one entry with a function of its own, for its exception on a null array. setHeader,
// setContentType and setSessionParam are absent, so a Quillon servlet sets its content type
// through addHeader.
constexpr NativeMethodSpec kHttpServletResponseEntriesQuillon[] = {
    {"HttpServletResponse.HttpServletResponse", responseCannotInstance, 0},  // I0
    {"HttpServletResponse.print", responsePrint, 0},  // I1
    {"HttpServletResponse.write", responseWriteQuillon, 0},  // I2
    {"HttpServletResponse.setOutputStream", responseSetOutputStream, 0},  // I3
    {"HttpServletResponse.setResponseCode", responseSetResponseCode, 0},  // I4
    {"HttpServletResponse.setCookie", responseSetCookie, 0},  // I5
    {"HttpServletResponse.addHeader", responseAddHeader, 0},  // I6
    {"HttpServletResponse.finalize", responseFinalize, kFinalizer},  // I7
};

} // namespace

constinit const NativeClassEntries httpServletNativesQuillon = {
    .path = "/HttpServlet",
    .entries = kHttpServletEntriesQuillon,
    .constants = kHttpServletConstantsQuillon,
    .peerType = &peerTypeOf<XHttpServlet>,
};

// Shares the path and the record type with Tessar's class but lists no fields, so that member
// keeps its default. The same holds for the other two Quillon classes here.
constinit const NativeClassEntries httpServletRequestNativesQuillon = {
    .path = "/HttpServletRequest",
    .entries = kHttpServletRequestEntriesQuillon,
    .peerType = &peerTypeOf<HttpRequestContext>,
};

constinit const NativeClassEntries httpServletResponseNativesQuillon = {
    .path = "/HttpServletResponse",
    .entries = kHttpServletResponseEntriesQuillon,
    .peerType = &peerTypeOf<HttpResponseContext>,
};

} // namespace mrvm
