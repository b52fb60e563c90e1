// The python3 HTTP peer of the client tests (http_peer.py) as a child
// process: started with the test, its port read from its first line, ended
// by closing its input. HTTPS peers get a self-signed certificate for
// "localhost" made by openssl in a scratch folder.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace mrvm::test {

class HttpPeer {
public:
    // Plain HTTP, or HTTPS with the certificate and key files given.
    explicit HttpPeer(const std::string& certificate = {}, const std::string& key = {}) {
        int input[2], output[2];
        if (::pipe(input) != 0 || ::pipe(output) != 0)
            return;
        pid = ::fork();
        if (pid == 0) {
            ::dup2(input[0], 0);
            ::dup2(output[1], 1);
            if (int quiet = ::open("/dev/null", O_WRONLY); quiet >= 0)
                ::dup2(quiet, 2);  // dropped connections make the server print tracebacks
            ::close(input[1]);
            ::close(output[0]);
            if (certificate.empty())
                ::execlp("python3", "python3", MRVM_HTTP_PEER, nullptr);
            else
                ::execlp("python3", "python3", MRVM_HTTP_PEER, certificate.c_str(), key.c_str(), nullptr);
            ::_exit(127);
        }
        ::close(input[0]);
        ::close(output[1]);
        toPeer = input[1];
        FILE* lines = ::fdopen(output[0], "r");
        if (!lines || std::fscanf(lines, "port %d", &port) != 1)
            port = 0;
        if (lines)
            std::fclose(lines);
        EXPECT_NE(port, 0) << "the python3 peer did not start";
    }
    ~HttpPeer() {
        if (toPeer >= 0)
            ::close(toPeer);
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }
    HttpPeer(const HttpPeer&) = delete;
    HttpPeer& operator=(const HttpPeer&) = delete;

    std::string url(const std::string& path, const char* host = "127.0.0.1", const char* scheme = "http") const {
        return std::string(scheme) + "://" + host + ":" + std::to_string(port) + path;
    }

    int port = 0;

private:
    pid_t pid = -1;
    int toPeer = -1;
};

// A self-signed certificate for the name localhost (no address) with its key,
// in a scratch folder removed at the end.
class LocalhostCertificate {
public:
    LocalhostCertificate() {
        char pattern[] = "/tmp/mrvm_https_XXXXXX";
        if (!::mkdtemp(pattern))
            return;
        folder = pattern;
        std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost "
                              "-addext subjectAltName=DNS:localhost -keyout " +
                              key() + " -out " + certificate() + " >/dev/null 2>&1";
        made = std::system(command.c_str()) == 0;
        EXPECT_TRUE(made) << "openssl could not make a certificate";
    }
    ~LocalhostCertificate() {
        if (!folder.empty())
            std::system(("rm -rf " + folder).c_str());
    }
    std::string certificate() const { return folder + "/cert.pem"; }
    std::string key() const { return folder + "/key.pem"; }

    std::string folder;
    bool made = false;
};

} // namespace mrvm::test
