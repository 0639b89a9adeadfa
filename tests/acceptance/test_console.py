"""The console's use of the system: every JSON-RPC method over HTTP, values
checked against the emulated default host, settings and virtual ports kept
across restarts, events raised through the emulator, support saves, HTTPS."""
import io
import json
import time
import zipfile

import pytest

from conftest import RpcError, hive_value

# The default host's identifiers, as the console writes them (upper case).
HBA = "20:00:00:0C:7E:A1:04:70"       # FC HBA, node WWN of port 0
FC0 = "10:00:00:0C:7E:A1:04:70"       # its port 0
FC1 = "10:00:00:0C:7E:A1:04:71"
RPORT = "50:06:0E:80:10:3A:7B:00"     # first remote port behind FC0
FCOE = "10:00:00:0C:7E:B4:62:20"      # CNA port 0, FCoE function
FCOE_MAC = "00:0C:7E:B4:62:22"
ETH = "00:0C:7E:B4:62:21"             # CNA port 0, Ethernet function
CNA = "20:00:00:0C:7E:B4:62:20"
VPORT_N, VPORT_P = "20:00:00:0C:7E:A1:99:01", "10:00:00:0C:7E:A1:99:01"


TARGET = {"vfID": 0, "portWwn": FC0, "localPortWwn": FC0, "remotePortWwn": RPORT}

