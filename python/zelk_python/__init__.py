"""Embedded property-graph database engine."""

from zelk_python._native import (  # noqa: F401
    InvalidParamsError,
    ZelkError,
    ZelkQueryError,
    __version__,
)

__all__ = ["ZelkError", "ZelkQueryError", "InvalidParamsError", "__version__"]
