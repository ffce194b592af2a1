"""Language sockets in the world: the codes of the checks, the master's say, ownership
with release and acquire, MUD-mode values between two sockets of one driver, and the
status table."""
import re
import unittest

from test_efuns_values import SHOW
from world import World, free_port

# valid_socket allows everything but the operations listed in /t/refused (one per
# line), and keeps each information array it is shown.
MASTER_ADDITIONS = """
mixed *asked = ({ });
mixed *query_asked() { return asked; }
int valid_socket(object ob, string operation, mixed *info) {
    asked += ({ ({ operation }) + info });
    return member_array(operation, explode(read_file("/t/refused"), "\\n")) < 0;
}
"""

# A socket owner other than the test itself. What it does with a socket offered to it
# depends on `answer`: take it, leave it, or destruct the object that offers it.
HOLDER = """
string answer;
string log = "";
object thief;
void set_answer(string a, object t) { answer = a; thief = t; }
string query_log() { return log; }
int open() { return socket_create(1, "r", "c"); }
int close(int s) { return socket_close(s); }
int release_to(int s, object ob) { return socket_release(s, ob, "offer"); }
int grab(int s) { return socket_acquire(s, "r", "w", "c"); }
void offer(int s, object from) {
    if (answer == "destruct") destruct(previous_object());
    if (answer != "take") return;
    log += "thief " + thief->grab(s) + ", again " + previous_object()->release_to(s, this_object());
    log += ", mine " + socket_acquire(s, "r", "w", "c");
}
"""


