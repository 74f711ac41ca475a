"""The example configuration works as its comments say: the httpd.conf protections
(a hash made with openssl passwd -6, a clear-text password) and IP rules on the
real server, and multibin.conf with every mode character, read by the real
multibin as users in its three positions."""

import base64
import os
import re
import shutil
import socket
import subprocess
import unittest

import httptest
import layout
import mbtest
import nsfix

HTTPD_CONF = os.path.abspath(os.path.join(layout.EXAMPLES, "httpd.conf"))
SKIP = nsfix.unavailable()


def serve(conf, home, path, auth=None):
    """One request for path, answered by httpd -i with the given main file."""
    client, conn = httptest.connected_pair()
    with client, conn:
        p = subprocess.Popen(["httpd", "-i", "-c", conf, "-h", home],
                             executable=mbtest.prog("httpd"), stdin=conn, stdout=conn,
                             stderr=subprocess.DEVNULL)
        conn.close()
        req = b"GET %s HTTP/1.0\r\n" % path.encode()
        if auth:
            req += b"Authorization: Basic %s\r\n" % base64.b64encode(auth.encode())
        client.sendall(req + b"\r\n")
        raw = httptest.read_all(client, timeout=60)
        p.wait(timeout=60 * httptest.SLOW)
    return httptest.parse(raw)


class HttpdConf(unittest.TestCase):
    def test_every_line_kind_and_the_hashed_password(self):
        with open(HTTPD_CONF) as f:
            text = f.read()
        lines = [l.split("#", 1)[0].replace(" ", "") for l in text.splitlines()]
        lines = [l for l in lines if l]
        kinds = {"A" if l[0] == "A" else "D*" if l == "D:*" else "D" if l[0] == "D"
                 else "/" if l[0] == "/" else "*." if l.startswith("*.") else l for l in lines}
        self.assertEqual(kinds, {"A", "D", "D*", "/", "*."})
        # The comment names the password of the hash.
        password = re.search(r'the password is\s*#?\s*"([^"]+)"', text).group(1)

        home = httptest.Home()
        self.addCleanup(home.cleanup)
        home.file("admin/index.html", b"admin pages\n")
        home.file("status/index.html", b"status page\n")
        home.file("index.html", b"front\n")
        # The connection comes from 127.0.0.1, which the rules allow.
        self.assertEqual(serve(HTTPD_CONF, home.path, "/index.html").status, 200)
        for path, auth, status in (("/admin/", None, 401),
                                   ("/admin/", "admin:wrong", 401),
                                   ("/admin/", "admin:" + password, 200),
                                   ("/status/", "guest:guest", 200),
                                   ("/status/", "admin:" + password, 401)):
            with self.subTest(path=path, auth=auth):
                self.assertEqual(serve(HTTPD_CONF, home.path, path, auth).status, status)


class IssueNet(unittest.TestCase):
    def test_escapes_are_filled_in(self):
        if layout.applet_is_stub("telnetd", ["-i", "-l", "/bin/true"]):
            self.skipTest("telnetd is still the placeholder applet, which prints no issue file")
        a, b = socket.socketpair()
        with a, b:
            p = subprocess.Popen(["telnetd", "-i", "-f", os.path.join(layout.EXAMPLES, "issue.net"),
                                  "-l", "/bin/true"], executable=mbtest.prog("telnetd"),
                                 stdin=b, stdout=b, stderr=subprocess.DEVNULL)
            b.close()
            out = httptest.read_all(a, timeout=60)
            self.assertEqual(p.wait(timeout=60 * httptest.SLOW), 0)
        # After the negotiation and the line end, the file's lines as the terminal
        # sends them (each line feed written as line feed and carriage return).
        u = os.uname()
        text = out[15:].decode().replace("\r", "")
        # (The machine type is the emulated one under qemu-arm.)
        self.assertRegex(text, r"^\n%s \(%s %s on \w+\)\n" % tuple(
            re.escape(x) for x in (u.nodename, u.sysname, u.release)))
        self.assertRegex(text, r"\n[A-Z][a-z]+day, \d\d [A-Z][a-z]+ \d{4}, \d\d:\d\d:\d\d\n")
        self.assertTrue(text.endswith("\n\nAuthorised users only.\n"), text)


@unittest.skipIf(SKIP, SKIP)
class MultibinConf(unittest.TestCase):
    def test_every_mode_character_and_the_rules(self):
        with open(os.path.join(layout.EXAMPLES, "multibin.conf")) as f:
            text = f.read()
        # Rule lines, also the commented alternative.
        modes = re.findall(r"^#?\s*\w+\s*=\s*(\S{3})\s+\S+\.\S+\s*$", text, re.M)
        for position, chars in enumerate(("sSx-", "sSx-", "xtT-")):
            self.assertEqual({m[position] for m in modes}, set(chars), "position %d" % position)

        etc = nsfix.FixtureEtc({
            "passwd": "root:x:0:0::/:/bin/sh\nwww:x:33:33::/:/bin/false\n"
                      "ann:x:1000:33::/:/bin/sh\nnobody:x:65534:65534::/:/bin/false\n",
            "group": "root:x:0:\nwww:x:33:\nnogroup:x:65534:\n"})
        self.addCleanup(etc.cleanup)
        etc.write("multibin.conf", text, mode=0o644)
        denied = b"httpd: you have no permission to run this applet!\n"
        for who, user, out, err in (("the owner www (S: no execute)", (33, 33), b"", denied),
                                    ("others", (65534, 65534), b"", denied)):
            with self.subTest(who=who):
                r = nsfix.run(etc, [mbtest.prog("httpd"), "-d", "ok"], user=user)
                self.assertEqual((r.stdout, r.stderr), (out, err))
        # telnetd: others may run it (t); it runs and rejects the unknown option.
        r = nsfix.run(etc, [mbtest.prog("telnetd"), "-Z"], user=(65534, 65534))
        self.assertEqual(r.returncode, 1)
        self.assertIn(b"telnetd", r.stderr)
        self.assertNotIn(b"permission", r.stderr)
        # A member of the group www runs httpd as the user www: without
        # set-user-id root the change of user fails, with it httpd runs.
        r = nsfix.run(etc, [mbtest.prog("httpd"), "-d", "ok"], user=(1000, 33))
        self.assertEqual((r.stdout, r.stderr), (b"", b"httpd: setresuid: Operation not permitted\n"))
        if mbtest.TARGET == "arm":
            self.skipTest("set-user-id does not pass through qemu-arm's binfmt_misc entry")
        copy = nsfix.setuid_root_copy(mbtest.prog("multibin"))
        if copy is None:
            self.skipTest("no file system here allows set-user-id")
        self.addCleanup(shutil.rmtree, copy[1], True)
        # The leak checker of the sanitizer build cannot work in a set-user-id
        # process: it would end the process with an error of its own.
        env = dict(os.environ, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0")
        r = nsfix.run(etc, [copy[0], "httpd", "-d", "ok"], user=(1000, 33), env=env)
        self.assertEqual((r.stdout, r.stderr), (b"ok", b""))


if __name__ == "__main__":
    mbtest.main()
