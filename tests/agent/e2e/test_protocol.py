"""HTTP framing with the clients people use against the agent: ab with keep-alive
over HTTP and HTTPS, curl's header and range spellings, streamed (chunked)
request bodies from requests and curl, curl's 100-continue wait, and resumed
downloads with If-Range."""
import email.utils
import json
import os
import re
import socket
import subprocess
import tempfile
import time
import unittest

import requests

from agent_harness import Agent, HttpsAgentTest, JSONRPC, basic

CALL = b'{"version":"1.1","id":1,"method":"os.version"}'


def ab(url, user, password, requests_count=2000, extra=()):
    """ab -k posting one JSON-RPC call; returns its report."""
    with tempfile.NamedTemporaryFile(suffix=".json") as body:
        body.write(CALL)
        body.flush()
        result = subprocess.run(["ab", "-n", str(requests_count), "-c", "10", "-k", "-s", "60", "-p", body.name,
                                 "-T", "application/json", "-A", f"{user}:{password}", *extra, url],
                                capture_output=True, text=True, timeout=300)
    return result.stdout + result.stderr


def report_number(report, label):
    match = re.search(r"^" + re.escape(label) + r":\s+(\d+)", report, re.MULTILINE)
    return int(match.group(1)) if match else None


class PlainAgent(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.agent = Agent().start()
        cls.base = f"http://127.0.0.1:{cls.agent.port}"
        cls.auth = (cls.agent.user, cls.agent.password)

    @classmethod
    def tearDownClass(cls):
        cls.agent.close()

    def curl(self, *args, timeout=60):
        return subprocess.run(["curl", "-s", "-u", f"{self.agent.user}:{self.agent.password}", *args],
                              capture_output=True, timeout=timeout)


class KeepAlive(PlainAgent):
    def test_ab_keep_alive_against_json_rpc_has_no_failures(self):
        report = ab(self.base + JSONRPC, *self.auth)
        self.assertEqual(2000, report_number(report, "Complete requests"), report)
        self.assertEqual(0, report_number(report, "Failed requests"), report)
        self.assertIsNone(report_number(report, "Non-2xx responses"), report)
        # Kept connections really carried requests (30 per connection at most).
        self.assertGreater(report_number(report, "Keep-Alive requests"), 1500, report)


class HeaderSpelling(PlainAgent):
    def test_no_blank_after_the_colon(self):
        result = self.curl("-H", "Content-Type:application/json", "-d", CALL.decode(), "-w", "\n%{http_code}",
                           self.base + JSONRPC)
        body, _, status = result.stdout.decode().rpartition("\n")
        self.assertEqual("200", status, result.stdout)
        self.assertIn("result", json.loads(body))

    def test_curl_range_lists_without_blanks_get_both_parts(self):
        data = bytes(range(256)) * 4
        with open(os.path.join(self.agent.htdocs, "ranges.bin"), "wb") as f:
            f.write(data)
        result = self.curl("-r", "0-9,20-29", "-D", "-", self.base + "/ranges.bin")
        head, _, body = result.stdout.partition(b"\r\n\r\n")
        self.assertIn(b" 206 ", head.split(b"\r\n")[0], head)
        self.assertIn(b"multipart/byteranges", head)
        self.assertIn(b"Content-range: bytes 0-9/1024\r\nContent-length: 10\r\n\r\n" + data[0:10], body)
        self.assertIn(b"Content-range: bytes 20-29/1024\r\nContent-length: 10\r\n\r\n" + data[20:30], body)


    def test_curl_overlapping_ranges_never_bring_more_than_the_file(self):
        data = os.urandom(8 << 20)
        with open(os.path.join(self.agent.htdocs, "overlap.bin"), "wb") as f:
            f.write(data)
        for ranges in [",".join(["0-"] * 16), "0-4194303,1000-,-5000000"]:
            with self.subTest(ranges=ranges[:20]):
                result = self.curl("-r", ranges, "-D", "-", self.base + "/overlap.bin")
                head, _, body = result.stdout.partition(b"\r\n\r\n")
                self.assertIn(b" 206 ", head.split(b"\r\n")[0], head)
                self.assertIn(b"\r\nContent-range: bytes 0-8388607/8388608\r\n", head + b"\r\n")
                self.assertEqual(data, body)


class RawHeadBytes(PlainAgent):
    """Bytes no ordinary client sends, through a plain socket: a zero byte or a
    carriage return inside a header line ends the connection with a 400, and
    a request sent behind it is never answered."""

    def exchange(self, request):
        authorization = basic(self.agent.user, self.agent.password).encode()
        behind = b"GET /index.html HTTP/1.1\r\nAuthorization: " + authorization + b"\r\n\r\n"
        with socket.create_connection(("127.0.0.1", self.agent.port), timeout=30) as s:
            s.sendall(request.replace(b"AUTH", authorization) + behind)
            data = b""
            while True:
                piece = s.recv(65536)
                if not piece:
                    return data
                data += piece

    def test_a_zero_byte_or_a_bare_carriage_return_in_a_header_line_is_refused(self):
        head = b"POST " + JSONRPC.encode() + b" HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: AUTH\r\n" \
               b"Connection: keep-alive\r\n"
        chunked = b"%x\r\n" % len(CALL) + CALL + b"\r\n0\r\n\r\n"
        cases = {
            "zero byte in the length": head + b"Content-Length: %d\0, 0\r\n\r\n" % len(CALL) + CALL,
            "zero byte after chunked": head + b"Transfer-Encoding: chunked\0x\r\n\r\n" + chunked,
            "carriage return in a value": head + b"X-Note: a\rb\r\nContent-Length: %d\r\n\r\n" % len(CALL) + CALL,
        }
        for name, request in cases.items():
            with self.subTest(name):
                data = self.exchange(request)
                self.assertTrue(data.startswith(b"HTTP/1.1 400 "), data[:200])
                self.assertEqual(1, data.count(b"HTTP/1.1 "), data[:400])
        # The same requests without the stray bytes are answered, both of them.
        data = self.exchange(head + b"Content-Length: %d\r\n\r\n" % len(CALL) + CALL)
        self.assertTrue(data.startswith(b"HTTP/1.1 200 "), data[:200])
        self.assertEqual(2, data.count(b"HTTP/1.1 200 "), data[:400])


class StreamedBodies(PlainAgent):
    def test_requests_streams_a_json_rpc_call_from_a_generator(self):
        def pieces():
            yield CALL[:10]
            yield CALL[10:]

        response = requests.post(self.base + JSONRPC, data=pieces(), auth=self.auth, timeout=60)
        self.assertEqual("chunked", response.request.headers.get("Transfer-Encoding"))
        self.assertEqual(200, response.status_code, response.text)
        self.assertIn("version", response.json()["result"])

    def test_curl_uploads_from_standard_input(self):
        content = os.urandom(300000)
        self.agent.script({"agtUpdateDriver": {"status": 0, "message": "installed"}})
        result = subprocess.run(["curl", "-s", "-f", "-u", f"{self.agent.user}:{self.agent.password}", "-T", "-",
                                 self.base + "/JSONRPCServiceApp/DriverUpdate/piped.pkg"],
                                input=content, capture_output=True, timeout=60)
        self.assertEqual((0, b"installed"), (result.returncode, result.stdout), result.stderr)
        with open(os.path.join(self.agent.htdocs, "piped.pkg"), "rb") as f:
            self.assertEqual(content, f.read())


class ExpectContinue(PlainAgent):
    def test_curl_sends_a_large_upload_without_waiting_for_its_expect_timeout(self):
        package = os.path.join(self.agent.dir, "firmware.bin")
        with open(package, "wb") as f:
            f.write(os.urandom(3 * 1024 * 1024))
        self.agent.script({"agtUpdateDriver": {"status": 0, "message": "installed"}})
        url = self.base + "/JSONRPCServiceApp/DriverUpdate/firmware.bin"
        # curl waits this long for "100 Continue" before it sends anyway.
        started = time.monotonic()
        result = self.curl("-f", "--expect100-timeout", "30", "-T", package, "-w", "\n%{http_code}", url, timeout=120)
        self.assertLess(time.monotonic() - started, 20)
        self.assertEqual(0, result.returncode, result.stderr)
        with open(os.path.join(self.agent.htdocs, "firmware.bin"), "rb") as f, open(package, "rb") as g:
            self.assertEqual(g.read(), f.read())

        # Refused credentials get their answer at once, before any body.
        started = time.monotonic()
        refused = subprocess.run(["curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "-u", "admin:wrong",
                                  "--expect100-timeout", "30", "-T", package,
                                  self.base + "/JSONRPCServiceApp/DriverUpdate/refused.bin"],
                                 capture_output=True, text=True, timeout=120)
        self.assertLess(time.monotonic() - started, 20)
        self.assertEqual("401", refused.stdout)
        self.assertFalse(os.path.exists(os.path.join(self.agent.htdocs, "refused.bin")))


class ResumedDownloads(PlainAgent):
    def test_if_range_resumes_an_unchanged_file_and_restarts_a_changed_one(self):
        path = os.path.join(self.agent.htdocs, "driver.pkg")
        with open(path, "wb") as f:
            f.write(b"A" * 5000)
        os.utime(path, (1700000000, 1700000000))
        url = self.base + "/driver.pkg"
        first = requests.get(url, auth=self.auth, headers={"Range": "bytes=0-999"}, timeout=60)
        self.assertEqual(206, first.status_code)
        self.assertEqual("application/octet-stream", first.headers.get("Content-Type"))
        validator = first.headers["Last-Modified"]
        self.assertEqual(email.utils.formatdate(1700000000, usegmt=True), validator)

        resumed = requests.get(url, auth=self.auth, headers={"Range": "bytes=1000-", "If-Range": validator},
                               timeout=60)
        self.assertEqual((206, b"A" * 4000), (resumed.status_code, resumed.content))

        with open(path, "wb") as f:
            f.write(b"B" * 6000)
        os.utime(path, (1700000100, 1700000100))
        changed = requests.get(url, auth=self.auth, headers={"Range": "bytes=1000-", "If-Range": validator},
                               timeout=60)
        self.assertEqual((200, b"B" * 6000), (changed.status_code, changed.content))

        tagged = requests.get(url, auth=self.auth, headers={"Range": "bytes=1000-", "If-Range": '"abc"'}, timeout=60)
        self.assertEqual((200, 6000), (tagged.status_code, len(tagged.content)))


class TlsKeepAlive(HttpsAgentTest):

    def test_ab_keep_alive_over_https_has_no_failures(self):
        report = ab(f"https://127.0.0.1:{self.agent.secure_port}{JSONRPC}", self.agent.user, self.agent.password)
        self.assertEqual(2000, report_number(report, "Complete requests"), report)
        self.assertEqual(0, report_number(report, "Failed requests"), report)
        self.assertIsNone(report_number(report, "Non-2xx responses"), report)
        self.assertGreater(report_number(report, "Keep-Alive requests"), 1500, report)


if __name__ == "__main__":
    unittest.main()
