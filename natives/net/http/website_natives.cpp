// /Website: a site's servlets, directories, default pages, MIME types,
// header rules, cache limits and session settings. Structural changes stop
// once a server attaches the site; `enabled`, the cache and session
// settings may change at any time.
#include <cstring>

#include "natives/net/http/http_engine.h"
#include "natives/net/http/mime_table.h"
#include "natives/net/http/static_files.h"
#include "natives/net/net_classes.h"
#include "runtime/core/context.h"
#include "runtime/core/native_tables.h"
#include "runtime/core/support.h"

namespace mrvm {

namespace {

// An empty view may carry a null data pointer, so "" replaces it and setString is handed a real
// address with length 0.
void setText(Value& result, std::string_view text) { result.setString(text.empty() ? "" : text.data(), text.size()); }

// The text argument i; a null one raises /NullPointerException.
bool requiredText(Context* context, const ArgumentWindow& args, uint64_t i, std::string& out) {
    // The null test comes first, so a null argument raises its exception here, before checkString
    // looks at it. On false the callers return at once.
    if (isNullArgument(args, i)) {
        context->throwNullPointer(nullptr);
        return false;
    }
    std::string_view text;
    if (!checkString(context, args, i, text))
        return false;
    out = text;
    return true;
}

// The path with '\' separators, "." and ".." resolved.
std::string foldedPath(const std::string& path) {
    // cleanPath works on a ByteString, so the path goes through a temporary one, and its return
    // value serves as the length of the cleaned text. The result has to be copied out before
    // destroy().
    ByteString text{};
    text.initEmpty();
    text.assign(path.data(), path.size());
    uint64_t n = cleanPath(text, false);
    std::string folded(text.data ? text.data : "", n);
    text.destroy();
    return folded;
}

bool isSeparator(char c) { return c == '\\' || c == '/'; }

// Whether `path` lies under `root`: it begins with the root and continues
// with a separator, or ends there (an empty root holds everything).
bool underRoot(const std::string& path, const std::string& root, bool ignoreCase) {
    if (root.empty())
        return true;
    if (path.size() < root.size())
        return false;
    bool same = ignoreCase ? strncasecmp(path.data(), root.data(), root.size()) == 0
                           : path.compare(0, root.size(), root) == 0;
    if (!same)
        return false;
    // The character after the prefix decides: with root "\www", the paths "\www" and "\www\a" are
    // inside, while "\wwwroot\a" is not, since 'r' follows the prefix. A root that itself ends in
    // a separator has already matched it, so whatever comes next will do.
    return path.size() == root.size() || isSeparator(root.back()) || isSeparator(path[root.size()]);
}

constexpr std::string_view kScheme = "http://";

// The server base with a scheme prefix and a trailing '/'.
std::string baseUrl(std::string base) {
    // A scheme in any letter case is cut off and the lower-case one put in front at the end, so a
    // base gives the same result with or without it. mapServerPath appends to this form and
    // mapLocalPath strips it, so both rely on the closing slash.
    if (base.size() > 6 && strncasecmp(base.data(), kScheme.data(), kScheme.size()) == 0)
        base.erase(0, kScheme.size());
    if (base.empty() || base.back() != '/')
        base += '/';
    return std::string(kScheme) + base;
}

MRVM_NATIVE(websiteConstruct) {
    Value* cell = peerCellOf<XWebsite>(context, receiver);
    if (!cell)
        return;
    // The object's cell keeps the record's address as a 64-bit integer. From here on the object
    // owns the record, and websiteFinalize deletes it.
    cell->setLong(reinterpret_cast<int64_t>(new XWebsite));
    result.assign(receiver);
}

MRVM_NATIVE(websiteRegistryServlet) {
    if (!checkObject(context, args, 0))
        return;
    auto* site = peerOf<XWebsite>(context, receiver);
    if (!site)
        return;
    auto* servlet = peerOf<XHttpServlet>(context, argumentOrEmpty(args, 0));
    if (!servlet)
        return;
    for (XHttpServlet* present : site->servlets)
        if (present == servlet) {
            result.setBool(false);
            return;
        }
    if (site->attached) {
        result.setBool(false);
        return;
    }
    servlet->retainForSite(argumentOrEmpty(args, 0));
    site->servlets.push_back(servlet);
    result.setBool(true);
}

MRVM_NATIVE(websiteSetRootDirectory) {
    std::string path;
    if (!requiredText(context, args, 0, path))
        return;
    // Stored folded because mapServerPath and mapLocalPath compare it as a prefix with paths
    // folded the same way; a root kept with '/' or ".." would not match them.
    if (auto* site = peerOf<XWebsite>(context, receiver))
        site->rootDirectory = foldedPath(path);
}

MRVM_NATIVE(websiteGetRootDirectory) {
    if (auto* site = peerOf<XWebsite>(context, receiver))
        setText(result, site->rootDirectory);
}

MRVM_NATIVE(websiteGetTempDirectory) {
    if (auto* site = peerOf<XWebsite>(context, receiver))
        setText(result, site->tempDirectory);
}

MRVM_NATIVE(websiteSetEnabled) {
    bool enabled;
    if (!checkBool(context, args, 0, enabled))
        return;
    if (auto* site = peerOf<XWebsite>(context, receiver))
        site->enabled.store(enabled ? 1 : 0);
}

MRVM_NATIVE(websiteSetTempDirectory) {
    std::string path;
    if (!requiredText(context, args, 0, path))
        return;
    if (auto* site = peerOf<XWebsite>(context, receiver))
        site->tempDirectory = path;
}

MRVM_NATIVE(websiteConfigCacher) {
    bool enable;
    int32_t fileMax;
    int64_t totalMax;
    if (!checkBool(context, args, 0, enable) || !checkInt(context, args, 1, fileMax) ||
        !checkLong(context, args, 2, totalMax))
        return;
    // Both checks come before the first store, so a refused call leaves the old settings whole.
    // Equal limits pass: 4096 with 4096 is accepted, 4097 with 4096 is not.
    if (fileMax < 0 || totalMax < 0) {
        context->throwIllegalArgument("singleMax or totalMax < 0");
        return;
    }
    if (totalMax < fileMax) {
        context->throwIllegalArgument("singleMax > totalMax");
        return;
    }
    auto* site = peerOf<XWebsite>(context, receiver);
    if (!site)
        return;
    site->cacheEnabled.store(enable ? 1 : 0);
    site->cacheFileMax.store(fileMax);
    site->cacheTotalMax.store(totalMax);
    // Switching the cache off also drops what it holds, though the limits are stored all the same.
    // The flag goes first, so clearing starts with caching already marked off.
    if (!enable)
        clearFileCache(site);
}

// The table keeps sessionMax / divisor and timeout / divisor.
void configSession(Context* context, const Value& receiver, const ArgumentWindow& args, int32_t divisor) {
    int32_t max;
    int32_t timeout;
    if (!checkInt(context, args, 0, max) || !checkInt(context, args, 1, timeout))
        return;
    // The range test has to precede the division: -1 / 2 is 0 in integer arithmetic and would pass
    // for a valid setting.
    if (max < 0 || timeout < 0) {
        context->throwIllegalArgument("sessionMax or timeout < 0");
        return;
    }
    if (auto* site = peerOf<XWebsite>(context, receiver)) {
        // Integer division drops the remainder: with divisor 2, a maximum of 1001 and a timeout of
        // 600 are stored as 500 and 300.
        site->sessions.maxSessions.store(max / divisor);
        site->sessions.timeout.store(timeout / divisor);
    }
}

MRVM_NATIVE(websiteConfigSession) { configSession(context, receiver, args, 1); }

// Quillon's two-generation table holds half of each.
MRVM_NATIVE(websiteConfigSessionQuillon) { configSession(context, receiver, args, 2); }

MRVM_NATIVE(websiteClearCacher) {
    if (auto* site = peerOf<XWebsite>(context, receiver))
        clearFileCache(site);
}

MRVM_NATIVE(websiteClearSession) {
    if (auto* site = peerOf<XWebsite>(context, receiver))
        site->sessions.clearAll();
}

// Shared body of setHeader and setFooter, which differ only in isHeader. The texts are read in
// order, so the first null one raises the exception, and the answer is what addHeaderRule returns.
void addRule(Context* context, const Value& receiver, const ArgumentWindow& args, Value& result, bool isHeader) {
    std::string pattern;
    std::string name;
    std::string value;
    if (!requiredText(context, args, 0, pattern) || !requiredText(context, args, 1, name) ||
        !requiredText(context, args, 2, value))
        return;
    auto* site = peerOf<XWebsite>(context, receiver);
    if (!site)
        return;
    result.setBool(site->addHeaderRule(context, pattern, name, value, isHeader));
}

MRVM_NATIVE(websiteSetHeader) { addRule(context, receiver, args, result, true); }
MRVM_NATIVE(websiteSetFooter) { addRule(context, receiver, args, result, false); }

MRVM_NATIVE(websiteAddDefaultPage) {
    std::string page;
    if (!requiredText(context, args, 0, page))
        return;
    auto* site = peerOf<XWebsite>(context, receiver);
    if (!site)
        return;
    // Pages keep the order of the calls, and a repeated page is added again. Once the site is
    // attached the list stays as it is and the answer is false.
    if (!site->attached)
        site->defaultPages.push_back(page);
    result.setBool(!site->attached);
}

MRVM_NATIVE(websiteAddMimeType) {
    std::string extension;
    std::string type;
    if (!requiredText(context, args, 0, extension) || !requiredText(context, args, 1, type))
        return;
    auto* site = peerOf<XWebsite>(context, receiver);
    if (!site)
        return;
    // The limit counts bytes as passed, so a leading dot takes one of the 8: ".geojson" fits,
    // ".markdown" does not. A second call for the same extension replaces its type, and a refused
    // one answers false without raising.
    bool stored = !site->attached && extension.size() <= 8;
    if (stored)
        site->mimeTypes[extension] = type;
    result.setBool(stored);
}

MRVM_NATIVE(websiteMapServerPath) {
    std::string local;
    std::string base;
    if (!requiredText(context, args, 0, local) || !requiredText(context, args, 1, base))
        return;
    auto* site = peerOf<XWebsite>(context, receiver);
    if (!site)
        return;
    std::string folded = foldedPath(local);
    const std::string& root = site->rootDirectory;
    // Letter case is ignored here, while mapLocalPath heeds it. A path outside the root has no
    // URL, which the null result reports.
    if (!underRoot(folded, root, true)) {
        setNullObject(result);
        return;
    }
    // underRoot has shown that the path is at least as long as the root, so substr cannot throw.
    // With root "\www", "\www\img\a.png" leaves "img\a.png"; base "host/app" then gives
    // "host/app/img/a.png" behind the scheme.
    std::string relative = folded.substr(root.size());
    while (!relative.empty() && isSeparator(relative.front()))
        relative.erase(0, 1);
    std::string url = baseUrl(base);
    // The scheme is taken off before folding, so that its "//" is not handled as path separators,
    // and put back afterwards. Folding leaves '\' between the parts, which the loop turns into
    // '/'.
    std::string tail = foldedPath(url.substr(kScheme.size()) + relative);
    for (char& c : tail)
        if (c == '\\')
            c = '/';
    setText(result, std::string(kScheme) + tail);
}

MRVM_NATIVE(websiteMapLocalPath) {
    std::string url;
    std::string base;
    if (!requiredText(context, args, 0, url) || !requiredText(context, args, 1, base))
        return;
    auto* site = peerOf<XWebsite>(context, receiver);
    if (!site)
        return;
    std::string prefix = baseUrl(base);
    if (url.size() >= prefix.size() && strncasecmp(url.data(), prefix.data(), prefix.size()) == 0)
        url.erase(0, prefix.size());
    const std::string& root = site->rootDirectory;
    // Folding precedes the containment test so that ".." is resolved first: with root "\www",
    // "../etc/a" joins to "\www\../etc/a", folds to "\etc\a" and gives null. Tested unfolded, it
    // would still begin with the root and pass.
    std::string local = foldedPath(root + "\\" + url);
    if (!underRoot(local, root, false) || (!root.empty() && local.compare(0, root.size(), root) != 0)) {
        setNullObject(result);
        return;
    }
    setText(result, local);
}

// Removes the entry cached under exactly this mapped path.
MRVM_NATIVE(websiteRemoveCache) {
    std::string path;
    if (!requiredText(context, args, 0, path))
        return;
    if (auto* site = peerOf<XWebsite>(context, receiver))
        result.setBool(removeCachedFile(site, path));
}

// The built-in table's type of the name's extension (from its last '.'),
// keys compared without regard to ASCII case; null for none.
MRVM_NATIVE(websiteGuessContentTypeFromName) {
    std::string_view name;
    // A null name raises nothing here, unlike in requiredText: the view stays empty, no dot is
    // found and the answer is null.
    if (!isNullArgument(args, 0) && !checkString(context, args, 0, name))
        return;
    setNullObject(result);
    size_t dot = name.rfind('.');
    if (dot == std::string_view::npos)
        return;
    // The extension keeps its dot, so "a.tar.gz" looks up ".gz". The lengths must agree, as
    // strncasecmp alone would let ".htm" match a row for ".html". The first matching row wins;
    // types added through addMimeType are not consulted.
    std::string_view extension = name.substr(dot);
    for (const MimeRow& row : builtinMimeTable())
        if (std::strlen(row.extension) == extension.size() &&
            strncasecmp(row.extension, extension.data(), extension.size()) == 0) {
            setText(result, row.type);
            return;
        }
}

MRVM_NATIVE(websiteGetSessionCount) {
    if (auto* site = peerOf<XWebsite>(context, receiver))
        result.setInt(site->sessions.count());
}

MRVM_NATIVE(websiteSetSessionName) {
    std::string name;
    if (!requiredText(context, args, 0, name))
        return;
    if (auto* site = peerOf<XWebsite>(context, receiver)) {
        // A std::string cannot be replaced in one atomic step as the numeric settings are, so the
        // change is made under textLock, which readers must hold too.
        std::lock_guard<std::mutex> guard(site->textLock);
        site->sessionCookieName = name;
    }
}

MRVM_NATIVE(websiteSetSessionParam) {
    std::string_view text;
    // Null is allowed here and clears the stored parameters, since the view then stays empty;
    // setSessionName refuses null.
    if (!isNullArgument(args, 0) && !checkString(context, args, 0, text))
        return;
    if (auto* site = peerOf<XWebsite>(context, receiver)) {
        std::lock_guard<std::mutex> guard(site->textLock);
        site->sessionCookieParams = text;
    }
}

// The record goes with its object, and with it the site's holds on its servlets.
MRVM_NATIVE(websiteFinalize) {
    XWebsite* site = nullptr;
    if (takePeer(context, receiver, site))
        delete site;
}

constexpr uint16_t kStatic = kNativeStatic;
constexpr uint16_t kFinalizer = kNativeFinalizer;

constexpr const char* kWebsiteFields[] = {"handle"};
// Binds each method name to its native function. The tags at the line ends count instance and
// static methods separately, which is why S0 stands between I17 and I18.
constexpr NativeMethodSpec kWebsiteEntries[] = {
    {"Website.Website", websiteConstruct, 0},  // I0
    {"Website.registryServlet", websiteRegistryServlet, 0},  // I1
    {"Website.setRootDirectory", websiteSetRootDirectory, 0},  // I2
    {"Website.getRootDirectory", websiteGetRootDirectory, 0},  // I3
    {"Website.getTempDirectory", websiteGetTempDirectory, 0},  // I4
    {"Website.setEnabled", websiteSetEnabled, 0},  // I5
    {"Website.setTempDirectory", websiteSetTempDirectory, 0},  // I6
    {"Website.configCacher", websiteConfigCacher, 0},  // I7
    {"Website.configSession", websiteConfigSession, 0},  // I8
    {"Website.clearCacher", websiteClearCacher, 0},  // I9
    {"Website.clearSession", websiteClearSession, 0},  // I10
    {"Website.setHeader", websiteSetHeader, 0},  // I11
    {"Website.setFooter", websiteSetFooter, 0},  // I12
    {"Website.addDefaultPage", websiteAddDefaultPage, 0},  // I13
    {"Website.addMimeType", websiteAddMimeType, 0},  // I14
    {"Website.mapServerPath", websiteMapServerPath, 0},  // I15
    {"Website.mapLocalPath", websiteMapLocalPath, 0},  // I16
    {"Website.removeCache", websiteRemoveCache, 0},  // I17
    {"Website.guessContentTypeFromName", websiteGuessContentTypeFromName, kStatic},  // S0
    {"Website.getSessionCount", websiteGetSessionCount, 0},  // I18
    {"Website.setSessionName", websiteSetSessionName, 0},  // I19
    {"Website.setSessionParam", websiteSetSessionParam, 0},  // I20
    {"Website.finalize", websiteFinalize, kFinalizer},  // I21
};

} // namespace

constinit const NativeClassEntries websiteNatives = {
    .path = "/Website",
    .fields = kWebsiteFields,
    .entries = kWebsiteEntries,
    .peerType = &peerTypeOf<XWebsite>,
};

// Quillon's /Website: no content-type guess and no session count, name or
// parameters.
namespace {

// Changes to the first table that concern both must be repeated here by hand. configSession is
// bound to the halving version, the other functions are shared, and finalize is tagged I18 because
// three instance methods are absent.
constexpr NativeMethodSpec kWebsiteEntriesQuillon[] = {
    {"Website.Website", websiteConstruct, 0},  // I0
    {"Website.registryServlet", websiteRegistryServlet, 0},  // I1
    {"Website.setRootDirectory", websiteSetRootDirectory, 0},  // I2
    {"Website.getRootDirectory", websiteGetRootDirectory, 0},  // I3
    {"Website.getTempDirectory", websiteGetTempDirectory, 0},  // I4
    {"Website.setEnabled", websiteSetEnabled, 0},  // I5
    {"Website.setTempDirectory", websiteSetTempDirectory, 0},  // I6
    {"Website.configCacher", websiteConfigCacher, 0},  // I7
    {"Website.configSession", websiteConfigSessionQuillon, 0},  // I8
    {"Website.clearCacher", websiteClearCacher, 0},  // I9
    {"Website.clearSession", websiteClearSession, 0},  // I10
    {"Website.setHeader", websiteSetHeader, 0},  // I11
    {"Website.setFooter", websiteSetFooter, 0},  // I12
    {"Website.addDefaultPage", websiteAddDefaultPage, 0},  // I13
    {"Website.addMimeType", websiteAddMimeType, 0},  // I14
    {"Website.mapServerPath", websiteMapServerPath, 0},  // I15
    {"Website.mapLocalPath", websiteMapLocalPath, 0},  // I16
    {"Website.removeCache", websiteRemoveCache, 0},  // I17
    {"Website.finalize", websiteFinalize, kFinalizer},  // I18
};

} // namespace

constinit const NativeClassEntries websiteNativesQuillon = {
    .path = "/Website",
    .entries = kWebsiteEntriesQuillon,
    .peerType = &peerTypeOf<XWebsite>,
};

} // namespace mrvm