# One row per method the console calls: parameters, and whether the default
# host must give a result (True) or may answer with a coded error (False, for
# changes the emulated host refuses or that need an earlier step).
METHODS = [
    ("system.describe", [], True),
    ("os.version", [], True),
    ("system.changePassword", ["someone-else", "x"], False),
    ("discovery.getHost", [], True),
    ("discovery.getGlobalInfo", [], True),
    ("discovery.getHbaByWwn", [HBA], True),
    ("discovery.getAllHbasByHost", [], True),
    ("discovery.getAllPortsByHba", [HBA], True),
    ("discovery.getPortByWwn", [FC0], True),
    ("discovery.getFcByFcWwn", [FC0], True),
    ("discovery.getAllFcByPort", [FC0], True),
    ("discovery.getPortStatistics", [FC0], True),
    ("discovery.getPortAuthentication", [FC0], True),
    ("discovery.getAllRemotePorts", [FC0, FC0], True),
    ("discovery.getCompleteRemotePort", [FC0, FC0, RPORT], True),
    ("discovery.getAllLunsByRemotePort", [FC0, FC0, RPORT], True),
    ("discovery.getPersistentBinding", [FC0], True),
    ("discovery.getPersistentBindingByLPort", [FC0, FC0], True),
    ("discovery.setPersistentBindingStatus", [False], False),
    ("discovery.getPersistentBindingStatus", [FC0], True),
    ("discovery.getAllVPorts", [FC0], True),
    ("discovery.getVPort", [FC0, FC0], True),
    ("discovery.getServerTime", [], True),
    ("discovery.getSyslogHostNames", [], True),
    ("discovery.getDynamicQosStatistics", [FC0], False),
    ("discovery.getDynamicPortStatistics", [FC0], True),
    ("discovery.getDynamicRemotePortStatistics", [FC0, FC0, RPORT], True),
    ("discovery.getDynamicVportStatistics", [FC0, FC0], False),
    ("discovery.getDynamicLogicalPortStatistics", [FC0, FC0], True),
    ("discovery.getDynamicFcpimStatistics", [FC0, FC0, RPORT], True),
    ("discovery.getDynamicFabricStatistics", [FC0], True),
    ("discovery.getDynamicPortAuthenticationStatistics", [FC0], True),
    ("discovery.getDynamicIocStatistics", [FC0], True),
    ("discovery.getBootOverSanByPort", [FC0], True),
    ("discovery.getAdvPortDataByPort", [FC0], True),
    ("discovery.getFcoeByPort", [FCOE], True),
    ("discovery.getFcoeByFcoeWwn", [FCOE], True),
    ("discovery.getFcoeByFcoeMac", [FCOE_MAC], True),
    ("discovery.getAllFcoeByPort", [FCOE], True),
    ("discovery.getDynamicFcoeStatistics", [FCOE], True),
    ("discovery.getDynamicFcpimModStatistics", [FC0], True),
    ("discovery.getDynamicFirmwareStatistics", [FC0], True),
    ("discovery.getDynamicTrunkingStatistics", [FC0], False),
    ("discovery.getCompleteEthByPort", [ETH], True),
    ("discovery.getCompleteEthByEthMac", [ETH], True),
    ("discovery.getAllEthByPort", [ETH], True),
    ("discovery.getLldp", [ETH], True),
    ("discovery.getCee", [ETH], True),
    ("discovery.getDynamicEthernetPortStatistics", [ETH], True),
    ("discovery.getDynamicIOCEthernetStatistics", [ETH], True),
    ("discovery.getDynamicvHBAStatistics", [FCOE], True),
    ("discovery.getDynamicvNICStatistics", [ETH], True),
    ("discovery.getDynamicvNICStatisticsForGraph", [ETH], True),
    ("discovery.getDynamicLldpStatistics", [ETH], True),
    ("discovery.getDriverUpdateStatusLog", [], False),
    ("discovery.getLunMaskDataByPort", [FC0], True),
    ("discovery.getDynamicVlanStatisticsForPort", [ETH, []], False),
    ("discovery.getDynamicTeamStatistics", [[]], False),
    ("discovery.getAllTeamsOnHost", [], True),
    ("discovery.getDynamicVlanStatisticsForTeam", ["no-team", []], False),
    ("configuration.setVlansForPort", [ETH, {"addedVlans": [], "removedVlans": [], "modifiedVlans": []}], True),
    ("configuration.createVPort", [FC1, "20:00:00:0C:7E:A1:99:11", "10:00:00:0C:7E:A1:99:11", "sweep"], True),
    ("configuration.deleteVPort", [FC1, ["10:00:00:0C:7E:A1:99:11"]], True),
    ("configuration.changeAgentPassword", ["admin", "not-the-password", "x"], False),
    ("configuration.setAlias", [{"wwn": FC1, "alias": "sweep-port"}], True),
    ("configuration.setAliases", [[{"wwn": FC1, "alias": "sweep-port-2"}]], True),
    ("configuration.setPortByWwn", [FC1, {"pathTov": 30}, ["pathTov"]], True),
    ("configuration.setPortAuthentication", [FC1, {}], False),
    ("configuration.setFcByFcWwn", [FC1, {}, []], False),
    ("configuration.setFcoeByFcoeMac", [FCOE_MAC, {}, []], False),
    ("configuration.resetPortAuthentication", [FC1], False),
    ("configuration.resetStatisticsForPortAuthentication", [FC1], True),
    ("configuration.resetStatisticsForPorts", [[FC1]], True),
    ("configuration.resetStatisticsForPort", [FC1], True),
    ("configuration.resetStatisticsForLPort", [FC1, FC1], True),
    ("configuration.resetStatisticsForVPort", [FC1, FC1], False),
    ("configuration.resetStatisticsForRPort", [FC0, FC0, RPORT], True),
    ("configuration.resetStatisticsForFcpim", [FC0, FC0, RPORT], True),
    ("configuration.setHbaStatus", [HBA, True], False),  # "already enabled",
    ("configuration.resetStatisticsForIoc", [FC1], True),
    ("configuration.resetStatisticsForFabric", [FC1], True),
    ("configuration.setSyslogHostNames", [["localhost"]], True),
    ("configuration.resetStatisticsForQos", [FC1], False),
    ("configuration.resetFirmwareStatistics", [FC1], True),
    ("configuration.resetTrunkingStatistics", [FC1], False),
    ("configuration.setFCTrunkingState", [HBA, False], False),
    ("configuration.clearLogsForPort", [[FC1]], False),
    ("configuration.restoreVlanAndTeamConfigurations", [], False),
    ("configuration.addTeam", [{"teamName": "sweep"}], False),
    ("configuration.modifyTeam", ["sweep", {}, {}, {}, []], False),
    ("configuration.removeTeams", [["sweep"]], False),
    ("configuration.resetLldpStatistics", [ETH], True),
    ("configuration.resetIOCEthernetStatistics", [ETH], True),
    ("configuration.resetEthernetPortStatistics", [ETH], True),
    ("configuration.resetvNICStatistics", [ETH], True),
    ("configuration.resetFcoeStatistics", [FCOE], True),
    ("configuration.resetvHBAStatistics", [FCOE], True),
    ("configuration.setEthPort", [ETH, {}, []], False),
    ("configuration.resetStatisticsForFcpimMod", [FC1], True),
    ("configuration.setFcoeByFcoeWwn", [FCOE, {}, []], False),
    ("configuration.setFcoePort", [FCOE, {}, []], False),
    ("configuration.setLunMaskDataForPort", [FC1, {"removedLunMaskData": [], "addedLunMaskData": []}], False),
    ("event.getEventLog", [0], False),
    ("event.getEventLogByTimestamp", [0], False),
    ("diagnostics.getOpticsPOM", [FC0], True),
    ("diagnostics.getOpticsSFP", [FC0], True),
    ("diagnostics.getRequestID", [], True),
    ("diagnostics.startTests", ["9001", False], False),
    ("diagnostics.cancelTests", ["9001"], False),
    ("diagnostics.getDiagnosticsResults", ["9001"], False),
    ("diagnostics.doQuickTest", ["9001", HBA], False),
    ("diagnostics.doPOSTest", ["9001", HBA], False),
    ("diagnostics.doEchoTest", ["9001", HBA, [TARGET], 1], False),
    ("diagnostics.doMemoryTest", ["9001", HBA], False),
    ("diagnostics.doPCILoopbackTest", ["9001", HBA, FC0, "1", "A5A5A5A5", 1], False),
    ("diagnostics.doLoopbackTest", ["9001", HBA, FC0, 0, 0, 1, "1", "A5A5A5A5"], False),
    ("diagnostics.doLEDTest", ["9001", HBA, FC0, 1, 1, 1, 1], False),
    ("diagnostics.doFCPingTest", ["9001", HBA, [TARGET], 1], False),
    ("diagnostics.doFCTraceRoute", ["9001", HBA, [TARGET], 1], False),
    ("diagnostics.doEthLoopbackTest", ["9001", HBA, ETH, 0, 0, 1, "1", "A5A5A5A5"], False),
    ("diagnostics.doQueueTest", ["9001", HBA, FC0], False),
]


