"""The agent's URIs over HTTP, against the real nxmagent process."""
import http.client
import io
import json
import os
import socket
import subprocess
import unittest
import zipfile

from agent_harness import Agent, JSONRPC, USES_RECORDER, basic, read_bytes as kvx_read


def read_text(path):
    return kvx_read(path).decode()


class AgentCase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.agent = Agent().start()

    @classmethod
    def tearDownClass(cls):
        cls.agent.close()


class Authentication(AgentCase):
    @classmethod
    def setUpClass(cls):
        # Wrong passwords on purpose, more than the default limit allows.
        cls.agent = Agent()
        cls.agent.set_config(AuthFailureLimit="0")
        cls.agent.start()

    def test_every_uri_refuses_missing_or_wrong_credentials_with_the_realm_and_a_close(self):
        for path in [JSONRPC, "/NXMWebStart", "/JSONRPCServiceApp/SupportSaveController.do", "/index.html",
                     "/supportsave.zip", "/no-such-file"]:
            for password in [None, "wrong", ""]:
                with self.subTest(path=path, password=password):
                    response, _ = self.agent.request("GET", path, auth=password is not None, password=password)
                    self.assertEqual(401, response.status)
                    self.assertEqual('Basic realm="Agent"', response.getheader("WWW-Authenticate"))
                    self.assertEqual("close", response.getheader("Connection"))

    def test_the_scheme_word_is_not_examined_and_only_the_first_colon_splits(self):
        # The harness's password contains a colon.
        token = basic(self.agent.user, self.agent.password).split(" ", 1)[1]
        for header in ["Basic " + token, "Other " + token]:
            with self.subTest(header=header):
                response, _ = self.agent.request("GET", "/index.html", auth=False, headers={"Authorization": header})
                self.assertEqual(200, response.status)

    def test_a_hand_edit_of_the_password_file_counts_at_the_next_request(self):
        path = os.path.join(self.agent.conf, "agent.passwd")
        with open(path, newline="") as f:
            saved = f.read()
        try:
            with open(path, "w", newline="") as f:
                f.write(saved + "plain:typed-by-hand\r\nempty:\r\n")
            self.assertEqual(200, self.agent.request("GET", "/index.html", user="plain",
                                                     password="typed-by-hand")[0].status)
            # An empty stored value never authenticates, not even an empty password.
            self.assertEqual(401, self.agent.request("GET", "/index.html", user="empty", password="")[0].status)
        finally:
            with open(path, "w", newline="") as f:
                f.write(saved)
        self.assertEqual(401, self.agent.request("GET", "/index.html", user="plain",
                                                 password="typed-by-hand")[0].status)


    def test_files_outside_the_files_path_are_never_served(self):
        secret = read_text(os.path.join(self.agent.conf, "agent.passwd"))
        for path in ["/../conf/agent.passwd", "/%2e%2e/conf/agent.passwd", "/images/../../conf/agent.passwd",
                     "/..%5cconf%5cagent.passwd", "/.hidden"]:
            with self.subTest(path=path):
                response, body = self.agent.request("GET", path)
                self.assertIn(response.status, (400, 404))
                self.assertNotIn(secret.encode(), body)

    def test_an_escaped_zero_byte_in_the_path_is_refused_not_cut(self):
        # Cut at the zero byte, the first would serve index.html as a .txt
        # and the second reach the JSON-RPC handler under another name.
        response, _ = self.agent.request("GET", "/index.html%00.txt")
        self.assertEqual(400, response.status)
        response, _ = self.agent.request("POST", JSONRPC + "%00junk", body='{"id": 1, "method": "os.version"}')
        self.assertEqual(400, response.status)
        url = f"http://127.0.0.1:{self.agent.port}/index.html%00"
        status = subprocess.run(["curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "-u",
                                 f"{self.agent.user}:{self.agent.password}", url],
                                capture_output=True, text=True, timeout=60).stdout
        self.assertEqual("400", status)
        self.assertEqual(200, self.agent.request("GET", "/index.html")[0].status)

    def test_curl_with_and_without_credentials(self):
        url = f"http://127.0.0.1:{self.agent.port}/index.html"
        refused = subprocess.run(["curl", "-s", "-o", "/dev/null", "-D", "-", url], capture_output=True, text=True,
                                 timeout=60).stdout
        self.assertTrue(refused.startswith("HTTP/1.1 401"), refused)
        self.assertIn('WWW-Authenticate: Basic realm="Agent"', refused)
        served = subprocess.run(["curl", "-s", "-f", "-u", f"{self.agent.user}:{self.agent.password}", url],
                                capture_output=True, text=True, timeout=60)
        self.assertEqual(0, served.returncode)
        self.assertIn("<title>Conmira</title>", served.stdout)


