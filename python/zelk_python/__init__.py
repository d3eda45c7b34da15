"""Embedded property-graph database engine."""

from zelk_python._native import (  # noqa: F401
    Database,
    InvalidParamsError,
    OpeningStream,
    QueryStream,
    ZelkError,
    ZelkQueryError,
    __version__,
)

__all__ = ["Database", "QueryStream", "OpeningStream",
           "ZelkError", "ZelkQueryError", "InvalidParamsError", "__version__"]
