"""The agent's web server at its limits, through real clients: refusals that
end the connection while the client still sends its body, and uploads (how
many at once, how large, how slow, how much space they leave)."""
import http.client
import os
import socket
import ssl
import sys
import threading
import time
import unittest
import warnings

import requests

from agent_harness import Agent, JSONRPC, basic

UPLOAD = "/JSONRPCServiceApp/DriverUpdate/"


def upload_head(agent, name, length):
    return (f"PUT {UPLOAD}{name} HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: "
            f"{basic(agent.user, agent.password)}\r\nContent-Length: {length}\r\n\r\n").encode()


def reply_of(sock, timeout):
    """What the server sent until it ended the connection or the time passed."""
    sock.settimeout(timeout)
    data = b""
    try:
        while True:
            chunk = sock.recv(65536)
            if not chunk:
                return data, True
            data += chunk
    except socket.timeout:
        return data, False
    except OSError:
        return data, True


class Trickle:
    """Bodies sent a few bytes at a time on the given sockets until stopped."""

    def __init__(self, sockets, piece, pause):
        self.sockets, self.piece, self.pause = list(sockets), piece, pause
        self.stopped = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while not self.stopped.wait(self.pause):
            for s in list(self.sockets):
                try:
                    s.send(b"u" * self.piece, socket.MSG_DONTWAIT)
                except OSError:
                    self.sockets.remove(s)

    def stop(self):
        self.stopped.set()
        self.thread.join()


class RefusedBodies(unittest.TestCase):
    """A console must tell a wrong password from an agent it cannot reach."""

    @classmethod
    def setUpClass(cls):
        warnings.simplefilter("ignore", requests.packages.urllib3.exceptions.InsecureRequestWarning)
        # The drain after a refusal lasts 2 s (real) here, as by default: the
        # harness's time scale would cut it to a tenth of a second.
        # These clients send wrong passwords on purpose, hundreds in a row:
        # no limit on failed logins.
        cls.plain = Agent()
        cls.plain.set_config(LingerTimeout="40", AuthFailureLimit="0")
        cls.plain.start()
        cls.secure = Agent()
        cls.secure.use_tls(LingerTimeout="40", AuthFailureLimit="0")
        cls.secure.start(wait=False)
        cls.secure.wait_listening(port=cls.secure.secure_port)

    @classmethod
    def tearDownClass(cls):
        cls.plain.close()
        cls.secure.close()

    def test_every_wrong_password_post_gets_its_401_over_http_and_https(self):
        for url in [f"http://127.0.0.1:{self.plain.port}{JSONRPC}",
                    f"https://127.0.0.1:{self.secure.secure_port}{JSONRPC}"]:
            for size in [78, 65536]:
                with self.subTest(url=url, size=size):
                    answered = 0
                    for _ in range(100):
                        try:
                            response = requests.post(url, data=b"x" * size, auth=("admin", "wrong"), verify=False,
                                                     timeout=30)
                            answered += response.status_code == 401
                        except requests.RequestException:
                            pass
                    print(f"\n{url.split(':')[0]} {size} bytes: {answered} of 100 got 401", file=sys.stderr)
                    self.assertEqual(100, answered)

    def test_a_megabyte_refused_over_https_keeps_its_reply(self):
        context = ssl.create_default_context()
        context.check_hostname = False
        context.verify_mode = ssl.CERT_NONE
        for _ in range(5):
            connection = http.client.HTTPSConnection("127.0.0.1", self.secure.secure_port, context=context,
                                                     timeout=30)
            connection.request("POST", JSONRPC, body=b"x" * 1000000,
                               headers={"Authorization": basic("admin", "wrong")})
            self.assertEqual(401, connection.getresponse().status)
            connection.close()


