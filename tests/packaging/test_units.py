"""The example inetd.conf lines and socket-activation units do what they say: their
command lines, run by systemd-socket-activate in inetd mode (one process per
connection on standard input and output, as Accept=yes does), serve a real web
request and a real telnet session that logs in through the login applet.

The command lines are taken from the files; only the absolute paths of the
installed system in them are mapped onto the build and a test site."""

import configparser
import os
import pty
import re
import select
import shlex
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

import httptest
import layout
import mbtest
import nsfix

ACTIVATE = shutil.which("systemd-socket-activate")
SLOW = httptest.SLOW


def unit(name):
    """A unit file of the examples, as sections of keys."""
    p = configparser.ConfigParser(interpolation=None, strict=False)
    p.optionxform = str
    p.read(os.path.join(layout.EXAMPLES, name))
    return p


def inetd_line(service):
    """The argument vector of the example inetd.conf line for the service, with the
    program path in front: [program, argv0, arguments...]."""
    with open(os.path.join(layout.EXAMPLES, "inetd.conf")) as f:
        for line in f:
            fields = line.split()
            if fields and not fields[0].startswith("#") and fields[0] == service:
                assert fields[1:5] == ["stream", "tcp", "nowait", "root"], fields
                return fields[5:]
    raise AssertionError("no inetd.conf line for %s" % service)


