"""The driver's command line and start-up failures, run on the real binary."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

DRIVER = os.environ.get("ORVIK_DRIVER", "build/bin/driver")

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "world"))
import world  # noqa: E402  (the test world's configuration text serves here too)

CONFIG = world.CONFIG.replace("{inherit_chain}", "30")

BANNER = "Orvik 0.9.20 (OS/2!)\n"
# The mudlib of these tests is empty: start-up gets as far as the simul_efun object.
NO_WORLD = ("Could not load file: secure/simul_efun\n]Anomaly in the fabric of world space.\n"
            "The simul_efun file secure/simul_efun.c was not loaded.\n")


class CommandLine(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="orvik-cmdline-")
        self.mudlib = os.path.join(self.dir, "mudlib")
        os.mkdir(self.mudlib)
        os.mkdir(os.path.join(self.mudlib, "log"))
        self.config = self.write_config("test.cfg", CONFIG.format(mudlib=self.mudlib))

    def tearDown(self):
        shutil.rmtree(self.dir)

    def write_config(self, name, text):
        path = os.path.join(self.dir, name)
        with open(path, "w") as f:
            f.write(text)
        return path

    def run_driver(self, *args):
        return subprocess.run([DRIVER, *args], cwd=self.dir, capture_output=True,
                              text=True, timeout=60)

    def test_outcomes(self):
        loading = "loading config file: test.cfg\n"
        cases = [
            ("no configuration file", [], 255,
             "You must specify the configuration filename as an argument.\n"),
            ("flags alone name no file", ["-d", "-N"], 255,
             "You must specify the configuration filename as an argument.\n"),
            ("configuration file missing", ["nope.cfg"], 255,
             "*Error: couldn't load config file: 'nope.cfg'\n"),
            ("empty -D", ["test.cfg", "-D"], 255, loading + "Illegal flag syntax: -D\n"),
            ("-D after other macros", ["test.cfg", "-DX", "-DY=2", "-D"], 255,
             loading + "Illegal flag syntax: -D\n"),
            ("bad -m", ["test.cfg", "-m/no/such/dir"], 255,
             loading + "Bad mudlib directory: /no/such/dir\n"),
            # -N from here on: the address server is tested beside a real lookupd.
            ("a second file name is ignored", ["test.cfg", "nope.cfg", "-N"], 255, loading + NO_WORLD),
            ("good -m, -N and macros", ["test.cfg", "-N", "-DX", "-m" + self.mudlib], 255,
             loading + NO_WORLD),
        ]
        for what, args, code, stderr in cases:
            with self.subTest(what):
                result = self.run_driver(*args)
                self.assertEqual(result.returncode, code)
                self.assertEqual(result.stderr, stderr)
                self.assertEqual(result.stdout, BANNER)

    def test_configured_mudlib_directory_must_exist(self):
        self.write_config("test.cfg", CONFIG.format(mudlib="/no/such/mudlib"))
        result = self.run_driver("test.cfg")
        self.assertEqual(result.returncode, 255)
        self.assertEqual(result.stderr,
                         "loading config file: test.cfg\nBad mudlib directory: /no/such/mudlib\n")

    def test_configuration_errors_stop_start_up(self):
        self.write_config("test.cfg", CONFIG.format(mudlib=self.mudlib).replace(
            "port number : 4000\n", "").replace("debug log file : debug.log\n", ""))
        result = self.run_driver("test.cfg")
        self.assertEqual(result.returncode, 255)
        self.assertEqual(result.stderr,
                         "loading config file: test.cfg\n"
                         "*Warning: Missing line in config file:\n\tdebug log file : \n"
                         "*Error in config file.  Missing line:\n\tport number : \n")

    def test_default_configuration_directory(self):
        etc = "/orvik/etc"
        try:
            os.makedirs(etc, exist_ok=True)
        except OSError:
            self.skipTest("cannot create " + etc)
        name = os.path.basename(self.dir) + ".cfg"
        path = os.path.join(etc, name)
        with open(path, "w") as f:
            f.write(CONFIG.format(mudlib=self.mudlib))
        try:
            result = self.run_driver(name, "-N")
        finally:
            os.unlink(path)
        self.assertEqual(result.returncode, 255)
        self.assertEqual(result.stderr, "loading config file: %s\n%s" % (path, NO_WORLD))


if __name__ == "__main__":
    unittest.main()
