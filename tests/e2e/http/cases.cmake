# End-to-end cases of the HTTP server (included by CMakeLists.txt); the
# peers are python3 drivers.

# Sites, servlets, the error page, the exception report, cookies, sessions
# and a servlet that stops its own server.
mrvm_e2e_case(http_servlets MASM http/servlets.masm EXIT 0 CONTAINS "servlets checked"
  DRIVER http/servlets.py THREADS)

# Request and response objects a servlet keeps past its call: its later
# calls find them refusing as closed while their own request answers.
mrvm_e2e_case(http_kept_arguments MASM http/kept_arguments.masm EXIT 0 CONTAINS "kept arguments checked"
  DRIVER http/kept_arguments.py THREADS)

# Start, quiesce and stop three times on one port: no descriptor is left behind.
mrvm_e2e_case(http_quiesce MASM http/quiesce.masm EXIT 0 CONTAINS "quiesce checked"
  DRIVER http/quiesce.py THREADS)

# Static files: traversal and links out of the root, default pages, ranges,
# conditional requests, the file cache and its gzip copies, removing a cache
# entry and clearing the cache (curl).
mrvm_e2e_case(http_static_files MASM http/static_files.masm EXIT 0 CONTAINS "static files checked"
  DRIVER http/static_files.py THREADS)

# POST bodies: a multipart form with repeated fields and two uploads (curl),
# a streamed body, a client leaving mid-body, a streamed form parsed by the
# servlet through its parse listener.
mrvm_e2e_case(http_uploads MASM http/uploads.masm EXIT 0 CONTAINS "uploads checked"
  DRIVER http/uploads.py THREADS)

# A WebSocket echo servlet against python3-websockets and raw sockets.
mrvm_e2e_case(http_websocket MASM http/websocket.masm EXIT 0 CONTAINS "websocket checked"
  DRIVER http/websocket.py THREADS)

# HTTPS on Quillon: a chain of root, intermediate and server certificate
# made by the driver; curl trusting the root gets the servlet's answer with
# the client's address, openssl s_client sees the served chain, TLS 1.1,
# plain HTTP and a silent connection are closed unserved; clients resetting
# before the answer leave the program serving.
mrvm_e2e_case(http_https_servlet QUILLON MASM http/https_servlet.masm EXIT 0 CONTAINS "https servlet checked"
  DRIVER http/https_servlet.py ARGS https THREADS)

# Tessar keeps what configHttps stores but serves plain HTTP.
mrvm_e2e_case(http_https_ignored MASM http/https_servlet.masm EXIT 0 CONTAINS "https servlet checked"
  DRIVER http/https_servlet.py ARGS plain THREADS)

# Where Tessar and Quillon differ, one table in the driver: the session
# cookie (curl, openssl s_client -tls1_2), static files with and without
# validators and ranges, the error page, the exception report, posted items
# stored or handed to Quillon's item callback, HTTPS with its chain
# (Quillon), the URL encoding of /HttpRequest (python3), and the peer checks
# both keep.
mrvm_e2e_case(http_web_differences BOTH MASM http/web_differences.masm EXIT 0 CONTAINS "web differences checked"
  DRIVER http/web_differences.py THREADS)

# A server over time: failing servlets, parsed and streamed POSTs and
# WebSocket echoes leave no record, thread or descriptor behind; cut-off
# uploads are closed and their files removed; bodies on GET, PUT and DELETE
# are answered; the daemon's defaults close silent clients and hold one
# address to a share of the connections, and the program's settings
# override them; disagreeing Content-Length headers are refused (curl,
# python3 sockets).
# 5,000 requests per shape: about a minute under the sanitizers with the
# other cases running beside it.
mrvm_e2e_case(http_long_running MASM http/long_running.masm EXIT 0 CONTAINS "long running checked"
  DRIVER http/long_running.py THREADS LIMIT 240)

# Descriptor pressure: the soft descriptor limit is raised to the hard one;
# under limits it cannot raise, unfinished request heads and idle
# connections give way, the longest waiting first, to whole requests
# (python3 sockets).
mrvm_e2e_case(http_descriptor_pressure MASM http/long_running.masm EXIT 0 CONTAINS "descriptor pressure checked"
  DRIVER http/descriptor_pressure.py THREADS LIMIT 180)

# Request framing refused at once and the connection closed: chunked and
# counted, a last coding other than chunked, codings the server does not
# decode; plain chunked bodies served (python3 sockets).
mrvm_e2e_case(http_framing MASM http/long_running.masm EXIT 0 CONTAINS "long running checked"
  DRIVER http/framing.py THREADS)
