import pytest

import zelk_python._native as m


def test_version_and_attribute_order():
    assert m.__version__ == "0.24.0"
    names = [n for n in vars(m) if not n.startswith("__") or n == "__version__"]
    assert names == [
        "Database",
        "QueryStream",
        "OpeningStream",
        "ZelkError",
        "ZelkQueryError",
        "InvalidParamsError",
        "__version__",
    ]


def test_module_docstring():
    assert m.__doc__ == (
        "Native extension module. The pure-Python layer in `zelk_python`\n"
        "re-exports `Database`, the stream classes and the exceptions."
    )


@pytest.mark.parametrize(
    "cls, base, doc",
    [
        (
            m.ZelkError,
            Exception,
            "Base class for Zelk engine errors. A failed statement's message starts with a stable `ZELK_*` code.",
        ),
        (
            m.ZelkQueryError,
            m.ZelkError,
            "Parse / analyze / execute / IO failure. A failed statement's message starts with a precise `ZELK_*` code; a failed open gives the reason alone.",
        ),
        (
            m.InvalidParamsError,
            m.ZelkError,
            "A parameter or option value could not be mapped to a Zelk value, or an option key is unknown. The message names the value or key; it carries no code.",
        ),
    ],
)
def test_exception_classes(cls, base, doc):
    assert cls.__module__ == "zelk_python"
    assert cls.__bases__ == (base,)
    assert cls.__doc__ == doc
    assert issubclass(cls, Exception)


def test_exception_names_and_catching():
    assert m.ZelkError.__qualname__ == "ZelkError"
    assert m.ZelkQueryError.__name__ == "ZelkQueryError"
    with pytest.raises(m.ZelkError):
        raise m.InvalidParamsError("bad")


def test_package_reexports():
    import zelk_python

    assert zelk_python.ZelkError is m.ZelkError
    assert zelk_python.__version__ == "0.24.0"


# The module's hottest per-thread counters use the initial-exec model, so
# the C library places its whole thread-local block in the static space it
# keeps spare for libraries loaded after start-up: 1,664 bytes with glibc,
# shared by every such library the process loads. Past that the module no
# longer imports ("cannot allocate memory in static TLS block"), and close to
# it another library's block may no longer fit beside it. A per-thread
# object of more than a few words belongs behind util::PerThread.
TLS_BUDGET = 1024


def thread_local_block_bytes(path):
    """The size in memory of the PT_TLS segment of a 64-bit ELF file (0
    when it has none)."""
    import struct

    with open(path, "rb") as f:
        data = f.read(64)
        assert data[:4] == b"\x7fELF" and data[4] == 2, path
        (phoff,) = struct.unpack_from("<Q", data, 32)
        phentsize, phnum = struct.unpack_from("<HH", data, 54)
        f.seek(phoff)
        headers = f.read(phentsize * phnum)
    for i in range(phnum):
        (p_type,) = struct.unpack_from("<I", headers, i * phentsize)
        if p_type == 7:  # PT_TLS
            (memsz,) = struct.unpack_from("<Q", headers, i * phentsize + 40)
            return memsz
    return 0


def test_the_thread_local_block_stays_small():
    size = thread_local_block_bytes(m.__file__)
    assert 0 < size <= TLS_BUDGET, (
        f"the module's thread-local block is {size} bytes, above its budget of {TLS_BUDGET}: "
        "hold large per-thread objects behind util::PerThread")
