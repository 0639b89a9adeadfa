"""What scripts/run.sh does before the agent starts, without its build: the
install tree laid out by scripts/install-tree.sh from the test build's
programs (the ports chosen on the command line, kept for later runs, and the
agent serving on them, the install path written as it is; nothing changed
while the tree's agent runs; the first run's password shown on a terminal
only, else written to a file of its own, named by later runs while it holds
a valid password and removed once the password changes; no part of the tree
writable by other users whatever the umask), the options and the console
line on plain HTTP beyond this machine, and the HTTPS certificate of
scripts/agent-cert.sh (valid for the names the run command prints; only one
the script made is made again, nothing there written over; a lone key or
certificate ends an HTTPS run)."""
import http.client
import json
import os
import pty
import re
import select
import signal
import socket
import ssl
import subprocess
import time

import pytest

from conftest import LIBRARY, SOURCE, require_complete_library, stored_matches
import agent_harness
from agent_harness import JSONRPC, basic

INSTALL_TREE = os.path.join(SOURCE, "scripts", "install-tree.sh")
RUN = os.path.join(SOURCE, "scripts", "run.sh")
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

def make_build(folder):
    """A build folder whose bin/ holds the test build's programs, as the release build's would."""
    require_complete_library()
    os.makedirs(folder / "bin")
    programs = os.path.dirname(agent_harness.NXMAGENT)
    for name, source in [("nxmagent", agent_harness.NXMAGENT), ("libkvxplat.so", os.path.join(programs, "libkvxplat.so")),
                         ("libdkvxl.so", LIBRARY)]:
        os.symlink(source, folder / "bin" / name)
    return str(folder)


@pytest.fixture
def build(tmp_path):
    return make_build(tmp_path / "build")


def lay_out(build, *options):
    result = run([INSTALL_TREE, build, *options], env={"ASAN_OPTIONS": "detect_leaks=0"})
    return result, os.path.join(build, "nxmagent")


class RunningAgent:
    """The agent started from an install tree as scripts/run.sh starts it."""

    def __init__(self, root, config, umask=None):
        self.output = open(os.path.join(root, "agent.out"), "w")
        env = dict(os.environ, KVX_PLATFORM_ROOT=os.path.join(root, "platform"), KVX_BIND_ADDRESS="127.0.0.1",
                   KVX_TIME_SCALE="0.01", ASAN_OPTIONS="detect_leaks=0")
        self.process = subprocess.Popen(["./nxmagent", "-c", "../conf/" + config], cwd=os.path.join(root, "bin"),
                                        env=env, stdout=self.output, stderr=subprocess.STDOUT,
                                        preexec_fn=None if umask is None else lambda: os.umask(umask))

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


def password_file(root):
    return os.path.join(root, "conf", "initial-password.txt")


def first_password(root):
    """The password of admin the first run wrote, its output not being a terminal."""
    with open(password_file(root)) as f:
        return printed_password(f.read())


def stored_password_of_admin(root):
    with open(os.path.join(root, "conf", "agent.passwd"), "rb") as f:
        lines = f.read().decode().split("\r\n")
    return next(line.split(":", 1)[1] for line in lines if line.startswith("admin:"))


def test_the_ports_chosen_are_written_before_the_first_run_kept_and_served(build):
    port, secure_port = agent_harness.free_port(), agent_harness.free_port()
    result, root = lay_out(build, "--port", str(port), "--https-port", str(secure_port))
    assert result.returncode == 0, result.stdout + result.stderr
    password = first_password(root)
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
    assert password not in result.stdout and "Console user" not in result.stdout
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


