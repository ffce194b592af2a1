"""User connections end to end: the real driver on a free loopback port, clients speaking
raw telnet bytes over sockets, and one session through the system telnet client."""
import contextlib
import os
import random
import shutil
import signal
import socket
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [os.path.join(HERE, "..", "world"), os.path.join(HERE, "..", "lookupd")]
from lookupd_harness import flood  # noqa: E402
from world import DRIVER, World  # noqa: E402

IAC, WILL, WONT, DO, SB, SE, GA = b"\xff", b"\xfb", b"\xfc", b"\xfd", b"\xfa", b"\xf0", b"\xf9"
ECHO, SGA, TM = b"\x01", b"\x03", b"\x06"
PROMPT = b"ok> " + IAC + GA       # the user object's write_prompt
PLAIN_PROMPT = b"> " + IAC + GA   # the driver's own prompt (no write_prompt)

MASTER_ADDITIONS = """
int refuse_next, silent_next;
void refuse() { refuse_next = 1; }
void silent() { silent_next = 1; }
object connect() {
    if (refuse_next) { refuse_next = 0; return 0; }
    if (silent_next) { silent_next = 0; return clone_object("/obj/other"); }
    return clone_object("/obj/user");
}
void net_dead() { write("master net_dead\\n"); }
"""

# The user object: a login through input_to, then commands handled by process_input.
# process_input returns a blank, so the command parser sees an empty command and adds
# nothing of its own.
USER = r"""
string name;
int trap;

string query_name() { return name; }

void logon() {
    write("Name: ");
    input_to("got_name");
}

void got_name(string s) {
    name = s;
    write("Password: ");
    input_to("got_password", 1, "extra");
}

void got_password(string pw, string extra) {
    write("Hello " + name + " [" + strlen(pw) + "," + extra + "]\n");
}

void write_prompt() { write("ok> "); }

void telnet_suboption(string s) { write("sb:" + s + "\n"); }

void answer(string s) { write("answer " + s + "\n"); }
void actions() {
    enable_commands();
    add_action("act_look", "l", 1);
    add_action("act_get", "get");
}
int act_look(string arg) { write(query_verb() + ": " + arg + "\n"); return 1; }
int act_get(string arg) {
    if (!arg) { notify_fail("Get what?\n"); return 0; }
    write("got " + arg + "\n");
    return 1;
}
string big() { string t = "0123456789"; while (strlen(t) < 5000) t += t; return t; }
void flood() { int i; for (i = 0; i < 20; i++) write(big() + "\n"); }
void got_key(string s) { write("key " + s + "\n"); }
void check_secret(string s) { error("bad secret\n"); }

object find_user(string who) {
    object *u;
    mixed n;
    int i;
    u = users();
    for (i = 0; i < sizeof(u); i++) {
        n = u[i]->query_name();
        if (n == who) return u[i];
    }
    return 0;
}

void net_dead() {
    write("net_dead " + name + "\n");
    if (trap) exec(clone_object("/obj/other"), this_object());
}

string process_input(string s) {
    string rest;
    object ob;
    if (sscanf(s, "echo %s", rest) == 1) write(rest + "\n");
    else if (s == "multi") write("two\nlines\n");
    else if (s == "ask") { write("question? "); input_to("answer"); }
    else if (s == "asknoesc") { write("question? "); input_to("answer", 2); }
    else if (s == "key") get_char("got_key");
    else if (s == "secret") input_to("check_secret", 1);
    else if (s == "error") error("failed command\n");
    else if (s == "users") write(sizeof(users()) + " users\n");
    else if (s == "ip") write(query_ip_number() + " " + query_ip_name() + " " + query_ip_number(this_object()) + "\n");
    else if (s == "idle") write("idle " + query_idle(this_object()) + "\n");
    else if (sscanf(s, "snoop %s", rest) == 1) {
        ob = find_user(rest);
        write(ob && snoop(this_player(), ob) ? "snooping\n" : "snoop failed\n");
    }
    else if (s == "unsnoop") write(snoop(this_player()) ? "unsnooped\n" : "unsnoop failed\n");
    else if (s == "snooper") write("snooped by " + (query_snoop(this_object()) ? query_snoop(this_object())->query_name() : "nobody") + "\n");
    else if (s == "exec") {
        ob = clone_object("/obj/other");
        write("exec " + exec(ob, this_object()) + "\n");
        write("now " + file_name(this_player()) + "\n");
    }
    else if (s == "trap") { trap = 1; write("trapped\n"); }
    else if (s == "refuse") { master()->refuse(); write("refusing\n"); }
    else if (s == "flood") flood();
    else if (s == "actions") actions();
    else if (s == "probe")
        printf("probe %d %d %d|%5s|\n", interactive(this_object()), in_input(this_object()),
               userp(this_object()), "ab");
    else if (s == "silent") { master()->silent(); write("silent\n"); }
    else if (s == "stop") return 0;
    else if (s == "quit") { destruct(this_object()); }
    else if (s == "shutdown") shutdown(0);
    else write("len " + strlen(s) + "\n");
    return " ";
}
"""

