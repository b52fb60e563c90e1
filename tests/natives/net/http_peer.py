"""HTTP peer of the client tests: a threaded HTTP/1.1 server on a free
loopback port, which it prints first ("port N"). With a certificate and key
file as arguments it speaks HTTPS. Paths:
  /echo...    200: "METHOD target", the request headers, an empty line, the body
  /big?n=N    200: N bytes, byte i being i % 251
  /chunked    200: three chunks, no length
  /headers    200 with "X-A:  b  " and "Content-Type: text/html"
  /redirect   302 to /echo
  /cookie     200 with Set-Cookie k=v
  /silent     accepts, then answers nothing for 30 s
  /cut-head   a status line and part of the headers, then the connection closes
  /cut-body   200 announcing 1000 bytes, 400 of them, then the connection closes
It ends when its standard input closes."""
import http.server
import ssl
import sys
import threading
import time


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def body(self):
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            data = b""
            while True:
                size = int(self.rfile.readline().strip(), 16)
                if size == 0:
                    self.rfile.readline()
                    return data
                data += self.rfile.read(size)
                self.rfile.readline()
        return self.rfile.read(int(self.headers.get("Content-Length", "0")))

    def answer(self, code, data, headers=()):
        self.send_response(code)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def serve(self):
        path = self.path
        if path.startswith("/big"):
            n = int(path.split("n=")[1])
            self.answer(200, bytes(i % 251 for i in range(n)))
        elif path == "/chunked":
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            for part in (b"one,", b"two,", b"three"):
                self.wfile.write(b"%x\r\n%s\r\n" % (len(part), part))
                self.wfile.flush()
            self.wfile.write(b"0\r\n\r\n")
        elif path == "/headers":
            self.send_response(200)
            self.send_header("Content-Type", "text/html")
            self.send_header("X-A", " b  ")
            self.send_header("Content-Length", "2")
            self.end_headers()
            self.wfile.write(b"ok")
        elif path == "/redirect":
            self.answer(302, b"", [("Location", "/echo")])
        elif path == "/cookie":
            self.answer(200, b"set", [("Set-Cookie", "k=v; Path=/")])
        elif path == "/silent":
            time.sleep(30)
        elif path == "/cut-head":
            self.wfile.write(b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nX-Cut: par")
            self.close_connection = True
        elif path == "/cut-body":
            self.wfile.write(b"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + b"x" * 400)
            self.close_connection = True
        else:
            body = self.body()
            lines = [f"{self.command} {path}"] + [f"{k}: {v}" for k, v in self.headers.items()]
            self.answer(200, ("\n".join(lines) + "\n\n").encode() + body)

    do_GET = serve
    do_POST = serve


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    if len(sys.argv) == 3:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[1], sys.argv[2])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print(f"port {server.server_address[1]}", flush=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    sys.stdin.read()


if __name__ == "__main__":
    main()
