"""httpd start-up: the -d/-e filters, -p forms, -u identities, the -c file,
foreground, detached and inetd starts, and SIGHUP reloads."""

import os
import signal
import socket
import subprocess
import unittest

import httptest
import mbtest
from httptest import HTTPD, Home, Server, SLOW

PASSWD = ("root:x:0:0:root:/root:/bin/sh\n"
          "www:x:33:33:web:/var/www:/bin/false\n")
GROUP = "root:x:0:\nwww:x:33:\nusers:x:100:www\n"


HUP = 1 << (signal.SIGHUP - 1)
CHLD = 1 << (signal.SIGCHLD - 1)


def httpd(*args, **kw):
    kw.setdefault("env", dict(os.environ, LC_ALL="C"))
    return mbtest.run(HTTPD, [HTTPD] + list(args), **kw)


class Filters(unittest.TestCase):
    def test_decode_and_encode(self):
        cases = [
            (["-d", "a%20b+c"], b"a b c"),
            (["-d", "%zz"], b"%zz"),
            (["-d", "%41%2f%"], b"A/%"),
            (["-e", "a b"], b"a&#32;b"),
            (["-e", "<\xe9>"], b"&#60;&#233;&#62;"),
            (["-d", "x+y", "-e", "a b"], b"x y"),
            (["-e", "a b", "-d", "x+y"], b"x y"),
            (["-e", ""], b""),
        ]
        for args, out in cases:
            with self.subTest(args=args):
                r = httpd(*[a.encode("latin-1") for a in args])
                self.assertEqual((r.returncode, r.stdout, r.stderr), (0, out, b""))

    def test_filter_needs_no_home_socket_or_config(self):
        # A missing -h directory and -c file play no part: the filter exits first.
        r = httpd("-h", "/nonexistent", "-c", "/nonexistent", "-p", "localhost", "-d", "ok")
        self.assertEqual((r.returncode, r.stdout, r.stderr), (0, b"ok", b""))


class Ports(unittest.TestCase):
    def listen_in_netns(self, spec):
        """Starts httpd -p spec in a private network namespace (where 10.0.0.1 is a
        local address) and returns the listening address seen in /proc/net/tcp."""
        script = ('ip addr add 10.0.0.1/32 dev lo\n'
                  '"$HTTPD" -f -p "$SPEC" -h / -c /dev/null & pid=$!\n'
                  'for i in $(seq 400); do\n'
                  '  l=$(awk \'$4 == "0A" {print $2}\' /proc/net/tcp)\n'
                  '  [ -n "$l" ] && break; sleep 0.05\n'
                  'done\n'
                  'kill $pid\n'
                  'echo "$l"\n')
        env = dict(os.environ, HTTPD=HTTPD, SPEC=spec)
        r = subprocess.run(["unshare", "-n", "sh", "-ec", "ip link set lo up\n" + script],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env,
                           timeout=60 * SLOW)
        self.assertEqual(r.returncode, 0, r.stderr)
        hexaddr, hexport = r.stdout.decode().strip().split(":")
        addr = socket.inet_ntoa(bytes.fromhex(hexaddr)[::-1])
        return "%s:%d" % (addr, int(hexport, 16))

    def test_listening_addresses(self):
        for spec, where in (("81", "0.0.0.0:81"), ("10.0.0.1", "10.0.0.1:80"),
                            ("10.0.0.1:81", "10.0.0.1:81"), ("0", "0.0.0.0:80"),
                            ("65535", "0.0.0.0:65535")):
            with self.subTest(spec=spec):
                self.assertEqual(self.listen_in_netns(spec), where)

    def test_bad_addresses_and_ports(self):
        home = Home()
        self.addCleanup(home.cleanup)
        for spec, msg in (("localhost", b"httpd: bad address 'localhost'\n"),
                          ("1.2.3.4.5:80", b"httpd: bad address '1.2.3.4.5:80'\n"),
                          (":80", b"httpd: bad address ':80'\n"),
                          ("1.2.3.4:65536", b"httpd: number 65536 is not in 0..65535 range\n"),
                          ("1.2.3.4:8x", b"httpd: invalid number '8x'\n"),
                          ("1.2.3.4:", b"httpd: invalid number ''\n")):
            with self.subTest(spec=spec):
                r = httpd("-f", "-p", spec, "-h", home.path)
                self.assertEqual((r.returncode, r.stderr), (1, msg))

    def test_port_in_use(self):
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            s.listen()
            r = httpd("-f", "-p", "127.0.0.1:%d" % s.getsockname()[1], "-h", "/")
            self.assertEqual(r.returncode, 1)
            self.assertEqual(r.stderr, b"httpd: bind: Address already in use\n")


