"""Modern connections end to end: the telnet options of today's MUD clients byte for byte
(NAWS, TTYPE, MSSP, GMCP, MCCP2) and through tt++, the TLS port with Python's ssl and
openssl s_client, a stalled handshake, refused certificates, many users, 8 bit input,
and --help and --version."""
import os
import fcntl
import pty
import re
import select
import shutil
import socket
import ssl
import struct
import subprocess
import sys
import termios
import time
import unittest
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [os.path.join(HERE, "..", "world")]
import test_demo  # noqa: E402
from test_connections import Client, serving  # noqa: E402
from world import DRIVER, World  # noqa: E402

LOOKUPD = os.environ.get("ORVIK_LOOKUPD", "build/bin/lookupd")
TT = shutil.which("tt++") or shutil.which("/usr/games/tt++")

IAC, WILL, WONT, DO, DONT, SB, SE, GA = (bytes([b]) for b in (255, 251, 252, 253, 254, 250, 240, 249))
TTYPE, NAWS, MSSP, MCCP2, GMCP = (bytes([b]) for b in (24, 31, 70, 86, 201))
PROMPT = b"> " + IAC + GA


def sb(option, payload):
    return IAC + SB + option + payload.replace(IAC, IAC + IAC) + IAC + SE


MASTER_ADDITIONS = r"""
object connect() { return clone_object("/obj/modern"); }
mapping mssp() {
    return ([ "NAME": "Test World", "PLAYERS": sizeof(users()), "CODEBASE": ({ "Orvik", sprintf("x%c", 255) }),
              "IGNORED": 1.5, 7: "not a name" ]);
}
"""

# Every apply of the protocols writes what it got; commands report the typed line.
USER = r"""
string name;
void logon() { write("Welcome\n"); }
void window_size(int w, int h) { write("size " + w + "x" + h + "\n"); }
void terminal_type(string t) { write("ttype " + t + "\n"); }
void gmcp(string package, string data) { write("gmcp " + package + " [" + data + "]\n"); }
string query_name() { return name; }
string process_input(string s) {
    string p, d;
    object *u;
    int i;
    if (sscanf(s, "gmcp %s %s", p, d) == 2) write("sent " + send_gmcp(p, d) + "\n");
    else if (sscanf(s, "name %s", p) == 1) { name = p; write("named " + p + "\n"); }
    else if (s == "who") {
        u = users();
        p = "";
        for (i = 0; i < sizeof(u); i++) p += u[i]->query_name() + ",";
        write("who " + p + "\n");
    }
    else if (s == "ip") write("ip " + query_ip_number(this_object()) + "\n");
    else if (s == "exec") exec(clone_object("/obj/modern"), this_object());
    else if (s == "quit") destruct(this_object());
    else write("got [" + s + "] " + strlen(s) + "\n");
    return " ";
}
"""


def modern_world(extra_config=""):
    world = World()
    world.write("secure/master.c", world.read("secure/master.c") + MASTER_ADDITIONS)
    world.write("obj/modern.c", USER)
    world.write("t/serve.c", "int run() { return 1; }\n")
    with open(world.config, "a") as f:
        f.write(extra_config)
    return world


def make_certificate(directory, name="server"):
    cert, key = os.path.join(directory, name + ".crt"), os.path.join(directory, name + ".key")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-nodes", "-days", "2", "-subj", "/CN=localhost", "-keyout", key, "-out", cert],
                   check=True, capture_output=True)
    return cert, key


