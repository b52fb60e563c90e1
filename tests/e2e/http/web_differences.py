"""Driver of the web differences case: one table of what Tessar and Quillon
answer, each row with both programs' expectation. The driver makes a chain
of root, intermediate and server certificate (openssl) that the program
gives configHttps; Quillon then serves HTTPS, Tessar plain HTTP. A python3
listener records the request line of the program's /HttpRequest fetch:
Quillon percent-encodes the URL (checked against urllib.parse.quote over
the same byte set), Tessar hands it to libcurl as it is. curl and
`openssl s_client -tls1_2` read the session cookie, the static file answer
(validators, ranges, conditional requests), the error page and the
exception report. Given the program's path; its name says the profile."""
import http.server
import os
import re
import socketserver
import subprocess
import sys
import tempfile
import threading
import urllib.parse

from http_driver import checker, free_port, verdict, wait_for
from https_servlet import make_certificates

# The fetched path: blanks, markup, quotes, a percent sign and UTF-8 bytes,
# with reserved characters that stay.
FETCHED_PATH = '/a b/<c>"d"{e}|^`[f]\\g%h/é?q=1&r=x y#frag'
# The characters Quillon's encoding leaves: everything printable but "%<>[\]^`{|} and the blank.
QUILLON_SAFE = "!#$&'()*+,/:;=?@"


class Recorder(http.server.BaseHTTPRequestHandler):
    """Answers 200 to anything and keeps the raw request target."""
    seen = []

    def do_GET(self):  # noqa: N802 - the handler's name
        Recorder.seen.append(self.path)
        self.send_response(200)
        self.send_header("Content-Length", "2")
        self.end_headers()
        self.wfile.write(b"ok")

    def log_message(self, *args):
        pass


def curl(url, root, *extra):
    """The answer's status line, headers (lower-cased names) and body."""
    command = ["curl", "-sS", "-i", "--max-time", "10", *extra, url]
    if root:
        command[1:1] = ["--cacert", root]
    done = subprocess.run(command, capture_output=True, timeout=30)
    head, _, body = done.stdout.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers.setdefault(name.strip().lower(), []).append(value.strip())
    return lines[0] if lines else "", headers, body.decode("utf-8", "replace")


def s_client_get(port, root, path, cookie=None):
    """A GET over `openssl s_client -tls1_2`: its exit code and everything it printed."""
    request = f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
    if cookie:
        request += f"Cookie: {cookie}\r\n"
    request += "\r\n"
    done = subprocess.run(["openssl", "s_client", "-tls1_2", "-showcerts", "-ign_eof", "-connect",
                           f"127.0.0.1:{port}", "-CAfile", root], input=request.encode(), capture_output=True,
                          timeout=30)
    return done.returncode, done.stdout.decode("utf-8", "replace")


TESSAR_COOKIE = r"MSESSIONID=[0-9A-F]{32}; Path=/; HttpOnly"
QUILLON_COOKIE = r"msessionid=[0-9a-z]{16}"


def cookie_form(values):
    """The cookie pattern that the one session cookie matches whole; else the values."""
    for pattern in (TESSAR_COOKIE, QUILLON_COOKIE):
        if len(values) == 1 and re.fullmatch(pattern, values[0]):
            return pattern
    return values


def code(status_line):
    """The status code of an HTTP status line; "?" without one."""
    return (status_line.split(" ") + ["?"])[1]


def session_cookie(headers):
    """The Set-Cookie values naming a session."""
    return [v for v in headers.get("set-cookie", []) if v.lower().startswith("msessionid=")]


