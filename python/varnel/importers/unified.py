"""The unified data format: an electrode block, a data block, optional topography.

::

    50                  number of electrodes
    # x z               names of the electrode columns (x z, x y z, or x y in 2-D files)
    0    -0.98          one line per electrode
    ...
    358                 number of data
    # a b m n u i err k rhoa     names of the data columns
    2  5  3  4  9.05 ...         a b m n are 1-based electrode numbers, 0 = none (pole)
    ...
    0                   number of topography points, then x z lines (optional)

``#`` starts a comment; the comment line right before a block's first value line
names its columns. Data columns: a b m n and any of r (resistance), rhoa, err
(relative error), ip, valid (0 = skip the row), k (geometric factor), i, u.
The value imported is, in this order: r; u/i; rhoa/k (all resistances, type 1);
rhoa (type 0). In a file with ``x y`` and no z, y is the elevation (the 2-D
convention); with ``x y z`` and a varying y, the horizontal position is the distance
along the electrode list.
"""

from __future__ import annotations

from pathlib import Path

import numpy as np

from ._common import (Collected, ImportReport, check_named, choose_value, fail, is_number,
                      read_lines)

_DATA_COLUMNS = ("a", "b", "m", "n", "r", "rhoa", "err", "ip", "valid", "k", "i", "u")
_ELECTRODE_COLUMNS = ("x", "y", "z")


class _Blocks:
    """Value lines with their numbers and the comment lines (number, text) before each."""

    def __init__(self, path: Path, lines: list[str]):
        self.path = path
        self.items: list[tuple[int, list[str], list[tuple[int, str]]]] = []
        comments: list[tuple[int, str]] = []
        for i, raw in enumerate(lines):
            text, sep, rest = raw.partition("#")
            tokens = text.split()
            if tokens:
                self.items.append((i + 1, tokens, comments))
                comments = []
            elif sep and rest.strip():
                comments.append((i + 1, rest.strip()))
        self.pos = 0

    def at_end(self) -> bool:
        return self.pos >= len(self.items)

    def next(self, what: str) -> tuple[int, list[str], str | None]:
        if self.at_end():
            last = self.items[-1][0] if self.items else None
            fail(self.path, last, f"the file ends where {what} should follow")
        item = self.items[self.pos]
        self.pos += 1
        return item

    def count(self, what: str) -> tuple[int, int]:
        number, tokens, _ = self.next(what)
        try:
            value = float(tokens[0])
        except ValueError:
            fail(self.path, number, f"expected {what}, found {tokens[0]!r}")
        if len(tokens) != 1 or not value.is_integer() or value < 0:
            fail(self.path, number, f"expected {what} (one whole number), found "
                 f"{' '.join(tokens)!r}")
        return number, int(value)


def looks_like(lines: list[str]) -> bool:
    """An electrode count alone on the first value line, a count again later."""
    blocks = _Blocks(Path(), lines[:5000])
    if blocks.at_end():
        return False
    _, tokens, _ = blocks.items[0]
    return len(tokens) == 1 and tokens[0].isdigit()


def _names(path, comments: list[tuple[int, str]], key: str, allowed,
           what: str) -> tuple[int, list[str]] | None:
    """The column names of a block: the last comment before it that names ``key``."""
    for number, text in reversed(comments):
        names = [w.lower() for w in text.replace(",", " ").split()]
        if key not in names:
            continue
        for name in names:
            if name not in allowed:
                fail(path, number, f"unknown {what} column {name!r} (known: "
                     + " ".join(allowed) + ")")
        if len(set(names)) != len(names):
            fail(path, number, f"a {what} column is named twice: {text!r}")
        return number, names
    return None


def _numbers(path, number: int, tokens: list[str], count: int, what: str) -> list[float]:
    if len(tokens) < count:
        fail(path, number, f"truncated row: {len(tokens)} values, {what} needs {count}")
    if len(tokens) > count:
        fail(path, number, f"{len(tokens)} values where {what} has {count} columns")
    try:
        return [float(t) for t in tokens]
    except ValueError:
        bad = next(t for t in tokens if not is_number(t))
        fail(path, number, f"{bad!r} is not a number")


