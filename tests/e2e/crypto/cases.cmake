# End-to-end cases of the crypto classes (included by CMakeLists.txt).
# crypto.out: SM3 and SHA-256 of "abc" as `openssl dgst -sm3/-sha256` print
# them, and the AES-256-CBC text as `openssl enc -aes-256-cbc` makes it.
mrvm_e2e_case(crypto_digests_aes_rsa MASM crypto/crypto.masm EXIT 0 STDOUT crypto/crypto.out)
# cipher_keys.out: HMAC-SHA256 as `openssl dgst -sha256 -hmac secretkey`
# prints it, the GCM text as python3-cryptography's AESGCM makes it. The case
# needs the /Key and /KeyFactory natives: it stays disabled until they are in.
mrvm_e2e_case(crypto_cipher_keys MASM crypto/cipher_keys.masm EXIT 0 STDOUT crypto/cipher_keys.out DISABLED)
