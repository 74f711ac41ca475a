"""The telnetd parts of the soak run: sessions in waves, and hostile clients while
an idle session's echo round trip is timed."""

import os
import random
import socket
import statistics
import threading
import time

import telnettest
from soaklib import percentile, wait_until, zombies
from telnettest import Server


def settled(srv, fds):
    return not srv.children() and srv.fds() == fds


def waves(report):
    srv = Server(issue="/nonexistent")
    try:
        fds = srv.fds()
        opened = failed = 0
        for _ in range(10):
            clients = []
            for _ in range(100):
                c = srv.connect()
                clients.append(c)
            for i, c in enumerate(clients):
                try:
                    c.start_probe()
                    opened += 1
                    # Half end by the client's close, half by the login program's end.
                    if i % 2:
                        c.command("exit")
                        if not c.closed():
                            failed += 1
                except (AssertionError, OSError):
                    failed += 1
                c.close()
        back = wait_until(lambda: settled(srv, fds), 60)
        report.add("telnetd", "1000 sessions opened and closed in 10 waves",
                   "%d opened, %d failed; %d descriptors (%d before), %d children, %d zombies" % (
                       opened, failed, srv.fds(), fds, len(srv.children()), len(zombies(srv.proc.pid))),
                   opened == 1000 and not failed and back)
    finally:
        srv.stop()


def hostile(report):
    srv = Server(issue="/nonexistent")
    try:
        fds = srv.fds()
        echo = srv.connect()
        echo.start_probe()
        echo.command("echo")
        time.sleep(0.2)
        stop = threading.Event()
        rtts = []
        lost = []

        def measure():
            # One byte out, the same byte back; the idle session must stay quick.
            while not stop.is_set():
                start = time.monotonic()
                try:
                    echo.send(b"e")
                    echo.expect(b"e", 30)
                except (AssertionError, OSError) as e:
                    lost.append(repr(e))
                    return
                rtts.append(time.monotonic() - start)
                time.sleep(0.02)

        meter = threading.Thread(target=measure)
        meter.start()
        outcomes = {}

        # Clients that stop reading while their login program floods them.
        stuck = []
        for _ in range(20):
            c = srv.connect()
            c.start_probe()
            c.command("flood 100000000")
            stuck.append(c)
        # Clients that vanish in the middle of a command line.
        vanished = 0
        for _ in range(100):
            c = srv.connect()
            c.start_probe()
            c.send(b"repo")
            c.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\1\0\0\0\0\0\0\0")
            c.close()
            vanished += 1
        outcomes["vanished"] = vanished
        # Clients that send 10 MB of random bytes, commands and all.
        rng = random.Random(16)
        noise = bytes(rng.getrandbits(8) for _ in range(1 << 16))
        sent = []
        errors = []

        def drain(c):
            try:
                while c.sock.recv(1 << 16):
                    pass
            except OSError:
                pass

        def flood_client():
            c = srv.connect()
            # The login program reads in raw mode, so that every byte the filter lets
            # through is data (in the terminal's normal mode a random ^C ends it).
            c.start_probe()
            c.command("sink 1000000000")
            c.expect(b"READY\r\n")
            # What the terminal echoes is read, so only the input side is pressed.
            reader = threading.Thread(target=drain, args=(c,))
            reader.start()
            total = 0
            try:
                c.sock.settimeout(120)
                while total < 10 << 20:
                    c.sock.sendall(noise)
                    total += len(noise)
            except OSError as e:
                errors.append(repr(e))
            sent.append(total)
            c.sock.shutdown(socket.SHUT_WR)
            reader.join(120)
            c.close()

        floods = [threading.Thread(target=flood_client) for _ in range(4)]
        for t in floods:
            t.start()
        for t in floods:
            t.join()
        time.sleep(1)
        for c in stuck:
            c.close()
        stop.set()
        meter.join()
        echo.close()
        back = wait_until(lambda: settled(srv, fds), 60)
        alive = srv.proc.poll() is None
        report.add("telnetd", "20 clients that stop reading, 100 that vanish mid-command, "
                   "4 sending 10 MB of random bytes",
                   "%s MB sent by the random clients; server %s%s" % (
                       "/".join(str(s >> 20) for s in sent), "running" if alive else "gone",
                       "; " + errors[0] if errors else ""),
                   alive and len(sent) == 4 and all(s >= 10 << 20 for s in sent))
        report.add("telnetd", "idle session's echo round trip meanwhile",
                   "%d round trips, median %.2f ms, p99 %.2f ms%s" % (
                       len(rtts), 1000 * statistics.median(rtts) if rtts else 0,
                       1000 * percentile(rtts, 99), ", lost: " + lost[0] if lost else ""),
                   rtts and not lost)
        report.add("telnetd", "server after the hostile clients",
                   "%d descriptors (%d before), %d children, %d zombies" % (
                       srv.fds(), fds, len(srv.children()), len(zombies(srv.proc.pid))),
                   back)
    finally:
        srv.stop()
