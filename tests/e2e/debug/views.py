"""Driver of the inspection case: runs views.masm under "-mdbn:<port>",
waits until its thread is held by the uncaught throw inside "inspect", then
reads locals, watches, values by id, memory and the heap views, and ends the
process with command 34. With "nested", runs nested.masm and reads the
frames of its three nested calls. Every reply is parsed with json.loads."""
import base64
import json
import os
import struct
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from loopback import free_port  # noqa: E402
from mdbg_client import ALL_ONES, Client, expect, run_checks  # noqa: E402

TEXT = "".join(chr(ord("a") + i % 26) for i in range(300))


def value_of(entry):
    """The rendering object an entry's "value" text holds."""
    return json.loads(entry["value"])


def listed(reply):
    """The element entries of a rendering (its field entries left out)."""
    return [e for e in json.loads(reply["value"])["value"] if "index" in e]


def by_name(entries):
    return {entry["name"]: entry for entry in entries}


class Session:
    def __init__(self, client, tid, record):
        self.client = client
        self.tid = tid
        self.record = record  # the thread's record in the stop event

    def ask(self, command, body=None, tag=0, reply=None):
        self.client.send(command, tag, body if body is not None else b"")
        return self.client.wait_for(reply or command)

    def locals(self, frame=0, tag=None):
        return self.ask(18, {"frame": frame}, self.tid if tag is None else tag)[2]

    def render(self, object_id, offset=None, end=None):
        body = {"queryid": "q", "id": object_id, "param": "p"}
        if offset is not None:
            body["offset"] = offset
        if end is not None:
            body["end"] = end
        return self.ask(27, body)[2]


def check_exception(s, failures):
    """The stop event's record carries the thrown int's rendering."""
    exception = s.record["exception"]
    expect(failures, "exception rendering",
           (exception["value"], exception["valuetype"], exception["name"], exception["msg"]),
           ("5 [0x5]", 0, "int", ""))
    expect(failures, "exception address", exception["address"].startswith("0x"), True)
    expect(failures, "exception stack", s.record["stack"][0]["line"], 20)


def check_locals(s, failures):
    body = s.locals(0)
    expect(failures, "18 error", body["error"], 0)
    expect(failures, "18 count", body["count"], 8)
    stack = body["stack"]
    expect(failures, "18 names", [e["name"] for e in stack],
           ["this", "n", "s", "big", "f", "text", "ints", "map", "vec"])
    named = by_name(stack)
    expect(failures, "int -1", (named["n"]["type"], value_of(named["n"])["value"]), ("int", "-1 [0xFFFFFFFF]"))
    expect(failures, "short -1", (named["s"]["type"], value_of(named["s"])["value"]), ("short", "-1 [FFFF]"))
    expect(failures, "long 2^32", value_of(named["big"])["value"], "4294967296 [0x100000000]")
    expect(failures, "float", value_of(named["f"])["value"], "1.5 ")
    text = value_of(named["text"])
    expect(failures, "thumb", (text["thumb"], text["type"]), (TEXT[:64], "String"))
    ints = value_of(named["ints"])
    expect(failures, "int[]", (named["ints"]["type"], ints["length"], ints["valuetype"]), ("int[]", "30", 2))
    expect(failures, "map type", named["map"]["type"], "Map")
    expect(failures, "vector type", named["vec"]["type"], "Vector")
    expect(failures, "this", (named["this"]["type"], "object_id" in value_of(named["this"])), ("Probe", True))
    expect(failures, "watch block", body["watch"], {"watch": [], "error": 0})
    expect(failures, "no memlookup", "memlookup" in body, False)

    caller = s.locals(1)
    expect(failures, "frame 1", (caller["error"], caller["count"], [e["name"] for e in caller["stack"]]),
           (0, 4, ["this", "args", "probe", "sb", "json"]))
    expect(failures, "frame 1 this", value_of(caller["stack"][0])["value"], "Uninitialized")
    for frame in (99, -1):
        expect(failures, f"frame {frame}", s.locals(frame), {"error": -1, "watch": {"watch": [], "error": -1}})
    expect(failures, "unknown thread", s.locals(0, tag=12345)["error"], -1)


