"""Runs the real driver on a copy of the test world (tests/mudlib)."""
import contextlib
import os
import shutil
import socket
import subprocess
import tempfile
import unittest

DRIVER = os.environ.get("ORVIK_DRIVER", "build/bin/driver")
SOURCE = os.environ.get("ORVIK_SOURCE", os.path.join(os.path.dirname(__file__), "..", ".."))

CONFIG = """\
name : Test World
address server ip : 127.0.0.1
mudlib directory : {mudlib}
binary directory : .
log directory : /log
include directories : /include
save binaries directory : /binaries
master file : /secure/master
simulated efun file : /secure/simul_efun
swap file : /swap
debug log file : debug.log
default error message : Something went wrong.
default fail message : What?
port number : 4000
address server port : 4001
time to clean up : 3600
time to reset : 1800
time to swap : 900
inherit chain size : {inherit_chain}
maximum evaluation cost : 500000
maximum array size : 15000
maximum buffer size : 400000
maximum mapping size : 15000
maximum string length : 200000
maximum bits in a bitfield : 1200
maximum byte transfer : 10000
maximum read file size : 200000
reserved size : 0
hash table size : 7001
object table size : 1501
"""


def free_port():
    """A TCP port nobody listens on now (the driver opens its user port in the loop)."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class World:
    """A private copy of the test world with its configuration."""

    def __init__(self, inherit_chain=30):
        self.dir = tempfile.mkdtemp(prefix="orvik-world-")
        self.mudlib = os.path.join(self.dir, "mudlib")
        shutil.copytree(os.path.join(SOURCE, "tests", "mudlib"), self.mudlib)
        self.config = os.path.join(self.dir, "test.cfg")
        # Tests run in parallel: each world's driver listens on a port of its own.
        self.port = free_port()
        with open(self.config, "w") as f:
            f.write(CONFIG.format(mudlib=self.mudlib, inherit_chain=inherit_chain)
                    .replace("port number : 4000\n", "port number : %d\n" % self.port))

    def write(self, path, text):
        full = os.path.join(self.mudlib, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w") as f:
            f.write(text)

    def read(self, path):
        with open(os.path.join(self.mudlib, path)) as f:
            return f.read()

    def run(self, *args, timeout=60):
        return subprocess.run([DRIVER, self.config, "-N", *args], cwd=self.dir,
                              capture_output=True, text=True, timeout=timeout)

    def test(self, name):
        """Runs /t/<name>.c and returns what it wrote (the lines the driver prints for a
        user-less write, without their "]")."""
        result = self.run("-f" + name)
        lines = [l[1:] for l in result.stderr.splitlines(keepends=True) if l.startswith("]")]
        return result, "".join(lines)

    @contextlib.contextmanager
    def running(self, name, *flags):
        """The driver running /t/<name>.c in the background (its error stream readable as
        text), always stopped at the end."""
        proc = subprocess.Popen([DRIVER, self.config, "-N", *flags, "-f" + name], cwd=self.dir,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        try:
            yield proc
        finally:
            if proc.poll() is None:
                proc.kill()
            proc.communicate()

    def debug_log(self):
        path = os.path.join("log", "debug.log")
        return self.read(path) if os.path.exists(os.path.join(self.mudlib, path)) else ""

    def close(self):
        shutil.rmtree(self.dir)


def wait_for(proc, line):
    """Reads a running driver's error stream up to the given line."""
    for got in proc.stderr:
        if got == line:
            return
    raise AssertionError("the driver never wrote " + repr(line))


class WorldCase(unittest.TestCase):
    """A test case with a fresh world of its own for each test, the one make_world gives."""

    def make_world(self):
        return World()

    def setUp(self):
        self.world = self.make_world()

    def tearDown(self):
        self.world.close()

    def run_source(self, source):
        """Runs Vesk source as /t/case.c and returns what it wrote; the driver must end well."""
        self.world.write("t/case.c", source)
        result, out = self.world.test("case")
        self.assertEqual(result.returncode, 0, result.stderr[-3000:])
        return out
