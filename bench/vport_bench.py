#!/usr/bin/env python3
"""Memory and event delay of nxmagent while virtual ports come and go: the
Release agent on the real libdkvxl and the emulated default host, 16 writers
(8 on each port of the FC HBA) creating and deleting one virtual port each
over JSON-RPC for a set time. Not a test: the figures depend on the machine;
record them in docs/performance.md.

  python3 bench/vport_bench.py                     # 16 writers for 600 s
  python3 bench/vport_bench.py --duration 120 --build build/release-before

Every creation and deletion queues two logical-port events on its base port
in the emulated driver; the library's event thread of that port reads them
and reconciles the record file with each. The agent's RSS is read every
--sample seconds. When the writers stop, one port event is dropped into the
emulator's inbox for each base port: it queues behind every logical-port
event still waiting there, and the library's event thread handles a port's
events in order, so the moment it shows in the agent's event log
(event.getEventLog) is the moment the last logical-port event before it was
handled. The sequence numbers the event log gave out between the stop and
that moment count the events that were still waiting. Events the emulated
driver dropped from a full queue are read from its overflow lines in the
state root's debug.log.

During the load, from --phase-at seconds on, a phase drops changes into the
emulator's inbox every 2 s: 20 virtual ports created through the operating
system's standard interface (alternately on the two FC ports), then 4 of them
deleted the same way, and 30 link events of FC1 (offline and online in turn).
A poller reads the event log all along (event.getEventLog from the last
sequence number it saw, every 0.2 s): the log's sequence numbers count the
events the library handled, against the events the writers and the phase made
(two per creation or deletion), and each link event's delay is the time from
its drop until the poller first saw it. After the load and the markers the
agent is restarted on the same state, and each of the phase's ports is
checked: a created one recorded in conf/nxm_vport.dat as present on its base
port, in that port's persisted list in the registry, and live; a deleted one
in none of the three.

Bounded: the writers run --duration seconds, the wait for the event thread
--drain-timeout seconds at most; the agent is stopped and its tree removed on
the way out.
"""
import argparse
import json
import os
import re
import signal
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import agent_bench  # noqa: E402

FC = ("10:00:00:0C:7E:A1:04:70", "10:00:00:0C:7E:A1:04:71")  # the default host's FC HBA, ports 0 and 1
VPORT_NODE = "20:00:00:0C:7E:A1:99:01"
PORT_EVENT_CATEGORY, PORT_ONLINE, PORT_OFFLINE = 2, 1, 2
PHASE_CREATIONS, PHASE_DELETIONS, PHASE_LINK_EVENTS, PHASE_TICK = 20, 4, 30, 2.0
LIST_VALUES = {FC[0]: "KVA1021C047_port0_vport", FC[1]: "KVA1021C047_port1_vport"}  # u16 count, 184-byte entries
LIST_ENTRY = 184
OVERFLOWING = re.compile(r"events of port (\S+) overflowing:")
OVERFLOWED = re.compile(r"events of port (\S+) overflowed: (\d+) oldest dropped")


class Writer:
    """Creates and deletes its own virtual port on its base port in turn."""

    def __init__(self, agent, i):
        self.agent, self.base = agent, FC[i % 2]
        self.vwwn = f"2F:00:00:0C:7E:A1:9{i % 2}:{i:02X}"
        self.present = False
        self.created = self.deleted = self.failed = 0

    def run(self, stop):
        while not stop.is_set():
            if self.present:
                ok = self.call("configuration.deleteVPort", self.base, [self.vwwn])
                self.deleted += ok
            else:
                ok = self.call("configuration.createVPort", self.base, VPORT_NODE, self.vwwn, "bench")
                self.created += ok
            self.present = self.present != ok

    def call(self, method, *params):
        try:
            response, data = self.agent.call(method, list(params))
            reply = json.loads(data)
        except (OSError, ValueError):
            self.failed += 1
            time.sleep(0.05)
            return False
        if response.status == 200 and reply.get("error") is None:
            return True
        self.failed += 1
        message = (reply.get("error") or {}).get("message", "")
        # Another answer than the one expected still says where the port is.
        if "exists" in message:
            self.present = True
        elif "not found" in message:
            self.present = False
        return False