def read(path: Path) -> Collected:
    path = Path(path)
    blocks = _Blocks(path, read_lines(path))
    if blocks.at_end():
        fail(path, None, "the file is empty")
    number, nel = blocks.count("the number of electrodes")
    rep = ImportReport(path=path, format="unified")

    # Electrode block.
    coords = []
    names = None
    for k in range(nel):
        line, tokens, comment = blocks.next(f"electrode {k + 1} of {nel}")
        if k == 0:
            found = _names(path, comment, "x", _ELECTRODE_COLUMNS, "electrode")
            names = found[1] if found else None
            if names is None:
                if len(tokens) > 3:
                    fail(path, line, f"{len(tokens)} values for an electrode: not the "
                         "electrode block of a unified data file")
                names = {1: ["x"], 2: ["x", "z"], 3: ["x", "y", "z"]}[len(tokens)]
                rep.notes.append("electrode columns not named: taken as " + " ".join(names))
        coords.append(_numbers(path, line, tokens, len(names), "the electrode block"))
    table = np.array(coords, dtype=float).reshape(nel, len(names))
    col = {n: table[:, i] for i, n in enumerate(names)}
    x = col["x"]
    if "z" in col:
        elev = col["z"]
        if "y" in col and np.ptp(col["y"]) > 0:
            steps = np.hypot(np.diff(x), np.diff(col["y"]))
            x = np.concatenate([[0.0], np.cumsum(steps)])
            rep.notes.append("the electrodes' y varies: x is the horizontal distance along "
                             "the electrode list from its first electrode")
    elif "y" in col:
        elev = col["y"]
        rep.notes.append("electrode columns x y: y taken as the elevation (2-D file)")
    else:
        elev = np.zeros(nel)
    listed = np.stack([x, elev], axis=1)
    rep.electrodes_listed = nel

    # Data block.
    line, ndata = blocks.count("the number of data")
    header_line = line + 1
    rows = []
    dnames = None
    for k in range(ndata):
        line, tokens, comment = blocks.next(f"data row {k + 1} of {ndata}")
        if k == 0:
            found = _names(path, comment, "a", _DATA_COLUMNS, "data")
            if found is None:
                fail(path, line, "the data block has no comment line naming its columns "
                     "('# a b m n ...')")
            header_line, dnames = found
            missing = [n for n in ("a", "b", "m", "n") if n not in dnames]
            if missing:
                fail(path, header_line, "the data columns name no " + ", ".join(missing))
        if len(tokens) == 1 and k > 0 and ndata > 1 and tokens[0].isdigit() \
                and len(dnames) > 1:
            fail(path, line, f"the data block ends after {k} of {ndata} rows")
        rows.append((line, _numbers(path, line, tokens, len(dnames), "the data block")))
    rep.rows_read = ndata
    rep.layout = f"{nel} electrodes, {ndata} data, columns " + " ".join(dnames or [])
    data = np.array([r for _, r in rows], dtype=float).reshape(ndata, len(dnames or []))
    numbers = np.array([n for n, _ in rows], dtype=int)
    d = {n: data[:, i] for i, n in enumerate(dnames or [])}

    # Topography block (optional).
    extra = np.zeros((0, 2))
    if not blocks.at_end():
        line, ntopo = blocks.count("the number of topography points")
        pts = []
        for k in range(ntopo):
            tline, tokens, _ = blocks.next(f"topography point {k + 1} of {ntopo}")
            if len(tokens) not in (2, 3):
                fail(path, tline, f"{len(tokens)} values for a topography point, "
                     "expected x z or x y z")
            v = _numbers(path, tline, tokens, len(tokens), "a topography point")
            pts.append((v[0], v[-1]))
        if pts and "y" in col and "z" in col and np.ptp(col["y"]) > 0:
            rep.notes.append(f"{len(pts)} topography points not used: the line is not "
                             "straight in x, y")
        elif pts:
            extra = np.array(pts)
        if not blocks.at_end():
            line, tokens, _ = blocks.next("")
            fail(path, line, "more lines after the topography block: "
                 f"{' '.join(tokens)[:40]!r}")

    # Electrodes of every datum; 0 = none (pole).
    idx = np.stack([d[n] for n in ("a", "b", "m", "n")], axis=1)
    for r in range(ndata):
        for j, n in enumerate("abmn"):
            v = idx[r, j]
            if not v.is_integer() or v < 0 or v > nel:
                fail(path, numbers[r], f"electrode {n} = {v:g}: not one of 1 to {nel} "
                     "(or 0 for none)")
    idx = idx.astype(int)
    used = [j for j in range(4) if np.any(idx[:, j] > 0)]
    if 0 not in used or 2 not in used:
        fail(path, header_line, "every datum needs electrodes a and m")
    partial = [j for j in used if np.any(idx[:, j] == 0)]
    if partial:
        j = partial[0]
        r = int(np.nonzero(idx[:, j] == 0)[0][0])
        fail(path, numbers[r], f"electrode {'abmn'[j]} is 0 here but not in other rows: "
             "a DAT file holds data with one number of electrodes")
    if 1 not in used and 3 in used:
        order = [0, 2, 3]
    elif 1 in used and 3 not in used:
        fail(path, header_line, "data with a remote potential electrode n but not a "
             "remote current electrode b are not supported")
    else:
        order = [j for j in (0, 1, 2, 3) if j in used]
    pick = idx[:, order] - 1

    values, values_scale = choose_value(path, header_line, d, rep)
    x4, z4 = listed[pick, 0], listed[pick, 1]
    keep = check_named(rep, d, values, x4, z4, numbers)
    return Collected(report=rep, x=x4[keep], z=z4[keep], values=values[keep],
                     lines=numbers[keep], values_scale=values_scale,
                     ip=d["ip"][keep] if "ip" in d else None,
                     errors=d["err"][keep] if "err" in d else None,
                     listed=listed, extra_topography=extra)