def check_watches(s, failures):
    names = ["xyzzy", "n", 7, "ef", "count", "this", "greeting"]
    command, tag, body = s.ask(23, {"names": names, "frame": 0}, s.tid)
    expect(failures, "23 tag", tag, s.tid)
    watch = body["watch"]
    order = ["n", "ef", "this", "count", "xyzzy", "greeting"]
    expect(failures, "23 order", [w["name"] for w in watch], order)
    expect(failures, "23 errors", [w["error"] for w in watch], [0, 0, 0, 0, -2, 0])
    named = by_name(watch)
    expect(failures, "local watch", value_of(named["n"])["value"], "-1 [0xFFFFFFFF]")
    expect(failures, "field watch", (named["count"]["type"], value_of(named["count"])["value"]), ("int", "42 [0x2A]"))
    expect(failures, "this watch", named["this"]["type"], "Probe")
    expect(failures, "global watch", (named["greeting"]["type"], value_of(named["greeting"])["value"]),
           ("String", "hello"))
    expect(failures, "23 error", body["error"], 0)

    body = s.locals(0)
    expect(failures, "18 watches", [w["name"] for w in body["watch"]["watch"]], order)
    # In the static caller "this" and the field are found nowhere.
    body = s.ask(23, {"names": names, "frame": 1}, s.tid)[2]
    expect(failures, "static frame", [w["error"] for w in body["watch"]], [-2, 0, -2, -2, -2, 0])
    # Globals are looked up for registered threads only.
    body = s.locals(0, tag=12345)
    expect(failures, "unknown thread watches", [w["error"] for w in body["watch"]["watch"]], [-2] * 6)

    s.client.send(23, s.tid, {"names": ["n", "absent"], "delete": True})
    body = s.ask(23, {"names": ["x" * 300]}, s.tid)[2]
    expect(failures, "long name refused", (body["error"], [w["name"] for w in body["watch"]]),
           (-1, ["ef", "this", "count", "xyzzy", "greeting"]))

    body = s.ask(29, {"tid": s.tid, "frame": 0, "name": "big", "queryid": "q1", "param": "p1"})[2]
    expect(failures, "29 local", ([w["type"] for w in body["watch"]], body["queryid"], body["param"]),
           (["long"], "q1", "p1"))
    body = s.ask(29, {"tid": s.tid})[2]
    expect(failures, "29 no name", body, {"watch": [{"name": None, "error": -2}], "queryid": None, "param": None})


def check_values(s, failures):
    named = by_name(s.locals(0)["stack"])
    text_id = value_of(named["text"])["object_id"]
    body = s.render(text_id)
    expect(failures, "27 text", (body["type"], json.loads(body["value"])["value"], body["id"], body["queryid"]),
           ("String", TEXT, text_id, "q"))

    ints_id = value_of(named["ints"])["object_id"]
    elements = json.loads(s.render(ints_id, "10", "20")["value"])["value"]
    expect(failures, "27 window 10-20", [e["index"] for e in elements], [str(i) for i in range(10, 20)])
    expect(failures, "27 element 15", elements[5]["value"], "15 [0xF]")
    elements = json.loads(s.render(ints_id, "20", "10")["value"])["value"]
    expect(failures, "27 window 20-10", [e["index"] for e in elements], [str(i) for i in range(20, 30)])

    map_id = value_of(named["map"])["object_id"]
    pairs = listed(s.render(map_id, "0", "5"))
    expect(failures, "27 map 0-5", [p["index"] for p in pairs], ["pair 0", "pair 1", "pair 2"])
    keys = sorted(p["value"][0]["value"] for p in pairs)
    expect(failures, "27 map keys", keys, ["one", "six", "two"])
    pairs = listed(s.render(map_id, "1", "2"))
    expect(failures, "27 map 1-2", [p["index"] for p in pairs], ["pair 1"])

    vec_id = value_of(named["vec"])["object_id"]
    vector = json.loads(s.render(vec_id)["value"])
    summary = [e for e in vector["value"] if e.get("name") == "container"]
    expect(failures, "27 vector summary", [(e["type"], e["length"], e.get("object_id")) for e in summary],
           [("Vector", 2, vec_id)])
    elements = listed(s.render(vec_id, "0", "5"))
    expect(failures, "27 vector elements", [(e["index"], e["type"]) for e in elements], [(0, "int"), (1, "String")])
    body = s.render(elements[1]["object_id"])
    expect(failures, "27 vector element", json.loads(body["value"])["value"], TEXT)

    caller = by_name(s.locals(1)["stack"])
    buffer = by_name(json.loads(s.render(value_of(caller["sb"])["object_id"])["value"])["value"])
    expect(failures, "27 StringBuffer", [(buffer[k]["type"], buffer[k]["value"]) for k in ("buffer", "length")],
           [("String", "buffered"), ("int", "8")])
    document = by_name(json.loads(s.render(value_of(caller["json"])["object_id"])["value"])["value"])
    expect(failures, "27 JsonObject", (json.loads(document["Json"]["value"]), document["length"]["value"]),
           ({"a": 1, "b": [2, 3]}, "2"))

    for forged in ("12345", str(int(ints_id) + 8), "0", "junk"):
        body = s.render(forged)
        expect(failures, f"27 forged {forged}", "type" in body or "value" in body, False)


