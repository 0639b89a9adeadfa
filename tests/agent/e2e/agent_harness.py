"""Starts the real nxmagent in a fresh install tree on a free loopback port.

Paths come from the environment the test build sets (see CMakeLists.txt):
NXMAGENT (the program), KVX_DIST (agent/dist), KVX_TEST_ADAPTER_LIBRARY (the
library the agent loads: the recording stand-in unless set to another) and
KVX_RECORDER_DIR (the recording variants).
"""
import atexit
import base64
import fcntl
import hashlib
import http.client
import json
import os
import random
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import unittest

NXMAGENT = os.environ.get("NXMAGENT", "")
DIST = os.environ.get("KVX_DIST", "")
RECORDER_DIR = os.environ.get("KVX_RECORDER_DIR", "")
LIBRARY = os.environ.get("KVX_TEST_ADAPTER_LIBRARY") or os.path.join(RECORDER_DIR, "libdkvxl_recorder.so")
USES_RECORDER = os.path.basename(LIBRARY).startswith("libdkvxl_recorder")
JSONRPC = "/JSONRPCServiceApp/JSON-RPC"


def _automatic_ports():
    """The range the kernel takes ports from for bind(0) and for every client's connect()."""
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            low, high = (int(n) for n in f.read().split())
            return low, high
    except (OSError, ValueError):
        return 32768, 60999


_PORT_LOCKS = os.path.join(tempfile.gettempdir(), f"kvx-test-ports-{os.getuid()}")
_held_ports = {}  # port -> open lock file, held while this process lives
_owner = os.getpid()


def free_port():
    """A loopback port no other test can be handed until this process ends.

    A port from bind(0) is free only until it is closed: before the agent binds
    it, any client in a test running beside this one may connect from it (the
    kernel takes client ports from the same range), and the agent then fails to
    start. So the port comes from outside that range, and a lock file held for
    this process's life keeps other test processes off it."""
    low, high = _automatic_ports()
    candidates = [p for p in range(10000, 65536) if not low <= p <= high] or list(range(10000, 65536))
    rng = random.SystemRandom()
    for _ in range(1000):
        port = rng.choice(candidates)
        if port in _held_ports:
            continue
        path = os.path.join(_PORT_LOCKS, str(port))
        try:
            # Another process may remove the folder when it empties it.
            os.makedirs(_PORT_LOCKS, exist_ok=True)
            lock = open(path, "a")
        except OSError:
            continue
        try:
            fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except OSError:
            lock.close()  # its holder removes the file
            continue
        # The holder before removes its file before it lets go: a lock taken
        # on a file no longer under that name holds nothing.
        try:
            current = os.stat(path).st_ino == os.fstat(lock.fileno()).st_ino
        except OSError:
            current = False
        if not current:
            lock.close()
            continue
        try:
            with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
                s.bind(("127.0.0.1", port))
        except OSError:
            _remove_held(path, lock)
            continue
        _held_ports[port] = lock
        return port
    raise AssertionError("no free loopback port outside the automatic range")


def _remove_held(path, lock):
    """Removes a lock file while still holding its lock, then lets go."""
    try:
        os.remove(path)
    except OSError:
        pass
    lock.close()


@atexit.register
def _release_ports():
    """Removes this process's lock files, each while still holding it, and the folder once empty."""
    if _owner != os.getpid():
        return  # a forked child: the files are its parent's
    for port, lock in _held_ports.items():
        _remove_held(os.path.join(_PORT_LOCKS, str(port)), lock)
    _held_ports.clear()
    try:
        os.rmdir(_PORT_LOCKS)
    except OSError:
        pass  # other processes still hold ports there


def basic(user, password):
    return "Basic " + base64.b64encode(f"{user}:{password}".encode()).decode()


def stored_matches(value, password):
    """The password file's rule: $crvn1$salt$base64(md5(pw+salt+pw)), else plain."""
    if not value.startswith("$crvn1$"):
        return value != "" and value == password
    salt = value[7:].split("$", 1)[0][:8]
    digest = hashlib.md5((password + salt + password).encode()).digest()
    return value == "$crvn1$" + salt + "$" + base64.b64encode(digest).decode()


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def link_or_copy(source, target):
    try:
        os.link(source, target)
    except OSError:
        shutil.copy2(source, target)


