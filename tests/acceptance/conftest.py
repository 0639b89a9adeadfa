"""The whole system on loopback: the real nxmagent on the real libdkvxl and the
emulated default host, each agent in a fresh install tree and state root.

Paths come from the test build (tests/acceptance/CMakeLists.txt): NXMAGENT,
KVX_DIST, KVX_TEST_ADAPTER_LIBRARY (the built libdkvxl.so) and KVX_SOURCE_DIR.
The install tree and the clients are the agent end-to-end harness's
(tests/agent/e2e/agent_harness.py); this file adds the real library, the
emulator's inbox, HTTPS and readers of the files the system keeps.
"""
import http.client
import json
import os
import re
import shutil
import ssl
import subprocess
import sys
import threading
import time

import pytest

SOURCE = os.environ.get("KVX_SOURCE_DIR") or os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(SOURCE, "tests", "agent", "e2e"))

import agent_harness  # noqa: E402
from agent_harness import JSONRPC, basic, hive_value, stored_matches  # noqa: E402,F401

LIBRARY = os.environ.get("KVX_TEST_ADAPTER_LIBRARY", "")


def copy_support_save_script(install_root):
    for folder in ("agent/dist", "lib"):
        script = os.path.join(SOURCE, folder, "kvx_supportsave.sh")
        if os.path.exists(script):
            shutil.copy2(script, os.path.join(install_root, "kvx_supportsave.sh"))
            return


def default_host():
    """The emulated default host's description, read from the emulator's source."""
    with open(os.path.join(SOURCE, "platform", "emu", "default_host.cpp")) as f:
        return json.loads(re.search(r'R"JSON\((.*?)\)JSON"', f.read(), re.S).group(1))


def library_problem():
    """None when nxmagent binds every export of the library, else its complaint."""
    if not os.environ.get("NXMAGENT") or not LIBRARY:
        return "NXMAGENT and KVX_TEST_ADAPTER_LIBRARY are not set (run through ctest)"
    agent = agent_harness.Agent(library=LIBRARY, password=None)
    try:
        result = agent.run("-l")
        return None if result.returncode == 0 else result.stdout.strip()
    finally:
        agent.close()


_problem = []


def require_complete_library():
    if not _problem:
        _problem.append(library_problem())
    if _problem[0]:
        pytest.skip("the real adapter library cannot be bound yet: " + _problem[0].splitlines()[0])


class RpcError(Exception):
    def __init__(self, error):
        super().__init__(json.dumps(error))
        self.error = error


