"""The build step that compresses the usage texts: the header it writes, its
reproducibility, and the clear failures on a bad texts file."""

import bz2
import os
import re
import subprocess
import tempfile
import unittest

import mbtest

SCRIPT = os.path.join(mbtest.SOURCE, "scripts", "usage-block.sh")
TEXTS = os.path.join(mbtest.SOURCE, "core", "usage_texts.txt")


def generate(texts_path, out_path):
    return subprocess.run(["sh", SCRIPT, "bzip2", texts_path, out_path],
                          capture_output=True, timeout=60)


def parse(header):
    consts = dict((k, int(v)) for k, v in re.findall(r"(USAGE_\w+) = (\d+);", header))
    body = header.split("usage_block[USAGE_STORED_SIZE] = {", 1)[1]
    block = bytes(int(x, 16) for x in re.findall(r"0x([0-9a-f]{2})", body))
    return consts, block


class UsageBlock(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def path(self, name):
        return os.path.join(self.dir.name, name)

    def run_on(self, text):
        with open(self.path("texts"), "w") as f:
            f.write(text)
        return generate(self.path("texts"), self.path("gen/core/usage_block.h"))

    def test_real_texts(self):
        r = generate(TEXTS, self.path("a.h"))
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(self.path("a.h")) as f:
            header = f.read()
        consts, block = parse(header)
        self.assertEqual(consts, {"USAGE_TEXT_COUNT": 3, "USAGE_PLAIN_SIZE": 146,
                                  "USAGE_STORED_SIZE": 151})
        self.assertEqual(len(block), 151)
        self.assertTrue(block.startswith(b"BZh1"))
        self.assertEqual(block[-1], 0)
        plain = bz2.decompress(block[:-1])
        self.assertEqual(plain.split(b"\0"), [
            b"[-c conffile] [-p [ip:]port] [-i] [-f] [-v[v]] [-u user[:grp]] [-r realm] "
            b"[-h home] [-d/-e string]",
            b"[OPTION]... [username] [ENV=VAR ...]", b"[OPTION]", b"", b""])
        # Same inputs, same bytes: a second run and the build's own header agree.
        generate(TEXTS, self.path("b.h"))
        with open(self.path("b.h")) as f:
            self.assertEqual(f.read(), header)
        with open(os.path.join(mbtest.BUILD, "gen", "core", "usage_block.h")) as f:
            self.assertEqual(f.read(), header)

    def test_applet_without_usage(self):
        r = self.run_on("# comment\n\nalpha\nbeta -x\n")
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(self.path("gen/core/usage_block.h")) as f:
            consts, block = parse(f.read())
        self.assertEqual(bz2.decompress(block[:-1]), b"\b\0-x\0\0")
        self.assertEqual(consts["USAGE_TEXT_COUNT"], 2)
        self.assertEqual(consts["USAGE_PLAIN_SIZE"], 6)

    def test_bad_texts_fail_clearly(self):
        cases = [
            ("beta -x\nalpha -y\n", "not in strictly ascending byte order"),
            ("alpha -x\nalpha -y\n", "not in strictly ascending byte order"),
            ("Zulu -x\nalpha -y\nbeta\n", None),  # byte order: upper case first
            ("# only a comment\n", "no usage texts"),
            ("alpha \n", "empty usage text for 'alpha'"),
            (" -x\n", "line without an applet name"),
        ]
        for text, message in cases:
            with self.subTest(text=text):
                r = self.run_on(text)
                if message is None:
                    self.assertEqual(r.returncode, 0, r.stderr)
                    os.remove(self.path("gen/core/usage_block.h"))
                    continue
                self.assertEqual(r.returncode, 1)
                self.assertIn(message, r.stderr.decode())
                self.assertFalse(os.path.exists(self.path("gen/core/usage_block.h")))


if __name__ == "__main__":
    mbtest.main()