class JsonRpc(AgentCase):
    def test_a_body_that_is_not_json_gets_500_and_the_parser_message(self):
        response, text = self.agent.call(None, raw="plain words")
        self.assertEqual(500, response.status)
        self.assertEqual("application/json", response.getheader("Content-type"))
        self.assertTrue(text.startswith(
            "There was an error parsing the JSON text comprising the Procedure Call:\n* Line 1, Column 1\n"), text)

    def test_unknown_and_missing_methods_get_105(self):
        for raw in ['{"id": 7, "method": "no.such"}', '{"id": 7}', '{"id": 7, "method": null}', 'null']:
            with self.subTest(raw=raw):
                response, text = self.agent.call(None, raw=raw)
                self.assertEqual(200, response.status)
                reply = json.loads(text)
                self.assertEqual({"code": 105, "message": "Procedure not found", "name": "JSONRPCError"},
                                 reply["error"])
                self.assertNotIn("result", reply)

    def test_the_id_is_copied_null_kept_and_absent_left_out(self):
        _, text = self.agent.call("system.describe", id=None)
        self.assertIn('"id" : null', text)
        _, text = self.agent.call("system.describe", id=...)
        self.assertNotIn('"id"', text)
        _, text = self.agent.call("system.describe", id={"any": [1, "x"]})
        self.assertEqual({"any": [1, "x"]}, json.loads(text)["id"])

    def test_the_reply_is_written_in_the_styled_layout(self):
        _, text = self.agent.call("no.such", id=3)
        self.assertEqual('{\n   "error" : {\n      "code" : 105,\n      "message" : "Procedure not found",\n'
                         '      "name" : "JSONRPCError"\n   },\n   "id" : 3,\n   "version" : "1.1"\n}\n', text)

    def test_requests_that_are_not_one_call_get_an_answer_and_the_agent_keeps_serving(self):
        for raw in ['[{"method": "os.version"}]', '42', '"text"', 'true', '{"method": 5}',
                    '{"method": "os.version", "version": {}}']:
            with self.subTest(raw=raw):
                response, text = self.agent.call(None, raw=raw)
                self.assertEqual(200, response.status)
                self.assertEqual({"code": 200, "message": "Invalid request", "name": "JSONRPCError"},
                                 json.loads(text)["error"])
        self.assertEqual(200, self.agent.call("os.version")[0].status)

    def test_comments_are_accepted(self):
        _, text = self.agent.call(None, raw='/* block */ {"id": 1, // line\n "method": "os.version"}')
        self.assertEqual(1, json.loads(text)["id"])

    def test_system_describe_lists_the_registered_names_in_byte_order(self):
        _, text = self.agent.call("system.describe", params=["ignored"])
        procs = json.loads(text)["result"]["procs"]
        names = [p["name"] for p in procs]
        self.assertEqual(sorted(names, key=lambda n: n.encode()), names)
        self.assertIn("system.describe", names)
        self.assertTrue(all(p["idempotent"] is False for p in procs))
        self.assertTrue({"os.version", "system.changePassword", "system.describe"} <= set(names))

    def test_os_version_is_the_first_line_of_proc_version(self):
        _, text = self.agent.call("os.version")
        self.assertEqual(kvx_read("/proc/version").decode().splitlines()[0], json.loads(text)["result"]["version"])

    def test_get_and_empty_post_get_the_500_page_and_other_methods_400(self):
        response, body = self.agent.request("GET", JSONRPC)
        self.assertEqual(500, response.status)
        self.assertIn(b"<H1>Error 500</H1>", body)
        self.assertEqual(500, self.agent.request("POST", JSONRPC, body="")[0].status)
        self.assertEqual(400, self.agent.request("DELETE", JSONRPC)[0].status)

    def test_an_oversized_body_is_refused_before_it_is_read(self):
        connection = http.client.HTTPConnection("127.0.0.1", self.agent.port, timeout=30)
        connection.putrequest("POST", JSONRPC)
        connection.putheader("Authorization", basic(self.agent.user, self.agent.password))
        connection.putheader("Content-Length", str(5 * 1024 * 1024))
        connection.endheaders()
        self.assertEqual(400, connection.getresponse().status)
        connection.close()

    def test_a_body_of_more_values_than_any_call_takes_is_refused_as_unparsable(self):
        # Two million numbers in 4 MiB of valid JSON: refused before a tree is built.
        head = '{"method":"configuration.deleteVPort","params":["10:00:00:0c:7e:a1:04:70",['
        count = (4 * 1024 * 1024 - len(head) - 3 + 1) // 2
        body = head + ",".join(["1"] * count) + "]]}"
        response, text = self.agent.call("", raw=body)
        self.assertEqual(500, response.status)
        self.assertTrue(text.startswith("There was an error parsing the JSON text comprising the Procedure Call:\n"
                                        "* Line 1, Column "), text[:300])
        self.assertIn("More than 100000 values", text)
        self.assertEqual(200, self.agent.call("system.describe")[0].status)

    def test_the_endpoint_with_a_trailing_slash_is_a_file_request(self):
        # The file handler answers: POST is not a file method. (No body: a
        # refused request's unread body would reset the connection.)
        self.assertEqual(405, self.agent.request("POST", JSONRPC + "/", body="")[0].status)

    def test_parameter_type_errors_come_back_as_jsonrpc_error_200(self):
        _, text = self.agent.call("system.changePassword", params=[5, "x"])
        self.assertEqual({"code": 200, "message": "Type is not convertible to string", "name": "JSONRPCError"},
                         json.loads(text)["error"])


