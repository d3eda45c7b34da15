"""The instructions a child process executes, all its threads, counted by
callgrind: what the per-row instruction benchmarks compare between builds
(steadier than time on shared machines)."""
from __future__ import annotations

import subprocess


def instructions(command):
    """The instructions of running `command` (a list: the interpreter and
    its arguments) under callgrind; RuntimeError when it fails."""
    done = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null", *command],
                          capture_output=True, text=True)
    if done.returncode != 0:
        raise RuntimeError(done.stderr.strip()[-300:])
    for line in done.stderr.splitlines():
        if "Collected :" in line:
            return int(line.split(":")[-1])
    raise RuntimeError("callgrind printed no instruction count")
