// What the HTTPS tests share: certificates made by openssl in a scratch
// folder of the test's own (a test CA, an intermediate, a leaf for
// localhost and 127.0.0.1, and the misfits), shell commands with their
// output and exit status; raw loopback connections come from
// tests/support/loopback.h.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/loopback.h"

namespace mrvm::test {

struct CommandResult {
    int status = -1;  // the exit code; -1 when it did not end normally
    std::string output;
};

// Runs a bash command line and collects its standard output.
inline CommandResult runCommand(const std::string& line) {
    CommandResult result;
    std::string quoted;
    for (char c : line) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    FILE* pipe = ::popen(("bash -c '" + quoted + "'").c_str(), "r");
    if (!pipe)
        return result;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        result.output.append(buffer, n);
    int status = ::pclose(pipe);
    if (WIFEXITED(status))
        result.status = WEXITSTATUS(status);
    return result;
}

inline std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The certificates of one test process, made in a fresh scratch folder.
class TestCertificates {
public:
    TestCertificates() {
        char pattern[] = MRVM_TLS_SCRATCH "/certsXXXXXX";
        ::mkdir(MRVM_TLS_SCRATCH, 0700);
        const char* made = ::mkdtemp(pattern);
        EXPECT_NE(made, nullptr);
        folder = made ? made : "";
        const std::string script =
            "set -e; cd " + folder + R"sh(; {
            ec='-newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes'
            printf 'basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n' > ca.cnf
            printf 'basicConstraints=CA:FALSE\nsubjectAltName=DNS:localhost,IP:127.0.0.1\nextendedKeyUsage=serverAuth\n' > leaf.cnf
            openssl req -x509 $ec -keyout ca.key -out ca.pem -days 2 -subj /CN=mrvm-test-root \
              -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign
            openssl req $ec -keyout mid.key -out mid.csr -subj /CN=mrvm-test-intermediate
            openssl x509 -req -in mid.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile ca.cnf -out mid.pem
            openssl req $ec -keyout leaf.key -out leaf.csr -subj /CN=localhost
            openssl x509 -req -in leaf.csr -CA mid.pem -CAkey mid.key -CAcreateserial -days 2 -extfile leaf.cnf -out leaf.pem
            cat leaf.pem mid.pem > chain.pem
            openssl req -x509 -newkey rsa:2048 -nodes -keyout rsa.key -out rsa.pem -days 2 -subj /CN=rsa-only
            openssl pkey -in leaf.key -aes256 -passout pass:secret -out encrypted.key
            } 2>/dev/null)sh";
        EXPECT_EQ(runCommand(script).status, 0) << "openssl could not make the test certificates";
    }
    ~TestCertificates() {
        if (!folder.empty())
            runCommand("rm -rf " + folder);
    }
    TestCertificates(const TestCertificates&) = delete;
    TestCertificates& operator=(const TestCertificates&) = delete;

    std::string path(const std::string& name) const { return folder + "/" + name; }
    std::string text(const std::string& name) const { return fileText(path(name)); }

    // The leaf followed by the intermediate that signed it.
    std::string chain() const { return text("chain.pem"); }
    std::string key() const { return text("leaf.key"); }

private:
    std::string folder;
};

} // namespace mrvm::test
