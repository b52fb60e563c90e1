// The network natives called by name in a runtime registered from Tessar's
// profile, with loopback peers made by plain socket calls.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "natives/net/net_classes.h"
#include "platform/net.h"
#include "runtime/core/array.h"
#include "tests/natives/text/class_natives_fixture.h"
#include "tests/support/loopback.h"

namespace mrvm::test {

class NetNatives : public ClassNatives {
protected:
    void TearDown() override {
        for (int fd : peers)
            ::close(fd);
        ClassNatives::TearDown();
    }

    // A new object of the class built by its constructor native.
    Value& made(const NativeClassEntries& natives, const char* constructor, std::initializer_list<Arg> arguments = {}) {
        Value& object = instanceOf(natives.path);
        call(natives, constructor, object, arguments);
        EXPECT_EQ(raised(), "") << constructor;
        return object;
    }
    Value& address(const char* host, int port) {
        return made(inetAddressNatives, "InetAddress.InetAddress(/String,/int)", {host, port});
    }
    // A byte array holding `bytes`.
    Value& bytes(const std::string& text) {
        Value& array = cell();
        context->newArray(kTagByte, text.data(), text.size(), array);
        return array;
    }
    static std::string bytesOf(const Value& array, size_t n) {
        auto* object = static_cast<Array*>(asObject(array.payload.object));
        return std::string(static_cast<const char*>(object->storage), n);
    }

    // A plain socket of the kind, bound to 127.0.0.1 on a free port, closed at tear-down.
    int peer(int type, uint16_t& port) {
        int fd = ::socket(AF_INET, type, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
        socklen_t size = sizeof at;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &size);
        port = ntohs(at.sin_port);
        peers.push_back(fd);
        return fd;
    }
    // A loopback port with nothing behind it.
    static uint16_t closedPort(int type) { return test::freePort(type); }
    static sockaddr_in loopback(uint16_t port) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return to;
    }

    static int64_t millisSince(std::chrono::steady_clock::time_point start) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    }

    std::vector<int> peers;
};

} // namespace mrvm::test
