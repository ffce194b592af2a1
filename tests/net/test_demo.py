"""The demo world end to end: players log in with a password, meet, talk, carry things
and come back where they left with what they carried; logins are logged, guarded and
taken over; wizards reload rooms and things under the players' feet and stop the world
with everyone saved; and the "who is on" service lists the players. All on the real
driver with the demo's own mudlib."""
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "world"))
from world import DRIVER, SOURCE, free_port  # noqa: E402
from test_connections import Client, IAC, WILL, WONT, ECHO, GA, PLAIN_PROMPT  # noqa: E402

ED_PROMPT = b":" + IAC + GA
MUD_NAME = "Test Hamlet"


def without_cat(text):
    """The cat wanders in on its heart beat and purrs at what it hears: not asked for."""
    return re.sub(rb"(The cat purrs\.|The cat pads off \w+\.|A grey cat strolls in\.)\r\n", b"", text)


class Demo(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="orvik-demo-")
        self.mudlib = os.path.join(self.dir, "mudlib")
        demo = os.path.join(SOURCE, "demo")
        shutil.copytree(os.path.join(demo, "mudlib"), self.mudlib,
                        ignore=shutil.ignore_patterns("*.o", "debug.log", "*_stats", "errors", "logins"))
        self.port = free_port()
        with open(os.path.join(demo, "orvik.cfg")) as f:
            config = f.read()
        config = re.sub(r"(?m)^port number : .*$", "port number : %d" % self.port, config)
        config = re.sub(r"(?m)^name : .*$", "name : " + MUD_NAME, config)
        config = re.sub(r"(?m)^tls .*\n", "", config)  # no certificate here
        with open(os.path.join(self.dir, "orvik.cfg"), "w") as f:
            f.write(config)
        self.who_port = free_port()
        self.define("services.h", WHO_PORT=self.who_port)
        self.clients = []
        self.procs = []

    def define(self, header, **values):
        """Gives macros of a header of the demo's include folder other values."""
        path = os.path.join(self.mudlib, "include", header)
        with open(path) as f:
            text = f.read()
        for name, value in values.items():
            text, found = re.subn(r"(?m)^#define %s .*$" % name, "#define %s %s" % (name, value), text)
            self.assertEqual(found, 1, name)
        with open(path, "w") as f:
            f.write(text)

    def start(self):
        self.proc = subprocess.Popen([DRIVER, "orvik.cfg", "-N"], cwd=self.dir,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.procs.append(self.proc)
        for line in self.proc.stderr:
            if line.startswith(b"Setting up IPC on port"):
                break

    def tearDown(self):
        for c in self.clients:
            c.close()
        for proc in self.procs:
            proc.kill()
            _, err = proc.communicate()
            for fault in (b"AddressSanitizer", b"runtime error:"):
                self.assertNotIn(fault, err, err.decode(errors="replace")[-3000:])
        shutil.rmtree(self.dir)

    def connect(self):
        client = Client(self.port)
        self.clients.append(client)
        self.assertIn(("Welcome to %s, a small demo world." % MUD_NAME).encode(),
                      client.read_until(b"What is your name? "))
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

    def log_in(self, name, password):
        c = self.connect()
        c.line(name)
        c.read_until(b"Password: ")
        c.line(password)
        return c, c.read_until(PLAIN_PROMPT)

    def wizard(self, name):
        """An admin makes the player a wizard by naming it in /secure/wizards."""
        with open(os.path.join(self.mudlib, "secure", "wizards"), "a") as f:
            f.write(name + "\n")

    def mudlib_file(self, path):
        with open(os.path.join(self.mudlib, path)) as f:
            return f.read()

    def save_file(self, name):
        return self.mudlib_file(os.path.join("save", "players", name + ".o"))

    def logins(self):
        """The events of /log/logins, each line checked for its date."""
        lines = self.mudlib_file("log/logins").splitlines()
        date = r"\w{3} \w{3} [ \d]\d \d\d:\d\d:\d\d \d{4} "
        for line in lines:
            self.assertRegex(line, "^" + date)
        return [re.sub(date, "", line) for line in lines]

    def test_players_meet_talk_and_come_back(self):
        self.start()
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

        # Quitting saves the room, what she carries and a hash of the password, never the
        # password; the ball leaves the world with her.
        ann.command("w", PLAIN_PROMPT)
        ann.line("quit")
        self.assertIn(b"Goodbye, Ann.", ann.read_to_close())
        saved = self.save_file("ann")
        self.assertIn('room "/rooms/garden"', saved)
        self.assertIn('carried ({({"/obj/ball","red",({}),}),})', saved)
        self.assertNotIn("lighthouse", saved)
        ben.command("w", PLAIN_PROMPT)
        self.assertNotIn(b"ball", ben.command("w", PLAIN_PROMPT))

        # A wrong password may be typed again.
        back = self.connect()
        back.line("ann")
        back.read_until(b"Password: ")
        back.line("lightning")
        self.assertIn(b"Wrong password. Password: ", back.read_until(b"Password: "))
        back.line("lighthouse")
        self.assertIn(b"A walled garden", back.read_until(PLAIN_PROMPT))
        self.assertIn(b"You carry:\r\n  a red ball\r\n", back.command("i", PLAIN_PROMPT))

    def test_things_by_parse_command_and_a_bag(self):
        self.start()
        ann = self.new_player("cal", "sandcastle")
        look = ann.command("look", PLAIN_PROMPT)
        self.assertIn(b"A red ball.\r\n", look)
        self.assertIn(b"A leather bag.\r\n", look)
        # Room descriptions are wrapped to 75 columns.
        self.assertTrue(all(len(line) <= 75 for line in look.split(b"\r\n")), look)
        self.assertGreater(look.count(b"\r\n"), 5, look)

        def says(command, *lines):
            got = without_cat(ann.command(command, PLAIN_PROMPT))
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

    def test_player_commands(self):
        self.start()
        ann = self.new_player("ann", "lighthouse")
        ben = self.new_player("ben", "harbour9")
        ann.read_until(b"Ben enters the world.\r\n")
        help_get = self.mudlib_file("help/get").replace("\n", "\r\n")
        help_look = self.mudlib_file("help/look").replace("\n", "\r\n")
        cases = [
            # Verbs and directions in any case, leading blanks ignored; the arguments stay
            # as typed.
            ("  SAY Hello", "You say: Hello\r\n"),
            ("North", None),  # walks to the gate (checked below)
            ("  s", None),
            ("UP", "You can't go that way.\r\n"),
            ("south", "You can't go that way.\r\n"),
            ("d", "You can't go that way.\r\n"),
            # Things the descriptions mention.
            ("look at well", "An old well of grey stone with a bucket on a rope. A small clock"
                             " tower\r\nrises over it.\r\n"),
            ("examine Cobbles", "Round stones, worn smooth by many feet.\r\n"),
            ("x red ball", "A small red rubber ball. It bounces well.\r\n"),
            ("look at ben", "Ben looks back at you.\r\n"),
            ("look at dragon", "You see no dragon here.\r\n"),
            # Usage lines, and an emote that is not echoed as such.
            ("say", "Usage: say <text>, or '<text>\r\n"),
            ("'", "Usage: say <text>, or '<text>\r\n"),
            ("emote", "Usage: emote <action>, or :<action>\r\n"),
            ("emote waves", "Ann waves\r\n"),
            (":grins", "Ann grins\r\n"),
            # Help on a topic, a command by another name, and only on topics.
            ("help get", help_get),
            ("help L", help_look),
            ("help dragons", "There is no help on dragons.\r\n"),
            ("help ../secure/master.c", "There is no help on ../secure/master.c.\r\n"),
        ]
        for command, expected in cases:
            got = without_cat(ann.command(command, PLAIN_PROMPT))
            if expected is not None:
                self.assertEqual(got, expected.encode() + PLAIN_PROMPT, command)
        self.assertEqual(without_cat(ben.read_until(b"Ann grins\r\n")),
                         b"Ann says: Hello\r\nAnn leaves north.\r\nAnn arrives.\r\n"
                         b"Ann waves\r\nAnn grins\r\n")
        self.assertIn(b"The village square", ann.command("look", PLAIN_PROMPT))
        self.assertNotIn(b"Wizards:", ann.command("help", PLAIN_PROMPT))

    def test_who_is_on_service(self):
        self.start()
        # Answered from the world on a port of its own, without logging in; a visitor who
        # has not chosen a name yet is not listed.
        self.assertEqual(self.who_is_on(), ("Nobody is in %s right now.\r\n" % MUD_NAME).encode())
        self.new_player("ben", "harbour9")
        self.new_player("ann", "lighthouse")
        self.connect()
        self.assertEqual(self.who_is_on(), ("Players in %s:\r\n  Ann\r\n  Ben\r\n" % MUD_NAME).encode())

    def who_is_on(self):
        with socket.create_connection(("127.0.0.1", self.who_port), timeout=20) as visitor:
            text = b""
            while True:
                data = visitor.recv(4096)
                if not data:
                    return text
                text += data

    def test_logins_are_logged_delayed_and_timed_out(self):
        self.define("login.h", LOGIN_TIMEOUT=4, LOGIN_DELAY=4)
        self.start()
        self.new_player("ann", "lighthouse").line("quit")
        # Connections left at the name and at the password question: closed after
        # LOGIN_TIMEOUT seconds (checked at the end).
        idle_at_name = self.connect()
        idle_at_password = self.connect()
        idle_at_password.line("ann")
        idle_at_password.read_until(b"Password: ")

        names = self.connect()
        for name, answer in [("al", "A name is 3 to 12 letters."),
                             ("annabellerose", "A name is 3 to 12 letters."),
                             ("ann2", "A name is 3 to 12 letters."),
                             ("   ", "A name is 3 to 12 letters."),
                             ("look", "Look is a command, not a name."),
                             ("North", "North is a command, not a name.")]:
            names.line(name)
            self.assertIn((answer + " What is your name? ").encode(),
                          names.read_until(b"What is your name? "), name)

        # Three wrong passwords close the connection; the next one from the address waits.
        names.line("ann")
        for attempt in range(2):
            names.read_until(b"Password: ")
            names.line("lightning")
        names.read_until(b"Password: ")
        names.line("lightning")
        self.assertIn(b"Wrong password. Goodbye.\r\n", names.read_to_close())
        late = Client(self.port)
        self.clients.append(late)
        self.assertIn(b"Too many wrong passwords came from your address. Please wait",
                      late.read_until(b"seconds.\r\n"))
        late.line("ann")
        self.assertEqual(late.read_until(b"\n"), b"Please wait.\r\n")
        late.read_until(b"What is your name? ")
        late.line("ann")
        late.read_until(b"Password: ")
        late.line("lighthouse")
        self.assertIn(b"The village square", late.read_until(PLAIN_PROMPT))

        for idle in (idle_at_name, idle_at_password):
            self.assertIn(b"Timed out: no answer for 4 seconds.\r\n", idle.read_to_close())
        self.assertEqual(self.logins(), ["new ann from 127.0.0.1", "logout ann"] +
                         ["wrong password for ann from 127.0.0.1"] * 3 +
                         ["login ann from 127.0.0.1"])

    def test_a_second_login_takes_the_character_over(self):
        self.start()
        first = self.new_player("ann", "lighthouse")
        first.command("get ball", PLAIN_PROMPT)
        second, arrival = self.log_in("ann", "lighthouse")
        self.assertIn(b"You take over your character.\r\nThe village square", arrival)
        self.assertEqual(first.read_to_close(), b"Your character has been taken over by a new connection.\r\n")
        self.assertIn(b"You carry:\r\n  a red ball\r\n", second.command("i", PLAIN_PROMPT))
        self.assertEqual(self.logins(), ["new ann from 127.0.0.1", "reconnect ann from 127.0.0.1"])

    def test_a_wizard_edits_and_reloads_a_room(self):
        self.start()
        self.wizard("wanda")
        wanda = self.new_player("wanda", "sorcery")
        pat = self.new_player("pat", "plainjane")
        wanda.read_until(b"Pat enters the world.\r\n")
        self.assertIn(b"What?", pat.command("ed", PLAIN_PROMPT))
        self.assertIn(b"update <file>", wanda.command("help", PLAIN_PROMPT))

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
        square = self.mudlib_file("rooms/square.c")
        ed("ed /rooms/square.c")
        self.assertEqual(ed("/set_short/s/village/market/p"), b'  6      set_short("The market square");\r\n')
        self.assertEqual(ed("w"), b'"rooms/square.c" %d lines %d bytes\r\n'
                         % (square.count("\n"), len(square) - 1))
        ed("q", PLAIN_PROMPT)
        self.assertEqual(wanda.command("update /rooms/square", PLAIN_PROMPT),
                         b"Updated /rooms/square.\r\n" + PLAIN_PROMPT)
        self.assertEqual(pat.read_until(b"shimmers.\r\n"), b"The world shimmers.\r\n")
        self.assertIn(b"The market square", pat.command("look", PLAIN_PROMPT))
        self.assertIn(b"The market square", wanda.command("look", PLAIN_PROMPT))

    def test_wizard_powers_under_the_players_feet(self):
        # The admin adds a faulty action to the square on disk; the wizard edits nothing
        # and reloads the square while she and a player stand in it.
        with open(os.path.join(self.mudlib, "rooms", "square.c"), "a") as f:
            f.write('void init() { ::init(); add_action("jump", "jump"); }\n'
                    'int jump(string arg) { int zero; return 1 / zero; }\n')
        self.wizard("wanda")
        self.start()
        wanda = self.new_player("wanda", "sorcery")
        pat = self.new_player("pat", "plainjane")
        wanda.read_until(b"Pat enters the world.\r\n")
        # A failed command is not followed by a prompt.
        pat.line("jump")
        self.assertEqual(pat.read_until(b"\n"), b"Something went wrong.\r\n")
        self.assertEqual(without_cat(wanda.command("update /rooms/square", PLAIN_PROMPT)),
                         b"Updated /rooms/square.\r\n" + PLAIN_PROMPT)
        self.assertEqual(without_cat(pat.read_until(b"shimmers.\r\n")), b"The world shimmers.\r\n")
        self.assertIn(b"Wanda.", pat.command("look", PLAIN_PROMPT))
        self.assertIn(b"Pat.", wanda.command("look", PLAIN_PROMPT))
        # Errors: the wizard reads what went wrong and where, the player does not.
        pat.line("jump")
        self.assertEqual(pat.read_until(b"\n"), b"Something went wrong.\r\n")
        wanda.line("jump")
        self.assertRegex(without_cat(wanda.read_until(b"line ")),
                         b"^Division by zero\r\nprogram: rooms/square.c, object: rooms/square line $")

        # A thing reloaded: every copy is replaced by one of the new version, with its
        # colour, where the old one was (in a hand, in a bag in a hand, on the ground).
        with open(os.path.join(self.mudlib, "obj", "ball.c"), "a") as f:
            f.write('string query_long() { return "A new " + color + " ball.\\n"; }\n')
        wanda.command("get red ball", PLAIN_PROMPT)
        pat.command("get bag", PLAIN_PROMPT)
        wanda.read_until(b"Pat takes a leather bag.\r\n")
        self.assertEqual(without_cat(wanda.command("update /obj/ball.c", PLAIN_PROMPT)),
                         b"Updated /obj/ball.\r\n" + PLAIN_PROMPT)
        self.assertEqual(wanda.command("x red ball", PLAIN_PROMPT), b"A new red ball.\r\n" + PLAIN_PROMPT)
        held = pat.command("x bag", PLAIN_PROMPT).split(b"It holds:\r\n")[1]
        self.assertEqual(sorted(held.split(b"\r\n")), [b"  a green ball", b"  a yellow ball", PLAIN_PROMPT])
        self.assertEqual(pat.command("x yellow ball", PLAIN_PROMPT), b"You see no yellow ball here.\r\n" + PLAIN_PROMPT)
        self.assertEqual(pat.command("get yellow ball from bag", PLAIN_PROMPT), b"You take a yellow ball.\r\n" + PLAIN_PROMPT)
        self.assertEqual(pat.command("x yellow ball", PLAIN_PROMPT), b"A new yellow ball.\r\n" + PLAIN_PROMPT)
        self.assertIn(b"Could not load /rooms/nowhere", wanda.command("update /rooms/nowhere", PLAIN_PROMPT))

        # who: wizards see addresses and idle times.
        self.assertRegex(wanda.command("who", PLAIN_PROMPT),
                         rb"Players in the world:\r\n  Wanda +127\.0\.0\.1 +idle 0:0\d\r\n"
                         rb"  Pat +127\.0\.0\.1 +idle 0:0\d\r\n")
        self.assertEqual(pat.command("who", PLAIN_PROMPT),
                         b"Players in the world:\r\n  Wanda\r\n  Pat\r\n" + PLAIN_PROMPT)

    def test_stopping_saves_every_player(self):
        self.wizard("wanda")
        self.start()
        wanda = self.new_player("wanda", "sorcery")
        pat = self.new_player("pat", "plainjane")
        wanda.command("get red ball", PLAIN_PROMPT)
        pat.command("get bag", PLAIN_PROMPT)
        pat.command("get green ball from bag", PLAIN_PROMPT)
        pat.command("e", PLAIN_PROMPT)
        self.assertIn(b"What?", pat.command("shutdown 0", PLAIN_PROMPT))

        # shutdown 2 is announced; shutdown 0 replaces it and stops at once.
        announced = b"The world will stop in 2 minutes (shutdown by Wanda).\r\n"
        self.assertTrue(wanda.command("shutdown 2", PLAIN_PROMPT).endswith(announced + PLAIN_PROMPT))
        pat.read_until(announced)
        wanda.line("shutdown 0")
        stopped = b"The world stops (shutdown by Wanda). Every player has been saved.\r\n"
        self.assertEqual(without_cat(wanda.read_to_close()), stopped)
        self.assertIn(stopped, pat.read_to_close())
        self.assertEqual(self.proc.wait(timeout=60), 0)
        self.assertIn('carried ({({"/obj/ball","red",({}),}),})', self.save_file("wanda"))
        self.assertEqual(self.logins()[-2:], ["logout wanda (shutdown by Wanda)",
                                              "logout pat (shutdown by Wanda)"])

        # Back with what they carried, where they were.
        self.start()
        pat, arrival = self.log_in("pat", "plainjane")
        self.assertIn(b"The Copper Kettle tavern", arrival)
        self.assertEqual(without_cat(pat.command("i", PLAIN_PROMPT)),
                         b"You carry:\r\n  a green ball\r\n  a leather bag\r\n" + PLAIN_PROMPT)
        self.assertIn(b"It holds:\r\n  a yellow ball\r\n", pat.command("x bag", PLAIN_PROMPT))

        # A fatal signal: the master's crash saves and warns every player.
        pat.command("drop green ball", PLAIN_PROMPT)
        self.proc.send_signal(signal.SIGTERM)
        self.assertIn(b"The world stops (Process terminated). Every player has been saved.\r\n",
                      pat.read_to_close())
        self.assertEqual(self.proc.wait(timeout=60), 254)
        self.assertIn('carried ({({"/obj/bag",0,({({"/obj/ball","yellow",({}),}),}),}),})',
                      self.save_file("pat"))

    def test_guarded_files_and_efuns(self):
        # The demo master's rules, asked by an ordinary object of the world: player save
        # files (they hold password hashes) cannot be read however the path is written,
        # nothing but logs and saves can be written, and the guarded efuns and the
        # master's services for logins and wizards do nothing.
        with open(os.path.join(self.mudlib, "save", "players", "eve.o"), "w") as f:
            f.write('#obj/player.c\nname "eve"\npassword "abXXXXXXXXXXX"\n')
        with open(os.path.join(self.mudlib, "secure", "master.c"), "a") as f:
            f.write('void flag(string s) { call_other("/probe", "run"); efun::shutdown(0); }\n')
        with open(os.path.join(self.mudlib, "wizard.c"), "w") as f:
            f.write("void create() { efun::enable_wizard(); }\n")
        with open(os.path.join(self.mudlib, "probe.c"), "w") as f:
            f.write(r'''
string show(mixed v) { return v ? "yes" : "no"; }
void run() {
    write(show(read_file("/save/players/eve.o")) + show(read_file("save//players/eve.o")) +
          show(read_file("/save///players//eve.o")) + show(file_size("/rooms/square.c") > 0) + "\n");
    write(show(write_file("/rooms/square.c", "x")) + show(write_file("/log/x", "x")) + "\n");
    write(show(exec(this_object(), this_object())) + show(snoop(this_object(), this_object())) + "\n");
    enable_wizard();
    write(show(wizardp(this_object())) + show(catch(call_other("/wizard", "x"))) + "\n");
    master()->log_login("forged");
    master()->block_address("10.0.0.1");
    write(show(read_file("/log/logins")) + show(master()->login_delay("10.0.0.1")) + "\n");
    shutdown(3);
    master()->start_shutdown(0);
    write("still running\n");
}
''')
        result = subprocess.run([DRIVER, "orvik.cfg", "-N", "-fprobe"], cwd=self.dir,
                                capture_output=True, text=True, timeout=60)
        written = [l for l in result.stderr.splitlines() if l.startswith("]")]
        self.assertEqual(written, ["]nononoyes", "]nono", "]nono", "]noyes", "]nono", "]still running"],
                         result.stderr)
        self.assertIn("Invalid simulated efunction override", result.stderr)
        self.assertEqual(result.returncode, 0)


if __name__ == "__main__":
    unittest.main()
