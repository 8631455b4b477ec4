"""Generic tables: a header line naming the columns, then one row per measurement.

::

    a, b, m, n, r, err          comma-, semicolon-, tab- or blank-separated
    0, 5, 10, 15, 2.31, 0.02
    ...
    x, z                        optional: an elevation table after the data
    0, 101.5
    ...

Columns (case ignored, units in brackets ignored): a, b, m, n (positions along the
line; leave out b, or b and n, for pole arrays), and r (resistance), or u and i, or
rhoa (apparent resistivity, with k: rhoa/k is a resistance); optional err, ip, valid
(0 = skip the row), k, and za, zb, zm, zn (electrode elevations). Elevations can also
come from an ``x z`` table after the data or in a separate file (``topography=``):
the electrodes' elevations are interpolated in it. Lines starting with ``#`` are
comments.
"""

from __future__ import annotations

import re
from pathlib import Path

import numpy as np

from ._common import (Collected, ImportReport, check_named, choose_value, column_name, fail,
                      read_lines)

_SYNONYMS = {"rho_a": "rhoa", "resistance": "r", "elevation": "z"}
_KNOWN = ("a", "b", "m", "n", "r", "rhoa", "err", "ip", "valid", "k", "i", "u",
          "za", "zb", "zm", "zn")


def _split(line: str, sep: str | None) -> list[str]:
    if sep is None:
        return line.split()
    return [f.strip() for f in line.split(sep)]


def _separator(line: str) -> str | None:
    for sep in ("\t", ",", ";"):
        if sep in line:
            return sep
    return None


def _names(line: str) -> list[str]:
    names = [column_name(f) for f in _split(line, _separator(line))]
    return [_SYNONYMS.get(n, n) for n in names]


def _content(lines: list[str]) -> list[tuple[int, str]]:
    return [(i + 1, l) for i, l in enumerate(lines) if l.strip() and
            not l.lstrip().startswith("#")]


def looks_like(lines: list[str]) -> bool:
    content = _content(lines[:200])
    if not content:
        return False
    names = _names(content[0][1])
    return "a" in names and "m" in names


def _numbers(path, number: int, fields: list[str], names: list[str]) -> list[float]:
    if len(fields) < len(names) or (len(fields) > len(names) and any(fields[len(names):])):
        what = "truncated row" if len(fields) < len(names) else "row too long"
        fail(path, number, f"{what}: {len(fields)} fields, the header names {len(names)}")
    out = []
    for name, text in zip(names, fields):
        try:
            out.append(float(text))
        except ValueError:
            fail(path, number, f"column {name} holds {text!r}, expected a number")
    return out


def _elevation_table(path, rows: list[tuple[int, str]], sep) -> np.ndarray:
    points = []
    for number, line in rows:
        fields = _split(line, sep)
        points.append(_numbers(path, number, fields, ["x", "z"]))
    pts = np.array(points, dtype=float).reshape(-1, 2)
    order = np.argsort(pts[:, 0], kind="stable")
    pts = pts[order]
    if len(pts) and np.any(np.diff(pts[:, 0]) == 0):
        fail(path, rows[0][0], "the elevation table gives one x twice")
    return pts


def read_elevations(path: str | Path) -> np.ndarray:
    """A separate elevation table: an optional ``x z`` header, then x z per line."""
    path = Path(path)
    content = _content(read_lines(path))
    if not content:
        fail(path, None, "the elevation table is empty")
    sep = _separator(content[0][1])
    if _names(content[0][1]) == ["x", "z"]:
        content = content[1:]
    elif not all(re.fullmatch(r"[-+.\deE]+", f) for f in _split(content[0][1], sep)):
        fail(path, content[0][0], "an elevation table has a header 'x z' or none: "
             f"found {content[0][1].strip()[:40]!r}")
    if not content:
        fail(path, None, "the elevation table has no points")
    return _elevation_table(path, content, sep)


