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
import threading
import time

import pytest

from conftest import hive_value
from test_console import FC0, FC1, VPORT_N, VPORT_P

LIST_VALUES = {FC0: "KVA1021C047_port0_vport", FC1: "KVA1021C047_port1_vport"}  # u16 count, 184-byte entries
ENTRY = 184


def wwn(data):
    return ":".join(f"{b:02X}" for b in data)


def listed(agent, base=FC0):
    data = bytes.fromhex(hive_value(json.loads(agent.registry()["HKLM.json"]), LIST_VALUES[base], "hex") or "")
    count = int.from_bytes(data[:2], "little") if len(data) >= 2 else 0
    entries = (data[2 + ENTRY * i:2 + ENTRY * (i + 1)] for i in range(count))
    return {wwn(e[8:16]) for e in entries if len(e) == ENTRY}  # the port WWN opens the creation data at 8


def recorded(agent, base=FC0):
    """The virtual ports of a base port that the record file says are on this host."""
    text = (agent.conf_file("nxm_vport.dat") or b"").decode()
    found = set()
    for line in re.split(r"[\r\n]+", text):
        m = re.match(r"source=\d migrated_status=([0-9]) vwwn=\s*(\S+) pwwn=\s*(\S+)", line)
        if m and m.group(1) in "12" and m.group(3).upper() == base:
            found.add(m.group(2).upper())
    return found


def live(agent, base=FC0):
    return {v["portWwn"].upper() for v in agent.rpc("discovery.getAllVPorts", base) or [] if not v["isBasePort"]}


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


# ---- many writers at once, killed at random moments -------------------------
#
# Each writer owns one virtual port and toggles it (create, delete, ...) on
# its base port, half of them on each port of the HBA; with refusals, a tenth
# of the calls are creations of the base port's own WWN, which the agent
# refuses. A change the agent answered as done must hold after the kill and
# the restart; the one a writer had on its way may have happened or not.
# KVX_VPORT_KILL_ROUNDS and KVX_VPORT_KILL_SCALE (the emulator's time scale)
# make a longer campaign by hand; its figures are printed.

WRITERS = 16
ROUNDS = int(os.environ.get("KVX_VPORT_KILL_ROUNDS", "2"))
SCALE = os.environ.get("KVX_VPORT_KILL_SCALE", "0.01")


def writer_port(i):
    return (FC0, FC1)[i % 2], f"2F:00:00:0C:7E:A1:9{i % 2}:{i:02X}"


class Writer:
    def __init__(self, agent, i, refusals, seed):
        self.agent, self.base, self.vwwn = agent, *writer_port(i)
        self.refusals, self.rng = refusals, random.Random(seed)
        self.present = False  # as last answered
        self.asked = None     # the change sent and unanswered when the agent was killed
        self.answered = 0     # changes answered as done
        self.replies = 0
        self.doubt = None     # a change answered with a failure, which may have been made
        self.wrong = []       # replies that contradict what was answered before

    def run(self, stop):
        while not stop.is_set():
            if self.refusals and self.rng.random() < 0.1:
                self.refused_creation()
            else:
                self.toggle()

    def toggle(self):
        if self.present:
            self.call("configuration.deleteVPort", self.base, [self.vwwn], wants=False)
        else:
            self.call("configuration.createVPort", self.base, VPORT_N, self.vwwn, "writer", wants=True)

    def refused_creation(self):
        self.call("configuration.createVPort", self.base, VPORT_N, self.base, "base", refused=True)

    def call(self, method, *params, wants=None, refused=False):
        try:
            pending = self.agent.send(method, *params)
        except OSError:  # refused or reset before the request was out: the agent never had it
            time.sleep(0.01)
            return
        if not refused:  # a refused creation is no change of this writer's port
            self.asked = wants
        try:
            reply = pending()
        except Exception:  # the kill cut the call off: it may have happened or not
            time.sleep(0.01)
            return
        self.replies += 1
        ok = reply.get("error") is None
        if refused:
            if ok:
                self.wrong.append(("the base port's WWN created", reply))
            return
        self.asked = None
        if ok:
            self.present, self.doubt = wants, None
            self.answered += 1
            return
        message = reply["error"].get("message", "")
        found = True if "exists or migrated" in message else False if "PWWN not found" in message else None
        if found is None:
            # Any other failure (the list's lock not had in time, say) may
            # leave the change made or not: either state may follow.
            self.doubt = wants
        elif self.doubt is None and found != self.present:
            # Nobody else touches this port: refused as existing after a
            # deletion answered as done (or as not found after a creation),
            # that answer was undone.
            self.wrong.append((self.vwwn, message))
            self.present = found
        else:
            self.present, self.doubt = found, None


