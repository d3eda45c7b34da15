"""Reader threads checking that a count, read call after call while a
writer adds to the graph, only grows: for tests of reads beside writes."""

import threading


def start_readers(read_count, start, added, calls, threads=3):
    """Starts `threads` threads, each calling `read_count()` `calls` times.
    A count below the one before it or above `start + added`, and any
    exception, go into the returned failures list. Returns the started
    threads and that list; the caller joins the threads."""
    failures = []

    def read():
        try:
            last = start
            for _ in range(calls):
                c = read_count()
                if not last <= c <= start + added:
                    failures.append((last, c))
                last = c
        except Exception as e:  # reported through failures
            failures.append(repr(e))

    readers = [threading.Thread(target=read) for _ in range(threads)]
    for t in readers:
        t.start()
    return readers, failures