def main():
    program = os.path.abspath(sys.argv[1])
    quillon = "quillon" in os.path.basename(program)
    failures = []
    check = checker(failures)
    recorder = socketserver.TCPServer(("127.0.0.1", 0), Recorder)
    threading.Thread(target=recorder.serve_forever, daemon=True).start()
    fetch_url = f"http://127.0.0.1:{recorder.server_address[1]}{FETCHED_PATH}"
    with tempfile.TemporaryDirectory() as folder:
        root, chain, key = make_certificates(folder)
        with open(os.path.join(folder, "page.txt"), "w") as f:
            f.write("0123456789")
        port = free_port()
        model = "3" if quillon else "520"  # epoll on a daemon thread, in each program's numbering
        log_error = "1" if quillon else "6"  # FLAG_LOGERROR; Tessar's servlet also names its kind
        child = subprocess.Popen([program, str(port), chain, key, model, fetch_url, folder, log_error], cwd=folder,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        base = f"{'https' if quillon else 'http'}://127.0.0.1:{port}"
        trust = root if quillon else None
        try:
            if not wait_for(port):
                raise RuntimeError("the server never listened")
            status1, headers1, body1 = curl(base + "/session", trust)
            first = session_cookie(headers1)
            cookie = first[0].split(";")[0] if first else ""
            status2, headers2, body2 = curl(base + "/session", trust, "-H", f"Cookie: {cookie}")
            _, file_headers, _ = curl(base + "/page.txt", trust)
            _, range_headers, range_body = curl(base + "/page.txt", trust, "-H", "Range: bytes=2-4")
            etag = (file_headers.get("etag") or ['"none"'])[0]
            conditional_status, _, _ = curl(base + "/page.txt", trust, "-H", f"If-None-Match: {etag}")
            _, _, missing = curl(base + "/missing", trust)
            boom_status, _, boom = curl(base + "/boom", trust)
            _, _, posted = curl(base + "/boom", trust, "-F", "a=1")
            tls_code, tls_out = s_client_get(port, root, "/session", cookie)

            quoted = urllib.parse.quote(FETCHED_PATH.split("#")[0].encode(), safe=QUILLON_SAFE)
            rows = [
                # what, Tessar's expectation, Quillon's, what was seen
                # libcurl refuses the blank in Tessar's URL as it stands.
                ("fetch reaches the peer", False, True, len(Recorder.seen) == 1),
                ("fetched target percent-encoded as python3 quotes it", False, True,
                 Recorder.seen[:1] == [quoted]),
                ("first answer", ("200", "null"), ("200", "null"), (code(status1), body1)),
                ("session cookie form", TESSAR_COOKIE, QUILLON_COOKIE, cookie_form(first)),
                ("second answer keeps the session", ("200", "seen"), ("200", "seen"),
                 (code(status2), body2)),
                ("cookie written again for a known session", False, True, session_cookie(headers2) == first),
                ("range answered", "234", "0123456789", range_body),
                ("validators sent", True, False, all(h in file_headers for h in ("etag", "last-modified"))),
                ("ranges announced", True, False, "accept-ranges" in file_headers),
                ("range marked", True, False, "content-range" in range_headers),
                ("If-None-Match of the ETag", "304", "200", code(conditional_status)),
                ("error page", "dark", "plain",
                 "dark" if "<b>Url: </b>/missing" in missing
                 else "plain" if "Requset Url: /missing" in missing and "NOT FOUND - 404" in missing
                 else missing[:200]),
                ("report status", "500", "200", code(boom_status)),
                ("report follows the servlet's output", False, True, boom.startswith("before<div")),
                ("report escapes the message's markup", True, True,
                 "&lt;i&gt;markup&lt;/i&gt" in boom and "<i>" not in boom),
                ("posted field stored, or handed to the item callback", "field 1", "field null", posted),
                ("TLS 1.2 handshake", False, True, tls_code == 0 and "Verify return code: 0 (ok)" in tls_out),
                ("chain served", 0, 2, tls_out.count("-----BEGIN CERTIFICATE-----")),
                ("cookie over TLS 1.2", False, True,
                 bool(cookie) and f"Set-Cookie: {cookie}" in tls_out
                 and re.search(r"\r?\n\r?\nseen", tls_out) is not None),
            ]
            for what, tessar, expected_quillon, seen in rows:
                expected = expected_quillon if quillon else tessar
                check(what, seen == expected, f"expected {expected!r}, seen {seen!r}")

            status, _, body = curl(base + "/quit", trust)
            check("quit", body == "bye", (status, body))
            out, err = child.communicate(timeout=30)
        except Exception as error:  # noqa: BLE001 - any failure is reported
            child.kill()
            out, err = child.communicate()
            failures.append(f"exception {error!r}")
        finally:
            recorder.shutdown()
    check("exit code", child.returncode == 0, (child.returncode, err[-400:]))
    expected_output = ("unconstructed object is nilptr\nfieldless can't found field\nfinalized object is nilptr\n"
                       "fetch 200\nhttps true\nstarted true\nstopped\n")
    if quillon:
        # The item callback of FLAG_LOGERROR's servlet printed the posted item.
        expected_output = expected_output.replace("started true\n", "started true\nitem a\n")
    else:
        # libcurl refuses the blank in the URL as it stands.
        expected_output = expected_output.replace("fetch 200", "fetch 0")
    check("output", out.decode("utf-8", "replace") == expected_output, out)
    return verdict(failures, "web differences checked")


if __name__ == "__main__":
    sys.exit(main())