class UploadLimits(unittest.TestCase):
    def files(self, agent):
        return sorted(os.listdir(agent.htdocs))

    def test_four_uploads_at_once_the_others_wait_and_calls_are_answered(self):
        agent = Agent().start()
        self.addCleanup(agent.close)
        uploads = []
        for i in range(12):
            s = socket.create_connection(("127.0.0.1", agent.port))
            s.sendall(upload_head(agent, f"slow{i}.pkg", 10000000) + b"u" * 100)
            uploads.append(s)
        trickle = Trickle(uploads, 100, 0.05)
        try:
            refused = []
            for s in uploads:
                data, ended = reply_of(s, 2)
                if data:
                    refused.append(data)
                    self.assertTrue(ended, data)
            self.assertEqual(8, len(refused), refused)
            for data in refused:
                self.assertTrue(data.startswith(b"HTTP/1.1 503 "), data)
                self.assertIn(b"\r\nRetry-After: ", data)
            # Honest calls from another client while twelve bodies trickle.
            times = []
            for _ in range(200):
                start = time.monotonic()
                connection = http.client.HTTPConnection("127.0.0.1", agent.port, timeout=10)
                connection.request("POST", JSONRPC, body='{"version": "1.1", "method": "os.version", "id": 1}',
                                   headers={"Authorization": basic(agent.user, agent.password)})
                response = connection.getresponse()
                response.read()
                connection.close()
                times.append(time.monotonic() - start)
                self.assertEqual(200, response.status)
            times.sort()
            print(f"\nos.version with 12 trickling uploads: p50 {times[99] * 1000:.1f} ms, "
                  f"p99 {times[197] * 1000:.1f} ms", file=sys.stderr)
        finally:
            trickle.stop()
            for s in uploads:
                s.close()

    def test_a_trickled_body_ends_at_its_deadline_and_leaves_no_file(self):
        agent = Agent()
        self.addCleanup(agent.close)
        # 20 s (1 s at the harness's time scale) plus 10 MB at 1 MB/s: 1.5 s.
        agent.set_config(TimeOut="20", UploadMinRate="1000000")
        agent.start()
        with socket.create_connection(("127.0.0.1", agent.port)) as s:
            s.sendall(upload_head(agent, "late.pkg", 10000000))
            # 40 KB/s keeps every single read well within its own wait.
            trickle = Trickle([s], 2000, 0.05)
            try:
                start = time.monotonic()
                data, ended = reply_of(s, 20)
                elapsed = time.monotonic() - start
            finally:
                trickle.stop()
        self.assertTrue(ended, data)
        self.assertLess(elapsed, 15)
        self.assertRegex(data, rb"^HTTP/1.1 40[08] ")
        self.assertEqual([], [f for f in self.files(agent) if "late" in f])
        # The place it held is free again.
        agent.script({})
        response, _ = agent.request("PUT", UPLOAD + "after.pkg", body=b"fine")
        self.assertEqual(200, response.status)

    def test_too_large_or_too_full_is_refused_before_anything_is_written(self):
        agent = Agent()
        self.addCleanup(agent.close)
        # At most 1 MiB, and none may leave less than all of the file system
        # free: every upload that is not too large is one that fills it.
        agent.set_config(MaxUploadSize="1", UploadMinFreePercent="100")
        agent.start()
        before = self.files(agent)
        connection = http.client.HTTPConnection("127.0.0.1", agent.port, timeout=30)
        connection.putrequest("PUT", UPLOAD + "big.pkg")
        connection.putheader("Authorization", basic(agent.user, agent.password))
        connection.putheader("Content-Length", str(2 << 20))
        connection.endheaders()
        self.assertEqual(413, connection.getresponse().status)
        connection.close()
        # A client that sends its whole body before it reads still gets the answer.
        response = requests.put(f"http://127.0.0.1:{agent.port}{UPLOAD}big.pkg", data=b"b" * (2 << 20),
                                auth=(agent.user, agent.password), timeout=30)
        self.assertEqual(413, response.status_code)
        response, _ = agent.request("PUT", UPLOAD + "small.pkg", body=b"0123456789")
        self.assertEqual(507, response.status)
        self.assertEqual(before, self.files(agent))

    def test_a_chunked_upload_that_grows_past_the_limit_is_refused_and_leaves_no_file(self):
        agent = Agent()
        self.addCleanup(agent.close)
        agent.set_config(MaxUploadSize="1")
        agent.start()
        before = self.files(agent)

        def pieces():  # 1.5 MiB whose length the head does not tell
            for _ in range(24):
                yield b"c" * 65536

        response = requests.put(f"http://127.0.0.1:{agent.port}{UPLOAD}grown.pkg", data=pieces(),
                                auth=(agent.user, agent.password), timeout=30)
        self.assertEqual(413, response.status_code)
        self.assertEqual(before, self.files(agent))
        response = requests.put(f"http://127.0.0.1:{agent.port}{UPLOAD}fits.pkg", data=iter([b"f" * 1000] * 3),
                                auth=(agent.user, agent.password), timeout=30)
        self.assertEqual(200, response.status_code)
        with open(os.path.join(agent.htdocs, "fits.pkg"), "rb") as f:
            self.assertEqual(3000, len(f.read()))


if __name__ == "__main__":
    unittest.main()