OTHER = r"""
string query_name() { return "other"; }
string process_input(string s) { write("other:" + s + "\n"); return " "; }
void net_dead() { write("other net_dead\n"); }
"""


class Client:
    """A raw-socket telnet client that reads exactly what the driver sends."""

    def __init__(self, port):
        # The driver announces its port just before it opens it.
        for attempt in range(200):
            try:
                self.sock = socket.create_connection(("127.0.0.1", port), timeout=20)
                break
            except ConnectionRefusedError:
                if attempt == 199:
                    raise
                time.sleep(0.05)
        self.buf = b""

    def send(self, data):
        self.sock.sendall(data)

    def line(self, text):
        self.send(text.encode() + b"\r\n")

    def read_until(self, marker):
        while marker not in self.buf:
            data = self.sock.recv(65536)
            if not data:
                raise AssertionError("connection closed before %r; got %r" % (marker, self.buf))
            self.buf += data
        end = self.buf.index(marker) + len(marker)
        got, self.buf = self.buf[:end], self.buf[end:]
        return got

    def read_to_close(self):
        while True:
            data = self.sock.recv(65536)
            if not data:
                got, self.buf = self.buf, b""
                return got
            self.buf += data

    def command(self, text, prompt=PROMPT):
        """Sends a line and returns everything up to and including the next prompt."""
        self.line(text)
        return self.read_until(prompt)

    def login(self, name):
        self.read_until(b"Name: ")
        self.line(name)
        self.read_until(IAC + GA)
        self.line("pw")
        return self.read_until(PROMPT)

    def close(self):
        self.sock.close()


def connection_world():
    """A test world whose connections go to the user object above."""
    world = World()
    world.write("secure/master.c", world.read("secure/master.c") + MASTER_ADDITIONS)
    world.write("obj/user.c", USER)
    world.write("obj/other.c", OTHER)
    world.write("t/serve.c", "int run() { return 1; }\n")
    return world


def start_driver(world, stdout, stderr):
    return subprocess.Popen([DRIVER, world.config, "-N", "-fserve"], cwd=world.dir,
                            stdout=stdout, stderr=stderr)


def listening(port):
    """True when a socket listens on the TCP port (read from the kernel's table, so that
    asking makes no connection)."""
    with open("/proc/net/tcp") as table:
        for row in table.readlines()[1:]:
            local, state = row.split()[1], row.split()[3]
            if state == "0A" and int(local.split(":")[1], 16) == port:
                return True
    return False


def serving(world, error_stream):
    """Reads the driver's error stream until the driver announces its user port, then
    waits until the port listens (the announcement comes just before the listen, and a
    client that does not retry, such as the telnet client, must not come too early)."""
    if not any(got == b"Setting up IPC on port %d.\n" % world.port for got in error_stream):
        return False
    for _ in range(600):
        if listening(world.port):
            return True
        time.sleep(0.05)
    return False


class ServedWorld(unittest.TestCase):
    """A test case with a driver of its own serving the world that make_world gives, and
    its clients; whatever the test checked, the driver's memory must have stayed sound."""

    def make_world(self):
        return connection_world()

    def setUp(self):
        self.world = self.make_world()
        self.clients = []
        self.proc = start_driver(self.world, subprocess.PIPE, subprocess.PIPE)
        self.stdout = self.stderr = b""
        if not serving(self.world, self.proc.stderr):
            self.stop()
            self.fail("the driver did not start: " + self.stderr.decode(errors="replace"))

    def tearDown(self):
        self.stop()
        self.world.close()
        for fault in (b"AddressSanitizer", b"runtime error:", b"LeakSanitizer"):
            self.assertNotIn(fault, self.stderr, self.stderr.decode(errors="replace")[-3000:])

    def stop(self):
        for c in self.clients:
            c.close()
        self.clients = []
        if self.proc.poll() is None:
            self.proc.kill()
        out, err = self.proc.communicate()
        self.stdout += out
        self.stderr += err


