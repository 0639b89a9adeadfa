"""The support-save download with real clients: a download broken off and
resumed (curl -C -, wget -c) gives the archive byte for byte, and the replies
name the file and offer ranges. The recording library writes a different
archive for every collection, so a resume that collected anew would show."""
import io
import os
import shutil
import subprocess
import tempfile
import unittest
import zipfile

from agent_harness import Agent, USES_RECORDER, basic, read_bytes

URI = "/JSONRPCServiceApp/SupportSaveController.do"


class SupportSaveDownload(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.agent = Agent().start()
        cls.url = f"http://127.0.0.1:{cls.agent.port}{URI}"
        cls.auth = "Authorization: " + basic(cls.agent.user, cls.agent.password)

    @classmethod
    def tearDownClass(cls):
        cls.agent.close()

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="ssave-dl-")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def collections(self):
        return len(self.agent.calls("create_support_save_file"))

    def curl(self, *args):
        result = subprocess.run(["curl", "-sS", "-f", "-H", self.auth, *args, self.url], cwd=self.dir,
                                capture_output=True, text=True, timeout=60)
        self.assertEqual(0, result.returncode, result.stderr)
        return result.stdout

    def wget(self, *args):
        result = subprocess.run(["wget", "-q", "--header", self.auth, *args, self.url], cwd=self.dir,
                                capture_output=True, text=True, timeout=60)
        self.assertEqual(0, result.returncode, result.stderr)

    def cut_short(self, whole, name):
        """A download broken off half-way: the first half of the archive."""
        with open(self.path(name), "wb") as f:
            f.write(whole[:len(whole) // 2])

    def test_a_resumed_download_is_the_archive_byte_for_byte(self):
        for client in ("curl", "wget"):
            with self.subTest(client=client):
                self.curl("-o", "whole.zip")
                whole = read_bytes(self.path("whole.zip"))
                before = self.collections()
                if client == "curl":
                    self.cut_short(whole, "part.zip")
                    self.curl("-C", "-", "-o", "part.zip")
                    resumed = read_bytes(self.path("part.zip"))
                else:
                    self.cut_short(whole, "supportsave.zip")
                    self.wget("-c", "--content-disposition")
                    resumed = read_bytes(self.path("supportsave.zip"))
                self.assertEqual(whole, resumed)
                self.assertIsNone(zipfile.ZipFile(io.BytesIO(resumed)).testzip())
                if USES_RECORDER:
                    self.assertEqual(before, self.collections(), "the resume collected nothing new")

    def test_replies_name_the_file_and_offer_ranges(self):
        headers = self.curl("-D", "-", "-o", "whole.zip").lower()
        self.assertIn("accept-ranges: bytes\n", headers)
        self.assertIn('content-disposition: attachment; filename="supportsave.zip"\n', headers)
        # Clients that take the name from the reply save it under that name.
        self.curl("-O", "-J")
        self.assertTrue(os.path.exists(self.path("supportsave.zip")), os.listdir(self.dir))
        ranged = self.curl("-D", "-", "-o", "part", "-r", "4-").lower()
        self.assertIn(" 206 ", ranged.splitlines()[0])
        self.assertIn("accept-ranges: bytes\n", ranged)

    def test_a_plain_download_collects_anew_and_a_resume_without_an_archive_collects_one(self):
        before = self.collections()
        self.curl("-o", "first.zip")
        self.curl("-o", "second.zip")
        response, _ = self.agent.request("HEAD", URI)
        self.assertEqual((200, str(os.path.getsize(self.path("second.zip")))),
                         (response.status, response.getheader("Content-Length")))
        if USES_RECORDER:
            self.assertEqual(before + 2, self.collections(), "a HEAD describes the archive already built")
            self.assertNotEqual(read_bytes(self.path("first.zip")), read_bytes(self.path("second.zip")))
        archive = os.path.join(self.agent.htdocs, "supportsave.zip")
        for method, headers, status in [("GET", {"Range": "bytes=0-9"}, 206), ("HEAD", {}, 200)]:
            with self.subTest(method=method, headers=headers):
                os.unlink(archive)
                response, body = self.agent.request(method, URI, headers=headers)
                self.assertEqual(status, response.status)
                self.assertTrue(os.path.exists(archive))
                if method == "GET":
                    self.assertEqual(read_bytes(archive)[:10], body)

    @unittest.skipUnless(USES_RECORDER, "needs the recording library")
    def test_a_failed_collection_is_not_offered_as_a_file(self):
        self.agent.script({"create_support_save_file": {"status": -5}})
        try:
            response, _ = self.agent.request("GET", URI)
        finally:
            self.agent.script({})
        self.assertEqual(500, response.status)
        self.assertIsNone(response.getheader("Content-Disposition"))


if __name__ == "__main__":
    unittest.main()
