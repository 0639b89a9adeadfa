"""Start-up and every stop path of the running agent, the single-instance
guard, the service stand-in and TLS."""
import io
import json
import os
import random
import signal
import socket
import ssl
import subprocess
import threading
import time
import unittest
import zipfile
import http.client

from agent_harness import Agent, HttpsAgentTest, RECORDER_DIR, USES_RECORDER, basic, free_port, stored_matches

STOP_LINE = "Stopping nxmagent. Version = 3.0.0.0  ."
REAL_LIBRARY = os.path.join(RECORDER_DIR, "libdkvxl.so")


class Stopping(unittest.TestCase):
    def setUp(self):
        self.agent = Agent()

    def tearDown(self):
        self.agent.close()

    def test_term_and_int_stop_cleanly_with_the_stop_line(self):
        for number, event in [(signal.SIGTERM, 6), (signal.SIGINT, 0)]:
            with self.subTest(signal=number):
                self.agent.start()
                self.agent.signal(number)
                self.assertEqual(0, self.agent.wait())
                self.assertIn(f"Signal {event} received. Exiting...", self.agent.output())
                self.assertIn("Stopping nxmagent. Version = 3.0.0.0  .", self.agent.log())
                self.agent.stop()
        if USES_RECORDER:
            exports = [c["export"] for c in self.agent.calls() if c["export"].endswith("_hba_lib")]
            self.assertEqual(["init_hba_lib", "free_hba_lib"] * 2, exports)

    @unittest.skipUnless(USES_RECORDER, "needs the recording library")
    def test_a_request_in_flight_finishes_before_the_library_is_released(self):
        self.agent.env["KVX_TIME_SCALE"] = "0.5"  # 2.5 s for requests in flight
        self.agent.start()
        self.agent.script({"create_support_save_file": {"delayMs": 600}})
        result = {}

        def download():
            result["reply"] = self.agent.request("GET", "/JSONRPCServiceApp/SupportSaveController.do")

        thread = threading.Thread(target=download)
        thread.start()
        deadline = time.time() + 20
        while not self.agent.calls("create_support_save_file") and time.time() < deadline:
            time.sleep(0.01)
        self.agent.signal(signal.SIGTERM)
        thread.join(30)
        self.assertEqual(0, self.agent.wait())
        self.assertEqual(200, result["reply"][0].status)
        order = [c["export"] + ("+done" if c.get("args", {}).get("finished") else "") for c in self.agent.calls()]
        self.assertLess(order.index("create_support_save_file+done"), order.index("free_hba_lib"))

    def test_a_signal_during_start_up_ends_the_program_with_1_before_the_library_starts(self):
        self.agent.env["KVX_TIME_SCALE"] = "1"  # the bind retries wait 2 s each
        with socket.socket() as busy:
            busy.bind(("127.0.0.1", self.agent.port))
            busy.listen(1)
            self.agent.start(wait=False)
            deadline = time.time() + 30
            while "Retrying" not in self.agent.output() and time.time() < deadline:
                time.sleep(0.02)
            self.agent.signal(signal.SIGTERM)
            self.assertEqual(1, self.agent.wait())
        self.assertIn(f"Signal {signal.SIGTERM.value} received. Exiting...\n\n", self.agent.output())
        self.assertEqual([], self.agent.calls())

    def test_a_port_in_use_ends_start_up_with_1_and_its_message_and_frees_what_it_read(self):
        with socket.socket() as busy:
            busy.bind(("127.0.0.1", self.agent.port))
            busy.listen(1)
            self.agent.start(wait=False)
            self.assertEqual(1, self.agent.wait(timeout=60), self.agent.output())
        self.assertIn(f"Can't bind to port {self.agent.port} (errno=98).\n\n", self.agent.output())
        self.assertNotIn("LeakSanitizer", self.agent.output())
        self.assertEqual([], self.agent.calls())

    @unittest.skipUnless(USES_RECORDER, "needs the recording library")
    def test_support_saves_run_one_at_a_time_from_creation_to_sending(self):
        self.agent.start()
        self.agent.script({"create_support_save_file": {"delayMs": 200}})
        replies = []

        def download():
            replies.append(self.agent.request("GET", "/JSONRPCServiceApp/SupportSaveController.do"))

        threads = [threading.Thread(target=download) for _ in range(3)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(60)
        for response, body in replies:
            self.assertEqual(200, response.status)
            with zipfile.ZipFile(io.BytesIO(body)) as archive:
                self.assertIsNone(archive.testzip())
        marks = ["done" if c.get("args", {}).get("finished") else "start"
                 for c in self.agent.calls("create_support_save_file")]
        self.assertEqual(["start", "done"] * 3, marks)

    def test_a_second_instance_warns_and_leaves_the_first_running(self):
        self.agent.start()
        other = dict(self.agent.env)
        other["KVX_RECORDER_LOG"] = os.path.join(self.agent.dir, "second.log")
        conf = os.path.join(self.agent.conf, "second.conf")
        with open(os.path.join(self.agent.conf, "orvex.conf")) as f:
            text = f.read()
        with open(conf, "w") as f:
            f.write(text.replace(f"Port {self.agent.port}", f"Port {free_port()}"))
        result = subprocess.run([self.agent.program, "-c", conf], cwd=self.agent.bin, env=other, text=True,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
        self.assertEqual(0, result.returncode)
        self.assertIn("\nWARNING: Found another instance of Agent running. Exiting current instance..\n",
                      result.stdout)
        self.assertFalse(os.path.exists(other["KVX_RECORDER_LOG"]))
        self.assertEqual(200, self.agent.request("GET", "/index.html")[0].status)

    def test_the_configuration_may_come_from_a_pipe_of_bounded_size(self):
        # "nxmagent -c <(...)": bash names the pipe /dev/fd/63.
        conf = os.path.join(self.agent.conf, "orvex.conf")
        self.agent.start(command=["bash", "-c", 'exec "$0" -c <(cat "$1")', self.agent.program, conf])
        self.assertEqual(200, self.agent.request("GET", "/index.html")[0].status)
        self.agent.stop()
        too_long = 'cat "$1"; head -c 1048576 /dev/zero | tr "\\0" "#"'
        self.agent.start(command=["bash", "-c", f'exec "$0" -c <({too_long})', self.agent.program, conf],
                         wait=False)
        self.assertEqual(1, self.agent.wait(timeout=60))
        self.assertRegex(self.agent.output(), r"Can't read the file /dev/fd/\d+: File too large\n")
        self.assertNotIn("Server is running", self.agent.output())

    def test_kill_during_password_changes_leaves_a_file_with_the_old_or_the_new_password(self):
        passwords = ["first:pw", "second:pw"]
        for round in range(6):
            with self.subTest(round=round):
                self.agent.start()
                stop = threading.Event()

                def change():
                    i = 0
                    while not stop.is_set():
                        try:
                            current = self.agent.password
                            new = passwords[i % 2]
                            _, text = self.agent.call("system.changePassword", params=["admin", new],
                                                      password=current)
                            if "error" not in json.loads(text):
                                self.agent.password = new
                        except Exception:
                            pass
                        i += 1

                thread = threading.Thread(target=change)
                thread.start()
                time.sleep(random.uniform(0.05, 0.4))
                self.agent.process.kill()
                self.agent.wait()
                stop.set()
                thread.join(30)
                self.agent.stop()
                value = self.agent.passwd_entries()["admin"]
                matching = [p for p in passwords + ["s3cret:pw"] if stored_matches(value, p)]
                self.assertEqual(1, len(matching), value)
                self.agent.password = matching[0]

    def test_start_up_deletes_the_temporaries_a_killed_run_left_and_nothing_else(self):
        stale = [".agent.passwd.Ab12Cd", ".log4j.properties.x1Y2z3", ".orvex.conf.QQ00qq",
                 ".recent_logins.json.r3C3nt"]
        kept = [".agent.passwd.Ab12C", ".agent.passwd.Ab12Cde", ".agent.passwd.Ab-2Cd", "agent.passwd.Ab12Cd",
                ".agent.passwdXAb12Cd", ".other.file.Ab12Cd", "notes.txt"]
        for name in stale + kept:
            with open(os.path.join(self.agent.conf, name), "w") as f:
                f.write("admin:$crvn1$old$hash\r\n")
        # Unfinished uploads and support-save archives in the files folder,
        # beside what was uploaded or saved.
        stale_uploads = [".upload-fw.pkg.Ab12Cd", ".upload-a.b.c.zz99ZZ", "supportsave.zip.tmp.4242.1",
                         "supportsave.zip.tmp.1.17"]
        kept_uploads = [".upload-fw.pkg.Ab12C", ".upload-fw.pkg", "fw.pkg", ".uploadfw.pkg.Ab12Cd", "supportsave.zip",
                        "supportsave.zip.tmp.4242", "supportsave.zip.tmp.4242.", "supportsave.zip.tmp..1",
                        "supportsave.zip.tmp.42a.1", "supportsave.zip.tmp.4242.1x", "other.zip.tmp.4242.1",
                        "xsupportsave.zip.tmp.4242.1"]
        for name in stale_uploads + kept_uploads:
            with open(os.path.join(self.agent.htdocs, name), "w") as f:
                f.write("part of a package")
        self.agent.start()
        names = os.listdir(self.agent.conf)
        for name in stale:
            self.assertNotIn(name, names)
        for name in kept + ["agent.passwd", "log4j.properties", "orvex.conf"]:
            self.assertIn(name, names)
        files = os.listdir(self.agent.htdocs)
        for name in stale_uploads:
            self.assertNotIn(name, files)
        for name in kept_uploads:
            self.assertIn(name, files)

    def test_service_mode(self):
        result = self.agent.run("-d", timeout=60)
        self.assertEqual(255, result.returncode)
        self.assertIn("\nError: the service nxmagent is not installed\n", result.stdout)
        with open(self.agent.env["KVX_EXIT_CODE_FILE"]) as f:
            self.assertEqual(str(2**32 - 1), f.read())
        if USES_RECORDER:
            self.assertEqual(["init_hba_lib", "free_hba_lib"],
                             [c["export"] for c in self.agent.calls() if c["export"].endswith("_hba_lib")])
        self.assertEqual(0, self.agent.run("-i").returncode)
        self.agent.start("-d", wait=False)
        self.agent.wait_listening(port=self.agent.port)
        self.assertNotIn("Press Ctrl+C", self.agent.output())
        self.assertEqual(200, self.agent.request("GET", "/index.html")[0].status)
        self.agent.signal(signal.SIGTERM)
        self.assertEqual(0, self.agent.wait())
        self.assertIn(STOP_LINE, self.agent.log())
        with open(os.path.join(self.agent.dir, "platform", "debug.log")) as f:
            debug = f.read()
        for text in ["serviceMain", "shutdown service"]:
            self.assertIn(text, debug)


class Logging(unittest.TestCase):
    @unittest.skipUnless(os.path.exists(REAL_LIBRARY), "needs the adapter library")
    def test_without_a_logging_configuration_each_console_line_is_printed_once(self):
        agent = Agent(library=REAL_LIBRARY)
        try:
            os.unlink(os.path.join(agent.conf, "log4j.properties"))
            agent.start()
            self.assertEqual(200, agent.call("discovery.getGlobalInfo", [])[0].status)
            agent.stop()
            lines = [l for l in agent.output().splitlines() if " - " in l]
            self.assertTrue(any("Starting nxmagent" in l for l in lines), agent.output())
            repeated = [l for l in lines if lines.count(l) > 1]
            self.assertEqual([], repeated)
        finally:
            agent.close()


class Tls(HttpsAgentTest):

    def test_only_tls_1_2_and_1_3_are_spoken(self):
        for version, accepted in [("-tls1_2", True), ("-tls1_3", True), ("-tls1_1", False), ("-tls1", False)]:
            with self.subTest(version=version):
                result = subprocess.run(["openssl", "s_client", "-connect", f"127.0.0.1:{self.agent.secure_port}",
                                         version, "-brief"], input="", text=True, capture_output=True, timeout=60)
                self.assertEqual(accepted, "Protocol version:" in result.stderr, result.stderr)

    def test_json_rpc_and_the_launch_document_over_https(self):
        context = ssl.create_default_context()
        context.check_hostname = False
        context.verify_mode = ssl.CERT_NONE
        connection = http.client.HTTPSConnection("127.0.0.1", self.agent.secure_port, context=context, timeout=60)
        headers = {"Authorization": basic(self.agent.user, self.agent.password)}
        connection.request("POST", "/JSONRPCServiceApp/JSON-RPC", body='{"id":1,"method":"os.version"}',
                           headers=headers)
        self.assertIn("result", json.loads(connection.getresponse().read()))
        connection.close()
        connection = http.client.HTTPSConnection("127.0.0.1", self.agent.secure_port, context=context, timeout=60)
        connection.request("GET", "/NXMWebStart?agentPasswd=x", headers=headers)
        body = connection.getresponse().read().decode()
        self.assertIn(f'codebase="https://127.0.0.1:{self.agent.secure_port}/NXMWebStart"', body)
        connection.close()
        self.assertNotIn("SecureServer is off", self.agent.log())

    def test_plain_http_logs_one_warning(self):
        agent = Agent().start()
        try:
            self.assertEqual(1, agent.log().count("WARN") )
            self.assertIn("SecureServer is off", agent.log())
        finally:
            agent.close()


if __name__ == "__main__":
    unittest.main()
