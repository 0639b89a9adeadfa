"""Diagnostic jobs as the console runs them: each test posted through its
JSON-RPC method, the job started and followed to its end, and the records the
tests wrote read back, with the counts and texts of the real library on the
emulated default host."""
import time

import pytest

from conftest import RpcError

# The default host's identifiers, as the console writes them (upper case).
HBA = "20:00:00:0C:7E:A1:04:70"       # FC HBA, node WWN of port 0
FC0 = "10:00:00:0C:7E:A1:04:70"       # its port 0
RPORT = "50:06:0E:80:10:3A:7B:00"     # first remote port behind FC0
ETH = "00:0C:7E:B4:62:21"             # CNA port 0, Ethernet function

TARGET = {"vfID": 0, "portWwn": FC0, "localPortWwn": FC0, "remotePortWwn": RPORT}


def run_job(agent, method, *params, timeout=60):
    """Posts one test under a new request id, starts it and collects every
    record until nothing waits or runs; returns the last counts and the
    records as "STATUS: message" lines."""
    request_id = str(agent.rpc("diagnostics.getRequestID"))
    agent.rpc(method, request_id, *params)
    agent.rpc("diagnostics.startTests", request_id, False)
    lines, deadline = [], time.time() + timeout
    while True:
        results = agent.rpc("diagnostics.getDiagnosticsResults", request_id)
        lines += [f'{r["status"]}: {r["message"]}' for r in results.get("testLogs", [])]
        if results["numTestsReady"] + results["numTestsExecuting"] == 0:
            return results, lines
        assert time.time() < deadline, (results, lines)
        time.sleep(0.05)


# One row per test whose result the job record carries: the method, its
# parameters after the request id, and the record of the last cycle.
JOBS = [
    ("ethernet loopback, two cycles of 16 frames", "diagnostics.doEthLoopbackTest",
     [HBA, ETH, 4, 0, 2, "16", "A5A5A5A5"],
     "PASSED: Completed 2 of 2 cycles of test without errors : BadFrameNo=0 BadFrameOff=0 GoodFrameRcv=32 "
     "output=Loopback test status for port is Success  "),
    ("queue", "diagnostics.doQueueTest", [HBA, FC0],
     "PASSED: Test completed without errors : output=Diag Queuetest for all queues are successful "),
    ("PCI loopback", "diagnostics.doPCILoopbackTest", [HBA, FC0, "10", "A5A5A5A5", 1],
     "PASSED: Test completed without errors : output=diag pciloopback is successful "),
    ("FC echo", "diagnostics.doEchoTest", [HBA, [TARGET], 1],
     "PASSED: Test completed without errors : output=FC ECHO completed successfully "),
    ("FC ping", "diagnostics.doFCPingTest", [HBA, [TARGET], 1],
     "PASSED: Test completed without errors : output=FC Ping completed successfully "),
    ("FC trace route", "diagnostics.doFCTraceRoute", [HBA, [TARGET], 1],
     "PASSED: Test completed without errors : output=FC Traceroute completed successfully. "
     "Path Info:{ 1 : [10:00:00:05:33:00:00:01,1,2,4]} "),
    ("LED blink", "diagnostics.doLEDTest", [HBA, FC0, 9, 2, 1, 300],
     "PASSED: Test completed without errors"),
]


@pytest.mark.parametrize("what,method,params,record", JOBS, ids=[j[0] for j in JOBS])
def test_a_job_records_what_its_test_reported(agent, what, method, params, record):
    results, lines = run_job(agent, method, *params)
    assert (results["numTotalTests"], results["numTestsPassed"]) == (1, 1), (what, results, lines)
    assert lines[0] == "EXECUTING: Test started", lines
    assert lines[-1] == record, lines


def test_an_ethernet_loopback_whose_port_fails_names_the_bad_frame(agent):
    agent.drop({"faults": [{"kind": "loopback-bad-frame", "code": 0x0C7E1801, "value": (3 << 32) | 4,
                            "status": 136}]})
    results, lines = run_job(agent, "diagnostics.doEthLoopbackTest", HBA, ETH, 8, 0, 1, "10", "1")
    assert results["numTestsFailed"] == 1, (results, lines)
    assert lines[-1] == ("FAILED: Test completed with errors : BadFrameNo=3 BadFrameOff=4 GoodFrameRcv=9 "
                         "output=Error: Ethernet loopback test failed  "), lines


def test_tests_nobody_starts_are_bounded_across_all_adapter_texts(own_agent):
    # Unscaled time: a waiting test lives ten minutes, longer than this test
    # may run, so none of the thousand is dropped before the next is refused.
    # (Scaled, its lifetime shrinks to seconds, which a loaded machine can
    # spend on the thousand posts.)
    agent = own_agent(time_scale="1")
    request_id = str(agent.rpc("diagnostics.getRequestID"))
    for i in range(1000):
        agent.rpc("diagnostics.doQuickTest", request_id, f"NEW-NAME-{i}")
    with pytest.raises(RpcError) as refused:
        agent.rpc("diagnostics.doQuickTest", request_id, "NEW-NAME-1000")
    assert refused.value.error["code"] == 1701, refused.value.error
    assert agent.rpc("diagnostics.getDiagnosticsResults", request_id)["numTestsReady"] == 1000
    # Cancelled tests wait no more: there is room again.
    agent.rpc("diagnostics.cancelTests", request_id)
    agent.rpc("diagnostics.doQuickTest", request_id, HBA)
