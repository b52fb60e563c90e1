"""Driver of the JSON service guide: starts the program on a free port and
talks to it with curl on 127.0.0.1, as the guide does. The first argument
after the program names the guide's form: "tessar" posts JSON bodies,
"quillon" posts the JSON as the form field "value". Checks what the guides
say: the stored value comes back, a body in the other form is refused by the
servlet, PUT, DELETE and HEAD get an empty 200 without reaching it, and the daemon
listens on every IPv4 interface (0.0.0.0) and not on IPv6."""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from loopback import free_port, wait_listening  # noqa: E402
from verdict import verdict  # noqa: E402

STORED = '{"name":"red","rgb":[255,0,0]}'


def curl(port, path, *options):
    """(status, content type, body) of a curl request."""
    done = subprocess.run(
        ["curl", "-s", "-o", "-", "-w", "\n%{http_code} %{content_type}", *options,
         f"http://127.0.0.1:{port}{path}"], capture_output=True, timeout=30, check=True)
    text = done.stdout.decode()
    body, _, last = text.rpartition("\n")
    status, _, content_type = last.partition(" ")
    return int(status), content_type, body


def listening(table, port):
    """The local addresses (hex) of the sockets listening on the port in a /proc/net table."""
    with open(table) as rows:
        fields = [line.split() for line in rows.readlines()[1:]]
    return {row[1].split(":")[0] for row in fields if row[1].endswith(f":{port:04X}") and row[3] == "0A"}


def main():
    program, form = sys.argv[1], sys.argv[2]
    json_post = ["-H", "Content-Type: application/json", "-d"]
    form_post = ["--data-urlencode"] if form == "quillon" else ["-d"]
    if form == "quillon":
        store, other = form_post + [f"value={STORED}"], json_post + [STORED]
        refused = '{"error":"send the JSON as the form field value"}'
        bad, bad_answer = form_post + ["value=not json"], '{"error":"not a JSON object"}'
    else:
        store, other = json_post + [STORED], form_post + [STORED]
        refused = '{"error":"send JSON with Content-Type: application/json"}'
        bad, bad_answer = json_post + ["not json"], '{"error":"not JSON"}'
    port = free_port()
    failures = []
    child = subprocess.Popen([program, str(port)], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        if not wait_listening(port):
            raise RuntimeError("the server never listened")
        seen = curl(port, "/kv/color", *store)
        if seen != (200, "application/json", '{"stored":"color"}'):
            failures.append(f"store: {seen}")
        seen = curl(port, "/kv/color")
        if seen != (200, "application/json", STORED):
            failures.append(f"get: {seen}")
        seen = curl(port, "/kv/other", *other)
        if seen != (400, "application/json", refused):
            failures.append(f"other form: {seen}")
        seen = curl(port, "/kv/bad", *bad)
        if seen != (400, "application/json", bad_answer):
            failures.append(f"not JSON: {seen}")
        for method in ("PUT", "DELETE"):
            seen = curl(port, "/kv/color", "-X", method, *store)
            if seen[0] != 200 or seen[2] != "":
                failures.append(f"{method}: {seen}")
        seen = curl(port, "/kv/color", "--head")
        if seen[0] != 200:
            failures.append(f"HEAD: {seen}")
        seen = curl(port, "/kv/color")
        if seen[2] != STORED:
            failures.append(f"after PUT and DELETE: {seen}")
        seen = curl(port, "/kv/missing")
        if seen != (404, "application/json", '{"error":"no such key"}'):
            failures.append(f"missing: {seen}")
        if listening("/proc/net/tcp", port) != {"00000000"} or listening("/proc/net/tcp6", port):
            failures.append("not listening on 0.0.0.0 alone")
        curl(port, "/quit")
        out, err = child.communicate(timeout=30)
    except Exception as error:  # noqa: BLE001 - any failure is reported
        child.kill()
        out, err = child.communicate()
        failures.append(f"exception {error!r}")
    expected = ("listening\nPOST color\nGET color\nPOST other\nPOST bad\nGET color\n"
                "GET missing\nstopped\n")
    if out.decode() != expected:
        failures.append(f"output {out.decode()!r}, stderr {err.decode()!r}")
    if child.returncode != 0:
        failures.append(f"exit code {child.returncode}")
    return verdict(failures, "json service checked")


if __name__ == "__main__":
    sys.exit(main())