class Identity(unittest.TestCase):
    def setUp(self):
        self.home = Home()
        self.addCleanup(self.home.cleanup)
        self.home.file("index.html", "hello\n")
        self.prefix = httptest.with_account_files(PASSWD, GROUP)

    def test_identities(self):
        for spec, uid, gid in (("www", "33", "33"), ("www:users", "33", "100"),
                               ("1000", "1000", "1000"), ("1000:50", "1000", "50"),
                               ("33:root", "33", "0")):
            with self.subTest(spec=spec), Server(self.home.path, "/dev/null", ["-u", spec],
                                                 prefix=self.prefix) as srv:
                # Once it answers, start-up is over.
                self.assertEqual(srv.get("/").status, 200)
                st = httptest.process_status(srv.proc.pid)
                self.assertEqual(st["Uid"], [uid] * 4)
                self.assertEqual(st["Gid"], [gid] * 4)
                self.assertEqual(st["Groups"], [gid])

    def test_all_ones_group_keeps_groups(self):
        with Server(self.home.path, "/dev/null", ["-u", "0:4294967295"],
                    prefix=self.prefix) as srv:
            self.assertEqual(srv.get("/").status, 200)
            st = httptest.process_status(srv.proc.pid)
            self.assertEqual(st["Uid"], ["0"] * 4)
            self.assertEqual(st["Gid"], httptest.process_status(os.getpid())["Gid"])

    def test_unknown_names_fail_before_any_socket(self):
        # A port in use would make a bind fail: the name check must come first.
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            s.listen()
            port = s.getsockname()[1]
            # With -i the name is resolved (and fails) as well.
            for spec, mode in (("nosuchuser", "-f"), ("www:nosuchgroup", "-f"), ("12ab", "-f"),
                               ("nosuchuser", "-i")):
                with self.subTest(spec=spec, mode=mode):
                    r = subprocess.run(self.prefix + [HTTPD, mode, "-u", spec, "-p",
                                                      "127.0.0.1:%d" % port, "-h", "/"],
                                       stdin=subprocess.DEVNULL,
                                       stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                       timeout=60 * SLOW)
                    self.assertEqual(r.returncode, 1)
                    self.assertEqual(r.stderr,
                                     b"httpd: unrecognized user[:group] name '%s'\n"
                                     % spec.encode())

    def test_inetd_mode_takes_the_identity(self):
        client, conn = httptest.connected_pair()
        with client, conn:
            proc = subprocess.Popen(self.prefix + [HTTPD, "-i", "-u", "www:users", "-h",
                                                   self.home.path, "-c", "/dev/null"],
                                    stdin=conn, stdout=conn, stderr=subprocess.PIPE)
            conn.close()
            try:
                # It waits for the request line as www:users.
                self.assertTrue(httptest.wait_for(
                    lambda: httptest.process_status(proc.pid)["Uid"] == ["33"] * 4))
                st = httptest.process_status(proc.pid)
                self.assertEqual(st["Gid"], ["100"] * 4)
                self.assertEqual(st["Groups"], ["100"])
                # No socket of its own beside the connection, no SIGHUP handler.
                links = [os.readlink("/proc/%d/fd/%s" % (proc.pid, fd))
                         for fd in os.listdir("/proc/%d/fd" % proc.pid)]
                self.assertEqual(len({l for l in links if l.startswith("socket:")}), 1, links)
                if mbtest.TARGET != "arm":
                    self.assertFalse(httptest.signal_sets(proc.pid)["SigCgt"] & HUP)
                client.sendall(b"GET /index.html HTTP/1.0\r\n\r\n")
                data = httptest.read_all(client, timeout=30)
                self.assertTrue(data.startswith(b"HTTP/1.0 200 OK\r\n"), data)
                self.assertTrue(data.endswith(b"\r\n\r\nhello\n"), data)
                self.assertEqual(proc.wait(timeout=30 * SLOW), 0)
            finally:
                if proc.poll() is None:
                    proc.kill()
                    proc.wait()
                proc.stderr.close()


