# End-to-end cases of /HttpRequest (included by CMakeLists.txt); the peers
# are python3 drivers.

# Bodies read by arrays, raw and multipart posts (a merle stream part read on
# the transfer thread), the query after removeField, a get through an HTTP
# proxy, the cookie jar written at reset, and an object dropped with its body
# unread, whose transfer ends while the program still runs.
mrvm_e2e_case(http_client MASM http_client/client.masm EXIT 0 CONTAINS "http client checked"
  DRIVER http_client/client.py TEST_NATIVES THREADS)

# HTTPS against openssl s_server with a certificate of a test CA: checked by
# default against the system's bundle (the test CA bound over it in a
# namespace of the driver's own), another host name refused, insecure
# turning both checks off.
mrvm_e2e_case(http_client_https BOTH MASM http_client/https.masm EXIT 0 CONTAINS "https checked"
  DRIVER http_client/https.py THREADS)
