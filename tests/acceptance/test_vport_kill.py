"""Virtual ports after the agent was killed with SIGKILL in the middle of
creations and deletions: after the restart, the FC driver's persisted list in
the registry, the record file conf/nxm_vport.dat and the ports the adapter
has hold the same virtual ports of the port."""
import json
import random
import re

from conftest import hive_value
from test_console import FC0, VPORT_N, VPORT_P

LIST_VALUE = "KVA1021C047_port0_vport"  # FC0's persisted list: u16 count, then 184-byte entries
ENTRY = 184


def wwn(data):
    return ":".join(f"{b:02X}" for b in data)


def listed(agent):
    data = bytes.fromhex(hive_value(json.loads(agent.registry()["HKLM.json"]), LIST_VALUE, "hex") or "")
    count = int.from_bytes(data[:2], "little") if len(data) >= 2 else 0
    entries = (data[2 + ENTRY * i:2 + ENTRY * (i + 1)] for i in range(count))
    return {wwn(e[8:16]) for e in entries if len(e) == ENTRY}  # the port WWN opens the creation data at 8


def recorded(agent):
    """The virtual ports of FC0 that the record file says are on this host."""
    text = (agent.conf_file("nxm_vport.dat") or b"").decode()
    found = set()
    for line in re.split(r"[\r\n]+", text):
        m = re.match(r"source=\d migrated_status=([0-9]) vwwn=\s*(\S+) pwwn=\s*(\S+)", line)
        if m and m.group(1) in "12" and m.group(3).upper() == FC0:
            found.add(m.group(2).upper())
    return found


def live(agent):
    return {v["portWwn"].upper() for v in agent.rpc("discovery.getAllVPorts", FC0) if not v["isBasePort"]}


def change(agent, i):
    if i % 2 == 0:
        agent.rpc("configuration.createVPort", FC0, VPORT_N, VPORT_P, "killed")
    else:
        agent.rpc("configuration.deleteVPort", FC0, [VPORT_P])


def test_killed_while_changing_virtual_ports_the_list_the_record_and_the_adapter_agree(own_agent):
    agent = own_agent()
    rng = random.Random("virtual ports")
    for round in range(8):
        agent.kill_amid(change, rng, 0.3)

        agent.start()
        stores = {"listed": listed(agent), "recorded": recorded(agent), "live": live(agent)}
        assert stores["listed"] == stores["recorded"] == stores["live"], (round, stores)
        assert stores["live"] <= {VPORT_P}, (round, stores)