class Driver:
    """The driver serving a world until stop(); its error stream is kept."""

    def __init__(self, test, world):
        self.world = world
        self.proc = subprocess.Popen([DRIVER, world.config, "-N", "-fserve"], cwd=world.dir,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.stderr = b""
        test.addCleanup(self.stop, test)
        if not serving(world, self.proc.stderr):
            self.stop(test)
            test.fail("the driver did not start: " + self.stderr.decode(errors="replace"))

    def stop(self, test):
        if self.proc.poll() is None:
            self.proc.kill()
        self.stderr += self.proc.communicate()[1]
        for fault in (b"AddressSanitizer", b"runtime error:", b"LeakSanitizer"):
            test.assertNotIn(fault, self.stderr, self.stderr.decode(errors="replace")[-3000:])


class Options(unittest.TestCase):
    def start(self, extra_config="compress output : 1\n"):
        self.world = modern_world(extra_config)
        self.addCleanup(self.world.close)
        self.driver = Driver(self, self.world)

    def connect(self):
        c = Client(self.world.port)
        self.addCleanup(c.close)
        return c

    def test_offers_then_each_option_byte_for_byte(self):
        self.start()
        c = self.connect()
        self.assertEqual(c.read_until(b"Welcome\r\n"),
                         IAC + WILL + MSSP + IAC + WILL + MCCP2 + IAC + DO + NAWS + IAC + DO + TTYPE
                         + IAC + WILL + GMCP + b"Welcome\r\n")
        # NAWS: the size, an escaped 255 inside it, and a new size after a resize.
        c.send(IAC + WILL + NAWS + sb(NAWS, b"\x00\x50\x00\x18"))
        self.assertEqual(c.read_until(b"\r\n"), b"size 80x24\r\n")
        c.send(sb(NAWS, b"\x01\xff\x00\xff"))
        self.assertEqual(c.read_until(b"\r\n"), b"size 511x255\r\n")
        # TTYPE: each name asked for until one repeats.
        c.send(IAC + WILL + TTYPE)
        self.assertEqual(c.read_until(IAC + SE), sb(TTYPE, b"\x01"))
        for name in (b"TINTIN++", b"XTERM-256COLOR", b"MTTS 2825"):
            c.send(sb(TTYPE, b"\x00" + name))
            self.assertEqual(c.read_until(IAC + SE), b"ttype " + name + b"\r\n" + sb(TTYPE, b"\x01"))
        c.send(sb(TTYPE, b"\x00MTTS 2825"))
        # GMCP both ways; its data may hold IAC.
        c.send(IAC + DO + GMCP + sb(GMCP, b'Core.Hello {"client": "x\xff"}'))
        self.assertEqual(c.read_until(b"\r\n"), b'gmcp Core.Hello [{"client": "x\xff"}]\r\n')
        # A message longer than the driver keeps is dropped whole; the next one arrives.
        c.send(sb(GMCP, b"Too.Long " + b"x" * 20000) + sb(GMCP, b"Core.Ping"))
        self.assertEqual(c.read_until(b"\r\n"), b"gmcp Core.Ping []\r\n")
        self.assertEqual(c.command('gmcp Char.Vitals {"hp":10}', PROMPT),
                         sb(GMCP, b'Char.Vitals {"hp":10}') + b"sent 1\r\n" + PROMPT)
        # MSSP: names in order, arrays as several values, other values and keys left out.
        c.send(IAC + DO + MSSP)
        self.assertEqual(c.read_until(IAC + SE), sb(MSSP, b"\x01CODEBASE\x02Orvik\x02x\xff"
                                                  b"\x01NAME\x02Test World\x01PLAYERS\x021"))
        # exec: the new object hears what the client told, and nothing is offered again.
        self.assertEqual(c.command("exec", PROMPT), b"size 511x255\r\nttype TINTIN++\r\n"
                         b"ttype XTERM-256COLOR\r\nttype MTTS 2825\r\n" + PROMPT)
        # A refusal of what was never offered goes unanswered; a WONT of NAWS is answered.
        c.send(IAC + WONT + NAWS)
        self.assertEqual(c.read_until(IAC + DONT + NAWS), IAC + DONT + NAWS)
        self.assertEqual(c.command("done", PROMPT), b"got [done] 4\r\n" + PROMPT)

    def test_unused_options_leave_the_stream_as_it_was(self):
        # A world without the applies and without compression: no offers, no answers,
        # suboptions reach telnet_suboption as before.
        self.world = World()
        self.addCleanup(self.world.close)
        self.world.write("secure/master.c", self.world.read("secure/master.c")
                         + 'object connect() { return clone_object("/obj/plain"); }\n')
        self.world.write("obj/plain.c", 'void logon() { write("Welcome\\n"); }\n'
                         'void telnet_suboption(string s) { write("sb " + s + "\\n"); }\n'
                         'string process_input(string s) { write("got " + s + "\\n"); return " "; }\n')
        self.world.write("t/serve.c", "int run() { return 1; }\n")
        Driver(self, self.world)
        c = self.connect()
        self.assertEqual(c.read_until(b"Welcome\r\n"), b"Welcome\r\n")
        c.send(IAC + WILL + NAWS + IAC + DO + GMCP + IAC + DO + MCCP2 + IAC + DO + MSSP + IAC + WILL + TTYPE
               + sb(GMCP, b"Core.Hello") + b"hi\r\n")
        self.assertEqual(c.read_until(PROMPT), b"sb \xc9Core.Hello\r\ngot hi\r\n" + PROMPT)

    def test_compression_and_its_clean_ends(self):
        self.start()
        c = self.connect()
        c.read_until(b"Welcome\r\n")
        c.send(IAC + DO + MCCP2)
        self.assertEqual(c.read_until(IAC + SE), sb(MCCP2, b""))
        z = zlib.decompressobj()

        def inflate_until(marker):
            out = b""
            while marker not in out:
                if z.unconsumed_tail or z.unused_data:
                    self.fail("data past the end of the stream: %r" % z.unused_data)
                data = c.buf or c.sock.recv(65536)
                c.buf = b""
                self.assertTrue(data, "closed before %r: %r" % (marker, out))
                out += z.decompress(data)
            return out

        c.line("x" * 2000)
        self.assertEqual(inflate_until(PROMPT), b"got [" + b"x" * 2000 + b"] 2000\r\n" + PROMPT)
        # exec ends the compressed stream; the new owner's output starts a new one.
        c.line("exec")
        inflate_until(b"")
        while not z.eof:
            z.decompress(c.sock.recv(65536))
        c.buf = z.unused_data
        self.assertEqual(c.read_until(IAC + SE), sb(MCCP2, b""))
        z = zlib.decompressobj()
        self.assertEqual(inflate_until(PROMPT), PROMPT)  # the prompt after exec
        c.line("after exec")
        self.assertEqual(inflate_until(PROMPT), b"got [after exec] 10\r\n" + PROMPT)
        # Leaving ends the stream cleanly before the connection closes.
        c.line("quit")
        rest = c.buf + c.sock.recv(65536)
        while True:
            data = c.sock.recv(65536)
            if not data:
                break
            rest += data
        z.decompress(rest)
        self.assertTrue(z.eof)
        self.assertEqual(z.unused_data, b"")

    @unittest.skipUnless(shutil.which("telnet"), "the telnet client is not installed")
    def test_system_telnet_client(self):
        # It gives its terminal type, refuses what it does not know, and UTF-8 passes.
        self.start("compress output : 1\n8 bit input : 1\n")
        telnet = subprocess.Popen(["telnet", "127.0.0.1", str(self.world.port)], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=dict(os.environ, TERM="xterm"))
        seen = b""

        def expect(text):
            nonlocal seen
            while text not in seen:
                data = os.read(telnet.stdout.fileno(), 4096)
                self.assertTrue(data, seen)
                seen += data

        try:
            expect(b"ttype XTERM\n")
            telnet.stdin.write("say héllo ☃\n".encode())
            telnet.stdin.flush()
            expect(b"\n> ")
            telnet.stdin.write(b"quit\n")
            telnet.stdin.flush()
            seen += telnet.communicate(timeout=30)[0]
        finally:
            if telnet.poll() is None:
                telnet.kill()
                telnet.communicate()
        self.assertIn("Welcome\nttype XTERM\ngot [say héllo ☃] 14\n".encode(), seen)

    @unittest.skipUnless(TT, "tt++ is not installed")
    def test_tintin_client(self):
        self.start()
        pid, fd = pty.fork()
        if pid == 0:  # tt++ needs a terminal with a size
            os.environ["TERM"] = "xterm"
            fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 80, 0, 0))
            os.execv(TT, [TT, "-G", "-e", "#session s 127.0.0.1 %d" % self.world.port])
        seen = b""

        def expect(text):
            nonlocal seen
            deadline = time.monotonic() + 20
            while text not in seen:
                ready, _, _ = select.select([fd], [], [], max(0, deadline - time.monotonic()))
                self.assertTrue(ready, "tt++ never showed %r: %r" % (text, seen[-2000:]))
                try:
                    seen += os.read(fd, 65536)
                except OSError:
                    self.fail("tt++ ended before %r: %r" % (text, seen[-2000:]))

        try:
            expect(b"Welcome")
            expect(b"ttype TINTIN++")
            expect(b"size 80x24")  # the terminal it runs in
            os.write(fd, b"hello tintin\r")
            expect(b"got [hello tintin] 12")  # read through its decompression
            os.write(fd, b"#end\r")
        finally:
            try:
                os.kill(pid, 9)
            except ProcessLookupError:
                pass
            os.waitpid(pid, 0)
            os.close(fd)


