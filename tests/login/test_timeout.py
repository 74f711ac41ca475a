"""The login applet's 60-second limit on the whole authentication, met at the
password prompt on a real pseudo-terminal: the time-out text, exit status 0, and
the terminal's modes put back (echo on again) before the text is written."""

import time
import unittest

import mbtest
import nsfix
from logintest import LIMIT, Accounts, Session

SKIP = nsfix.unavailable()
# "\r\nLogin timed out after 60 seconds\r\n" as the terminal shows it: each line
# feed written as a carriage return and a line feed.
TEXT = b"\r\r\nLogin timed out after 60 seconds\r\r\n"


@unittest.skipIf(SKIP, SKIP)
class Timeout(unittest.TestCase):
    def test_timeout_at_the_password_prompt(self):
        accounts = Accounts()
        self.addCleanup(accounts.cleanup)
        etc = accounts.etc()
        self.addCleanup(etc.cleanup)
        start = time.monotonic()
        s = Session(accounts, etc, ["alice"])
        self.addCleanup(s.close)
        s.expect(b"Password: ")
        s.wait_echo_off()
        shown = s.expect(TEXT, limit=60 + LIMIT)
        # Echo is on again by the time the text is there.
        self.assertTrue(s.echo())
        self.assertGreaterEqual(time.monotonic() - start, 59)
        self.assertEqual(shown, TEXT)
        self.assertEqual(s.finish(), (0, b""))
        self.assertTrue(s.echo())


if __name__ == "__main__":
    mbtest.main()