def test_nothing_is_changed_while_the_agent_of_the_install_tree_runs(build):
    port = agent_harness.free_port()
    result, root = lay_out(build, "--port", str(port))
    assert result.returncode == 0, result.stdout + result.stderr
    conf = os.path.join(root, "conf")
    before = files(conf)
    agent = RunningAgent(root, "orvex.conf")
    try:
        assert agent.call(http.client.HTTPConnection("127.0.0.1", port, timeout=60), first_password(root)) == 200
        for options in [["--port", str(agent_harness.free_port())], ["--https", "--https-port", "18443"], []]:
            result, _ = lay_out(build, *options)
            assert result.returncode == 1, (options, result.stdout, result.stderr)
            assert f"Another nxmagent runs from this install tree, {os.path.realpath(root)}:" in result.stderr, \
                (options, result.stderr)
            assert files(conf) == before, options
    finally:
        # Killed, so that the lock files stay as a crash leaves them.
        agent.process.kill()
        agent.process.wait(timeout=60)
        agent.output.close()

    # Once it is gone the next run goes ahead.
    other = agent_harness.free_port()
    result, _ = lay_out(build, "--port", str(other))
    assert result.returncode == 0, result.stdout + result.stderr
    assert values(os.path.join(conf, "orvex.conf"), "Port") == [str(other)]


def test_an_install_path_is_written_into_the_configuration_as_it_is(tmp_path):
    # A backslash followed by a letter and repeated blanks: awk -v would make
    # the first a tab, and rebuilding a line of fields folds the second.
    build = make_build(tmp_path / "a\\tb  c" / "build")
    result, root = lay_out(build)
    assert result.returncode == 0, result.stdout + result.stderr
    for config in ("orvex.conf", "orvex-https.conf"):
        assert values(os.path.join(root, "conf", config), "ServerRoot") == [os.path.realpath(root)], config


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


@pytest.mark.parametrize("script", [RUN, INSTALL_TREE])
def test_help_shows_the_usage_and_a_wrong_option_ends_with_it(script, tmp_path):
    # Both end before anything is built or laid out (the folder stays empty).
    first = [] if script == RUN else [str(tmp_path)]
    usage = "usage: bash scripts/run.sh [--https] [--port N] [--https-port N]"
    for options, status in [(["--help"], 0), (["-h"], 0), (["--port", "18080", "--help"], 0),
                            (["--bogus"], 2), (["-x"], 2)]:
        result = run([script, *first, *options], env={"KVX_BUILD": str(tmp_path)})
        shown, silent = (result.stdout, result.stderr) if status == 0 else (result.stderr, result.stdout)
        assert (result.returncode, silent) == (status, ""), (options, result.stdout, result.stderr)
        assert shown.startswith(usage), (options, shown)
        assert ("--https-port N" in shown.split("\n", 1)[1]) == (status == 0), (options, shown)
    assert os.listdir(tmp_path) == []


# --- the first run's password -------------------------------------------------

def on_terminal(args, env):
    """Runs bash ARGS with a terminal as standard output and error: its status and what it showed."""
    master, slave = pty.openpty()
    process = subprocess.Popen(["bash", *args], stdin=subprocess.DEVNULL, stdout=slave, stderr=slave,
                               env=dict(os.environ, **env))
    os.close(slave)
    shown = b""
    try:
        while select.select([master], [], [], 300)[0]:
            try:
                chunk = os.read(master, 4096)
            except OSError:  # EIO: the last writer has closed the terminal
                break
            if not chunk:
                break
            shown += chunk
    finally:
        os.close(master)
    return process.wait(timeout=60), shown.decode().replace("\r\n", "\n")


