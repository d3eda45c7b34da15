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
