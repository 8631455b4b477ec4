"""Syscal text exports: one header line, then one row per measurement.

Columns Spa.1..Spa.4 are the positions of A, B, M, N along the line, in the unit the
instrument was set to (or electrode numbers); Vp [mV] and In [mA] give the measured
resistance Vp/In [ohm], which is what is imported (measurement type 1). Rho, the
apparent resistivity the instrument computed from its own positions and rounded to two
decimals, is used only when Vp or In is missing; M (chargeability) becomes the IP value.

Two layouts exist. Tab-separated: fields split at tabs (the first is often empty).
Space-separated: header names and some values hold spaces (``Cole Tau``,
``Dipole Dipole``, ``4/21/2016 12:36:56 PM``); a row is read by taking the leading words
as the El-array value and the numbers after them in header order.
"""

from __future__ import annotations

import re
from collections import Counter
from pathlib import Path

import numpy as np

from ._common import (Collected, ImportReport, column_name, fail, geometric_g, is_number,
                      read_lines)

_KNOWN = re.compile(
    r"^(|el-array|spa\.\d+|rho|dev|m|sp|vp|in|time|m\d+|mdly|tm\d+|stack|rs-check|vab|pab"
    r"|rab|latitude|longitude|name|channel|overload|tx-bat|rx-bat|temp|date|gapfiller"
    r"|synch|cole tau|cole m|cole rms)$")
_TWO_WORDS = {"cole": ("tau", "m", "rms")}
_POSITIONS = ("spa.1", "spa.2", "spa.3", "spa.4")


def header_columns(line: str) -> tuple[list[str], bool]:
    """The column names of a Syscal header line and whether the file is tab-separated."""
    if "\t" in line:
        return [column_name(t) for t in line.split("\t")], True
    words = line.split()
    names: list[str] = []
    i = 0
    while i < len(words):
        w = column_name(words[i])
        if w in _TWO_WORDS and i + 1 < len(words) and \
                column_name(words[i + 1]) in _TWO_WORDS[w]:
            w = f"{w} {column_name(words[i + 1])}"
            i += 1
        names.append(w)
        i += 1
    return names, False


def looks_like(first_line: str) -> bool:
    names, _ = header_columns(first_line)
    return all(p in names for p in _POSITIONS)


