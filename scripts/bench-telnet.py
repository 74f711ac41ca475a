#!/usr/bin/env python3
"""Client side of the telnet benchmark (scripts/bench-telnet.sh): measures one
server on 127.0.0.1:PORT whose login program is the login probe, and prints one
line of figures:

  start_median_ms start_p99_ms out1_MBs out8_MBs in_MBs echo_median_us echo_p99_us pss_kB

The client answers option requests as a plain telnet client does: it agrees to
suppress go-ahead, to the server's echo, and to report window size and terminal
type; everything else is refused."""

import os
import selectors
import socket
import statistics
import sys
import time

IAC, DONT, DO, WONT, WILL, SB, SE = 255, 254, 253, 252, 251, 250, 240
ECHO, SGA, TTYPE, NAWS = 1, 3, 24, 31


class Conn:
    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port))
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.state = 0
        self.cmd = 0
        self.sub = bytearray()
        self.data = bytearray()

    def _reply(self, *b):
        self.sock.sendall(bytes(b))

    def _option(self, cmd, opt):
        if cmd == DO:
            if opt == NAWS:
                self._reply(IAC, WILL, NAWS, IAC, SB, NAWS, 0, 80, 0, 24, IAC, SE)
            elif opt in (SGA, TTYPE):
                self._reply(IAC, WILL, opt)
            else:
                self._reply(IAC, WONT, opt)
        elif cmd == WILL:
            self._reply(IAC, DO if opt in (ECHO, SGA) else DONT, opt)

    def feed(self, chunk):
        """Takes received bytes, answers commands and keeps the data."""
        at = 0
        while at < len(chunk):
            if self.state == 0:
                # Plain data in one piece: the byte loop below would be the
                # bottleneck of the throughput runs.
                end = chunk.find(b"\xff", at)
                if end < 0:
                    self.data += chunk[at:]
                    return
                self.data += chunk[at:end]
                at = end
            b = chunk[at]
            at += 1
            if self.state == 0:
                if b == IAC:
                    self.state = 1
                else:
                    self.data.append(b)
            elif self.state == 1:
                if b == IAC:
                    self.data.append(b)
                    self.state = 0
                elif b in (DO, DONT, WILL, WONT):
                    self.cmd, self.state = b, 2
                elif b == SB:
                    self.sub, self.state = bytearray(), 3
                else:
                    self.state = 0
            elif self.state == 2:
                self._option(self.cmd, b)
                self.state = 0
            elif self.state == 3:
                if b == IAC:
                    self.state = 4
                else:
                    self.sub.append(b)
            elif self.state == 4:
                if b == SE:
                    if self.sub[:2] == bytes([TTYPE, 1]):
                        self._reply(IAC, SB, TTYPE, 0, *b"XTERM", IAC, SE)
                    self.state = 0
                else:
                    self.sub.append(b)
                    self.state = 3

    def recv(self):
        chunk = self.sock.recv(262144)
        if not chunk:
            raise RuntimeError("connection closed; got %r" % bytes(self.data[-200:]))
        self.feed(chunk)
        return len(chunk)

    def until(self, text):
        while text not in self.data:
            self.recv()
        at = self.data.index(text) + len(text)
        del self.data[:at]

    def command(self, line):
        self.sock.sendall(line.encode() + b"\r\n")

    def close(self):
        self.sock.close()


def percentile(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(len(values) * p / 100))]


def start_latency(port, count):
    times = []
    for _ in range(count):
        t0 = time.perf_counter()
        c = Conn(port)
        c.until(b"PROBE")
        times.append(time.perf_counter() - t0)
        c.close()
    return statistics.median(times) * 1000, percentile(times, 99) * 1000


