"""Virtual ports after the driver dropped events of a base port, through the
real agent: a port of fabric 0 and one of fabric 1 that the library made on
FC0, a port made through the standard interface on FC1, and on FC0 a
standard deletion and a standard creation whose events FC0's full queue
dropped. Once the agent has read FC0 anew, the record file, both base ports'
persisted lists and the driver hold the same ports, on their fabrics, and
still do after a restart. Run with -s, it prints every store at each step.

The agent's methods name fabric 0 only, so the port of fabric 1 is the one
the library leaves behind when it made such a port: its record line and its
entry in FC0's list (fabric 1), written while the agent is stopped; the
driver creates it again from the list when the agent starts."""
import json
import os
import re

from conftest import hive_value
from test_console import FC0, FC1
from test_vport_kill import ENTRY, LIST_VALUES, wwn

NODE = "20:00:00:0C:7E:A1:99:01"
KEPT0, KEPT1 = "2F:00:00:0C:7E:A1:A0:01", "2F:00:00:0C:7E:A1:A0:02"  # the library's, fabrics 0 and 1 of FC0
STANDARD = "2F:00:00:0C:7E:A1:A0:03"  # made through the standard interface, deleted so while FC0's events drop
MADE, OTHER = "2F:00:00:0C:7E:A1:A0:04", "2F:00:00:0C:7E:A1:A0:05"  # made so meanwhile, on FC0 and on FC1
CHURN = "2F:00:00:0C:7E:A1:A0:06"  # made and deleted so until FC0's queue (512 events) overflows
CHURNS = 128  # four events each: 512 after the four of STANDARD and MADE, which are dropped


def wire(text):
    return bytes.fromhex(text.replace(":", ""))


def listed(agent, base):
    """(fabric, port WWN) of each entry of a base port's persisted list."""
    data = bytes.fromhex(hive_value(json.loads(agent.registry()["HKLM.json"]), LIST_VALUES[base], "hex") or "")
    count = int.from_bytes(data[:2], "little") if len(data) >= 2 else 0
    entries = (data[2 + ENTRY * i:2 + ENTRY * (i + 1)] for i in range(count))
    return {(int.from_bytes(e[:2], "little"), wwn(e[8:16])) for e in entries if len(e) == ENTRY}


def records(agent):
    """Each record of the record file: port WWN -> (source, status, base port)."""
    text = (agent.conf_file("nxm_vport.dat") or b"").decode()
    found = {}
    for line in re.split(r"[\r\n]+", text):
        m = re.match(r"source=(\d) migrated_status=(\d) vwwn=\s*(\S+) pwwn=\s*(\S+)", line)
        if m:
            found[m.group(3).upper()] = (int(m.group(1)), int(m.group(2)), m.group(4).upper())
    return found


def live(agent, base):
    """The virtual ports the driver holds on fabric 0 of a base port."""
    return {v["portWwn"].upper() for v in agent.rpc("discovery.getAllVPorts", base) or [] if not v["isBasePort"]}


def held(agent, base, vwwn):
    """True when the driver answers for the virtual port (on whichever fabric)."""
    reply = agent.reply("discovery.getDynamicVportStatistics", base, vwwn)
    return reply.get("error") is None


def stores(agent):
    return {"record": records(agent), "FC0 list": listed(agent, FC0), "FC1 list": listed(agent, FC1),
            "FC0 driver, fabric 0": live(agent, FC0), "FC1 driver, fabric 0": live(agent, FC1),
            f"driver holds {KEPT1}": held(agent, FC0, KEPT1)}


def overflows(agent):
    """(port, events dropped) of each overflow of the emulated driver's queues."""
    try:
        with open(os.path.join(agent.platform, "debug.log")) as f:
            return re.findall(r"events of port (\S+) overflowed: (\d+) oldest dropped", f.read())
    except OSError:
        return []


def show(step, s):
    print(f"\n-- {step}")
    for name, value in s.items():
        if name == "record":
            for v, (source, status, base) in sorted(value.items()):
                print(f"   record {v}: source={source} migrated_status={status} on {base}")
        else:
            print(f"   {name}: {sorted(value) if isinstance(value, (set, dict)) else value}")


def replace_file(path, data):
    with open(path + ".tmp", "wb") as f:
        f.write(data)
        f.flush()
        os.fsync(f.fileno())
    os.rename(path + ".tmp", path)


