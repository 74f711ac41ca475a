"""panelecho on the simulated display: the start-up request sequence, the rows it
leaves, the probe rule and the fatal line when the device node is missing."""

import os
import subprocess
import unittest

import mbtest
import panelsim

PANELECHO = mbtest.prog("panelecho")

STARTUP = [
    "GETCAPS 0x0 = 0",
    "GETWIDTH 16 = 0",
    "GETHEIGHT 4 = 0",
    "GETAUXICONS 1 = 0",
    "BRIGHTNESS 0 = 0",
    "CONTRAST 0 = 0",
    "REQ9 0x0 = 0",
    "REQ10 0x0 = 0",
    "ICONS 0x000 = 0",
    "CLOCKLABELS null null = 0",
    "ICONS 0x000 = 0",
    "BRIGHTNESS 4 = 0",
    "CONTRAST 15 = 0",
    'REFRESH cursor=0,0,hidden rows=""|""|""|"" modes=10,10,10,10 = 0',
    "BRIGHTNESS 24 = 0",
    "CONTRAST 50 = 0",
]

FATAL = b"[ftl] lcd_hwdoio IOCTL, unable to open /dev/misc/lcd\n"


def run(args=(), **kw):
    return panelsim.run(PANELECHO, args, **kw)


class Startup(unittest.TestCase):
    def test_request_sequence_and_rows(self):
        r = run(["Hello", "W\u00f6rld \u20ac"])
        self.assertEqual(r.returncode, 0)
        self.assertEqual(r.stdout, b"")
        self.assertEqual(r.stderr, b"")
        self.assertEqual(r.requests(), STARTUP + [
            'REFRESH cursor=0,0,hidden rows="Hello"|"W\u00f6rld \u20ac"|""|"" '
            'modes=10,10,10,10 = 0'])
        self.assertEqual(r.rows(), [b"Hello", "W\u00f6rld \u20ac".encode(), b"", b""])
        self.assertEqual((r.state["brightness"], r.state["contrast"]), (24, 50))

    def test_every_request_opens_and_closes_the_node(self):
        r = run(["x"])
        self.assertEqual(len(r.trace), 3 * len(r.requests()))
        for i in range(0, len(r.trace), 3):
            self.assertEqual(r.trace[i], "open")
            self.assertEqual(r.trace[i + 2], "close")

    def test_rows_left_on_the_panel(self):
        glyphs = "".join(chr(0xE000 + i) for i in range(15))
        long = "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
        cases = [
            ([], 16, 4, [b"", b"", b"", b""]),
            (["one", "two", "three"], 16, 2, [b"one", b"two"]),
            ([long], 16, 4, [long[:16].encode(), b"", b"", b""]),
            ([glyphs], 16, 2, [glyphs.encode(), b""]),
            (["a", "b"], 20, 1, [b"a"]),
        ]
        for args, width, height, rows in cases:
            with self.subTest(args=args, height=height):
                r = run(args, width=width, height=height)
                self.assertEqual(r.returncode, 0)
                self.assertEqual(r.rows(), rows)
                self.assertEqual(r.state["refreshes"], 2)


class Probes(unittest.TestCase):
    def caps(self, fail, driver_caps=0, auxicons=1):
        r = run(["x"], fail=fail, caps=driver_caps, auxicons=auxicons)
        self.assertEqual(r.returncode, 0)
        return r

    def test_probe_rule(self):
        # What start-up still sends shows which capability bits it set.
        r = self.caps("REQ9:ENOSYS,BRIGHTNESS:ENOSYS,CONTRAST:EIO")
        self.assertIn("REQ9 0x0 = -1 ENOSYS", r.requests())
        sent = r.requests()
        self.assertEqual([l for l in sent if l.startswith("BRIGHTNESS")],
                         ["BRIGHTNESS 0 = -1 ENOSYS"])
        # Any error but ENOSYS counts as support: contrast is still sent.
        self.assertIn("CONTRAST 50 = -1 EIO", sent)

    def test_icons_need_their_probe(self):
        r = self.caps("ICONS:ENOSYS")
        self.assertEqual([l for l in r.requests() if l.startswith("ICONS")],
                         ["ICONS 0x000 = -1 ENOSYS"])
        r = self.caps("ICONS:EBUSY")
        self.assertEqual([l for l in r.requests() if l.startswith("ICONS")],
                         ["ICONS 0x000 = -1 EBUSY", "ICONS 0x000 = -1 EBUSY"])

    def test_failed_requests_are_silent(self):
        r = self.caps("ALL:EIO")
        self.assertEqual(r.stderr, b"")
        self.assertEqual(r.returncode, 0)


