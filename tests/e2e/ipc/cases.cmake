# End-to-end cases of raw handles, named pipes and services (included by CMakeLists.txt).

# A file and a socat pseudo-terminal pair: edge cases, serial settings read
# back by the program and by stty, bytes across the port.
mrvm_e2e_case(ipc_raw_handles MASM ipc/raw_handles.masm EXIT 0 CONTAINS "handles checked" DRIVER ipc/raw_handles.py)
# Two programs, a python3 AF_UNIX peer, refused names and a close that ends a blocked read.
mrvm_e2e_case(ipc_pipes MASM ipc/pipes.masm EXIT 0 CONTAINS "pipes checked" DRIVER ipc/pipes.py THREADS)
# A service with a NOTIFY_SOCKET listener, installed through a fake systemctl.
mrvm_e2e_case(ipc_service MASM ipc/service.masm EXIT 0 CONTAINS "service checked" DRIVER ipc/service.py THREADS)
# The numbers pause, continue and stop reach a service's handlers as, in each program.
mrvm_e2e_case(ipc_service_numbers BOTH MASM ipc/service_numbers.masm EXIT 0 CONTAINS "service numbers checked"
  DRIVER ipc/service_numbers.py THREADS)
