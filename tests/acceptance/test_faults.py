"""Faults: the agent killed with SIGKILL in the middle of changes that write
files, then started again; an emulated adapter that goes away and comes back
while clients poll."""
import copy
import io
import json
import os
import random
import threading
import time
import zipfile

import pytest

from conftest import RpcError, stored_matches
from test_console import FC0, HBA, VPORT_N, VPORT_P

PASSWORDS = ["first:pw", "second:pw"]


def change_setting(agent, i):
    agent.rpc("configuration.setPortByWwn", FC0, {"pathTov": 30 + i % 2 * 15}, ["pathTov"])


def change_vport(agent, i):
    if i % 2 == 0:
        agent.rpc("configuration.createVPort", FC0, VPORT_N, VPORT_P, "killed")
    else:
        agent.rpc("configuration.deleteVPort", FC0, [VPORT_P])


def change_password(agent, i):
    new = PASSWORDS[(i + 1) % 2]
    agent.rpc("system.changePassword", "admin", new)
    agent.password = new


def support_save(agent, i):
    response, _ = agent.request("GET", "/JSONRPCServiceApp/SupportSaveController.do")
    assert response.status == 200


def record_file_whole(agent):
    """nxm_vport.dat: the header, then whole records, each ending in " ."."""
    data = agent.conf_file("nxm_vport.dat")
    if data is None:
        return
    lines = data.decode().split("\r\n")
    assert lines[0] == "#version 1" and lines[-1] == "", data
    for line in lines[1:-1]:
        assert line.startswith("#") or (line.startswith("source=") and line.endswith(".")), data


def password_file_whole(agent):
    entries = agent.passwd_entries()
    assert any(stored_matches(entries.get("admin", ""), p) for p in PASSWORDS), entries


# Each row: what runs in a loop while the agent is killed, and the file check
# beyond the ones every row gets (registry hives parse, no temporary leftovers).
KILLED_DURING = [
    ("settings change", change_setting, None),
    ("virtual-port create", change_vport, record_file_whole),
    ("password change", change_password, password_file_whole),
    ("support save", support_save, None),
]


def registry_whole(agent):
    for name, data in agent.registry().items():
        if name.endswith(".json"):
            json.loads(data)


@pytest.mark.parametrize("name,action,check", KILLED_DURING, ids=[r[0] for r in KILLED_DURING])
def test_killed_in_the_middle_leaves_every_file_whole(own_agent, name, action, check):
    agent = own_agent()
    agent.password = PASSWORDS[0]
    assert agent.set_password("admin", PASSWORDS[0]).returncode == 0
    rng = random.Random(name)
    for round in range(3):
        agent.kill_amid(action, rng, 0.7)

        registry_whole(agent)
        if check:
            check(agent)
        if name == "password change":  # the file decides which one works now
            agent.password = next(p for p in PASSWORDS if stored_matches(agent.passwd_entries()["admin"], p))
        agent.start()
        assert agent.rpc("discovery.getPortByWwn", FC0)["pathTov"] in (30, 45)
    response, body = agent.request("GET", "/JSONRPCServiceApp/SupportSaveController.do")
    assert response.status == 200 and zipfile.ZipFile(io.BytesIO(body)).testzip() is None


def adapter_goes_away_and_returns(agent, host):
    """Clients poll while the FC HBA leaves the emulated host and comes back;
    returns what the pollers saw while it was gone and over the whole run."""
    without_hba = copy.deepcopy(host)
    del without_hba["adapters"][0]
    stop = threading.Event()
    seen = {"result": 0, "error": 0, "transport": 0}
    lock = threading.Lock()

    def poll():
        while not stop.is_set():
            for method, params in [("discovery.getPortByWwn", [FC0]), ("discovery.getDynamicPortStatistics", [FC0]),
                                   ("discovery.getHbaByWwn", [HBA]), ("discovery.getGlobalInfo", [])]:
                try:
                    agent.rpc(method, *params)
                    outcome = "result"
                except RpcError:
                    outcome = "error"
                except OSError:
                    outcome = "transport"
                with lock:
                    seen[outcome] += 1

    pollers = [threading.Thread(target=poll) for _ in range(4)]
    for p in pollers:
        p.start()
    try:
        time.sleep(0.5)
        agent.drop({"hostJson": without_hba})
        time.sleep(1.5)
        with lock:
            during = dict(seen)
        agent.drop({"hostJson": host})
        time.sleep(1.0)
    finally:
        stop.set()
        for p in pollers:
            p.join()
    return during, seen


def discovery_right(agent, host, timeout):
    deadline = time.time() + timeout
    while True:
        try:
            port = agent.rpc("discovery.getPortByWwn", FC0)
            break
        except RpcError as error:
            assert time.time() < deadline, f"discovery does not come back: {error}"
            time.sleep(0.2)
    assert port["wwn"] == FC0
    assert agent.rpc("discovery.getGlobalInfo")["numOfAdapters"] == len(host["adapters"])


def test_an_adapter_that_goes_away_gives_errors_in_replies_and_no_crash(own_agent, host):
    agent = own_agent()
    during, seen = adapter_goes_away_and_returns(agent, host)
    assert agent.process.poll() is None, agent.output()
    assert during["error"] > 0, during
    assert seen["transport"] == 0, seen
    agent.restart()
    discovery_right(agent, host, timeout=5)


@pytest.mark.xfail(strict=True, reason="the library keeps the port handles it opened at start-up; an adapter that "
                   "returns has new device objects, and only a restart of the agent opens them")
def test_discovery_is_right_again_when_the_adapter_returns_without_a_restart(own_agent, host):
    agent = own_agent()
    adapter_goes_away_and_returns(agent, host)
    discovery_right(agent, host, timeout=10)


def test_a_line_the_library_prints_reaches_a_console_that_is_a_file_while_the_agent_runs(own_agent):
    # The console goes to a file here, as under a service manager or "| tee":
    # a failed LUN mask query prints its line and nothing flushes it after.
    agent = own_agent()
    agent.drop({"faults": [{"kind": "fail-command", "code": 0x0C7E0D13, "status": 1}]})
    with pytest.raises(RpcError):
        agent.rpc("discovery.getLunMaskDataByPort", FC0)
    agent.wait_for(lambda: "kvxl_fcpim_lunmask_query failed" in agent.output(), "the library's line on the console",
                   timeout=10)
    assert agent.process.poll() is None
