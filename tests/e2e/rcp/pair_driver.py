"""Runs the remote-call server and client of pipe.masm as two processes
over 127.0.0.1: the client's calls of each return type come back as sent,
a second handshake answers 0, calls the server cannot run answer null or
"RCP Protocol Not Match", and its void call runs on the server, whose run
the client's stop call ends. Once with the bytes as they are, once with both
handlers framing and XOR-coding them.

Usage: pair_driver.py PROGRAM [ARGS...]. Prints what it checked; exits
non-zero on the first mismatch.
"""
import subprocess
import sys

from rcp_driver import end_server, fail, start_server

EXPECTED_CLIENT = """established 0
int 42
long 2199023255552
String h\u00e9llo
byte[] 05 06 FF 
int[] 1 -2 3 
float 2.5
double -0.125
bool true
char 9786
String[] ab  h\u00e9llo 
established again 0
String, not run null
int[], not run null
int, not run RCP Protocol Not Match
bye
"""


def run_pair(program, name, variant):
    server, port = start_server(program, 400, variant)
    try:
        client = subprocess.run([program, "1", str(port), variant], capture_output=True, text=True, timeout=30)
        if client.stdout != EXPECTED_CLIENT or client.returncode != 0:
            fail("%s: client ended with %d: %r %r" % (name, client.returncode, client.stdout, client.stderr))
        print("%s: client: every value as sent" % name)
        out, _ = server.communicate(timeout=20)
        if out != "note 7\n" or server.returncode != 0:
            fail("%s: server ended with %d: %r" % (name, server.returncode, out))
        print("%s: server: the void call ran; stopped by the client" % name)
    finally:
        end_server(server)


def main():
    for name, variant in [("plain", "0"), ("length-prefixed XOR codec", "2")]:
        run_pair(sys.argv[1], name, variant)
    print("ok")


if __name__ == "__main__":
    main()