def read(path: Path) -> Collected:
    lines = read_lines(path)
    start = next((i for i, l in enumerate(lines) if l.strip()), None)
    if start is None:
        fail(path, None, "the file is empty")
    header_line = start + 1
    names, tabs = header_columns(lines[start])
    missing = [p for p in _POSITIONS if p not in names]
    if missing:
        fail(path, header_line, "not a Syscal text export: the header names no "
             + ", ".join(m.capitalize() for m in missing) + " column"
             + ("s" if len(missing) > 1 else ""))
    for k, name in enumerate(names):
        if not _KNOWN.match(name):
            shown = lines[start].split("\t")[k].strip() if tabs else name
            fail(path, header_line, f"unknown column {shown!r} in a Syscal header")
    if len(set(n for n in names if n)) != len([n for n in names if n]):
        dup = [n for n, c in Counter(names).items() if n and c > 1]
        fail(path, header_line, f"column {dup[0]!r} named twice")

    col = {n: k for k, n in enumerate(names) if n}
    text_first = names[0] == "el-array"
    offset = 1 if text_first else 0
    use_vi = "vp" in col and "in" in col
    if not use_vi and "rho" not in col:
        fail(path, header_line, "the header names neither Vp and In nor Rho: "
             "no measured value to import")
    wanted = list(_POSITIONS) + (["vp", "in"] if use_vi else ["rho"])
    wanted += [n for n in ("m", "rho", "dev") if n in col and n not in wanted]
    extra_positions = [n for n in col if n.startswith("spa.") and n not in _POSITIONS]

    # Split every data row into its fields.
    rows: list[tuple[int, str, list[str]]] = []   # line number, El-array text, fields
    for i in range(start + 1, len(lines)):
        line = lines[i]
        if not line.strip():
            continue
        if tabs:
            fields = [f.strip() for f in line.split("\t")]
            label = fields[0] if text_first else ""
            rows.append((i + 1, label, fields))
        else:
            words = line.split()
            k = 0
            while k < len(words) and not is_number(words[k]):
                k += 1
            if k and not text_first:
                fail(path, i + 1, f"row starts with {words[0]!r} but the header has no "
                     "El-array column: not a Syscal data row")
            label = " ".join(words[:k])
            rows.append((i + 1, label, [label] * offset + words[k:]))
    if not rows:
        fail(path, header_line, "a header line but no data rows")

    # A row with fewer fields than the header names columns is truncated (with spaces,
    # rows may have more: some values hold spaces).
    expected = max(k for k, n in enumerate(names) if n) + 1
    for number, _, fields in rows:
        if len(fields) < expected:
            if tabs:
                fail(path, number, f"truncated row: {len(fields)} fields, "
                     f"the header names {expected}")
            fail(path, number, f"truncated row: {len(fields) - offset} values after the "
                 f"array name, the header names {expected - offset} columns")

    table = {n: np.empty(len(rows)) for n in wanted}
    for r, (number, _, fields) in enumerate(rows):
        for n in wanted:
            text = fields[col[n]]
            try:
                table[n][r] = float(text)
            except ValueError:
                shown = {"vp": "Vp", "in": "In", "rho": "Rho", "m": "M",
                         "dev": "Dev."}.get(n, n.capitalize())
                fail(path, number, f"column {shown} holds {text!r}, expected a number")
    numbers = np.array([number for number, _, _ in rows])
    labels = Counter(label for _, label, _ in rows if label)

    rep = ImportReport(path=Path(path), format="syscal",
                       layout=("tab-separated" if tabs else "space-separated")
                       + f", {len([n for n in names if n])} columns")
    rep.rows_read = len(rows)
    x = np.stack([table[p] for p in _POSITIONS], axis=1)
    z = np.zeros_like(x)
    values = np.full(len(rows), np.nan)
    values_scale = False
    if use_vi:
        current = table["in"]
        ok = current != 0
        values[ok] = table["vp"][ok] / current[ok]
        rep.measuretype = 1
        rep.value_source = "Vp/In (mV/mA)"
        for number in numbers[~ok]:
            rep.skipped.append((int(number), "In = 0 (no current)"))
        if "rho" in col:
            rep.notes.append(_rho_check(x, table["rho"], values))
    else:
        values = table["rho"]
        rep.measuretype = 0
        rep.value_source = "the Rho column (no Vp and In columns)"
        values_scale = True
    keep = np.isfinite(values) if use_vi else np.ones(len(rows), dtype=bool)
    if "m" in col:
        rep.ip_source = "the M column (chargeability, unit of the export) written as the IP value"
    if labels:
        rep.notes.append("El-array: " + ", ".join(f"{k} ({v})" for k, v in labels.items()))
    for n in extra_positions:
        if np.any([float(f[col[n]]) != 0 for _, _, f in rows if is_number(f[col[n]])]):
            rep.notes.append(f"column {n.capitalize()} holds non-zero values; it is not used")
    extra = {}
    if "dev" in col:
        extra["deviation"] = table["dev"][keep]
        rep.deviation_source = ("the Dev. column (stacking deviation, per cent), in "
                                "Survey.extra['deviation'] (not in the DAT file)")
    rep.notes.append("no elevations in a Syscal export: flat ground")
    return Collected(report=rep, x=x[keep], z=z[keep], values=values[keep],
                     lines=numbers[keep], values_scale=values_scale,
                     ip=table["m"][keep] if "m" in col else None, extra=extra)


def _rho_check(x: np.ndarray, rho: np.ndarray, resistance: np.ndarray) -> str:
    """How well the instrument's Rho agrees with K Vp/In for the export's positions."""
    g, _ = geometric_g(x, np.zeros_like(x))
    with np.errstate(divide="ignore", invalid="ignore"):
        k = 2 * np.pi / g
        ok = (np.abs(rho) >= 1) & np.isfinite(k * resistance)
        dev = np.abs(k * resistance - rho)[ok] / np.abs(rho[ok])
    if not ok.any():
        return "Rho column not compared with Vp/In (no |Rho| >= 1)"
    worst = float(dev.max()) * 100
    verdict = ("" if worst < 5 else ": the positions may not be those the instrument used")
    return (f"Rho column = K Vp/In for the export's positions within {worst:.2g} % "
            f"(where |Rho| >= 1){verdict}; Rho itself is not imported")