def test_the_first_runs_password_is_shown_on_a_terminal_and_kept_out_of_a_log(tmp_path):
    env = {"ASAN_OPTIONS": "detect_leaks=0"}

    # Output to a file under the usual umask, as "run.sh > run.log 2>&1" or
    # nohup makes it: the password goes to a file of its own, and the log
    # only names that file.
    build = make_build(tmp_path / "build")
    root, log = os.path.realpath(os.path.join(build, "nxmagent")), os.path.join(build, "run.log")
    with open(log, "w") as output:
        status = subprocess.run(["bash", INSTALL_TREE, build], stdout=output, stderr=subprocess.STDOUT,
                                env=dict(os.environ, **env), preexec_fn=lambda: os.umask(0o022), timeout=300).returncode
    with open(log) as f:
        logged = f.read()
    assert status == 0, logged
    password = first_password(root)
    assert password not in logged, logged
    assert f"password: in {password_file(root)} " in logged and "-s admin, then delete that file" in logged, logged
    assert oct(os.stat(password_file(root)).st_mode & 0o777) == "0o600"
    assert stored_matches(stored_password_of_admin(root), password)
    assert [name for name in os.listdir(os.path.join(root, "conf")) if name.endswith(".tmp")] == []

    # On a terminal the run shows it, and writes no file: with the password
    # file gone, a first run again removes the one left from before.
    os.remove(os.path.join(root, "conf", "agent.passwd"))
    status, shown = on_terminal([INSTALL_TREE, build], env)
    assert status == 0, shown
    password = printed_password(shown)
    assert f"\n(shown only this once; change it with {root}/bin/nxmagent -s admin)\n" in shown, shown
    assert not os.path.exists(password_file(root))
    assert stored_matches(stored_password_of_admin(root), password)


def note_line(root):
    return f"Note: {password_file(os.path.realpath(root))} still holds a valid console password: delete it once " \
        "that password is changed."


def lines_naming_the_file(output):
    return [line for line in output.splitlines() if "initial-password.txt" in line]


def test_the_first_runs_password_file_is_named_while_it_opens_and_goes_once_the_password_changes(build):
    result, root = lay_out(build)
    assert result.returncode == 0, result.stdout + result.stderr
    password = first_password(root)

    # Each later run says, in one line, that the file is still there.
    for _ in range(2):
        result, _ = lay_out(build)
        assert result.returncode == 0, result.stdout + result.stderr
        assert lines_naming_the_file(result.stdout) == [note_line(root)], result.stdout
        assert password not in result.stdout

    # Changed with nxmagent -s, the password in the file opens nothing: the
    # file goes at once, and later runs say nothing of it.
    env = dict(os.environ, KVX_PLATFORM_ROOT=os.path.join(root, "platform"), ASAN_OPTIONS="detect_leaks=0")
    change = subprocess.run([os.path.join(root, "bin", "nxmagent"), "-s", "admin"], input="Blue-Heron-42\n" * 2,
                            env=env, capture_output=True, text=True, timeout=60)
    assert change.returncode == 0, change.stdout + change.stderr
    assert "Removed conf/initial-password.txt: the password it held for admin is no longer valid." in change.stdout
    assert not os.path.exists(password_file(root))
    result, _ = lay_out(build)
    assert (result.returncode, lines_naming_the_file(result.stdout)) == (0, []), result.stdout

    # A password changed by hand, past the agent: the next run finds the
    # file's password no longer valid and removes it instead.
    os.remove(os.path.join(root, "conf", "agent.passwd"))
    result, _ = lay_out(build)
    assert result.returncode == 0 and os.path.exists(password_file(root)), result.stdout + result.stderr
    with open(os.path.join(root, "conf", "agent.passwd"), "w") as f:
        f.write("admin:Grey-Heron-7\r\n")
    result, _ = lay_out(build)
    assert result.returncode == 0, result.stdout + result.stderr
    assert lines_naming_the_file(result.stdout) == \
        ["Removed conf/initial-password.txt: the password it held for admin is no longer valid."], result.stdout
    assert not os.path.exists(password_file(root))


# --- the modes of the install tree ----------------------------------------------

def modes(root):
    """The permission bits of every entry of the tree by its path in it ("." the tree itself)."""
    found = {".": os.lstat(root).st_mode & 0o7777}
    for folder, names, file_names in os.walk(root):
        for name in names + file_names:
            path = os.path.join(folder, name)
            found[os.path.relpath(path, root)] = os.lstat(path).st_mode & 0o7777
    return found


