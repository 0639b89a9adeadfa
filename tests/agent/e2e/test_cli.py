"""nxmagent's command line: texts and exit codes, the binding report, -s, -r,
-i and -u."""
import errno
import os
import shutil
import subprocess
import unittest

from agent_harness import Agent, RECORDER_DIR, USES_RECORDER, read_bytes

# Whether the agent under test honours KVX_READ_FAULT (its build's
# KVX_READ_FAULTS option, passed on by CTest).
READ_FAULTS = os.environ.get("KVX_READ_FAULTS") == "1"

BANNER = "ORVEX Web Server version 0.4.5.9 SSL\n\n"


def usage(program):
    return (BANNER + f"Usage: {program}  [-d] [-h] [-i] [-u] [-c configuration file] [-s username]\n\n"
            " -c configuration file : Specify configuration file path\n"
            " -s username           : Set password for username\n"
            " -h                    : Show help\n"
            " -d                    : Run as daemon/service\n"
            " -i                    : Install service   (Windows only)\n"
            " -u                    : Uninstall service (Windows only)\n"
            " -v                    : Displays the version\n\n")


class CommandLine(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.agent = Agent()

    @classmethod
    def tearDownClass(cls):
        cls.agent.close()

    def test_texts_and_exit_codes(self):
        program = self.agent.program
        cases = [
            (["-v"], "3.0.0.0  \n", 0),
            (["-x", "-v"], "3.0.0.0  \n", 0),
            (["-v", "-x"], "3.0.0.0  \n", 0),
            (["-h"], usage(program), 0),
            (["-x"], usage(program), 1),
            (["-vv"], usage(program), 1),
            (["plain"], usage(program), 1),
            (["-c"], usage(program), 1),
            (["-s"], usage(program), 1),
        ]
        for args, output, code in cases:
            with self.subTest(args=args):
                result = self.agent.run(*args)
                self.assertEqual((output, code), (result.stdout, result.returncode))

    @unittest.skipUnless(USES_RECORDER, "needs the recording library")
    def test_dash_l_binds_the_library_and_prints_both_versions(self):
        result = self.agent.run("-l")
        self.assertEqual(("Library version : 3.0.0.0  \nAgent version   : 3.0.0.0  \n", 0),
                         (result.stdout, result.returncode))

    def test_a_library_missing_an_export_is_named_and_nothing_starts(self):
        cases = [("libdkvxl_recorder_nofirst.so", "getDynamicTrunkingStatistics not found\n"),
                 ("libdkvxl_recorder_nolast.so", "getLunMaskData not found\n"),
                 ("libno-such-library.so", "Cannot load the adapter library")]
        for library, message in cases:
            for args in (["-l"], []):
                with self.subTest(library=library, args=args):
                    agent = Agent(library=os.path.join(RECORDER_DIR, library))
                    try:
                        agent.start(*args, wait=False) if not args else None
                        if args:
                            result = agent.run(*args)
                            output, code = result.stdout, result.returncode
                        else:
                            code = agent.wait()
                            output = agent.output()
                        self.assertEqual(1, code, output)
                        self.assertIn(message, output)
                        self.assertNotIn("Server is running", output)
                        self.assertEqual([], agent.calls("init_hba_lib"))
                    finally:
                        agent.close()

    def test_dash_s_stores_only_matching_valid_entries(self):
        path = os.path.join(self.agent.conf, "agent.passwd")
        before = read_bytes(path)
        cases = [("admin", "one\ntwo\n", "\nnxmagent: password verification error\n", 0),
                 ("bad:name", "pw\npw\n", "The user name must not contain", 1),
                 ("admin", "\n\n", "The new password is empty.", 1)]
        for user, typed, message, code in cases:
            with self.subTest(user=user, typed=typed):
                result = self.agent.run("-s", user, stdin=typed)
                self.assertIn(message, result.stdout)
                self.assertEqual(code, result.returncode)
                self.assertEqual(before, read_bytes(path))
        result = self.agent.run("-s", "second", stdin="pw2\npw2\n")
        self.assertEqual("Changing password for second.\nNew password: \nRe-type new password: "
                         "\nUpdating password for user second\n", result.stdout)
        self.assertEqual(["admin", "second"], sorted(self.agent.passwd_entries()))
        self.assertEqual(0o600, os.stat(path).st_mode & 0o777)

    def test_the_first_runs_password_file_goes_once_its_password_is_changed(self):
        # What the install script's first run leaves when its output is no
        # terminal, and what its later runs ask about with -n.
        note = os.path.join(self.agent.conf, "initial-password.txt")
        live = f"Note: {self.agent.dir}/conf/initial-password.txt still holds a valid console password: " \
               "delete it once that password is changed.\n"
        removed = "Removed conf/initial-password.txt: the password it held for admin is no longer valid.\n"
        with open(note, "w") as f:
            f.write(f"Console user: admin   password: {self.agent.password}\n(made by the first run)\n")
        def review():
            result = self.agent.run("-n")
            return result.stdout, result.returncode

        try:
            self.assertEqual((live, 0), review())
            # Another user's password, and one typed wrong, leave it.
            for user, typed in [("second", "pw2\npw2\n"), ("admin", "one\ntwo\n")]:
                self.agent.run("-s", user, stdin=typed)
                self.assertEqual((live, 0), review(), user)
            result = self.agent.set_password("admin", "changed:pw")
            self.assertEqual((0, "Changing password for admin.\nNew password: \nRe-type new password: "
                                 "\nUpdating password for user admin\n" + removed),
                             (result.returncode, result.stdout))
            self.assertFalse(os.path.exists(note))
            self.assertEqual(("", 0), review())
        finally:
            self.agent.set_password("admin", self.agent.password)

    def test_dash_r_writes_the_install_root_only_from_an_install_tree(self):
        conf = os.path.join(self.agent.conf, "orvex.conf")
        self.assertIn(f"ServerRoot {self.agent.dir}\n", read_bytes(conf).decode())
        stray = os.path.join(self.agent.dir, "nxmagent")
        shutil.copy2(self.agent.program, stray)
        with open(conf, "a") as f:
            f.write("ServerRoot /elsewhere\n")
        before = read_bytes(conf).decode()
        result = __import__("subprocess").run([stray, "-r"], cwd=self.agent.bin, env=self.agent.env)
        self.assertEqual(0, result.returncode)
        self.assertEqual(before, read_bytes(conf).decode())
        os.chmod(conf, 0o644)
        self.assertEqual(0, self.agent.run("-r").returncode)
        text = read_bytes(conf).decode()
        self.assertTrue(text.endswith(f"ServerRoot {self.agent.dir}\n"), text)
        self.assertEqual(0o644, os.stat(conf).st_mode & 0o777)

    def test_a_file_that_cannot_be_read_is_never_rewritten(self):
        # Test builds make the reads of one file fail on request
        # (KVX_READ_FAULT=<errno>:<bytes or ->:<path ending>); a failed read
        # must fail the option, never stand for a missing or shorter file.
        passwd = os.path.join(self.agent.conf, "agent.passwd")
        conf = os.path.join(self.agent.conf, "orvex.conf")
        with open(conf, "a") as f:
            f.write("ServerRoot /elsewhere\n")
        cases = [
            # option, file, fault, expected exit code, expected text
            (["-s", "newcomer"], passwd, f"{errno.EMFILE}:-:conf/agent.passwd", 1,
             "nxmagent: Error reading file conf/agent.passwd (Too many open files); nothing was changed."),
            (["-s", "newcomer"], passwd, f"{errno.EIO}:8:conf/agent.passwd", 1,
             "nxmagent: Error reading file conf/agent.passwd (Input/output error); nothing was changed."),
            (["-r"], conf, f"{errno.EIO}:16:conf/orvex.conf", 0,
             f"nxmagent: cannot read {conf}: Input/output error; nothing was changed"),
            (["-r"], conf, f"{errno.EACCES}:-:conf/orvex.conf", 0,
             f"nxmagent: cannot read {conf}: Permission denied; nothing was changed"),
        ]
        for args, path, fault, code, message in cases:
            with self.subTest(args=args, fault=fault):
                before = read_bytes(path)
                env = dict(self.agent.env, KVX_READ_FAULT=fault)
                result = subprocess.run([self.agent.program, *args], cwd=self.agent.bin, env=env,
                                        input="pw\npw\n", text=True, stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT, timeout=60)
                self.assertIn(message, result.stdout)
                self.assertEqual(code, result.returncode, result.stdout)
                self.assertEqual(before, read_bytes(path))
        # A password file that exists but is no readable file (a link to a
        # folder): refused as well, and the link stays.
        os.rename(passwd, passwd + ".real")
        os.mkdir(os.path.join(self.agent.conf, "folder"))
        os.symlink("folder", passwd)
        try:
            result = self.agent.run("-s", "newcomer", stdin="pw\npw\n")
            self.assertIn("nxmagent: Error reading file conf/agent.passwd (Is a directory)", result.stdout)
            self.assertEqual(1, result.returncode)
            self.assertEqual("folder", os.readlink(passwd))
        finally:
            os.unlink(passwd)
            os.rmdir(os.path.join(self.agent.conf, "folder"))
            os.rename(passwd + ".real", passwd)
        self.assertNotIn("newcomer", self.agent.passwd_entries())

    def test_install_and_uninstall_report_their_second_run(self):
        steps = [("-i", "\nThe service nxmagent is successfully installed\n", 0),
                 ("-i", "\nError: the service nxmagent is already installed\n", 255),
                 ("-u", "\nThe service nxmagent is successfully uninstalled\n", 0),
                 ("-u", "\nError: the service nxmagent is not installed\n", 255)]
        for option, output, code in steps:
            result = self.agent.run(option)
            self.assertEqual((output, code), (result.stdout, result.returncode))


if not READ_FAULTS:
    # Without the switch the faults cannot be made: the test does not exist.
    del CommandLine.test_a_file_that_cannot_be_read_is_never_rewritten


if __name__ == "__main__":
    unittest.main()
