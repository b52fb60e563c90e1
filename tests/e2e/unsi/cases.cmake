# End-to-end cases of /Unsi: the echo server of echo.masm driven by python3
# clients (echo_driver.py picks the port and checks what the clients see).
foreach(scenario echo idle blacklist whitelist open_at_exit)
  mrvm_e2e_case(unsi_${scenario} BOTH MASM unsi/echo.masm EXIT 0 THREADS DRIVER unsi/echo_driver.py
    ARGS ${scenario})
endforeach()

# A UDP echo engine and an engine that only connects out, to a closed port.
mrvm_e2e_case(unsi_udp_connect BOTH MASM unsi/udp_connect.masm EXIT 0 THREADS DRIVER unsi/udp_connect_driver.py)

# Bad and edge input of the /Unsi natives: messages, refusals, forged handles.
mrvm_e2e_case(unsi_edges BOTH MASM unsi/edges.masm EXIT 0 STDOUT unsi/edges.out THREADS)