def test_the_table_names_every_method_the_agent_describes(agent):
    described = {p["name"] for p in agent.rpc("system.describe")["procs"]}
    assert len(described) == 121
    assert described - {m for m, _, _ in METHODS} == set()


def test_every_method_answers_as_the_console_expects(agent):
    failures = []
    for method, params, must_succeed in METHODS:
        reply = agent.reply(method, *params)
        error = reply.get("error")
        well_formed = reply.get("version") == "1.1" and reply.get("id") == 1 and (
            error is None or (isinstance(error.get("code"), int) and error.get("message")))
        if not well_formed or (must_succeed and error is not None):
            failures.append(f"{method}: {json.dumps(reply)[:300]}")
    assert agent.process.poll() is None, agent.output()
    assert failures == [], "\n".join(failures)


def test_discovery_shows_the_hosts_adapters_ports_remote_ports_and_luns(agent, host):
    info = agent.rpc("discovery.getHost")
    assert (info["hostManufacturer"], info["hostModel"]) == (host["os"]["manufacturer"], host["os"]["model"])
    summary = agent.rpc("discovery.getGlobalInfo")
    assert summary["numOfAdapters"] == len(host["adapters"])
    for wwn, adapter in [(HBA, host["adapters"][0]), (CNA, host["adapters"][1])]:
        assert agent.rpc("discovery.getHbaByWwn", wwn)["hbaData"]["serialNumber"] == adapter["serial"]
    fc = [f for ioc in host["adapters"][0]["iocs"] for f in ioc["functions"]]
    ports = agent.rpc("discovery.getAllPortsByHba", HBA)
    assert [p["wwn"] for p in ports] == [f["pwwn"].upper() for f in fc]
    for function in fc:
        wwn = function["pwwn"].upper()
        remote = agent.rpc("discovery.getAllRemotePorts", wwn, wwn)
        assert [r["remotePortWwn"] for r in remote] == [r["pwwn"].upper() for r in function["rports"]]
        for rport in function["rports"]:
            if not rport.get("target"):
                continue  # an initiator behind the fabric has no LUNs to ask for
            luns = agent.rpc("discovery.getAllLunsByRemotePort", wwn, wwn, rport["pwwn"].upper()) or []
            assert len(luns) == len(rport.get("luns", [])), (rport["pwwn"], luns)
            device = agent.rpc("discovery.getCompleteRemotePort", wwn, wwn, rport["pwwn"].upper())["deviceData"]
            assert device["state"] == "ONLINE" and device["portSymbolicName"] == rport["symbolicName"], device


