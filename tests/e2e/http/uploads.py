"""Driver of the POST-body case: a multipart form with a=1, a=2 and two
files under f (curl -F) gives a: [2] and two upload files that are gone
after the answer; a streamed body of 10,000 bytes (python3 http.client in
pieces) reaches doPost whole; a client that leaves mid-body releases the
servlet and the server goes on; a streamed form fed to the servlet's own
processor gives its parse listener every item chunk in order, and an
exception the listener throws is kept away from the servlet's code."""
import http.client
import os
import socket
import subprocess
import sys
import tempfile
import time

from http_driver import checker, end_with_newline, free_port, pass_through


def main():
    program = sys.argv[1]
    port = free_port()
    failures = []
    check = checker(failures)

    with tempfile.TemporaryDirectory() as work:
        for name, text in (("one.txt", "first file"), ("two.txt", "second file")):
            with open(os.path.join(work, name), "w") as f:
                f.write(text)
        big = bytes((i * 7) % 251 for i in range(3000))
        with open(os.path.join(work, "big.bin"), "wb") as f:
            f.write(big)
        child = subprocess.Popen([program, str(port)], cwd=work, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE)
        try:
            started = child.stdout.readline().decode().strip()
            if started != "true":
                raise RuntimeError(f"the server did not start: {started!r}")
            check("temp folder mode", os.stat(os.path.join(work, "temp")).st_mode & 0o777 == 0o700)

            done = subprocess.run(
                ["curl", "-s", "-m", "10", "-F", "a=1", "-F", "a=2", "-F", f"f=@{work}/one.txt",
                 "-F", f"f=@{work}/two.txt", f"http://127.0.0.1:{port}/upload"],
                capture_output=True, check=False)
            lines = done.stdout.decode().split("\n")
            check("form items", lines[:2] == ["1", "2"] and len(lines) >= 4, lines)
            paths = [os.path.join(work, line.replace("\\", "/")) for line in lines[2:4]]
            names = [os.path.basename(path) for path in paths]
            check("upload names", len(set(names)) == 2 and all(len(n) == 16 for n in names), names)
            time.sleep(0.2)
            check("upload files gone", not any(os.path.exists(p) for p in paths), paths)
            check("temp folder empty", os.listdir(os.path.join(work, "temp")) == [])

            connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
            connection.putrequest("POST", "/stream")
            connection.putheader("Content-Length", "10000")
            connection.putheader("Content-Type", "application/octet-stream")
            connection.endheaders()
            for _ in range(10):
                connection.send(b"x" * 1000)
                time.sleep(0.01)
            answer = connection.getresponse()
            body = answer.read().decode()
            check("streamed body", answer.status == 200 and body == "10000\n", (answer.status, body))
            connection.close()
            check("streamed total printed", child.stdout.readline().decode().strip() == "streamed 10000")

            with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
                s.sendall(b"POST /stream HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 10000\r\n"
                          b"Content-Type: application/octet-stream\r\n\r\n" + b"y" * 2500)
                time.sleep(0.2)
            check("client gone", child.stdout.readline().decode().strip() == "streamed 2500")

            status = subprocess.run(["curl", "-s", "-m", "10", "-o", "/dev/null", "-w", "%{http_code}",
                                     "--data-binary", "z" * 10, "-H", "Content-Type: application/octet-stream",
                                     f"http://127.0.0.1:{port}/stream"], capture_output=True, check=False)
            check("server goes on", status.stdout == b"200", status.stdout)
            check("short body printed", child.stdout.readline().decode().strip() == "streamed 10")

            # Chunks of each item: offsets follow on, sizes add up to the value.
            done = subprocess.run(
                ["curl", "-s", "-m", "10", "-F", "a=1", "-F", "boom=x", "-F", f"f=@{work}/big.bin",
                 "-F", "g=" + "v" * 1500, f"http://127.0.0.1:{port}/parse"], capture_output=True, check=False)
            lines = done.stdout.decode().split("\n")
            check("parse answer", lines[-2:] == ["true", ""], lines[-3:])
            items = {}
            for line in lines[:-2]:
                key, name, offset, size = line.split(" ")
                item = items.setdefault(key, {"name": name, "size": 0, "chunks": 0})
                check(f"offset of {key}", int(offset) == item["size"], (line, item))
                item["size"] += int(size)
                item["chunks"] += 1
            check("parsed items", sorted(items) == ["a", "f", "g"], lines)
            check("plain item", items.get("a", {}).get("size") == 1 and items["a"]["name"] == "null", items)
            check("file item", items.get("f", {}).get("size") == 3000 and items["f"]["name"] == "big.bin"
                  and items["f"]["chunks"] >= 3, items.get("f"))
            check("long field", items.get("g", {}).get("size") == 1500, items.get("g"))
        finally:
            output, errors = end_with_newline(child, failures)

    return pass_through(child, output, errors, failures)


if __name__ == "__main__":
    sys.exit(main())
