# End-to-end cases of the HTTP server (included by CMakeLists.txt); the
# peers are python3 drivers.

# Sites, servlets, the error page, the exception report, cookies, sessions
# and a servlet that stops its own server.
mrvm_e2e_case(http_servlets MASM http/servlets.masm EXIT 0 CONTAINS "servlets checked"
  DRIVER http/servlets.py THREADS)

# Start, quiesce and stop three times on one port: no descriptor is left behind.
mrvm_e2e_case(http_quiesce MASM http/quiesce.masm EXIT 0 CONTAINS "quiesce checked"
  DRIVER http/quiesce.py THREADS)

# A WebSocket echo servlet against python3-websockets and raw sockets.
mrvm_e2e_case(http_websocket MASM http/websocket.masm EXIT 0 CONTAINS "websocket checked"
  DRIVER http/websocket.py THREADS)
