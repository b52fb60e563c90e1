"""Driver of the key and signature case: makes an RSA key, its public key,
a self-signed certificate and the key as DER with the openssl command line,
runs the program over them and compares its output with what openssl
answers for the same message and certificate."""
import base64
import os
import subprocess
import sys
import tempfile

MESSAGE = b"signed by a merle program"


def openssl(folder, *arguments):
    return subprocess.run(["openssl", *arguments], cwd=folder, capture_output=True, check=True, timeout=60).stdout


def main():
    program = sys.argv[1]
    with tempfile.TemporaryDirectory() as folder:
        openssl(folder, "genrsa", "-out", "key.pem", "1024")
        openssl(folder, "rsa", "-in", "key.pem", "-pubout", "-out", "pub.pem")
        openssl(folder, "rsa", "-in", "key.pem", "-outform", "DER", "-traditional", "-out", "key.der")
        openssl(folder, "req", "-x509", "-key", "key.pem", "-out", "cert.pem", "-days", "2",
                "-subj", "/C=CN/O=Merle/CN=e2e.example", "-set_serial", "0x0BADCAFE")
        with open(os.path.join(folder, "message"), "wb") as f:
            f.write(MESSAGE)
        signature = openssl(folder, "dgst", "-sha256", "-sign", "key.pem", "message")
        serial = openssl(folder, "x509", "-in", "cert.pem", "-noout", "-serial").decode().strip().split("=")[1]
        expected = "".join([
            f"signature {base64.b64encode(signature).decode()}\n",
            "verified true\n",
            f"serial {serial}\n",
            "subject /C=CN/O=Merle/CN=e2e.example\n",
            "certificate verified true\n",
            "caught Invalid Key\n",
        ])
        paths = [os.path.join(folder, name) for name in ("key.pem", "pub.pem", "cert.pem", "key.der")]
        done = subprocess.run([program, *paths], capture_output=True, timeout=60)
        out = done.stdout.decode("utf-8", "replace")
    if out != expected or done.returncode != 0:
        print(f"FAIL: exit {done.returncode}, output {out!r}, expected {expected!r}")
        return 1
    print("signatures checked")
    return 0


if __name__ == "__main__":
    sys.exit(main())