def bulk_out(port, sessions, size):
    """MB/s of flood output over the sessions together. Past the negotiation the
    bytes are only counted, so that the client's own work stays small."""
    conns = []
    for _ in range(sessions):
        c = Conn(port)
        c.until(b"PROBE")
        c.until(b"\n")
        conns.append(c)
    sel = selectors.DefaultSelector()
    buf = bytearray(1 << 20)
    tails = {}
    t0 = time.perf_counter()
    for c in conns:
        c.command("flood %d" % size)
        sel.register(c.sock, selectors.EVENT_READ, c)
        tails[c] = b""
    while tails:
        for key, _ in sel.select():
            c = key.data
            n = c.sock.recv_into(buf)
            if n == 0:
                raise RuntimeError("connection closed during the flood")
            tail = tails[c] + bytes(buf[max(0, n - 16):n])
            if b"FLOOD DONE" in tail:
                sel.unregister(c.sock)
                del tails[c]
            else:
                tails[c] = tail[-16:]
    seconds = time.perf_counter() - t0
    for c in conns:
        c.close()
    return sessions * size / seconds / 1e6


def bulk_in(port, size):
    c = Conn(port)
    c.until(b"PROBE")
    c.until(b"\n")
    c.command("sink %d" % size)
    c.until(b"READY")
    block = bytes(32 + i % 95 for i in range(65536))
    t0 = time.perf_counter()
    sent = 0
    while sent < size:
        n = min(len(block), size - sent)
        c.sock.sendall(block[:n])
        sent += n
    c.until(b"SINK %d" % size)
    seconds = time.perf_counter() - t0
    c.close()
    return size / seconds / 1e6


def echo_round_trip(port, count):
    c = Conn(port)
    c.until(b"PROBE")
    c.until(b"\n")
    c.command("echo")
    c.until(b"READY\r\n")
    times = []
    for i in range(count):
        b = bytes([97 + i % 26])
        t0 = time.perf_counter()
        c.sock.sendall(b)
        while b not in c.data:
            c.recv()
        times.append(time.perf_counter() - t0)
        c.data.clear()
    c.close()
    return statistics.median(times) * 1e6, percentile(times, 99) * 1e6


def descendants(pid):
    out = []
    try:
        with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
            kids = [int(p) for p in f.read().split()]
    except FileNotFoundError:
        return out
    for k in kids:
        out.append(k)
        out += descendants(k)
    return out


def pss_kb(pid):
    try:
        with open("/proc/%d/smaps_rollup" % pid) as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except (FileNotFoundError, ProcessLookupError):
        pass
    return 0


def memory(port, sessions, root_pid, include_root, probe):
    """PSS summed over the server's processes with sessions open, probes left out."""
    conns = []
    for _ in range(sessions):
        c = Conn(port)
        c.until(b"PROBE")
        conns.append(c)
    procs = ([root_pid] if include_root else []) + descendants(root_pid)
    total = 0
    for p in procs:
        try:
            if os.readlink("/proc/%d/exe" % p) == probe:
                continue
        except OSError:
            continue
        total += pss_kb(p)
    for c in conns:
        c.close()
    return total


def main():
    port, root_pid, include_root, probe = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3] == "1", sys.argv[4]
    n_start = int(os.environ.get("N_START", "200"))
    out_size = int(os.environ.get("OUT_MB", "64")) * 1000000
    in_size = int(os.environ.get("IN_MB", "16")) * 1000000
    n_echo = int(os.environ.get("N_ECHO", "2000"))
    n_mem = int(os.environ.get("N_MEM", "500"))
    s_med, s_p99 = start_latency(port, n_start)
    out1 = bulk_out(port, 1, out_size)
    out8 = bulk_out(port, 8, out_size // 8)
    inp = bulk_in(port, in_size)
    e_med, e_p99 = echo_round_trip(port, n_echo)
    time.sleep(1)  # let the closed sessions of the runs above end
    mem = memory(port, n_mem, root_pid, include_root, probe)
    print("%.2f %.2f %.0f %.0f %.1f %.0f %.0f %d" % (s_med, s_p99, out1, out8, inp, e_med, e_p99, mem))


if __name__ == "__main__":
    main()
