#!/usr/bin/env python3
"""Load, soak, start-up and support-save figures of nxmagent on the real
libdkvxl and the emulated host, on loopback only. Not a test: the figures
depend on the machine; record them in docs/performance.md.

  python3 bench/agent_bench.py load         # JSON-RPC at 1, 10, 100 keep-alive connections beside nginx (60 s each)
  python3 bench/agent_bench.py soak         # 10 connections for 10 minutes, RSS every 10 s
  python3 bench/agent_bench.py startup      # 16 adapters x 4 ports, KVX_TIME_SCALE=0.01, to a serving agent
  python3 bench/agent_bench.py supportsave  # support-save archive throughput against zip -9 on the same files
  python3 bench/agent_bench.py bigrequests  # 10 concurrent bodies of 2 million and of 99,990 numbers: peak RSS
  python3 bench/agent_bench.py refused      # large bodies refused (wrong or no password): how many tries read the 401
  python3 bench/agent_bench.py badlists     # 10 concurrent list calls of bad ids: an honest call's wait, log lines
  python3 bench/agent_bench.py logins       # ab with a wrong password from one address: answers/s, 401s and 429s
  python3 bench/agent_bench.py spray        # wrong passwords rotating over more loopback addresses than the
                                            # failed-login record holds: guesses compared per address and window;
                                            # a client that logged in before such a spray, during and after it
  python3 bench/agent_bench.py all

Options: --build DIR (default build/release, as scripts/run.sh builds it),
--duration S (load, per case), --soak S (soak length), --connections 1,10,100.
Each run is bounded: wrk runs for its duration, every wait has a time-out,
and the agents and nginx it starts are stopped on the way out.
"""
import argparse
import copy
import json
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import zipfile

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(REPO, "tests", "agent", "e2e"))
HBA, FC0 = "20:00:00:0C:7E:A1:04:70", "10:00:00:0C:7E:A1:04:70"


def configure(build):
    os.environ["NXMAGENT"] = os.path.join(build, "bin", "nxmagent")
    os.environ["KVX_DIST"] = os.path.join(REPO, "agent", "dist")
    os.environ["KVX_TEST_ADAPTER_LIBRARY"] = os.path.join(build, "bin", "libdkvxl.so")
    for name in ("NXMAGENT", "KVX_TEST_ADAPTER_LIBRARY"):
        if not os.path.exists(os.environ[name]):
            sys.exit(f"{os.environ[name]} is missing: build first (bash scripts/run.sh builds {build})")


def new_agent(time_scale="1", host=None):
    import agent_harness
    agent = agent_harness.Agent(library=os.environ["KVX_TEST_ADAPTER_LIBRARY"], time_scale=time_scale)
    agent.set_config(TimeOut="15")  # the shipped value; the harness's is for slow test builds
    for folder in ("agent/dist", "lib"):  # the support-save script runs from the install folder
        script = os.path.join(REPO, folder, "kvx_supportsave.sh")
        if os.path.exists(script):
            shutil.copy2(script, os.path.join(agent.dir, "kvx_supportsave.sh"))
            break
    if host is not None:
        path = os.path.join(agent.dir, "host.json")
        with open(path, "w") as f:
            json.dump(host, f)
        agent.env["KVX_EMU_HOST"] = path
    return agent


def rss_kib(pid, field="VmRSS"):
    """Resident size now (VmRSS), or the peak so far (VmHWM)."""
    with open(f"/proc/{pid}/status") as f:
        return int(re.search(field + r":\s+(\d+)", f.read()).group(1))


def serving(agent, timeout=120, adapters=None):
    """Seconds until discovery answers (with that many adapters, when given)."""
    start = time.time()
    while time.time() - start < timeout:
        if agent.process.poll() is not None:
            sys.exit("nxmagent ended:\n" + agent.output())
        try:
            response, data = agent.call("discovery.getGlobalInfo", [])
            reply = json.loads(data)
            if response.status == 200 and reply.get("result") and (
                    adapters is None or reply["result"].get("numOfAdapters") == adapters):
                return time.time() - start
        except (OSError, ValueError):
            pass
        time.sleep(0.01)
    sys.exit("nxmagent did not serve within %d s:\n%s" % (timeout, agent.output()))


