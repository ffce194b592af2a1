"""Language sockets end to end: a Vesk service on the real driver, driven over a control
connection (itself a STREAM socket of the service), against Python peers over loopback:
STREAM servers and clients, datagrams, the MUD-mode wire format, owners destructed, and
hostile peers that must not stall the users of the world."""
import os
import queue
import re
import socket
import struct
import subprocess
import sys
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [os.path.join(HERE, "..", "world")]
from test_efuns_values import SHOW, crc  # noqa: E402
from world import DRIVER, World  # noqa: E402

FRAME_BOUND = 4096  # the test world's "maximum mud frame size"

MASTER_ADDITIONS = """
int valid_socket(object ob, string operation, mixed *info) { return 1; }
object connect() { return clone_object("/obj/user"); }
"""

# A user who gets every line back; the hostile-peer test times nothing but needs answers.
USER = """
void logon() { input_to("line"); }
void line(string s) { write("echo:" + s + "\\n"); input_to("line"); }
"""

# An object owning one client socket; it destructs itself when its peer says "die".
OWNER = """
void start(int port) {
    int s;
    s = socket_create(1, "got", "closed");
    write("owner connect " + socket_connect(s, "127.0.0.1 " + port, "got", "written") + "\\n");
}
void written(int s) { }
void got(int s, string data) { if (data == "die") destruct(this_object()); }
void closed(int s) { write("owner closed " + s + "\\n"); }
"""

# The service. Commands arrive on the control connection as lines "verb arg...";
# results and events are written to the error stream, one line each.
SERVICE = SHOW + r"""
void run_command(string *w);
string spaces(int n);

mapping accept_with = ([ ]);
object *owners = ({ });
int counted;
int control;

int run() {
    control = socket_create(1, "ignore", "ignore");
    socket_bind(control, 0);
    socket_listen(control, "control_call");
    write("ready\n");
    return 1;
}
void ignore(int s) { }
void control_call(int s) { socket_accept(s, "commands", "ignore"); }

mixed nest(int n) { mixed v; while (n--) v = ({ v }); return v; }
mixed value(string name) {
    if (name == "values") return ({ 1, "a" });
    if (name == "array") return ({ 1, 2 });
    if (name == "deep") return nest(26);
    if (name == "object") return this_object();
    if (name == "large") return spaces(FRAME_BOUND + 1);
    return name;
}

void commands(int s, string text) {
    string *lines;
    int i;
    lines = explode(text, "\n");
    for (i = 0; i < sizeof(lines); i++) run_command(explode(lines[i], " "));
}

string spaces(int n) {
    string t;
    t = " ";
    while (strlen(t) < n) t += t;
    return t[0..n - 1];
}

void run_command(string *w) {
    int s, n, r;
    string big;
    switch (w[0]) {
    case "listen":     // listen <mode> <read callback>
        s = socket_create(to_int(w[1]), w[2], "gone");
        accept_with[s] = w[2];
        write("listen " + s + " " + socket_bind(s, 0) + " " + socket_listen(s, "incoming") + "\n");
        break;
    case "connect":    // connect <mode> <port>
        s = socket_create(to_int(w[1]), "got", "gone");
        write("connect " + s + " " + socket_connect(s, "127.0.0.1 " + w[2], "got", "writable") + "\n");
        break;
    case "udp":        // udp <mode>
        s = socket_create(to_int(w[1]), "datagram");
        write("udp " + s + " " + socket_bind(s, 0) + "\n");
        break;
    case "write":      // write <socket> <value name>
        write("write " + w[1] + " " + socket_write(to_int(w[1]), value(w[2])) + "\n");
        break;
    case "fill":       // fill <socket>: writes until the peer's buffers are full
        big = spaces(65536);
        while ((r = socket_write(to_int(w[1]), big)) == 1) n++;
        write("fill " + w[1] + " " + n + " " + r + " " + socket_write(to_int(w[1]), "x") + "\n");
        break;
    case "close":
        write("close " + w[1] + " " + socket_close(to_int(w[1])) + "\n");
        break;
    case "own":        // own <port>: a new object connects to the port
        owners += ({ clone_object("/obj/owner") });
        owners[sizeof(owners) - 1]->start(to_int(w[1]));
        break;
    case "destruct":   // destruct <n>: the n-th owner
        destruct(owners[to_int(w[1])]);
        write("destructed\n");
        break;
    case "counted":
        write("counted " + counted + "\n");
        break;
    case "dump":
        dump_socket_status();
        break;
    case "shutdown":
        shutdown(0);
        break;
    default:
        write(implode(w, " ") + "\n");  // ping: the line comes back
    }
}

void incoming(int s) {
    int c;
    c = socket_accept(s, accept_with[s], "writable");
    write("accepted " + c + " " + socket_address(c) + "\n");
}
void got(int s, mixed data) {
    write("got " + s + " " + show(data) + "\n");
    if (stringp(data) && data == "boom") error("boom\n");
    if (stringp(data) && data == "array") socket_write(s, ({ 1, 2 }));
    else if (stringp(data)) socket_write(s, "got:" + data);
}
void count(int s, string data) { counted += strlen(data); }
void datagram(int s, mixed data, string address) {
    write("datagram " + s + " " + (bufferp(data) ? "buffer " + sizeof(data) + " " + crc32(data) : show(data))
          + " " + address + "\n");
    if (stringp(data)) write("reply " + socket_write(s, "pong:" + data, address) + "\n");
}
void writable(int s) { write("writable " + s + "\n"); }
void gone(int s) { write("gone " + s + "\n"); }
""".replace("FRAME_BOUND", str(FRAME_BOUND))


