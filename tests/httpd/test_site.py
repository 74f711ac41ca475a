"""The example site on the real server: the form script, the protected area and the
panel page over curl, and the front page and the form's result rendered by headless
Chromium."""

import base64
import html.parser
import os
import shutil
import tempfile
import unittest

import mbtest
from cgitest import browser
from httptest import Server, curl

SITE = os.path.join(mbtest.SOURCE, "examples", "www")
PANEL_SVG = ('<?xml version="1.0"?>\n<svg xmlns="http://www.w3.org/2000/svg" width="100" '
             'height="40"><rect width="100" height="40" fill="#9c6"/>'
             '<text x="4" y="24">HELLO PANEL</text></svg>\n')


class Page(html.parser.HTMLParser):
    """Headings, links, table rows and SVG texts of a page."""

    def __init__(self, text):
        super().__init__()
        self.h1, self.links, self.rows, self.svg_texts = [], [], [], []
        self._cell = None
        self._row = None
        self._in = None
        self.feed(text)

    def handle_starttag(self, tag, attrs):
        if tag == "a":
            self.links.append(dict(attrs).get("href"))
        elif tag == "tr":
            self._row = []
        elif tag in ("th", "td"):
            self._cell = ""
        elif tag in ("h1", "text"):
            self._in = tag
            self._cell = ""
        elif tag == "br" and self._cell is not None:
            self._cell += "\n"

    def handle_endtag(self, tag):
        if tag in ("th", "td") and self._row is not None:
            self._row.append(self._cell)
            self._cell = None
        elif tag == "tr" and self._row is not None:
            self.rows.append(tuple(self._row))
            self._row = None
        elif tag == self._in:
            (self.h1 if tag == "h1" else self.svg_texts).append(self._cell)
            self._in = self._cell = None

    def handle_data(self, data):
        if self._cell is not None:
            self._cell += data


class SiteCopy:
    """A private copy of the example site whose panel.conf names picture."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="httpd-site-")
        os.chmod(self.dir, 0o755)
        self.www = os.path.join(self.dir, "www")
        shutil.copytree(SITE, self.www)
        self.picture = os.path.join(self.dir, "panel.svg")
        with open(os.path.join(self.www, "cgi-bin", "panel.conf"), "w") as f:
            f.write("# test picture\n%s\n" % self.picture)
        self.srv = Server(self.www, os.path.join(self.www, "httpd.conf"))

    def close(self):
        self.srv.stop()
        shutil.rmtree(self.dir, ignore_errors=True)


class Site(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.site = SiteCopy()
        cls.srv = cls.site.srv

    @classmethod
    def tearDownClass(cls):
        cls.site.close()

    def test_form_result(self):
        body = "name=Ann+%26+Bob&message=caf%C3%A9+%3Cb%3E%0D%0Atwo&empty="
        r = curl("-i", "--data-raw", body, self.srv.url("/cgi-bin/form"))
        head, _, page = r.stdout.partition(b"\r\n\r\n")
        self.assertTrue(head.startswith(b"HTTP/1.0 200 OK\r\nContent-type: text/html"), head)
        self.assertEqual(Page(page.decode()).rows,
                         [("name", "Ann & Bob"), ("message", "café <b>\ntwo"), ("empty", "")])
        # A GET has nothing to show.
        r = curl(self.srv.url("/cgi-bin/form"))
        self.assertIn(b"Nothing was posted", r.stdout)

    def test_protected_area(self):
        self.assertIn(b"401", curl("-i", self.srv.url("/private/")).stdout.split(b"\r\n")[0])
        self.assertIn(b"401", curl("-i", "-u", "demo:wrong", self.srv.url("/private/")).stdout
                      .split(b"\r\n")[0])
        r = curl("-u", "demo:demo", self.srv.url("/private/"))
        self.assertIn(b"You are logged in.", r.stdout)

    def test_panel_page(self):
        try:
            os.unlink(self.site.picture)
        except FileNotFoundError:
            pass
        self.assertIn(b'<p id="panel">no panel picture yet</p>', curl(self.srv.url("/cgi-bin/panel")).stdout)
        with open(self.site.picture, "w") as f:
            f.write(PANEL_SVG)
        page = curl(self.srv.url("/cgi-bin/panel")).stdout.decode()
        self.assertNotIn("<?xml", page)
        self.assertIn('<div id="panel">\n<svg xmlns="http://www.w3.org/2000/svg"', page)
        self.assertEqual(Page(page).svg_texts, ["HELLO PANEL"])


@unittest.skipIf(mbtest.TARGET == "arm", "the browser check runs on the native build only")
class Browser(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.site = SiteCopy()
        cls.srv = cls.site.srv
        # The real form, sent by the browser as soon as it has loaded.
        with open(os.path.join(cls.site.www, "form.html")) as f:
            form = f.read()
        script = ("var f = document.forms[0]; f.elements['name'].value = 'Ann & Bob';"
                  " f.elements['message'].value = 'caf\\u00e9 <b>'; f.submit();")
        with open(os.path.join(cls.site.www, "form-sent.html"), "w") as f:
            f.write(form.replace("<body>", '<body onload="%s">' % script))
        with open(cls.site.picture, "w") as f:
            f.write(PANEL_SVG)

    @classmethod
    def tearDownClass(cls):
        cls.site.close()

    def render(self, path, budget_ms=5000):
        r = browser(self.srv.url(path), "--dump-dom", budget_ms=budget_ms)
        self.assertEqual(r.returncode, 0, r.stderr[-2000:])
        return Page(r.stdout.decode())

    def test_front_page(self):
        with open(os.path.join(SITE, "index.html")) as f:
            source = Page(f.read())
        shown = self.render("/")
        self.assertEqual(shown.h1, ["Appliance web pages"])
        self.assertEqual(shown.links, source.links)

    def test_form_result(self):
        shown = self.render("/form-sent.html")
        self.assertEqual(shown.h1, ["Message received"])
        self.assertEqual(shown.rows, [("name", "Ann & Bob"), ("message", "café <b>")])

    def test_panel_picture(self):
        # Less virtual time than the page's own five-second reload.
        shown = self.render("/cgi-bin/panel", budget_ms=1000)
        self.assertEqual(shown.h1, ["Front panel"])
        self.assertEqual(shown.svg_texts, ["HELLO PANEL"])


if __name__ == "__main__":
    mbtest.main()
