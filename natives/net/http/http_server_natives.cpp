// /HttpServer: the daemon's settings, its sites, start, quiesce, stop and
// close. The settings and the site table change only while the server is
// stopped, so daemon threads read them without a lock.
#include <microhttpd.h>

#include "natives/net/http/http_engine.h"
#include "natives/net/http/uploads.h"
#include "natives/net/net_classes.h"
#include "natives/net/socket_support.h"
#include "platform/paths.h"
#include "runtime/core/context.h"
#include "runtime/core/native_tables.h"

namespace mrvm {

namespace {

// The four setters: the value, or -1 below `unsetBelow`; only while stopped.
void setLimit(Context* context, Value& receiver, const ArgumentWindow& args, Value& result,
              int32_t roHttpServer::*field, int32_t unsetBelow) {
    auto* server = peerOf<roHttpServer>(context, receiver);
    int32_t n;
    if (!server || !checkInt(context, args, 0, n))
        return;
    if (server->daemon.load()) {
        result.setBool(false);
        return;
    }
    server->*field = n < unsetBelow ? -1 : n;
    result.setBool(true);
}

MRVM_NATIVE(httpServerConstruct) {
    Value* cell = peerCellOf<roHttpServer>(context, receiver);
    if (!cell)
        return;
    cell->setLong(reinterpret_cast<int64_t>(new roHttpServer));
    result.assign(receiver);
}

MRVM_NATIVE(httpServerSetMaxConnection) {
    setLimit(context, receiver, args, result, &roHttpServer::maxConnections, 0);
}
MRVM_NATIVE(httpServerSetConnectionTimeout) {
    setLimit(context, receiver, args, result, &roHttpServer::connectionTimeout, 0);
}
MRVM_NATIVE(httpServerSetIpConnectionLimit) {
    setLimit(context, receiver, args, result, &roHttpServer::ipConnectionLimit, 0);
}
MRVM_NATIVE(httpServerSetThreadPoolSize) {
    setLimit(context, receiver, args, result, &roHttpServer::threadPoolSize, 2);
}

// Registers the site under every name of the ';'-separated list that is
// not taken yet; the count of names added.
MRVM_NATIVE(httpServerAddWebsite) {
    std::string_view hosts;
    if (!checkString(context, args, 0, hosts) || !checkObject(context, args, 1))
        return;
    auto* server = peerOf<roHttpServer>(context, receiver);
    if (!server)
        return;
    result.setInt(0);
    Value* siteCell = peerCellOf<XWebsite>(context, argumentOrEmpty(args, 1));
    if (!siteCell)
        return;
    auto* site = static_cast<XWebsite*>(peerIn(*siteCell));
    if (!site || server->daemon.load())
        return;
    if (site->tempDirectory.empty())
        site->tempDirectory = "temp";
    if (!platform::pathExists(site->tempDirectory) && !makeUploadFolder(site->tempDirectory))
        return;
    int32_t added = 0;
    size_t start = 0;
    while (start <= hosts.size() && !hosts.empty()) {
        size_t end = hosts.find(';', start);
        std::string name(hosts.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (!server->sites.count(name)) {
            site->attached = 1;
            site->retainForServer(argumentOrEmpty(args, 1));
            if (!server->defaultSite && name == "*") {
                server->defaultSite = site;
                site->retainForServer(argumentOrEmpty(args, 1));
            }
            server->sites.emplace(name, site);
            added++;
        }
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    result.setInt(added);
}

MRVM_NATIVE(httpServerQuiesce) {
    if (auto* server = peerOf<roHttpServer>(context, receiver))
        server->quiesce();
}

MRVM_NATIVE(httpServerClose) {
    if (auto* server = peerOf<roHttpServer>(context, receiver))
        server->close();
}

MRVM_NATIVE(httpServerStop) {
    if (auto* server = peerOf<roHttpServer>(context, receiver))
        result.setBool(server->stop());
}

MRVM_NATIVE(httpServerIsRunning) {
    if (auto* server = peerOf<roHttpServer>(context, receiver))
        result.setBool(server->daemon.load() != nullptr);
}

// start(flags, port); `modelFlags` turns the first argument into daemon flags.
void startServer(Context* context, Value& receiver, const ArgumentWindow& args, Value& result,
                 uint32_t (*modelFlags)(int32_t)) {
    int32_t flags;
    int32_t port;
    if (!checkInt(context, args, 0, flags) || !checkInt(context, args, 1, port))
        return;
    if (port < 1 || port > 65535) {
        context->throwIllegalArgument("port must > 0 && < 65535");
        return;
    }
    auto* server = peerOf<roHttpServer>(context, receiver);
    if (!server)
        return;
    NativeWait wait(context);
    result.setBool(server->start(modelFlags(flags), static_cast<uint16_t>(port)));
}

// Tessar's models are the daemon's own flags.
uint32_t daemonFlags(int32_t flags) { return static_cast<uint32_t>(flags); }

// Quillon's models 1-3: select, poll and epoll on an internal thread; any
// other value lets the daemon choose.
uint32_t quillonModelFlags(int32_t model) {
    switch (model) {
    case 1: return MHD_USE_INTERNAL_POLLING_THREAD;
    case 2: return MHD_USE_POLL_INTERNAL_THREAD;
    case 3: return MHD_USE_EPOLL_INTERNAL_THREAD;
    default: return MHD_USE_AUTO | MHD_USE_INTERNAL_POLLING_THREAD;
    }
}

MRVM_NATIVE(httpServerStart) { startServer(context, receiver, args, result, daemonFlags); }
MRVM_NATIVE(httpServerStartQuillon) { startServer(context, receiver, args, result, quillonModelFlags); }

// Keeps the certificate and key for the HTTPS front end the program installs
// (https_front_end.h: Quillon's); without one the server serves plain HTTP.
MRVM_NATIVE(httpServerConfigHttps) {
    bool enable;
    if (!checkBool(context, args, 0, enable))
        return;
    auto* server = peerOf<roHttpServer>(context, receiver);
    if (!server)
        return;
    if (server->daemon.load()) {
        result.setBool(false);
        return;
    }
    if (!enable) {
        server->httpsEnabled = 0;
        result.setBool(true);
        return;
    }
    if (isNullArgument(args, 1) || isNullArgument(args, 2)) {
        result.setBool(false);
        return;
    }
    std::string_view certificate;
    std::string_view key;
    if (!checkString(context, args, 1, certificate) || !checkString(context, args, 2, key))
        return;
    server->httpsCertificate = certificate;
    server->httpsKey = key;
    server->httpsEnabled = 1;
    result.setBool(true);
}

// On a daemon thread (a servlet dropped the last hold) the daemon cannot be
// stopped in place: the record is retired on a thread of its own.
MRVM_NATIVE(httpServerFinalize) {
    roHttpServer* server = nullptr;
    if (!takePeer(context, receiver, server) || !server)
        return;
    if (onDaemonThread())
        server->retire();
    else
        delete server;
}

constexpr uint16_t kFinalizer = kNativeFinalizer;

constexpr const char* kHttpServerFields[] = {"internalhandle"};
// The entries of both programs, but for the start each has of its own.
template <NativeHandler start>
constexpr NativeMethodSpec kHttpServerEntries[] = {
    {"HttpServer.HttpServer", httpServerConstruct, 0},  // I0
    {"HttpServer.setMaxConnection", httpServerSetMaxConnection, 0},  // I1
    {"HttpServer.setConnectionTimeout", httpServerSetConnectionTimeout, 0},  // I2
    {"HttpServer.setIpConnectionLimit", httpServerSetIpConnectionLimit, 0},  // I3
    {"HttpServer.setThreadPoolSize", httpServerSetThreadPoolSize, 0},  // I4
    {"HttpServer.addWebsite", httpServerAddWebsite, 0},  // I5
    {"HttpServer.quiesce", httpServerQuiesce, 0},  // I6
    {"HttpServer.close", httpServerClose, 0},  // I7
    {"HttpServer.stop", httpServerStop, 0},  // I8
    {"HttpServer.isRunning", httpServerIsRunning, 0},  // I9
    {"HttpServer.start", start, 0},  // I10
    {"HttpServer.configHttps", httpServerConfigHttps, 0},  // I11
    {"HttpServer.finalize", httpServerFinalize, kFinalizer},  // I12
};
constexpr NativeConstantSpec kHttpServerConstants[] = {
    intConstant("DEFAULT_MODEL", 0),
    intConstant("SELECT_MODEL", 8),
    intConstant("POLL_MODEL", 72),
    intConstant("EPOLL_MODEL", 520),
    intConstant("ALLOW_UPGRADE", 32768),
};

} // namespace

constinit const NativeClassEntries httpServerNatives = {
    .path = "/HttpServer",
    .fields = kHttpServerFields,
    .entries = kHttpServerEntries<httpServerStart>,
    .constants = kHttpServerConstants,
    .peerType = &peerTypeOf<roHttpServer>,
};

// Quillon's /HttpServer: the same entries; its start reads models 0 to 3.
namespace {

constexpr NativeConstantSpec kHttpServerConstantsQuillon[] = {
    intConstant("DEFAULT_MODEL", 0),
    intConstant("SELECT_MODEL", 1),
    intConstant("POLL_MODEL", 2),
    intConstant("EPOLL_MODEL", 3),
};

} // namespace

constinit const NativeClassEntries httpServerNativesQuillon = {
    .path = "/HttpServer",
    .entries = kHttpServerEntries<httpServerStartQuillon>,
    .constants = kHttpServerConstantsQuillon,
    .peerType = &peerTypeOf<roHttpServer>,
};

} // namespace mrvm