def test_all_adapters_of_the_host_in_one_call(agent, host):
    hbas = agent.rpc("discovery.getAllHbasByHost")
    assert sorted(h["hbaData"]["serialNumber"] for h in hbas) == sorted(a["serial"] for a in host["adapters"])


def test_statistics_count_from_the_hosts_seed_and_reset(agent):
    # FC0: the method sweep resets FC1's counters.
    before = {s["name"]: int(s["value"]) for s in agent.rpc("discovery.getDynamicPortStatistics", FC0)}
    assert any(v > 2 ** 32 for v in before.values()), before  # 64-bit counters go through whole
    agent.rpc("configuration.resetStatisticsForPort", FC0)
    after = {s["name"]: int(s["value"]) for s in agent.rpc("discovery.getDynamicPortStatistics", FC0)}
    assert after.keys() == before.keys()
    assert sum(after.values()) < sum(before.values())


def test_an_event_raised_by_the_adapter_is_read_with_the_event_methods(agent):
    first = agent.rpc("discovery.getServerTime")
    agent.drop({"events": [{"port": FC1, "category": 2, "event": 1, "data": "10 00 00 0c 7e a1 04 71"}]})
    deadline = time.time() + 30
    while time.time() < deadline:
        try:
            events = agent.rpc("event.getEventLogByTimestamp", first - 1)
        except RpcError:
            events = []
        mine = [e for e in events if e["eventCategory"] == 2 and e["portWwn"] == FC1]
        if mine:
            break
        time.sleep(0.1)
    assert mine, events
    assert mine[0]["adapterSerialNum"] == "KVA1021C047" and mine[0]["eventMsg"]
    by_index = agent.rpc("event.getEventLog", 0)
    assert mine[0]["seqId"] in [e["seqId"] for e in by_index]


def diagnostics_results(agent, request_id, done, timeout=60):
    deadline = time.time() + timeout
    while True:
        results = agent.rpc("diagnostics.getDiagnosticsResults", request_id)
        if done(results):
            return results
        assert time.time() < deadline, results
        time.sleep(0.1)


def test_a_diagnostics_job_runs_to_completion(agent):
    request_id = str(agent.rpc("diagnostics.getRequestID"))
    agent.rpc("diagnostics.doQuickTest", request_id, HBA)
    agent.rpc("diagnostics.doPCILoopbackTest", request_id, HBA, FC0, "10", "A5A5A5A5", 1)
    agent.rpc("diagnostics.startTests", request_id, False)
    results = diagnostics_results(agent, request_id, lambda r: r["numTestsPassed"] + r["numTestsFailed"] == 2)
    assert (results["numTotalTests"], results["numTestsPassed"]) == (2, 2), results