def mode_rule(path):
    """What the mode of an entry of the tree must be: an exact mode, or the bits it must not have."""
    top = path.split(os.sep)[0]
    if path in (".", "bin", "htdocs", "log", "kvx_supportsave.sh") or top == "bin":
        return "exactly", 0o755
    if top == "htdocs":
        return ("exactly", 0o755) if os.path.isdir(path) else ("exactly", 0o644)
    if top == "log":
        return "none of", 0o137  # 0640 at most
    if path == "conf":
        return "exactly", 0o700
    if path in ("conf/agent-key.pem", "conf/agent.passwd", "conf/initial-password.txt"):
        return "exactly", 0o600
    if top == "platform":  # the state root's own modes: private folders, lock files shared with the group
        return ("exactly", 0o700) if os.path.isdir(path) else ("none of", 0o007)
    return "none of", 0o022


def wrong_modes(root):
    wrong = []
    cwd = os.getcwd()
    os.chdir(root)
    try:
        for path, mode in modes(".").items():
            rule, bits = mode_rule(path)
            if (mode != bits) if rule == "exactly" else (mode & bits):
                wrong.append((path, oct(mode)))
    finally:
        os.chdir(cwd)
    return wrong


def test_no_other_user_can_write_to_the_tree_whatever_the_umask(build):
    port = agent_harness.free_port()

    def lay_out_under_umask_000():
        result = subprocess.run(["bash", INSTALL_TREE, build, "--port", str(port)], capture_output=True, text=True,
                                timeout=300, env=dict(os.environ, ASAN_OPTIONS="detect_leaks=0"),
                                preexec_fn=lambda: os.umask(0))
        assert result.returncode == 0, result.stdout + result.stderr
        return os.path.join(build, "nxmagent")

    # Laid out and served once, both under umask 000: the agent writes its
    # logs.
    root = lay_out_under_umask_000()
    agent = RunningAgent(root, "orvex.conf", umask=0)
    try:
        assert agent.call(http.client.HTTPConnection("127.0.0.1", port, timeout=60), first_password(root)) == 200
    finally:
        agent.stop()
    os.remove(os.path.join(root, "agent.out"))  # the test's own
    assert {"rorOvede.log", "access.log"} <= set(os.listdir(os.path.join(root, "log")))
    assert wrong_modes(root) == []

    # A tree laid out before under that umask, by a script that did not see
    # to the modes, is set right by the next run; conf/ stays as it is.
    for path in [root, os.path.join(root, "bin"), os.path.join(root, "htdocs"), os.path.join(root, "log")]:
        os.chmod(path, 0o777)
    for folder in ("bin", "htdocs", "log"):
        for name in os.listdir(os.path.join(root, folder)):
            os.chmod(os.path.join(root, folder, name), 0o777 if folder == "bin" else 0o666)
    conf = {path: mode for path, mode in modes(root).items() if path.split(os.sep)[0] == "conf"}
    lay_out_under_umask_000()
    assert wrong_modes(root) == []
    assert {path: mode for path, mode in modes(root).items() if path.split(os.sep)[0] == "conf"} == conf


# --- what the run command says before the agent starts --------------------------

RUN_OPTIONS = os.path.join(SOURCE, "scripts", "run-options.sh")

# The scheme served, KVX_BIND_ADDRESS (None: not set), and where the console
# line says plain HTTP goes (None: no line).
PLAIN_HTTP_CASES = [
    ("http", None, "every IPv4 address"),
    ("http", "", "every IPv4 address"),
    ("http", "0.0.0.0", "every IPv4 address"),
    ("http", "::", "every address"),
    ("http", "192.0.2.7", "192.0.2.7"),
    ("http", "127.0.0.1", None),
    ("http", "127.0.0.2", None),
    ("http", "::1", None),
    ("http", "localhost", None),
    ("https", None, None),
    ("https", "192.0.2.7", None),
]


