"""`resolve` on the real driver beside the real lookupd, with the system resolver
answering from /etc/hosts (localhost, 127.0.0.1) only."""
import os
import re
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [os.path.join(HERE, "..", "world"), os.path.join(HERE, "..", "lookupd")]

from lookupd_harness import Lookupd, free_port  # noqa: E402
from world import DRIVER, World  # noqa: E402
from test_connections import Client  # noqa: E402

TIMEOUT = 120  # a driver that never answers fails here instead of hanging the suite

# Shows a callback's argument so that the number 0 and the text "0" differ.
SHOW = r'''
string show(mixed v) { return v == 0 ? "0" : "\"" + v + "\""; }
void at_once(mixed text, mixed zero) { write("at once " + show(text) + " " + show(zero) + "\n"); }
'''


class Resolve(unittest.TestCase):
    def setUp(self):
        self.world = World()
        self.addCleanup(self.world.close)
        self.lookupd = Lookupd()
        self.addCleanup(self.stop_lookupd)
        self.use_port(self.lookupd.port)

    def stop_lookupd(self):
        if self.lookupd:
            self.lookupd.stop()

    def use_port(self, port):
        with open(self.world.config) as f:
            text = f.read()
        with open(self.world.config, "w") as f:
            f.write(re.sub(r"address server port : \d+", f"address server port : {port}", text))

    def start(self, test, source, *flags):
        self.world.write(f"t/{test}.c", SHOW + source)
        proc = subprocess.Popen([DRIVER, self.world.config, *flags, "-f" + test], cwd=self.world.dir,
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True)
        self.addCleanup(lambda: proc.poll() is None and proc.kill())
        return proc

    def finish(self, proc, stderr_so_far=""):
        """Waits for the driver to stop; returns (stdout, stderr, what the world wrote)."""
        out, err = proc.communicate(timeout=TIMEOUT)
        err = stderr_so_far + err
        written = "".join(l[1:] for l in err.splitlines(keepends=True) if l.startswith("]"))
        self.assertEqual(proc.returncode, 0, err + self.world.debug_log())
        return out, err, written

    def run_world(self, test, source, *flags):
        return self.finish(self.start(test, source, *flags))

    def test_answers_and_refusals(self):
        long_text = "x" * 87
        out, err, written = self.run_world("answers", r'''
int expected = 5;
void answer(mixed name, mixed number, int key) {
    write("answer " + show(name) + " " + show(number) + " " + key + "\n");
    if (--expected == 0) shutdown(0);
}
void ask(string text, string fun) { write("key " + resolve(text, fun) + "\n"); }
int run() {
    ask("localhost", "answer");
    ask("localhost", "answer");
    ask("127.0.0.1", "answer");
    ask("no_such_host", "answer");
    ask("%s", "answer");
    // Never sent: too long, or lookupd could not answer them on one line.
    ask("%s", "at_once");
    ask("two words", "at_once");
    ask("tab\there", "at_once");
    ask("", "at_once");
    ask("1abc.example", "at_once");
    ask("127.1", "at_once");
    return 1;
}
''' % (long_text, long_text + "x"))
        self.assertIn("getting hostname: 127.0.0.1", out)
        self.assertIn(f"Connected to address server on 127.0.0.1 port {self.lookupd.port}\n", err)
        refused = ["x" * 88, "two words", "tab\there", "", "1abc.example", "127.1"]
        self.assertEqual(written, "".join([
            "key 1\n", "key 2\n", "key 3\n", "key 4\n", "key 5\n",
            *[f'at once "{t}" 0\nkey 0\n' for t in refused],
            # One reply serves both requests for localhost, in table order; the second
            # reply finds nobody waiting.
            'answer "localhost" "127.0.0.1" 1\n',
            'answer "localhost" "127.0.0.1" 2\n',
            'answer "localhost" "127.0.0.1" 3\n',
            'answer "no_such_host" 0 4\n',
            f'answer "{long_text}" 0 5\n',
        ]), err)

    def test_destructed_asker_is_not_called_and_frees_its_entry(self):
        self.world.write("obj/asker.c", r'''
void ask(string text) { write("asker key " + resolve(text, "answer") + "\n"); }
void answer(mixed name, mixed number, int key) { write("asker called\n"); }
''')
        _, err, written = self.run_world("destructed", r'''
void again(mixed name, mixed number, int key) {
    write("again " + show(name) + " " + key + "\n");
    shutdown(0);
}
void answer(mixed name, mixed number, int key) {
    write("answer " + show(name) + " " + show(number) + " " + key + "\n");
    // Entry 1 was freed when the reply to the destructed asker came.
    write("key " + resolve("localhost", "again") + "\n");
}
int run() {
    object asker = clone_object("/obj/asker");
    asker->ask("localhost");
    destruct(asker);
    write("key " + resolve("127.0.0.1", "answer") + "\n");
    return 1;
}
''')
        self.assertEqual(written, "asker key 1\nkey 2\n"
                         'answer "localhost" "127.0.0.1" 2\nkey 1\nagain "localhost" 1\n', err)

    def test_losing_lookupd_disturbs_nothing(self):
        proc = self.start("gone", r'''
void answer(mixed name, mixed number, int key) {
    write("answer " + show(name) + " " + show(number) + " " + key + "\n");
}
// Asks again at every heart beat until the address server is gone.
void later(mixed name, mixed number, int key) {
    if (number == 0) at_once(name, number);
}
void heart_beat() {
    if (resolve("localhost", "later") == 0) {
        write("absent\n");
        shutdown(0);
    }
}
int run() {
    write("key " + resolve("localhost", "answer") + "\n");
    set_heart_beat(1);
    return 1;
}
''')
        seen = []
        for line in proc.stderr:
            seen.append(line)
            if line.startswith("]answer"):
                break
        self.assertEqual(seen[-1], ']answer "localhost" "127.0.0.1" 1\n', "".join(seen))
        lookupd, self.lookupd = self.lookupd, None
        lookupd.proc.terminate()
        lookupd.proc.wait(TIMEOUT)
        lookupd.reader.join(TIMEOUT)
        lookupd.proc.stderr.close()
        _, err, written = self.finish(proc, "".join(seen))
        self.assertTrue(written.endswith('at once "localhost" 0\nabsent\n'), err)
        # Whichever noticed first: reading the end of the stream, reading the reset that a
        # request sent after it brought back, or sending after that.
        losses = ["hname_handler: closing address server connection.\n",
                  "hname_handler: read: Connection reset by peer\n",
                  "Address server has closed connection.\n"]
        self.assertTrue(any(loss in err for loss in losses), err)

    def test_without_address_server(self):
        source = r'''
int run() {
    write("key " + resolve("localhost", "at_once") + "\n");
    write("key " + resolve("127.0.0.1", "at_once") + "\n");
    return 0;
}
'''
        expected = 'at once "localhost" 0\nkey 0\nat once "127.0.0.1" 0\nkey 0\n'
        # -N: not even tried, although lookupd is there.
        out, err, written = self.run_world("flag", source, "-N")
        self.assertEqual(written, expected, err)
        self.assertNotIn("getting hostname", out)
        self.assertNotIn("address server", err)
        # Nobody listening: the start-up reports it and the driver goes on.
        self.use_port(free_port())
        out, err, written = self.run_world("refused", source)
        self.assertEqual(written, expected, err)
        self.assertIn("init_lookupd: connect: Connection refused\n", err)

    def test_user_host_names_come_from_the_address_server(self):
        # Each new user's address is sent for its name; once the answer is in,
        # query_ip_name gives the name and query_ip_number the number.
        self.world.write("secure/master.c", self.world.read("secure/master.c") +
                         'object connect() { return clone_object("/obj/u"); }\n')
        self.world.write("obj/u.c", r'''
void logon() { write("hello\n"); }
string process_input(string s) {
    if (s == "stop") shutdown(0);
    write(query_ip_name() + " " + query_ip_number() + "\n");
    return " ";
}
''')
        proc = self.start("serve", "int run() { return 1; }\n")
        for line in proc.stderr:
            if line.startswith("Setting up IPC"):
                break
        user = Client(self.world.port)
        user.read_until(b"hello\r\n")
        for _ in range(500):
            user.line("ip")
            answer = user.read_until(b"\r\n")
            if not answer.endswith(b"127.0.0.1 127.0.0.1\r\n"):
                break
            time.sleep(0.01)
        self.assertTrue(answer.endswith(b"localhost 127.0.0.1\r\n"), answer)
        user.line("stop")
        self.finish(proc)
        user.close()


if __name__ == "__main__":
    unittest.main()
