"""telnetd's modes: inetd mode on a socket on descriptors 0 and 1, messages on
standard error with -F and in the system log otherwise, a login program that
cannot be run, and command-line errors."""

import subprocess
import unittest

import httptest
import mbtest
import nsfix
import telnettest
from telnettest import NEGOTIATION, PROBE, TELNETD, Client, Server

SLOW = telnettest.SLOW


class Inetd(unittest.TestCase):
    def run_inetd(self, args, prefix=()):
        client, conn = httptest.connected_pair()
        proc = subprocess.Popen(list(prefix) + [TELNETD, "-i"] + list(args), stdin=conn, stdout=conn,
                                stderr=subprocess.PIPE)
        conn.close()
        return Client(client), proc

    def test_serves_the_socket_on_0_and_1_until_the_login_program_ends(self):
        c, proc = self.run_inetd(["-l", PROBE, "-f", "/nonexistent", "-p", "2323", "-b", "127.0.0.1"])
        try:
            r = c.start_probe()
            self.assertEqual(r["fds"], "0,1,2")
            c.command("exit")
            self.assertEqual(proc.wait(timeout=60 * SLOW), 0)
            self.assertTrue(c.closed())
        finally:
            if proc.poll() is None:
                proc.kill()
            proc.wait()
            proc.stderr.close()
            c.close()

    def test_client_close_ends_the_applet_with_0(self):
        c, proc = self.run_inetd(["-l", PROBE, "-f", "/nonexistent"])
        c.start_probe()
        c.close()
        self.assertEqual(proc.wait(timeout=60 * SLOW), 0)
        proc.stderr.close()

    def test_bad_port_is_fatal_in_inetd_mode_too(self):
        r = mbtest.run(TELNETD, [TELNETD, "-F", "-i", "-p", "70000"])
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stdout, b"")

    @unittest.skipIf(nsfix.unavailable(), nsfix.unavailable())
    def test_messages_go_to_the_system_log_not_the_terminal(self):
        dev = nsfix.PrivateDev(ptmx=True)
        etc = nsfix.FixtureEtc()
        try:
            prefix = nsfix.command(etc, [], dev=dev)
            c, proc = self.run_inetd(["-l", "/nonexistent/login", "-f", "/nonexistent"], prefix=prefix)
            got = c.expect(NEGOTIATION)
            self.assertTrue(c.closed())
            self.assertEqual(proc.wait(timeout=60 * SLOW), 0)
            self.assertEqual(proc.stderr.read(), b"")
            proc.stderr.close()
            c.close()
            records = dev.records()
            self.assertEqual(len(records), 1, records)
            # LOG_USER | LOG_ERR, the applet as ident, no prefix of its own.
            self.assertTrue(records[0].startswith(b"<11>"), records)
            self.assertIn(b"telnetd: execv /nonexistent/login: No such file or directory", records[0])
            self.assertNotIn(b"execv", got + c.buf)
        finally:
            dev.cleanup()
            etc.cleanup()


class Foreground(unittest.TestCase):
    def test_missing_login_program_is_reported_on_the_terminal(self):
        # With -F the child's standard error is the terminal: the client sees why.
        with Server(args=["-l", "/nonexistent/login"], issue="/nonexistent") as srv:
            c = srv.connect()
            c.expect(b"telnetd: execv /nonexistent/login: No such file or directory\r\n")
            self.assertTrue(c.closed())
            c.close()
            self.assertTrue(srv.wait_no_children())
            # The server itself goes on.
            c = srv.connect()
            c.expect(NEGOTIATION)
            c.close()

    def test_unknown_option_shows_the_usage(self):
        r = mbtest.run(TELNETD, [TELNETD, "-x"])
        self.assertEqual(r.returncode, 1)
        self.assertIn(b"Usage: telnetd [OPTION]", r.stderr)

    def test_port_in_use_is_fatal(self):
        with Server(issue="/nonexistent") as srv:
            r = mbtest.run(TELNETD, [TELNETD, "-F", "-b", "127.0.0.1", "-p", str(srv.port)])
            self.assertEqual(r.returncode, 1)
            self.assertIn(b"telnetd: bind", r.stderr)


if __name__ == "__main__":
    mbtest.main()
