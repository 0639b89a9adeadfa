"""Failed logins are limited per client address: real clients (http.client,
curl, ab) from two loopback addresses against one agent."""
import http.client
import json
import os
import re
import subprocess
import threading
import time
import unittest

from agent_harness import Agent, JSONRPC, basic

ONE, OTHER = "127.0.0.1", "127.0.0.2"


def get_page(agent, source, password=None, path="/index.html", host="127.0.0.1"):
    """One GET from the given source address; (status, Retry-After or None, body)."""
    connection = http.client.HTTPConnection(host, agent.port, timeout=60, source_address=(source, 0))
    headers = {} if password is None else {"Authorization": basic(agent.user, password)}
    connection.request("GET", path, headers=headers)
    response = connection.getresponse()
    body = response.read()
    connection.close()
    return response.status, response.getheader("Retry-After"), body.decode(errors="replace")


def get(agent, source, password=None, path="/index.html", host="127.0.0.1"):
    """One GET from the given source address; (status, Retry-After or None)."""
    return get_page(agent, source, password, path, host)[:2]


def access_statuses(agent, address):
    """The statuses of the access log's lines for one client address, in order."""
    with open(os.path.join(agent.dir, "log", "access.log")) as f:
        return [int(m.group(1)) for line in f if line.startswith(address + " ")
                for m in [re.search(r'" (\d{3}) ', line)] if m]


def limit_lines(agent):
    return [line for line in agent.log().splitlines() if "failed authentications from" in line]