class MissingNode(unittest.TestCase):
    def test_node_not_openable(self):
        for errno in ("ENOENT", "EACCES"):
            with self.subTest(errno=errno):
                r = run(["x"], open_errno=errno)
                self.assertEqual(r.returncode, 1)
                self.assertEqual(r.stderr, FATAL)
                self.assertEqual(r.trace, ["open failed"])

    def test_without_simulator(self):
        # No driver on this machine: the real open fails. A private mount namespace
        # hides any /dev/misc the machine might have.
        script = "[ -d /dev/misc ] && mount -t tmpfs none /dev/misc; exec \"$@\""
        argv = ["unshare", "-m", "sh", "-c", script, "sh"]
        if mbtest.TARGET == "arm":
            argv += ["qemu-arm", "-L", os.environ["QEMU_LD_PREFIX"]]
        r = subprocess.run(argv + [PANELECHO, "x"], stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, timeout=60)
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stderr, FATAL)
        self.assertEqual(r.stdout, b"")


class Viewer(unittest.TestCase):
    """The viewer pictures the state the simulator left."""

    def test_picture_and_svg(self):
        import tempfile
        import xml.dom.minidom
        with tempfile.TemporaryDirectory() as tmp:
            state = os.path.join(tmp, "state")
            svg = os.path.join(tmp, "panel.svg")
            bar = "\ue007\ue007\ue006 \ue000\ue001\ue002"
            r = run(["Hi", bar], width=8, height=2, env={"LCDSIM_STATE": state})
            self.assertEqual(r.returncode, 0)
            view = subprocess.run(
                ["python3", os.path.join(mbtest.SOURCE, "tests/panel/sim/lcdview.py"), state,
                 "--svg", svg], stdout=subprocess.PIPE, check=True, timeout=60)
            self.assertEqual(view.stdout.decode(),
                             " \u250c" + "\u2500" * 8 + "\u2510\n"
                             " \u2502Hi      \u2502\n"
                             " \u2502\u2588\u2588\u258c END \u2502\n"
                             " \u2514" + "\u2500" * 8 + "\u2518\n"
                             " brightness 24/31  contrast 50  icons -  cursor 0,0 hidden\n")
            doc = xml.dom.minidom.parse(svg)
            texts = [t.firstChild.data for t in doc.getElementsByTagName("text")]
            self.assertEqual(texts[:5], ["H", "i", "E", "N", "D"])
            for rect in doc.getElementsByTagName("rect"):
                for attr in ("width", "height"):
                    self.assertRegex(rect.getAttribute(attr), r"^\d+%?$")
            # The status under a narrow panel wraps onto lines inside the picture
            # (a letter of the 13-pixel font takes about 6.5 pixels).
            root = doc.documentElement
            width, height = int(root.getAttribute("width")), int(root.getAttribute("height"))
            notes = [t for t in doc.getElementsByTagName("text")
                     if t.getAttribute("font-size") == "13"]
            self.assertGreater(len(notes), 1)
            self.assertEqual(" \u00b7 ".join(t.firstChild.data for t in notes),
                             "brightness 24/31 \u00b7 contrast 50 \u00b7 icons - \u00b7 "
                             "cursor 0,0 hidden")
            for t in notes:
                self.assertLess(int(t.getAttribute("y")), height)
                self.assertLessEqual(len(t.firstChild.data) * 6.5,
                                     width - 2 * int(t.getAttribute("x")))


if __name__ == "__main__":
    mbtest.main()