class Agent:
    """One install tree (bin, conf, htdocs, log, platform) with its own state."""

    def __init__(self, library=None, time_scale="0.05", password="s3cret:pw"):
        self.dir = tempfile.mkdtemp(prefix="nxmagent-e2e-")
        self.bin = os.path.join(self.dir, "bin")
        self.conf = os.path.join(self.dir, "conf")
        self.htdocs = os.path.join(self.dir, "htdocs")
        os.makedirs(self.bin)
        os.makedirs(os.path.join(self.dir, "log"))
        shutil.copytree(os.path.join(DIST, "conf"), self.conf)
        shutil.copytree(os.path.join(DIST, "htdocs"), self.htdocs)
        self.program = os.path.join(self.bin, "nxmagent")
        link_or_copy(NXMAGENT, self.program)
        link_or_copy(os.path.join(os.path.dirname(NXMAGENT), "libkvxplat.so"), os.path.join(self.bin, "libkvxplat.so"))
        self.port = free_port()
        self.secure_port = free_port()
        self.set_config(Port=str(self.port), SecurePort=str(self.secure_port), TimeOut="600")
        self.record = os.path.join(self.dir, "recorder.log")
        self.script_path = os.path.join(self.dir, "recorder-script.json")
        self.env = dict(os.environ)
        self.env.update({
            "KVX_PLATFORM_ROOT": os.path.join(self.dir, "platform"),
            "KVX_BIND_ADDRESS": "127.0.0.1",
            "KVX_ADAPTER_LIBRARY": library or LIBRARY,
            "KVX_RECORDER_LOG": self.record,
            "KVX_RECORDER_SCRIPT": self.script_path,
            "KVX_TIME_SCALE": time_scale,
            "KVX_EXIT_CODE_FILE": os.path.join(self.dir, "exit-code"),
        })
        self.run("-r")  # ServerRoot: this tree
        self.process = None
        self.output_path = os.path.join(self.dir, "agent.out")
        self.user, self.password = "admin", password
        if password is not None:
            result = self.set_password("admin", password)
            assert result.returncode == 0, result.stdout

    # --- the install tree -------------------------------------------------
    def set_config(self, **keys):
        path = os.path.join(self.conf, "orvex.conf")
        lines = read_bytes(path).decode().splitlines()
        for key, value in keys.items():
            lines = [l for l in lines if l.split()[:1] != [key]]
            lines.append(f"{key} {value}")
        with open(path, "w") as f:
            f.write("\n".join(lines) + "\n")

    def use_tls(self, **keys):
        """Serves HTTPS with a fresh self-signed certificate for 127.0.0.1 (and the other keys given)."""
        key = os.path.join(self.conf, "key.pem")
        cert = os.path.join(self.conf, "cert.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                        "-days", "2", "-subj", "/CN=127.0.0.1"], check=True, capture_output=True)
        self.set_config(SecureServer="yes", SSLKeyFile=key, SSLCertificateFile=cert, **keys)

    def script(self, actions):
        with open(self.script_path, "w") as f:
            json.dump(actions, f)

    def calls(self, name=None):
        if not os.path.exists(self.record):
            return []
        with open(self.record) as f:
            lines = [json.loads(l) for l in f if l.strip()]
        return [l for l in lines if name is None or l["export"] == name]

    def run(self, *args, stdin="", timeout=60):
        return subprocess.run([self.program, *args], cwd=self.bin, env=self.env, input=stdin, text=True,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=timeout)

    def set_password(self, user, password):
        return self.run("-s", user, stdin=f"{password}\n{password}\n")

    def passwd_entries(self):
        path = os.path.join(self.conf, "agent.passwd")
        entries = {}
        for line in read_bytes(path).decode().split("\r\n"):
            if ":" in line:
                user, value = line.split(":", 1)
                entries.setdefault(user, value)
        return entries

    # --- the running agent ------------------------------------------------
    def start(self, *args, wait=True, command=None):
        """Starts the agent on the tree's configuration, or runs COMMAND (an argument vector) in its place."""
        self.out = open(self.output_path, "w")
        self.process = subprocess.Popen(command or [self.program, "-c", "../conf/orvex.conf", *args], cwd=self.bin,
                                        env=self.env, stdout=self.out, stderr=subprocess.STDOUT)
        if wait:
            self.wait_listening()
        return self

    def wait_listening(self, port=None, timeout=30):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if self.process.poll() is not None:
                raise AssertionError("nxmagent ended at start-up:\n" + self.output())
            if "Server is running" in self.output() or port is not None:
                try:
                    with socket.create_connection(("127.0.0.1", port or self.port), timeout=1):
                        return
                except OSError:
                    pass
            time.sleep(0.05)
        raise AssertionError("nxmagent does not listen:\n" + self.output())

    def output(self):
        try:
            with open(self.output_path) as f:
                return f.read()
        except OSError:
            return ""

    def log(self):
        try:
            with open(os.path.join(self.dir, "log", "rorOvede.log")) as f:
                return f.read()
        except OSError:
            return ""

    def signal(self, number):
        self.process.send_signal(number)

    def wait(self, timeout=30):
        return self.process.wait(timeout=timeout)

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        if self.process:
            self.out.close()
        self.process = None

    def close(self):
        self.stop()
        shutil.rmtree(self.dir, ignore_errors=True)

    # --- clients ----------------------------------------------------------
    def request(self, method, path, body=None, headers=None, auth=True, user=None, password=None):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=60)
        all_headers = dict(headers or {})
        if auth:
            all_headers["Authorization"] = basic(user or self.user, self.password if password is None else password)
        connection.request(method, path, body=body, headers=all_headers)
        response = connection.getresponse()
        data = response.read()
        connection.close()
        return response, data

    def call(self, method, params=None, id=1, user=None, password=None, raw=None):
        request = {"version": "1.1", "method": method}
        if id is not ...:
            request["id"] = id
        if params is not None:
            request["params"] = params
        body = raw if raw is not None else json.dumps(request)
        response, data = self.request("POST", JSONRPC, body, user=user, password=password)
        return response, data.decode(errors="replace")


class HttpsAgentTest(unittest.TestCase):
    """One agent serving HTTPS with a fresh certificate for the whole class."""

    @classmethod
    def setUpClass(cls):
        cls.agent = Agent()
        cls.agent.use_tls()
        cls.agent.start(wait=False)
        cls.agent.wait_listening(port=cls.agent.secure_port)

    @classmethod
    def tearDownClass(cls):
        cls.agent.close()


def hive_value(tree, name, kind):
    """The data of kind ("dword", "hex", ...) of the value of that name anywhere in a registry hive document."""
    if isinstance(tree, dict):
        if tree.get("name") == name and kind in tree:
            return tree[kind]
        tree = list(tree.values())
    if isinstance(tree, list):
        for item in tree:
            found = hive_value(item, name, kind)
            if found is not None:
                return found
    return None
