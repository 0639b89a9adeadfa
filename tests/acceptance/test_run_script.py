"""What scripts/run.sh does before the agent starts, without its build: the
install tree laid out by scripts/install-tree.sh from the test build's
programs (the ports chosen on the command line, kept for later runs, and the
agent serving on them) and the HTTPS certificate of scripts/agent-cert.sh
(valid for the names the run command prints; an earlier run's certificate
made again, an operator's own kept)."""
import http.client
import json
import os
import re
import signal
import socket
import ssl
import subprocess
import time

import pytest

from conftest import LIBRARY, SOURCE, require_complete_library
import agent_harness
from agent_harness import JSONRPC, basic

INSTALL_TREE = os.path.join(SOURCE, "scripts", "install-tree.sh")
AGENT_CERT = os.path.join(SOURCE, "scripts", "agent-cert.sh")
HOST = socket.gethostname()
NAMES = ["localhost", "127.0.0.1", "::1", HOST]


def run(args, env=None):
    return subprocess.run(["bash", *args], env=dict(os.environ, **(env or {})), text=True, timeout=300,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def settings(path):
    """The (key, value) lines of a server configuration, comments left out."""
    with open(path) as f:
        return [tuple(line.split("#")[0].split(None, 1)) for line in f if line.split("#")[0].split()]


def values(path, key):
    return [value.strip() for name, *rest in settings(path) for value in rest if name.lower() == key.lower()]


def files(folder):
    found = {}
    for name in sorted(os.listdir(folder)):
        with open(os.path.join(folder, name), "rb") as f:
            found[name] = f.read()
    return found


# --- the install tree ---------------------------------------------------------

@pytest.fixture
def build(tmp_path):
    """A build folder whose bin/ holds the test build's programs, as the release build's would."""
    require_complete_library()
    folder = tmp_path / "build"
    os.makedirs(folder / "bin")
    programs = os.path.dirname(agent_harness.NXMAGENT)
    for name, source in [("nxmagent", agent_harness.NXMAGENT), ("libkvxplat.so", os.path.join(programs, "libkvxplat.so")),
                         ("libdkvxl.so", LIBRARY)]:
        os.symlink(source, folder / "bin" / name)
    return str(folder)


def lay_out(build, *options):
    result = run([INSTALL_TREE, build, *options], env={"ASAN_OPTIONS": "detect_leaks=0"})
    return result, os.path.join(build, "nxmagent")


class RunningAgent:
    """The agent started from an install tree as scripts/run.sh starts it."""

    def __init__(self, root, config):
        self.output = open(os.path.join(root, "agent.out"), "w")
        env = dict(os.environ, KVX_PLATFORM_ROOT=os.path.join(root, "platform"), KVX_BIND_ADDRESS="127.0.0.1",
                   KVX_TIME_SCALE="0.01", ASAN_OPTIONS="detect_leaks=0")
        self.process = subprocess.Popen(["./nxmagent", "-c", "../conf/" + config], cwd=os.path.join(root, "bin"),
                                        env=env, stdout=self.output, stderr=subprocess.STDOUT)

    def call(self, connection, password):
        """The status of one os.version call, once the agent answers (60 s at most)."""
        deadline = time.time() + 60
        while True:
            assert self.process.poll() is None, "the agent ended at start-up"
            try:
                connection.request("POST", JSONRPC, body=json.dumps({"id": 1, "method": "os.version", "params": []}),
                                   headers={"Authorization": basic("admin", password)})
                response = connection.getresponse()
                response.read()
                return response.status
            except (ConnectionError, http.client.HTTPException):
                assert time.time() < deadline, "the agent does not answer"
                connection.close()
                time.sleep(0.1)

    def stop(self):
        self.process.send_signal(signal.SIGINT)
        self.process.wait(timeout=120)
        self.output.close()


def printed_password(output):
    found = re.search(r"^Console user: admin   password: (\S+)$", output, re.M)
    assert found, output
    return found.group(1)


def test_the_ports_chosen_are_written_before_the_first_run_kept_and_served(build):
    port, secure_port = agent_harness.free_port(), agent_harness.free_port()
    result, root = lay_out(build, "--port", str(port), "--https-port", str(secure_port))
    assert result.returncode == 0, result.stdout + result.stderr
    password = printed_password(result.stdout)
    conf = os.path.join(root, "conf")
    for config in ("orvex.conf", "orvex-https.conf"):
        path = os.path.join(conf, config)
        assert (values(path, "Port"), values(path, "SecurePort"), values(path, "ServerRoot")) == \
            ([str(port)], [str(secure_port)], [os.path.realpath(root)]), config
    assert [name for name in os.listdir(conf) if name.endswith(".tmp")] == []

    # The next run without options keeps them, and the password.
    before = files(conf)
    result, _ = lay_out(build)
    assert result.returncode == 0, result.stdout + result.stderr
    assert "password" not in result.stdout
    assert files(conf) == before

    # The agent serves on them: HTTP, then HTTPS with the certificate the
    # tree was given, checked for the name the run command prints.
    agent = RunningAgent(root, "orvex.conf")
    try:
        assert agent.call(http.client.HTTPConnection("127.0.0.1", port, timeout=60), password) == 200
    finally:
        agent.stop()
    agent = RunningAgent(root, "orvex-https.conf")
    try:
        context = ssl.create_default_context(cafile=os.path.join(conf, "agent-cert.pem"))
        assert agent.call(http.client.HTTPSConnection("localhost", secure_port, context=context, timeout=60),
                          password) == 200
    finally:
        agent.stop()


def test_a_bad_option_ends_with_the_usage_and_changes_nothing(build):
    port = agent_harness.free_port()
    result, root = lay_out(build, "--port", str(port))
    assert result.returncode == 0, result.stdout + result.stderr
    before = files(os.path.join(root, "conf"))
    for options in [["--port", "0"], ["--port", "65536"], ["--port", "80x"], ["--port", "-1"],
                    ["--https-port", "1e3"], ["--port"], ["--https-port"], ["--ports", "8080"], ["8080"]]:
        result, _ = lay_out(build, *options)
        assert (result.returncode, result.stdout) == (2, ""), options
        assert result.stderr.startswith("usage: bash scripts/run.sh [--https] [--port N] [--https-port N]"), \
            (options, result.stderr)
        assert files(os.path.join(root, "conf")) == before, options


# --- the certificate ----------------------------------------------------------

def covered(cert, name):
    check = "-checkip" if re.fullmatch(r"[0-9.]+|.*:.*", name) else "-checkhost"
    result = subprocess.run(["openssl", "x509", "-in", cert, "-noout", check, name], capture_output=True, text=True)
    return "does match" in result.stdout


def make_pair(conf, subject, extra=()):
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", subject,
                    *extra, "-keyout", os.path.join(conf, "agent-key.pem"), "-out", os.path.join(conf, "agent-cert.pem")],
                   check=True, capture_output=True)
    return files(conf)