def mud_frame(text):
    body = text.encode() + b"\0"
    return struct.pack(">I", len(body)) + body


class Service:
    """The driver running the service, with both of its output streams read as they come."""

    def __init__(self):
        self.world = World()
        self.world.write("secure/master.c", self.world.read("secure/master.c") + MASTER_ADDITIONS)
        with open(self.world.config, "a") as f:
            f.write("maximum mud frame size : %d\n" % FRAME_BOUND)
        self.world.write("obj/user.c", USER)
        self.world.write("obj/owner.c", OWNER)
        self.world.write("t/service.c", SERVICE)
        self.proc = subprocess.Popen([DRIVER, self.world.config, "-N", "-fservice"], cwd=self.world.dir,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.out, self.err = queue.Queue(), queue.Queue()
        self.stderr = []
        self.events = []  # the service's lines read so far
        self.readers = [threading.Thread(target=self.pump, args=(stream, q), daemon=True)
                        for stream, q in ((self.proc.stdout, self.out), (self.proc.stderr, self.err))]
        for t in self.readers:
            t.start()
        port = self.bound_port(0)
        self.expect("ready")
        self.control = socket.create_connection(("127.0.0.1", port), timeout=20)

    def pump(self, stream, q):
        for line in stream:
            q.put(line)
        q.put(None)

    def next_line(self, q, deadline):
        line = q.get(timeout=max(0.1, deadline - time.monotonic()))
        if line is None:
            while not self.err.empty():
                self.stderr.append(self.err.get() or "")
            raise AssertionError("the driver stopped:\n" + "".join(self.stderr)[-3000:])
        return line

    def stdout(self, pattern):
        """The match of the next standard-output line matching pattern; others are skipped."""
        deadline = time.monotonic() + 30
        while True:
            m = re.fullmatch(pattern, self.next_line(self.out, deadline).rstrip("\n"))
            if m:
                return m

    def bound_port(self, s):
        return int(self.stdout(r"socket_bind: bound socket %d to 0\.0\.0\.0\.(\d+)" % s).group(1))

    def expect(self, pattern):
        """The match of the next line the service writes that matches pattern."""
        deadline = time.monotonic() + 30
        while True:
            line = self.next_line(self.err, deadline)
            self.stderr.append(line)
            if line.startswith("]"):
                self.events.append(line[1:].rstrip("\n"))
                m = re.fullmatch(pattern, self.events[-1])
                if m:
                    return m

    def command(self, text, reply):
        self.control.sendall(text.encode() + b"\n")
        return self.expect(reply)

    def listen(self, mode, callback):
        s = int(self.command("listen %d %s" % (mode, callback), r"listen (\d+) 1 1").group(1))
        return s, self.bound_port(s)

    def connect(self, port):
        """A Python client of one of the service's listeners, and its socket number there."""
        peer = socket.create_connection(("127.0.0.1", port), timeout=20)
        address = "127.0.0.1 %d" % peer.getsockname()[1]
        s = int(self.expect(r"accepted (\d+) " + address).group(1))
        return peer, s

    def stop(self):
        """Shuts the driver down (so that leaks are reported) and returns its error stream."""
        try:
            self.control.sendall(b"shutdown\n")
            self.proc.wait(timeout=30)
        except (OSError, subprocess.TimeoutExpired):
            self.proc.kill()
        self.control.close()
        for t in self.readers:
            t.join()
        self.proc.stdout.close()
        self.proc.stderr.close()
        while True:
            line = self.err.get()
            if line is None:
                break
            self.stderr.append(line)
        self.world.close()
        return "".join(self.stderr)


def read_exactly(peer, n):
    data = b""
    while len(data) < n:
        chunk = peer.recv(n - len(data))
        if not chunk:
            raise AssertionError("closed after %r" % data)
        data += chunk
    return data


def closed_by_driver(peer):
    """True when the driver has closed the connection (whatever it still had to read)."""
    try:
        while peer.recv(65536):
            pass
        return True
    except ConnectionResetError:
        return True


class Sockets(unittest.TestCase):
    def setUp(self):
        self.service = Service()
        self.callback_errors = 0

    def tearDown(self):
        err = self.service.stop()
        for fault in ("AddressSanitizer", "runtime error:", "LeakSanitizer"):
            self.assertNotIn(fault, err, err[-3000:])
        self.assertEqual(err.count("Warning: Error"), self.callback_errors, err[-3000:])

    def test_stream_server_answers_a_client_and_sees_it_leave(self):
        service = self.service
        listener, port = service.listen(1, "got")
        peer, s = service.connect(port)
        peer.sendall(b"hello")
        service.expect(r'got %d "hello"' % s)
        self.assertEqual(read_exactly(peer, 9), b"got:hello")
        # An array goes out as 4 bytes per element, least significant first.
        peer.sendall(b"array")
        service.expect(r'got %d "array"' % s)
        self.assertEqual(read_exactly(peer, 8), b"\1\0\0\0\2\0\0\0")
        # An error in a callback is reported and goes no further.
        peer.sendall(b"boom")
        service.expect(r'got %d "boom"' % s)
        self.callback_errors = 1
        peer.sendall(b"again")
        self.assertEqual(read_exactly(peer, 9), b"got:again")
        # In binary mode the bytes arrive whole, as a buffer.
        _, binary_port = service.listen(3, "got")
        binary, b = service.connect(binary_port)
        binary.sendall(b"a\0b")
        service.expect(r"got %d <buffer 3>" % b)
        binary.close()
        # The peer leaves: the close callback runs once, and the entry is free again.
        peer.close()
        service.expect(r"gone %d" % s)
        service.command("ping", "ping")
        self.assertEqual(service.events.count("gone %d" % s), 1)
        self.assertEqual(service.command("close %d" % s, r"close %d (-?\d+)" % s).group(1), "-6")

    def test_vesk_client_connects_to_a_python_server(self):
        service = self.service
        server = socket.create_server(("127.0.0.1", 0))
        port = server.getsockname()[1]
        s = int(service.command("connect 1 %d" % port, r"connect (\d+) 1").group(1))
        # Until the connection is complete the write callback has not run: writes wait.
        peer, _ = server.accept()
        service.expect(r"writable %d" % s)
        service.command("write %d hello" % s, r"write %d 1" % s)
        self.assertEqual(read_exactly(peer, 5), b"hello")
        peer.sendall(b"reply")
        service.expect(r'got %d "reply"' % s)
        peer.close()
        server.close()
        service.expect(r"gone %d" % s)
        # A refused connection: refused at once, or through the close callback.
        m = service.command("connect 1 %d" % port, r"connect (\d+) (1|-23)")
        if m.group(2) == "1":
            service.expect(r"gone %s" % m.group(1))

    def test_datagrams_with_their_addresses(self):
        service = self.service
        s = int(service.command("udp 2", r"udp (\d+) 1").group(1))
        port = service.bound_port(s)
        peer = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        peer.bind(("127.0.0.1", 0))
        peer.settimeout(20)
        me = "127.0.0.1 %d" % peer.getsockname()[1]
        # A string goes out with its NUL; an empty datagram is data, not a reason to close.
        for sent, seen in ((b"ping", '"ping"'), (b"", '""'), (b"a\0b", '"a"')):
            with self.subTest(sent=sent):
                peer.sendto(sent, ("127.0.0.1", port))
                service.expect(r"datagram %d %s %s" % (s, re.escape(seen), me))
                service.expect(r"reply 1")
                self.assertEqual(peer.recvfrom(100), (b"pong:" + sent.split(b"\0")[0] + b"\0", ("127.0.0.1", port)))
        service.stdout(r"datagram: %d to \d+\.%s" % (s, me))
        # In binary mode the bytes arrive whole, as a buffer.
        b = int(service.command("udp 4", r"udp (\d+) 1").group(1))
        peer.sendto(b"a\0b", ("127.0.0.1", service.bound_port(b)))
        service.expect(r"datagram %d buffer 3 %s %s" % (b, crc(b"a\0b"), me))
        peer.close()

    def test_mud_mode_on_the_wire(self):
        service = self.service
        listener, port = service.listen(0, "got")
        peer, s = service.connect(port)
        # Out: the length in network order, the save-file text, its NUL.
        service.command("write %d values" % s, r"write %d 1" % s)
        self.assertEqual(read_exactly(peer, 15), mud_frame('({1,"a",})'))
        for name, code in (("deep", -32), ("object", -26), ("large", -33)):
            service.command("write %d %s" % (s, name), r"write %d %d" % (s, code))
        # In: a header in two pieces. The ping proves the driver has read the first piece
        # before the rest is sent.
        frame = mud_frame('({1,({"x",}),(["k":2.500000,]),})')
        peer.sendall(frame[:2])
        service.command("ping", "ping")
        peer.sendall(frame[2:])
        service.expect(r'got %d \(\{1,\(\{"x"\}\),\(\["k":2.500000\]\)\}\)' % s)
        # A text that does not restore gives 0; a frame of exactly the bound is taken.
        peer.sendall(mud_frame('({1,'))
        service.expect(r"got %d 0" % s)
        peer.sendall(mud_frame('"%s"' % ("y" * (FRAME_BOUND - 3))))
        service.expect(r'got %d "y+"' % s)
        # Lengths no driver would send close the socket (and call the close callback)
        # without a 4 GB allocation, or any allocation at all.
        for length in (0xFFFFFFFF, 0, FRAME_BOUND + 1):
            with self.subTest(length=length):
                hostile, h = service.connect(port)
                hostile.sendall(struct.pack(">I", length) + b"x" * 64)
                service.expect(r"gone %d" % h)
                self.assertTrue(closed_by_driver(hostile))
                hostile.close()
        service.command("ping", "ping")
        self.assertNotIn("gone %d" % s, service.events)
        peer.close()

    def test_destructing_an_owner_closes_its_sockets_without_callbacks(self):
        service = self.service
        server = socket.create_server(("127.0.0.1", 0))
        peers = []
        for _ in range(2):
            service.command("own %d" % server.getsockname()[1], r"owner connect 1")
            peers.append(server.accept()[0])
        # Destructed from outside, and from inside its own read callback.
        service.command("destruct 0", "destructed")
        self.assertTrue(closed_by_driver(peers[0]))
        peers[1].sendall(b"die")
        self.assertTrue(closed_by_driver(peers[1]))
        service.command("ping", "ping")
        self.assertFalse([e for e in service.events if e.startswith("owner closed")])
        # Both entries are free: the table holds the control listener and its connection.
        service.control.sendall(b"dump\n")
        table = [service.expect(r"( ?-?\d+)  (.{9})  .*") for _ in range(16)]
        self.assertEqual([m.group(2) for m in table].count("DATA_XFER"), 1)
        for p in peers:
            p.close()
        server.close()

    def test_hostile_peers_do_not_stall_the_world(self):
        service = self.service
        # A peer that floods the service with small writes...
        _, port = service.listen(1, "count")
        flooder, f = service.connect(port)
        stop, under_way = threading.Event(), threading.Event()
        sent = []

        def flood():
            while not stop.is_set():
                flooder.sendall(b"z" * 7)
                sent.append(7)
                if len(sent) == 50000:
                    under_way.set()
            flooder.close()
        flooding = threading.Thread(target=flood)
        flooding.start()
        try:
            self.assertTrue(under_way.wait(60))
            # ...and one that never reads: writes to it become a pending write (-29) and
            # are then refused until the write callback says it has gone out (-22).
            _, port = service.listen(1, "got")
            sluggard, s = service.connect(port)
            m = service.command("fill %d" % s, r"fill %d (\d+) (-?\d+) (-?\d+)" % s)
            self.assertEqual(m.group(2, 3), ("-29", "-22"))
            # Meanwhile a user is answered at every turn.
            user = socket.create_connection(("127.0.0.1", service.world.port), timeout=20)
            for i in range(20):
                user.sendall(b"line %d\r\n" % i)
                got = b""
                while b"echo:line %d" % i not in got:
                    chunk = user.recv(4096)
                    self.assertTrue(chunk, "the user was disconnected")
                    got += chunk
            user.close()
        finally:
            stop.set()
            flooding.join()
        # Nothing was lost on either side.
        service.expect(r"gone %d" % f)
        self.assertEqual(int(service.command("counted", r"counted (\d+)").group(1)), sum(sent))
        expected = (int(m.group(1)) + 1) * 65536
        self.assertEqual(len(read_exactly(sluggard, expected)), expected)
        service.expect(r"writable %d" % s)
        sluggard.close()


if __name__ == "__main__":
    unittest.main()