def read(path: Path, topography: str | Path | None = None) -> Collected:
    path = Path(path)
    content = _content(read_lines(path))
    if not content:
        fail(path, None, "the file is empty")
    header_line, header = content[0]
    sep = _separator(header)
    names = _names(header)
    raw = _split(header, sep)
    for name, shown in zip(names, raw):
        if name not in _KNOWN:
            fail(path, header_line, f"unknown column {shown!r} (known: " + " ".join(_KNOWN)
                 + ")")
    if len(set(names)) != len(names):
        fail(path, header_line, "a column is named twice")
    if "a" not in names or "m" not in names:
        fail(path, header_line, "not a table of measurements: the header names no a and m")
    positions = [n for n in "abmn" if n in names]
    if positions not in (["a", "b", "m", "n"], ["a", "m", "n"], ["a", "m"]):
        fail(path, header_line, "electrode columns " + " ".join(positions) + ": expected "
             "a b m n, a m n (pole-dipole) or a m (pole-pole)")

    rows, elevation_rows = [], []
    k = 1
    while k < len(content):
        number, line = content[k]
        if _names(line) == ["x", "z"]:
            elevation_rows = content[k + 1:]
            if not elevation_rows:
                fail(path, number, "an elevation table header without points")
            break
        rows.append((number, _numbers(path, number, _split(line, sep), names)))
        k += 1
    if not rows:
        fail(path, header_line, "a header but no data rows")
    data = np.array([r for _, r in rows], dtype=float).reshape(len(rows), len(names))
    numbers = np.array([n for n, _ in rows], dtype=int)
    d = {n: data[:, i] for i, n in enumerate(names)}
    rep = ImportReport(path=path, format="table", rows_read=len(rows),
                       layout={None: "blank", "\t": "tab", ",": "comma", ";": "semicolon"}[sep]
                       + "-separated, columns " + " ".join(names))

    x4 = np.stack([d[n] for n in positions], axis=1)
    zcols = [f"z{n}" for n in positions]
    given = [c for c in zcols if c in d]
    extra = None
    if given and len(given) != len(zcols):
        fail(path, header_line, "elevation columns " + " ".join(given) + ": give one for "
             "every electrode (" + " ".join(zcols) + ")")
    sources = bool(given) + bool(elevation_rows) + (topography is not None)
    if sources > 1:
        fail(path, header_line, "elevations given twice (columns, an x z table, a separate "
             "file): give them once")
    if given:
        z4 = np.stack([d[c] for c in zcols], axis=1)
        rep.notes.append("electrode elevations from the columns " + " ".join(zcols))
    elif elevation_rows or topography is not None:
        if elevation_rows:
            extra = _elevation_table(path, elevation_rows, _separator(elevation_rows[0][1]))
            where = f"the x z table at line {elevation_rows[0][0] - 1}"
        else:
            extra = read_elevations(topography)
            where = f"{topography}"
        lo, hi = extra[:, 0].min(), extra[:, 0].max()
        outside = (x4 < lo - 1e-9) | (x4 > hi + 1e-9)
        if outside.any():
            r = int(np.nonzero(outside.any(axis=1))[0][0])
            fail(path, numbers[r], f"an electrode at x = {x4[outside][0]:g} lies outside the "
                 f"elevation table ({lo:g} to {hi:g}, {where})")
        z4 = np.interp(x4, extra[:, 0], extra[:, 1])
        rep.notes.append(f"electrode elevations interpolated in {where} ({len(extra)} points)")
    else:
        z4 = np.zeros_like(x4)
    values, values_scale = choose_value(path, header_line, d, rep)
    keep = check_named(rep, d, values, x4, z4, numbers)
    return Collected(report=rep, x=x4[keep], z=z4[keep], values=values[keep],
                     lines=numbers[keep], values_scale=values_scale,
                     ip=d["ip"][keep] if "ip" in d else None,
                     errors=d["err"][keep] if "err" in d else None, extra_topography=extra)
