"""telnetd with raw-socket clients and the login probe: the opening negotiation,
the issue file, the filter's byte cases, window sizes, what the login program
inherits, and a long stream whose commands fall across the ring's end."""

import os
import random
import re
import tempfile
import threading
import unittest

import mbtest
from telnettest import NEGOTIATION, Server

IAC, SB, SE, WILL, DO = 255, 250, 240, 251, 253


def naws(cols, rows):
    values = bytes([cols >> 8, cols & 255, rows >> 8, rows & 255]).replace(b"\xff", b"\xff\xff")
    return bytes([IAC, SB, 31]) + values + bytes([IAC, SE])


class Opening(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="telnetd-test-")

    def tearDown(self):
        for name in os.listdir(self.dir):
            os.unlink(os.path.join(self.dir, name))
        os.rmdir(self.dir)

    def first_bytes(self, issue):
        with Server(issue=issue) as srv:
            c = srv.connect()
            got = c.expect(b"PROBE")
            c.close()
            return got

    def test_negotiation_then_issue_file_with_escapes(self):
        issue = os.path.join(self.dir, "issue.net")
        with open(issue, "wb") as f:
            f.write(b"Hi \\s on %n\n100%%|%l|\\x")
        u = os.uname()
        # print_issue's line ends pass the terminal's ONLCR: "\n" goes out as "\r\n".
        want = (NEGOTIATION + b"\r\r\nHi " + u.sysname.encode() + b" on " + u.nodename.encode()
                + b"\r\n\r100%||xPROBE")
        self.assertEqual(self.first_bytes(issue), want)

    def test_missing_issue_file_gives_one_empty_line(self):
        got = self.first_bytes(os.path.join(self.dir, "missing"))
        self.assertEqual(got, NEGOTIATION + b"\r\r\nPROBE")


class WithProbe(unittest.TestCase):
    """One server for the cases below; each test has its own session."""

    @classmethod
    def setUpClass(cls):
        cls.srv = Server(issue="/nonexistent/issue")

    @classmethod
    def tearDownClass(cls):
        cls.srv.stop()

    def setUp(self):
        self.c = self.srv.connect()
        self.first = self.c.start_probe()

    def tearDown(self):
        self.c.close()

    def test_login_program_inherits_a_clean_terminal_session(self):
        r = self.first
        self.assertEqual(r["fds"], "0,1,2")
        # A session of its own, with the terminal as controlling terminal and its
        # process group in the foreground.
        self.assertEqual((r["ctty"], r["leader"], r["fg"]), ("1", "1", "1"))
        self.assertEqual((r["echo"], r["onlcr"], r["xtabs"], r["icrnl"], r["ixoff"]),
                         ("1", "1", "1", "1", "0"))
        for sig in ("sigpipe", "sigchld", "sighup", "sigint"):
            self.assertEqual(r[sig], "dfl", sig)
        self.assertEqual(r["blocked"], "0")

    def test_window_size_reports_set_the_terminal_size(self):
        for cols, rows in ((132, 43), (255, 24), (80, 511)):
            self.c.send(bytes([IAC, WILL, 31]) + naws(cols, rows))
            self.c.command("report")
            r = self.c.report()
            self.assertEqual((r["cols"], r["rows"]), (str(cols), str(rows)))

    def test_byte_cases(self):
        cases = [
            (b"ls\r\n", b"ls\r"),
            (b"ls\r\0", b"ls\r"),
            (b"a\rb", b"a\rb"),
            (bytes([IAC, WILL, 31]) + naws(80, 24) + b"x", b"x"),
            (bytes([97, IAC, IAC, 98, 99]), bytes([97, 255, 98, 99])),
            (bytes([97, IAC, IAC]), bytes([97, 255])),
            (bytes([97, IAC, SB, 24, 0]) + b"vt100" + bytes([IAC, SE, 98]), b"ab"),
            (bytes([97, IAC, DO, 24, 98]), b"ab"),
            # A NUL that ends a read is dropped; one inside a read is kept.
            (b"ab\0", b"ab"),
            (b"a\0b", b"a\0b"),
            (bytes(range(1, 255)).replace(b"\r", b""), bytes(range(1, 255)).replace(b"\r", b"")),
        ]
        cases += [(bytes([97, IAC, cmd, 98]), b"ab") for cmd in range(241, 250)]
        for sent, want in cases:
            with self.subTest(sent=sent):
                self.assertEqual(self.c.raw(sent, len(want)), want)

    def test_unfinished_command_waits_for_its_rest(self):
        report = naws(100, 30)
        self.c.command("raw 2")
        self.c.expect(b"READY\r\n")
        self.c.send(b"x" + report[:5])
        self.c.send(report[5:] + b"y")
        self.assertEqual(self.c.expect(re.compile(rb"RAW[ 0-9a-f]*\r\n")).strip(), b"RAW 78 79")
        self.c.command("report")
        self.assertEqual(self.c.report()["cols"], "100")

    def test_long_stream_with_commands_everywhere(self):
        rng = random.Random(13)
        data = bytes(b for b in rng.randbytes(200000) if b not in (0, 13, 255))[:60000]
        commands = [bytes([IAC, 241]), bytes([IAC, DO, 24]), bytes([IAC, IAC]),
                    bytes([IAC, SB, 24, 0]) + b"xterm" + bytes([IAC, SE]), naws(90, 40)]
        stream, want = bytearray(), bytearray()
        for i in range(0, len(data), 37):
            piece = data[i:i + 37]
            stream += piece
            want += piece
            cmd = commands[i % len(commands)]
            stream += cmd
            if cmd == bytes([IAC, IAC]):
                want.append(255)
        self.c.command("raw %d" % len(want))
        self.c.expect(b"READY\r\n")

        def sender():
            at = 0
            while at < len(stream):
                n = rng.randint(1, 5000)
                self.c.send(bytes(stream[at:at + n]))
                at += n
        t = threading.Thread(target=sender)
        t.start()
        line = self.c.expect(re.compile(rb"RAW[ 0-9a-f]*\r\n"), timeout=120)
        t.join()
        got = bytes.fromhex(line[3:].decode())
        self.assertEqual(len(got), len(want))
        self.assertEqual(got, bytes(want))

    def test_bytes_to_the_client_pass_unchanged(self):
        self.c.command("raw 1")
        self.c.expect(b"READY\r\n")
        self.c.send(b"z")
        self.c.expect(b"RAW 7a\r\n")
        # The flood comes back as the probe wrote it, nothing added or doubled.
        self.c.command("flood 100000")
        got = self.c.expect(b"FLOOD DONE")
        block = bytes(ord("a") + i % 26 for i in range(4096))
        body = got[got.index(b"\n") + 1:-len(b"FLOOD DONE")]
        self.assertEqual(len(body), 100000)
        self.assertEqual(body[:4096], block)


if __name__ == "__main__":
    mbtest.main()
