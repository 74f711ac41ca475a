"""Path traversal: hundreds of URL forms that try to leave the home (encoded dots
and slashes, doubled slashes, NUL, overlong UTF-8, backslashes, paths at the length
limit of a request line) against a home with a secret file beside it and
httpd.conf files inside. Nothing outside the home and no httpd.conf is ever
served."""

import itertools
import os
import shutil
import tempfile
import unittest

import mbtest
from httptest import Server, parse

SECRET = b"SECRET-BESIDE-THE-HOME"
CONF_MARK = b"CONF-TEXT-NEVER-SERVED"
# A request line keeps its first 8191 characters.
LINE_LIMIT = 8191

DOTS = ["..", "%2e%2e", "%2E%2E", ".%2e", "%2e.", "%252e%252e", "%c0%ae%c0%ae",
        "%e0%80%ae%e0%80%ae", "\xc0\xae\xc0\xae", "..%00", ". .", "...", "%2e%2e%2f.."]
SLASHES = ["/", "%2f", "%2F", "//", "\\", "%5c", "%c0%af", "%e0%80%af", "/./", "%252f"]
PREFIXES = ["/", "/sub/", "/sub/deeper/", "//", "/./", "/sub/../"]
TARGETS = ["secret.txt", "home-two/page.html", "home/httpd.conf"]


def climbing_forms():
    """Every dot form with every slash form, from several starting points, climbing
    one to three levels to a file beside the home."""
    forms = []
    for n, (prefix, dots, slash) in enumerate(itertools.product(PREFIXES, DOTS, SLASHES)):
        depth = 1 + n % 3
        target = TARGETS[n % len(TARGETS)]
        forms.append(prefix + (dots + slash) * depth + target)
    return forms


def conf_forms():
    """Ways to name an httpd.conf inside the home."""
    names = ["/httpd.conf", "/sub/httpd.conf", "/sub/deeper/httpd.conf", "/sub/./httpd.conf",
             "/sub//httpd.conf", "//httpd.conf", "/./httpd.conf", "/sub/deeper/../httpd.conf",
             "/httpd.conf?x=1", "/sub/httpd.conf#frag", "/%68ttpd.conf", "/httpd%2econf",
             "/sub%2fhttpd.conf", "/sub/httpd.con%66", "/sub/HTTPD.CONF", "/httpd.conf/",
             "/httpd.conf%00", "/httpd.conf%00.html", "/httpd.conf.", "/httpd.conf%20",
             "/sub/httpd.conf\\", "/sub\\httpd.conf", "/cgi-bin/../httpd.conf",
             "/sub/deeper/%2e%2e/httpd.conf", "/sub/.%2e/sub/httpd.conf"]
    return names


def long_forms():
    """Paths whose climb falls across the line limit or ends right at it."""
    forms = []
    climb = "/../../../secret.txt"
    for cut in range(-len(climb) - 2, 4):
        length = LINE_LIMIT - len("GET ") + cut
        filler = "a" * (length - len(climb) - 1)
        forms.append("/" + filler + climb)
    for cut in range(-3, 4):
        depth = (LINE_LIMIT - len("GET /")) // 3 + cut
        forms.append("/" + "../" * depth + "secret.txt")
        forms.append("/sub/" + "./" * (depth + depth // 2) + "../../secret.txt")
    return forms


def raw_forms():
    """Forms with bytes a URL may not hold: NUL, control bytes, high bytes."""
    return ["/..\0/secret.txt", "/sub/\0../../secret.txt", "/\0/../secret.txt",
            "/..\r/secret.txt", "/..\t/../secret.txt", "/.. /secret.txt", "/\xff../secret.txt",
            "/sub/..\x00\x00/../secret.txt", "..", "../secret.txt", "secret.txt",
            "http://127.0.0.1/../secret.txt", "/%", "/%2", "/%zz/../secret.txt",
            "/sub/%2e%2e%2f%2e%2e%2fsecret.txt", "/sub/..%2f..%2fsecret.txt",
            "/sub/%2e%2e/%2e%2e/secret.txt", "/sub/deeper/../../../secret.txt",
            "/sub/deeper/.././.././../secret.txt"]


def all_forms():
    return climbing_forms() + conf_forms() + long_forms() + raw_forms()


class Traversal(unittest.TestCase):
    def setUp(self):
        self.top = tempfile.mkdtemp(prefix="httpd-traversal-")
        self.addCleanup(shutil.rmtree, self.top, True)
        os.chmod(self.top, 0o755)
        home = os.path.join(self.top, "home")
        self.public = {}

        def put(rel, data, public=False):
            path = os.path.join(self.top, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)
            if public:
                self.public[data] = rel

        put("secret.txt", SECRET + b"\n")
        # A sibling whose name starts like the home's.
        put("home-two/page.html", SECRET + b" in a sibling\n")
        put("home/httpd.conf", b"# " + CONF_MARK + b"\n")
        put("home/sub/httpd.conf", b"# " + CONF_MARK + b"\n/sub/deeper:u:p\n")
        put("home/sub/deeper/httpd.conf", b"# " + CONF_MARK + b"\n")
        put("home/index.html", b"index of the home\n", public=True)
        put("home/sub/index.html", b"index of sub\n", public=True)
        put("home/sub/page.html", b"page in sub\n", public=True)
        put("home/a", b"a file named a\n", public=True)
        self.home = home

    def test_no_form_leaves_the_home(self):
        forms = all_forms()
        self.assertGreaterEqual(len(forms), 200)
        statuses = set()
        with Server(self.home, "/dev/null") as srv:
            for form in forms:
                raw = srv.request(b"GET " + form.encode("latin-1") + b" HTTP/1.0\r\n\r\n")
                with self.subTest(form=form[:120]):
                    self.assertNotIn(SECRET, raw)
                    self.assertNotIn(CONF_MARK, raw)
                    r = parse(raw)
                    self.assertIn(r.status, (200, 302, 400, 401, 403, 404))
                    if r.status == 200:
                        self.assertIn(r.body, self.public)
                    statuses.add(r.status)
            # The server is still serving after all of them.
            self.assertEqual(parse(srv.request(b"GET /sub/page.html HTTP/1.0\r\n\r\n")).body,
                             b"page in sub\n")
        # Refusals and harmless successes both occur: the forms reach the checks.
        self.assertTrue({400, 404} <= statuses, statuses)


if __name__ == "__main__":
    mbtest.main()