class Sockets(unittest.TestCase):
    def setUp(self):
        self.world = World()
        self.plain_master = self.world.read("secure/master.c")
        self.world.write("secure/master.c", self.plain_master + MASTER_ADDITIONS)
        self.world.write("obj/holder.c", HOLDER)
        self.world.write("t/refused", "nothing\n")

    def tearDown(self):
        self.world.close()

    def run_test(self, source, name="sock"):
        self.world.write("t/%s.c" % name, SHOW + source)
        result, out = self.world.test(name)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertNotIn("Warning: Error", result.stderr, self.world.debug_log())
        return result, out

    def run_cases(self, extra, setup, cases):
        """Writes show(expr) for every case after `setup` and checks each against the table."""
        lines = "".join('    write(show(%s) + "\\n");\n' % expr for expr, _ in cases)
        _, out = self.run_test(extra + "void run() {\n" + setup + lines + "}\n")
        self.assertEqual(out.splitlines(), [expected for _, expected in cases])

    def test_codes_of_the_checks(self):
        extra = """
object holder;
int stream, dgram, listener, theirs;
// Creates n sockets; how many were made.
int create(int n) {
    int made;
    while (n--) if (socket_create(2, "r") >= 0) made++;
    return made;
}
"""
        setup = """
    holder = clone_object("/obj/holder");
    theirs = holder->open();
    stream = socket_create(1, "r", "c");
    dgram = socket_create(2, "r");
    listener = socket_create(1, "r", "c");
    socket_bind(listener, 0);
    socket_listen(listener, "r");
"""
        invalid = '"socket_error: invalid error number"'
        cases = [
            ('socket_error(-1)', '"Problem creating socket"'),
            ('socket_error(-7)', '"Security violation attempted"'),
            ('socket_error(-32)', '"Data nested too deeply"'),
            ('socket_error(-33)', '"Data too large for a frame"'),
            ('socket_error(0)', invalid), ('socket_error(1)', invalid), ('socket_error(-34)', invalid),
            ('socket_create(5, "r")', '-12'), ('socket_create(-1, "r")', '-12'),
            # Every number outside 0..15 is out of range, whatever the operation.
            ('socket_bind(16, 0)', '-5'), ('socket_close(-1)', '-5'),
            ('socket_write(-2147483648, "x")', '-5'), ('socket_acquire(99, "r", "w", "c")', '-5'),
            ('socket_close(15)', '-6'),
            # Another object's socket.
            ('socket_write(theirs, "x")', '-7'), ('socket_close(theirs)', '-7'),
            ('socket_release(theirs, this_object(), "r")', '-7'),
            # States and modes.
            ('socket_listen(stream, "r")', '-13'), ('socket_write(stream, "x")', '-25'),
            ('socket_bind(stream, 65536)', '-10'), ('socket_bind(listener, 0)', '-8'),
            ('socket_connect(stream, "127.0.0.1", "r", "w")', '-21'),
            ('socket_connect(stream, "localhost 80", "r", "w")', '-21'),
            ('socket_connect(stream, "127.0.0.1 65536", "r", "w")', '-21'),
            ('socket_connect(listener, "127.0.0.1 80", "r", "w")', '-20'),
            ('socket_accept(stream, "r", "w")', '-16'), ('socket_accept(listener, "r", "w")', '-17'),
            ('socket_listen(dgram, "r")', '-12'), ('socket_accept(dgram, "r", "w")', '-12'),
            ('socket_connect(dgram, "127.0.0.1 80", "r", "w")', '-12'),
            ('socket_write(dgram, "x")', '-13'), ('socket_write(dgram, "x", "nowhere")', '-21'),
            ('socket_write(dgram, ({ 1 }), "127.0.0.1 9")', '-26'),
            ('socket_address(99)', '" 0"'), ('socket_address(this_object())', '0'),
            ('holder->close(theirs)', '1'),
            # Sockets 0 to 2 are in use: thirteen more, and the next is refused.
            ('create(14)', '13'),
            ('socket_create(2, "r")', '-4'),
        ]
        self.run_cases(extra, setup, cases)

    def test_the_master_decides(self):
        # Refused operations, and the information arrays the master is shown.
        self.world.write("t/refused", "connect\nclose\n")
        _, out = self.run_test("""
void run() {
    int s;
    s = socket_create(1, "r", "c");
    write(socket_connect(s, "127.0.0.1 9", "r", "w") + " " + socket_close(s) + " " + socket_close(16) + "\\n");
    write(show(master()->query_asked()) + "\\n");
}
""")
        self.assertEqual(out, '-7 -7 -7\n({({"create",-1,/t/sock,"N/A",-1}),({"connect",0,/t/sock,"127.0.0.1",9}),'
                              '({"close",0,/t/sock,"0.0.0.0",0}),({"close",16,0,"",0})})\n')
        # A master without valid_socket refuses everything.
        self.world.write("secure/master.c", self.plain_master)
        _, out = self.run_test('void run() { write(socket_create(1, "r") + "\\n"); }\n')
        self.assertEqual(out, "-7\n")

    def test_release_and_acquire(self):
        _, out = self.run_test("""
object taker, thief, leaver, owner, wrecker;
int s, t;
int release_to(int s, object ob) { return socket_release(s, ob, "offer"); }
void run() {
    taker = clone_object("/obj/holder");
    thief = clone_object("/obj/holder");
    leaver = clone_object("/obj/holder");
    taker->set_answer("take", thief);
    s = socket_create(1, "r", "c");
    write(socket_acquire(s, "r", "w", "c") + "\\n");             // nothing is offered
    write(socket_release(s, leaver, "offer") + "\\n");           // offered, not taken
    write(socket_write(s, "x") + "\\n");                         // still ours: not connected
    write(socket_release(s, taker, "offer") + "\\n");            // taken
    write(taker->query_log() + "\\n");
    write(socket_write(s, "x") + " " + taker->close(s) + "\\n"); // no longer ours
    // The object offering a socket is destructed by the one it offers it to.
    owner = clone_object("/obj/holder");
    wrecker = clone_object("/obj/holder");
    wrecker->set_answer("destruct", 0);
    t = owner->open();
    write(owner->release_to(t, wrecker) + " " + objectp(owner) + " " + socket_close(t) + "\\n");
}
""")
        self.assertEqual(out, "-31\n-31\n-25\n1\nthief -7, again -30, mine 1\n-7 1\n-31 0 -6\n")

    def test_mud_values_between_two_sockets(self):
        port = free_port()
        long_name = "echoed_" + "x" * 60 + "_whole"
        with open(self.world.config, "a") as f:
            f.write("maximum mud frame size : 4096\n")
        _, out = self.run_test("""
mixed value;
int client, echoes;
mixed nest(int n) { mixed v; while (n--) v = ({ v }); return v; }
// Callback names are kept whole: a name cut short would call this one.
void CUT_NAME(int s, mixed v) { write("cut\\n"); }
int run() {
    int server;
    value = ({ 1, -7, 1.5, "say \\"hi\\" \\\\ bye\\n", ({ ({ }), ([ ]) }),
              ([ "k": ({ 1, 2 }), "m": ([ 3: ({ "y", 0 }) ]) ]), nest(24) });
    server = socket_create(0, "r", "c");
    socket_bind(server, PORT);
    socket_listen(server, "incoming");
    client = socket_create(0, "LONG_NAME", "c");
    // Nothing can be written until the connect has completed.
    write(socket_connect(client, "127.0.0.1 PORT", "LONG_NAME", "connected") + " "
          + socket_write(client, 1) + "\\n");
    return 1;
}
void incoming(int s) { socket_accept(s, "echo", "w"); }
void echo(int s, mixed v) { socket_write(s, v); }
void connected(int s) {
    write(socket_write(s, nest(26)) + " " + socket_write(s, this_object()) + " "
          + socket_write(s, sprintf("%4094s", "")) + "\\n");
    write(socket_write(s, value) + " " + socket_write(s, sprintf("%4093s", "")) + "\\n");
}
void LONG_NAME(int s, mixed v) {
    write(++echoes + " " + (echoes == 1 ? show(v) == show(value) : strlen(v)) + "\\n");
    if (echoes == 2) shutdown(0);
}
""".replace("PORT", str(port)).replace("LONG_NAME", long_name).replace("CUT_NAME", long_name[:63]))
        self.assertEqual(out, "1 -22\n-32 -26 -33\n1 1\n1 1\n2 4093\n")

    def test_dump_socket_status(self):
        port = free_port()
        result, out = self.run_test("""
int run() {
    int listener, client, t;
    listener = socket_create(0, "r", "c");
    socket_bind(listener, PORT);
    socket_listen(listener, "waiting");
    socket_bind(socket_create(2, "r"), 0);
    client = socket_create(1, "r", "c");
    socket_connect(client, "127.0.0.1 PORT", "r", "w");
    socket_close(socket_create(1, "r", "c"));
    return 1;
}
void waiting(int s) {
    dump_socket_status();
    shutdown(0);
}
""".replace("PORT", str(port)))
        fds = re.findall(r"created socket: (\d+)\n", result.stdout)
        udp = re.search(r"socket_bind: bound socket 1 to 0\.0\.0\.0\.(\d+)\n", result.stdout).group(1)
        self.assertIn("socket_bind: bound socket 0 to 0.0.0.0.%d\n" % port, result.stdout)
        local = "*.%d" % port
        rows = [(fds[0], " LISTEN  ", "   MUD  ", local, "*.*"),
                (fds[1], "  BOUND  ", "DATAGRAM", "*." + udp, "*.*"),
                (fds[2], "DATA_XFER", " STREAM ", "*.*", "127.0.0.1.%d" % port),
                (fds[3], "  CLOSED ", "   MUD  ", "*.*", "*.*")]
        expected = ("Fd    State      Mode       Local Address          Remote Address\n"
                    "--  ---------  --------  ---------------------  ---------------------\n")
        expected += "".join("%2s  %s  %s  %-21s  %-21s\n" % row for row in rows)
        expected += "-1    CLOSED      MUD    *.*                    *.*                  \n" * 12
        self.assertEqual(out, expected)


if __name__ == "__main__":
    unittest.main()
