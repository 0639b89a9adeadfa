"""Virtual ports after the agent was killed with SIGKILL in the middle of
creations and deletions: after the restart, the FC driver's persisted list in
the registry, the record file conf/nxm_vport.dat and the ports the adapter
has hold the same virtual ports of the port, and no temporary record file of
a killed writer is left. A creation the adapter refuses leaves the record
file as it was."""
import json
import os
import random
import re

import pytest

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


WRITER_TEMP = re.compile(r"nxm_vport\.dat\.tmp\.\d+\.\d+$")  # the record writer's: process id, count
NOT_TEMPS = ["nxm_vport.dat.tmp.notes", "nxm_vport.dat.bak", "other.dat.tmp.1.1"]


def leftover_temps(agent):
    """Temporary record files of writers that are gone. The running agent
    rewrites the record as its ports' events come in, so one of its own may
    exist for the moment of a write; that one is not left over."""
    own = f"nxm_vport.dat.tmp.{agent.process.pid}."
    return sorted(n for n in os.listdir(agent.conf) if WRITER_TEMP.match(n) and not n.startswith(own))


def test_killed_while_changing_virtual_ports_the_list_the_record_and_the_adapter_agree(own_agent):
    agent = own_agent()
    for name in ["nxm_vport.dat.tmp.999999.1", *NOT_TEMPS]:  # one left by an earlier crash, and others' files
        with open(os.path.join(agent.conf, name), "w") as f:
            f.write("left here")
    rng = random.Random("virtual ports")
    for round in range(8):
        agent.kill_amid(change, rng, 0.3)

        agent.start()
        stores = {"listed": listed(agent), "recorded": recorded(agent), "live": live(agent)}
        assert stores["listed"] == stores["recorded"] == stores["live"], (round, stores)
        assert stores["live"] <= {VPORT_P}, (round, stores)
        assert leftover_temps(agent) == [], round
        assert all(agent.conf_file(n) == b"left here" for n in NOT_TEMPS), round


@pytest.mark.parametrize("existing", [False, True], ids=["no record file", "a record file"])
def test_a_creation_the_adapter_refuses_leaves_the_record_file_as_it_was(own_agent, existing):
    agent = own_agent()
    if existing:
        agent.rpc("configuration.createVPort", FC0, VPORT_N, VPORT_P, "kept")
        agent.wait_for(lambda: agent.record_holds(f"vwwn={VPORT_P} pwwn={FC0}"), "the record of the new port")
    before = agent.conf_file("nxm_vport.dat")
    for _ in range(3):
        reply = agent.reply("configuration.createVPort", FC0, VPORT_N, FC0, "the base port's own name")
        assert reply.get("error") is not None or reply["result"]["status"] != 0, reply
        assert agent.conf_file("nxm_vport.dat") == before