@pytest.mark.parametrize("scheme, bind_address, where", PLAIN_HTTP_CASES)
def test_plain_http_beyond_this_machine_is_said_on_the_console_with_the_ways_out(scheme, bind_address, where):
    env = {name: value for name, value in os.environ.items() if name != "KVX_BIND_ADDRESS"}
    if bind_address is not None:
        env["KVX_BIND_ADDRESS"] = bind_address
    result = subprocess.run(["bash", "-c", '. "$1"; plain_http_note "$2"', "-", RUN_OPTIONS, scheme], env=env,
                            capture_output=True, text=True, timeout=60)
    assert (result.returncode, result.stderr) == (0, ""), result.stderr
    if where is None:
        assert result.stdout == ""
        return
    assert len(result.stdout.splitlines()) == 1, result.stdout
    assert f"plain HTTP on {where}:" in result.stdout, result.stdout
    assert "--https" in result.stdout and "KVX_BIND_ADDRESS=127.0.0.1" in result.stdout, result.stdout


# --- the certificate ----------------------------------------------------------

def covered(cert, name):
    check = "-checkip" if re.fullmatch(r"[0-9.]+|.*:.*", name) else "-checkhost"
    result = subprocess.run(["openssl", "x509", "-in", cert, "-noout", check, name], capture_output=True, text=True)
    return "does match" in result.stdout


def make_pair(conf, subject, extra=()):
    """What an operator makes with openssl req -x509: key identifiers and basic constraints included."""
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", subject,
                    *extra, "-keyout", os.path.join(conf, "agent-key.pem"), "-out", os.path.join(conf, "agent-cert.pem")],
                   check=True, capture_output=True)


def make_bare_pair(conf, subject):
    """A self-signed certificate without any extension, the shape the first runs of the script are known by."""
    key, request = os.path.join(conf, "agent-key.pem"), os.path.join(conf, "request.csr")
    subprocess.run(["openssl", "req", "-new", "-newkey", "rsa:2048", "-nodes", "-subj", subject, "-keyout", key,
                    "-out", request], check=True, capture_output=True)
    subprocess.run(["openssl", "x509", "-req", "-in", request, "-signkey", key, "-days", "2",
                    "-out", os.path.join(conf, "agent-cert.pem")], check=True, capture_output=True)
    os.remove(request)


def pair_matches(conf, suffix=""):
    """Whether the key and the certificate belong together."""
    def public(*command):
        return subprocess.run(["openssl", *command], capture_output=True, text=True, check=True).stdout
    return public("pkey", "-in", os.path.join(conf, "agent-key.pem" + suffix), "-pubout") == \
        public("x509", "-in", os.path.join(conf, "agent-cert.pem" + suffix), "-noout", "-pubkey")


def certify(conf, bind_address=None, status=0):
    result = run([AGENT_CERT, str(conf)], env={"KVX_BIND_ADDRESS": bind_address or "0.0.0.0"})
    assert result.returncode == status, result.stdout + result.stderr
    return result.stdout


def test_the_certificate_is_valid_for_every_name_the_run_command_prints_and_kept_while_it_is(tmp_path):
    cert = str(tmp_path / "agent-cert.pem")
    certify(tmp_path)
    assert [name for name in NAMES if not covered(cert, name)] == []
    assert oct(os.stat(tmp_path / "agent-key.pem").st_mode & 0o777) == "0o600"
    made = files(tmp_path)
    assert certify(tmp_path) == ""
    assert files(tmp_path) == made


def drop_certificate(conf):
    os.remove(os.path.join(conf, "agent-cert.pem"))


def drop_key(conf):
    os.remove(os.path.join(conf, "agent-key.pem"))