class LaunchDocument(AgentCase):
    def expected(self, host, port, user, password, scheme="http"):
        return (
            '<?xml version="1.0" encoding="UTF-8"?>\n'
            f'<jnlp spec="1.0+" codebase="{scheme}://{host}:{port}/NXMWebStart">\n'
            "<information>\n<title>Conmira</title>\n<vendor>Corvane</vendor>\n<description>Conmira</description>\n"
            '<homepage href="https://www.corvane.com/products/conmira"/>\n'
            '<description kind="short">Conmira</description>\n<icon href="images/CorvaneIconLg.gif"/>\n'
            '<offline-allowed/><shortcut online="false"><menu submenu="Corvane"/></shortcut></information>\n'
            "<security>\n<all-permissions/>\n</security><resources>\n"
            '<jar href="hbamgmt-app-client.jar"/>\n<jar href="nxm-dependencies.jar"/>\n'
            '<j2se version="1.6+" href="https://java.com/download/" initial-heap-size="32m" max-heap-size="128m"/>\n'
            "</resources>\n"
            '<application-desc main-class="com.corvane.hba.gui.HBAApplication">\n'
            f"<argument>{host}</argument>\n<argument>{port}</argument>\n"
            f"<argument>{user}</argument>\n<argument>{password}</argument>\n"
            "</application-desc>\n</jnlp>\n")

    def test_the_document_escapes_every_value_and_points_back_at_the_host(self):
        cases = [
            ("/NXMWebStart?agentUser=ops&agentPasswd=a%3Cb%26c%22d", {"Host": "console.example:8443"},
             ("console.example", "8443", "ops", "a&lt;b&amp;c&quot;d")),
            ("/NXMWebStart?agentPasswd=pw", {"Host": "console.example"},
             ("console.example", str(self.agent.port), "admin", "pw")),
            ("/NXMWebStart?agentUser=%3C/argument%3E%3Cx%3E", {"Host": "[::1]:99"},
             ("[::1]", "99", "&lt;/argument&gt;&lt;x&gt;", "")),
            # The port as the number the Host header names.
            ("/NXMWebStart?agentPasswd=pw", {"Host": "console.example:0080"},
             ("console.example", "80", "admin", "pw")),
        ]
        for path, headers, values in cases:
            with self.subTest(path=path):
                response, body = self.agent.request("GET", path, headers=headers)
                self.assertEqual(200, response.status)
                self.assertEqual("application/x-java-jnlp-file", response.getheader("Content-type"))
                self.assertEqual("no-store", response.getheader("Cache-Control"))
                self.assertEqual(self.expected(*values), body.decode())

    def test_without_a_host_header_the_document_names_the_address_the_client_reached(self):
        with socket.create_connection(("127.0.0.1", self.agent.port)) as s:
            s.sendall(b"GET /NXMWebStart?agentPasswd=p HTTP/1.0\r\nAuthorization: " +
                      basic(self.agent.user, self.agent.password).encode() + b"\r\n\r\n")
            s.settimeout(30)
            reply = b""
            while chunk := s.recv(65536):
                reply += chunk
        body = reply.split(b"\r\n\r\n", 1)[1].decode()
        self.assertEqual(self.expected("127.0.0.1", str(self.agent.port), "admin", "p"), body)

    def test_a_form_body_carries_the_parameters_and_head_gets_no_body(self):
        response, body = self.agent.request("POST", "/NXMWebStart", body="agentUser=u1&agentPasswd=p1",
                                            headers={"Host": "h:1"})
        self.assertEqual(self.expected("h", "1", "u1", "p1"), body.decode())
        response, body = self.agent.request("HEAD", "/NXMWebStart?agentPasswd=p1")
        self.assertEqual(200, response.status)
        self.assertEqual(b"", body)
        self.assertEqual(400, self.agent.request("PUT", "/NXMWebStart", body="")[0].status)

    def test_the_password_in_the_query_stays_out_of_the_access_log(self):
        self.agent.request("GET", "/NXMWebStart?agentPasswd=TopSecret42")
        log = kvx_read(os.path.join(self.agent.dir, "log", "access.log")).decode()
        self.assertIn("agentPasswd=***", log)
        self.assertNotIn("TopSecret42", log)


