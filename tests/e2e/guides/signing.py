"""Driver of the signing guide: runs the program in a fresh folder and checks
what it wrote with openssl (the key in both forms, the public key, the
signature, which openssl makes identical from key.pem) and the AES-GCM text
with python3-cryptography (openssl's enc command takes no AEAD ciphers)."""
import os
import subprocess
import sys
import tempfile

from cryptography.hazmat.primitives.ciphers.aead import AESGCM

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from verdict import verdict  # noqa: E402

MESSAGE = b"signed by a merle program"


def openssl(folder, *arguments):
    return subprocess.run(["openssl", *arguments], cwd=folder, capture_output=True, timeout=60)


def main():
    program = sys.argv[1]
    failures = []
    with tempfile.TemporaryDirectory() as folder:
        done = subprocess.run([program, folder], capture_output=True, timeout=120)
        expected = ("DER key refused: Invalid Key\nPUBLIC KEY true\nRSA PUBLIC KEY true\n"
                    "opened attack at dawn\n")
        if done.returncode != 0 or done.stdout.decode() != expected:
            failures.append(f"exit {done.returncode}, output {done.stdout!r}, errors {done.stderr!r}")
        with open(os.path.join(folder, "message"), "wb") as f:
            f.write(MESSAGE)
        for form, name in (("DER", "key.der"), ("PEM", "key.pem")):
            checked = openssl(folder, "rsa", "-inform", form, "-in", name, "-check", "-noout")
            if checked.returncode != 0 or b"RSA key ok" not in checked.stdout:
                failures.append(f"{name}: {checked.stdout!r} {checked.stderr!r}")
        ours = openssl(folder, "pkey", "-pubin", "-in", "pub.pem", "-outform", "DER").stdout
        theirs = openssl(folder, "rsa", "-inform", "DER", "-in", "key.der", "-pubout", "-outform", "DER").stdout
        if not ours or ours != theirs:
            failures.append("pub.pem is not key.der's public key")
        verified = openssl(folder, "dgst", "-sha256", "-verify", "pub.pem", "-signature", "message.sig", "message")
        if verified.returncode != 0 or verified.stdout.strip() != b"Verified OK":
            failures.append(f"openssl verify: {verified.stdout!r} {verified.stderr!r}")
        signed = openssl(folder, "dgst", "-sha256", "-sign", "key.pem", "message").stdout
        with open(os.path.join(folder, "message.sig"), "rb") as f:
            if f.read() != signed:
                failures.append("the signature differs from openssl's")
        with open(os.path.join(folder, "message.gcm"), "rb") as f:
            sealed = f.read()
        try:
            opened = AESGCM(b"0123456789abcdef0123456789abcdef").decrypt(b"twelve bytes", sealed, None)
            if opened != b"attack at dawn":
                failures.append(f"gcm opened as {opened!r}")
        except Exception as error:  # noqa: BLE001 - a refused tag is the failure reported
            failures.append(f"gcm: {error!r}")
    return verdict(failures, "signing checked")


if __name__ == "__main__":
    sys.exit(main())
