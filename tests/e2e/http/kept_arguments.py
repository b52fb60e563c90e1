"""Driver of the kept-arguments case: a servlet keeps each call's request
and response objects until its next call. Each later call finds them
refusing as closed while its own request answers its URL, host, method and
query; the calls come on fresh connections and on one kept alive. A servlet
then stops the server and the program ends with exit code 0."""
import http.client
import subprocess
import sys

from http_driver import checker, free_port, verdict, wait_for


def get(connection, path):
    connection.request("GET", path, headers={"Host": "alpha:8080"})
    answer = connection.getresponse()
    return answer.status, answer.read().decode("utf-8", "replace")


def main():
    program = sys.argv[1]
    port = free_port()
    failures = []
    check = checker(failures)
    closed = "request is closed!\nresponse is closed!\n"

    child = subprocess.Popen([program, str(port)], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        if not wait_for(port):
            raise RuntimeError("the server never listened")
        cases = [
            ("/keep?x=1", "/keep\nalpha\nGET\n?x=1\n"),
            ("/keep", closed + "/keep\nalpha\nGET\nnull\n"),
            ("/keep?a=%20&b", closed + "/keep\nalpha\nGET\n?a=%20&b\n"),
        ]
        for path, expected in cases:
            connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
            status, body = get(connection, path)
            connection.close()
            check(path, status == 200 and body == expected, (status, body))
        kept_alive = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
        for i in range(50):
            status, body = get(kept_alive, f"/keep?n={i}")
            check(f"kept alive {i}", status == 200 and body == closed + f"/keep\nalpha\nGET\n?n={i}\n",
                  (status, body))
        status, body = get(kept_alive, "/quit")
        check("quit", status == 200 and body == "bye", (status, body))
        kept_alive.close()
        out, err = child.communicate(timeout=30)
    except Exception as error:  # noqa: BLE001 - any failure is reported
        child.kill()
        out, err = child.communicate()
        failures.append(f"exception {error!r}")
    check("exit code", child.returncode == 0, child.returncode)
    check("output", out.decode() == "started true\nstopped\n", out)
    check("no abort", b"abort" not in err.lower(), err)
    return verdict(failures, "kept arguments checked")


if __name__ == "__main__":
    sys.exit(main())
