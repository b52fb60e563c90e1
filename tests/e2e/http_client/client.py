"""Driver of the /HttpRequest case: a python3 HTTP server on a loopback
port (also the program's HTTP proxy) records what the program sends
(targets, bodies, multipart parts read with email.parser) and when the
connection of its unread 1 MiB body ended; the program's output, those
records and the cookie jar the program wrote are checked."""
import email.parser
import email.policy
import http.server
import os
import subprocess
import sys
import tempfile
import threading
import time

EXPECTED = ["get true", "code 200", "length 100000", "total 100000", "after end 0",
            "code 200", "code 200", "code 200", "removeField false", "code 200",
            "opened true", "code 200", "code 200", "code 200", "reset true", "unread code 200", "done"]
requests = []
aborted = []


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    unread = False

    # The 1 MiB body may fit the socket buffers whole: the client's cancel
    # shows as the end of the connection, whenever it comes.
    def handle(self):
        try:
            super().handle()
        except OSError:
            pass
        if self.unread:
            aborted.append(time.monotonic())

    def do_GET(self):
        if self.path.startswith("/big"):
            n = int(self.path.split("n=")[1])
            self.send_response(200)
            self.send_header("Content-Length", str(n))
            self.end_headers()
            self.unread = n == 1048576
            self.wfile.write(bytes(i % 251 for i in range(n)))
            return
        self.record(b"", [("Set-Cookie", "k=v; Path=/")] if self.path == "/cookie" else [])

    def do_POST(self):
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            body = b""
            while True:
                size = int(self.rfile.readline().strip(), 16)
                if size == 0:
                    self.rfile.readline()
                    break
                body += self.rfile.read(size)
                self.rfile.readline()
        else:
            body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        self.record(body)

    def record(self, body, headers=()):
        requests.append((self.command, self.path, self.headers.get("Content-Type", ""), body))
        self.send_response(200)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", "2")
        self.end_headers()
        self.wfile.write(b"ok")


def parts(content_type, body):
    message = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(
        b"Content-Type: " + content_type.encode() + b"\r\n\r\n" + body)
    return {part.get_param("name", header="content-disposition"):
            (part.get_filename(), part.get_content_type(), part.get_payload(decode=True))
            for part in message.iter_parts()}


def main():
    program = sys.argv[1]
    failures = []
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    base = f"http://127.0.0.1:{server.server_address[1]}"
    with tempfile.TemporaryDirectory() as folder:
        sent = os.path.join(folder, "sent.txt")
        jar = os.path.join(folder, "jar.txt")
        with open(sent, "wb") as f:
            f.write(b"streamed bytes")
        done = subprocess.run([program, base + "/big?n=100000", base + "/echo", base + "/big?n=1048576", sent,
                               str(server.server_address[1]), jar, base + "/cookie"], capture_output=True, timeout=60)
        ended = time.monotonic()
        cookies = open(jar).read() if os.path.exists(jar) else ""
    out = done.stdout.decode("utf-8", "replace").splitlines()
    if out != EXPECTED:
        failures.append(f"output {out}; errors {done.stderr.decode('utf-8', 'replace')!r}")
    if done.returncode != 0:
        failures.append(f"exit code {done.returncode}")
    seen = [(method, path) for method, path, _, _ in requests]
    if seen != [("POST", "/echo"), ("POST", "/echo"), ("GET", "/echo?x=1"), ("GET", "/echo"), ("POST", "/echo"),
                ("GET", "http://example.invalid/proxied"), ("GET", "/cookie")]:
        failures.append(f"requests {seen}")
    else:
        for _, _, content_type, body in requests[:2]:
            if body != b"a=1&b=2" or content_type != "application/x-www-form-urlencoded":
                failures.append(f"raw post {content_type} {body!r}")
        content_type, body = requests[4][2], requests[4][3]
        got = parts(content_type, body) if content_type.startswith("multipart/form-data") else content_type
        want = {"field": (None, "text/plain", b"value"),
                "array": ("a.bin", "text/plain", b"\x01\x02\x03"),  # no type given: none sent
                "stream": ("s.txt", "text/plain", b"streamed bytes"),
                "file": ("sent.txt", "text/plain", b"streamed bytes")}
        if got != want:
            failures.append(f"multipart {got}")
    if "\tk\tv" not in cookies:
        failures.append(f"cookie jar {cookies!r}")
    if not aborted or ended - aborted[0] < 1.0:
        failures.append("the unread body's transfer was not ended while the program ran")
    server.shutdown()
    if failures:
        print("FAIL: " + "; ".join(failures))
        return 1
    print("http client checked")
    return 0


if __name__ == "__main__":
    sys.exit(main())
