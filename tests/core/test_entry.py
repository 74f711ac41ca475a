"""The multi-call entry: applet chosen by invoked name or first argument, general
help, usage display and "applet not found", byte for byte."""

import os
import tempfile
import unittest

import mbtest

MULTIBIN = mbtest.prog("multibin")
BANNER = mbtest.banner()

HELP = (
    BANNER + " multi-call binary\n"
    "\n"
    "Usage: multibin [function] [arguments]...\n"
    "   or: [function] [arguments]...\n"
    "\n"
    "\tMultibin is a multi-call binary that combines many common Unix\n"
    "\tutilities into a single executable.  Most people will create a\n"
    "\tlink to multibin for each function they wish to use and Multibin\n"
    "\twill act like whatever it was invoked as!\n"
    "\n"
    "Currently defined functions:\n"
    "\thttpd, login, telnetd\n"
    "\n"
).encode()

USAGE = {
    "httpd": "[-c conffile] [-p [ip:]port] [-i] [-f] [-v[v]] [-u user[:grp]] "
             "[-r realm] [-h home] [-d/-e string]",
    "login": "[OPTION]... [username] [ENV=VAR ...]",
    "telnetd": "[OPTION]",
}


def usage(applet):
    return ("%s multi-call binary\n\nUsage: %s %s\n\n" % (BANNER, applet, USAGE[applet])).encode()


def run(argv, path=MULTIBIN):
    return mbtest.run(path, argv)


class GeneralHelp(unittest.TestCase):
    def test_help_forms(self):
        for argv in (["multibin"], ["multibin", "--help"], ["/usr/bin/multibin"],
                     ["multibin-static"], ["multibin", "multibin"],
                     ["multibin", "--help", "multibin"]):
            with self.subTest(argv=argv):
                r = run(argv)
                self.assertEqual(r.returncode, 0)
                self.assertEqual(r.stdout, HELP)
                self.assertEqual(r.stderr, b"")


class Usage(unittest.TestCase):
    def test_usage_forms(self):
        cases = [
            (["multibin", "--help", "telnetd"], "telnetd"),
            (["multibin", "telnetd", "--help"], "telnetd"),
            (["telnetd", "--help"], "telnetd"),
            (["/usr/sbin/httpd", "--help"], "httpd"),
            (["-login", "--help"], "login"),
            (["multibin", "multibin", "httpd", "--help"], "httpd"),
        ]
        for argv, applet in cases:
            with self.subTest(argv=argv):
                r = run(argv)
                self.assertEqual(r.returncode, 1)
                self.assertEqual(r.stdout, b"")
                self.assertEqual(r.stderr, usage(applet))

    def test_links_beside_the_executable(self):
        for applet in USAGE:
            with self.subTest(applet=applet):
                r = run([applet, "--help"], path=mbtest.prog(applet))
                self.assertEqual(r.returncode, 1)
                self.assertEqual(r.stderr, usage(applet))


class NotFound(unittest.TestCase):
    def test_unknown_names(self):
        cases = [
            (["nosuch"], b"nosuch: applet not found\n"),
            (["/usr/bin/nosuch"], b"nosuch: applet not found\n"),
            (["multibin", "nosuch"], b"nosuch: applet not found\n"),
            # No stripping of the name in the multi-call form.
            (["multibin", "/bin/httpd"], b"/bin/httpd: applet not found\n"),
            (["multibin", "-login"], b"-login: applet not found\n"),
            (["multibin", "--help", "nosuch"], b"nosuch: applet not found\n"),
            (["multibin", "httpdx"], b"httpdx: applet not found\n"),
            (["multibin", ""], b": applet not found\n"),
        ]
        for argv, err in cases:
            with self.subTest(argv=argv):
                r = run(argv)
                self.assertEqual(r.returncode, 1)
                self.assertEqual(r.stdout, b"")
                self.assertEqual(r.stderr, err)

    def test_link_with_other_name(self):
        with tempfile.TemporaryDirectory() as d:
            link = os.path.join(d, "frobnicate")
            os.symlink(os.path.abspath(MULTIBIN), link)
            r = mbtest.run(link, [link])
            self.assertEqual((r.returncode, r.stderr), (1, b"frobnicate: applet not found\n"))


if __name__ == "__main__":
    mbtest.main()