def test_a_diagnostics_job_is_cancelled(agent):
    request_id = str(agent.rpc("diagnostics.getRequestID"))
    # Enough cycles that the loopback is still running when the cancel comes.
    agent.rpc("diagnostics.doLoopbackTest", request_id, HBA, FC0, 0, 0, 1000000, "1", "A5A5A5A5")
    agent.rpc("diagnostics.startTests", request_id, False)
    agent.rpc("diagnostics.cancelTests", request_id)
    results = diagnostics_results(agent, request_id, lambda r: r["numTestsExecuting"] + r["numTestsReady"] == 0)
    assert results["numTestsCancelled"] == 1, results


def test_a_vlan_on_the_cna_is_added_seen_and_removed(agent):
    vlan = {"vlanId": 100, "vlanName": "acceptance"}
    agent.rpc("configuration.setVlansForPort", ETH, {"addedVlans": [vlan], "removedVlans": [], "modifiedVlans": []})
    assert 100 in [v["vlanId"] for v in agent.rpc("discovery.getCompleteEthByEthMac", ETH)["vlanList"]]
    agent.rpc("configuration.setVlansForPort", ETH, {"addedVlans": [], "removedVlans": [vlan], "modifiedVlans": []})
    assert 100 not in [v["vlanId"] for v in agent.rpc("discovery.getCompleteEthByEthMac", ETH)["vlanList"] or []]


ETH1 = "00:0C:7E:B4:62:25"             # CNA port 1, Ethernet function
CNA_MAC = "00:0C:7E:B4:62:20"


def team_member(mac, primary):
    return {"hbaMAC": CNA_MAC, "portMacAddress": mac, "isPrimary": primary}


def teams(agent):
    return {t["teamData"]["teamId"]: t for t in agent.rpc("discovery.getAllTeamsOnHost") or []}


def test_a_team_on_the_cna_is_created_changed_kept_and_removed(own_agent):
    agent = own_agent()
    assert teams(agent) == {}
    agent.rpc("configuration.addTeam", {"teamData": {
        "teamId": "acceptance", "teamMode": "Failover", "delayTime": 0,
        "teamMembersList": [team_member(ETH, False), team_member(ETH1, True)]}})
    team = teams(agent)["acceptance"]["teamData"]
    assert team["teamMode"] == "Fail Over" and team["activeLink"] == ETH1, team
    assert {m["portMacAddress"]: m["isPrimary"] for m in team["teamMembersList"]} == {ETH: 0, ETH1: 1}

    # Renamed, with a VLAN on top, in one call as the console sends it.
    agent.rpc("configuration.modifyTeam", "acceptance", {"teamId": "renamed"},
              {"addedVlans": [{"vlanId": 200, "vlanName": "on-team"}]}, {}, ["teamId"])
    assert set(teams(agent)) == {"renamed"}
    assert 200 in [v["vlanId"] for v in teams(agent)["renamed"]["vlanList"]]
    statistics = agent.rpc("discovery.getDynamicTeamStatistics", ["renamed"])
    assert len(statistics) == 1 and statistics[0], statistics
    assert agent.rpc("discovery.getDynamicVlanStatisticsForTeam", "renamed", [200])

    agent.restart()  # the team lives in the host's network configuration
    team = teams(agent)["renamed"]
    assert 200 in [v["vlanId"] for v in team["vlanList"]], team

    agent.rpc("configuration.removeTeams", ["renamed"])
    assert teams(agent) == {}
    # Its members are plain ports again: a VLAN goes straight onto one.
    agent.rpc("configuration.setVlansForPort", ETH1,
              {"addedVlans": [{"vlanId": 201, "vlanName": "after"}], "removedVlans": [], "modifiedVlans": []})
    assert 201 in [v["vlanId"] for v in agent.rpc("discovery.getCompleteEthByEthMac", ETH1)["vlanList"]]