def rpc(agent, method, *params):
    response, data = agent.call(method, list(params))
    reply = json.loads(data)
    if response.status != 200 or reply.get("error") is not None:
        raise RuntimeError(f"{method}: {response.status} {data[:300]}")
    return reply.get("result")


def drop(agent, control, timeout=30):
    """Hands a control document to the emulator's inbox; returns once it is applied."""
    inbox = os.path.join(agent.env["KVX_PLATFORM_ROOT"], "emu", "inbox")
    os.makedirs(inbox, exist_ok=True)
    drop.count = getattr(drop, "count", 0) + 1
    name = os.path.join(inbox, f"bench-{os.getpid()}-{drop.count:04d}")
    with open(name + ".tmp", "w") as f:
        json.dump(control, f)
    os.rename(name + ".tmp", name + ".json")
    deadline = time.time() + timeout
    while os.path.exists(name + ".json"):
        if time.time() > deadline:
            sys.exit("the emulator's inbox did not take a control document")
        time.sleep(0.01)
    if os.path.exists(name + ".json.bad"):
        sys.exit("the emulator refused a control document: " + json.dumps(control)[:300])


def events_since(agent, seconds):
    """The event log's records handled at or after that server time (none: an
    error reply). By time, not by sequence number: the log keeps 2000 records,
    and more than that may come between two polls."""
    response, data = agent.call("event.getEventLogByTimestamp", [seconds])
    reply = json.loads(data)
    return reply.get("result") or [] if response.status == 200 and reply.get("error") is None else []


def wait_for_markers(agent, since_time, timeout):
    """Seconds after the call until a port event of each base port shows in
    the event log at or after server time `since_time`, by port, with its
    sequence number. A port whose marker did not show within the time is left
    out."""
    start = time.time()
    seen = {}
    floor = since_time
    while len(seen) < len(FC) and time.time() - start < timeout:
        events = events_since(agent, floor)
        for e in events:
            port = e["portWwn"].upper()
            if e["eventCategory"] == PORT_EVENT_CATEGORY and e["eventID"] == PORT_ONLINE and port in FC:
                seen.setdefault(port, (time.time() - start, e["seqId"]))
        floor = max([floor] + [int(e["eventTime"]) for e in events])
        time.sleep(0.25)
    return seen


def dropped_by_port(agent):
    """Events the emulated driver dropped from a full queue, by port, from its
    overflow lines: the count of each overflow that ended (the queue was read
    empty again), and "+" for one still going on."""
    counts = {}
    try:
        with open(os.path.join(agent.env["KVX_PLATFORM_ROOT"], "debug.log"), errors="replace") as f:
            for line in f:
                begun, ended = OVERFLOWING.search(line), OVERFLOWED.search(line)
                if begun:
                    counts.setdefault(begun.group(1).upper(), [0, False])[1] = True
                elif ended:
                    entry = counts.setdefault(ended.group(1).upper(), [0, False])
                    entry[0] += int(ended.group(2))
                    entry[1] = False
    except FileNotFoundError:
        pass
    return {port: f"{n}{' + an overflow not ended' if going else ''}" for port, (n, going) in counts.items()}


def phase_port(i):
    """The i-th virtual port of the phase and its base port."""
    return f"2F:00:00:0C:7E:A1:A{i % 2}:{i:02X}", FC[i % 2]