class SystemAgent(agent_harness.Agent):
    """An agent on the real library with the emulator's inbox switched on."""

    def __init__(self, secure=False, time_scale="0.01"):
        super().__init__(library=LIBRARY, time_scale=time_scale)
        self.platform = self.env["KVX_PLATFORM_ROOT"]
        self.env["KVX_EMU_INBOX"] = "1"
        self.env.pop("KVX_EMU_HOST", None)
        self.secure = secure
        self._drops = 0
        # The support-save script runs from the install root (the agent's
        # working folder), as the run command lays it out.
        copy_support_save_script(self.dir)
        if secure:
            key, cert = os.path.join(self.conf, "agent-key.pem"), os.path.join(self.conf, "agent-cert.pem")
            subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                            "-days", "2", "-subj", "/CN=127.0.0.1"], check=True, capture_output=True)
            self.set_config(SecureServer="yes", SSLKeyFile="conf/agent-key.pem",
                            SSLCertificateFile="conf/agent-cert.pem")

    def start(self, *args, wait=True):
        self.out = open(self.output_path, "a")
        self.process = subprocess.Popen([self.program, "-c", "../conf/orvex.conf", *args], cwd=self.bin,
                                        env=self.env, stdout=self.out, stderr=subprocess.STDOUT)
        if wait:
            self.wait_serving()
        return self

    def wait_serving(self, timeout=60):
        port = self.secure_port if self.secure else self.port
        self.wait_listening(port=port, timeout=timeout)
        deadline = time.time() + timeout
        while time.time() < deadline:  # listening comes before the library is up
            try:
                self.rpc("os.version")
                return
            except (OSError, http.client.HTTPException, RpcError):
                time.sleep(0.05)
        raise AssertionError("nxmagent does not answer:\n" + self.output())

    def kill(self):
        """kill -9: no shut-down path runs."""
        self.process.kill()
        self.process.wait()
        self.out.close()
        self.process = None

    def kill_amid(self, action, rng, longest):
        """Runs action(agent, i) for i = 0, 1, ... and kills the agent after at
        least one whole action (however slow the build under test), at a random
        moment up to `longest` seconds later, most likely in the middle of one."""
        stop = threading.Event()
        done = []

        def loop():
            i = 0
            while not stop.is_set():
                try:
                    action(self, i)
                    done.append(i)
                except Exception:  # the kill cuts calls off
                    pass
                i += 1

        worker = threading.Thread(target=loop)
        worker.start()
        self.wait_for(lambda: done, "a whole action before the kill", timeout=120, pause=0.01)
        time.sleep(rng.random() * longest)
        self.kill()
        stop.set()
        worker.join()

    def restart(self):
        self.stop()
        return self.start()

    # --- clients ----------------------------------------------------------
    def connection(self, timeout=60):
        if self.secure:
            context = ssl.create_default_context()
            context.check_hostname = False
            context.verify_mode = ssl.CERT_NONE
            return http.client.HTTPSConnection("127.0.0.1", self.secure_port, context=context, timeout=timeout)
        return http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)

    def request(self, method, path, body=None, headers=None, auth=True, user=None, password=None):
        connection = self.connection()
        all_headers = dict(headers or {})
        if auth:
            all_headers["Authorization"] = basic(user or self.user, self.password if password is None else password)
        try:
            connection.request(method, path, body=body, headers=all_headers)
            response = connection.getresponse()
            return response, response.read()
        finally:
            connection.close()

    def reply(self, method, *params):
        """The whole JSON-RPC reply object of one call, as the console sends it."""
        return self.send(method, *params)()

    def send(self, method, *params):
        """Hands one call to the agent and returns a function that reads its
        reply object. An OSError here (connection refused, or reset before
        the whole request was out) means the agent never had the call."""
        connection = self.connection()
        body = json.dumps({"version": "1.1", "method": method, "id": 1, "params": list(params)})
        try:
            connection.request("POST", JSONRPC, body=body, headers={"Authorization": basic(self.user, self.password)})
        except BaseException:
            connection.close()
            raise

        def reply():
            try:
                response = connection.getresponse()
                data = response.read()
            finally:
                connection.close()
            assert response.status == 200, (method, response.status, data)
            return json.loads(data)

        return reply

    def rpc(self, method, *params):
        """The result of one call; an error reply raises RpcError."""
        reply = self.reply(method, *params)
        if reply.get("error") is not None:
            raise RpcError(reply["error"])
        return reply.get("result")

    # --- the emulated host and the files the system keeps -------------------
    def drop(self, control, wait=True, timeout=30):
        """Hands a control document to the emulator's inbox; waits until it is applied."""
        inbox = os.path.join(self.platform, "emu", "inbox")
        os.makedirs(inbox, exist_ok=True)
        self._drops += 1
        name = os.path.join(inbox, f"{self._drops:04d}-{os.getpid()}")
        with open(name + ".tmp", "w") as f:
            json.dump(control, f)
        os.rename(name + ".tmp", name + ".json")
        deadline = time.time() + timeout
        while wait and os.path.exists(name + ".json"):
            assert time.time() < deadline, "the inbox did not take " + name
            time.sleep(0.02)
        assert not os.path.exists(name + ".json.bad"), self.inbox_errors()

    def inbox_errors(self):
        try:
            with open(os.path.join(self.platform, "emu", "inbox-errors.log")) as f:
                return f.read()
        except OSError:
            return ""

    def registry(self, hive="HKLM"):
        """Every hive document of the registry stand-in, by file name."""
        folder = os.path.join(self.platform, "registry")
        hives = {}
        for name in sorted(os.listdir(folder)):
            with open(os.path.join(folder, name), "rb") as f:
                hives[name] = f.read()
        return hives

    def registry_text(self):
        return b"\n".join(self.registry().values()).decode(errors="replace")

    def wait_for(self, done, what, timeout=30, pause=0.05):
        """Polls done() until it is true; fails naming what was awaited."""
        deadline = time.time() + timeout
        while not done():
            assert time.time() < deadline, f"{what} did not happen:\n" + self.output()
            time.sleep(pause)

    def record_holds(self, text):
        """True once conf/nxm_vport.dat holds text (the adapter's events write it)."""
        return text.encode() in (self.conf_file("nxm_vport.dat") or b"")

    def conf_file(self, name):
        path = os.path.join(self.conf, name)
        if not os.path.exists(path):
            return None
        with open(path, "rb") as f:
            return f.read()


@pytest.fixture(scope="module")
def host():
    return default_host()


def _agent(secure=False):
    require_complete_library()
    agent = SystemAgent(secure=secure)
    try:
        agent.start()
    except BaseException:
        agent.close()
        raise
    return agent


@pytest.fixture(scope="module")
def agent():
    """One agent shared by a module's read-mostly tests."""
    a = _agent()
    yield a
    a.close()


@pytest.fixture
def own_agent():
    """A fresh agent (fresh state root) for a test that changes or kills it."""
    made = []

    def make(**keys):
        require_complete_library()
        a = SystemAgent(**keys)
        made.append(a)
        return a.start()

    yield make
    for a in made:
        a.close()


@pytest.fixture(scope="module")
def secure_agent():
    a = _agent(secure=True)
    yield a
    a.close()