def leave_fabric_one_port(agent):
    """With the agent stopped: KEPT1 as the library leaves a port it made on
    fabric 1 of FC0, a copy of KEPT0's record line and list entry."""
    hive_path = os.path.join(agent.platform, "registry", "HKLM.json")
    with open(hive_path) as f:
        hive = json.load(f)

    def entry_value(tree):
        if isinstance(tree, dict):
            if tree.get("name") == LIST_VALUES[FC0] and "hex" in tree:
                return tree
            tree = list(tree.values())
        for item in tree if isinstance(tree, list) else []:
            found = entry_value(item)
            if found is not None:
                return found
        return None

    value = entry_value(hive)
    data = bytearray(bytes.fromhex(value["hex"]))
    count = int.from_bytes(data[:2], "little")
    kept0 = next(bytes(data[2 + ENTRY * i:2 + ENTRY * (i + 1)]) for i in range(count)
                 if wwn(data[2 + ENTRY * i + 8:2 + ENTRY * i + 16]) == KEPT0)
    kept1 = bytearray(kept0)
    kept1[0:2] = (1).to_bytes(2, "little")
    kept1[8:16] = wire(KEPT1)
    kept1[24:152] = b"kept1".ljust(128, b"\0")
    data[:2] = (count + 1).to_bytes(2, "little")
    data = data[:2 + ENTRY * count] + kept1
    value["hex"] = data.hex().upper()
    replace_file(hive_path, json.dumps(hive, indent=1).encode())

    record = agent.conf_file("nxm_vport.dat").decode()
    line = next(l for l in record.split("\r\n") if f"vwwn={KEPT0}" in l)
    line = line.replace(f"vwwn={KEPT0}", f"vwwn={KEPT1}").replace("symName=" + "kept0".ljust(128),
                                                                  "symName=" + "kept1".ljust(128))
    replace_file(os.path.join(agent.conf, "nxm_vport.dat"), (record + line + "\r\n").encode())


def test_after_dropped_events_every_store_holds_the_ports_of_both_fabrics(own_agent):
    agent = own_agent()
    agent.rpc("configuration.createVPort", FC0, NODE, KEPT0, "kept0")
    agent.drop({"standardVports": [{"port": FC0, "vwwn": STANDARD, "nwwn": NODE}]})
    agent.wait_for(lambda: (0, STANDARD) in listed(agent, FC0), "the standard creation's list entry")
    agent.stop()
    leave_fabric_one_port(agent)
    agent.start()

    before = stores(agent)
    show("before", before)
    assert listed(agent, FC0) == {(0, KEPT0), (0, STANDARD), (1, KEPT1)}

    churn = [{"port": FC0, "vwwn": CHURN, "nwwn": NODE}, {"port": FC0, "vwwn": CHURN, "remove": True}]
    agent.drop({"standardVports": [{"port": FC0, "vwwn": STANDARD, "remove": True},
                                   {"port": FC0, "vwwn": MADE, "nwwn": NODE}] + churn * CHURNS +
                                  [{"port": FC1, "vwwn": OTHER, "nwwn": NODE}]})
    want = {
        "record": {KEPT0: (1, 1, FC0), KEPT1: (1, 1, FC0), STANDARD: (3, 3, FC0), MADE: (3, 2, FC0),
                   OTHER: (3, 2, FC1)},
        "FC0 list": {(0, KEPT0), (1, KEPT1), (0, MADE)},
        "FC1 list": {(0, OTHER)},
        "FC0 driver, fabric 0": {KEPT0, MADE},
        "FC1 driver, fabric 0": {OTHER},
        f"driver holds {KEPT1}": True,
    }
    agent.wait_for(lambda: stores(agent) == want, "the stores after the dropped events", timeout=60)
    agent.wait_for(lambda: overflows(agent), "the emulated driver's overflow line")
    reported = re.findall(r"The driver dropped (\d+) events of (\S+):", agent.output())
    print(f"\nevents dropped by the emulated driver: {overflows(agent)}, reported to the agent: {reported}")
    # The four events of STANDARD and MADE at least; more when FC0's thread
    # had not yet read events of the restart when the document came.
    (port, dropped), = overflows(agent)
    assert port == FC0 and int(dropped) >= 4
    assert reported == [(dropped, FC0)], agent.output()[-3000:]
    show("after the dropped events", stores(agent))

    agent.restart()
    after = stores(agent)
    show("after a restart", after)
    assert after == want

    assert agent.rpc("configuration.deleteVPort", FC0, [KEPT1]) == {"status": 0}
    gone = stores(agent)
    show(f"after the deletion of {KEPT1}", gone)
    assert gone["record"][KEPT1] == (1, 0, FC0)
    assert gone["FC0 list"] == {(0, KEPT0), (0, MADE)}
    assert not gone[f"driver holds {KEPT1}"]
