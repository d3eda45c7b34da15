"""What the memory benchmarks share: a child process that measures one
operation's resident memory, and the parent's call of it.

A child program starts with `PRELUDE` (which makes these helpers
importable whatever interpreter runs it) and then, around the operation it
measures:

    settle(); base = status()[0]; reset_peak()
    ...operation...
    now, peak = status()     # peak - base: the operation's peak growth
    settle(); held = status()[0] - base

and prints one JSON object, which `run` returns (or {"error": ...} when the
child failed).
"""
from __future__ import annotations

import ctypes
import gc
import json
import os
import subprocess

HERE = os.path.dirname(os.path.abspath(__file__))

# Put first in a child program: the helpers below, from this file.
PRELUDE = (f"import sys; sys.path.insert(0, {HERE!r})\n"
           "from memory_probe import status, settle, reset_peak\n")

_libc = ctypes.CDLL("libc.so.6")


def status():
    """The process's resident memory now and its peak since the last
    reset_peak (VmRSS, VmHWM), in KiB."""
    with open("/proc/self/status") as f:
        fields = {l.split(":")[0]: int(l.split()[1]) for l in f if l.startswith(("VmHWM", "VmRSS"))}
    return fields["VmRSS"], fields["VmHWM"]


def settle():
    """Freed heap goes back to the system, so that resident memory is what
    is alive."""
    gc.collect()
    _libc.malloc_trim(0)


def reset_peak():
    """Restarts the peak (VmHWM) from the resident memory now."""
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")


def run(python, child, *args):
    """Runs `child` (a program that starts with PRELUDE) in a fresh
    process; its printed JSON, or {"error": the end of its stderr}."""
    done = subprocess.run([python, "-c", child, *map(str, args)], capture_output=True, text=True)
    if done.returncode != 0:
        return {"error": done.stderr.strip()[-300:]}
    return json.loads(done.stdout)


def growth(small, large):
    """The ratios of two runs' CPU time and peak memory growth (NaN where the
    smaller run measured nothing)."""
    def ratio(key):
        return large[key] / small[key] if small[key] > 0 else float("nan")
    return ratio("cpu"), ratio("peak_kib")