def test_optics_show_the_module_the_host_describes(agent, host):
    optics = host["adapters"][0]["iocs"][0]["functions"][0]["optics"]
    sfp = agent.rpc("diagnostics.getOpticsSFP", FC0)
    assert optics["vendor"] in json.dumps(sfp) and optics["partNumber"] in json.dumps(sfp), sfp
    assert agent.rpc("diagnostics.getOpticsPOM", FC0)


def test_a_support_save_is_a_zip_of_the_agents_files(agent):
    response, body = agent.request("GET", "/JSONRPCServiceApp/SupportSaveController.do")
    assert response.status == 200 and response.getheader("Content-Type") == "application/zip"
    archive = zipfile.ZipFile(io.BytesIO(body))
    assert archive.testzip() is None
    names = archive.namelist()
    assert any(n.endswith("conf/orvex.conf") for n in names), names
    assert any(n.endswith("rorOvede.log") for n in names), names
    assert not any(n.endswith("agent.passwd") for n in names), names


def test_a_setting_is_kept_in_the_registry_and_after_a_restart(own_agent):
    agent = own_agent()
    assert agent.rpc("configuration.setPortByWwn", FC0, {"pathTov": 45, "maxFrameSize": 1024},
                     ["pathTov", "maxFrameSize"]) == {"status": 0}
    port = agent.rpc("discovery.getPortByWwn", FC0)
    assert (port["pathTov"], port["maxFrameSize"]) == (45, 1024)
    for check in range(2):  # set, and after a restart
        registry = json.loads(agent.registry()["HKLM.json"])
        assert hive_value(registry, "KVA1021C047_port0_path_tov", "dword") == 45
        assert hive_value(registry, "KVA1021C047_port0_maxfrsize", "dword") == 1024
        agent.restart()


def test_a_setting_still_applies_after_a_restart(own_agent):
    agent = own_agent()
    agent.rpc("configuration.setPortByWwn", FC0, {"pathTov": 45, "maxFrameSize": 1024}, ["pathTov", "maxFrameSize"])
    agent.restart()
    port = agent.rpc("discovery.getPortByWwn", FC0)
    assert (port["pathTov"], port["maxFrameSize"]) == (45, 1024)


def test_aliases_set_through_the_console_are_back_after_a_restart(own_agent):
    agent = own_agent()
    agent.rpc("configuration.setAlias", {"wwn": FC0, "alias": "rack 4 left"})
    agent.rpc("configuration.setAlias", {"wwn": HBA, "type": "Node", "alias": "lab hba"})
    for check in range(2):  # set, and after a restart
        assert agent.rpc("discovery.getPortByWwn", FC0)["alias"] == "rack 4 left"
        assert agent.rpc("discovery.getHbaByWwn", HBA)["hbaData"]["alias"] == "lab hba"
        agent.restart()


def vports(agent):
    return [v["portWwn"] for v in agent.rpc("discovery.getAllVPorts", FC0)]


def test_a_virtual_port_is_recorded_and_created_again_after_a_restart(own_agent):
    agent = own_agent()
    assert agent.rpc("configuration.createVPort", FC0, VPORT_N, VPORT_P, "acceptance") == {"status": 0}
    # The record is written by the request and again by the adapter's event.
    agent.wait_for(lambda: agent.record_holds(f"vwwn={VPORT_P} pwwn={FC0}"), "the record of the new port")
    assert VPORT_P in vports(agent)
    agent.restart()  # the driver brings back its listed ports and the record agrees
    agent.wait_for(lambda: VPORT_P in vports(agent), "the re-creation of the recorded port")
    assert agent.rpc("configuration.deleteVPort", FC0, [VPORT_P]) == {"status": 0}
    assert VPORT_P not in vports(agent)


