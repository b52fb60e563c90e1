"""Driver of the HTTPS servlet case. openssl makes a root CA, an
intermediate CA it signs and a certificate for 127.0.0.1 signed by the
intermediate; the program serves the certificate followed by the
intermediate, with its key. Given "https" (Quillon): curl trusting the root
alone gets the servlet's body naming 127.0.0.1, openssl s_client is shown
2 certificates and verifies them, while a TLS 1.1 handshake, a plain HTTP
request and a TCP connection that says nothing are closed unserved, and
clients resetting their connection before the answer leave the server
serving. Given "plain" (Tessar, whose server ignores the HTTPS settings):
configHttps still answers true and the same servlet answers plain HTTP.
Either way /quit stops the server and the program ends with exit code 0."""
import os
import socket
import ssl
import struct
import subprocess
import sys
import tempfile
import time
import urllib.request

from http_driver import checker, free_port, verdict, wait_for


def openssl(*args):
    subprocess.run(["openssl", *args], check=True, capture_output=True)


def make_certificates(folder):
    """The root CA's file, the served chain (leaf, intermediate) and the leaf's key."""
    def path(name):
        return os.path.join(folder, name)

    with open(path("ca.cnf"), "w") as f:
        f.write("basicConstraints=critical,CA:true\nkeyUsage=critical,keyCertSign,cRLSign\n")
    with open(path("leaf.cnf"), "w") as f:
        f.write("subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n")
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=mrvm test root",
            "-addext", "basicConstraints=critical,CA:true", "-keyout", path("root.key"), "-out", path("root.pem"))
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=mrvm test intermediate",
            "-keyout", path("mid.key"), "-out", path("mid.csr"))
    openssl("x509", "-req", "-in", path("mid.csr"), "-CA", path("root.pem"), "-CAkey", path("root.key"),
            "-CAcreateserial", "-days", "2", "-extfile", path("ca.cnf"), "-out", path("mid.pem"))
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1",
            "-keyout", path("leaf.key"), "-out", path("leaf.csr"))
    openssl("x509", "-req", "-in", path("leaf.csr"), "-CA", path("mid.pem"), "-CAkey", path("mid.key"),
            "-CAcreateserial", "-days", "2", "-extfile", path("leaf.cnf"), "-out", path("leaf.pem"))
    with open(path("leaf.pem")) as leaf, open(path("mid.pem")) as mid:
        chain = leaf.read() + mid.read()
    with open(path("leaf.key")) as f:
        key = f.read()
    return path("root.pem"), chain, key


def closed_unserved(port, send, seconds):
    """Whether the server closes a connection that sent `send` within
    `seconds`, without answering in HTTP; the bytes it sent otherwise."""
    with socket.create_connection(("127.0.0.1", port), timeout=seconds) as s:
        if send:
            s.sendall(send)
        received = b""
        try:
            while chunk := s.recv(4096):
                received += chunk
        except ConnectionResetError:
            pass
        except socket.timeout:
            return False, received
    return not received.startswith(b"HTTP/"), received


def reset_after_request(port, root, count):
    """Sends a request over TLS `count` times and resets each connection at once,
    so that the server's answer meets a closed socket; None, or what failed."""
    context = ssl.create_default_context(cafile=root)
    for i in range(count):
        try:
            with context.wrap_socket(socket.create_connection(("127.0.0.1", port), timeout=10),
                                     server_hostname="127.0.0.1") as s:
                s.sendall(b"GET /hello HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
                s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        except OSError as error:
            return f"connection {i}: {error!r}"
    return None


def s_client(port, root, *extra):
    done = subprocess.run(["openssl", "s_client", "-connect", f"127.0.0.1:{port}", "-CAfile", root, *extra],
                          input=b"", capture_output=True, timeout=30)
    return done.returncode, done.stdout.decode("utf-8", "replace"), done.stderr.decode("utf-8", "replace")


def check_https(port, root, check):
    done = subprocess.run(["curl", "-sS", "--max-time", "10", "--cacert", root, f"https://127.0.0.1:{port}/hello"],
                          capture_output=True, timeout=30)
    check("curl --cacert", done.returncode == 0 and done.stdout == b"hello 127.0.0.1", (done.returncode,
          done.stdout, done.stderr))

    code, out, err = s_client(port, root, "-showcerts")
    check("s_client -showcerts", code == 0 and out.count("-----BEGIN CERTIFICATE-----") == 2, (code, out[-400:], err))
    check("chain verified", "Verify return code: 0 (ok)" in out, out[-400:])

    # The client itself must be willing to speak TLS 1.1, or nothing is shown.
    code, out, err = s_client(port, root, "-tls1_1", "-cipher", "DEFAULT@SECLEVEL=0")
    check("TLS 1.1 refused", code != 0 and "BEGIN CERTIFICATE" not in out and "alert protocol version" in err,
          (code, out[-400:], err))

    closed, received = closed_unserved(port, b"GET /hello HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 10)
    check("plain HTTP closed", closed and b"hello" not in received, received[:80])

    start = time.monotonic()
    closed, received = closed_unserved(port, b"", 10)
    check("idle TCP closed", closed and received == b"", (received, time.monotonic() - start))

    # Answers written toward reset connections fail there alone.
    failed = reset_after_request(port, root, 20)
    check("clients resetting", failed is None, failed)

    # The handshakes above left the daemon serving: it still answers.
    done = subprocess.run(["curl", "-sS", "--max-time", "10", "--cacert", root, f"https://127.0.0.1:{port}/quit"],
                          capture_output=True, timeout=30)
    check("quit", done.stdout == b"bye", (done.returncode, done.stdout, done.stderr))


def check_plain(port, check):
    with urllib.request.urlopen(f"http://127.0.0.1:{port}/hello", timeout=10) as answer:
        body = answer.read()
    check("plain HTTP served", body == b"hello 127.0.0.1", body)
    with urllib.request.urlopen(f"http://127.0.0.1:{port}/quit", timeout=10) as answer:
        body = answer.read()
    check("quit", body == b"bye", body)


def main():
    program, mode = os.path.abspath(sys.argv[1]), sys.argv[2]
    failures = []
    check = checker(failures)
    with tempfile.TemporaryDirectory() as folder:
        root, chain, key = make_certificates(folder)
        port = free_port()
        child = subprocess.Popen([program, str(port), chain, key], cwd=folder, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE)
        try:
            if not wait_for(port):
                raise RuntimeError("the server never listened")
            if mode == "https":
                check_https(port, root, check)
            else:
                check_plain(port, check)
            out, err = child.communicate(timeout=30)
        except Exception as error:  # noqa: BLE001 - any failure is reported
            child.kill()
            out, err = child.communicate()
            failures.append(f"exception {error!r}")
    check("exit code", child.returncode == 0, (child.returncode, err[-400:]))
    check("output", out == b"https true\nstarted true\nstopped\n", out)
    return verdict(failures, "https servlet checked")


if __name__ == "__main__":
    sys.exit(main())
