"""The interactive example driven by keys on a pipe: every screen kind drawn on the
simulated display, through the real device layer."""

import os
import re
import unittest

import mbtest
import panelsim

PANELTRY = os.path.join(mbtest.BUILD, "examples", "paneltry")
E = lambda n: chr(0xE000 + n)


def run(keys, **kw):
    r = panelsim.run(PANELTRY, [], input=keys.encode(), **kw)
    pictures = r.stdout.decode().split("--\n")
    return r, [p for p in pictures if p]


class Screens(unittest.TestCase):
    def test_menu_input_and_question(self):
        keys = (" j jj " + "k" * 6 + " lll "  # "a" and "c" typed, "c" deleted, END
                "j j q")                       # question answered No, quit
        r, pics = run(keys)
        self.assertEqual(r.returncode, 0)
        self.assertEqual(r.stderr, b"")
        self.assertEqual(pics[0], "<Type a name     >\n Answer a questio \n"
                                  " Show the clock   \n Quit             \n")
        # The input screen right after creation: END current, help lines below.
        self.assertEqual(pics[1], "<DEL%s%s END abcde >\n  %s\n Type your name,  \n"
                                  " END when done    \n" % (E(8), E(9), " " * 16))
        self.assertIn(" ac" + " " * 14 + " \n", pics[6])
        self.assertIn("<%s%sEND <a> bcdef >\n" % (E(8), E(9)), pics[2])
        self.assertTrue(any(p.startswith(" Keep settings?   \n <Yes>/No/Maybe   \n") for p in pics))
        self.assertTrue(any(p.startswith(" Keep settings?   \n Yes/<No>/Maybe   \n") for p in pics))
        self.assertEqual(r.rows(), [b"Name: a", b"Answer: No", b"Show the clock", b"Quit"])
        self.assertEqual(r.state["modes"], [10, 13, 10, 10])

    def test_hardware_clock(self):
        r, pics = run("jj qq")
        self.assertEqual(r.returncode, 0)
        self.assertEqual(sum("(the display shows its own clock)" in p for p in pics), 1)
        sent = r.requests()
        i = sent.index('CLOCKLABELS "AM" "PM" = 0')
        self.assertRegex(sent[i + 1], r'^CLOCK \d\d:\d\d:\d\d flag=1 alarm=1 \d\d:\d\d '
                                      r'title="Front panel" = 0$')
        self.assertTrue(sent[i + 2].startswith("REFRESH "))
        self.assertIn("Front panel", self.clock_title(r))

    def clock_title(self, r):
        clock = r.state.get("clock")
        return bytes.fromhex(clock[4]).decode() if clock else ""

    def test_software_clock(self):
        r, pics = run("jj qq", fail="CLOCKLABELS:ENOSYS")
        self.assertEqual(r.returncode, 0)
        names = [l.split()[0] for l in r.requests()]
        self.assertNotIn("CLOCK", names)
        self.assertEqual(names.count("CLOCKLABELS"), 1)
        clock = [p for p in pics if p.startswith(" Front panel")][0].splitlines()
        self.assertRegex(clock[1], r"^ \d\d:\d\d {11} $")
        self.assertRegex(clock[2], r"^ [A-Z][a-z]{2}, \d\d-[A-Z][a-z]{2}  {4} $")
        self.assertRegex(clock[3], r"^ \(al \d\d:\d\d\) {6} $")


if __name__ == "__main__":
    mbtest.main()
