"""Opening one test graph in each storage mode, and reading its log."""

from zelk_python._native import Database


def open_graph(kind, tmp_path, name):
    """A database named `name` under `tmp_path`: "wal" a write-ahead-logged
    directory, "file" a container file, anything else in memory."""
    if kind == "wal":
        return Database.open_wal(str(tmp_path / name))
    if kind == "file":
        return Database(name, {"database_dir": str(tmp_path)})
    return Database()


def log_bytes(path):
    """Every log segment of the directory at `path`, by file name."""
    return {f.name: f.read_bytes() for f in sorted(path.iterdir()) if f.suffix == ".wal"}
