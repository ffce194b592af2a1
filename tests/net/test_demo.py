"""The demo world end to end: players log in with a password, meet, talk, carry things
and come back where they left, and the "who is on" service lists them, on the real
driver with the demo's own mudlib."""
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "world"))
from world import DRIVER, SOURCE, free_port  # noqa: E402
from test_connections import Client, IAC, WILL, WONT, ECHO, GA, PLAIN_PROMPT  # noqa: E402

ED_PROMPT = b":" + IAC + GA


class Demo(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="orvik-demo-")
        demo = os.path.join(SOURCE, "demo")
        shutil.copytree(os.path.join(demo, "mudlib"), os.path.join(self.dir, "mudlib"),
                        ignore=shutil.ignore_patterns("*.o", "debug.log", "*_stats", "errors"))
        self.port = free_port()
        with open(os.path.join(demo, "orvik.cfg")) as f:
            config = f.read()
        config = re.sub(r"(?m)^port number : .*$", "port number : %d" % self.port, config)
        config = re.sub(r"(?m)^tls .*\n", "", config)  # no certificate here
        with open(os.path.join(self.dir, "orvik.cfg"), "w") as f:
            f.write(config)
        self.who_port = free_port()
        services = os.path.join(self.dir, "mudlib", "include", "services.h")
        with open(services) as f:
            text = f.read()
        with open(services, "w") as f:
            f.write(re.sub(r"(?m)^#define WHO_PORT .*$", "#define WHO_PORT %d" % self.who_port, text))
        self.clients = []
        self.proc = subprocess.Popen([DRIVER, "orvik.cfg", "-N"], cwd=self.dir,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        for line in self.proc.stderr:
            if line.startswith(b"Setting up IPC on port"):
                break

    def tearDown(self):
        for c in self.clients:
            c.close()
        self.proc.kill()
        _, err = self.proc.communicate()
        shutil.rmtree(self.dir)
        for fault in (b"AddressSanitizer", b"runtime error:"):
            self.assertNotIn(fault, err, err.decode(errors="replace")[-3000:])

    def connect(self):
        client = Client(self.port)
        self.clients.append(client)
        client.read_until(b"What is your name? ")
        return client

    def new_player(self, name, password):
        c = self.connect()
        c.line(name)
        # The password is asked with the echo turned off, and turned back on after.
        c.read_until(b"Choose a password: ")
        self.assertEqual(c.read_until(IAC + WILL + ECHO), IAC + WILL + ECHO)
        c.line(password)
        self.assertIn(IAC + WONT + ECHO, c.read_until(b"Again, to be sure: "))
        c.line(password)
        self.assertIn(b"The village square", c.read_until(PLAIN_PROMPT))
        return c

    def save_file(self, name):
        with open(os.path.join(self.dir, "mudlib", "save", "players", name + ".o")) as f:
            return f.read()

    def test_players_meet_talk_and_come_back(self):
        ann = self.new_player("ann", "lighthouse")
        ben = self.new_player("ben", "harbour9")
        self.assertIn(b"Ben enters the world.", ann.read_until(b"\n"))

        ann.command("say hello", PLAIN_PROMPT)
        self.assertEqual(ben.read_until(b"\n"), b"Ann says: hello\r\n")
        self.assertIn(b"Players in the world:\r\n  Ann\r\n  Ben\r\n", ben.command("who", PLAIN_PROMPT))

        # Ben walks east (by the abbreviation); a say in the square no longer reaches him,
        # a tell and a shout do.
        self.assertIn(b"The Copper Kettle tavern", ben.command("e", PLAIN_PROMPT))
        self.assertIn(b"Ben leaves east.", ann.read_until(b"\n"))
        ann.command("say only here", PLAIN_PROMPT)
        ann.command("tell ben psst", PLAIN_PROMPT)
        ann.command("shout all hands", PLAIN_PROMPT)
        self.assertEqual(ben.read_until(b"shouts: all hands\r\n"),
                         b"Ann tells you: psst\r\nAnn shouts: all hands\r\n")

        # Things: the ball lies in the square.
        self.assertIn(b"You take a red ball.", ann.command("get ball", PLAIN_PROMPT))
        self.assertIn(b"  a red ball", ann.command("i", PLAIN_PROMPT))
        self.assertIn(b"What?", ann.command("fly", PLAIN_PROMPT))
        self.assertIn(b"Get what?", ann.command("get", PLAIN_PROMPT))

        # Quitting saves the room and a hash of the password, never the password.
        ann.command("w", PLAIN_PROMPT)
        ann.line("quit")
        self.assertIn(b"Goodbye, Ann.", ann.read_to_close())
        saved = self.save_file("ann")
        self.assertIn('room "/rooms/garden"', saved)
        self.assertNotIn("lighthouse", saved)

        wrong = self.connect()
        wrong.line("ann")
        wrong.read_until(b"Password: ")
        wrong.line("lightning")
        self.assertIn(b"Wrong password.", wrong.read_to_close())

        back = self.connect()
        back.line("ann")
        back.read_until(b"Password: ")
        back.line("lighthouse")
        self.assertIn(b"A walled garden", back.read_until(PLAIN_PROMPT))

    def test_things_by_parse_command_and_a_bag(self):
        ann = self.new_player("cal", "sandcastle")
        look = ann.command("look", PLAIN_PROMPT)
        self.assertIn(b"A red ball.\r\n", look)
        self.assertIn(b"A leather bag.\r\n", look)
        # Room descriptions are wrapped to 75 columns.
        self.assertTrue(all(len(line) <= 75 for line in look.split(b"\r\n")), look)
        self.assertGreater(look.count(b"\r\n"), 5, look)

        def says(command, *lines):
            got = ann.command(command, PLAIN_PROMPT)
            # The cat wanders in on its heart beat and purrs at what it hears: not asked for.
            got = re.sub(rb"(The cat purrs\.|The cat pads off \w+\.|A grey cat strolls in\.)\r\n", b"", got)
            self.assertEqual(got, b"".join(l.encode() + b"\r\n" for l in lines) + PLAIN_PROMPT)

        says("examine bag", "A soft leather bag with a drawstring.", "It holds:",
             "  a yellow ball", "  a green ball")
        says("get second ball from bag", "You take a green ball.")
        says("take ball from bag", "You take a yellow ball.")
        says("get ball from bag", "There is no ball in a leather bag.")
        says("get red ball", "You take a red ball.")
        says("put two balls in bag", "You put a red ball in a leather bag.",
             "You put a yellow ball in a leather bag.")
        says("get bag", "You take a leather bag.")
        says("put ball into bag", "You put a green ball in a leather bag.")
        says("drop all", "You drop a leather bag.")
        says("get all", "You take a leather bag.")
        says("get balls from bag", "You take a green ball.", "You take a yellow ball.",
             "You take a red ball.")
        says("get balls", "There is no balls here.")
        says("drop green ball", "You drop a green ball.")
        says("i", "You carry:", "  a red ball", "  a yellow ball", "  a leather bag")
        says("put bag in ball", "You cannot put anything in a green ball.")
        says("put", "Put what in what?")
        says("get stone from bag", "There is no stone in a leather bag.")

    def who_is_on(self):
        with socket.create_connection(("127.0.0.1", self.who_port), timeout=20) as visitor:
            text = b""
            while True:
                data = visitor.recv(4096)
                if not data:
                    return text
                text += data

    def test_who_is_on_service(self):
        # Answered from the world on a port of its own, without logging in; a visitor who
        # has not chosen a name yet is not listed.
        self.assertEqual(self.who_is_on(), b"Nobody is in Orvik Demo right now.\r\n")
        self.new_player("ben", "harbour9")
        self.new_player("ann", "lighthouse")
        self.connect()
        self.assertEqual(self.who_is_on(), b"Players in Orvik Demo:\r\n  Ann\r\n  Ben\r\n")

    def test_a_wizard_edits_and_reloads_a_room(self):
        # An admin makes wanda a wizard by naming her in /secure/wizards.
        with open(os.path.join(self.dir, "mudlib", "secure", "wizards"), "a") as f:
            f.write("wanda\n")
        wanda = self.new_player("wanda", "sorcery")
        pat = self.new_player("pat", "plainjane")
        wanda.read_until(b"Pat enters the world.\r\n")
        self.assertIn(b"What?", pat.command("ed", PLAIN_PROMPT))
        self.assertIn(b"update <room>", wanda.command("help", PLAIN_PROMPT))

        def ed(line, prompt=ED_PROMPT):
            return wanda.command(line, prompt)[:-len(prompt)]

        # A note in her own folder, written by a relative name.
        self.assertEqual(ed("ed notes"), b" isn't readable.\r\n")
        ed("a", b"*\x08" + IAC + GA)
        ed("remember the cat", b"*\x08" + IAC + GA)
        ed(".")
        self.assertEqual(ed("w"), b'"w/wanda/notes" 1 lines 17 bytes\r\n')
        ed("set number")
        ed("set save")
        self.assertEqual(ed("q", PLAIN_PROMPT), b"Exit from ed.\r\n")
        self.assertIn("ed_setup 148", self.save_file("wanda"))
        # Files she may read but not write, and files she may not even read.
        ed("ed /secure/master.c")
        self.assertEqual(ed("w"), b"Failed command.\r\n")
        self.assertEqual(ed("w /w/pat/x"), b"Failed command.\r\n")
        ed("Q", PLAIN_PROMPT)
        self.assertEqual(ed("ed /save/players/pat.o"), b"No file.\r\n")
        ed("Q", PLAIN_PROMPT)
        # The square, edited and reloaded while both stand in it.
        ed("ed /rooms/square.c")
        self.assertEqual(ed("/set_short/s/village/market/p"), b'  6      set_short("The market square");\r\n')
        self.assertEqual(ed("w"), b'"rooms/square.c" 38 lines 1266 bytes\r\n')
        ed("q", PLAIN_PROMPT)
        self.assertEqual(wanda.command("update /rooms/square", PLAIN_PROMPT),
                         b"Updated /rooms/square.\r\n" + PLAIN_PROMPT)
        self.assertEqual(pat.read_until(b"shimmers.\r\n"), b"The world shimmers.\r\n")
        self.assertIn(b"The market square", pat.command("look", PLAIN_PROMPT))
        self.assertIn(b"The market square", wanda.command("look", PLAIN_PROMPT))

    def test_guarded_files_and_efuns(self):
        # The demo master's rules, asked by an ordinary object of the world: player save
        # files (they hold password hashes) cannot be read however the path is written,
        # nothing but logs and saves can be written, and the guarded efuns do nothing.
        mudlib = os.path.join(self.dir, "mudlib")
        with open(os.path.join(mudlib, "save", "players", "eve.o"), "w") as f:
            f.write('#obj/player.c\nname "eve"\npassword "abXXXXXXXXXXX"\n')
        with open(os.path.join(mudlib, "secure", "master.c"), "a") as f:
            f.write('void flag(string s) { call_other("/probe", "run"); efun::shutdown(0); }\n')
        with open(os.path.join(mudlib, "probe.c"), "w") as f:
            f.write(r'''
string show(mixed v) { return v ? "yes" : "no"; }
void run() {
    write(show(read_file("/save/players/eve.o")) + show(read_file("save//players/eve.o")) +
          show(read_file("/save///players//eve.o")) + show(file_size("/rooms/square.c") > 0) + "\n");
    write(show(write_file("/rooms/square.c", "x")) + show(write_file("/log/x", "x")) + "\n");
    write(show(exec(this_object(), this_object())) + show(snoop(this_object(), this_object())) + "\n");
    shutdown(3);
    write("still running\n");
}
''')
        result = subprocess.run([DRIVER, "orvik.cfg", "-N", "-fprobe"], cwd=self.dir,
                                capture_output=True, text=True, timeout=60)
        written = [l for l in result.stderr.splitlines() if l.startswith("]")]
        self.assertEqual(written, ["]nononoyes", "]nono", "]nono", "]still running"], result.stderr)
        self.assertEqual(result.returncode, 0)


if __name__ == "__main__":
    unittest.main()
