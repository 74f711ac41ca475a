"""IP allow/deny rules of the main and per-directory httpd.conf files, judged
against real clients from several loopback source addresses."""

import unittest

import mbtest
from httptest import Home, Server


class IpRules(unittest.TestCase):
    def setUp(self):
        self.home = Home()
        self.addCleanup(self.home.cleanup)
        self.home.file("index.html", "hi\n")
        for d in ("sub", "sub/deeper", "other"):
            self.home.file(d + "/file", d)

    def check(self, conf, expect, path="/index.html"):
        conf_path = self.home.file("main.conf", conf)
        with Server(self.home.path, conf_path) as srv:
            for src, status in expect:
                with self.subTest(conf=conf, src=src, path=path):
                    self.assertEqual(srv.get(path, src=src).status, status)

    def test_allow_deny_masks(self):
        self.check("D:*\n"
                   "A:127.0.0.2\n"
                   "A:127.0.1.0/24\n"
                   "A:127.0.2.0/255.255.255.0\n"
                   "A:127.0.3\n"
                   "D:127.0.1.5\n",
                   [("127.0.0.2", 200), ("127.0.0.3", 403), ("127.0.0.1", 403),
                    ("127.0.1.9", 200), ("127.0.1.5", 403), ("127.0.2.7", 200),
                    ("127.0.3.200", 200), ("127.0.4.1", 403)])

    def test_without_deny_by_default(self):
        self.check("D:127.0.0.3\nA:127.0.0.0/8\n",
                   [("127.0.0.2", 200), ("127.0.0.3", 403), ("127.0.0.1", 200)])

    def test_unmasked_address_and_bad_masks(self):
        # 127.0.0.9/8 has bits outside its mask: it matches nobody. /33 and a short
        # dotted mask turn into deny rules that match nobody either.
        self.check("deny:*\nA:127.0.0.9/8\nA:127.0.0.2/33\nA:127.0.0.3/255.0\n",
                   [("127.0.0.9", 403), ("127.0.0.2", 403), ("127.0.0.3", 403)])
        self.check("A:127.0.0.2/33\nA:127.0.0.3/255.0\n",
                   [("127.0.0.2", 200), ("127.0.0.3", 200)])

    def test_scan_failure_refuses_everyone(self):
        self.check("A:127.0.0.2\nD:127.0.0.300\n",
                   [("127.0.0.2", 403), ("127.0.0.3", 403)])
        self.check("A:127.0.0.2\nA:127.x\n", [("127.0.0.2", 403)])

    def test_per_directory_rules(self):
        self.home.file("sub/httpd.conf", "D:*\nA:127.0.0.2\n")
        conf = "A:127.0.0.0/8\n"
        for path in ("/sub/file", "/sub/deeper/file", "/sub/"):
            self.check(conf, [("127.0.0.2", 200 if path != "/sub/" else 404),
                              ("127.0.0.3", 403)], path=path)
        self.check(conf, [("127.0.0.3", 200)], path="/other/file")
        # The main file refuses first; the directory's allow line cannot undo it.
        self.check("D:127.0.0.2\n", [("127.0.0.2", 403)], path="/sub/file")
        # A deeper file judges by its own rules only.
        self.home.file("sub/deeper/httpd.conf", "D:127.0.0.2\n")
        self.check(conf, [("127.0.0.2", 403)], path="/sub/deeper/file")
        self.check(conf, [("127.0.0.2", 200)], path="/sub/file")

    def test_unreadable_per_directory_file_refuses(self):
        # Mode 600 and a server that runs as nobody: the file's rules are unknown,
        # so nothing below its directory is served.
        self.home.file("sub/httpd.conf", "D:127.0.0.3\n", mode=0o600)
        with Server(self.home.path, "/dev/null", ["-u", "65534:65534"]) as srv:
            for path, status in (("/sub/file", 403), ("/sub/deeper/file", 403),
                                 ("/sub/", 403), ("/other/file", 200)):
                with self.subTest(path=path):
                    self.assertEqual(srv.get(path, src="127.0.0.2").status, status)


if __name__ == "__main__":
    mbtest.main()