class Connections(ServedWorld):
    def connect(self):
        client = Client(self.world.port)
        self.clients.append(client)
        return client

    def user(self, name):
        client = self.connect()
        client.login(name)
        return client

    def test_login_through_connect_and_logon_with_no_echo_password(self):
        c = self.connect()
        self.assertEqual(c.read_until(b"Name: "), b"Name: ")
        c.line("alice")
        # The password prompt, then the request not to echo; no prompt while input_to
        # is pending, only the go-ahead.
        self.assertEqual(c.read_until(IAC + GA), b"Password: " + IAC + WILL + ECHO + IAC + GA)
        c.line("secret")
        # Echo back on first, then the input function's text, then the prompt.
        self.assertEqual(c.read_until(PROMPT), IAC + WONT + ECHO + b"Hello alice [6,extra]\r\n" + PROMPT)
        self.assertEqual(c.command("multi"), b"two\r\nlines\r\n" + PROMPT)
        self.assertEqual(c.command("ip"), b"127.0.0.1 127.0.0.1 127.0.0.1\r\n" + PROMPT)
        self.assertEqual(c.command("idle"), b"idle 0\r\n" + PROMPT)
        # An empty line is an empty command.
        self.assertEqual(c.command(""), b"len 0\r\n" + PROMPT)
        # Editing and high-bit stripping before process_input sees the line.
        c.send(b"echo ab\x08c\xe9d\r\n")
        self.assertEqual(c.read_until(PROMPT), b"acd\r\n" + PROMPT)
        self.assertEqual(c.command("shutdown", prompt=b""), b"")
        self.assertEqual(c.read_to_close(), b"")
        self.proc.wait()
        self.stop()
        self.assertEqual(self.proc.returncode, 0)
        self.assertIn(b"closed new user port\n", self.stdout)

    def test_telnet_replies_and_suboptions(self):
        c = self.user("alice")
        cases = [
            (IAC + b"\xf6", b"\r\n[Yes]\r\n"),                      # are you there
            (IAC + DO + TM, IAC + WILL + TM),                       # timing mark
            (IAC + b"\xf4" + IAC + DO + TM, b"\x7f" + IAC + WILL + TM + IAC + WILL + TM),
            (IAC + b"\xf3", b"\x1c" + IAC + WILL + TM),             # break
            (IAC + SB + b"\x18\x00VT100" + IAC + SE, b"sb:\x18IVT100\r\n"),
            (IAC + WILL + b"\x18" + IAC + b"\xf1", b""),            # ignored
        ]
        for sent, reply in cases:
            with self.subTest(sent=sent):
                # The command that follows shows where the reply ends.
                c.send(sent + b"echo x\r\n")
                self.assertEqual(c.read_until(PROMPT), reply + b"x\r\n" + PROMPT)

    def test_escape_and_input_requests(self):
        c = self.user("alice")
        # With a pending input_to, "!" runs an ordinary command and keeps the request.
        self.assertEqual(c.command("ask", prompt=IAC + GA), b"question? " + IAC + GA)
        self.assertEqual(c.command("!echo escaped", prompt=IAC + GA), b"escaped\r\n" + IAC + GA)
        # The connection efuns see the user and the pending request; printf reaches the user.
        self.assertEqual(c.command("!probe", prompt=IAC + GA), b"probe 1 1 1|   ab|\r\n" + IAC + GA)
        self.assertEqual(c.command("yes"), b"answer yes\r\n" + PROMPT)
        self.assertEqual(c.command("probe"), b"probe 1 0 1|   ab|\r\n" + PROMPT)
        # With the no-escape flag the line goes to the input function as typed.
        c.command("asknoesc", prompt=IAC + GA)
        self.assertEqual(c.command("!echo escaped"), b"answer !echo escaped\r\n" + PROMPT)
        # get_char: character mode on, one keystroke without a line end, mode off again.
        self.assertEqual(c.command("key", prompt=IAC + GA), IAC + WILL + SGA + IAC + GA)
        c.send(b"k")
        self.assertEqual(c.read_until(PROMPT), IAC + WONT + SGA + b"key k\r\n" + PROMPT)
        # process_input answering 0 once is not asked again: the parser alone sees "zebra".
        c.command("stop")
        got = c.command("echo zebra")
        self.assertNotIn(b"zebra", got)

    def test_commands_reach_actions(self):
        c = self.user("alice")
        c.command("actions")
        c.command("stop")  # from here on every line goes to the command parser
        self.assertEqual(c.command("look at me"), b"l: at me\r\n" + PROMPT)  # short verb
        self.assertEqual(c.command("l"), b"l: 0\r\n" + PROMPT)
        self.assertEqual(c.command("get ball"), b"got ball\r\n" + PROMPT)
        self.assertEqual(c.command("get"), b"Get what?\r\n" + PROMPT)       # notify_fail
        self.assertEqual(c.command("getaway"), b"What?\r\n" + PROMPT)       # whole verbs only
        self.assertEqual(c.command("   "), PROMPT)                          # nothing to say

    def test_snoop_exec_and_net_dead(self):
        alice, bob, carol = self.user("alice"), self.user("bob"), self.user("carol")
        self.assertEqual(bob.command("snoop alice"), b"snooping\r\n" + PROMPT)
        self.assertEqual(alice.command("snoop bob"), b"snoop failed\r\n" + PROMPT)  # a loop
        self.assertEqual(alice.command("snooper"), b"snooped by bob\r\n" + PROMPT)
        alice.command("secret", prompt=IAC + GA)
        alice.line("hunter2")
        alice.read_until(b"Something went wrong.\r\n")
        alice.command("echo done")
        # Input prefixed "%" (decoded, without telnet), output "% ", nothing typed
        # without echo, no negotiation bytes.
        self.assertEqual(bob.read_until(b"% done\r\n% ok> "),
                         b"%snoop bob\r\n% snoop failed\r\n% ok> "
                         b"%snooper\r\n% snooped by bob\r\n% ok> "
                         b"%secret\r\n"
                         b"% Something went wrong.\r\n"
                         b"%echo done\r\n% done\r\n% ok> ")
        self.assertEqual(bob.command("unsnoop"), b"unsnooped\r\n" + PROMPT)

        # exec moves the connection; the new object has no write_prompt, so the driver's
        # own prompt follows, and its process_input is asked.
        got = alice.command("exec", prompt=PLAIN_PROMPT)
        self.assertRegex(got, rb"^exec 1\r\nnow /obj/other#\d+\r\n> \xff\xf9$")
        self.assertEqual(alice.command("hello", prompt=PLAIN_PROMPT), b"other:hello\r\n" + PLAIN_PROMPT)

        # A user who vanishes: net_dead runs (its exec of the closing record is refused)
        # and the others go on.
        self.assertEqual(bob.command("trap"), b"trapped\r\n" + PROMPT)
        bob.close()
        self.clients.remove(bob)
        for _ in range(1000):
            if carol.command("users") == b"2 users\r\n" + PROMPT:
                break
        else:
            self.fail("the closed connection was never removed")
        # A connect that returns no object leaves nobody behind.
        carol.command("refuse")
        refused = self.connect()
        self.assertEqual(refused.read_to_close(), b"")
        self.assertEqual(carol.command("users"), b"2 users\r\n" + PROMPT)
        # Nor does one whose object has no logon: that connection closes, the world goes on.
        carol.command("silent")
        self.connect().read_to_close()
        self.assertEqual(carol.command("users"), b"2 users\r\n" + PROMPT)
        self.assertRegex(self.world.debug_log(), r"Could not find logon on the user obj/other#\d+")
        self.stop()
        err = self.stderr.decode(errors="replace")
        self.assertIn("]net_dead bob\n", err)
        self.assertRegex(err, r"Warning: Error in the 'net_dead' function in 'obj/user#\d+'")
        self.assertIn("Bad argument2 to exec()", self.world.debug_log())
        self.assertIn("]master net_dead\nConnection from 127.0.0.1 aborted.\n", err)
        # Only the master heard of the refused connection (the rest close at the end).
        before = err.split("aborted.\n")[0]
        self.assertNotIn("]net_dead carol", before)
        self.assertNotIn("]other net_dead", before)

    def test_long_lines_and_much_typing(self):
        c = self.user("alice")
        # Longer than the input buffer (2045 characters): delivered cut, and no part of
        # the rest runs as a command, however long it is.
        for rest in ("echo injected", "echo injected" + "b" * 5000):
            self.assertEqual(c.command("echo " + "a" * 2040 + rest), b"a" * 2040 + b"\r\n" + PROMPT)
            self.assertEqual(c.command("echo after"), b"after\r\n" + PROMPT)
        # 20 KB of commands in one go: every one answered, in order.
        c.send(b"".join(b"echo line %d\r\n" % i for i in range(1000)))
        for i in range(1000):
            self.assertEqual(c.read_until(PROMPT), b"line %d\r\n" % i + PROMPT)
        # Two users typing at once both get through.
        d = self.user("bob")
        c.send(b"echo c1\r\necho c2\r\n")
        d.send(b"echo d1\r\necho d2\r\n")
        self.assertEqual(c.read_until(b"c2\r\n" + PROMPT), b"c1\r\n" + PROMPT + b"c2\r\n" + PROMPT)
        self.assertEqual(d.read_until(b"d2\r\n" + PROMPT), b"d1\r\n" + PROMPT + b"d2\r\n" + PROMPT)

    def test_hostile_input_does_not_disturb_others(self):
        alice = self.user("alice")
        rnd = random.Random(8)
        # Random bytes (no IAC, so the stream stays in data and must produce commands),
        # then random bytes with IAC.
        noise = self.connect()
        noise.read_until(b"Name: ")
        noise.send(bytes(rnd.randrange(255) for _ in range(20000)) + b"\r\nx\r\ny\r\n")
        noise.read_until(PROMPT)
        noise.send(bytes(rnd.randrange(256) for _ in range(20000)))
        # A flood of "are you there" from a client that reads only the first answer.
        flood = self.connect()
        flood.read_until(b"Name: ")
        flood.send((IAC + b"\xf6") * 20000)
        flood.read_until(b"[Yes]")
        # A suboption that never ends.
        endless = self.connect()
        endless.read_until(b"Name: ")
        endless.send(IAC + SB + b"x" * 50000)
        # A user who asks for far more output than the network takes and never reads.
        reader = self.user("never-reads")
        for _ in range(20):
            reader.line("flood")
        self.assertEqual(alice.command("echo still here"), b"still here\r\n" + PROMPT)
        self.assertEqual(alice.command("users"), b"5 users\r\n" + PROMPT)
        # What reaches the user who did not read is cut, never scrambled: whole lines first.
        first = reader.read_until(b"\r\n")
        self.assertEqual(first, (b"0123456789" * 512) + b"\r\n")

    def test_slots_full(self):
        users = [self.connect() for _ in range(50)]
        for u in users:
            u.read_until(b"Name: ")
        extra = self.connect()
        self.assertEqual(extra.read_to_close(), b"No user slots available: closing connection...\r\n")
        users[0].line("ann")
        self.assertEqual(users[0].read_until(IAC + GA), b"Password: " + IAC + WILL + ECHO + IAC + GA)

    def test_connection_flood_waits_in_the_listen_queue(self):
        # While the driver cannot accept (stopped here; busy in real life), connections
        # wait in the listen queue: a short queue would leave the later ones retrying for
        # seconds. Then every one is logged on.
        self.connect().read_until(b"Name: ")  # the port is open
        self.proc.send_signal(signal.SIGSTOP)
        try:
            socks = flood(self.world.port, 40)
        finally:
            self.proc.send_signal(signal.SIGCONT)
        for s in socks:
            self.assertEqual(s.recv(len(b"Name: "), socket.MSG_WAITALL), b"Name: ")
            s.close()

    @unittest.skipUnless(shutil.which("telnet"), "the telnet client is not installed")
    def test_session_with_the_telnet_client(self):
        telnet = subprocess.Popen(["telnet", "127.0.0.1", str(self.world.port)], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        seen = b""

        def expect(text):
            nonlocal seen
            while text not in seen:
                data = os.read(telnet.stdout.fileno(), 4096)
                if not data:
                    self.fail("telnet ended before %r: %r" % (text, seen))
                seen += data

        try:
            expect(b"Name: ")
            telnet.stdin.write(b"alice\n")
            telnet.stdin.flush()
            expect(b"Password: ")
            telnet.stdin.write(b"pw\n")
            telnet.stdin.flush()
            expect(b"Hello alice [2,extra]\nok> ")  # the client shows CR LF as a line end
            telnet.stdin.write(b"echo through telnet\n")
            telnet.stdin.flush()
            expect(b"through telnet\nok> ")
            telnet.stdin.write(b"quit\n")
            telnet.stdin.flush()
            expect(b"Connection closed by foreign host.")
        finally:
            if telnet.poll() is None:
                telnet.kill()
            telnet.communicate()
        # The client's negotiation (answers to WILL ECHO and the like) never shows up as
        # typed text: each command arrived intact.
        self.assertNotIn(b"len ", seen)

    def test_errors_and_hidden_arguments(self):
        c = self.user("alice")
        # Not a wizard: the configured text, and no prompt after an error.
        self.assertEqual(c.command("error", prompt=b"\r\n"), b"Something went wrong.\r\n")
        c.command("secret", prompt=IAC + GA)
        c.line("hunter2")
        c.read_until(b"Something went wrong.\r\n")
        self.assertEqual(c.command("echo alive"), b"alive\r\n" + PROMPT)
        self.stop()
        log = self.world.debug_log()
        self.assertIn("'  process_input'", log)
        self.assertIn('arguments were ("error")', log)  # ordinary frames show their arguments
        self.assertIn("'   check_secret'", log)
        self.assertIn("arguments were (<hidden>)", log)
        self.assertNotIn("hunter2", log)
        self.assertNotIn(b"hunter2", self.stdout)


class LostErrorReader(unittest.TestCase):
    """The error stream on a pipe whose reader has gone, as when an operator's
    `scripts/demo 2>&1 | tee log` dies with its terminal."""

    def test_driver_serves_on_and_stops_on_sigterm(self):
        world = connection_world()
        self.addCleanup(world.close)
        reader, writer = os.pipe()
        proc = start_driver(world, subprocess.DEVNULL, writer)
        os.close(writer)
        self.addCleanup(lambda: proc.poll() is None and (proc.kill(), proc.wait()))
        with os.fdopen(reader, "rb") as error_stream:
            self.assertTrue(serving(world, error_stream))
        alice = Client(world.port)
        self.addCleanup(alice.close)
        alice.login("alice")
        # A refused connection makes the driver write to its error stream, now broken.
        alice.command("refuse")
        refused = Client(world.port)
        self.addCleanup(refused.close)
        self.assertEqual(refused.read_to_close(), b"")
        self.assertEqual(alice.command("echo still here"), b"still here\r\n" + PROMPT)
        self.assertEqual(alice.command("users"), b"1 users\r\n" + PROMPT)
        proc.send_signal(signal.SIGTERM)
        self.assertEqual(proc.wait(timeout=60), 254)  # the crash path's exit code


# The efuns of users, run where there is no connection and no command giver.
WITHOUT_USERS = r"""
int run() {
    write(sizeof(users()) + " " + query_ip_number() + " " + query_ip_name(this_object()) + "\n");
    write(input_to("f") + " " + get_char("f") + " " + snoop(this_object()) + "\n");
    write(enable_wizard() + " " + disable_wizard() + " " + receive("x") + "\n");
    write(query_snoop(this_object()) + " " + query_snooping(this_object()) + "\n");
    write(catch(query_idle(this_object())));
    write(catch(exec(clone_object("/obj/other"), this_object())));
    write(query_host_name() ? "host\n" : "no host\n");
    return 0;
}
"""


class WithoutConnections(unittest.TestCase):
    def test_user_efuns_without_users(self):
        world = World()
        try:
            world.write("obj/other.c", OTHER)
            world.write("t/nousers.c", WITHOUT_USERS)
            result, out = world.test("nousers")
        finally:
            world.close()
        self.assertEqual(out, "0 0 0\n0 0 0\n0 0 0\n0 0\n"
                              "*query_idle() of non-interactive object.\n"
                              "*Bad argument2 to exec()\n"
                              "host\n", result.stderr)


if __name__ == "__main__":
    unittest.main()