def certify(conf, bind_address=None):
    env = {"KVX_BIND_ADDRESS": bind_address} if bind_address else {}
    if not bind_address:
        env["KVX_BIND_ADDRESS"] = "0.0.0.0"
    result = run([AGENT_CERT, str(conf)], env=env)
    assert result.returncode == 0, result.stdout + result.stderr
    return result.stdout


def test_the_certificate_is_valid_for_every_name_the_run_command_prints_and_kept_while_it_is(tmp_path):
    cert = str(tmp_path / "agent-cert.pem")
    certify(tmp_path)
    assert [name for name in NAMES if not covered(cert, name)] == []
    assert oct(os.stat(tmp_path / "agent-key.pem").st_mode & 0o777) == "0o600"
    made = files(tmp_path)
    assert certify(tmp_path) == ""
    assert files(tmp_path) == made
    # An address named for the agent to listen on is printed too: the
    # script's own certificate is made again to cover it.
    certify(tmp_path, "10.1.2.3")
    assert [name for name in NAMES + ["10.1.2.3"] if not covered(cert, name)] == []


def test_an_earlier_runs_certificate_is_made_again_and_an_operators_own_is_kept(tmp_path):
    # What earlier runs made: the host name as its only name, no subjectAltName.
    old = make_pair(tmp_path, "/CN=" + HOST)
    assert not covered(str(tmp_path / "agent-cert.pem"), "localhost")
    output = certify(tmp_path)
    assert "not valid for localhost 127.0.0.1 ::1" in output, output
    now = files(tmp_path)
    assert now["agent-cert.pem.old"] == old["agent-cert.pem"] and now["agent-key.pem.old"] == old["agent-key.pem"]
    assert [name for name in NAMES if not covered(str(tmp_path / "agent-cert.pem"), name)] == []

    for subject, extra in [("/CN=agent.example.com", ()),
                           ("/CN=" + HOST, ("-addext", "subjectAltName=DNS:" + HOST))]:
        for name in os.listdir(tmp_path):
            os.remove(tmp_path / name)
        own = make_pair(tmp_path, subject, extra)
        output = certify(tmp_path)
        assert output.startswith("Note: ") and "not made by this script" in output, (subject, output)
        assert files(tmp_path) == own, subject
