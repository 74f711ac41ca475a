"""The manual pages: they lint clean, man -l renders them without a warning, and
they cannot drift from the code: every option of an applet's usage text and of
its option string has an entry in the applet's page, the multibin page lists
every applet the program lists, and the pages' cross references name pages of
the right section."""

import glob
import os
import re
import shutil
import subprocess
import unittest

import layout
import mbtest

# The page of each applet, and where its sources are.
APPLET_PAGES = {"httpd": "httpd.8", "login": "login.1", "telnetd": "telnetd.8"}
# Pages of other packages that ours refer to.
FOREIGN = {("crypt", "3"), ("inetd", "8")}


def read_page(name):
    with open(os.path.join(layout.MAN, name)) as f:
        return f.read()


def usage_texts():
    """Applet name -> usage text, from core/usage_texts.txt."""
    texts = {}
    with open(os.path.join(mbtest.SOURCE, "core", "usage_texts.txt")) as f:
        for line in f:
            line = line.rstrip("\n")
            if line and not line.startswith("#"):
                name, _, text = line.partition(" ")
                texts[name] = text
    return texts


def usage_options(text):
    """Option letters of a usage text: -c, -v[v], -d/-e string."""
    letters = set()
    for m in re.finditer(r"(?:^|[\s\[/])-([A-Za-z])", text):
        letters.add(m.group(1))
    return letters


def source_options(applet):
    """Option letters of the option strings the applet hands to parse_opts."""
    letters = set()
    for path in glob.glob(os.path.join(mbtest.SOURCE, applet, "*.cpp")):
        with open(path) as f:
            for m in re.finditer(r'parse_opts\(\s*\w+\s*,\s*"([^"]*)"', f.read()):
                letters |= set(c for c in m.group(1) if c.isalnum())
    return letters


def documented_options(page):
    """Option letters with an entry (.It Fl X) in a page."""
    return set(re.findall(r"^\.It Fl ([A-Za-z])\b", page, re.M))


class Lint(unittest.TestCase):
    def test_pages_lint_clean(self):
        mandoc = shutil.which("mandoc")
        groff = shutil.which("groff")
        if mandoc is None and groff is None:
            self.skipTest("neither mandoc nor groff is installed")
        for page in layout.pages():
            with self.subTest(page=page):
                path = os.path.join(layout.MAN, page)
                if mandoc:
                    argv = [mandoc, "-T", "lint", "-W", "warning", path]
                else:
                    argv = [groff, "-mandoc", "-ww", "-z", path]
                r = subprocess.run(argv, capture_output=True, text=True, timeout=60)
                self.assertEqual((r.returncode, r.stdout + r.stderr), (0, ""))

    def test_man_shows_every_page_cleanly(self):
        man = shutil.which("man")
        if man is None:
            self.skipTest("man is not installed")
        env = dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8", MANPAGER="cat", PAGER="cat")
        for page in layout.pages():
            with self.subTest(page=page):
                r = subprocess.run([man, "--warnings", "-l", os.path.join(layout.MAN, page)],
                                   capture_output=True, text=True, env=env, timeout=60)
                self.assertEqual((r.returncode, r.stderr), (0, ""))
                name, section = page.rsplit(".", 1)
                self.assertRegex(r.stdout.splitlines()[0],
                                 r"^%s\(%s\)" % (re.escape(name.upper()), section))
                for heading in ("NAME", "SYNOPSIS" if section != "5" else "DESCRIPTION",
                                "SEE ALSO"):
                    self.assertIn("\n%s\n" % heading, r.stdout)


class Drift(unittest.TestCase):
    def test_every_option_has_an_entry_in_its_page(self):
        texts = usage_texts()
        self.assertEqual(sorted(texts), sorted(APPLET_PAGES))
        for applet, page in APPLET_PAGES.items():
            with self.subTest(applet=applet):
                wanted = usage_options(texts[applet]) | source_options(applet)
                missing = wanted - documented_options(read_page(page))
                self.assertEqual(missing, set(), "options of %s missing in %s" % (applet, page))

    def test_usage_text_option_reading(self):
        # The reader itself, on the usage text forms the applets use.
        self.assertEqual(usage_options("[-c conffile] [-v[v]] [-d/-e string]"),
                         {"c", "v", "d", "e"})
        self.assertEqual(usage_options("[OPTION]... [username] [ENV=VAR ...]"), set())

    def test_multibin_page_lists_every_applet(self):
        r = mbtest.run(mbtest.prog("multibin"), ["multibin"])
        self.assertEqual(r.returncode, 0, r.stderr)
        listed = r.stdout.decode().split("Currently defined functions:\n", 1)[1]
        applets = set(re.findall(r"[a-z]+", listed))
        self.assertEqual(applets, set(APPLET_PAGES))
        page = read_page("multibin.1")
        for applet in sorted(applets):
            with self.subTest(applet=applet):
                self.assertRegex(page, r"(?m)^\.It Nm %s$" % applet)
                name, section = APPLET_PAGES[applet].split(".")
                self.assertRegex(page, r"(?m)^\.Xr %s %s\b" % (name, section))

    def test_pages_carry_the_project_version(self):
        version = layout.project_version()
        for page in layout.pages():
            with self.subTest(page=page):
                self.assertRegex(read_page(page), r"(?m)^\.Os Multibin %s$" % re.escape(version))

    def test_cross_references_name_existing_pages(self):
        ours = {tuple(p.rsplit(".", 1)) for p in layout.pages()}
        for page in layout.pages():
            with self.subTest(page=page):
                refs = set(re.findall(r"^\.Xr (\S+) (\d)", read_page(page), re.M))
                self.assertEqual(refs - ours - FOREIGN, set())


if __name__ == "__main__":
    mbtest.main()