class Uploads(AgentCase):
    def files(self):
        return sorted(os.listdir(self.agent.htdocs))

    def test_a_driver_upload_arrives_unchanged_private_and_goes_to_the_library(self):
        content = bytes(range(256)) * 300 + b"end"
        self.agent.script({"agtUpdateDriver": {"status": 0, "message": "installed"}})
        response, body = self.agent.request("PUT", "/JSONRPCServiceApp/DriverUpdate/drv%20(1).pkg", body=content)
        self.assertEqual(200, response.status)
        self.assertEqual(b"installed", body)
        self.assertIsNone(response.getheader("Content-type"))
        stored = os.path.join(self.agent.htdocs, "drv (1).pkg")
        self.assertEqual(content, kvx_read(stored))
        self.assertEqual(0o600, os.stat(stored).st_mode & 0o777)
        if USES_RECORDER:
            self.assertEqual(os.path.realpath(stored),
                             os.path.realpath(self.agent.calls("agtUpdateDriver")[-1]["args"]["path"]))

    def test_a_curl_upload_into_a_sub_folder(self):
        os.makedirs(os.path.join(self.agent.htdocs, "drivers"), exist_ok=True)
        package = os.path.join(self.agent.dir, "package.bin")
        with open(package, "wb") as f:
            f.write(os.urandom(100000))
        self.agent.script({})
        result = subprocess.run(["curl", "-s", "-f", "-u", f"{self.agent.user}:{self.agent.password}", "-T", package,
                                 f"http://127.0.0.1:{self.agent.port}/JSONRPCServiceApp/DriverUpdate/drivers/p.bin"],
                                capture_output=True, timeout=60)
        self.assertEqual(0, result.returncode, result.stderr)
        stored = os.path.join(self.agent.htdocs, "drivers", "p.bin")
        self.assertEqual(kvx_read(package), kvx_read(stored))
        self.assertEqual(0o600, os.stat(stored).st_mode & 0o777)

    def test_a_failed_driver_update_is_500_with_the_library_message(self):
        self.agent.script({"agtUpdateDriver": {"status": -2, "message": "could not start"}})
        response, body = self.agent.request("PUT", "/JSONRPCServiceApp/DriverUpdate/bad.pkg", body=b"x")
        self.assertEqual((500, b"could not start"), (response.status, body))

    def test_names_that_leave_the_files_path_or_hide_are_refused_and_nothing_is_written(self):
        before = self.files()
        conf_before = sorted(os.listdir(self.agent.conf))
        for name in ["images/../../conf/agent.passwd", "../conf/x", ".hidden", "a/.b", "", "sub//x", "a;b",
                     "x%0Ay", "..%2fconf%2fagent.passwd", "a\\..\\..\\conf\\x"]:
            with self.subTest(name=name):
                try:
                    status = self.agent.request("PUT", "/JSONRPCServiceApp/DriverUpdate/" + name, body=b"evil")[0].status
                except ConnectionResetError:
                    status = None  # refused before the body was read
                self.assertIn(status, (400, 404, None))
        self.assertEqual(before, self.files())
        self.assertEqual(conf_before, sorted(os.listdir(self.agent.conf)))

    def test_a_bad_or_missing_length_is_400(self):
        for length in ["abc", "-1", "1 0"]:
            with self.subTest(length=length):
                connection = http.client.HTTPConnection("127.0.0.1", self.agent.port, timeout=30)
                connection.putrequest("PUT", "/JSONRPCServiceApp/DriverUpdate/len.pkg")
                connection.putheader("Authorization", basic(self.agent.user, self.agent.password))
                connection.putheader("Content-Length", length)
                connection.endheaders()
                self.assertEqual(400, connection.getresponse().status)
                connection.close()
        self.assertNotIn("len.pkg", self.files())

    def test_a_client_that_stops_sending_leaves_no_file(self):
        self.agent.stop()
        self.agent.set_config(TimeOut="1")
        self.agent.env["KVX_TIME_SCALE"] = "0.5"
        self.agent.start()
        try:
            with socket.create_connection(("127.0.0.1", self.agent.port)) as s:
                s.sendall(b"PUT /JSONRPCServiceApp/DriverUpdate/cut.pkg HTTP/1.1\r\nAuthorization: " +
                          basic(self.agent.user, self.agent.password).encode() +
                          b"\r\nContent-Length: 100000\r\n\r\n" + b"x" * 5000)
                s.settimeout(30)
                reply = s.recv(4096)
            self.assertTrue(reply.startswith(b"HTTP/1.1 400"), reply)
            self.assertEqual([], [f for f in self.files() if "cut" in f])
        finally:
            self.agent.stop()
            self.agent.set_config(TimeOut="600")
            self.agent.env["KVX_TIME_SCALE"] = "0.05"
            self.agent.start()

    @unittest.skipUnless(USES_RECORDER, "needs the recording library")
    def test_boot_images_go_to_each_named_adapter_and_failures_are_listed(self):
        wwn1, wwn2 = "10:00:00:00:C9:00:00:01", "10:00:00:00:C9:00:00:02"
        self.agent.script({"hba_flashUpgrade": {"unknown": [wwn1]}})
        response, body = self.agent.request(
            "PUT", f"/JSONRPCServiceApp/EfiUpload/boot.img?AdapterWWN1={wwn1}&AdapterWWN2={wwn2}", body=b"image")
        self.assertEqual(500, response.status)
        self.assertEqual(f"Unable to find the Adapter {wwn1}|".encode(), body)
        calls = self.agent.calls("hba_flashUpgrade")[-2:]
        self.assertEqual([wwn1, wwn2], [c["args"]["adapterId"] for c in calls])
        self.assertEqual([0, 0], [c["args"]["mode"] for c in calls])
        response, body = self.agent.request("PUT", "/JSONRPCServiceApp/EfiUpload/boot.img", body=b"image")
        self.assertEqual((200, b""), (response.status, body))