class StartModes(unittest.TestCase):
    def setUp(self):
        self.home = Home()
        self.addCleanup(self.home.cleanup)
        self.home.file("index.html", "hello\n")

    def test_unreadable_config_is_fatal(self):
        for args in (["-f"], []):
            with self.subTest(args=args):
                r = httpd(*args, "-p", "127.0.0.1:0", "-h", self.home.path,
                          "-c", "/nonexistent/httpd.conf")
                self.assertEqual(r.returncode, 1)
                self.assertEqual(r.stderr,
                                 b"httpd: /nonexistent/httpd.conf: No such file or directory\n")

    def test_missing_home_is_fatal(self):
        r = httpd("-f", "-p", "127.0.0.1:0", "-h", "/nonexistent")
        self.assertEqual((r.returncode, r.stderr),
                         (1, b"httpd: chdir(/nonexistent): No such file or directory\n"))

    def test_unreadable_working_directory_without_home(self):
        # The working directory is removed under the server: it warns, and the change
        # to the (unknown) home directory fails.
        gone = os.path.join(self.home.path, "gone")
        os.mkdir(gone)
        r = subprocess.run(["sh", "-c", 'cd "$1" && rmdir "$1" && exec "$2" -f -p 127.0.0.1:0',
                            "sh", gone, HTTPD], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           timeout=60 * SLOW)
        self.assertEqual((r.returncode, r.stderr),
                         (1, b"httpd: getcwd: No such file or directory\n"
                             b"httpd: chdir(): No such file or directory\n"))

    def test_home_defaults_to_working_directory(self):
        port = httptest.free_port()
        proc = subprocess.Popen([HTTPD, "-f", "-p", "127.0.0.1:%d" % port, "-c", "/dev/null"],
                                cwd=self.home.path, stderr=subprocess.PIPE)
        try:
            self.assertTrue(httptest.wait_for(lambda: httptest.listening(port)))
            r = httptest.parse(httptest.request(port, b"GET / HTTP/1.0\r\n\r\n"))
            self.assertEqual((r.status, r.body), (200, b"hello\n"))
        finally:
            proc.kill()
            proc.wait()
            proc.stderr.close()

    def test_detached_start(self):
        port = httptest.free_port()
        r = httpd("-p", "127.0.0.1:%d" % port, "-h", self.home.path, "-c", "/dev/null",
                  stdout=subprocess.DEVNULL)
        self.assertEqual((r.returncode, r.stderr), (0, b""))
        pid = None
        try:
            self.assertTrue(httptest.wait_for(lambda: httptest.listening(port)))
            pid = find_server(self.home.path)
            self.assertIsNotNone(pid)
            # A new session, standard descriptors on the null device.
            self.assertEqual(os.getsid(pid), pid)
            for fd in (0, 1, 2):
                self.assertEqual(os.readlink("/proc/%d/fd/%d" % (pid, fd)), "/dev/null")
            resp = httptest.parse(httptest.request(port, b"GET / HTTP/1.0\r\n\r\n"))
            self.assertEqual((resp.status, resp.body), (200, b"hello\n"))
        finally:
            if pid is None:
                pid = find_server(self.home.path)
            if pid:
                os.kill(pid, signal.SIGKILL)

    @unittest.skipIf(mbtest.TARGET == "arm",
                     "under emulation /proc shows the emulator's signal masks, not the program's")
    def test_sighup_taken_only_in_accept(self):
        conf = self.home.file("main.conf", "")
        with Server(self.home.path, conf) as srv:
            self.assertEqual(srv.get("/").status, 200)
            # Back in accept: SIGHUP is caught and not blocked; SIGCHLD is ignored.
            self.assertTrue(httptest.wait_for(
                lambda: not httptest.signal_sets(srv.proc.pid)["SigBlk"] & HUP))
            sets = httptest.signal_sets(srv.proc.pid)
            self.assertTrue(sets["SigCgt"] & HUP)
            self.assertTrue(sets["SigIgn"] & CHLD)
            # The reload still happens while the server waits in accept.
            with open(conf, "w") as f:
                f.write("D:*\n")
            srv.proc.send_signal(signal.SIGHUP)
            self.assertTrue(httptest.wait_for(lambda: srv.get("/").status == 403))

    def test_sighup_in_mid_request(self):
        # A connection process keeps the listening process's SIGHUP handler: the
        # signal neither ends it nor cuts its answer, whether it comes while the
        # header block is awaited or while the file waits for the client to read.
        # Twice in the transfer: the first cuts a call short after some bytes, the
        # second meets a call that has sent none yet.
        data = os.urandom(8 << 20)
        self.home.file("big.bin", data)
        with Server(self.home.path, "/dev/null") as srv, socket.socket() as conn:
            # A small, fixed receive buffer: the transfer soon waits for the client.
            conn.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 65536)
            conn.connect(("127.0.0.1", srv.port))
            conn.sendall(b"GET /big.bin HTTP/1.0\r\n")
            self.assertTrue(httptest.wait_for(lambda: httptest.children(srv.proc.pid)))
            child = httptest.children(srv.proc.pid)[0]
            self.assertTrue(httptest.signal_when_asleep(child, signal.SIGHUP))
            conn.sendall(b"\r\n")
            raw = b""
            while b"\r\n\r\n" not in raw:
                piece = conn.recv(4096)
                self.assertTrue(piece, raw)
                raw += piece
            self.assertTrue(httptest.signal_when_asleep(child, signal.SIGHUP))
            self.assertTrue(httptest.signal_when_asleep(child, signal.SIGHUP))
            raw += httptest.read_all(conn, timeout=60)
        r = httptest.parse(raw)
        self.assertEqual((r.status, r.header("Content-length")), (200, str(len(data))))
        self.assertTrue(r.body == data, "%d of %d bytes" % (len(r.body), len(data)))

    def test_sighup_reaches_new_connections_only(self):
        conf = self.home.file("main.conf", "A:0/0\n")
        with Server(self.home.path, conf) as srv:
            # A connection that is already running keeps the old rules.
            old = socket.create_connection(("127.0.0.1", srv.port))
            old.sendall(b"GET /index")
            self.assertTrue(httptest.wait_for(lambda: httptest.children(srv.proc.pid)))
            with open(conf, "w") as f:
                f.write("D:127.0.0.1\n")
            srv.proc.send_signal(signal.SIGHUP)
            self.assertTrue(httptest.wait_for(lambda: srv.get("/").status == 403))
            old.sendall(b".html HTTP/1.0\r\n\r\n")
            data = httptest.read_all(old, timeout=30)
            old.close()
            self.assertTrue(data.startswith(b"HTTP/1.0 200 OK\r\n"), data)
            # The -c file removed: the next reload falls back to httpd.conf at home.
            os.unlink(conf)
            self.home.file("httpd.conf", "D:127.0.0.2\n")
            srv.proc.send_signal(signal.SIGHUP)
            self.assertTrue(httptest.wait_for(lambda: srv.get("/").status == 200))
            self.assertEqual(srv.get("/", src="127.0.0.2").status, 403)
            # Neither can be read any more: the rules in force stay, with a warning.
            os.unlink(os.path.join(self.home.path, "httpd.conf"))
            srv.proc.send_signal(signal.SIGHUP)
            warning = b"httpd: can't reload %s: No such file or directory\n" % conf.encode()
            self.assertTrue(httptest.wait_for(lambda: warning in srv.stderr()), srv.stderr())
            self.assertEqual(srv.get("/", src="127.0.0.2").status, 403)
            self.assertEqual(srv.get("/").status, 200)
            self.assertIsNone(srv.proc.poll())

    def test_alarm_ends_the_listening_process(self):
        # The time-out's handler is installed once, in the listening process, for all
        # connections; a SIGALRM sent to that process still ends it by the signal.
        with Server(self.home.path, "/dev/null") as srv:
            self.assertEqual(srv.get("/").status, 200)
            srv.proc.send_signal(signal.SIGALRM)
            self.assertEqual(srv.proc.wait(timeout=30 * SLOW), -signal.SIGALRM)

    def test_connections_keep_alive(self):
        # Every accepted connection has TCP keep-alive on, so that a client that
        # vanishes without a word is found out: the server's side of an idle
        # connection runs the keep-alive timer (kind 2 in /proc/net/tcp).
        with Server(self.home.path, "/dev/null") as srv:
            with socket.create_connection(("127.0.0.1", srv.port)) as conn:
                client = conn.getsockname()[1]
                self.assertTrue(httptest.wait_for(lambda: httptest.children(srv.proc.pid)))
                self.assertTrue(httptest.wait_for(
                    lambda: tcp_timer(srv.port, client) == "02"), tcp_timer(srv.port, client))


def tcp_timer(local_port, remote_port):
    """The timer kind of the established socket local_port -> remote_port on
    127.0.0.1, as /proc/net/tcp shows it, or None."""
    local = "0100007F:%04X" % local_port
    remote = "0100007F:%04X" % remote_port
    with open("/proc/net/tcp") as f:
        for line in f.readlines()[1:]:
            fields = line.split()
            if fields[1] == local and fields[2] == remote and fields[3] == "01":
                return fields[5].split(":")[0]
    return None


def find_server(home):
    """The pid of the httpd whose command line names home."""
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % name, "rb") as f:
                argv = f.read().split(b"\0")
        except OSError:
            continue
        # Under emulation the interpreter comes first in the command line.
        if home.encode() in argv and any(a.endswith(b"httpd") for a in argv):
            return int(name)
    return None


if __name__ == "__main__":
    mbtest.main()
