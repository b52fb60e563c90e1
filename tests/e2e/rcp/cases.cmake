# End-to-end cases of remote calls: the server of pipe.masm over /Unsi,
# called by a python3 peer speaking the packet wire form (server_driver.py
# picks the port and checks the replies and the program's output).
mrvm_e2e_case(rcp_server MASM rcp/pipe.masm EXIT 0 THREADS DRIVER rcp/server_driver.py)
# The same with the handler's length-prefixed XOR codec.
mrvm_e2e_case(rcp_codec MASM rcp/pipe.masm EXIT 0 THREADS DRIVER rcp/codec_driver.py)
# The client of pipe.masm called back by a python3 server.
mrvm_e2e_case(rcp_client MASM rcp/pipe.masm EXIT 0 THREADS DRIVER rcp/client_driver.py)
# Two Tessar processes: the same program as server and as client.
mrvm_e2e_case(rcp_pair MASM rcp/pipe.masm EXIT 0 THREADS DRIVER rcp/pair_driver.py)
# A server opened with an outgoing function that returns a value.
mrvm_e2e_case(rcp_server_value_call MASM rcp/pipe.masm EXIT 0 ARGS 0 0 0 4
  CONTAINS "server function return type must be void")
# Two Tessar processes whose calls fail: a refused connection, a killed server.
mrvm_e2e_case(rcp_failure MASM rcp/pipe.masm EXIT 0 THREADS DRIVER rcp/failure_driver.py)
# A packet trickled a byte at a time: dropped once the idle time-out the
# program set on its /Unsi has passed, served when it set none.
mrvm_e2e_case(rcp_read_limit MASM rcp/pipe.masm EXIT 0 THREADS DRIVER rcp/read_limit_driver.py)
