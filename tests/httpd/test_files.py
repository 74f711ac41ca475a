"""Static files: media types, an empty file, a large file by checksum, the copy
fallback for a file kind that sendfile refuses, and files that cannot be opened."""

import hashlib
import os
import re
import socket
import unittest

import httptest
import mbtest
from httptest import DATE_RE, Home, Server, curl, error_page


class Files(unittest.TestCase):
    def setUp(self):
        self.home = Home()
        self.addCleanup(self.home.cleanup)

    def test_media_types(self):
        names = {"page.html": "text/html", "index.htm": "text/html",
                 "photo.jpeg": "image/jpeg", "logo.png": "image/png", "a.gif": "image/gif",
                 "main.c": "text/plain", "main.cc": "text/plain", "main.h": "text/plain",
                 "notes.txt": "text/plain", "style.css": "text/css", "clip.mpe": "video/mpeg",
                 "clip.mpeg": "video/mpeg", "name.": "application/octet-stream",
                 "song.mp3": "audio/mpeg", "page.HTML": "application/octet-stream",
                 "archive.tar": "application/octet-stream", "noext": "application/octet-stream",
                 "a.dir/readme": "application/octet-stream",
                 "clip.jpe": "application/octet-stream"}
        for name in names:
            self.home.file(name, name)
        with Server(self.home.path, "/dev/null") as srv:
            for name, ctype in names.items():
                with self.subTest(name=name):
                    r = curl("-w", "%{content_type}", "-o", "/dev/null", srv.url("/" + name))
                    self.assertEqual(r.stdout.decode(), ctype)

    def test_empty_file(self):
        self.home.file("empty.txt", b"")
        with Server(self.home.path, "/dev/null") as srv:
            raw = srv.request(b"GET /empty.txt HTTP/1.0\r\n\r\n")
        self.assertRegex(raw, re.compile(
            rb"HTTP/1.0 200 OK\r\nContent-type: text/plain\r\nDate: " + DATE_RE +
            rb"\r\nConnection: close\r\nLast-Modified: " + DATE_RE +
            rb"\r\nContent-length: 0\r\n\r\n\Z"))

    def test_large_file_arrives_intact(self):
        size = 100 * 1024 * 1024 + 12345
        path = os.path.join(self.home.path, "big.bin")
        digest = hashlib.sha256()
        with open(path, "wb") as f:
            chunk = os.urandom(1 << 20)
            left = size
            while left:
                piece = chunk[:min(left, len(chunk))]
                # Vary the content so that shifted or repeated blocks are caught.
                piece = left.to_bytes(8, "little") + piece[8:]
                f.write(piece)
                digest.update(piece)
                left -= len(piece)
        with Server(self.home.path, "/dev/null") as srv:
            r = curl("-D", "/dev/stderr", srv.url("/big.bin"), timeout=300)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn(b"Content-length: %d\r\n" % size, r.stderr)
        self.assertEqual(len(r.stdout), size)
        self.assertEqual(hashlib.sha256(r.stdout).hexdigest(), digest.hexdigest())

    def test_only_regular_files_are_sent(self):
        # A FIFO is neither waited for nor read, and a directory named index.html is
        # no page: both are 404 at once.
        os.mkfifo(os.path.join(self.home.path, "pipe.txt"))
        self.home.dir("d/index.html")
        with Server(self.home.path, "/dev/null") as srv:
            for path in (b"/pipe.txt", b"/d/"):
                with self.subTest(path=path):
                    self.assertRegex(srv.request(b"GET %s HTTP/1.0\r\n\r\n" % path),
                                     error_page(404, b"Not Found",
                                                b"The requested URL was not found"))

    def test_copy_fallback_when_sendfile_refuses(self):
        # The kernel cannot sendfile from some /proc files, which are regular files of
        # size 0: the server copies them through its buffer.
        with Server(self.home.path, "/dev/null") as srv:
            source = "/proc/%d/cmdline" % srv.proc.pid
            with open(source, "rb") as f:
                want = f.read()
            a, b = socket.socketpair()
            with a, b, open(source, "rb") as f:
                try:
                    os.sendfile(a.fileno(), f.fileno(), 0, 100)
                    self.skipTest("this kernel can sendfile from " + source)
                except OSError:
                    pass
            os.symlink(source, os.path.join(self.home.path, "cmdline.txt"))
            resp = httptest.parse(srv.request(b"GET /cmdline.txt HTTP/1.0\r\n\r\n"))
        self.assertEqual(resp.status, 200)
        self.assertEqual(resp.header("Content-length"), "0")
        self.assertEqual(resp.body, want)
        self.assertTrue(want)

    def test_what_cannot_be_opened(self):
        # As an unprivileged user: a file it may not read is not found; a directory
        # it may enter but not read is still a directory, redirected and served.
        self.home.file("secret.html", "no", mode=0)
        self.home.file("open.html", "yes")
        self.home.file("locked/index.html", "inside")
        os.chmod(os.path.join(self.home.path, "locked"), 0o311)
        with Server(self.home.path, "/dev/null", ["-u", "65534:65534"]) as srv:
            self.assertRegex(srv.request(b"GET /secret.html HTTP/1.0\r\n\r\n"),
                             error_page(404, b"Not Found", b"The requested URL was not found"))
            self.assertEqual(srv.get("/open.html").body, b"yes")
            r = srv.get("/locked")
            self.assertEqual((r.status, r.header("Location")), (302, "/locked/"))
            self.assertEqual(srv.get("/locked/").body, b"inside")


if __name__ == "__main__":
    mbtest.main()
