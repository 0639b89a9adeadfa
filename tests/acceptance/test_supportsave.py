"""Support saves of the whole system: the shipped script run by the real
library in the agent's install tree, downloaded with real clients, and the
heartbeat-failure save raised through the emulator."""
import io
import os
import signal
import subprocess
import time
import zipfile

from agent_harness import basic

URI = "/JSONRPCServiceApp/SupportSaveController.do"
FC0 = "10:00:00:0C:7E:A1:04:70"
HEARTBEAT = {"port": FC0, "category": 9, "event": 2, "data": "10 00 00 0c 7e a1 04 70"}


def holding(archive, text):
    return [i.filename for i in archive.infolist() if text in archive.read(i)]


def age(path, seconds):
    when = time.time() - seconds
    os.utime(path, (when, when))


def running(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def test_a_download_holds_no_planted_link_secret_or_command_line_and_resumes_whole(own_agent, tmp_path):
    agent = own_agent()
    outside = tmp_path / "shadow"
    outside.write_text("SECRET-OUTSIDE")
    log = os.path.join(agent.dir, "log")
    os.symlink(outside, os.path.join(log, "innocent.log"))
    os.symlink("../conf/agent.passwd", os.path.join(log, "pw.log"))
    with open(os.path.join(agent.conf, "agent.passwd"), "rb") as f:
        stored = f.read().strip().split(b"\r\n")[0].split(b":", 1)[1]
    # A download with the password on its command line runs meanwhile.
    download = subprocess.Popen(["sh", "-c", "sleep 600; :", "wget", "--password=SECRET-ARGUMENT"],
                                start_new_session=True)
    try:
        response, body = agent.request("GET", URI)
    finally:
        os.killpg(download.pid, signal.SIGKILL)
        download.wait()
    assert response.status == 200
    assert response.getheader("Content-Disposition") == 'attachment; filename="supportsave.zip"'
    archive = zipfile.ZipFile(io.BytesIO(body))
    names = archive.namelist()
    assert any(n.endswith("rorovedelog/rorOvede.log") for n in names), names
    assert not [n for n in names if n.endswith(("innocent.log", "pw.log", "agent.passwd"))], names
    for secret in (b"SECRET", stored):
        assert holding(archive, secret) == [], secret
    processes = archive.read("kvx_ss_out/system/processes.txt").decode()
    assert f" {download.pid} " in processes or processes.startswith(f"{download.pid} ")
    assert not os.path.exists(os.path.join(agent.dir, "kvx_ss_out")), "the staging folder is removed"

    # Broken off half-way and resumed with curl -C -: the same archive.
    whole = tmp_path / "whole.zip"
    whole.write_bytes(body)
    part = tmp_path / "part.zip"
    part.write_bytes(body[:len(body) // 2])
    url = f"http://127.0.0.1:{agent.port}{URI}"
    subprocess.run(["curl", "-sS", "-f", "-H", "Authorization: " + basic(agent.user, agent.password), "-C", "-",
                    "-o", str(part), url], check=True, timeout=60)
    assert part.read_bytes() == body


def test_heartbeat_archives_do_not_nest_and_a_stop_ends_a_hung_save(own_agent):
    agent = own_agent()
    archive = os.path.join(agent.dir, "log", "heartbeat_failure.zip")
    sizes = []
    for save in range(3):
        before = os.stat(archive).st_mtime_ns if os.path.exists(archive) else None
        agent.drop({"events": [HEARTBEAT]})
        agent.wait_for(lambda: os.path.exists(archive) and os.stat(archive).st_mtime_ns != before,
                       f"heartbeat save {save}")
        # The next event starts a save only once this one has ended.
        agent.wait_for(lambda: agent.log().count("Exiting threadFuncForHeartbeatSupportSave") > save,
                       f"the end of heartbeat save {save}")
        with zipfile.ZipFile(archive) as z:
            names = z.namelist()
            # The system snapshot (every socket of the machine, megabytes
            # under load) changes between saves with what else runs here.
            sizes.append(sum(entry.file_size for entry in z.infolist() if "/system/" not in entry.filename))
        assert not [n for n in names if "heartbeat_failure.zip" in n], names
        age(archive, 301)
    assert max(sizes) - min(sizes) < 64 * 1024, sizes

    # Its script hangs now (a df on a dead network mount): the stop ends it.
    with open(os.path.join(agent.dir, "kvx_supportsave.sh"), "w") as f:
        f.write('mkdir -p "$1"; echo $$ > script.pid; sleep 100000 & echo $! > child.pid; wait\n')
    agent.drop({"events": [HEARTBEAT]})
    child = os.path.join(agent.dir, "child.pid")
    agent.wait_for(lambda: os.path.exists(child) and os.path.getsize(child) > 0, "the hung script")
    pids = [int(open(os.path.join(agent.dir, name)).read()) for name in ("script.pid", "child.pid")]
    started = time.time()
    agent.process.send_signal(signal.SIGTERM)
    agent.process.wait(timeout=60)
    assert time.time() - started < 20, "the stop waits 30 s scaled, not for the script"
    deadline = time.time() + 10
    while any(running(p) for p in pids) and time.time() < deadline:
        time.sleep(0.05)
    assert not any(running(p) for p in pids), "the script is ended with its children"
    assert not [n for n in os.listdir(os.path.join(agent.dir, "log")) if ".tmp." in n]