def check_memory(s, failures):
    ints = value_of(by_name(s.locals(0)["stack"])["ints"])
    address = ints["address"]
    body = s.ask(31, {"address": address, "size": 8})[2]
    expect(failures, "31 reply", (len(body["content"]), body["request"], body["response"], body["address"]),
           (12, 8, 8, address))
    expect(failures, "31 ints", struct.unpack("<ii", base64.b64decode(body["content"])), (1, 2))
    expect(failures, "18 memlookup", s.locals(0).get("memlookup"), body)

    body = s.ask(32, {"address": address, "size": 1, "param": "x"})[2]
    expect(failures, "32 one byte", (body["content"], body["response"], body["param"]), ("AQ==", 1, "x"))
    body = s.ask(32, {"address": address, "size": 2 ** 31 - 1})[2]
    expect(failures, "32 huge", (body["content"], body["response"]), ("", 0))
    body = s.ask(31, {"address": address, "size": 4})[2]
    body = s.ask(32, {"address": "0", "param": "z", "size": 4})[2]
    expect(failures, "32 address 0", body, {"content": "", "address": "0", "request": 4, "response": 0, "param": "z"})
    expect(failures, "disarmed", "memlookup" in s.locals(0), False)


def check_heap(s, failures):
    body = s.ask(19)[2]
    expect(failures, "19", (body["cxs"], body["heap"], body["ss"] >= 184), (2408, "0", True))
    command, tag, body = s.ask(20, reply=19)
    expect(failures, "20 replies 19", (command, body["error"]), (19, 0))
    command, tag, body = s.ask(28)
    counts = {c["type"]: c["count"] for c in body["classes"]}
    expect(failures, "28 tag", tag, ALL_ONES)
    expect(failures, "28 classes", (counts.get("/Map", 0) >= 1, counts.get("/Vector", 0) >= 1, "$_Total" in counts),
           (True, True, True))
    s.client.send(47)
    command, tag, announce = s.client.wait_for(49)
    head = s.client.read_exact(16)
    _, _, command, tag, length = struct.unpack("<BBHQI", head)
    graph = json.loads(s.client.read_exact(length))
    expect(failures, "47 frame", (command, tag, announce["length"]), (47, ALL_ONES, length + 16))
    expect(failures, "47 total", graph["total"] >= len(graph["data"]) > 0, True)
    labels = [entry["label"] for entry in graph["data"]]
    expect(failures, "47 labels", (labels.count(None), "Instance Of Class : /Probe" in labels,
                                   "Class : Probe" in labels, "Array [Class : String]" in labels), (0, True, True, True))


def check_profile(s, failures):
    """In a "-gp" run: "tick" ran ten times."""
    body = s.ask(45, reply=46)[2]
    ticks = [key for key in body["functions"] if key.startswith("tick[@/tick()]-0x")]
    expect(failures, "45 one tick function", len(ticks), 1)
    expect(failures, "45 tick start", body["functions"][ticks[0]], {"file": "inspect_source.m", "line": 6, "row": 2})
    first = body["files"]["inspect_source.m"]["6"]
    expect(failures, "45 first word", [(e["h"], e["r"], e.get("proc")) for e in first], [(10, 1, ticks[0])])


