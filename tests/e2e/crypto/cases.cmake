# End-to-end cases of the crypto classes (included by CMakeLists.txt).

# Keys, a signature and a certificate made by openssl, checked by a python3 driver.
mrvm_e2e_case(crypto_key_signature MASM crypto/key_signature.masm EXIT 0 CONTAINS "signatures checked"
  DRIVER crypto/key_signature.py)
