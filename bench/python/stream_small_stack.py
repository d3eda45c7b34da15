#!/usr/bin/env python3
"""A reading stream pulled from a thread with a default stack and from one
with a small stack (256 KiB by default), side by side.

  python3 bench/python/stream_small_stack.py                  # 100,000 rows
  python3 bench/python/stream_small_stack.py --rows 400000 --stack 262144

On a small stack a pull cannot run on the calling thread: the rows are
pulled on a helper thread with room, many in one hop, so the cost per row
should stay near the default thread's. Prints, for each thread, the best of
--rounds rounds: wall seconds and CPU seconds of the whole process (the
helper's work included), then the small stack's ratios to the default's.

--calls also times single calls on each thread (microseconds per call, best
round): a one-row read, a one-node CREATE and a five-row stream taken whole.
Each call on a small stack hands its engine work to a helper once.

For instruction counts (steadier than time on a shared machine), run one
thread's rounds alone under callgrind, with this build and another:

  valgrind --tool=callgrind --instr-atstart=no python3 stream_small_stack.py \\
      --only default --rounds 1 --instrument
"""

import argparse
import subprocess
import threading
import time

from zelk_python import Database

QUERY = "MATCH (p:P) RETURN p.id AS id"


def callgrind(on):
    subprocess.run(["callgrind_control", "--instr=" + ("on" if on else "off")], check=False,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def on_thread(stack, work):
    """Runs work() on a new thread with `stack` bytes (0: the default);
    answers its result."""
    out = {}
    previous = threading.stack_size(stack)
    try:
        thread = threading.Thread(target=lambda: out.setdefault("value", work()))
        thread.start()
        thread.join()
    finally:
        threading.stack_size(previous)
    return out["value"]


def timed(work):
    wall, cpu = time.perf_counter(), time.process_time()
    work()
    return time.perf_counter() - wall, time.process_time() - cpu


def read_all(db, rows, instrument):
    def work():
        if instrument:
            callgrind(True)
        n = 0
        for _ in db.stream(QUERY):
            n += 1
        if instrument:
            callgrind(False)
        assert n == rows, n

    return work


def single_calls(db, calls):
    def one_row():
        for i in range(calls):
            db.execute("MATCH (p:P {id: $id}) RETURN p.id AS id", {"id": i % 1000 + 1})

    def create():
        for _ in range(calls):
            db.execute("CREATE (:C)")

    def five_rows():
        for _ in range(calls):
            list(db.stream("UNWIND range(1, 5) AS i RETURN i"))

    return {"one-row read": one_row, "one-node CREATE": create, "five-row stream": five_rows}


def best(stack, work, rounds):
    return min((on_thread(stack, lambda: timed(work)) for _ in range(rounds)), key=lambda t: t[0])


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--rows", type=int, default=100_000)
    parser.add_argument("--stack", type=int, default=256 * 1024, help="the small stack, in bytes")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--only", choices=["default", "small"], help="run one thread's rounds alone")
    parser.add_argument("--instrument", action="store_true", help="callgrind counts the streams' pulls only")
    parser.add_argument("--calls", type=int, default=0, help="also time this many single calls of each kind")
    args = parser.parse_args()

    db = Database()
    db.execute("UNWIND range(1, $n) AS i CREATE (:P {id: i})", {"n": args.rows})
    db.execute("CREATE INDEX FOR (p:P) ON (p.id)")
    threads = {"default": 0, "small": args.stack}
    if args.only:
        threads = {args.only: threads[args.only]}

    print(f"{args.rows} rows of {QUERY!r}, best of {args.rounds} rounds (wall s, process CPU s)")
    got = {}
    for name, stack in threads.items():
        wall, cpu = best(stack, read_all(db, args.rows, args.instrument), args.rounds)
        got[name] = (wall, cpu)
        label = "default stack" if stack == 0 else f"{stack // 1024} KiB stack"
        print(f"  {label:>15}: wall {wall:.4f}  cpu {cpu:.4f}  ({wall / args.rows * 1e6:.3f} us/row)")
    if len(got) == 2:
        (dw, dc), (sw, sc) = got["default"], got["small"]
        print(f"  small / default: wall {sw / dw:.2f}x  cpu {sc / dc:.2f}x")

    if args.calls:
        print(f"single calls, best of {args.rounds} rounds of {args.calls} (us per call)")
        for kind, work in single_calls(db, args.calls).items():
            figures = [best(stack, work, args.rounds)[0] / args.calls * 1e6 for stack in threads.values()]
            print(f"  {kind:>16}: " + "  ".join(f"{n} {f:.2f}" for n, f in zip(threads, figures)))


if __name__ == "__main__":
    main()