class CrossSiteRequests(AgentCase):
    SUPPORT_SAVE = "/JSONRPCServiceApp/SupportSaveController.do"
    UPLOAD = "/JSONRPCServiceApp/DriverUpdate/cross-site.pkg"

    def test_a_page_of_another_site_cannot_change_the_password(self):
        # What a form on any web page can send: no preflight, the browser's
        # stored credentials attached.
        path = os.path.join(self.agent.conf, "agent.passwd")
        before = kvx_read(path)
        body = json.dumps({"id": 1, "method": "system.changePassword", "params": [self.agent.user, "pwned"]})
        response, _ = self.agent.request("POST", JSONRPC, body=body, headers={
            "Origin": "http://evil.example", "Content-Type": "text/plain"})
        self.assertEqual(403, response.status)
        self.assertEqual(before, kvx_read(path))

    def test_only_the_agents_own_scheme_host_and_port_may_post(self):
        port = self.agent.port
        own = f"127.0.0.1:{port}"
        cases = [
            # (method, path, Origin, Host, expected status)
            ("POST", JSONRPC, f"http://{own}", own, 200),
            ("POST", JSONRPC, f"HTTP://LocalHost:{port}", f"localhost:{port}", 200),
            ("POST", JSONRPC, f"http://[::1]:{port}", f"[::1]:{port}", 200),
            ("POST", JSONRPC, "http://agent.example", "agent.example", 200),
            ("POST", JSONRPC, "http://agent.example:80", "agent.example", 200),
            ("POST", JSONRPC, f"http://agent.example:{port}", "agent.example", 200),
            ("POST", JSONRPC, "http://evil.example", own, 403),
            ("POST", JSONRPC, f"http://evil.example:{port}", own, 403),
            ("POST", JSONRPC, f"https://{own}", own, 403),
            ("POST", JSONRPC, "http://127.0.0.1", own, 403),
            ("POST", JSONRPC, f"http://{own}0", own, 403),
            ("POST", JSONRPC, "null", own, 403),
            ("POST", JSONRPC, "", own, 403),
            ("POST", JSONRPC, f"http://127.0.0.1:{port}/", own, 403),
            ("POST", JSONRPC, "http://agent.example:8080", "agent.example", 403),
            ("POST", JSONRPC, f"http://127.0.0.1.evil.example:{port}", own, 403),
            ("POST", self.SUPPORT_SAVE, "http://evil.example", own, 403),
            ("POST", self.SUPPORT_SAVE, f"http://{own}", own, 405),
            ("PUT", self.UPLOAD, "http://evil.example", own, 403),
            # Reading is not acting: only POST and PUT are refused.
            ("GET", "/index.html", "http://evil.example", own, 200),
            ("POST", "/NXMWebStart", "http://evil.example", own, 200),
        ]
        call = json.dumps({"id": 1, "method": "system.describe"})
        for method, path, origin, host, status in cases:
            with self.subTest(method=method, path=path, origin=origin, host=host):
                before = len(self.agent.calls("agtUpdateDriver"))
                # An empty upload: the refusal leaves no body unread.
                body = "" if method == "PUT" else call if path == JSONRPC else ""
                response, data = self.agent.request(method, path, body=body,
                                                     headers={"Origin": origin, "Host": host})
                self.assertEqual(status, response.status, data[:200])
                if status == 403:
                    self.assertNotIn(b"procs", data)
                    self.assertNotIn("cross-site.pkg", os.listdir(self.agent.htdocs))
                    self.assertEqual(before, len(self.agent.calls("agtUpdateDriver")))

    def test_requests_without_origin_are_unchanged(self):
        response, text = self.agent.call("system.describe")
        self.assertEqual(200, response.status)
        self.assertIn("procs", text)
        response, _ = self.agent.request("PUT", self.UPLOAD, body="pkg")
        self.assertEqual(200, response.status)
        os.unlink(os.path.join(self.agent.htdocs, "cross-site.pkg"))


