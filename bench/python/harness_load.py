"""The load as the peer harness runs it: a fresh process per run, the dataset
from the harness's own generator (Zipf-skewed sources over a shuffled order)
read from a pickle as the harness's worker reads it, one statement per
100,000 rows, and each batch's dicts built just before its statement.

Where the dataset comes from matters: a process that generated it itself
keeps tens of megabytes of the generator's freed objects, which the batches'
dicts then reuse, while a process that only unpickled it maps and faults
fresh memory for every batch (building 1,000,000 relationship dicts takes
about half again as long). `--generate` builds it in each child instead. Reports, per phase, wall time, the time spent building dicts and
in execute (with the `del` of the batch's list that follows it), the calling
thread's CPU time and minor page faults in execute, its CPU time in the `del`,
and minor page faults and kernel time of the whole process. On a busy machine the wall times move with
the other load; the CPU times move less.

    python bench/python/harness_load.py [--runs 5] [--scale medium]
        [--python /path/to/python]   # another build's interpreter, for before/after
        [--gc-off]                    # the collector off during the load
        [--generate]                  # the dataset generated in each child, not unpickled

Each run is a child process (so each starts with a fresh heap); the parent
prints one line per run and the medians. Before each run it also prints what
the machine is like at that moment: the cost of writing one fresh page (32 MiB
of new anonymous memory, one byte a page) and, after the run, the time the
hypervisor took from this guest's processors during it (steal). On a virtual
machine a fresh page can cost 20-40 times its usual price for minutes while
the guest's memory grows by gigabytes (another program's large load, say):
the host is backing new memory then. A load run in that state says little
about the engine; compare runs whose fresh-page cost is alike.
"""
from __future__ import annotations

import argparse, json, mmap, os, pickle, statistics, subprocess, sys, tempfile, time

CHILD = r"""
import gc, json, pickle, resource, sys, time
sys.path.insert(0, "/work/shared/bench")
import peers
from zelk_python import _native as z
n, m, gc_off, source = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3] == "1", sys.argv[4]
if source == "-":
    ds = peers.generate(n, m, 42)
else:
    with open(source, "rb") as f:
        ds = pickle.load(f)
db = z.Database()
db.execute("CREATE INDEX FOR (n:Person) ON (n.id)")
C = peers.CYPHER
B = 100_000
def ru():
    r = resource.getrusage(resource.RUSAGE_SELF)
    return r.ru_minflt, r.ru_stime, r.ru_utime
def own_faults():  # minor faults of the calling thread alone
    s = open("/proc/thread-self/stat").read()
    return int(s[s.rindex(")") + 2:].split()[7])
gc.collect()
if gc_off:
    gc.disable()
out = {}
for phase, count, make, text in (("persons", n, ds.person_rows, C["create_persons"]),
                                 ("knows", m, ds.rel_rows, C["create_knows"])):
    f0, t0, build, exe, exe_cpu, exe_faults, del_cpu = ru(), time.perf_counter(), 0.0, 0.0, 0.0, 0, 0.0
    for lo in range(0, count, B):
        a = time.perf_counter()
        rows = make(lo, min(lo + B, count))
        b = time.perf_counter()
        tb, fb = time.thread_time(), own_faults()
        db.execute(text, {"rows": rows})
        td = time.thread_time()
        exe_cpu += td - tb
        exe_faults += own_faults() - fb
        del rows
        del_cpu += time.thread_time() - td
        c = time.perf_counter()
        build += b - a
        exe += c - b
    f1 = ru()
    out[phase] = {"wall": time.perf_counter() - t0, "build": build, "exec": exe, "exec_cpu": exe_cpu, "del_cpu": del_cpu,
                  "exec_faults": exe_faults, "faults": f1[0] - f0[0], "sys": f1[1] - f0[1], "user": f1[2] - f0[2]}
print(json.dumps(out))
"""

SCALES = {"small": (10_000, 100_000), "medium": (100_000, 1_000_000), "large": (1_000_000, 10_000_000)}


def fresh_page_us(size=32 << 20):
    """Microseconds to write one byte to each page of newly mapped memory."""
    page = mmap.PAGESIZE
    buf = mmap.mmap(-1, size)
    t = time.perf_counter()
    for at in range(0, size, page):
        buf[at] = 1
    spent = time.perf_counter() - t
    buf.close()
    return spent / (size // page) * 1e6


def steal_seconds():
    """Processor time the hypervisor took from this guest, all processors, in seconds (0 where unknown)."""
    try:
        with open("/proc/stat") as f:
            fields = f.readline().split()
        return int(fields[8]) / os.sysconf("SC_CLK_TCK")
    except (OSError, IndexError, ValueError):
        return 0.0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--scale", choices=SCALES, default="medium")
    ap.add_argument("--python", default=sys.executable)
    ap.add_argument("--gc-off", action="store_true")
    ap.add_argument("--generate", action="store_true")
    args = ap.parse_args()
    n, m = SCALES[args.scale]
    source = "-"
    if not args.generate:
        sys.path.insert(0, "/work/shared/bench")
        import peers
        fd, source = tempfile.mkstemp(suffix=".pickle")
        with os.fdopen(fd, "wb") as f:
            pickle.dump(peers.generate(n, m, 42), f)
    runs = []
    try:
        for _ in range(args.runs):
            page_us, steal0 = fresh_page_us(), steal_seconds()
            res = subprocess.run([args.python, "-c", CHILD, str(n), str(m), "1" if args.gc_off else "0", source],
                                 check=True, capture_output=True, text=True)
            runs.append(json.loads(res.stdout.strip().splitlines()[-1]))
            print(f"machine: fresh page {page_us:.1f} us before the run, steal {steal_seconds() - steal0:.1f} s "
                  f"during it", flush=True)
            report(runs[-1], n, m)
    finally:
        if source != "-":
            os.unlink(source)
    summary(runs, n, m)

def report(r, n, m):
    p, k = r["persons"], r["knows"]
    total = p["wall"] + k["wall"]
    print(f"persons {p['wall']:.3f}s (exec {p['exec']:.3f}, cpu {p['exec_cpu']:.3f}, faults {p['faults']} "
          f"[calling thread in exec {p['exec_faults']}], sys {p['sys']:.3f})  "
          f"KNOWS {k['wall']:.3f}s (build {k['build']:.3f}, exec {k['exec']:.3f}, cpu {k['exec_cpu']:.3f}, "
          f"del cpu {k['del_cpu']:.3f}, "
          f"faults {k['faults']} [{k['exec_faults']}], sys {k['sys']:.3f})  {(n + m) / total / 1e6:.3f}M rec/s",
          flush=True)

def summary(runs, n, m):
    med = lambda ph, f: statistics.median(r[ph][f] for r in runs)
    total = med("persons", "wall") + med("knows", "wall")
    print(f"median: persons {med('persons', 'wall'):.3f}s exec {med('persons', 'exec'):.3f} "
          f"cpu {med('persons', 'exec_cpu'):.3f}; "
          f"KNOWS {med('knows', 'wall'):.3f}s exec {med('knows', 'exec'):.3f} cpu {med('knows', 'exec_cpu'):.3f} "
          f"del cpu {med('knows', 'del_cpu'):.3f} "
          f"build {med('knows', 'build'):.3f}; "
          f"{(n + m) / total / 1e6:.3f}M rec/s")


if __name__ == "__main__":
    main()