# ---- nginx beside the agent -------------------------------------------------

class Nginx:
    def __init__(self, port):
        self.dir = tempfile.mkdtemp(prefix="nxm-bench-nginx-")
        os.chmod(self.dir, 0o755)
        os.makedirs(os.path.join(self.dir, "htdocs"))
        with open(os.path.join(self.dir, "htdocs", "file4k.bin"), "wb") as f:
            f.write(os.urandom(4096))
        user = "user root root;" if os.getuid() == 0 else ""
        d = self.dir
        with open(os.path.join(d, "nginx.conf"), "w") as f:
            f.write(f"""{user}
worker_processes 2; daemon off; pid {d}/nginx.pid; error_log {d}/error.log;
events {{ worker_connections 1024; }}
http {{ access_log off; sendfile on; tcp_nodelay on;
  client_body_temp_path {d}/body; proxy_temp_path {d}/proxy; fastcgi_temp_path {d}/fastcgi;
  uwsgi_temp_path {d}/uwsgi; scgi_temp_path {d}/scgi;
  server {{ listen 127.0.0.1:{port}; root {d}/htdocs; }} }}
""")
        nginx = shutil.which("nginx") or "/usr/sbin/nginx"
        self.process = subprocess.Popen([nginx, "-c", f"{d}/nginx.conf", "-e", f"{d}/error.log"],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.url = f"http://127.0.0.1:{port}/file4k.bin"
        for _ in range(100):
            if subprocess.run(["curl", "-sf", "-o", "/dev/null", self.url]).returncode == 0:
                return
            time.sleep(0.05)
        self.close()
        sys.exit("nginx did not start")

    def close(self):
        self.process.terminate()
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
        shutil.rmtree(self.dir, ignore_errors=True)


def wrk(url, connections, seconds, script=None, env=None):
    threads = max(1, min(4, connections))
    args = ["wrk", f"-t{threads}", f"-c{connections}", f"-d{seconds}s", "--latency", "--timeout", "10s"]
    if script:
        args += ["-s", script]
    else:
        args += ["-H", "Connection: keep-alive"]
    out = subprocess.run(args + [url], capture_output=True, text=True, env=env, timeout=seconds + 120).stdout
    figures = {"rps": float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))}
    m = re.search(r"BENCH requests=(\d+) rpc_errors=(\d+) socket_errors=(\d+) p50_us=(\d+) p99_us=(\d+)", out)
    if m:
        figures.update(requests=int(m[1]), errors=int(m[2]), socket_errors=int(m[3]), p50=int(m[4]) / 1000,
                       p99=int(m[5]) / 1000)
    else:
        def ms(text):
            n = float(re.match(r"[\d.]+", text).group(0))
            return n / 1000 if text.endswith("us") else n * 1000 if text.endswith("s") and not text.endswith(
                "ms") else n
        figures["p50"] = ms(re.search(r"^\s+50%\s+(\S+)", out, re.M).group(1))
        figures["p99"] = ms(re.search(r"^\s+99%\s+(\S+)", out, re.M).group(1))
        non2xx = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
        sock = re.search(r"Socket errors: connect (\d+), read (\d+), write (\d+), timeout (\d+)", out)
        figures["errors"] = (int(non2xx.group(1)) if non2xx else 0) + (
            sum(int(x) for x in sock.groups()) if sock else 0)
    return figures


def wrk_env(agent):
    import agent_harness
    env = dict(os.environ)
    env.update(KVX_BENCH_AUTH=agent_harness.basic(agent.user, agent.password), KVX_BENCH_PORT_WWN=FC0,
               KVX_BENCH_HBA_WWN=HBA)
    return env


def free_port():
    import agent_harness
    return agent_harness.free_port()


# ---- the four runs ------------------------------------------------------------