class LoginLimit(unittest.TestCase):
    def agent(self, **config):
        agent = Agent()
        agent.set_config(**config)
        agent.start()
        self.addCleanup(agent.close)
        return agent

    def test_concurrent_wrong_passwords_get_the_limit_of_401s_then_429_and_the_other_address_is_served(self):
        # A window far longer than the test: nothing here depends on timing.
        agent = self.agent(AuthFailureLimit="3", AuthFailureWindow="3600")
        answers = []

        def guess():
            answers.append(get(agent, ONE, password="wrong"))

        threads = [threading.Thread(target=guess) for _ in range(10)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(120)
        self.assertEqual([401] * 3 + [429] * 7, sorted(status for status, _ in answers))
        for status, retry in answers:
            if status == 429:
                self.assertTrue(1 <= int(retry) <= 3600, retry)
        # Blocked: not even the right password is compared, nor a request
        # without one answered otherwise.
        self.assertEqual(429, get(agent, ONE, password=agent.password)[0])
        self.assertEqual(429, get(agent, ONE)[0])
        # The other address: served, and its own failures count for itself.
        self.assertEqual(200, get(agent, OTHER, password=agent.password)[0])
        self.assertEqual([401, 401], [get(agent, OTHER, password="wrong")[0] for _ in range(2)])
        self.assertEqual(200, get(agent, OTHER, password=agent.password)[0])
        # curl sees the same from each address.
        url = f"http://127.0.0.1:{agent.port}{JSONRPC}"
        body = '{"id":1,"method":"os.version","params":[]}'
        for source, status in [(ONE, "429"), (OTHER, "200")]:
            with self.subTest(source=source):
                result = subprocess.run(["curl", "-s", "-o", "/dev/null", "-D", "-", "-w", "%{http_code}",
                                         "--interface", source, "-u", f"{agent.user}:{agent.password}",
                                         "-d", body, url], capture_output=True, text=True, timeout=60)
                self.assertTrue(result.stdout.endswith(status), result.stdout)
                self.assertEqual(status == "429", "Retry-After: " in result.stdout, result.stdout)
        lines = limit_lines(agent)
        self.assertEqual(1, len(lines), lines)
        self.assertIn(" WARN ", lines[0])
        self.assertIn("3 failed authentications from 127.0.0.1 within ", lines[0])

    def test_ab_from_one_address_gets_exactly_the_limit_of_401s(self):
        agent = self.agent()  # the shipped limit: 10 within 60 s
        result = subprocess.run(["ab", "-n", "200", "-c", "10", "-s", "60", "-B", OTHER, "-A", "admin:wrong",
                                 f"http://127.0.0.1:{agent.port}/index.html"],
                                capture_output=True, text=True, timeout=300)
        self.assertEqual(0, result.returncode, result.stdout + result.stderr)
        statuses = access_statuses(agent, OTHER)
        self.assertEqual(200, len(statuses))
        self.assertEqual(10, statuses.count(401), statuses)
        self.assertEqual(190, statuses.count(429), statuses)
        self.assertEqual(200, get(agent, ONE, password=agent.password)[0])
        self.assertEqual(1, len(limit_lines(agent)))

    def test_a_wrong_old_password_in_a_password_change_counts_as_a_failed_login(self):
        agent = self.agent(AuthFailureLimit="2", AuthFailureWindow="3600")
        for _ in range(2):
            _, text = agent.call("configuration.changeAgentPassword", ["admin", "wrong-old", "n3w-pw"])
            self.assertEqual(101, json.loads(text)["error"]["code"], text)
        self.assertEqual(429, get(agent, ONE, password=agent.password)[0])
        self.assertEqual(200, get(agent, OTHER, password=agent.password)[0])
        self.assertEqual(1, len(limit_lines(agent)))

    def test_the_block_ends_with_its_window(self):
        # 60 s scaled by the harness's time scale (0.05): 3 s.
        agent = self.agent(AuthFailureLimit="2", AuthFailureWindow="60")
        started = time.monotonic()
        self.assertEqual([401, 401], [get(agent, ONE, password="wrong")[0] for _ in range(2)])
        status, retry = get(agent, ONE, password=agent.password)
        if status != 429 and time.monotonic() - started >= 3:
            self.skipTest("the machine took longer than the window for three requests")
        self.assertEqual(429, status)
        self.assertTrue(1 <= int(retry) <= 3, retry)
        time.sleep(int(retry) + 0.2)
        self.assertEqual(200, get(agent, ONE, password=agent.password)[0])
        # A new window: failures are counted from none again.
        self.assertEqual(401, get(agent, ONE, password="wrong")[0])
        self.assertEqual(200, get(agent, ONE, password=agent.password)[0])

    def test_ipv4_mapped_and_ipv6_clients_on_a_dual_stack_socket(self):
        agent = Agent()
        agent.env["KVX_BIND_ADDRESS"] = "::"
        agent.set_config(AuthFailureLimit="1", AuthFailureWindow="3600")
        agent.start()
        self.addCleanup(agent.close)
        self.assertEqual(401, get(agent, ONE, password="wrong")[0])
        self.assertEqual(429, get(agent, ONE, password=agent.password)[0])
        self.assertEqual(200, get(agent, "::1", password=agent.password, host="::1")[0])
        self.assertEqual(401, get(agent, "::1", password="wrong", host="::1")[0])
        self.assertEqual(429, get(agent, "::1", password=agent.password, host="::1")[0])
        # Blocks are logged as a count: the first at once, the second (when
        # it came within a second of it) with the first request a second later.
        time.sleep(1.1)
        self.assertEqual(200, get(agent, OTHER, password=agent.password)[0])
        lines = limit_lines(agent)
        self.assertEqual(2, len(lines), lines)
        self.assertIn(" 1 clients blocked after failed logins, the last: 1 failed authentications from 127.0.0.1 within ",
                      lines[0])
        self.assertIn(" 1 clients blocked after failed logins, the last: 1 failed authentications from ::/64 within ",
                      lines[1])

    def test_a_client_that_logged_in_before_a_spray_that_fills_the_record_logs_in_during_it(self):
        # A client that logged in, with the agent running on, stopped and
        # started again, or killed (the first login is written at once) and
        # started again; then two clients, the second right after the first,
        # and none after them: the agent is killed once the minute since the
        # first's write has passed.
        for restart in ("none", "stop", "kill", "kill after a minute"):
            with self.subTest(restart=restart):
                self.check_a_spray_after_a_login(restart)

    def check_a_spray_after_a_login(self, restart):
        # A record of 8 addresses; a window far longer than the test; every
        # address of the host, IPv4 and IPv6.
        agent = Agent()
        agent.env["KVX_AUTH_RECORD_SIZE"] = "8"
        agent.env["KVX_BIND_ADDRESS"] = "::"
        agent.set_config(AuthFailureLimit="2", AuthFailureWindow="3600")
        agent.start()
        self.addCleanup(agent.close)
        logins = os.path.join(agent.conf, "recent_logins.json")
        known = ["127.0.0.5"] + (["127.0.0.6"] if restart == "kill after a minute" else [])
        for client in known:
            self.assertEqual(200, get(agent, client, password=agent.password)[0])
        if restart == "kill after a minute":
            # No login follows; the agent writes the second within the
            # minute (3 s at the harness's time scale). A minute at scale 1
            # bounds the wait.
            deadline = time.monotonic() + 60
            while len(self.clients_in(logins)) < 2 and time.monotonic() < deadline:
                time.sleep(0.1)
        if restart.startswith("kill"):
            agent.process.kill()
            agent.wait()
        if restart != "none":
            agent.stop()
            agent.start()
            self.assertEqual(0o600, os.stat(logins).st_mode & 0o777)
            self.assertEqual(known[::-1], self.clients_in(logins))
        # The spray: 8 addresses blocked fill the record, two more use up
        # the overflow that all addresses without a place share.
        for i in range(8):
            self.assertEqual([401, 401], [get(agent, f"127.0.1.{i}", password="wrong")[0] for _ in range(2)])
        self.assertEqual([401, 401], [get(agent, f"127.0.2.{i}", password="wrong")[0] for i in range(2)])
        # The client that logged in before is served, and so is the host's
        # own address, IPv4 and IPv6, without a login before; a newcomer,
        # right password or not, is refused with the overflow's page; a
        # blocked address with its own.
        for client in known:
            self.assertEqual(200, get(agent, client, password=agent.password)[0])
        self.assertEqual(200, get(agent, ONE, password=agent.password)[0])
        self.assertEqual(200, get(agent, "::1", password=agent.password, host="::1")[0])
        answers = {
            "newcomer": get_page(agent, "127.0.3.1", password=agent.password),
            "blocked": get_page(agent, "127.0.1.0", password=agent.password),
        }
        texts = {
            "newcomer": "Too Many Requests: many addresses are failing to log in, so clients without a recent valid "
                        "login are refused for the next {} seconds (Retry-After), whatever the password; try again "
                        "after that.",
            "blocked": "Too Many Requests: failed logins from this address are refused for the next {} seconds "
                       "(Retry-After), whatever the password.",
        }
        for who, (status, retry, page) in answers.items():
            with self.subTest(who=who):
                self.assertEqual(429, status)
                self.assertTrue(1 <= int(retry) <= 3600, retry)
                self.assertIn("<P>" + texts[who].format(retry) + "</P>", page)
        self.assertEqual(200, get(agent, known[0], password=agent.password)[0])
        lines = [line for line in agent.log().splitlines() if "more addresses than the record holds" in line]
        self.assertEqual(1, len(lines), lines)
        self.assertIn(" WARN ", lines[0])
        self.assertIn("failed logins from more addresses than the record holds (8): clients without a place on it "
                      "and without a valid login in the last day are refused for the next ", lines[0])
        self.assertNotIn("recent valid logins", agent.log())

    @staticmethod
    def clients_in(logins):
        try:
            with open(logins) as f:
                return [entry["client"] for entry in json.load(f)["recentLogins"]]
        except FileNotFoundError:
            return []

    def test_a_file_of_logins_the_agent_cannot_use_is_told_in_its_log_and_left_as_it_is(self):
        # Read after the logging set-up: the line is in the agent's log, not
        # lost to a logger without a destination. A file over the bound is
        # not read: a read past 2 MiB would fail (in builds with the
        # read-fault switch) and say so instead.
        path = "conf/recent_logins.json"
        cases = {
            "malformed": ("the recent valid logins in " + path + " are malformed (", None),
            "100 MB": ("the recent valid logins in " + path + " take more than 1048576 bytes, more than the set "
                       "ever does; starting with none", "5:2097152:recent_logins.json"),
            "a folder": ("the recent valid logins could not be read from " + path + " (Is a directory); starting "
                         "with none", None),
        }
        for what, (line, fault) in cases.items():
            with self.subTest(what):
                agent = Agent()
                self.addCleanup(agent.close)
                logins = os.path.join(agent.conf, "recent_logins.json")
                if what == "a folder":
                    os.mkdir(logins)
                else:
                    with open(logins, "w") as f:
                        f.write('{"recentLogins": [')
                    if what == "100 MB":
                        os.truncate(logins, 100 << 20)
                if fault:
                    agent.env["KVX_READ_FAULT"] = fault
                before = os.stat(logins)
                agent.start()
                agent.stop()
                told = [l for l in agent.log().splitlines() if "recent valid logins" in l]
                self.assertEqual(1, len(told), told)
                self.assertIn(" WARN ", told[0])
                self.assertIn(line, told[0])
                self.assertNotIn("No appender", agent.output())
                after = os.stat(logins)
                self.assertEqual((before.st_ino, before.st_size, before.st_mtime_ns),
                                 (after.st_ino, after.st_size, after.st_mtime_ns))

if __name__ == "__main__":
    unittest.main()
