"""Driver of the SSLv23 padding case: makes an RSA key with
python3-cryptography, builds type-2 blocks around messages and encrypts them
raw (pow on the key's numbers), runs the program over the key, a message and
those ciphertexts, decrypts the program's sealed block raw to check its
shape, and compares what the program opened or refused with what each
block calls for."""
import base64
import os
import subprocess
import sys

from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import rsa

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "natives", "crypto"))
import sslv23_peer  # noqa: E402

MESSAGE = b"sealed by a merle program"
REFUSED = "refused args error"
SIZE = 128


def b64(data):
    return base64.b64encode(data).decode()


def main():
    program = sys.argv[1]
    key = rsa.generate_private_key(public_exponent=65537, key_size=SIZE * 8)
    der = key.private_bytes(serialization.Encoding.DER, serialization.PrivateFormat.TraditionalOpenSSL,
                            serialization.NoEncryption())
    numbers = key.private_numbers()
    n, e, d, size = numbers.public_numbers.n, numbers.public_numbers.e, numbers.d, SIZE

    fits = os.urandom(SIZE - 11)
    # (shape, message, whether the padding check takes it)
    blocks = [
        ("plain", MESSAGE, True),
        ("plain", fits, True),
        ("plain", fits + b"x", False),
        ("marks:7", MESSAGE, True),
        ("early", MESSAGE, True),
        ("marks:8", MESSAGE, False),
        ("type1", MESSAGE, False),
        ("lead", MESSAGE, False),
        ("nozero", b"", False),
    ]
    ciphertexts = []
    expected = []
    for shape, message, opens in blocks:
        m = int.from_bytes(sslv23_peer.block(shape, message, size), "big")
        ciphertexts.append(pow(m, e, n).to_bytes(size, "big"))
        expected.append(f"opened {b64(message)}" if opens else f"opened {REFUSED}")
    expected += [f"signed {REFUSED}", f"recovered {REFUSED}", f"reopened {REFUSED}"]

    done = subprocess.run([program, b64(der), b64(MESSAGE), *map(b64, ciphertexts)], capture_output=True, timeout=60)
    lines = done.stdout.decode("utf-8", "replace").splitlines()
    problems = []
    if done.returncode != 0:
        problems.append(f"exit {done.returncode}")
    if not lines or not lines[0].startswith("sealed "):
        problems.append("no sealed block")
    else:
        sealed = base64.b64decode(lines[0][len("sealed "):])
        c = int.from_bytes(sealed, "big")
        shape = sslv23_peer.shape_of(pow(c, d, n).to_bytes(size, "big")) if len(sealed) == size and c < n else "bad"
        if shape != "sslv23 " + MESSAGE.hex():
            problems.append(f"sealed block {shape}")
    if lines[1:] != expected:
        problems.append(f"output {lines[1:]!r}, expected {expected!r}")
    if problems:
        print("FAIL: " + "; ".join(problems))
        return 1
    print("sslv23 checked")
    return 0


if __name__ == "__main__":
    sys.exit(main())
