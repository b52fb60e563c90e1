"""Driver of the servlet case: starts the program on a free port and checks,
with python3's http.client and raw sockets, site choice by Host, the 404
servlet and error pages, HEAD, the exception report, refused headers,
cookies and statuses, the session cookie and the session limit, an error
page URL holding markup and a placeholder, a posted form whose body comes
in many pieces, a body streamed to doPost, and a servlet stopping its own
server: the program then ends with exit code 0."""
import http.client
import re
import socket
import subprocess
import sys

from http_driver import checker, free_port, verdict, wait_for


def request(port, path, host="alpha:8080", method="GET", headers=None, body=None):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    all_headers = {"Host": host} if host is not None else {}
    all_headers.update(headers or {})
    connection.putrequest(method, path, skip_host=True, skip_accept_encoding=True)
    for name, value in all_headers.items():
        connection.putheader(name, value)
    if body is not None:
        connection.putheader("Content-Length", str(len(body)))
    connection.endheaders(body.encode() if body is not None else None)
    answer = connection.getresponse()
    body = answer.read().decode("utf-8", "replace")
    cookies = [value for name, value in answer.getheaders() if name.lower() == "set-cookie"]
    connection.close()
    return answer.status, body, cookies, answer.getheaders()


def raw_http10(port, path):
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        s.sendall(f"GET {path} HTTP/1.0\r\n\r\n".encode())
        data = b""
        while chunk := s.recv(65536):
            data += chunk
    return data.decode("utf-8", "replace")


def main():
    program = sys.argv[1]
    port = free_port()
    failures = []
    check = checker(failures)

    child = subprocess.Popen([program, str(port)], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        if not wait_for(port):
            raise RuntimeError("the server never listened")
        status, body, _, _ = request(port, "/hello")
        check("hello", status == 200 and body == "hello", (status, body))
        status, body, _, _ = request(port, "/missing", host="alpha")
        check("404 servlet", status == 200 and body == "servlet 404", (status, body))
        status, body, _, _ = request(port, "/hello", host=None, headers={"host": "alpha:8080"})
        check("lower-case Host name", status == 200 and body == "hello", (status, body))
        status, body, _, headers = request(port, "/hello", host="BETA")
        check("BETA", status == 404 and "404 NOT FOUND" in body and "/hello" in body, (status, body[:80]))
        check("error page without Content-Type", all(n.lower() != "content-type" for n, _ in headers), headers)
        answer = raw_http10(port, "/hello")
        check("HTTP/1.0 without Host", answer.startswith("HTTP/1.0 404") or answer.startswith("HTTP/1.1 404"),
              answer[:40])
        status, body, _, _ = request(port, "/hello", method="HEAD")
        check("HEAD", status == 200 and body == "", (status, body))

        status, body, _, _ = request(port, "/boom")
        check("report status", status == 500, status)
        check("report page", "Internal Server Error" in body and "before" not in body, body[:80])
        check("report escaped", "Message:bad&nbsp;&lt;b&gt;&nbsp;&amp;&nbsp;&#39;x&#39" in body
              and "<b>" not in body.replace('<b style', ''), body)

        status, body, _, _ = request(port, "/%3Cb%3Ex$%7BCLIENTIP%7D", host="beta")
        check("error page URL", status == 404 and "&lt;b&gt;x${CLIENTIP}" in body and "<b>x" not in body, body)

        status, body, _, _ = request(port, "/checks?q=1&q=2")
        check("checks", status == 200 and body.splitlines() == [
            "invalid header", "invalid cookie", "invalid status code", "false", "?q=1&q=2"], (status, body))

        status, body, cookies, _ = request(port, "/cookies", headers={"Cookie": "a=1; MSESSIONID=ABC; a=2"})
        check("cookies status", status == 200 and body == "null\n", (status, body))
        check("one header per cookie", len(cookies) == 3 and cookies[0] == "a=2" and cookies[1] == "b=1", cookies)
        fresh = re.fullmatch(r"MSESSIONID=([0-9A-F]{32}); Path=/; HttpOnly", cookies[-1] if cookies else "")
        check("fresh session id", fresh is not None, cookies)
        if fresh:
            status, body, cookies, _ = request(port, "/cookies", headers={"Cookie": f"MSESSIONID={fresh.group(1)}"})
            check("session kept", body == "yes\n" and not any(c.startswith("MSESSIONID") for c in cookies),
                  (body, cookies))
        _, _, cookies, _ = request(port, "/cookies")
        check("second session", any(c.startswith("MSESSIONID=") for c in cookies), cookies)
        _, body, cookies, _ = request(port, "/cookies")
        check("third client has none", body == "null\n" and not any(c.startswith("MSESSIONID") for c in cookies),
              (body, cookies))

        body_text = "a=x%20y&b=" + "z" * 200000
        status, body, _, _ = request(port, "/form?q=7", method="POST", body=body_text,
                                     headers={"Content-Type": "application/x-www-form-urlencoded"})
        check("form", status == 200 and body == "x y\n1\n", (status, body))
        status, body, _, _ = request(port, "/form", method="POST", body="{}",
                                     headers={"Content-Type": "application/json"})
        check("streamed post", status == 200 and body == "null\nnull\n", (status, body))

        status, body, _, _ = request(port, "/quit")
        check("quit", status == 200 and body == "bye", (status, body))
        out, err = child.communicate(timeout=30)
    except Exception as error:  # noqa: BLE001 - any failure is reported
        child.kill()
        out, err = child.communicate()
        failures.append(f"exception {error!r}")
    check("exit code", child.returncode == 0, child.returncode)
    check("output", out.decode() == "started true\nstopped\n", out)
    check("no abort", b"abort" not in err.lower() and b"join" not in err.lower(), err)
    return verdict(failures, "servlets checked")


if __name__ == "__main__":
    sys.exit(main())