class Activation:
    """systemd-socket-activate --inetd --accept on a free loopback port, running
    argv for every connection, optionally behind a command prefix (a namespace).
    Its whole process group is stopped at the end."""

    def __init__(self, argv, prefix=()):
        self.log = tempfile.TemporaryFile()
        # The service gets only the variables named with -E, as under systemd: pass
        # on those the emulator and the sanitizers need.
        keep = ["-E" + v for v in ("QEMU_LD_PREFIX", "ASAN_OPTIONS") if v in os.environ]
        for _ in range(20):
            self.port = httptest.free_port()
            self.proc = subprocess.Popen(
                list(prefix) + [ACTIVATE, "--inetd", "--accept"] + keep
                + ["--listen=127.0.0.1:%d" % self.port] + list(argv),
                stdin=subprocess.DEVNULL, stdout=self.log, stderr=self.log,
                start_new_session=True)
            if httptest.wait_for(lambda: b"Listening on" in self.output()
                                 or self.proc.poll() is not None, timeout=20):
                if self.proc.poll() is None:
                    return
            if b"in use" not in self.output():
                raise AssertionError("socket activation did not start: %r" % self.output())
            self.proc.wait()
            self.log.seek(0)
            self.log.truncate()
        raise AssertionError("no free port found")

    def output(self):
        self.log.seek(0)
        return self.log.read()

    def stop(self):
        try:
            os.killpg(self.proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        self.proc.wait()
        self.log.close()


def mapped(argv, paths):
    """argv with every word that is a key of paths replaced by its value."""
    return [paths.get(w, w) for w in argv]


@unittest.skipIf(ACTIVATE is None, "systemd-socket-activate is not installed (package systemd)")
class Units(unittest.TestCase):
    def test_socket_units_accept_each_connection_for_an_inetd_mode_service(self):
        for name, port in (("httpd", "80"), ("telnetd", "23")):
            with self.subTest(unit=name):
                sock = unit(name + ".socket")
                self.assertEqual(sock["Socket"]["Accept"], "yes")
                self.assertEqual(sock["Socket"]["ListenStream"], port)
                service = unit(name + "@.service")["Service"]
                self.assertEqual((service["StandardInput"], service["StandardOutput"]),
                                 ("socket", "socket"))
                argv = shlex.split(service["ExecStart"])
                self.assertEqual(argv[0], "/usr/sbin/" + name)
                self.assertIn("-i", argv)
                # The inetd.conf line runs the same program in the same mode.
                line = inetd_line({"httpd": "www", "telnetd": "telnet"}[name])
                self.assertEqual(line[:2], [argv[0], name])
                self.assertIn("-i", line)

    def site(self):
        home = httptest.Home()
        self.addCleanup(home.cleanup)
        home.file("index.html", b"<p>served through socket activation</p>\n")
        return home.path

    def get_index(self, act):
        raw = httptest.request(act.port, b"GET /index.html HTTP/1.0\r\n\r\n", timeout=60)
        r = httptest.parse(raw)
        self.assertEqual(r.status, 200, raw)
        self.assertEqual(r.body, b"<p>served through socket activation</p>\n")
        # One process per connection: it ended once the answer was complete.
        self.assertTrue(httptest.wait_for(lambda: b"died with code 0" in act.output(),
                                          timeout=30), act.output())

    def test_httpd_service_serves_a_request(self):
        argv = shlex.split(unit("httpd@.service")["Service"]["ExecStart"])
        act = Activation(mapped(argv, {"/usr/sbin/httpd": mbtest.prog("httpd"),
                                       "/srv/www": self.site()}))
        self.addCleanup(act.stop)
        self.get_index(act)

    def test_httpd_inetd_line_serves_a_request(self):
        # The line takes the identity www (-u), which must exist: fixture accounts.
        reason = nsfix.unavailable()
        if reason:
            self.skipTest(reason)
        program, *argv = inetd_line("www")
        etc = nsfix.FixtureEtc({"passwd": "root:x:0:0::/:/bin/sh\nwww:x:33:33::/:/bin/false\n",
                                "group": "root:x:0:\nwww:x:33:\n"})
        self.addCleanup(etc.cleanup)
        site = self.site()
        os.chmod(os.path.dirname(site), 0o755)
        argv = mapped(argv, {"/srv/www": site})
        act = Activation([mbtest.prog("httpd")] + argv[1:], prefix=nsfix.command(etc, []))
        self.addCleanup(act.stop)
        self.get_index(act)


class TelnetSession(unittest.TestCase):
    """A real telnet client logs in through the telnetd unit's command line, with
    the login applet standing at /bin/login and fixture accounts, in a private
    mount namespace."""

    PASSWORD = "tel-pw"

    def setUp(self):
        if ACTIVATE is None:
            self.skipTest("systemd-socket-activate is not installed (package systemd)")
        if layout.applet_is_stub("telnetd", ["-i", "-l", "/bin/true"]):
            self.skipTest("telnetd is still the placeholder applet (it ends at once with "
                          "'this applet is not built yet'), so there is no session to test")
        if layout.applet_is_stub("login"):
            self.skipTest("login is still the placeholder applet")
        reason = nsfix.unavailable()
        if reason:
            self.skipTest(reason)
        self.telnet = shutil.which("inetutils-telnet") or shutil.which("telnet")
        if self.telnet is None:
            self.skipTest("no telnet client (package inetutils-telnet)")

    def accounts(self):
        hashed = subprocess.run(["openssl", "passwd", "-6", self.PASSWORD], capture_output=True,
                                text=True, check=True).stdout.strip()
        home = tempfile.mkdtemp(prefix="mb-home-")
        self.addCleanup(shutil.rmtree, home, True)
        os.chown(home, 4242, 4242)
        etc = nsfix.FixtureEtc({
            "passwd": "root:x:0:0::/root:/bin/sh\ntel:%s:4242:4242::%s:/bin/sh\n" % (hashed, home),
            "group": "root:x:0:\ntel:x:4242:\n"})
        self.addCleanup(etc.cleanup)
        return etc, home

    def test_login_run_a_command_and_log_out(self):
        etc, home = self.accounts()
        argv = shlex.split(unit("telnetd@.service")["Service"]["ExecStart"])
        # The namespace has the fixture /etc and multibin at the default login path.
        enter = ('mount --bind "$1" /etc && mount --bind "$2" /bin/login && shift 2'
                 ' && exec "$@"')
        prefix = ["unshare", "-m", "--propagation", "private", "--", "/bin/sh", "-c", enter,
                  "sh", etc.path, os.path.realpath(mbtest.prog("multibin"))]
        act = Activation(mapped(argv, {"/usr/sbin/telnetd": mbtest.prog("telnetd")}), prefix)
        self.addCleanup(act.stop)

        pid, fd = pty.fork()
        if pid == 0:
            os.execv(self.telnet, [self.telnet, "127.0.0.1", str(act.port)])
        self.addCleanup(os.close, fd)
        seen = bytearray()

        def expect(pattern, timeout=60):
            deadline = time.time() + timeout * SLOW
            while not re.search(pattern, seen):
                left = deadline - time.time()
                self.assertGreater(left, 0, "waiting for %r, got %r" % (pattern, bytes(seen)))
                if select.select([fd], [], [], left)[0]:
                    try:
                        b = os.read(fd, 4096)
                    except OSError:
                        b = b""
                    self.assertTrue(b, "client ended waiting for %r: %r" % (pattern, bytes(seen)))
                    seen.extend(b)
            m = re.search(pattern, seen)
            del seen[:m.end()]
            return m

        try:
            expect(rb"login: ")
            os.write(fd, b"tel\r")
            expect(rb"Password: ")
            os.write(fd, self.PASSWORD.encode() + b"\r")
            os.write(fd, b"echo ok-$((6*7)) $(id -u) $(pwd)\r")
            expect(rb"ok-42 4242 " + re.escape(home.encode()))
            os.write(fd, b"exit\r")
            expect(rb"Connection closed by foreign host")
        finally:
            _, status = os.waitpid(pid, 0)
        self.assertEqual(os.waitstatus_to_exitcode(status), 0)
        # telnetd -i returned 0 once the login program and its shell had ended.
        self.assertTrue(httptest.wait_for(lambda: b"died with code 0" in act.output(),
                                          timeout=30), act.output())


if __name__ == "__main__":
    mbtest.main()
