"""telnetd's session table under load: many sessions at once and in waves with
nothing left behind, a client that stops reading, a login program that ends, and
connections refused before their descriptors outgrow select's sets."""

import subprocess
import unittest

import mbtest
import telnettest
from telnettest import Server

ARM = mbtest.TARGET == "arm"
# Every session runs a probe; under emulation each one is a whole emulator.
AT_ONCE = 50 if ARM else 200
WAVES, PER_WAVE = (4, 50) if ARM else (10, 100)


def open_clients(srv, count):
    clients = []
    for _ in range(count):
        clients.append(srv.connect())
    for c in clients:
        c.start_probe()
    return clients


class Sessions(unittest.TestCase):
    def setUp(self):
        self.srv = Server(issue="/nonexistent")
        self.base_fds = self.srv.fds()

    def tearDown(self):
        self.srv.stop()

    def assert_all_gone(self):
        self.assertTrue(self.srv.wait_no_children(), "children left: %r" % self.srv.children())
        self.assertTrue(telnettest.httptest.wait_for(lambda: self.srv.fds() == self.base_fds),
                        "descriptors: %d, before %d" % (self.srv.fds(), self.base_fds))

    def test_many_sessions_at_once(self):
        clients = open_clients(self.srv, AT_ONCE)
        self.assertEqual(len(self.srv.children()), AT_ONCE)
        # Every one of them is served: each answers its own command.
        for i, c in enumerate(clients):
            c.send(b"raw 4\r\n")
        for i, c in enumerate(clients):
            c.expect(b"READY\r\n")
            c.send(b"%04d" % i)
        for i, c in enumerate(clients):
            c.expect(b"RAW " + b" ".join(b"%02x" % b for b in b"%04d" % i) + b"\r\n")
        for c in clients:
            c.close()
        self.assert_all_gone()

    def test_sessions_opened_and_closed_in_waves(self):
        for wave in range(WAVES):
            clients = open_clients(self.srv, PER_WAVE)
            # Half end by the client's close, half by the login program's exit.
            for i, c in enumerate(clients):
                if i % 2:
                    c.command("exit")
                else:
                    c.close()
            for i, c in enumerate(clients):
                if i % 2:
                    self.assertTrue(c.closed(), "wave %d, session %d stays open" % (wave, i))
                    c.close()
        self.assert_all_gone()

    def test_login_program_end_closes_the_session_and_reaps_it(self):
        c = self.srv.connect()
        c.start_probe()
        self.assertEqual(len(self.srv.children()), 1)
        c.command("exit")
        self.assertTrue(c.closed())
        c.close()
        self.assert_all_gone()

    def test_client_that_stops_reading_does_not_hold_up_others(self):
        stuck = self.srv.connect()
        stuck.start_probe()
        stuck.command("flood 50000000")
        other = self.srv.connect()
        other.start_probe()
        for i in range(20):
            other.command("report")
            other.report()
        # The stuck client's probe is still there, blocked in its output.
        self.assertEqual(len(self.srv.children()), 2)
        stuck.close()
        other.close()
        self.assert_all_gone()


class Refusal(unittest.TestCase):
    """Descriptors at or above FD_SETSIZE (1024) never reach select: with the
    server's low descriptors taken up by inherited files, the first connection
    whose socket or terminal would get 1024 or more is closed with a message."""

    @staticmethod
    def with_descriptors_up_to(highest):
        """A command prefix that starts the rest with descriptors 3 to highest taken
        and a descriptor limit well above FD_SETSIZE."""
        script = ('ulimit -n 4096 && for ((fd = 3; fd <= %d; fd++)); do eval "exec $fd</dev/null"; done'
                  ' && exec "$@"' % highest)
        return ["bash", "-c", script, "bash"]

    def test_listening_socket_beyond_select_is_fatal(self):
        r = subprocess.run(self.with_descriptors_up_to(1030) + [telnettest.TELNETD, "-F", "-b", "127.0.0.1",
                                                                "-p", "0"],
                           stdin=subprocess.DEVNULL, capture_output=True, timeout=60 * telnettest.SLOW)
        self.assertEqual(r.returncode, 1)
        self.assertIn(b"telnetd: listening socket 1031 is beyond what select can watch", r.stderr)

    def test_connection_beyond_select_is_refused(self):
        with Server(issue="/nonexistent", prefix=self.with_descriptors_up_to(1010)) as srv:
            served = []
            refused = None
            for _ in range(20):
                c = srv.connect()
                c.sock.settimeout(30 * telnettest.SLOW)
                first = c.sock.recv(1)
                if not first:
                    refused = c
                    break
                c.buf = first
                c.start_probe()
                served.append(c)
            self.assertIsNotNone(refused, "no connection refused")
            self.assertGreater(len(served), 0)
            self.assertIn(b"telnetd: too many connections", srv.stderr())
            # The sessions served before go on, and the server takes new ones when
            # descriptors below the limit are free again.
            served[0].command("report")
            served[0].report()
            served.pop().close()
            refused.close()
            self.assertTrue(telnettest.httptest.wait_for(lambda: len(srv.children()) == len(served)))
            again = srv.connect()
            again.start_probe()
            for c in served + [again]:
                c.close()
            self.assertTrue(srv.wait_no_children())


if __name__ == "__main__":
    mbtest.main()
