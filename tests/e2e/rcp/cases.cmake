# End-to-end cases of remote calls: the server of pipe.masm over /Unsi,
# called by a python3 peer speaking the packet wire form (server_driver.py
# picks the port and checks the replies and the program's output).
mrvm_e2e_case(rcp_server MASM rcp/pipe.masm EXIT 0 THREADS DRIVER rcp/server_driver.py)
# Two Tessar processes: the same program as server and as client.
mrvm_e2e_case(rcp_pair MASM rcp/pipe.masm EXIT 0 THREADS DRIVER rcp/pair_driver.py)
