"""Raw RSA in python (pow on the key's numbers) for the SSLv23 padding tests.

    sslv23_peer.py KEY open   stdin: hex ciphertexts, one a line
    sslv23_peer.py KEY seal   stdin: lines "SHAPE MESSAGE"

KEY is an RSA private key file, PEM or PKCS #1 DER; messages and
ciphertexts are hex, "-" for empty.

open decrypts each block raw and names its shape: "sslv23 MESSAGE" for
00 02, at least eight nonzero padding bytes of which the last eight are
0x03, 00, the message; "pkcs1 MESSAGE" for the same without those eight
0x03 bytes; "bad" for anything else.

seal builds a block of the key's size around each message (the padding
fills what the message leaves) and encrypts it raw:
    plain     00 02, random nonzero padding not ending in 0x03, 00, message
    marks:N   the same with the last N padding bytes 0x03 (the one before
              them, when there is one, is not)
    early     eight 0x03 at the start of the padding, the last byte not 0x03
    type1     00 01, 0xff padding, 00, message
    lead      01 02, then as plain
    nozero    00 02 and nonzero bytes to the end: no separator
"""
import os
import sys

from cryptography.hazmat.primitives.serialization import load_der_private_key, load_pem_private_key


def load_key(path):
    with open(path, "rb") as f:
        data = f.read()
    if data.startswith(b"-----"):
        key = load_pem_private_key(data, password=None)
    else:
        key = load_der_private_key(data, password=None)
    numbers = key.private_numbers()
    return numbers.public_numbers.n, numbers.public_numbers.e, numbers.d, key.key_size // 8 + (key.key_size % 8 > 0)


def unhex(text):
    return b"" if text == "-" else bytes.fromhex(text)


def hexed(data):
    return data.hex() if data else "-"


def nonzero_bytes(count, avoid_last=None):
    out = bytearray(b % 255 + 1 for b in os.urandom(count))
    if count and out[-1] == avoid_last:
        out[-1] = avoid_last + 1
    return bytes(out)


def block(shape, message, size):
    fill = size - 3 - len(message)
    if fill < 0:
        raise SystemExit(f"message too long for the key: {len(message)} bytes")
    if shape == "plain":
        return b"\x00\x02" + nonzero_bytes(fill, avoid_last=3) + b"\x00" + message
    if shape.startswith("marks:"):
        marks = min(int(shape[6:]), fill)
        return b"\x00\x02" + nonzero_bytes(fill - marks, avoid_last=3) + b"\x03" * marks + b"\x00" + message
    if shape == "early":
        return b"\x00\x02" + b"\x03" * 8 + nonzero_bytes(fill - 8, avoid_last=3) + b"\x00" + message
    if shape == "type1":
        return b"\x00\x01" + b"\xff" * fill + b"\x00" + message
    if shape == "lead":
        return b"\x01\x02" + nonzero_bytes(fill, avoid_last=3) + b"\x00" + message
    if shape == "nozero":
        return b"\x00\x02" + nonzero_bytes(size - 2)
    raise SystemExit(f"unknown shape {shape}")


def shape_of(raw):
    if raw[:2] != b"\x00\x02":
        return "bad"
    zero = raw.find(b"\x00", 2)
    if zero < 0 or zero - 2 < 8:
        return "bad"
    message = hexed(raw[zero + 1:])
    return ("sslv23 " if raw[zero - 8:zero] == b"\x03" * 8 else "pkcs1 ") + message


def main():
    n, e, d, size = load_key(sys.argv[1])
    for line in sys.stdin:
        line = line.strip()
        if not line:
            continue
        if sys.argv[2] == "open":
            c = int.from_bytes(unhex(line), "big")
            print(shape_of(pow(c, d, n).to_bytes(size, "big")) if c < n else "bad")
        else:
            shape, message = line.split()
            m = int.from_bytes(block(shape, unhex(message), size), "big")
            print(pow(m, e, n).to_bytes(size, "big").hex())


if __name__ == "__main__":
    main()