def load(args):
    agent = new_agent().start()
    nginx = Nginx(free_port())
    script = os.path.join(REPO, "bench", "jsonrpc.lua")
    url = f"http://127.0.0.1:{agent.port}/JSONRPCServiceApp/JSON-RPC"
    rows = []
    try:
        serving(agent)
        rss_start = rss_kib(agent.process.pid)
        for c in args.connections:
            a = wrk(url, c, args.duration, script, wrk_env(agent))
            n = wrk(nginx.url, c, args.duration)
            rows.append((c, a, n))
            print(f"  {c} connections: agent {a}, nginx {n}", file=sys.stderr)
        rss_end = rss_kib(agent.process.pid)
        rss_peak = rss_kib(agent.process.pid, "VmHWM")
    finally:
        nginx.close()
        agent.close()
    print(f"\nJSON-RPC discovery and statistics calls (5 methods in turn), wrk {args.duration} s per case, "
          f"keep-alive (agent KeepAlive 30), nginx 2 workers serving 4 KiB; {os.cpu_count()} CPUs")
    print("| connections | agent calls/s | p50 ms | p99 ms | error replies | socket errors | nginx 4 KiB req/s | "
          "p50 ms | p99 ms | errors |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    for c, a, n in rows:
        print(f"| {c} | {a['rps']:.0f} | {a['p50']:.2f} | {a['p99']:.2f} | {a['errors']} | {a['socket_errors']} | "
              f"{n['rps']:.0f} | {n['p50']:.3f} | {n['p99']:.3f} | {n['errors']} |")
    print(f"agent RSS: {rss_start} KiB at start, {rss_end} KiB at the end (peak {rss_peak} KiB)")


def soak(args):
    agent = new_agent().start()
    script = os.path.join(REPO, "bench", "jsonrpc.lua")
    url = f"http://127.0.0.1:{agent.port}/JSONRPCServiceApp/JSON-RPC"
    samples = []
    result = {}
    try:
        serving(agent)
        samples.append((0, rss_kib(agent.process.pid)))
        runner = threading.Thread(target=lambda: result.update(wrk(url, 10, args.soak, script, wrk_env(agent))))
        start = time.time()
        runner.start()
        while runner.is_alive():
            runner.join(timeout=10)
            if agent.process.poll() is not None:
                break
            samples.append((round(time.time() - start), rss_kib(agent.process.pid)))
        alive = agent.process.poll() is None
    finally:
        agent.close()
    print(f"\nSoak: 10 keep-alive connections for {args.soak} s, RSS every 10 s")
    print("RSS KiB by second: " + ", ".join(f"{t}:{r}" for t, r in samples))
    warm = [r for t, r in samples if t >= min(60, args.soak // 4)]
    if warm:
        print(f"after warm-up: first {warm[0]} KiB, last {warm[-1]} KiB, max {max(warm)} KiB, "
              f"growth {warm[-1] - warm[0]} KiB")
    print(f"calls: {result.get('requests')}, {result.get('rps', 0):.0f}/s, error replies {result.get('errors')}, "
          f"socket errors {result.get('socket_errors')}, "
          f"p50 {result.get('p50')} ms, p99 {result.get('p99')} ms, agent alive at the end: {alive}")


def timed_post(agent, body, out):
    """POSTs one JSON-RPC body as admin; appends (status, seconds) to out."""
    import http.client
    import agent_harness
    start = time.time()
    connection = http.client.HTTPConnection("127.0.0.1", agent.port, timeout=600)
    connection.request("POST", "/JSONRPCServiceApp/JSON-RPC", body=body,
                       headers={"Authorization": agent_harness.basic(agent.user, agent.password)})
    response = connection.getresponse()
    response.read()
    connection.close()
    out.append((response.status, time.time() - start))


def big_host(adapters=16, ports=4):
    """The default host's FC HBA, copied into that many adapters of that many ports."""
    import re as _re
    with open(os.path.join(REPO, "platform", "emu", "default_host.cpp")) as f:
        host = json.loads(_re.search(r'R"JSON\((.*?)\)JSON"', f.read(), _re.S).group(1))
    model = host["adapters"][0]
    function = model["iocs"][0]["functions"][0]
    host["adapters"] = []
    scsi = 2
    for a in range(adapters):
        adapter = copy.deepcopy(model)
        adapter["serial"] = f"KVB{a:08d}"
        adapter["hwPath"] = f"0000:{0x10 + a:02x}:00"
        adapter["iocs"] = []
        for i in range(ports // 2):
            ioc = copy.deepcopy(model["iocs"][0])
            ioc.update(number=i, pciPath=f"0000:{0x10 + a:02x}:00.{i}", pciFunction=i)
            ioc["functions"] = []
            for p in range(2):
                fn = copy.deepcopy(function)
                wwn = f"00:0c:7e:{a:02x}:{i:02x}:{p:02x}"
                fn.update(scsiPort=scsi, pwwn="10:00:" + wwn, nwwn="20:00:" + wwn, portName=f"port{i * 2 + p}")
                scsi += 1
                ioc["functions"].append(fn)
            adapter["iocs"].append(ioc)
        host["adapters"].append(adapter)
    return host


def startup(args):
    """First start on a fresh state root (the library writes every default
    driver parameter), then a restart on the same root (they are there)."""
    host = big_host()
    first, again = [], []
    for run in range(args.runs):
        agent = new_agent(time_scale="0.01", host=host)
        try:
            agent.start(wait=False)
            first.append(serving(agent, timeout=900, adapters=16))
            agent.stop()
            agent.start(wait=False)
            again.append(serving(agent, timeout=900, adapters=16))
        finally:
            agent.close()
    print(f"\nStart-up: 16 adapters x 4 ports (64 FC ports), KVX_TIME_SCALE=0.01, spawn to the first discovery "
          f"reply listing all 16, median of {args.runs}:")
    print(f"  first start (fresh state): {statistics.median(first):.2f} s ({', '.join(f'{t:.2f}' for t in first)})")
    print(f"  restart (same state):      {statistics.median(again):.2f} s ({', '.join(f'{t:.2f}' for t in again)})")


def supportsave(args):
    agent = new_agent().start()
    try:
        serving(agent)
        # Logs of a busy host: 32 MiB of access-log lines, as compressible as the real ones.
        with open(os.path.join(agent.dir, "log", "access.log"), "a") as f:
            line = 0
            while f.tell() < 32 << 20:
                f.write(f'127.0.0.1 - admin [17/Dec/2026:08:{line % 60:02d}:00 +0000] "POST /JSONRPCServiceApp/'
                        f'JSON-RPC HTTP/1.1" 200 {400 + line % 977}\n')
                line += 1
        seconds = []
        for _ in range(args.runs):
            start = time.time()
            response, body = agent.request("GET", "/JSONRPCServiceApp/SupportSaveController.do")
            seconds.append(time.time() - start)
            assert response.status == 200, response.status
        work = tempfile.mkdtemp(prefix="nxm-bench-ss-")
        try:
            path = os.path.join(work, "ss.zip")
            with open(path, "wb") as f:
                f.write(body)
            archive = zipfile.ZipFile(path)
            raw = sum(i.file_size for i in archive.infolist())
            archive.extractall(os.path.join(work, "files"))
            zip_seconds = []
            for _ in range(args.runs):
                out = os.path.join(work, "zip9.zip")
                if os.path.exists(out):
                    os.unlink(out)
                start = time.time()
                subprocess.run(["zip", "-9", "-q", "-r", out, "."], cwd=os.path.join(work, "files"), check=True)
                zip_seconds.append(time.time() - start)
            zip_size = os.path.getsize(out)
        finally:
            shutil.rmtree(work, ignore_errors=True)
    finally:
        agent.close()
    ours, theirs = statistics.median(seconds), statistics.median(zip_seconds)
    print(f"\nSupport save of {raw / 1048576:.1f} MiB in {len(archive.infolist())} files, median of {args.runs}:")
    print("| | seconds | MiB/s in | archive MiB |\n|---|---|---|---|")
    print(f"| support save (HTTP GET, script + archive + transfer) | {ours:.2f} | {raw / 1048576 / ours:.1f} | "
          f"{len(body) / 1048576:.2f} |")
    print(f"| zip -9 on the same files | {theirs:.2f} | {raw / 1048576 / theirs:.1f} | {zip_size / 1048576:.2f} |")


def bigrequests(args):
    """Ten clients at once, each POSTing one deleteVPort call with a long
    list: two million numbers in 4 MiB (the largest body the agent reads),
    then 99,990 numbers (the most values a call may hold), each in a fresh
    agent."""

    def body_of(numbers):
        items = ",".join(["1"] * numbers)
        return ('{"id":1,"version":"1.1","method":"configuration.deleteVPort","params":["' + FC0 + '",[' + items +
                ']]}').encode()

    print(f"\nTen concurrent JSON-RPC bodies of one long list, {args.runs} round(s), agent RSS in KiB:")
    print("| list | body bytes | HTTP statuses | slowest s | RSS at start | peak | after |\n|---|---|---|---|---|---|---|")
    for numbers in (2 * 1024 * 1024 - 64, 99990):
        body = body_of(numbers)
        assert len(body) <= 4 * 1024 * 1024, len(body)
        agent = new_agent().start()
        replies = []

        try:
            serving(agent)
            rss_start = rss_kib(agent.process.pid)
            for _ in range(args.runs):
                threads = [threading.Thread(target=timed_post, args=(agent, body, replies)) for _ in range(10)]
                for t in threads:
                    t.start()
                for t in threads:
                    t.join(timeout=600)
            time.sleep(1)
            rss_end = rss_kib(agent.process.pid)
            peak = rss_kib(agent.process.pid, "VmHWM")
        finally:
            agent.close()
        statuses = [status for status, _ in replies]
        print(f"| {numbers} numbers | {len(body)} | {sorted(set(statuses))} x{len(statuses)} | "
              f"{max(seconds for _, seconds in replies):.2f} | "
              f"{rss_start} | {peak} | {rss_end} |")


def refused(args):
    """Large bodies sent to an agent that refuses them before reading (a
    driver upload with a wrong password, a call without one), as a console
    sends them: the whole body first, then the reply is read. Counts the
    tries that read their 401 rather than a reset or an early end, over HTTP
    and HTTPS, with the shipped settings, through requests (which still reads
    the reply after a failed send over HTTP) and http.client (which does not)."""
    import http.client
    import ssl
    import warnings
    import requests
    import agent_harness
    warnings.simplefilter("ignore", requests.packages.urllib3.exceptions.InsecureRequestWarning)
    context = ssl.create_default_context()
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    upload, call = "/JSONRPCServiceApp/DriverUpdate/driver.zip", "/JSONRPCServiceApp/JSON-RPC"
    cases = [("driver upload, wrong password", "PUT", upload, ("admin", "wrong"), 8),
             ("driver upload, wrong password", "PUT", upload, ("admin", "wrong"), 32),
             ("call without a password", "POST", call, None, 8)]

    def with_requests(scheme, port, method, path, auth, body):
        reply = requests.request(method, f"{scheme}://127.0.0.1:{port}{path}", data=body, auth=auth, verify=False,
                                 timeout=120)
        return reply.status_code

    def with_http_client(scheme, port, method, path, auth, body):
        connection = (http.client.HTTPSConnection("127.0.0.1", port, context=context, timeout=120) if scheme == "https"
                      else http.client.HTTPConnection("127.0.0.1", port, timeout=120))
        try:
            headers = {"Authorization": agent_harness.basic(*auth)} if auth else {}
            connection.request(method, path, body=body, headers=headers)
            return connection.getresponse().status
        finally:
            connection.close()

    print(f"\nBodies refused before they are read: tries out of {args.runs} that read their 401")
    print("| request | body MiB | client | HTTP | HTTPS | failures seen |\n|---|---|---|---|---|---|")
    plain, secure = new_agent(), new_agent()
    # The tries send wrong passwords on purpose, many in a row: the drain is
    # measured here, not the limit on failed logins.
    for agent in (plain, secure):
        agent.set_config(AuthFailureLimit="0")
    secure.use_tls()
    try:
        plain.start()
        secure.start(wait=False)
        secure.wait_listening(port=secure.secure_port)
        for name, method, path, auth, mib in cases:
            body = b"d" * (mib << 20)
            for client_name, client in (("requests", with_requests), ("http.client", with_http_client)):
                counts, failures = [], set()
                for scheme, port in (("http", plain.port), ("https", secure.secure_port)):
                    answered = 0
                    for _ in range(args.runs):
                        try:
                            answered += client(scheme, port, method, path, auth, body) == 401
                        except (OSError, http.client.HTTPException, requests.RequestException) as e:
                            failures.add(f"{scheme}: {type(e).__name__}")
                    counts.append(answered)
                print(f"| {name} | {mib} | {client_name} | {counts[0]} | {counts[1]} | "
                      f"{', '.join(sorted(failures)) or '-'} |")
    finally:
        plain.close()
        secure.close()


def badlists(args):
    """Ten clients at once, each POSTing one list method whose every element
    is a malformed identifier (99,000 port ids, or 49,000 aliases, each the
    most the value limit lets a call hold) or a well-formed id of no port,
    while an eleventh client times one os.version call; then the log lines
    the ten calls wrote (the log keeps 60 MB: a count at that size means the
    older lines were rolled away)."""

    def body_of(method, well_formed):
        if method == "configuration.setAliases":
            items = ",".join('{"wwn":"bad%d"}' % i for i in range(49000))
        elif well_formed:  # no such port
            items = ",".join('"10:00:00:00:00:%02X:%02X:%02X"' % (i >> 16, (i >> 8) & 255, i & 255)
                             for i in range(99000))
        else:
            items = ",".join('"bad%d"' % i for i in range(99000))
        return ('{"id":1,"version":"1.1","method":"%s","params":[[%s]]}' % (method, items)).encode()

    def log_lines(agent):
        folder = os.path.join(agent.dir, "log")
        total = 0
        for name in os.listdir(folder):
            if name.startswith("rorOvede.log"):
                with open(os.path.join(folder, name), "rb") as f:
                    total += f.read().count(b"\n")
        return total

    print(f"\nTen concurrent list calls of malformed ids and one os.version call, {args.runs} round(s):")
    print("| method | elements | list calls s (slowest) | os.version s (slowest) | log lines per call |")
    print("|---|---|---|---|---|")
    for method, elements, well_formed in (("configuration.resetStatisticsForPorts", 99000, False),
                                          ("configuration.setAliases", 49000, False),
                                          ("configuration.resetStatisticsForPorts", 99000, True)):
        body = body_of(method, well_formed)
        honest = json.dumps({"id": 2, "version": "1.1", "method": "os.version", "params": []}).encode()
        agent = new_agent().start()
        lists, waits = [], []
        try:
            serving(agent)
            lines_before = log_lines(agent)
            for _ in range(args.runs):
                threads = [threading.Thread(target=timed_post, args=(agent, body, lists)) for _ in range(10)]
                for t in threads:
                    t.start()
                time.sleep(0.5)  # the ten bodies are read and being worked on
                timed_post(agent, honest, waits)
                for t in threads:
                    t.join(timeout=600)
            lines = (log_lines(agent) - lines_before) / (10 * args.runs)
        finally:
            agent.close()
        statuses = sorted(set(s for s, _ in lists + waits))
        kind = "well-formed, unknown" if well_formed else "malformed"
        print(f"| {method} | {elements} {kind} | {max(s for _, s in lists):.2f} | {max(s for _, s in waits):.2f} | "
              f"{lines:.0f} | (HTTP {statuses})")


def logins(args):
    """ab from one address (127.0.0.2) with a wrong password, 20,000 requests
    over 10 connections, against the shipped login limit; the statuses from
    the access log."""
    agent = new_agent()
    try:
        agent.start()
        serving(agent)
        out = subprocess.run(["ab", "-n", "20000", "-c", "10", "-s", "60", "-B", "127.0.0.2", "-A", "admin:wrong",
                              f"http://127.0.0.1:{agent.port}/index.html"], capture_output=True, text=True,
                             timeout=600).stdout
        rps = float(re.search(r"Requests per second:\s+([\d.]+)", out).group(1))
        with open(os.path.join(agent.dir, "log", "access.log")) as f:
            statuses = [m.group(1) for line in f if line.startswith("127.0.0.2 ")
                        for m in [re.search(r'" (\d{3}) ', line)] if m]
        limit = [l for l in agent.log().splitlines() if "failed authentications from" in l]
    finally:
        agent.close()
    counts = {s: statuses.count(s) for s in sorted(set(statuses))}
    print(f"\nab -n 20000 -c 10 from 127.0.0.2 with a wrong password: {rps:.0f} answers/s, statuses {counts}")
    for line in limit:
        print("  log: " + line)


SPRAY_REQUEST = ("GET /index.html HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Basic {}\r\n\r\n")


def login_once(port, address, password):
    """One GET from the address with the password, on a connection of its own:
    (status, the error page's paragraph or "")."""
    import base64
    import socket
    request = SPRAY_REQUEST.format(base64.b64encode(f"admin:{password}".encode()).decode()).encode()
    try:
        with socket.socket() as s:
            s.settimeout(10)
            s.bind((address, 0))
            s.connect(("127.0.0.1", port))
            s.sendall(request)
            reply = b""
            while len(reply) < 2048 and b"</P>" not in reply:
                piece = s.recv(2048)
                if not piece:
                    break
                reply += piece
    except OSError:
        return "error", ""
    status = reply[9:12].decode() if reply.startswith(b"HTTP/") else "error"
    text = re.search(rb"<P>(.*?)</P>", reply)
    return status, text.group(1).decode() if text else ""


def spray_worker(port, addresses, passes, burst, seconds, window, results):
    """Wrong passwords from each address in turn, `burst` of them in a row,
    one connection a request, `passes` rounds over the addresses (0: until
    the time is up) within `seconds`; the count of each status, and of the
    guesses compared (401) for each address in the first `window` seconds
    and in all."""
    import collections
    counts, first, whole = {}, collections.Counter(), collections.Counter()
    started = time.time()
    end = started + seconds
    done = 0
    while time.time() < end and (passes == 0 or done < passes):
        for address in addresses:
            if time.time() >= end:
                break
            for _ in range(burst):
                status, _ = login_once(port, address, "wrong")
                counts[status] = counts.get(status, 0) + 1
                if status == "401":
                    whole[address] += 1
                    if time.time() < started + window:
                        first[address] += 1
        done += 1
    results.put((counts, dict(first), dict(whole)))


def run_spray(agent, addresses, passes, seconds, window, burst=1, workers=8):
    """Sprays from the addresses (spread over worker processes); the statuses
    in all, the guesses compared for each address in the first window and in
    all, and the seconds it took."""
    import multiprocessing
    results = multiprocessing.Queue()
    procs = [multiprocessing.Process(target=spray_worker, args=(agent.port, addresses[w::workers], passes, burst,
                                                                 seconds, window, results))
             for w in range(workers)]
    started = time.time()
    for p in procs:
        p.start()
    totals, first, whole = {}, {}, {}
    for _ in procs:
        counts, first_part, whole_part = results.get(timeout=seconds + 120)
        for status, n in counts.items():
            totals[status] = totals.get(status, 0) + n
        first.update(first_part)
        whole.update(whole_part)
    for p in procs:
        p.join(timeout=30)
    return totals, first, whole, time.time() - started


SPRAY_CASES = [
    # name, addresses, wrong passwords each in turn (0: until the time is up), seconds, limit, window
    ("17,000 addresses, one wrong password each in turn, shipped limit", 17000, 0, 62, 10, 60),
    ("20,000 addresses x 3 wrong passwords in turn, limit 2 in 600 s", 20000, 3, 300, 2, 600),
]


def spray_addresses(count, first=10):
    return [f"127.{first + i // 65536}.{i // 256 % 256}.{i % 256}" for i in range(count)]


def limit_log(agent):
    return [l for l in agent.log().splitlines() if "AuthThrottle" in l]


def spray(args):
    """Wrong passwords rotating over more addresses of 127.0.0.0/8 than the
    agent's failed-login record holds (16,384): how many guesses were
    compared (401) per address and window. Then a client that logged in
    before a spray that fills the record with blocked addresses (127.0.0.1)
    and newcomers with the right password, during the spray and after it."""
    for name, count, passes, seconds, limit, window in SPRAY_CASES:
        agent = new_agent()
        agent.set_config(AuthFailureLimit=str(limit), AuthFailureWindow=str(window))
        try:
            agent.start()
            serving(agent)
            totals, first, whole, took = run_spray(agent, spray_addresses(count), passes, seconds, window)
            lines = limit_log(agent)
        finally:
            agent.close()
        compared = totals.get("401", 0)
        in_first = sum(first.values())
        most_in_first = max(first.values(), default=0)
        most = max(whole.values(), default=0)
        print(f"\n{name}: {took:.0f} s, statuses {totals}; {compared} guesses compared "
              f"({compared / count:.2f} per address); in the first window {in_first} "
              f"({in_first / count:.2f} per address, at most {most_in_first} for one address; limit {limit}); "
              f"at most {most} for one address in the run; {len(lines)} log lines of the limit")
    spray_and_known_client(args)


def spray_and_known_client(args):
    """127.0.0.1 logs in, then 17,000 addresses send 10 wrong passwords each,
    one address after another (the record fills with blocked addresses, the
    rest share the overflow); every half second 127.0.0.1 and a newcomer log
    in with the right password, during the spray and for 20 s after it."""
    import threading
    agent = new_agent()
    probes = {"during": {}, "after": {}}
    texts = {}
    try:
        agent.start()
        serving(agent)  # its calls are 127.0.0.1's valid logins
        done = threading.Event()
        phase = ["during"]

        def probe():
            n = 0
            while not done.is_set():
                for who, address in (("known", "127.0.0.1"), ("newcomer", f"127.250.{n // 256 % 256}.{n % 256}")):
                    status, text = login_once(agent.port, address, agent.password)
                    key = (who, status)
                    probes[phase[0]][key] = probes[phase[0]].get(key, 0) + 1
                    if status == "429":
                        texts.setdefault(who, re.sub(r"\d+ seconds", "N seconds", text))
                n += 1
                done.wait(0.5)

        prober = threading.Thread(target=probe)
        prober.start()
        try:
            totals, _, _, took = run_spray(agent, spray_addresses(17000), 1, 240, 60, burst=10)
            phase[0] = "after"
            time.sleep(20)
        finally:
            done.set()
            prober.join(timeout=60)
        lines = limit_log(agent)
    finally:
        agent.close()
    print(f"\n127.0.0.1 logged in, then 17,000 addresses x 10 wrong passwords in a row: {took:.0f} s, "
          f"statuses {totals}")
    for when in ("during", "after"):
        print(f"  logins with the right password {when} the spray: "
              + ", ".join(f"{who} {status}: {n}" for (who, status), n in sorted(probes[when].items())))
    for who, text in sorted(texts.items()):
        print(f"  429 page to the {who}: {text}")
    for line in [l for l in lines if "failed authentications from" not in l]:
        print("  log: " + line[line.find("AuthThrottle"):])


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    everything = ["load", "soak", "startup", "supportsave", "bigrequests", "refused", "badlists", "logins", "spray"]
    parser.add_argument("what", choices=everything + ["all"])
    parser.add_argument("--build", default=os.path.join(REPO, "build", "release"))
    parser.add_argument("--duration", type=int, default=60)
    parser.add_argument("--soak", type=int, default=600)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--connections", default="1,10,100")
    args = parser.parse_args()
    args.connections = [int(c) for c in args.connections.split(",")]
    configure(os.path.abspath(args.build))
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))  # runs the finally blocks that stop what was started
    for what in (everything if args.what == "all" else [args.what]):
        globals()[what](args)


if __name__ == "__main__":
    main()
