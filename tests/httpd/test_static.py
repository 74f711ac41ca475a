"""The statically linked build (make STATIC=1): multibin needs no dynamic loader, and
httpd serves pages and checks hashed passwords with the libcrypt linked into it."""

import base64
import struct
import unittest

import mbtest
from httptest import MULTIBIN, Home, Server

PT_INTERP = 3
SHA512 = ("$6$saltsalt$As4wrv0kZlfch1du9WeH7qhskyLriQWySXrZzynnvi46nFnNxjdpl6ksRegrrKexv"
          "hIa/Iny8S8uF3fVWTMuC1")  # "s3cret"


def program_header_types(path):
    with open(path, "rb") as f:
        elf = f.read()
    wide = elf[4] == 2
    endian = "<" if elf[5] == 1 else ">"
    if wide:
        phoff, = struct.unpack_from(endian + "Q", elf, 0x20)
        phentsize, phnum = struct.unpack_from(endian + "HH", elf, 0x36)
    else:
        phoff, = struct.unpack_from(endian + "I", elf, 0x1C)
        phentsize, phnum = struct.unpack_from(endian + "HH", elf, 0x2A)
    return [struct.unpack_from(endian + "I", elf, phoff + i * phentsize)[0] for i in range(phnum)]


class Static(unittest.TestCase):
    def test_no_dynamic_loader(self):
        self.assertNotIn(PT_INTERP, program_header_types(MULTIBIN))

    def test_serves_and_checks_hashes(self):
        home = Home()
        self.addCleanup(home.cleanup)
        home.file("index.html", "static\n")
        conf = home.file("main.conf", "/:web:%s\n" % SHA512)
        good = "Authorization: Basic " + base64.b64encode(b"web:s3cret").decode()
        bad = "Authorization: Basic " + base64.b64encode(b"web:wrong").decode()
        with Server(home.path, conf) as srv:
            self.assertEqual(srv.get("/", [good]).body, b"static\n")
            self.assertEqual(srv.get("/", [bad]).status, 401)


if __name__ == "__main__":
    mbtest.main()
