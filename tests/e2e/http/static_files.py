"""Driver of the static-file case: builds a root folder with a secret file
above it and links out of it, starts the program on a free port and checks
with curl the traversal refusals, default pages, byte ranges, conditional
requests and the file cache with its gzip copies; removeCache and
clearCacher make a changed file be read again."""
import http.client
import os
import subprocess
import sys
import tempfile

from http_driver import checker, end_with_newline, free_port, pass_through


def curl(port, path, *options, host="127.0.0.1"):
    """Status, headers (lower-case names) and body of one GET."""
    with tempfile.TemporaryDirectory() as scratch:
        head = os.path.join(scratch, "head")
        body = os.path.join(scratch, "body")
        done = subprocess.run(
            ["curl", "-s", "--path-as-is", "-m", "10", "-D", head, "-o", body,
             "-H", f"Host: {host}:{port}", *options, f"http://127.0.0.1:{port}{path}"],
            check=False)
        if done.returncode != 0:
            return None, {}, b""
        headers = {}
        status = None
        with open(head, "rb") as f:
            for line in f.read().decode("latin-1").split("\r\n"):
                if line.startswith("HTTP/"):
                    status = int(line.split()[1])
                    headers = {}
                elif ":" in line:
                    name, value = line.split(":", 1)
                    headers[name.strip().lower()] = value.strip()
        if not os.path.exists(body):  # curl writes no file for an empty body
            return status, headers, b""
        with open(body, "rb") as f:
            return status, headers, f.read()


def make_root(top):
    root = os.path.join(top, "root")
    for folder in ("root/dir", "root/only", "rootx"):
        os.makedirs(os.path.join(top, folder))
    files = {
        "secret.txt": b"secret",
        "rootx/beside.txt": b"beside",
        "root/hundred.txt": bytes(range(100)),
        "root/page.MSP": b"source",
        "root/dir/index.html": b"index html",
        "root/dir/index.msp": b"index source",
        "root/only/index.msp": b"only source",
        "root/cached.txt": b"c" * 600 + b"d" * 400,
        "root/big.txt": b"b" * 1001,
        "root/download.bin": b"binary",
        "root/long.abcdefgh": b"long",
    }
    for name, data in files.items():
        with open(os.path.join(top, name), "wb") as f:
            f.write(data)
    os.symlink(os.path.join(top, "secret.txt"), os.path.join(root, "link"))
    os.symlink(os.path.join(top, "rootx", "beside.txt"), os.path.join(root, "beside"))
    os.symlink("hundred.txt", os.path.join(root, "inner"))
    return root, files


