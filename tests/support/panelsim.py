"""Runs front-panel programs on the display driver simulator and reads back what the
driver was sent (the trace) and what the panel shows (the state file)."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import mbtest

# The state file is read with the viewer's own parser.
sys.path.insert(0, os.path.join(mbtest.SOURCE, "tests", "panel", "sim"))
from lcdview import parse_state  # noqa: E402

SIM_LIB = os.environ.get("LCDSIM_LIB", os.path.join(mbtest.BUILD, "panel", "liblcdsim.so"))
# The sanitizer build needs its runtime first in the preload list.
PRELOAD_FIRST = os.environ.get("LCDSIM_PRELOAD_FIRST", "")


def preload():
    return ":".join(p for p in (PRELOAD_FIRST, SIM_LIB) if p)


def command(path, args):
    """The command line that starts path under the simulator.

    Natively the simulator comes through LD_PRELOAD in the environment. An ARM program
    runs under qemu-arm, which is itself a host program: LD_PRELOAD in its environment
    would make the host loader complain about the ARM library, so the variable is
    handed to the guest alone with -E."""
    if mbtest.TARGET == "arm":
        return ["qemu-arm", "-L", os.environ["QEMU_LD_PREFIX"], "-E", "LD_PRELOAD=" + preload(),
                path] + list(args)
    return [path] + list(args)


class Result:
    def __init__(self, proc, trace, state):
        self.returncode = proc.returncode
        self.stdout = proc.stdout
        self.stderr = proc.stderr
        self.trace = trace
        self.state = state

    def requests(self):
        """The decoded requests, without the open and close lines."""
        return [l for l in self.trace if l not in ("open", "close")]

    def rows(self):
        return self.state["rows"]


def run(path, args=(), width=16, height=4, caps=0, auxicons=1, fail="", open_errno="",
        env=None, **kw):
    """Runs path with args on a simulated display; returns a Result with the trace lines
    (decoded as UTF-8, undecodable bytes escaped) and the parsed state ({} when the
    driver was never reached; see lcdview.parse_state)."""
    if os.environ.get("MB_STATIC") == "1":
        raise unittest.SkipTest("static build: the simulator cannot be preloaded into a static program")
    tmp = tempfile.mkdtemp(prefix="panelsim-")
    try:
        trace_path = os.path.join(tmp, "trace")
        state_path = os.path.join(tmp, "state")
        e = dict(os.environ)
        e.update(LCDSIM_WIDTH=str(width), LCDSIM_HEIGHT=str(height), LCDSIM_CAPS=str(caps),
                 LCDSIM_AUXICONS=str(auxicons), LCDSIM_FAIL=fail, LCDSIM_OPEN=open_errno,
                 LCDSIM_TRACE=trace_path, LCDSIM_STATE=state_path)
        if mbtest.TARGET != "arm":
            e["LD_PRELOAD"] = preload()
        if env:
            e.update(env)
        kw.setdefault("stdout", subprocess.PIPE)
        kw.setdefault("stderr", subprocess.PIPE)
        if "input" not in kw:
            kw.setdefault("stdin", subprocess.DEVNULL)
        kw.setdefault("timeout", 60)
        proc = subprocess.run(command(path, args), env=e, **kw)
        trace = []
        if os.path.exists(trace_path):
            with open(trace_path, "rb") as f:
                trace = f.read().decode("utf-8", "backslashreplace").splitlines()
        state = {}
        if os.path.exists(state_path):
            with open(state_path) as f:
                state = parse_state(f.read())
        return Result(proc, trace, state)
    finally:
        shutil.rmtree(tmp)