def settle(writers, recorded):
    """After a restart: the answered changes of the writers (all on one base
    port) that the record file does not hold; each writer then goes on from
    what the record holds."""
    lost = []
    for w in writers:
        holds = w.vwwn in recorded
        if holds not in (w.present, w.asked, w.doubt):
            lost.append((w.vwwn, "answered present" if w.present else "answered deleted"))
        w.present, w.asked, w.doubt = holds, None, None
    return lost


def a_round(agent, writers, rng, longest):
    """One round: all writers at work, the agent killed at a random moment and
    started again. Returns the answered changes lost and the stores'
    disagreements."""
    stop = threading.Event()
    threads = [threading.Thread(target=w.run, args=(stop,)) for w in writers]
    start = [w.replies for w in writers]
    for t in threads:
        t.start()
    agent.wait_for(lambda: all(w.replies > s for w, s in zip(writers, start)), "a reply to every writer",
                   timeout=120, pause=0.01)
    time.sleep(rng.random() * longest)
    # Told before the kill, the writers make no call after the ones it cuts
    # off but those they were starting, which cannot reach the dead agent.
    stop.set()
    agent.kill()
    for t in threads:
        t.join()
    agent.start()
    lost, disagree = [], []
    for base in (FC0, FC1):
        stores = {"listed": listed(agent, base), "recorded": recorded(agent, base), "live": live(agent, base)}
        if not stores["listed"] == stores["recorded"] == stores["live"] or base in stores["recorded"]:
            disagree.append(stores)
        lost += settle([w for w in writers if w.base == base], stores["recorded"])
    return lost, disagree


class Scripted:
    """An agent stand-in whose calls end as scripted, one after the other:
    "done" (answered as done; a creation of the base port's WWN refused),
    "cut" (sent, its reply cut off by the kill) or "unreached" (the
    connection refused, as after the kill)."""

    def __init__(self, ends):
        self.ends = list(ends)

    def send(self, method, *params):
        end = self.ends.pop(0)
        if end == "unreached":
            raise ConnectionRefusedError(111, "Connection refused")
        refusal = params[2] == params[0] if method == "configuration.createVPort" else False

        def reply():
            if end == "cut":
                raise ConnectionResetError(104, "Connection reset by peer")
            return {"error": {"message": "invalid port WWN"}} if refusal else {"result": {"status": 0}, "error": None}

        return reply


# Calls of one writer (its port toggled, or a creation of its base port's
# WWN), how each ended, whether the record holds the port after the restart,
# and the changes reported lost.
BOOKKEEPING = [
    ("deletion cut off then a refusal unreached, made", [("toggle", "done"), ("toggle", "cut"),
                                                          ("refusal", "unreached")], False, []),
    ("deletion cut off then a refusal unreached, not made", [("toggle", "done"), ("toggle", "cut"),
                                                              ("refusal", "unreached")], True, []),
    ("creation cut off after a refusal, made", [("refusal", "done"), ("toggle", "cut"),
                                                 ("refusal", "unreached")], True, []),
    ("creation answered then lost", [("toggle", "done"), ("refusal", "done")], False, ["answered present"]),
    ("deletion answered then undone", [("toggle", "done"), ("toggle", "done")], True, ["answered deleted"]),
    ("deletion answered then a creation unreached, port back", [("toggle", "done"), ("toggle", "done"),
                                                                 ("toggle", "unreached")], True, ["answered deleted"]),
    ("creation answered then a deletion unreached, port gone", [("toggle", "done"), ("toggle", "unreached")],
     False, ["answered present"]),
]


