"""The bytes of database containers, written by hand for tests that damage
them: the header and log frames stored as they are."""

import struct
import zlib

CONTAINER_HEADER = b"ZELKDB2\x00" + struct.pack("<II", 1, 0) + bytes(16)


def log_frame(name, body):
    """A log frame of a database container, its body stored uncompressed."""
    name = name.encode()
    header = b"ZELKFRM\x00" + struct.pack("<BBBBHHQQI", 1, 0, 0, 0, len(name), 0, len(body), len(body),
                                          zlib.crc32(name + body)) + bytes(12)
    return header + name + body


def container_of(log, names):
    """A container holding the segments `names` of the log directory `log`."""
    return CONTAINER_HEADER + b"".join(log_frame(n, (log / n).read_bytes()) for n in names)