class Phase:
    """Standard-interface creations and deletions and FC1 link events dropped
    into the inbox one tick apart during the load."""

    def __init__(self, agent):
        self.agent = agent
        self.links = []  # (time the emulator took it, event id)
        self.created, self.deleted = [], []

    def run(self, stop):
        ticks = max(PHASE_LINK_EVENTS, PHASE_CREATIONS + PHASE_DELETIONS)
        start = time.time()
        for tick in range(ticks):
            time.sleep(max(0.0, start + tick * PHASE_TICK - time.time()))
            if stop.is_set():
                return
            control = {}
            if tick < PHASE_CREATIONS:
                vwwn, base = phase_port(tick)
                control["standardVports"] = [{"port": base, "vwwn": vwwn, "nwwn": VPORT_NODE}]
                self.created.append((base, vwwn))
            elif tick < PHASE_CREATIONS + PHASE_DELETIONS:
                vwwn, base = phase_port(tick - PHASE_CREATIONS)
                control["standardVports"] = [{"port": base, "vwwn": vwwn, "remove": True}]
                self.deleted.append((base, vwwn))
            event = None
            if tick < PHASE_LINK_EVENTS:
                event = PORT_OFFLINE if tick % 2 == 0 else PORT_ONLINE
                control["events"] = [{"port": FC[1], "category": PORT_EVENT_CATEGORY, "event": event,
                                      "data": " ".join(FC[1].split(":"))}]
            drop(self.agent, control)
            if event is not None:
                self.links.append((time.time(), event))

    def made(self):
        return 2 * (len(self.created) + len(self.deleted)) + len(self.links)


class LogPoller:
    """Reads the event log from the last sequence number it saw: the link
    events of FC1 with the time each was first seen, and the sequence numbers
    by time."""

    def __init__(self, agent):
        self.agent = agent
        self.next = None
        self.seqs = []   # (time, newest sequence number)
        self.links = []  # (time seen, event id)

    def poll(self):
        if self.next is None:
            recent = events_since(self.agent, rpc(self.agent, "discovery.getServerTime") - 2)
            self.next = max(e["seqId"] for e in recent) + 1 if recent else 1
        try:
            response, data = self.agent.call("event.getEventLog", [self.next])
            reply = json.loads(data)
        except (OSError, ValueError):
            return
        events = reply.get("result") or [] if response.status == 200 and reply.get("error") is None else []
        now = time.time()
        for e in events:
            if (e["eventCategory"] == PORT_EVENT_CATEGORY and e["portWwn"].upper() == FC[1]
                    and e["eventID"] in (PORT_ONLINE, PORT_OFFLINE)):
                self.links.append((now, e["eventID"]))
        if events:
            self.next = max(e["seqId"] for e in events) + 1
        self.seqs.append((now, self.next - 1))

    def run(self, stop):
        while not stop.is_set():
            self.poll()
            time.sleep(0.2)

    def handled_between(self, start, end):
        inside = [seq for t, seq in self.seqs if start <= t <= end]
        return inside[-1] - inside[0] if len(inside) >= 2 else 0


def link_delays(dropped, seen):
    """For each dropped link event, in order, the delay until the first
    unmatched seen one with its id at or after its drop; None when none."""
    used = set()
    delays = []
    for at, event in dropped:
        match = next((k for k, (t, e) in enumerate(seen) if k not in used and e == event and t >= at - 0.5), None)
        if match is None:
            delays.append(None)
        else:
            used.add(match)
            delays.append(max(0.0, seen[match][0] - at))
    return delays


def stores(agent):
    """(base port, virtual port) pairs: recorded as present, listed, live."""
    recorded, listed, live = set(), set(), set()
    try:
        with open(os.path.join(agent.conf, "nxm_vport.dat"), errors="replace") as f:
            text = f.read()
    except FileNotFoundError:
        text = ""
    for line in re.split(r"[\r\n]+", text):
        m = re.match(r"source=\d migrated_status=([0-9]) vwwn=\s*(\S+) pwwn=\s*(\S+)", line)
        if m and m.group(1) in "12":
            recorded.add((m.group(3).upper(), m.group(2).upper()))
    from agent_harness import hive_value
    with open(os.path.join(agent.env["KVX_PLATFORM_ROOT"], "registry", "HKLM.json")) as f:
        hive = json.load(f)
    for base in FC:
        data = bytes.fromhex(hive_value(hive, LIST_VALUES[base], "hex") or "")
        count = int.from_bytes(data[:2], "little") if len(data) >= 2 else 0
        for i in range(count):
            entry = data[2 + LIST_ENTRY * i:2 + LIST_ENTRY * (i + 1)]
            if len(entry) == LIST_ENTRY:
                listed.add((base, ":".join(f"{b:02X}" for b in entry[8:16])))
        for v in rpc(agent, "discovery.getAllVPorts", base) or []:
            if not v["isBasePort"]:
                live.add((base, v["portWwn"].upper()))
    return recorded, listed, live


