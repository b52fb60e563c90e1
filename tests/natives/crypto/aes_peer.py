"""AES reference outputs from python3-cryptography for the /Cipher tests.

Each input line is "MODE TAG KEY IV AAD PLAIN": MODE a /Cipher mode name,
TAG the tag length in bytes (AEAD modes), the rest hex ("-" for empty).
Each output line is the hex of the encryption, as /Cipher's doFinal answers
it (ciphertext, then the tag for AEAD modes)."""
import sys
import warnings

warnings.simplefilter("ignore")  # CFB and OFB are marked as old; they are still what is compared

from cryptography.hazmat.primitives import keywrap, padding
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from cryptography.hazmat.primitives.ciphers.aead import AESCCM, AESOCB3


def unhex(text):
    return b"" if text == "-" else bytes.fromhex(text)


def stream(key, mode, data):
    e = Cipher(algorithms.AES(key), mode).encryptor()
    return e.update(data) + e.finalize()


def encrypt(mode, tag, key, iv, aad, plain):
    if mode == "gcm":
        e = Cipher(algorithms.AES(key), modes.GCM(iv)).encryptor()
        if aad:
            e.authenticate_additional_data(aad)
        body = e.update(plain) + e.finalize()
        return body + e.tag[:tag]
    if mode == "ccm":
        return AESCCM(key, tag_length=tag).encrypt(iv, plain, aad or None)
    if mode == "ocb":
        return AESOCB3(key).encrypt(iv, plain, aad or None)
    if mode == "wrap":
        return keywrap.aes_key_wrap(key, plain)
    if mode == "wrap_pad":
        return keywrap.aes_key_wrap_with_padding(key, plain)
    if mode == "xts":
        return stream(key, modes.XTS(iv), plain)
    if mode in ("cbc", "ecb"):
        padder = padding.PKCS7(128).padder()
        padded = padder.update(plain) + padder.finalize()
        return stream(key, modes.CBC(iv) if mode == "cbc" else modes.ECB(), padded)
    chosen = {"cfb8": modes.CFB8, "cfb128": modes.CFB, "ofb": modes.OFB, "ctr": modes.CTR}[mode]
    return stream(key, chosen(iv), plain)


for line in sys.stdin:
    mode, tag, key, iv, aad, plain = line.split()
    print(encrypt(mode, int(tag), unhex(key), unhex(iv), unhex(aad), unhex(plain)).hex())