@pytest.mark.parametrize("calls,holds,lost", [c[1:] for c in BOOKKEEPING], ids=[c[0] for c in BOOKKEEPING])
def test_after_a_restart_only_an_answered_change_the_record_lacks_is_lost(calls, holds, lost):
    writer = Writer(Scripted(end for _, end in calls), 0, True, 0)
    for step, _ in calls:
        if step == "toggle":
            writer.toggle()
        else:
            writer.refused_creation()
    assert writer.wrong == []
    assert [why for _, why in settle([writer], {writer.vwwn} if holds else set())] == lost


@pytest.mark.parametrize("refusals", [False, True], ids=["creations and deletions", "with refused creations"])
def test_sixteen_writers_killed_at_random_keep_every_answered_change(own_agent, refusals):
    agent = own_agent(time_scale=SCALE)
    rng = random.Random(f"writers {refusals}")
    writers = [Writer(agent, i, refusals, rng.random()) for i in range(WRITERS)]
    lost, disagree = [], []
    for round in range(ROUNDS):
        l, d = a_round(agent, writers, rng, 1.0)
        lost += [(round, *x) for x in l]
        disagree += [(round, x) for x in d]
    wrong = [x for w in writers for x in w.wrong]
    answered = sum(w.answered for w in writers)
    print(f"\n{ROUNDS} rounds, {WRITERS} writers, refusals {refusals}: {answered} changes answered, "
          f"{len(lost)} lost at a restart, {len(wrong)} replies contradicting an earlier answer, "
          f"{len(disagree)} restarts with stores that disagree")
    assert lost == []
    assert wrong == [], wrong[:5]
    assert disagree == []


# ---- deletions through the other base port -----------------------------------

def test_deletions_through_the_other_base_port_never_mark_the_port_deleted(own_agent):
    """A port made on FC1 and answered; four clients ask FC0 to delete it,
    each refused as not found, while a poller reads the record file, and the
    agent is killed at a random moment: no read finds the port gone from the
    record, and after the restart the three stores hold it on FC1."""
    agent = own_agent(time_scale=SCALE)
    agent.rpc("configuration.createVPort", FC1, VPORT_N, VPORT_P, "kept")
    rng = random.Random("the other base port")
    for round in range(3):
        stop = threading.Event()
        refusals, reads = [], []

        def client():
            while not stop.is_set():
                try:
                    reply = agent.reply("configuration.deleteVPort", FC0, [VPORT_P])
                except Exception:  # the kill cut the call off
                    time.sleep(0.01)
                    continue
                refusals.append((reply.get("error") or {}).get("message", "answered as done"))

        def poller():
            while not stop.is_set():
                reads.append(VPORT_P in recorded(agent, FC1))

        threads = [threading.Thread(target=client) for _ in range(4)] + [threading.Thread(target=poller)]
        for t in threads:
            t.start()
        agent.wait_for(lambda: len(refusals) >= 8, "refused deletions", timeout=120, pause=0.01)
        time.sleep(rng.random() * 0.5)
        agent.kill()
        stop.set()
        for t in threads:
            t.join()
        agent.start()
        assert all("PWWN not found" in m for m in refusals), (round, sorted(set(refusals)))
        gone = reads.count(False)
        assert gone == 0, (round, f"{gone} of {len(reads)} reads found the port deleted")
        stores = {"listed": listed(agent, FC1), "recorded": recorded(agent, FC1), "live": live(agent, FC1)}
        assert stores["listed"] == stores["recorded"] == stores["live"] == {VPORT_P}, (round, stores)