def check_nested(s, failures):
    """nested.masm: each of four frames shows its own locals and receiver,
    the receivers of frames 1 and 2 (the same /Walker) included; the nested
    /Walker/Leaf shows its walker as "ownner" and finds its fields; a /File
    shows its path."""
    frames = [s.locals(frame) for frame in range(4)]
    expect(failures, "nested names", [[e["name"] for e in f.get("stack", [])] for f in frames],
           [["this", "here"], ["this", "leaf"], ["this", "depth", "label", "file"], ["this", "args", "walker"]])
    expect(failures, "nested receivers", [f["stack"][0]["type"] for f in frames], ["Leaf", "Walker", "Walker", "/"])
    outer = by_name(frames[2]["stack"])
    expect(failures, "frame 2 locals", (value_of(outer["depth"])["value"], value_of(outer["label"])["value"]),
           ("7 [0x7]", "outer label"))
    walker = by_name(json.loads(s.render(value_of(outer["this"])["object_id"])["value"])["value"])
    expect(failures, "frame 2 this by id", walker["steps"]["value"], "3 [0x3]")
    body = s.ask(29, {"tid": s.tid, "frame": 2, "name": "steps", "queryid": "q", "param": "p"})[2]
    expect(failures, "frame 2 field watch", [(w["error"], value_of(w)["value"]) for w in body["watch"]],
           [(0, "3 [0x3]")])
    # The leaf's own field, then its walker's through the bridge.
    for name, value in (("mark", "9 [0x9]"), ("steps", "3 [0x3]")):
        body = s.ask(29, {"tid": s.tid, "frame": 0, "name": name, "queryid": "q", "param": "p"})[2]
        expect(failures, f"leaf watch {name}", [(w["error"], value_of(w)["value"]) for w in body["watch"]],
               [(0, value)])
    leaf = json.loads(s.render(value_of(frames[0]["stack"][0])["object_id"])["value"])["value"]
    expect(failures, "leaf entries", [(e["name"], e["type"]) for e in leaf], [("ownner", "Walker"), ("mark", "int")])
    owner = json.loads(s.render(leaf[0]["object_id"])["value"])["value"]
    expect(failures, "ownner by id", by_name(owner)["steps"]["value"], "3 [0x3]")
    file = json.loads(s.render(value_of(outer["file"])["object_id"])["value"])["value"]
    if s.quillon:  # Quillon shows a /File as its fields: the peer's handle
        expect(failures, "File entry", [(e["name"], e["type"]) for e in file], [("handle", "long")])
    else:
        expect(failures, "File entry", file[0],
               {"name": "File", "type": "String", "value": "logs\\run.txt", "valuetype": 0})


def check_graph_command(s, failures):
    """The object graph (47) is answered by Tessar (its length, then the
    graph) and ignored by Quillon, whose command table lacks it: the thread
    count asked next is then the first answer."""
    s.client.send(47)
    s.client.send(15)
    seen = []
    s.client.wait_for(15, seen)
    answered = [command for command, _, _ in seen if command != 1]
    expect(failures, "answers to 47", answered, [] if s.quillon else [49, 47])


def held_session(program, *options):
    """The program under the debugger, held by its throw in "inspect"."""
    port = free_port()
    process = subprocess.Popen([program, f"-mdbn:{port}", *options], stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE)
    client = Client.attach(port)
    client.wait_for(24)
    client.send(24)
    while True:
        command, tag, body = client.read_frame()
        if command == 1 and body.get("action") == 4:
            session = Session(client, tag, body["threads"][0])
            session.quillon = "quillon" in os.path.basename(program)
            return process, session


def run(program, checks, passed, *options):
    process, session = held_session(program, *options)
    try:
        code = run_checks(checks, lambda check, found: check(session, found), passed)
        session.client.send(34)
        process.wait(timeout=30)
        if process.returncode != 1:
            print(f"exit code {process.returncode}")
            return 1
        return code
    finally:
        if process.poll() is None:
            process.kill()
        process.communicate()


def main():
    program = sys.argv[1]
    if sys.argv[2:] == ["nested"]:
        return run(program, [check_nested, check_graph_command], "nested frames checked")
    code = run(program, [check_exception, check_locals, check_watches, check_values, check_memory, check_heap],
               "inspection checked")
    return code or run(program, [check_profile], "profile checked", "-gp")


if __name__ == "__main__":
    sys.exit(main())
