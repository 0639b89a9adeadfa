"""The console's 118 methods over HTTP through the real nxmagent, each once.

The calls and what the library must receive come from the shared case list
(../methods/method_cases.json), which the in-process tests use as well. On the
recording library the requests and replies are checked exactly; on another
library only that every method is there and answers.
"""
import json
import os
import unittest

from agent_harness import Agent, USES_RECORDER

CASES = json.load(open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "methods",
                                    "method_cases.json")))


def recorder_reply(call):
    return {"export": call["export"], "request": call.get("request")}


class Methods(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.agent = Agent(password=CASES["password"])
        # Everything the agent logs, so that what it must never log shows.
        path = os.path.join(cls.agent.conf, "log4j.properties")
        with open(path) as f:
            text = f.read().replace("log4j.rootLogger=INFO", "log4j.rootLogger=TRACE")
        with open(path, "w") as f:
            f.write(text)
        cls.agent.start()

    @classmethod
    def tearDownClass(cls):
        cls.agent.close()

    def call(self, method, params):
        self.agent.script(CASES["script"])
        open(self.agent.record, "w").close()
        response, body = self.agent.call(method, params)
        self.assertEqual(200, response.status, body)
        return json.loads(body)

    def test_every_method_answers_over_http_with_the_request_the_library_receives(self):
        for case in CASES["methods"]:
            with self.subTest(method=case["method"]):
                reply = self.call(case["method"], case["params"])
                if not USES_RECORDER:
                    # Made-up identifiers may fail in a real library; the
                    # method must still be there and take its parameters.
                    self.assertNotIn(reply.get("error", {}).get("code"), (51, 105), reply)
                    continue
                self.assertNotIn("error", reply)
                self.assertIn("result", reply)
                calls = self.agent.calls()
                self.assertEqual(case["calls"], calls)
                if case.get("result") == "integer":
                    self.assertIsInstance(reply["result"], int)
                elif "result" in case:
                    self.assertEqual(case["result"], reply["result"])
                elif case.get("appended"):
                    self.assertEqual([recorder_reply(c) for c in calls if "request" in c], reply["result"])
                else:
                    self.assertEqual(recorder_reply(calls[-1]), reply["result"])

    @unittest.skipUnless(USES_RECORDER, "scripts the recording library")
    def test_an_export_error_reaches_the_console_as_a_user_defined_error(self):
        self.agent.script({"getLldp": {"throw": {"class": "ErrorLldp"}}})
        response, body = self.agent.call("discovery.getLldp", ["00:05:1E:00:00:0A"])
        self.assertEqual({"name": "USERDEFINEDError", "code": 2208, "message": "Unable to fetch LLDP information."},
                         json.loads(body)["error"])

    def test_a_wrong_parameter_count_is_error_51_and_a_warning_in_the_log(self):
        reply = self.call("discovery.getFcoeByFcoeMac", [])
        self.assertEqual({"name": "USERDEFINEDError", "code": 51, "message": "Mismatch in number of parameters."},
                         reply["error"])
        self.assertIn("No. of Params - Expected : 1, Actual : 0, function : DiscoveryMethods::getFcoeByPort ",
                      self.agent.log())

    def test_describe_lists_the_118_methods_and_the_three_system_methods(self):
        names = [p["name"] for p in self.call("system.describe", None)["result"]["procs"]]
        self.assertEqual(121, len(names))
        self.assertEqual(sorted(c["method"] for c in CASES["methods"]),
                         sorted(n for n in names if n not in ("os.version", "system.describe",
                                                                  "system.changePassword")))

    def test_a_chap_secret_is_never_logged_even_at_trace(self):
        self.call("configuration.setPortAuthentication",
                  ["10:00:00:05:1E:00:00:02", {"chapSecret": "open-sesame-4711", "enable": True}])
        self.call("configuration.changeAgentPassword", ["admin", "wrong-old-4711", "new-4711"])
        self.assertIn("registerMethods finished", self.agent.log())  # TRACE is on
        self.assertNotIn("4711", self.agent.log())
        self.assertNotIn("4711", self.agent.output())

    def test_changing_the_agent_password_takes_effect_at_the_next_request(self):
        old = self.agent.password
        reply = self.call("configuration.changeAgentPassword", ["admin", old, "n3w-pw"])
        self.assertIsNone(reply["result"])
        try:
            self.assertEqual(401, self.agent.request("GET", "/index.html")[0].status)
            self.agent.password = "n3w-pw"
            self.assertEqual(200, self.agent.request("GET", "/index.html")[0].status)
            wrong = self.call("configuration.changeAgentPassword", ["admin", old, "other"])
            self.assertEqual(101, wrong["error"]["code"])
        finally:
            self.call("configuration.changeAgentPassword", ["admin", self.agent.password, old])
            self.agent.password = old
        self.assertEqual(200, self.agent.request("GET", "/index.html")[0].status)

    def test_syslog_hosts_are_written_into_the_logging_configuration(self):
        path = os.path.join(self.agent.conf, "log4j.properties")
        self.assertEqual(["localhost"], self.call("discovery.getSyslogHostNames", [])["result"])
        self.assertEqual(54, self.call("configuration.setSyslogHostNames", ["loghost"])["error"]["code"])
        try:
            self.assertEqual({"status": 0}, self.call("configuration.setSyslogHostNames", [["loghost"]])["result"])
            with open(path) as f:
                self.assertIn("log4j.appender.AppenderSyslog.SyslogHost=loghost\n", f.read())
        finally:
            self.call("configuration.setSyslogHostNames", [["localhost"]])


if __name__ == "__main__":
    unittest.main()