def test_a_deleted_virtual_port_is_marked_in_the_record_file_and_not_created_again(own_agent):
    agent = own_agent()
    agent.rpc("configuration.createVPort", FC0, VPORT_N, VPORT_P, "acceptance")
    agent.rpc("configuration.deleteVPort", FC0, [VPORT_P])
    # The adapter's deletion event keeps the line and marks it as no longer
    # this host's (status 0); only lines of status 1 or 2 are created again.
    agent.wait_for(lambda: agent.record_holds(f"migrated_status=0 vwwn={VPORT_P}"), "the deletion mark")
    kept_p, kept_n = VPORT_P[:-2] + "02", VPORT_N[:-2] + "02"
    agent.rpc("configuration.createVPort", FC0, kept_n, kept_p, "kept")
    agent.wait_for(lambda: agent.record_holds(f"vwwn={kept_p}"), "the record of the kept port")
    agent.restart()
    # The kept port coming back shows the record file was read.
    agent.wait_for(lambda: kept_p in vports(agent), "the re-creation of the kept port")
    assert VPORT_P not in vports(agent)


def test_a_changed_password_is_the_only_one_that_works(own_agent):
    agent = own_agent()
    old = agent.password
    with pytest.raises(RpcError):
        agent.rpc("configuration.changeAgentPassword", "admin", "wrong", "n3w-pass")
    agent.rpc("configuration.changeAgentPassword", "admin", old, "n3w-pass")
    assert agent.request("GET", "/index.html")[0].status == 401
    agent.password = "n3w-pass"
    assert agent.rpc("os.version")
    agent.restart()
    assert agent.rpc("os.version")


def test_https_sample_of_the_console_calls(secure_agent):
    assert secure_agent.rpc("discovery.getGlobalInfo")["numOfAdapters"] == 2
    assert secure_agent.rpc("discovery.getPortByWwn", FC0)["wwn"] == FC0
    assert len(secure_agent.rpc("discovery.getDynamicEthernetPortStatistics", ETH)) > 0
    response, body = secure_agent.request("GET", "/JSONRPCServiceApp/SupportSaveController.do")
    assert response.status == 200 and zipfile.ZipFile(io.BytesIO(body)).testzip() is None
    assert secure_agent.request("GET", "/index.html", auth=False)[0].status == 401


def test_lists_of_bad_identifiers_keep_their_answers_and_are_logged_once_per_call(own_agent):
    agent = own_agent()
    bad = [f"bad{i}" for i in range(1000)]
    unknown_port, unknown_hba = "10:00:00:00:00:00:00:99", "20:00:00:00:00:00:00:99"
    before = len(agent.log().splitlines())
    assert agent.rpc("configuration.resetStatisticsForPorts", bad + [unknown_port, FC1]) == [{"status": 0}]
    reply = agent.reply("configuration.setAliases",
                        [{"wwn": w} for w in bad] + [{"wwn": "00:11:22:33:44:5X"},
                                                     {"type": "Port", "wwn": unknown_port},
                                                     {"type": "Node", "wwn": unknown_hba},
                                                     {"wwn": FC1, "alias": "list-port-2"}])
    assert reply["error"] == {"name": "USERDEFINEDError", "code": 102,
                              "message": f"Adapter:{unknown_hba};Port:{unknown_port};Invalid:" + ",".join(bad) + ",;"}
    written = agent.log().splitlines()[before:]
    # No line per element from the library's exports, one per kind of failure from each call.
    assert [l for l in written if any(f" {n} - " in l for n in ("HbaPort", "HbaAdaper", "AgtLibCommon",
                                                                    "AgtLibAdapter"))] == []
    summaries = [l.split(" - ", 1)[1] for l in written if " DiscoveryMethods - " in l]
    assert summaries == [
        "resetStatisticsForPorts: 1000 of 1002 elements have a malformed identifier, the first: bad0",
        f"resetStatisticsForPorts: 1 of 1002 elements failed, the first ({unknown_port}): "
        "Unable to reset Port Statistics.",
        "setAliases: 1001 of 1004 elements have a malformed identifier, the first: bad0",
        f"setAliases: 2 of 1004 elements failed, the first ({unknown_port}): Port Alias set failed.",
    ], written
