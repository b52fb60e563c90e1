# End-to-end cases of the socket classes (included by CMakeLists.txt); the
# peers are python3 drivers.

# Lookup through a hosts file bound over /etc/hosts in namespaces of its own.
mrvm_e2e_case(net_resolve MASM net/resolve.masm EXIT 0 CONTAINS "lookup checked" DRIVER net/resolve.py)

# A client round trip with a python3 server: data, the receive time-out, the
# end of stream, and a refused connect that answers false at once.
mrvm_e2e_case(net_stream_socket MASM net/stream_socket.masm EXIT 0 CONTAINS "stream socket checked"
  DRIVER net/stream_socket.py)

# Datagrams from a python3 peer into one packet: its length shrinks to the
# first, a longer one raises, an empty one answers false; a connected socket
# answers a refused port with -1.
mrvm_e2e_case(net_datagram MASM net/datagram.masm EXIT 0 CONTAINS "datagram socket checked"
  DRIVER net/datagram.py)

# Unconnected sockets sending to a closed port: the read after answers -1
# without raising, a datagram behind the refusal is kept for the next read,
# and once the refusals are turned off a read waits out its time-out.
mrvm_e2e_case(net_datagram_refused BOTH MASM net/datagram_refused.masm EXIT 0 STDOUT net/datagram_refused.out)

# Another thread closes the listening socket main accepts on: accept raises.
mrvm_e2e_case(net_close_accept BOTH MASM net/close_accept.masm EXIT 0 STDOUT net/close_accept.out THREADS)
