"""lookupd's four connection slots, on the real binary over loopback."""
import signal
import socket
import time
import unittest

from lookupd_harness import Lookupd, flood, frame, word

REFUSAL = b"no available slots -- closing connection.\n"
NO_SLOTS = "new_conn_handler: no available connection slots."
IDLE_LIMIT = 10  # seconds without a request before a slot gives way to a newcomer


def is_served(client):
    return client.ask(1, "localhost") == "localhost 127.0.0.1\n"


class Slots(unittest.TestCase):
    def setUp(self):
        self.lookupd = Lookupd()
        self.addCleanup(self.lookupd.stop)

    def test_fifth_client_is_refused_and_a_freed_slot_reused(self):
        clients = [self.lookupd.connect(slot) for slot in range(4)]
        fifth = self.lookupd.client()
        self.assertEqual(fifth.read_to_end(), REFUSAL)
        self.lookupd.expect_log(NO_SLOTS)
        for c in clients:
            self.assertTrue(is_served(c))

        clients[1].close()
        self.lookupd.expect_log("conn_data_handler: connection 1 closed by peer.")
        newcomer = self.lookupd.connect(1)
        self.assertTrue(is_served(newcomer))

    def test_idle_connection_gives_way(self):
        idle = self.lookupd.connect(0)
        busy = [self.lookupd.connect(slot) for slot in (1, 2, 3)]
        # The limit is a span of time without well-formed requests: junk, and requests
        # that ask nothing a resolver could answer, do not keep a slot.
        end = time.monotonic() + IDLE_LIMIT + 0.5
        while time.monotonic() < end:
            idle.send(word(7) + frame(0, "junk") + frame(1, "two words"))
            self.assertEqual(idle.ask(1, "no_such_host"), "no_such_host 0\n")
            time.sleep(1)
        for c in busy:
            self.assertTrue(is_served(c))

        newcomer = self.lookupd.client()
        self.lookupd.expect_log("new_conn_handler: dropping idle connection 0 from 127.0.0.1.")
        self.lookupd.expect_log("new_conn_handler: connection 0 from 127.0.0.1.")
        self.assertEqual(idle.read_to_end(), b"")
        self.assertTrue(is_served(newcomer))

        # Everyone left has just been served: nobody gives way to a sixth.
        sixth = self.lookupd.client()
        self.assertEqual(sixth.read_to_end(), REFUSAL)
        self.lookupd.expect_log(NO_SLOTS)

    def test_connection_flood_waits_in_the_listen_queue(self):
        # While lookupd cannot accept (stopped here; busy with a slow look-up in real
        # life), connections wait in the listen queue: a short queue would leave the
        # later ones retrying for seconds. Then each gets a slot or the refusal.
        self.lookupd.proc.send_signal(signal.SIGSTOP)
        try:
            clients = flood(self.lookupd.port, 40)
        finally:
            self.lookupd.proc.send_signal(signal.SIGCONT)
        for slot in range(4):
            self.lookupd.expect_log(f"new_conn_handler: connection {slot} from 127.0.0.1.")
        for c in clients[4:]:
            self.assertEqual(c.recv(len(REFUSAL), socket.MSG_WAITALL), REFUSAL)
        for c in clients:
            c.close()


if __name__ == "__main__":
    unittest.main()