# What is in the folder before the script runs, whether the script may make
# the pair again (keeping what was there) or must leave the folder as it was,
# and its exit status (3: no pair to serve HTTPS with).
CERTIFICATE_CASES = [
    ("the first runs' shape: CN=host, no extension", lambda c: make_bare_pair(c, "/CN=" + HOST), True, 0),
    ("a lone certificate of the script's, a run cut short",
     lambda c: (certify(c, "10.9.9.9"), drop_key(c)), True, 0),
    ("an operator's openssl req -x509 -subj /CN=host", lambda c: make_pair(c, "/CN=" + HOST), False, 0),
    ("an operator's for another name", lambda c: make_pair(c, "/CN=agent.example.com"), False, 0),
    ("an operator's with subjectAltName",
     lambda c: make_pair(c, "/CN=" + HOST, ("-addext", "subjectAltName=DNS:" + HOST)), False, 0),
    ("a lone key", lambda c: (make_pair(c, "/CN=" + HOST), drop_certificate(c)), False, 3),
    ("a lone certificate of an operator's", lambda c: (make_pair(c, "/CN=" + HOST), drop_key(c)), False, 3),
]


@pytest.mark.parametrize("case, setup, remade, status", CERTIFICATE_CASES,
                         ids=[case[0] for case in CERTIFICATE_CASES])
def test_only_a_certificate_the_script_made_is_made_again_and_nothing_is_written_over(tmp_path, case, setup, remade,
                                                                                      status):
    setup(str(tmp_path))
    before = files(tmp_path)
    output = certify(tmp_path, status=status)
    now = files(tmp_path)
    if not remade:
        assert output.startswith("Note: "), output
        assert now == before
        return
    assert {name + ".old": content for name, content in before.items()} == \
        {name: content for name, content in now.items() if name.endswith(".old")}, output
    assert [name for name in NAMES if not covered(str(tmp_path / "agent-cert.pem"), name)] == []
    assert pair_matches(str(tmp_path))


def test_a_pair_made_again_twice_keeps_both_older_pairs(tmp_path):
    # The address the agent is bound to changes twice; each change makes the
    # pair again, and the pair kept first is never written over.
    certify(tmp_path)
    pairs = [files(tmp_path)]
    for address in ["10.1.2.3", "10.1.2.4"]:
        certify(tmp_path, address)
        assert [name for name in NAMES + [address] if not covered(str(tmp_path / "agent-cert.pem"), name)] == []
        pairs.append({name: content for name, content in files(tmp_path).items() if name.startswith("agent-")
                      and name.endswith(".pem")})
    now = files(tmp_path)
    for pair, suffix in [(pairs[0], ".old"), (pairs[1], ".old.2")]:
        assert {name: now.get(name + suffix) for name in pair} == pair, suffix
        assert pair_matches(str(tmp_path), suffix), suffix
    assert sorted(now) == ["agent-cert.pem", "agent-cert.pem.old", "agent-cert.pem.old.2",
                           "agent-key.pem", "agent-key.pem.old", "agent-key.pem.old.2"]
    assert pair_matches(str(tmp_path))


# A lone key or certificate of an operator's, and whether the run is for
# HTTPS: it cannot serve so, and ends after the note; an HTTP run goes on.
LONE_CASES = [
    ("a lone key, HTTPS", drop_certificate, ["--https"], 1),
    ("a lone certificate, HTTPS", lambda c: (make_pair(c, "/CN=" + HOST), drop_key(c)), ["--https"], 1),
    ("a lone key, HTTP", drop_certificate, [], 0),
]


@pytest.mark.parametrize("case, setup, options, status", LONE_CASES, ids=[case[0] for case in LONE_CASES])
def test_a_lone_key_or_certificate_ends_an_https_run_after_its_note(build, case, setup, options, status):
    result, root = lay_out(build)
    assert result.returncode == 0, result.stdout + result.stderr
    conf = os.path.join(root, "conf")
    setup(conf)
    result, _ = lay_out(build, *options)
    assert result.returncode == status, result.stdout + result.stderr
    assert re.search(r"^Note: .* has no (certificate|key) beside it: kept", result.stdout, re.M), result.stdout
    assert ("cannot serve HTTPS without both files: not started" in result.stdout) == (status != 0), result.stdout