class Tls(unittest.TestCase):
    def setUp(self):
        self.world = modern_world()
        self.addCleanup(self.world.close)
        self.cert, self.key = make_certificate(self.world.dir)
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            self.tls_port = s.getsockname()[1]
        with open(self.world.config, "a") as f:
            f.write("tls port : %d\ntls certificate file : %s\ntls key file : %s\n"
                    "tls handshake timeout : 2\n" % (self.tls_port, self.cert, self.key))

    def start(self):
        driver = Driver(self, self.world)
        Client(self.tls_port).close()  # the TLS port opens just after the message
        return driver

    def tls_client(self):
        context = ssl.create_default_context(cafile=self.cert)
        c = Client(self.tls_port)
        c.sock = context.wrap_socket(c.sock, server_hostname="localhost")
        self.addCleanup(c.close)
        return c

    def test_ordinary_users_over_tls_and_a_stalled_handshake(self):
        driver = self.start()
        stalled = Client(self.tls_port).sock
        self.addCleanup(stalled.close)
        stalled.sendall(b"\x16\x03\x01")  # the start of a ClientHello, then nothing
        began = time.monotonic()
        secure = self.tls_client()
        secure.read_until(b"Welcome\r\n")  # it has its slot before the plain one comes
        plain = Client(self.world.port)
        self.addCleanup(plain.close)
        plain.read_until(b"Welcome\r\n")
        # The stall holds up no one: both are served while it waits.
        for c, who in ((secure, b"secure"), (plain, b"plain")):
            self.assertEqual(c.command("name " + who.decode(), PROMPT), b"named " + who + b"\r\n" + PROMPT)
        self.assertEqual(secure.command("ip", PROMPT), b"ip 127.0.0.1\r\n" + PROMPT)
        self.assertEqual(secure.command("who", PROMPT), b"who secure,plain,\r\n" + PROMPT)
        big = "y" * 2000
        self.assertEqual(secure.command(big, PROMPT), b"got [%s] 2000\r\n" % big.encode() + PROMPT)
        # The stalled client is dropped after its time.
        self.assertEqual(stalled.recv(100), b"")
        self.assertGreaterEqual(time.monotonic() - began, 1.5)
        self.assertEqual(secure.command("still here", PROMPT), b"got [still here] 10\r\n" + PROMPT)
        secure.line("quit")
        self.assertEqual(secure.sock.recv(100), b"")
        driver.stop(self)
        self.assertIn(b"TLS handshake from 127.0.0.1 timed out.\n", driver.stderr)

    @unittest.skipUnless(shutil.which("openssl"), "openssl is not installed")
    def test_openssl_s_client(self):
        self.start()
        client = subprocess.Popen(["openssl", "s_client", "-quiet", "-connect", "127.0.0.1:%d" % self.tls_port],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        try:
            out, _ = client.communicate(b"hello over tls\r\nquit\r\n", timeout=30)
        finally:
            if client.poll() is None:
                client.kill()
        self.assertIn(b"Welcome\r\n", out)
        self.assertIn(b"got [hello over tls] 14\r\n", out)

    def test_unusable_certificate_or_key_stops_the_start(self):
        other_cert, other_key = make_certificate(self.world.dir, "other")
        junk = os.path.join(self.world.dir, "junk.pem")
        with open(junk, "w") as f:
            f.write("-----BEGIN CERTIFICATE-----\nnot base64\n-----END CERTIFICATE-----\n")
        with open(self.world.config) as f:
            base = f.read()
        cases = [
            ("junk certificate", junk, self.key, b"*Error: TLS certificate file '%s' cannot be used: " % junk.encode()),
            ("missing key", self.cert, junk + ".none", b"*Error: TLS key file '%s.none' cannot be used: " % junk.encode()),
            ("key of another certificate", self.cert, other_key,
             b"*Error: TLS key file '%s' cannot be used: " % other_key.encode()),
        ]
        for what, cert, key, message in cases:
            with self.subTest(what):
                with open(self.world.config, "w") as f:
                    f.write("tls certificate file : %s\ntls key file : %s\n" % (cert, key) + base)
                result = subprocess.run([DRIVER, self.world.config, "-N"], cwd=self.world.dir,
                                        capture_output=True, timeout=60)
                self.assertEqual(result.returncode, 255)
                self.assertIn(message, result.stderr)


class ManyUsers(unittest.TestCase):
    def test_three_hundred_users_in_slot_order(self):
        world = modern_world("maximum users : 300\n")
        self.addCleanup(world.close)
        Driver(self, world)
        users = []
        for i in range(300):
            c = Client(world.port)
            self.addCleanup(c.close)
            users.append(c)
        for i, c in enumerate(users):
            c.read_until(b"Welcome\r\n")
            c.line("name u%d" % i)
        for i, c in enumerate(users):
            self.assertEqual(c.read_until(PROMPT), b"named u%d\r\n" % i + PROMPT)
        extra = Client(world.port)
        self.addCleanup(extra.close)
        self.assertEqual(extra.read_to_close(), b"No user slots available: closing connection...\r\n")
        # Every user is served; a freed slot is taken by the next comer, in its place.
        for i, c in enumerate(users):
            c.line("ping %d" % i)
        for i, c in enumerate(users):
            self.assertEqual(c.read_until(PROMPT), b"got [ping %d] %d\r\n" % (i, len("ping %d" % i)) + PROMPT)
        users[7].line("quit")
        self.assertEqual(users[7].read_to_close(), b"")
        newcomer = Client(world.port)
        self.addCleanup(newcomer.close)
        newcomer.read_until(b"Welcome\r\n")
        newcomer.command("name new", PROMPT)
        names = ["u%d" % i for i in range(300)]
        names[7] = "new"
        self.assertEqual(users[0].command("who", PROMPT), ("who " + ",".join(names) + ",\r\n").encode() + PROMPT)


class EightBitInput(unittest.TestCase):
    def test_typed_bytes_with_and_without_eight_bit_input(self):
        snowman = "☃".encode()
        cases = [
            # (typed bytes, as the world sees them by default, with "8 bit input : 1")
            ("say héllo wörld ☃".encode(), b"say hllo wrld ", "say héllo wörld ☃".encode()),
            (b"ab" + snowman + b"\b" + b"c", b"ac", b"abc"),
            (b"x\xc3\xa9\x7fy", b"y", b"xy"),
            (b"\xe2\x98\b\bz", b"z", b"z"),
        ]
        for extra, column in (("", 1), ("8 bit input : 1\n", 2)):
            world = modern_world(extra)
            self.addCleanup(world.close)
            with self.subTest(extra or "default"):
                Driver(self, world)
                c = Client(world.port)
                self.addCleanup(c.close)
                c.read_until(b"Welcome\r\n")
                for case in cases:
                    c.send(case[0] + b"\r\n")
                    expected = case[column]
                    # strlen counts bytes.
                    self.assertEqual(c.read_until(PROMPT), b"got [%s] %d\r\n" % (expected, len(expected)) + PROMPT)


class DemoLogins(unittest.TestCase):
    """The demo stores yescrypt hashes, replaces an old DES hash at the next login and
    shows what the client told it."""
    tearDown, define, connect, mudlib_file, save_file = (
        test_demo.Demo.tearDown, test_demo.Demo.define, test_demo.Demo.connect,
        test_demo.Demo.mudlib_file, test_demo.Demo.save_file)

    def setUp(self):
        test_demo.Demo.setUp(self)
        test_demo.Demo.start(self)

    def login(self, password):
        c = self.connect()
        c.line("dora")
        c.read_until(b"Password: ")
        c.line(password)
        return c

    def test_old_hash_replaced_and_client_facts(self):
        players = os.path.join(self.dir, "mudlib", "save", "players")
        os.makedirs(players, exist_ok=True)
        with open(os.path.join(players, "dora.o"), "w") as f:  # "swordfish", hashed with DES
            f.write('#/obj/player.c\nname "dora"\npassword "abIudS3O2Umpc"\nroom "/rooms/square"\n')
        c = self.login("swordfish")
        c.read_until(IAC + DO + NAWS)
        c.send(IAC + WILL + NAWS + sb(NAWS, b"\x00\x64\x00\x28"))
        c.read_until(PROMPT)
        self.assertIn(b"Window: 100 x 40\r\n", c.command("client", PROMPT))
        c.line("quit")
        c.read_to_close()
        stored = re.search(r'password "([^"]*)"', self.save_file("dora")).group(1)
        self.assertTrue(stored.startswith("$y$"), stored)
        self.assertIn(b"Wrong password.", self.login("swordfisH").read_until(b"Password: "))
        self.assertIn(b"The village square", self.login("swordfish").read_until(PROMPT))


class Informational(unittest.TestCase):
    def test_help_and_version(self):
        for program in (DRIVER, LOOKUPD):
            for flag, text in (("--help", b"Usage: "), ("--version", b"0.9.20")):
                with self.subTest(program=os.path.basename(program), flag=flag):
                    result = subprocess.run([program, flag], capture_output=True, timeout=30)
                    self.assertEqual(result.returncode, 0, result.stderr)
                    self.assertIn(text, result.stdout)
                    self.assertEqual(result.stderr, b"")


if __name__ == "__main__":
    unittest.main()
