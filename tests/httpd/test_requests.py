"""Requests and responses on the real server: the exact header blocks and error
pages, routing, path decoding and cleaning, Basic authentication, header lines and
the limits of the header block."""

import base64
import os
import re
import unittest

import httptest
import mbtest
from httptest import DATE_RE, Home, Server, curl, error_page

SHA512 = ("$6$saltsalt$As4wrv0kZlfch1du9WeH7qhskyLriQWySXrZzynnvi46nFnNxjdpl6ksRegrrKexv"
          "hIa/Iny8S8uF3fVWTMuC1")  # "s3cret"


def basic(user_pw):
    return "Authorization: Basic " + base64.b64encode(user_pw.encode()).decode()


class Requests(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.home = Home()
        h = cls.home
        h.file("index.html", "<p>home</p>\n")
        h.file("f1234.txt", b"x" * 1234)
        os.utime(os.path.join(h.path, "f1234.txt"), (1234567890, 1234567890))
        h.file("docs/index.html", "docs\n")
        h.file("docs/a b.txt", "space\n")
        h.file("httpd.conf", "")
        h.file("sub/httpd.conf", "")
        h.file("sub/file", "sub\n")
        h.file("adm/index.html", "admin\n")
        h.file("hashed/index.html", "hashed\n")
        h.file("area/private/x.html", "private\n")
        h.file("area/httpd.conf", "/private:pu:pp\n")
        h.dir("cgi-bin")
        h.dir("noindex")
        h.file("a/b", "a/b\n")  # /a%2Fb must not reach it
        conf = h.file("main.conf", "/adm : bo b : pa ss # admins\n/hashed:web:%s\n" % SHA512)
        cls.srv = Server(h.path, conf)

    @classmethod
    def tearDownClass(cls):
        cls.srv.stop()
        cls.home.cleanup()

    def raw(self, data, **kw):
        return self.srv.request(data, **kw)

    def status(self, data):
        return httptest.parse(self.raw(data)).status

    def test_404_page_exact(self):
        self.assertRegex(self.raw(b"GET /missing HTTP/1.0\r\n\r\n"),
                         error_page(404, b"Not Found", b"The requested URL was not found"))

    def test_200_header_block(self):
        raw = self.raw(b"GET /f1234.txt HTTP/1.0\r\n\r\n")
        head = (rb"HTTP/1.0 200 OK\r\nContent-type: text/plain\r\nDate: " + DATE_RE +
                rb"\r\nConnection: close\r\nLast-Modified: Fri, 13 Feb 2009 23:31:30 GMT\r\n"
                rb"Content-length: 1234\r\n\r\n")
        self.assertRegex(raw, re.compile(head + b"x{1234}" + rb"\Z"))

    def test_curl_gets_pages(self):
        for path, body in (("/", b"<p>home</p>\n"), ("/index.html", b"<p>home</p>\n"),
                           ("/docs/", b"docs\n"), ("/docs/a%20b.txt", b"space\n"),
                           ("//docs/./../docs//index.html", b"docs\n")):
            with self.subTest(path=path):
                r = curl("--path-as-is", "-D", "-", self.srv.url(path))
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertTrue(r.stdout.startswith(b"HTTP/1.0 200 OK\r\n"))
                self.assertTrue(r.stdout.endswith(b"\r\n\r\n" + body))

    def test_request_line_forms(self):
        # No version: no header lines are read, the answer is still a full block.
        raw = self.raw(b"GET /docs/\r\n")
        self.assertTrue(raw.startswith(b"HTTP/1.0 200 OK\r\nContent-type: text/html\r\n"))
        self.assertTrue(raw.endswith(b"\r\n\r\ndocs\n"))
        for line in (b"get /docs/ HTTP/1.0", b"GeT\t/docs/ HTTP/1.1", b"GET \t /docs/ HTTP/1.0",
                     b"GET /docs/ HTTP/1.0 extra", b"GET /docs/ FOO/1.0"):
            with self.subTest(line=line):
                self.assertEqual(self.status(line + b"\r\n\r\n"), 200)
        # A bare LF ends lines as well as CRLF.
        self.assertEqual(self.status(b"GET /docs/ HTTP/1.0\nUser-Agent: x\n\n"), 200)

    def test_bad_requests(self):
        for req, code in ((b"\r\n", 400),
                          (b"", 400),
                          (b"GET\r\n\r\n", 400),
                          (b"GET x HTTP/1.0\r\n\r\n", 400),
                          (b"GET /%2e%2e/x HTTP/1.0\r\n\r\n", 400),
                          (b"GET /.. HTTP/1.0\r\n\r\n", 400),
                          (b"GET /docs/../../x HTTP/1.0\r\n\r\n", 400),
                          (b"GET /a%zz HTTP/1.0\r\n\r\n", 400),
                          (b"GET /a% HTTP/1.0\r\n\r\n", 400),
                          (b"GET /a%2Fb HTTP/1.0\r\n\r\n", 404),
                          (b"GET /a%00b HTTP/1.0\r\n\r\n", 404),
                          (b"PUT / HTTP/1.0\r\n\r\n", 501),
                          (b"HEAD / HTTP/1.0\r\n\r\n", 501),
                          (b"POST /index.html HTTP/1.0\r\nContent-length: 0\r\n\r\n", 501),
                          (b"post /docs/ HTTP/1.0\r\n\r\n", 501)):
            with self.subTest(req=req):
                self.assertEqual(self.status(req), code)
        self.assertEqual(self.status(b"GET /a/b HTTP/1.0\r\n\r\n"), 200)
        self.assertRegex(self.raw(b"GET /a%zz HTTP/1.0\r\n\r\n"),
                         error_page(400, b"Bad Request", b"Unsupported method"))
        self.assertRegex(self.raw(b"DELETE / HTTP/1.0\r\n\r\n"),
                         error_page(501, b"Not Implemented",
                                    b"The requested method is not recognized"))

    def test_content_length_of_post(self):
        # A POST reaches the CGI gateway only with a sound Content-length.
        for value, code in ((b"-1", 400), (b"abc", 400), (b"", 400), (b"5x", 400),
                            (b"99999999999999999999", 400), (b"  0", 404), (b"3", 404)):
            with self.subTest(value=value):
                req = b"POST /cgi-bin/x HTTP/1.0\r\nContent-length:" + value + b"\r\n\r\nabc"
                self.assertEqual(self.status(req), code)
        # A GET ignores it.
        self.assertEqual(self.status(b"GET / HTTP/1.0\r\nContent-Length: abc\r\n\r\n"), 200)

    def test_redirects(self):
        for path, loc in ((b"/docs", b"/docs/"), (b"/docs?x=1", b"/docs/?x=1"),
                          (b"/docs?", b"/docs/?"), (b"/cgi-bin", b"/cgi-bin/"),
                          (b"//docs", b"/docs/"), (b"/docs/x/../../docs", b"/docs/")):
            with self.subTest(path=path):
                raw = self.raw(b"GET " + path + b" HTTP/1.0\r\n\r\n")
                self.assertEqual(httptest.parse(raw).status, 302)
                self.assertEqual(httptest.parse(raw).header("Location"), loc.decode())
        raw = self.raw(b"GET /docs?x=1 HTTP/1.0\r\n\r\n")
        self.assertRegex(raw, re.compile(
            rb"HTTP/1.0 302 Found\r\nContent-type: text/html\r\nDate: " + DATE_RE +
            rb"\r\nConnection: close\r\nLocation: /docs/\?x=1\r\n\r\n<HTML><HEAD><TITLE>302 "
            rb"Found</TITLE></HEAD>\n<BODY><H1>302 Found</H1>\nDirectories must end with a "
            rb"slash\n</BODY></HTML>\n\Z"))
        # curl follows the Location to the index.
        r = curl("-L", self.srv.url("/docs"))
        self.assertEqual(r.stdout, b"docs\n")

    def test_redirect_location_is_encoded(self):
        # Directory names with bytes that may not stand raw in a header.
        for name, loc in ((b"a b", b"/a%20b/"), (b"x\r\nSet-Cookie: y", b"/x%0D%0ASet-Cookie:%20y/"),
                          (b"p%q\"\x01\x7f\xe9", b"/p%25q%22%01%7F%E9/"),
                          (b"plain-_.~!$&'()*+,;=:@", b"/plain-_.~!$&'()*+,;=:@/")):
            with self.subTest(name=name):
                os.mkdir(os.path.join(self.home.path.encode(), b"enc-" + name))
                url = b"/enc-" + b"".join(b"%%%02X" % c for c in name)
                raw = self.raw(b"GET " + url + b"?q=1 HTTP/1.0\r\n\r\n")
                self.assertEqual(httptest.parse(raw).status, 302)
                self.assertIn(b"\r\nLocation: /enc-" + loc[1:] + b"?q=1\r\n\r\n", raw)

    def test_forbidden(self):
        for path in (b"/httpd.conf", b"/sub/httpd.conf", b"/cgi-bin/", b"/nothere/httpd.conf"):
            with self.subTest(path=path):
                self.assertRegex(self.raw(b"GET " + path + b" HTTP/1.0\r\n\r\n"),
                                 error_page(403, b"Forbidden", b""))
        self.assertEqual(self.status(b"GET /sub/file HTTP/1.0\r\n\r\n"), 200)

    def test_missing_cgi_script_is_404(self):
        self.assertEqual(self.status(b"GET /cgi-bin/x HTTP/1.0\r\n\r\n"), 404)

    def test_index_missing(self):
        self.assertEqual(self.status(b"GET /noindex/ HTTP/1.0\r\n\r\n"), 404)

    def test_basic_authentication(self):
        self.assertRegex(self.raw(b"GET /adm/ HTTP/1.0\r\n\r\n"),
                         error_page(401, b"Unauthorized", b"",
                                    b'WWW-Authenticate: Basic realm="Web Server Authentication"'
                                    b"\r\n"))
        cases = (("/adm/", ["bob:pass"], 200), ("/adm/", ["bob:pas"], 401),
                 ("/adm/", ["bob:wrong", "bob:pass"], 200),  # the last header decides
                 ("/adm/", ["bob:pass", "bob:wrong"], 401),
                 ("/adm/index.html", ["bob:pass"], 200), ("/adm", ["bob:pass"], 302),
                 ("/adm", [], 401),
                 ("/hashed/", ["web:s3cret"], 200), ("/hashed/", ["web:s3cre"], 401),
                 ("/hashed/", ["web:" + SHA512], 401),
                 ("/area/private/x.html", [], 401),
                 ("/area/private/x.html", ["pu:pp"], 200),
                 ("/area/x.html", [], 404))
        for path, creds, code in cases:
            with self.subTest(path=path, creds=creds):
                self.assertEqual(self.srv.get(path, [basic(c) for c in creds]).status, code)
        # Case of the scheme does not matter, and curl's own header works.
        self.assertEqual(self.srv.get("/adm/", ["authorization:   bAsIc " +
                                                base64.b64encode(b"bob:pass").decode()]).status,
                         200)
        r = curl("-u", "web:s3cret", self.srv.url("/hashed/"))
        self.assertEqual(r.stdout, b"hashed\n")

    def test_long_header_line_keeps_8191_characters(self):
        # strtol reads the value after the spaces only if the line was cut right
        # after the '5' at position 8191; one character more or less gives 400.
        line = b"Content-length:" + b" " * (8190 - 15) + b"5"
        self.assertEqual(len(line), 8191)
        line += b"abc" * 603
        self.assertEqual(len(line), 10000)
        req = b"POST /cgi-bin/x HTTP/1.0\r\n" + line + b"\r\n\r\n"
        self.assertEqual(self.status(req), 404)
        # A long line elsewhere is simply ignored.
        self.assertEqual(self.status(b"GET / HTTP/1.0\r\nX-Long: " + b"y" * 10000 + b"\r\n\r\n"),
                         200)


class CredentialCost(unittest.TestCase):
    """Only the last Authorization line decides, and only it is hashed: a client
    cannot make the server hash once per line it sends."""

    # "s3cret" with 20000 rounds, so that hashing dominates the process's time.
    SLOW_HASH = ("$6$rounds=20000$saltsalt$pMF8XNanZUWDFwyAFd9Z5MNJulMcFwXsDEn0wUIR8QnOA6"
                 "Vl3AW9Rk.YaUzO8GYQrF7d3SLfo.ZXttb747QuA1")

    def test_many_authorization_lines_cost_one_hash(self):
        home = Home()
        self.addCleanup(home.cleanup)
        home.file("index.html", "in\n")
        args = ["-h", home.path, "-c", home.file("main.conf", "/:web:%s\n" % self.SLOW_HASH)]

        def send(creds):
            head = "GET / HTTP/1.0\r\n" + "".join(basic(c) + "\r\n" for c in creds)
            raw, cpu = httptest.inetd_exchange(args, (head + "\r\n").encode())
            return httptest.parse(raw).status, cpu

        status, one = send(["web:s3cret"])
        self.assertEqual(status, 200)
        status, many = send(["web:wrong"] * 500 + ["web:s3cret"])
        self.assertEqual(status, 200)
        # One hash and 500 lines of parsing, against 501 hashes before.
        self.assertLess(many, 3 * one + 0.05 * httptest.SLOW)
        self.assertEqual(send(["web:s3cret"] + ["web:wrong"] * 500)[0], 401)


class HeaderBlockLimit(unittest.TestCase):
    """The header block must fit in the 8192-byte work buffer; one that would not is
    never written, and the connection closes without a response."""

    def setUp(self):
        self.home = Home()
        self.addCleanup(self.home.cleanup)
        self.home.file("index.html", "x")
        # A directory path of about 3800 characters.
        self.deep = "/".join(["d" * 250] * 15)
        self.home.dir(self.deep)

    def test_realm(self):
        conf = self.home.file("main.conf", "/:u:p\n")
        with Server(self.home.path, conf, ["-r", "my realm"]) as srv:
            self.assertRegex(srv.request(b"GET / HTTP/1.0\r\n\r\n"),
                             error_page(401, b"Unauthorized", b"",
                                        b'WWW-Authenticate: Basic realm="my realm"\r\n'))
            # The largest realm whose block still fits (8191 bytes and the terminator).
            fit = 8191 - len(srv.request(b"GET / HTTP/1.0\r\n\r\n")) + len("my realm")
        for size, complete in ((fit, True), (fit + 1, False), (20000, False)):
            with self.subTest(size=size), Server(self.home.path, conf,
                                                 ["-r", "R" * size]) as srv:
                raw = srv.request(b"GET / HTTP/1.0\r\n\r\n")
                if complete:
                    self.assertEqual(len(raw), 8191)
                    self.assertIn(b'realm="' + b"R" * size + b'"\r\n', raw)
                    self.assertTrue(raw.endswith(b"</BODY></HTML>\n"))
                else:
                    self.assertEqual(raw, b"")

    def test_redirect_path_and_query(self):
        with Server(self.home.path, "/dev/null") as srv:
            path = ("/" + self.deep).encode()
            for qlen, complete in ((3000, True), (4200, False)):
                with self.subTest(qlen=qlen):
                    query = b"q" * qlen
                    raw = srv.request(b"GET " + path + b"?" + query + b" HTTP/1.0\r\n\r\n")
                    if complete:
                        self.assertIn(b"\r\nLocation: " + path + b"/?" + query + b"\r\n", raw)
                        self.assertTrue(raw.endswith(b"</BODY></HTML>\n"))
                    else:
                        self.assertEqual(raw, b"")
            # The server goes on serving.
            self.assertEqual(srv.get("/").status, 200)


if __name__ == "__main__":
    mbtest.main()
