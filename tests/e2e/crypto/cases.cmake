# End-to-end cases of the crypto classes (included by CMakeLists.txt).

# Keys, a signature and a certificate made by openssl, checked by a python3 driver.
mrvm_e2e_case(crypto_key_signature MASM crypto/key_signature.masm EXIT 0 CONTAINS "signatures checked"
  DRIVER crypto/key_signature.py)
# crypto.out: SM3 and SHA-256 of "abc" as `openssl dgst -sm3/-sha256` print
# them, and the AES-256-CBC text as `openssl enc -aes-256-cbc` makes it.
mrvm_e2e_case(crypto_digests_aes_rsa MASM crypto/crypto.masm EXIT 0 STDOUT crypto/crypto.out)
# cipher_keys.out: HMAC-SHA256 as `openssl dgst -sha256 -hmac secretkey`
# prints it, the GCM text as python3-cryptography's AESGCM makes it.
mrvm_e2e_case(crypto_cipher_keys MASM crypto/cipher_keys.masm EXIT 0 STDOUT crypto/cipher_keys.out)
# cipher_pieces.out: the GCM, CCM (with additional data) and padded key-wrap
# texts as python3-cryptography's AESGCM, AESCCM and aes_key_wrap_with_padding
# make them, and the texts opened again, each fed to /Cipher in three pieces.
mrvm_e2e_case(crypto_cipher_pieces MASM crypto/cipher_pieces.masm EXIT 0 STDOUT crypto/cipher_pieces.out)
# The SSLv23 padding of /Crypto's RSA handles against raw RSA in python
# (sslv23.py): the sealed block's shape, python's blocks opened or refused.
mrvm_e2e_case(crypto_sslv23 BOTH MASM crypto/sslv23.masm EXIT 0 CONTAINS "sslv23 checked"
  DRIVER crypto/sslv23.py)
