"""Requests and replies between a client and the real lookupd, with the system
resolver answering from /etc/hosts (localhost, 127.0.0.1) only."""
import random
import re
import unittest

from lookupd_harness import BUFFER_SIZE, Lookupd, bare, frame, word

NAME_FOR_NUMBER, NUMBER_FOR_NAME = 0, 1
# A request whose reply proves that everything sent before it has been parsed.
SENTINEL = (NUMBER_FOR_NAME, "localhost")
SENTINEL_REPLY = "localhost 127.0.0.1\n"


class Requests(unittest.TestCase):
    def setUp(self):
        self.lookupd = Lookupd()
        self.addCleanup(self.lookupd.stop)
        self.client = self.lookupd.connect(0)

    def test_answers(self):
        cases = [
            (NAME_FOR_NUMBER, "127.0.0.1", "127.0.0.1 localhost\n"),
            (NUMBER_FOR_NAME, "localhost", "localhost 127.0.0.1\n"),
            # Not host names: answered with failure, without asking the resolver.
            (NUMBER_FOR_NAME, "no_such_host", "no_such_host 0\n"),
            # 87 characters: a 100-byte frame, more than a 99-byte buffer holds.
            (NUMBER_FOR_NAME, "x" * 87, "x" * 87 + " 0\n"),
            # The longest request: a 108-byte frame.
            (NUMBER_FOR_NAME, "y" * 95, "y" * 95 + " 0\n"),
        ]
        for kind, text, reply in cases:
            with self.subTest(text=text):
                self.assertEqual(self.client.ask(kind, text), reply)
        self.assertEqual(self.client.ask(*SENTINEL), SENTINEL_REPLY)

    def test_no_reply(self):
        # Each gets no reply, so the first line back answers the sentinel.
        unanswered = [
            (NAME_FOR_NUMBER, "localhost"),
            (NAME_FOR_NUMBER, "127.1"),
            (NAME_FOR_NUMBER, "0x7f.0.0.1"),
            (NAME_FOR_NUMBER, "127.0.0.1 forged.example"),
            (NAME_FOR_NUMBER, "127.0.0.1\n10.0.0.1"),
            (NUMBER_FOR_NAME, "two words"),
            (NUMBER_FOR_NAME, "x\n10.0.0.1 forged.example"),
            (NUMBER_FOR_NAME, ""),
        ]
        for kind, text in unanswered:
            with self.subTest(text=text):
                self.client.send(frame(kind, text))
                self.assertEqual(self.client.ask(*SENTINEL), SENTINEL_REPLY)

    def test_request_split_across_reads(self):
        request = frame(NUMBER_FOR_NAME, "localhost")
        for split in (3, 8, 12, 15, len(request) - 1):
            with self.subTest(split=split):
                # The first part goes in one segment behind a complete request, so
                # the reply to that request shows the part has been read.
                self.client.send(frame(NAME_FOR_NUMBER, "127.0.0.1") + request[:split])
                self.assertEqual(self.client.read_line(), "127.0.0.1 localhost\n")
                self.client.send(request[split:])
                self.assertEqual(self.client.read_line(), "localhost 127.0.0.1\n")
                # Answered once: the next line answers the next request.
                self.assertEqual(self.client.ask(NAME_FOR_NUMBER, "127.0.0.1"),
                                 "127.0.0.1 localhost\n")

    def test_bad_lengths(self):
        self.client.send(b"".join(word(2) + word(length) for length in (0, 101, -1, -2147483648)))
        self.assertEqual(self.client.ask(*SENTINEL), SENTINEL_REPLY)
        # Within a second of the first, the others are only counted; their count follows
        # with the last of them once the second is over.
        self.lookupd.expect_log("conn_data_handler: bad data length 0")
        self.lookupd.expect_log("conn_data_handler: bad data length -2147483648 (repeated 3 times)")

    def test_stray_word(self):
        self.client.send(word(7))
        self.assertEqual(self.client.ask(*SENTINEL), SENTINEL_REPLY)
        self.lookupd.expect_log("conn_data_handler: unknown message type 00000007")

    def test_junk_is_reported_in_few_lines(self):
        # Each stray word is a complaint; a flood of them takes a line a second, and the
        # counts account for every one.
        rng = random.Random(9)
        junk = bytes(rng.randrange(0x80, 0x100) for _ in range(200000))  # no word 0, 1 or 2
        self.client.send(junk)
        self.assertEqual(self.client.ask(*SENTINEL), SENTINEL_REPLY)
        complaint = re.compile(r"conn_data_handler: unknown message type [0-9a-f]{8}"
                               r"(?: \(repeated (\d+) times\))?")
        counted = lines = 0
        while counted < len(junk):
            found = complaint.fullmatch(self.lookupd.next_log(f"{len(junk)} complaints"))
            if found:
                counted += int(found.group(1) or 1)
                lines += 1
        self.assertEqual(counted, len(junk))
        self.assertLess(lines, 100)

    def test_garbage_neither_stops_nor_disconnects(self):
        rng = random.Random(7)

        def noise(n):  # bytes above 0x7f: never a word 0, 1 or 2, never a host name
            return bytes(rng.randrange(0x80, 0x100) for _ in range(n))

        garbage = [
            noise(500),
            word(2) + word(-7) + noise(3),
            word(2),
            word(0) + noise(40),         # a text still waiting for its NUL...
            word(1) + noise(300),        # ...and one longer than any request
            word(2) + word(100) + word(1) + noise(95),
            bare(NAME_FOR_NUMBER, noise(50)),
            bare(NUMBER_FOR_NAME, noise(60)),
        ]
        other = self.lookupd.connect(1)
        for piece in garbage:
            self.client.send(piece)
            self.assertEqual(other.ask(*SENTINEL), SENTINEL_REPLY)
        # Zeros end any text still open; resynchronisation does the rest.
        self.client.send(bytes(BUFFER_SIZE))
        self.assertEqual(self.client.ask(*SENTINEL), SENTINEL_REPLY)


if __name__ == "__main__":
    unittest.main()