class SupportSave(AgentCase):
    def test_a_download_is_a_zip_archive(self):
        response, body = self.agent.request("GET", "/JSONRPCServiceApp/SupportSaveController.do")
        self.assertEqual(200, response.status)
        with zipfile.ZipFile(io.BytesIO(body)) as archive:
            self.assertIsNone(archive.testzip())
            self.assertTrue(archive.namelist())

    def test_other_methods_are_refused_without_making_an_archive(self):
        before = len(self.agent.calls("create_support_save_file"))
        response, _ = self.agent.request("POST", "/JSONRPCServiceApp/SupportSaveController.do", body="")
        self.assertEqual(405, response.status)
        self.assertEqual("GET, HEAD", response.getheader("Allow"))
        if USES_RECORDER:
            self.assertEqual(before, len(self.agent.calls("create_support_save_file")))

    @unittest.skipUnless(USES_RECORDER, "needs the recording library")
    def test_a_failed_collection_is_500(self):
        self.agent.script({"create_support_save_file": {"status": -5}})
        self.assertEqual(500, self.agent.request("GET", "/JSONRPCServiceApp/SupportSaveController.do")[0].status)
        self.agent.script({})


class Passwords(AgentCase):
    def test_change_password_acts_only_on_the_callers_own_account(self):
        self.agent.stop()
        self.assertEqual(0, self.agent.set_password("other", "other-pw").returncode)
        self.agent.start()
        path = os.path.join(self.agent.conf, "agent.passwd")
        before = kvx_read(path)
        for params in [["other", "taken-over"], ["newuser", "pw"], [self.agent.user, ""]]:
            with self.subTest(params=params):
                _, text = self.agent.call("system.changePassword", params=params)
                self.assertIn("USERDEFINEDError", text)
                self.assertEqual(before, kvx_read(path))
        _, text = self.agent.call("system.changePassword", params=[self.agent.user, "brand:new"])
        self.assertEqual(None, json.loads(text)["result"])
        old = self.agent.password
        self.agent.password = "brand:new"
        try:
            self.assertEqual(200, self.agent.request("GET", "/index.html")[0].status)
            self.assertEqual(401, self.agent.request("GET", "/index.html", password=old)[0].status)
            self.assertEqual(200, self.agent.request("GET", "/index.html", user="other", password="other-pw")[0].status)
        finally:
            self.agent.call("system.changePassword", params=[self.agent.user, old])
            self.agent.password = old
        self.assertEqual(0o600, os.stat(path).st_mode & 0o777)

    def test_a_change_of_the_password_the_first_run_left_in_a_file_removes_that_file(self):
        note = os.path.join(self.agent.conf, "initial-password.txt")
        old = self.agent.password
        changes = [("system.changePassword", lambda new: [self.agent.user, new]),
                   ("configuration.changeAgentPassword", lambda new: [self.agent.user, self.agent.password, new])]
        try:
            for method, params in changes:
                with self.subTest(method=method):
                    with open(note, "w") as f:
                        f.write(f"Console user: admin   password: {self.agent.password}\n")
                    # Refused: stored nothing, so the file stays.
                    _, text = self.agent.call(method, params=params(""))
                    self.assertIn("USERDEFINEDError", text)
                    self.assertTrue(os.path.exists(note))
                    new = self.agent.password + "+"
                    _, text = self.agent.call(method, params=params(new))
                    self.assertEqual(None, json.loads(text)["result"], text)
                    self.agent.password = new
                    self.assertFalse(os.path.exists(note))
                    self.assertIn("Removed conf/initial-password.txt: the password it held for admin is no longer "
                                  "valid.", self.agent.log())
        finally:
            self.agent.call("system.changePassword", params=[self.agent.user, old])
            self.agent.password = old


if __name__ == "__main__":
    unittest.main()
