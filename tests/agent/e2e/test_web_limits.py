"""The agent's web server at its limits, through real clients: refusals that
end the connection while the client still sends its body, and uploads (how
many at once, how large, how slow, how much space they leave)."""
import http.client
import os
import socket
import ssl
import subprocess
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
        cls.context = ssl.create_default_context()
        cls.context.check_hostname = False
        cls.context.verify_mode = ssl.CERT_NONE
        # The drain after a refusal outlasts what a loaded machine needs to
        # send these bodies: 10 s (real) without a byte, 60 s in all. These
        # clients send wrong passwords on purpose, hundreds in a row: no limit
        # on failed logins.
        drain = {"LingerTimeout": "200", "LingerTime": "1200", "AuthFailureLimit": "0"}
        cls.plain = Agent()
        cls.plain.set_config(**drain)
        cls.plain.start()
        cls.secure = Agent()
        cls.secure.use_tls(**drain)
        cls.secure.start(wait=False)
        cls.secure.wait_listening(port=cls.secure.secure_port)

    @classmethod
    def tearDownClass(cls):
        cls.plain.close()
        cls.secure.close()

    def status_through_http_client(self, secure, method, path, body, headers):
        """http.client stops at a failed send, unlike requests: it reads the
        reply only after the whole body went out."""
        if secure:
            connection = http.client.HTTPSConnection("127.0.0.1", self.secure.secure_port, context=self.context,
                                                     timeout=60)
        else:
            connection = http.client.HTTPConnection("127.0.0.1", self.plain.port, timeout=60)
        try:
            connection.request(method, path, body=body, headers=headers)
            return connection.getresponse().status
        finally:
            connection.close()

    def status_through_requests(self, secure, method, path, body, headers):
        base = (f"https://127.0.0.1:{self.secure.secure_port}" if secure else
                f"http://127.0.0.1:{self.plain.port}")
        return requests.request(method, base + path, data=body, headers=headers, verify=False, timeout=60).status_code

    def test_large_refused_uploads_and_calls_get_their_401_over_http_and_https(self):
        wrong = {"Authorization": basic("admin", "wrong")}
        cases = [("PUT", UPLOAD + "driver.zip", 8, wrong), ("PUT", UPLOAD + "driver.zip", 32, wrong),
                 ("POST", JSONRPC, 8, {})]
        for method, path, mib, headers in cases:
            body = b"d" * (mib << 20)
            for secure in (False, True):
                for client in (self.status_through_http_client, self.status_through_requests):
                    with self.subTest(method=method, mib=mib, secure=secure, client=client.__name__):
                        statuses = []
                        for _ in range(3):
                            try:
                                statuses.append(client(secure, method, path, body, headers))
                            except (OSError, http.client.HTTPException, requests.RequestException) as e:
                                statuses.append(type(e).__name__)
                        self.assertEqual([401] * 3, statuses)
        left = os.listdir(self.plain.htdocs) + os.listdir(self.secure.htdocs)
        self.assertEqual([], [f for f in left if f.startswith("driver")])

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
        for _ in range(5):
            connection = http.client.HTTPSConnection("127.0.0.1", self.secure.secure_port, context=self.context,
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

    def test_sized_uploads_that_trickle_are_held_to_the_rate_and_free_their_places(self):
        agent = Agent()
        self.addCleanup(agent.close)
        # 20 s (1 s at the harness's time scale); 64 MiB at the default rate
        # would be given another 1024 s (51 s here) if the rate were reckoned
        # from the length the head announces.
        agent.set_config(TimeOut="20")
        agent.start()
        uploads = []
        for i in range(4):  # every place there is
            s = socket.create_connection(("127.0.0.1", agent.port))
            self.addCleanup(s.close)
            s.sendall(upload_head(agent, f"trickle{i}.pkg", 64 << 20))
            uploads.append(s)
        # 1 KiB a second at the time scale.
        trickle = Trickle(uploads, 1024, 0.05)
        try:
            for s in uploads:
                data, ended = reply_of(s, 25)
                self.assertTrue(ended, "still open after 25 s")
                self.assertRegex(data, rb"^HTTP/1.1 40[08] ")
        finally:
            trickle.stop()
        self.assertEqual([], [f for f in self.files(agent) if "trickle" in f])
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


class AccessLogLimit(unittest.TestCase):
    def test_refused_requests_roll_the_access_log_at_10_mib_keeping_every_line(self):
        agent = Agent().start()
        self.addCleanup(agent.close)
        log = os.path.join(agent.dir, "log", "access.log")
        # No credentials: every request is a 401 and a line of about 1 KB
        # (the request line is logged up to 948 characters).
        count = 12000
        url = f"http://127.0.0.1:{agent.port}/" + "p" * 940
        result = subprocess.run(["ab", "-n", str(count), "-c", "8", "-s", "60", url], capture_output=True,
                                text=True, timeout=600)
        self.assertIn(f"Complete requests:      {count}", result.stdout, result.stdout + result.stderr)

        def lines():
            total = 0
            for path in [log, log + ".1"]:
                if os.path.exists(path):
                    with open(path, "rb") as f:
                        total += f.read().count(b"\n")
            return total

        # Each line is written just after its reply has gone out.
        deadline = time.monotonic() + 30
        while lines() < count and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertTrue(os.path.exists(log + ".1"), os.path.getsize(log))
        self.assertFalse(os.path.exists(log + ".2"))
        self.assertLessEqual(os.path.getsize(log + ".1"), 10 << 20)
        self.assertGreater(os.path.getsize(log + ".1"), (10 << 20) - 2048)
        self.assertLess(os.path.getsize(log), 10 << 20)
        self.assertEqual(count, lines())
        with open(log, "rb") as f:
            self.assertIn(b'" 401 ', f.readline())


if __name__ == "__main__":
    unittest.main()