def main():
    program = sys.argv[1]
    port = free_port()
    failures = []
    check = checker(failures)

    with tempfile.TemporaryDirectory() as top:
        root, files = make_root(top)
        hundred = files["root/hundred.txt"]
        swap = os.path.join(root, "swap.txt")
        swap_key = root.replace("/", "\\") + "\\swap.txt"  # the cache key: the mapped path text
        child = subprocess.Popen([program, str(port), root, swap_key], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE)
        try:
            started = child.stdout.readline().decode().strip()
            if started != "true":
                raise RuntimeError(f"the server did not start: {started!r}")

            for path in ("/../secret.txt", "/..%5csecret.txt", "/page.MSP", "/link", "/beside", "/only/",
                         "/dir/index.msp", "/missing.txt"):
                status, _, _ = curl(port, path)
                check(f"refused {path}", status == 404, status)
            status, headers, body = curl(port, "/dir/")
            check("default page", status == 200 and body == b"index html", (status, body))
            status, _, body = curl(port, "/inner")
            check("link inside the root", status == 200 and body == hundred, status)

            status, headers, body = curl(port, "/hundred.txt")
            etag = headers.get("etag", "")
            check("whole file", status == 200 and body == hundred and headers.get("accept-ranges") == "bytes"
                  and headers.get("content-type") == "text/plain" and etag.startswith('"100-')
                  and headers.get("last-modified", "").endswith(" GMT"), (status, headers))

            for host in ("127.0.0.1", "localhost"):
                status, headers, body = curl(port, "/download.bin", host=host)
                check(f"download on {host}", status == 200 and body == b"binary"
                      and headers.get("content-type") == "application/octet-stream"
                      and headers.get("content-disposition") == "Attachment; Filename=download.bin", headers)
                status, headers, _ = curl(port, "/long.abcdefgh", host=host)
                check(f"long extension on {host}", status == 200 and "content-type" not in headers, headers)

            ranges = [
                ("10-19", 206, "bytes 10-19/100", hundred[10:20]),
                ("10-10", 206, "bytes 10-10/100", hundred[10:11]),
                ("10-9", 416, "bytes */100", b""),
                ("-10", 206, "bytes 90-99/100", hundred[90:]),
                ("95-200", 206, "bytes 95-99/100", hundred[95:]),
                ("150-", 416, "bytes */100", b""),
            ]
            for spec, want_status, want_range, want_body in ranges:
                for host in ("127.0.0.1", "localhost"):
                    status, headers, body = curl(port, "/hundred.txt", "-r", spec, host=host)
                    check(f"range {spec} on {host}", status == want_status
                          and headers.get("content-range") == want_range and body == want_body,
                          (status, headers.get("content-range"), body[:20]))

            status, _, body = curl(port, "/hundred.txt", "-H", f"If-None-Match: {etag}")
            check("If-None-Match", status == 304 and body == b"", status)
            status, _, _ = curl(port, "/hundred.txt", "-H", "If-Match: x")
            check("If-Match", status == 412, status)
            status, _, body = curl(port, "/hundred.txt", "-H", 'If-Range: "old"', "-r", "10-19")
            check("If-Range old", status == 200 and body == hundred, status)
            status, _, body = curl(port, "/hundred.txt", "-H", f"If-Range: {etag}", "-r", "10-19")
            check("If-Range current", status == 206 and body == hundred[10:20], status)

            for attempt in ("admitted", "cached"):
                status, headers, body = curl(port, "/cached.txt", "--compressed", host="localhost")
                check(f"gzip {attempt}", status == 200 and headers.get("content-encoding") == "gzip"
                      and body == files["root/cached.txt"], (status, headers))
                status, headers, body = curl(port, "/cached.txt", host="localhost")
                check(f"plain {attempt}", status == 200 and "content-encoding" not in headers
                      and body == files["root/cached.txt"], (status, headers))
            os.remove(os.path.join(root, "cached.txt"))
            status, _, body = curl(port, "/cached.txt", host="localhost")
            check("served from the cache", status == 200 and body == files["root/cached.txt"], status)
            status, _, _ = curl(port, "/cached.txt")
            check("not cached without the cache", status == 404, status)
            status, headers, body = curl(port, "/big.txt", "--compressed", host="localhost")
            check("over the file limit", status == 200 and "content-encoding" not in headers
                  and body == files["root/big.txt"], (status, headers))

            # Files keep the connection alive, from the cache and from disk.
            connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
            for host, path in (("localhost", "/cached.txt"), ("127.0.0.1", "/hundred.txt")) * 2:
                connection.request("GET", path, headers={"Host": host})
                answer = connection.getresponse()
                answer.read()
                check(f"kept alive {host}{path}", answer.status == 200 and not answer.will_close,
                      (answer.status, answer.getheader("connection")))
            connection.close()

            # A cached file changed on disk is served from the cache until
            # its entry is removed, or the cache cleared.
            def command(line):
                child.stdin.write(line)
                child.stdin.flush()
                return child.stdout.readline().decode().strip()

            def swapped(text):
                with open(swap, "wb") as f:
                    f.write(text)
                return curl(port, "/swap.txt", host="localhost")[2]

            check("swap admitted", swapped(b"old") == b"old")
            check("swap cached", swapped(b"new!") == b"old")
            check("entry removed", command(b"r\n") == "true")
            check("read again after removal", curl(port, "/swap.txt", host="localhost")[2] == b"new!")
            check("read again is cached again", command(b"r\n") == "true")
            check("removed twice", command(b"r\n") == "false")
            check("admitted again", swapped(b"newer") == b"newer")
            check("cached again", swapped(b"newest") == b"newer")
            check("cache cleared", command(b"c\n") == "cleared")
            check("read again after clearing", curl(port, "/swap.txt", host="localhost")[2] == b"newest")
            check("cached after clearing", command(b"r\n") == "true")
        finally:
            output, errors = end_with_newline(child, failures)

    return pass_through(child, output, errors, failures)


if __name__ == "__main__":
    sys.exit(main())