def slope_per_minute(samples):
    """Least-squares slope of (seconds, KiB) in KiB per minute."""
    if len(samples) < 2:
        return 0.0
    n = len(samples)
    mt = sum(t for t, _ in samples) / n
    mr = sum(r for _, r in samples) / n
    var = sum((t - mt) ** 2 for t, _ in samples)
    return 60 * sum((t - mt) * (r - mr) for t, r in samples) / var if var else 0.0


def run(args):
    agent = agent_bench.new_agent(time_scale="1")
    agent.env["KVX_EMU_INBOX"] = "1"
    writers = [Writer(agent, i) for i in range(args.writers)]
    stop = threading.Event()
    threads = [threading.Thread(target=w.run, args=(stop,)) for w in writers]
    phase, poller = Phase(agent), LogPoller(agent)
    phase_stop, poll_stop = threading.Event(), threading.Event()
    phase_thread = threading.Thread(target=lambda: (time.sleep(args.phase_at), phase.run(phase_stop)))
    poll_thread = threading.Thread(target=poller.run, args=(poll_stop,))
    samples = []
    checked = None
    try:
        agent.start()
        agent_bench.serving(agent)
        pid = agent.process.pid
        samples.append((0, agent_bench.rss_kib(pid)))
        poller.poll()
        start = time.time()
        for t in threads:
            t.start()
        poll_thread.start()
        if not args.no_phase:
            phase_thread.start()
        next_sample = start + args.sample
        while time.time() - start < args.duration:
            time.sleep(max(0.0, min(next_sample, start + args.duration) - time.time()))
            if agent.process.poll() is not None:
                break
            if time.time() >= next_sample:
                samples.append((round(time.time() - start), agent_bench.rss_kib(pid)))
                next_sample += args.sample
        stop.set()
        for t in threads:
            t.join()
        stopped = time.time()
        if phase_thread.is_alive():
            phase_stop.set()
            phase_thread.join()
        if agent.process.poll() is not None:
            sys.exit("nxmagent ended during the run:\n" + agent.output()[-3000:])
        samples.append((round(stopped - start), agent_bench.rss_kib(pid)))
        server_time = rpc(agent, "discovery.getServerTime")
        recent = events_since(agent, server_time - 2)
        since = max(e["seqId"] for e in recent) + 1 if recent else None
        drop(agent, {"events": [{"port": p, "category": PORT_EVENT_CATEGORY, "event": PORT_ONLINE,
                                 "data": " ".join(p.split(":"))} for p in FC]})
        queued = time.time() - stopped
        seen = wait_for_markers(agent, server_time, args.drain_timeout)
        drained = time.time()
        # Each port's marker came after its link events: one more poll sees them all.
        time.sleep(0.5)
        poll_stop.set()
        poll_thread.join()
        rss_drained = agent_bench.rss_kib(pid)
        peak = agent_bench.rss_kib(pid, "VmHWM")
        dropped = dropped_by_port(agent)
        if not args.no_phase:
            agent.stop()
            agent.start()
            agent_bench.serving(agent)
            checked = stores(agent)
    finally:
        stop.set()
        phase_stop.set()
        poll_stop.set()
        for t in threads + [phase_thread, poll_thread]:
            if t.is_alive():
                t.join()
        agent.close()

    created = sum(w.created for w in writers)
    deleted = sum(w.deleted for w in writers)
    failed = sum(w.failed for w in writers)
    print(f"\n{args.writers} writers ({args.writers // 2} per FC port) creating and deleting virtual ports for "
          f"{args.duration} s, Release agent from {args.build}; {os.cpu_count()} CPUs, load "
          f"{os.getloadavg()[0]:.1f}")
    print(f"creations {created}, deletions {deleted}, failed calls {failed}")
    made = 2 * (created + deleted) + phase.made()
    handled = poller.handled_between(start, stopped)
    load = stopped - start
    print(f"events made {made} ({made / load:.0f}/s), handled during the load {handled} ({handled / load:.0f}/s; "
          f"the event log's sequence numbers)")
    print("RSS KiB by second: " + ", ".join(f"{t}:{r}" for t, r in samples))
    warm = [(t, r) for t, r in samples if t >= 60]
    if warm:
        slope = slope_per_minute(warm)
        flat = abs(slope) * (warm[-1][0] - warm[0][0]) / 60 < 1024  # less than 1 MiB over the whole run
        print(f"RSS at {warm[0][0]} s {warm[0][1]} KiB, at the stop {samples[-1][1]} KiB, peak {peak} KiB, "
              f"after the events were handled {rss_drained} KiB; slope after the first minute "
              f"{slope:.1f} KiB/min: {'flat' if flat else 'rising' if slope > 0 else 'falling'}")
    print(f"markers queued {queued:.2f} s after the writers stopped")
    for port in FC:
        if port in seen:
            seconds, seq = seen[port]
            print(f"port {port}: last logical-port event handled {queued + seconds:.2f} s after the writers "
                  f"stopped")
        else:
            print(f"port {port}: its events not all handled within {args.drain_timeout} s")
    if len(seen) == len(FC):
        waiting = (f"{max(seq for _, seq in seen.values()) - since - (len(FC) - 1)} events were waiting"
                   if since is not None else "no event in the log at the stop")
        print(f"all handled {drained - stopped:.2f} s after the stop; {waiting} (the log's sequence numbers "
              f"given out between the stop and the last marker)")
    print("events dropped by the emulated driver: " +
          (", ".join(f"{p} {n}" for p, n in sorted(dropped.items())) if dropped else "none"))
    if checked is None:
        return
    delays = link_delays(phase.links, poller.links)
    seen = [d for d in delays if d is not None]
    print(f"phase: {len(phase.created)} standard creations, {len(phase.deleted)} standard deletions, "
          f"{len(phase.links)} link events of {FC[1]}")
    print(f"  link events in the event log: {len(seen)} of {len(delays)}, within 2 s: "
          f"{sum(1 for d in seen if d <= 2.0)}, longest delay {max(seen) if seen else 0:.2f} s")
    recorded, listed, live = checked
    gone = set(phase.deleted)
    kept = [p for p in phase.created if p not in gone]
    for name, store in (("recorded", recorded), ("listed", listed), ("live", live)):
        print(f"  after the restart: created ports {name} {sum(1 for p in kept if p in store)} of {len(kept)}, "
              f"deleted ports still {name} {sum(1 for p in gone if p in store)} of {len(gone)}")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(agent_bench.REPO, "build", "release"))
    parser.add_argument("--duration", type=int, default=600, help="seconds the writers run")
    parser.add_argument("--writers", type=int, default=16)
    parser.add_argument("--sample", type=int, default=10, help="seconds between RSS readings")
    parser.add_argument("--drain-timeout", type=int, default=900,
                        help="longest wait for the event threads after the stop, in seconds")
    parser.add_argument("--phase-at", type=int, default=10,
                        help="seconds into the load when the standard-interface and link-event phase begins")
    parser.add_argument("--no-phase", action="store_true",
                        help="no phase and no restart (an agent whose emulator has no standardVports control)")
    args = parser.parse_args()
    args.build = os.path.abspath(args.build)
    agent_bench.configure(args.build)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))  # runs the finally blocks that stop what was started
    run(args)


if __name__ == "__main__":
    main()
