"""Driver of the /HttpRequest HTTPS case. openssl makes a test CA and a
certificate for the name localhost that it signs; openssl s_server serves
with it. The program runs three times: as it is, where the system's CA
bundle does not trust the test CA (checked: 0, insecure: 200); then twice
in a user and mount namespace of its own (unshare -rm) with the test CA
bound over the bundle: localhost checked gives 200, the address 127.0.0.1,
which the certificate does not name, gives 0."""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from loopback import free_port, wait_listening  # noqa: E402

BUNDLE = "/etc/ssl/certs/ca-certificates.crt"


def openssl(*args):
    subprocess.run(["openssl", *args], check=True, capture_output=True)


def make_certificates(folder):
    ca_key, ca = os.path.join(folder, "ca.key"), os.path.join(folder, "ca.pem")
    key, request, cert = (os.path.join(folder, n) for n in ("srv.key", "srv.csr", "srv.pem"))
    extensions = os.path.join(folder, "ext.cnf")
    with open(extensions, "w") as f:
        f.write("subjectAltName=DNS:localhost\n")
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=mrvm test CA",
            "-keyout", ca_key, "-out", ca)
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=localhost", "-keyout", key, "-out", request)
    openssl("x509", "-req", "-in", request, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial", "-days", "2",
            "-extfile", extensions, "-out", cert)
    return ca, cert, key


def run(command):
    done = subprocess.run(command, capture_output=True, timeout=60)
    return done.returncode, done.stdout.decode("utf-8", "replace").splitlines(), done.stderr.decode("utf-8", "replace")


def main():
    program = sys.argv[1]
    failures = []
    with tempfile.TemporaryDirectory() as folder:
        ca, cert, key = make_certificates(folder)
        port = free_port()
        server = subprocess.Popen(["openssl", "s_server", "-quiet", "-accept", f"127.0.0.1:{port}", "-cert", cert,
                                   "-key", key, "-www"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
        try:
            if not wait_listening(port):
                print("FAIL: openssl s_server did not start")
                return 1
            by_name, by_address = f"https://localhost:{port}/", f"https://127.0.0.1:{port}/"
            bound = ["unshare", "-rm", "sh", "-c", 'mount --bind "$1" ' + BUNDLE + ' && shift && exec "$@"', "sh", ca]
            cases = [
                ([program, by_name, by_name], ["secure 0", "insecure 200"]),
                (bound + [program, by_name, by_address], ["secure 200", "insecure 200"]),
                (bound + [program, by_address, by_name], ["secure 0", "insecure 200"]),
            ]
            for command, expected in cases:
                code, out, errors = run(command)
                if code != 0 or out != expected:
                    failures.append(f"{command[-2:]}: exit {code}, output {out}, expected {expected}; {errors!r}")
        finally:
            server.terminate()
            server.wait()
    if failures:
        print("FAIL: " + "; ".join(failures))
        return 1
    print("https checked")
    return 0


if __name__ == "__main__":
    sys.exit(main())
