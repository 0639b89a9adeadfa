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
PORT_EVENT_CATEGORY, PORT_ONLINE = 2, 1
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
    name = os.path.join(inbox, f"bench-{os.getpid()}")
    with open(name + ".tmp", "w") as f:
        json.dump(control, f)
    os.rename(name + ".tmp", name + ".json")
    deadline = time.time() + timeout
    while os.path.exists(name + ".json"):
        if time.time() > deadline:
            sys.exit("the emulator's inbox did not take the marker events")
        time.sleep(0.01)
    if os.path.exists(name + ".json.bad"):
        sys.exit("the emulator refused the marker events")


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
    samples = []
    try:
        agent.start()
        agent_bench.serving(agent)
        pid = agent.process.pid
        samples.append((0, agent_bench.rss_kib(pid)))
        start = time.time()
        for t in threads:
            t.start()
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
        rss_drained = agent_bench.rss_kib(pid)
        peak = agent_bench.rss_kib(pid, "VmHWM")
        dropped = dropped_by_port(agent)
    finally:
        stop.set()
        for t in threads:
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


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(agent_bench.REPO, "build", "release"))
    parser.add_argument("--duration", type=int, default=600, help="seconds the writers run")
    parser.add_argument("--writers", type=int, default=16)
    parser.add_argument("--sample", type=int, default=10, help="seconds between RSS readings")
    parser.add_argument("--drain-timeout", type=int, default=900,
                        help="longest wait for the event threads after the stop, in seconds")
    args = parser.parse_args()
    args.build = os.path.abspath(args.build)
    agent_bench.configure(args.build)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))  # runs the finally blocks that stop what was started
    run(args)


if __name__ == "__main__":
    main()
