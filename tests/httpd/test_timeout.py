"""The 60-second limits on a client: a request that does not come, header lines
that stop or trickle, and a POST body that never arrives. This one test waits the
whole minute, for all of them at once, so the other tests never do."""

import os
import select
import socket
import time
import unittest

import mbtest
from cgitest import shell_script
from httptest import Home, Server, SLOW, error_page, running, wait_for

LIMIT = 60
# A line every few seconds: each would have restarted a per-line alarm.
TRICKLE_EVERY = 10
# The trickling client ends its request when the server has not answered by then.
TRICKLE_UNTIL = 100


class Timeout(unittest.TestCase):
    def test_clients_that_stall(self):
        home = Home()
        self.addCleanup(home.cleanup)
        home.file("index.html", "x")
        pidfile = os.path.join(home.path, "cgi-bin", "reader.pid")
        shell_script(home, "cgi-bin/reader", 'echo $$ > "$SCRIPT_FILENAME.pid"\ncat >/dev/null\n'
                     "printf 'Content-type: text/plain\\r\\n\\r\\nread'\n")
        with Server(home.path, "/dev/null") as srv:
            def connect(first=b""):
                s = socket.create_connection(("127.0.0.1", srv.port))
                self.addCleanup(s.close)
                s.sendall(first)
                return s

            # Sends nothing at all.
            silent = connect()
            # Stops in the middle of its header lines.
            partial = connect(b"GET / HTTP/1.0\r\nUser-Agent: x\r\nRef")
            # Keeps sending header lines: the limit is for the whole block.
            trickle = connect(b"GET / HTTP/1.0\r\n")
            # Its header block is complete, its body never comes.
            body = connect(b"POST /cgi-bin/reader HTTP/1.0\r\nContent-length: 5\r\n\r\n")
            start = time.monotonic()
            got = {s: b"" for s in (silent, partial, trickle, body)}
            ended = {}
            next_line = start + TRICKLE_EVERY
            deadline = start + 150 * SLOW
            while len(ended) < len(got) and time.monotonic() < deadline:
                now = time.monotonic()
                if trickle not in ended and now >= next_line:
                    if now - start < TRICKLE_UNTIL:
                        trickle.sendall(b"X-Line: %d\r\n" % int(now - start))
                    else:
                        trickle.sendall(b"\r\n")
                    next_line += TRICKLE_EVERY
                waiting = [s for s in got if s not in ended]
                ready, _, _ = select.select(waiting, [], [], max(0.0, next_line - now))
                for s in ready:
                    try:
                        data = s.recv(65536)
                    except ConnectionResetError:
                        data = b""
                    if data:
                        got[s] += data
                    else:
                        ended[s] = time.monotonic() - start

        page = error_page(408, b"Request Timeout", b"No request appeared within 60 seconds")
        for s in (silent, partial, trickle):
            self.assertRegex(got[s], page)
        self.assertEqual(got[body], b"")
        for s in got:
            self.assertIn(s, ended)
            self.assertGreaterEqual(ended[s], LIMIT - 5)
        # The trickling client was cut off at the limit, not when it stopped.
        self.assertLess(ended[trickle], TRICKLE_UNTIL)
        # The relay's end closed the script's input; it ended.
        with open(pidfile) as f:
            script = int(f.read())
        self.assertTrue(wait_for(lambda: not running(script)))


if __name__ == "__main__":
    mbtest.main()
