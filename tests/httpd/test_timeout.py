"""The 60-second request time-out: a client that stops sending gets 408. This one
test waits the whole minute, so the other tests never do."""

import socket
import time
import unittest

import mbtest
from httptest import Home, Server, SLOW, error_page, read_all


class Timeout(unittest.TestCase):
    def test_silent_client_gets_408(self):
        home = Home()
        self.addCleanup(home.cleanup)
        home.file("index.html", "x")
        with Server(home.path, "/dev/null") as srv:
            silent = socket.create_connection(("127.0.0.1", srv.port))
            # The second client stops in the middle of its header lines: the alarm
            # is restarted for every line, and still fires.
            partial = socket.create_connection(("127.0.0.1", srv.port))
            partial.sendall(b"GET / HTTP/1.0\r\nUser-Agent: x\r\nRef")
            start = time.monotonic()
            got = []
            for s in (silent, partial):
                s.settimeout(120 * SLOW)
                got.append(read_all(s))
                s.close()
            waited = time.monotonic() - start
        page = error_page(408, b"Request Timeout", b"No request appeared within 60 seconds")
        for data in got:
            self.assertRegex(data, page)
        self.assertGreaterEqual(waited, 55)


if __name__ == "__main__":
    mbtest.main()
