import pytest

from zelk_python import _native


@pytest.fixture
def db():
    database = _native.Database()
    yield database
    database.close()


def one(db, query, params=None):
    """The single value of a one-row, one-column result."""
    result = db.execute(query, params)
    assert len(result["rows"]) == 1, result
    (value,) = result["rows"][0].values()
    return value
