"""The CGI gateway on the real server: the script's environment, argument vector and
working directory, request bodies however they arrive, the status-line decision on
the script's output, failures to start, interpreters and the index.cgi fallback."""

import base64
import os
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest

import httptest
import mbtest
from cgitest import (PROBE, Probe, exchange, input_line, link_probe, script_started,
                     shell_script)
from httptest import Home, Server, curl, error_page, read_all

MIB = 1024 * 1024
NOT_FOUND = error_page(404, b"Not Found", b"The requested URL was not found")


def base_env():
    """The variables the server keeps for its scripts: PATH alone."""
    return ["PATH=" + os.environ["PATH"]] if "PATH" in os.environ else []


def fixed(remote="127.0.0.1", agent=""):
    return ["SERVER_SOFTWARE=multibin httpd/1.7.1", "SERVER_PROTOCOL=HTTP/1.0",
            "GATEWAY_INTERFACE=CGI/1.1", "REMOTE_ADDR=" + remote, "HTTP_USER_AGENT=" + agent]


class Gateway(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.home = h = Home()
        link_probe(h, "cgi-bin/test")
        link_probe(h, "cgi-bin/auth")
        link_probe(h, "cgi-bin/sub/deep/probe")
        link_probe(h, "cgi-bin/index.cgi")
        h.file("app/page.php", "<?php not run ?>\n")
        h.file("cgi-bin/plain", "not executable\n", mode=0o644)
        h.dir("noindex")
        h.file("docs/index.html", "docs\n")
        cls.conf = h.file("main.conf", "/cgi-bin/auth:user:pw\n*.php:%s\n" % PROBE)
        cls.srv = Server(h.path, cls.conf)

    @classmethod
    def tearDownClass(cls):
        cls.srv.stop()
        cls.home.cleanup()

    def probe(self, raw):
        r = httptest.parse(raw)
        self.assertEqual(r.status_line, "HTTP/1.0 200 OK", raw[:200])
        self.assertEqual(r.names(), ["Content-type"])
        return Probe(r.body)

    def get(self, path, **kw):
        return self.probe(self.srv.request(("GET %s HTTP/1.0\r\n\r\n" % path).encode(), **kw))

    def test_environment_of_a_query(self):
        p = self.get("/cgi-bin/test?a=1")
        h = self.home.path
        self.assertEqual(p.env, base_env() + [
            "PATH_INFO=", "REQUEST_METHOD=GET", "REQUEST_URI=/cgi-bin/test?a=1",
            "SCRIPT_FILENAME=%s/cgi-bin/test" % h, "SCRIPT_NAME=/cgi-bin/test",
            "QUERY_STRING=a=1"] + fixed())
        self.assertEqual(p.argv, ["test"])
        self.assertEqual(p.cwd, os.path.realpath(os.path.join(h, "cgi-bin")))
        self.assertEqual(p.input, input_line(b""))

    def test_path_info(self):
        h = self.home.path
        cases = [
            # url, SCRIPT_NAME, PATH_INFO, REQUEST_URI
            ("/cgi-bin/test/x/y", "/cgi-bin/test", "/x/y", "/cgi-bin/test/x/y"),
            ("/cgi-bin/test/x/y?q=%41", "/cgi-bin/test", "/x/y", "/cgi-bin/test/x/y?q=%41"),
            ("/cgi-bin/sub/deep/probe/more/", "/cgi-bin/sub/deep/probe", "/more/",
             "/cgi-bin/sub/deep/probe/more/"),
            ("/cgi-bin/te%73t/a%20b", "/cgi-bin/test", "/a b", "/cgi-bin/test/a b"),
        ]
        for url, name, info, uri in cases:
            with self.subTest(url=url):
                p = self.get(url)
                self.assertEqual(p.var("SCRIPT_NAME"), name)
                self.assertEqual(p.var("PATH_INFO"), info)
                self.assertEqual(p.var("REQUEST_URI"), uri)
                self.assertEqual(p.var("SCRIPT_FILENAME"), h + name)
                self.assertEqual(p.argv, [os.path.basename(name)])
        self.assertEqual(self.get("/cgi-bin/sub/deep/probe").cwd,
                         os.path.realpath(os.path.join(h, "cgi-bin/sub/deep")))

    def test_every_variable_in_order(self):
        cred = base64.b64encode(b"user:pw").decode()
        head = ("post /cgi-bin/auth HTTP/1.0\r\nUser-Agent: probe/1\r\nCookie: c=1; d=2\r\n"
                "Content-Type: text/plain\r\nReferer: http://x/y\r\n"
                "Authorization: Basic %s\r\nContent-length: 5\r\n\r\n" % cred)
        p = self.probe(exchange(self.srv.port, [head.encode() + b"hello"], src="127.0.0.2"))
        self.assertEqual(p.env, base_env() + [
            "PATH_INFO=", "REQUEST_METHOD=POST", "REQUEST_URI=/cgi-bin/auth",
            "SCRIPT_FILENAME=%s/cgi-bin/auth" % self.home.path, "SCRIPT_NAME=/cgi-bin/auth",
            "QUERY_STRING="] + fixed("127.0.0.2", "probe/1") + [
            "CONTENT_LENGTH=5", "HTTP_COOKIE=c=1; d=2", "CONTENT_TYPE=text/plain",
            "REMOTE_USER=user", "AUTH_TYPE=Basic", "HTTP_REFERER=http://x/y"])
        self.assertEqual(p.input, input_line(b"hello"))

    def test_bodies(self):
        big = os.urandom(MIB)
        head = b"POST /cgi-bin/test HTTP/1.0\r\nContent-length: %d\r\n\r\n"
        cases = [
            # name, length, parts sent (the client keeps its side open; later parts
            # go once the script runs), what the script reads
            ("with the header block", 5, [head % 5 + b"hello"], b"hello"),
            ("after the header block", 5, [head % 5, b"hel", b"lo"], b"hello"),
            ("1 MiB in one piece", MIB, [head % MIB + big], big),
            ("1 MiB after the header block", MIB, [head % MIB, big], big),
            # Bytes beyond the length never reach the script, however they arrive.
            ("beyond the length, with the header", 3, [head % 3 + b"abcdef"], b"abc"),
            ("beyond the length, after the header", 3, [head % 3, b"abcdef"], b"abc"),
            ("beyond the length, partly with the header", 3, [head % 3 + b"a", b"bcdef"],
             b"abc"),
        ]
        for name, length, parts, want in cases:
            with self.subTest(name):
                wait = script_started(self.srv.proc.pid)
                p = self.probe(exchange(self.srv.port, parts, wait))
                self.assertEqual(p.input, input_line(want))
                self.assertEqual(p.var("CONTENT_LENGTH"), str(length))

    def test_body_with_curl(self):
        with tempfile.NamedTemporaryFile() as f:
            data = os.urandom(MIB) + b"end"
            f.write(data)
            f.flush()
            r = curl("-i", "--data-binary", "@" + f.name, "-H", "Content-Type: application/x-bin",
                     self.srv.url("/cgi-bin/test/up?name=x"))
        p = self.probe(r.stdout)
        self.assertEqual(p.input, input_line(data))
        self.assertEqual(p.var("CONTENT_TYPE"), "application/x-bin")
        self.assertEqual(p.var("QUERY_STRING"), "name=x")

    def test_waiting_for_a_slow_body_does_not_spin(self):
        # While the body has not arrived the connection process sleeps in select; a
        # loop that wakes at once would burn a whole processor second here. Connection
        # processes of earlier tests must be gone first, so that ours is the only one.
        self.assertTrue(httptest.wait_for(lambda: not children(self.srv.proc.pid)))
        with socket.create_connection(("127.0.0.1", self.srv.port)) as s:
            s.settimeout(30 * httptest.SLOW)
            s.sendall(b"POST /cgi-bin/test HTTP/1.0\r\nContent-length: 5\r\n\r\n")
            # The connection process is the one whose child, the script, runs.
            found = []
            self.assertTrue(httptest.wait_for(lambda: found.extend(
                c for c in children(self.srv.proc.pid) if children(c)) or found))
            conn = int(found[0])
            before = cpu_ticks(conn)
            time.sleep(1)
            spent = cpu_ticks(conn) - before
            s.sendall(b"hello")
            raw = read_all(s)
        self.assertLess(spent, 30)
        self.assertEqual(self.probe(raw).input, input_line(b"hello"))

    def test_client_reset_before_the_body(self):
        # The reset makes the read after the header lines fail; the body then counts
        # as ended, the script's input is closed, and the connection process ends.
        with socket.create_connection(("127.0.0.1", self.srv.port)) as s:
            s.sendall(b"POST /cgi-bin/test HTTP/1.0\r\nContent-length: 5\r\n")
            self.assertTrue(httptest.wait_for(lambda: len(children(self.srv.proc.pid)) == 1))
            # The header lines read, the server waits for more of them.
            self.assertTrue(httptest.wait_for(lambda: httptest.server_has_read(s, self.srv.port)))
            s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        ended = httptest.wait_for(lambda: not children(self.srv.proc.pid))
        for conn in children(self.srv.proc.pid):
            for pid in children(int(conn)) + [conn]:
                os.kill(int(pid), signal.SIGKILL)
        self.assertTrue(ended)

    def test_content_length_zero_closes_input_at_once(self):
        # The client keeps its side open: only the server can end the script's input,
        # also when more bytes follow the header block.
        for extra in (b"", b"extra"):
            with self.subTest(extra=extra):
                p = self.probe(exchange(self.srv.port, [b"POST /cgi-bin/test HTTP/1.0\r\n"
                                                        b"Content-length: 0\r\n\r\n" + extra]))
                self.assertNotIn("CONTENT_LENGTH", p.names())
                self.assertEqual(p.input, input_line(b""))

    def test_start_failures_answer_404(self):
        for url in ("/cgi-bin/missing", "/cgi-bin/missing/x?y", "/cgi-bin/plain",
                    "/cgi-bin/sub/"):
            with self.subTest(url=url):
                self.assertRegex(self.srv.request(b"GET %s HTTP/1.0\r\n\r\n" % url.encode()),
                                 NOT_FOUND)
        # The body of a POST to a missing script is read and dropped.
        raw = exchange(self.srv.port, [b"POST /cgi-bin/missing HTTP/1.0\r\n"
                                       b"Content-length: 4\r\n\r\nbody"])
        self.assertRegex(raw, NOT_FOUND)

    def test_interpreter(self):
        h = self.home.path
        for method, body in (("GET", b""), ("POST", b"hi")):
            with self.subTest(method=method):
                raw = exchange(self.srv.port, [b"%s /app/page.php?v=1 HTTP/1.0\r\n"
                                               b"Content-length: 2\r\n\r\n%s" % (method.encode(), body)])
                p = self.probe(raw)
                self.assertEqual(p.argv, ["page.php"])
                self.assertEqual(p.cwd, os.path.realpath(os.path.join(h, "app")))
                self.assertEqual(p.var("SCRIPT_FILENAME"), h + "/app/page.php")
                self.assertEqual(p.var("SCRIPT_NAME"), "/app/page.php")
                self.assertEqual(p.var("QUERY_STRING"), "v=1")
                self.assertEqual(p.var("REQUEST_METHOD"), method)
                self.assertEqual(p.input, input_line(body))

    def test_index_cgi_fallback(self):
        for url, query in (("/noindex/", "/noindex/"), ("/", "/")):
            with self.subTest(url=url):
                p = self.get(url)
                self.assertEqual(p.var("SCRIPT_NAME"), "/cgi-bin/index.cgi")
                self.assertEqual(p.var("QUERY_STRING"), query)
                self.assertEqual(p.var("REQUEST_URI"), "/cgi-bin/index.cgi?" + query)
                self.assertEqual(p.argv, ["index.cgi"])
        # A directory with its own index.html is served the file.
        self.assertEqual(self.srv.get("/docs/").body, b"docs\n")


def basic_line(user_pw):
    return "Authorization: Basic " + base64.b64encode(user_pw.encode()).decode()


class IndexAccess(unittest.TestCase):
    """The index script answers for a directory only as a direct request for it would
    be answered: its own IP rules and protections apply."""

    def setUp(self):
        self.home = h = Home()
        self.addCleanup(h.cleanup)
        link_probe(h, "cgi-bin/index.cgi")
        h.dir("noindex")
        # A directory's file cannot grant a way into the script's protection.
        h.file("open/httpd.conf", "/../cgi-bin:eve:pw\n")
        self.srv = Server(h.path, h.file("main.conf", "/cgi-bin:user:pw\n"))
        self.addCleanup(self.srv.stop)

    def test_index_script_checks(self):
        good = basic_line("user:pw")
        for url, headers, code in (("/noindex/", [], 401), ("/", [], 401),
                                   ("/cgi-bin/index.cgi", [], 401),
                                   ("/nothere/", [good], 404), ("/nothere/", [], 404),
                                   ("/open/", [basic_line("eve:pw")], 401)):
            with self.subTest(url=url, headers=headers):
                self.assertEqual(self.srv.get(url, headers).status, code)
        p = self.probe(self.srv.get("/noindex/", [good]))
        self.assertEqual((p.var("QUERY_STRING"), p.var("REMOTE_USER")), ("/noindex/", "user"))
        # The script directory's own rules refuse, as for a direct request.
        self.home.file("cgi-bin/httpd.conf", "D:*\n")
        for url in ("/noindex/", "/cgi-bin/index.cgi"):
            with self.subTest(url=url):
                self.assertRegex(self.srv.request(("GET %s HTTP/1.0\r\n%s\r\n\r\n"
                                                   % (url, good)).encode()),
                                 error_page(403, b"Forbidden", b""))

    def probe(self, r):
        self.assertEqual(r.status, 200, r.raw[:200])
        return Probe(r.body)


PIECES_SCRIPT = """import fcntl, os, struct, termios, time
def unread():
    return struct.unpack("i", fcntl.ioctl(1, termios.FIONREAD, bytes(4)))[0]
for piece in PIECES:
    os.write(1, piece)
    while unread():  # until the server has read it
        time.sleep(0.005)
"""

SIGNALS_SCRIPT = """import subprocess
print("Content-type: text/plain\\r\\n\\r")
with open("/proc/self/status") as f:
    print("".join(l for l in f if l.startswith(("SigIgn:", "SigBlk:"))), end="")
print("false", subprocess.run(["false"]).returncode)
"""


class Output(unittest.TestCase):
    """What the client receives for each kind of script output."""

    @classmethod
    def setUpClass(cls):
        cls.home = h = Home()
        cls.big = os.urandom(MIB)
        h.file("big.bin", cls.big)
        scripts = {
            "nothing": "exit 0\n",
            "ok": "printf ok\n",
            "page": "printf 'Content-type: text/plain\\r\\n\\r\\nbody\\n'\n",
            "redirect": "printf 'Status: 302 Found\\r\\nLocation: /x\\r\\n\\r\\n'\n",
            "status404": "printf 'Status: 404 Not Found\\r\\n\\r\\ngone'\n",
            "own": "printf 'HTTP/1.0 201 Created\\r\\nX: y\\r\\n\\r\\n'\n",
            "big": "printf 'Content-type: application/octet-stream\\r\\n\\r\\n'; cat ../big.bin\n",
            # Waits for the body to begin, then ends without reading the rest.
            "early_exit": "head -c 1 >/dev/null\n"
                          "printf 'Content-type: text/plain\\r\\n\\r\\nearly'\n",
            "endless": "echo $$ > ../endless.pid\nprintf 'Content-type: text/plain\\r\\n\\r\\n'\n"
                       "exec yes\n",
            # Writes ten times what it reads, so the server must keep relaying while it
            # feeds: a blocked write of its input would never end.
            "tenfold": "printf 'Content-type: text/plain\\r\\n\\r\\n'\n"
                       "exec awk '{ for (i = 0; i < 10; i++) print }'\n",
            "echo5": "printf 'Content-type: text/plain\\r\\n\\r\\n'\nexec head -c 5\n",
        }
        for name, body in scripts.items():
            shell_script(h, "cgi-bin/" + name, body)
        # Output in pieces, each read by the server before the next is written.
        # Pieces shorter than four bytes are collected until the first line is decided.
        pieces = {
            "pieces": [b"o", b"k", b"rest"],
            "split_status": [b"HT", b"TP/1.0 204 No Content\r\n\r\n"],
            "short_status": [b"Sta", b"tus: 500 Bad\r\n\r\n"],
            # The only case whose result depends on the pieces staying apart.
            "four_status": [b"Stat", b"us: 500 Bad\r\n\r\n"],
        }
        for name, parts in pieces.items():
            h.file("cgi-bin/" + name, "#!%s\nPIECES = %r\n%s" % (sys.executable, parts, PIECES_SCRIPT),
                   mode=0o755)
        # The script's own signal state, and the status of a program it waits for
        # (a shell would hide the fault: it sets SIGCHLD for itself).
        h.file("cgi-bin/signals", "#!%s\n" % sys.executable + SIGNALS_SCRIPT, mode=0o755)
        cls.srv = Server(h.path, h.file("main.conf", ""))

    @classmethod
    def tearDownClass(cls):
        cls.srv.stop()
        cls.home.cleanup()

    def test_status_line_decision(self):
        cases = [
            ("nothing", b""),
            ("ok", b"HTTP/1.0 200 OK\r\nok"),
            ("page", b"HTTP/1.0 200 OK\r\nContent-type: text/plain\r\n\r\nbody\n"),
            ("redirect", b"HTTP/1.0 302 Found\r\nLocation: /x\r\n\r\n"),
            ("status404", b"HTTP/1.0 404 Not Found\r\n\r\ngone"),
            ("own", b"HTTP/1.0 201 Created\r\nX: y\r\n\r\n"),
            ("pieces", b"HTTP/1.0 200 OK\r\nokrest"),
            ("split_status", b"HTTP/1.0 204 No Content\r\n\r\n"),
            ("short_status", b"HTTP/1.0 500 Bad\r\n\r\n"),
            # Four bytes decide before a "Status: " line is complete.
            ("four_status", b"HTTP/1.0 200 OK\r\nStatus: 500 Bad\r\n\r\n"),
        ]
        for name, want in cases:
            with self.subTest(name):
                self.assertEqual(self.srv.request(b"GET /cgi-bin/%s HTTP/1.0\r\n\r\n" % name.encode()),
                                 want)

    def test_script_starts_with_default_signals(self):
        body = httptest.parse(self.srv.request(b"GET /cgi-bin/signals HTTP/1.0\r\n\r\n")).body
        fields = dict(line.split(None, 1) for line in body.decode().splitlines())
        # Python ignores SIGPIPE for itself, so that one cannot be seen here.
        changed = sum(1 << (sig - 1) for sig in (signal.SIGCHLD, signal.SIGHUP))
        self.assertEqual(int(fields["SigIgn:"], 16) & changed, 0, fields)
        self.assertEqual(int(fields["SigBlk:"], 16), 0, fields)
        self.assertEqual(fields["false"], "1", fields)

    def test_sighup_while_relaying(self):
        # The connection process waits in select for the body (its script has
        # answered its head already); a SIGHUP there ends neither the wait nor the
        # process, and the body still reaches the script.
        before = set(httptest.children(self.srv.proc.pid))
        with socket.create_connection(("127.0.0.1", self.srv.port)) as s:
            s.sendall(b"POST /cgi-bin/echo5 HTTP/1.0\r\nContent-length: 5\r\n\r\n")
            head = b"HTTP/1.0 200 OK\r\nContent-type: text/plain\r\n\r\n"
            s.settimeout(30 * httptest.SLOW)
            got = b""
            while len(got) < len(head):
                piece = s.recv(len(head) - len(got))
                self.assertTrue(piece, got)
                got += piece
            conn = (set(httptest.children(self.srv.proc.pid)) - before).pop()
            self.assertTrue(httptest.signal_when_asleep(conn, signal.SIGHUP))
            s.sendall(b"hello")
            self.assertEqual(got + read_all(s, timeout=30), head + b"hello")

    def test_large_output(self):
        raw = self.srv.request(b"GET /cgi-bin/big HTTP/1.0\r\n\r\n")
        self.assertEqual(raw, b"HTTP/1.0 200 OK\r\nContent-type: application/octet-stream\r\n\r\n"
                         + self.big)

    def test_script_that_does_not_read_its_body(self):
        head = b"POST /cgi-bin/early_exit HTTP/1.0\r\nContent-length: %d\r\n\r\n" % MIB
        raw = exchange(self.srv.port, [head, os.urandom(MIB)], script_started(self.srv.proc.pid))
        self.assertEqual(raw, b"HTTP/1.0 200 OK\r\nContent-type: text/plain\r\n\r\nearly")

    def test_output_while_feeding(self):
        lines = b"".join(b"line %07d\n" % i for i in range(100000))
        with tempfile.NamedTemporaryFile() as f:
            f.write(lines)
            f.flush()
            r = curl("--data-binary", "@" + f.name, self.srv.url("/cgi-bin/tenfold"))
        self.assertEqual(r.returncode, 0, r.stderr)
        want = b"".join(l * 10 for l in lines.splitlines(keepends=True))
        self.assertEqual(len(r.stdout), len(want))
        self.assertEqual(r.stdout, want)


    def test_client_that_goes_away(self):
        # The relay ends when the client goes; the script then loses its reader.
        pidfile = os.path.join(self.home.path, "endless.pid")
        with socket.create_connection(("127.0.0.1", self.srv.port)) as s:
            s.settimeout(30 * httptest.SLOW)
            s.sendall(b"GET /cgi-bin/endless HTTP/1.0\r\n\r\n")
            got = b""
            while len(got) < MIB:
                got += s.recv(65536)
            self.assertTrue(got.startswith(b"HTTP/1.0 200 OK\r\nContent-type: text/plain\r\n\r\ny\n"))
        self.assertTrue(httptest.wait_for(lambda: not children(self.srv.proc.pid)))
        with open(pidfile) as f:
            script = int(f.read())
        self.assertTrue(httptest.wait_for(lambda: not httptest.running(script)))


def children(pid):
    """The child processes of pid; none once it has ended."""
    pid = int(pid)
    try:
        with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
            return f.read().split()
    except FileNotFoundError:
        return []


def cpu_ticks(pid):
    """User and system time of pid so far, in clock ticks."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rpartition(")")[2].split()
    return int(fields[11]) + int(fields[12])


class Inetd(unittest.TestCase):
    """One connection on standard input and output, where ended children are not
    reaped by the system."""

    def serve(self, home, request, pair=httptest.connected_pair):
        client, conn = pair()
        with client, conn:
            proc = subprocess.Popen([httptest.HTTPD, "-i", "-h", home, "-c", "/dev/null"],
                                    stdin=conn, stdout=conn, stderr=subprocess.PIPE)
            conn.close()
            try:
                client.settimeout(30 * httptest.SLOW)
                client.sendall(request)
                data = read_all(client)
                self.assertEqual(proc.wait(timeout=30 * httptest.SLOW), 0)
                return data
            finally:
                if proc.poll() is None:
                    proc.kill()
                    proc.wait()

    def test_scripts_in_inetd_mode(self):
        home = Home()
        try:
            link_probe(home, "cgi-bin/test")
            raw = self.serve(home.path, b"POST /cgi-bin/test/i?q HTTP/1.0\r\nContent-length: 3\r\n\r\nabc")
            p = Probe(httptest.parse(raw).body)
            self.assertEqual(p.var("PATH_INFO"), "/i")
            self.assertEqual(p.var("QUERY_STRING"), "q")
            self.assertEqual(p.input, input_line(b"abc"))
            self.assertRegex(self.serve(home.path, b"GET /cgi-bin/none HTTP/1.0\r\n\r\n"), NOT_FOUND)
            self.assertEqual(p.var("REMOTE_ADDR"), "127.0.0.1")
            # A peer that is not IPv4 has no address.
            raw = self.serve(home.path, b"GET /cgi-bin/test HTTP/1.0\r\n\r\n", socket.socketpair)
            self.assertEqual(Probe(httptest.parse(raw).body).var("REMOTE_ADDR"), "")
        finally:
            home.cleanup()


class RelativeHome(unittest.TestCase):
    def test_scripts_run_with_a_relative_home(self):
        home = Home()
        try:
            link_probe(home, "cgi-bin/test")
            parent, name = os.path.split(home.path)
            with Server(name, "/dev/null", prefix=["env", "-C", parent]) as srv:
                raw = srv.request(b"GET /cgi-bin/test HTTP/1.0\r\n\r\n")
            p = Probe(httptest.parse(raw).body)
            self.assertEqual(p.var("SCRIPT_FILENAME"), os.path.realpath(home.path) + "/cgi-bin/test")
            self.assertEqual(p.cwd, os.path.realpath(home.path) + "/cgi-bin")
        finally:
            home.cleanup()


if __name__ == "__main__":
    mbtest.main()
