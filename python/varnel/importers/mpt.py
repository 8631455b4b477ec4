"""MPT DAS-1 ``.Data`` exports: a header of ``#KEY value`` lines, an electrode table
between ``#elec_start`` and ``#elec_end``, and the data between ``#data_start`` and
``#data_end``.

Electrodes are named ``cable,electrode`` (``001,02``). The header's column numbers
(``#data_res_col= 10`` ...) count cable and electrode as two columns, so rows are split
at blanks and commas before they are read. The value column is imported as a
resistance when the unit line above the data says ``(Ohms)`` (measurement type 1) and
as an apparent resistivity when it says ``(Ohm-m)``; without a unit line the file is
refused. Elevations come from the Elec-Z column; ``#SXcale`` multiplies the
positions. The IP windows are reported but not written (a DAT row has one IP value).
"""

from __future__ import annotations

import re
from pathlib import Path

import numpy as np

from ._common import Collected, ImportReport, fail, read_lines

_SPLIT = re.compile(r"[\s,]+")
# Column numbers (1-based, cable and electrode counted apart) when the header lacks them.
_DEFAULTS = {"elec_cable_col": 1, "elec_id_col": 2, "elec_x_col": 3, "elec_y_col": 4,
             "elec_z_col": 5, "data_a_cable_col": 2, "data_a_elec_col": 3,
             "data_b_cable_col": 4, "data_b_elec_col": 5, "data_m_cable_col": 6,
             "data_m_elec_col": 7, "data_n_cable_col": 8, "data_n_elec_col": 9,
             "data_res_col": 10, "data_std_res_col": 11}


def looks_like(lines: list[str]) -> bool:
    head = [l.strip().lower() for l in lines[:2000]]
    return "#data_start" in head or any(l.startswith("#elec_start") for l in head)


def _tokens(line: str) -> list[str]:
    return [t for t in _SPLIT.split(line.strip()) if t]


def read(path: Path) -> Collected:
    path = Path(path)
    lines = read_lines(path)
    keys: dict[str, tuple[int, str]] = {}
    marks: dict[str, int] = {}
    i = 0
    while i < len(lines):
        line = lines[i].strip()
        if line.startswith("#"):
            word = re.split(r"[\s=]", line[1:], maxsplit=1)[0].lower()
            value = line[1 + len(word):].lstrip("= \t")
            value = value.split("!", 1)[0].strip()
            if value.count('"') % 2 == 1:  # a quoted value broken over lines
                while i + 1 < len(lines) and '"' not in lines[i + 1]:
                    i += 1
                    value += " " + lines[i].strip()
                i += 1
                value += " " + lines[i].strip() if i < len(lines) else ""
            if word in ("elec_start", "elec_end", "data_start", "data_end"):
                marks.setdefault(word, i)
            elif word not in keys:
                keys[word] = (i + 1, value.strip().strip('"').strip())
        i += 1
    for mark in ("elec_start", "elec_end", "data_start"):
        if mark not in marks:
            fail(path, None, f"not an MPT .Data export: no #{mark} line")
    if "data_end" not in marks:
        fail(path, len(lines), "the file ends before #data_end: truncated")

    def column(name: str) -> int:
        if name in keys:
            number, text = keys[name]
            try:
                return int(text)
            except ValueError:
                fail(path, number, f"#{name} should be a column number, not {text!r}")
        return _DEFAULTS.get(name, -1)

    rep = ImportReport(path=path, format="mpt")
    scale = 1.0
    if "sxcale" in keys:
        number, text = keys["sxcale"]
        try:
            scale = float(text.split()[0])
        except (ValueError, IndexError):
            fail(path, number, f"#SXcale should be a number, not {text!r}")
        if scale != 1.0:
            rep.notes.append(f"positions multiplied by #SXcale = {scale:g}")
    if "szmode" in keys and keys["szmode"][1].split()[:1] not in (["0"], []):
        fail(path, keys["szmode"][0], "#SZMode is not 0 (normal): marine or other "
             "layouts are not imported")

    # Electrode table.
    ccol, ecol = column("elec_cable_col"), column("elec_id_col")
    xcol, ycol, zcol = column("elec_x_col"), column("elec_y_col"), column("elec_z_col")
    elevcol = column("elec_elev_col")
    electrodes: dict[tuple[int, int], tuple[float, float, float]] = {}
    for k in range(marks["elec_start"] + 1, marks["elec_end"]):
        line = lines[k].strip()
        if not line or line.startswith("!"):
            continue
        t = _tokens(line)
        need = max(ccol, ecol, xcol, ycol, zcol)
        if len(t) < need:
            fail(path, k + 1, f"truncated electrode row: {len(t)} values, {need} needed")
        try:
            key = (int(t[ccol - 1]), int(t[ecol - 1]))
            pos = tuple(float(t[c - 1]) * scale if c > 0 else 0.0 for c in (xcol, ycol, zcol))
            if elevcol > 0 and abs(float(t[elevcol - 1]) * scale - pos[2]) > 1e-9:
                fail(path, k + 1, "electrode below or above the ground surface (Elec-Z "
                     "differs from the terrain): only surface electrodes are imported")
        except (ValueError, IndexError):
            fail(path, k + 1, f"not an electrode row: {line[:60]!r}")
        if key in electrodes:
            fail(path, k + 1, f"electrode {key[0]:03d},{key[1]:02d} listed twice")
        electrodes[key] = pos
    if not electrodes:
        fail(path, marks["elec_start"] + 1, "the electrode table is empty")
    names = list(electrodes)
    table = np.array([electrodes[n] for n in names])
    x, y, z = table[:, 0], table[:, 1], table[:, 2]
    if np.ptp(y) > 0:
        order = np.lexsort((y, x))
        steps = np.hypot(np.diff(x[order]), np.diff(y[order]))
        along = np.empty(len(x))
        along[order] = np.concatenate([[0.0], np.cumsum(steps)])
        x = along
        rep.notes.append("the electrodes' Y varies: x is the horizontal distance along the "
                         "line, electrodes taken in the order of X")
    index = {n: k for k, n in enumerate(names)}
    listed = np.stack([x, z], axis=1)
    rep.electrodes_listed = len(names)

    # Data section: '!' lines name the columns and their units.
    res = column("data_res_col")
    cols = [(column(f"data_{e}_cable_col"), column(f"data_{e}_elec_col")) for e in "abmn"]
    curr, amp, std = column("data_i_curr_col"), column("data_amp_col"), \
        column("data_std_res_col")
    nwin = column("data_ip_wind_num") if "data_ip_wind_num" in keys else 0
    need = max([res] + [c for pair in cols for c in pair])
    unit = None
    rows = []
    for k in range(marks["data_start"] + 1, marks["data_end"]):
        line = lines[k].strip()
        if not line:
            continue
        if line.startswith("!"):
            t = line[1:].split()
            if len(t) >= res and t[res - 1].startswith("("):
                unit = (k + 1, t[res - 1].strip("()").lower())
            continue
        t = _tokens(line)
        if len(t) < need:
            fail(path, k + 1, f"truncated data row: {len(t)} values, the value column "
                 f"is column {res}")
        try:
            abmn = [(int(t[c - 1]), int(t[e - 1])) for c, e in cols]
        except ValueError:
            fail(path, k + 1, f"electrodes should be written cable,electrode: "
                 f"{' '.join(t[1:9])!r}")
        for name, key in zip("ABMN", abmn):
            if key not in index:
                fail(path, k + 1, f"electrode {name} = {key[0]:03d},{key[1]:02d} is not in "
                     "the electrode table")
        try:
            value = float(t[res - 1])
        except ValueError:
            value = np.nan
        extra = []
        for c in (curr, amp, std):
            try:
                extra.append(float(t[c - 1]) if c > 0 else np.nan)
            except (ValueError, IndexError):
                extra.append(np.nan)
        rows.append((k + 1, [index[key] for key in abmn], value, extra, t[0]))
    if not rows:
        fail(path, marks["data_start"] + 1, "no data rows between #data_start and #data_end")
    if unit is None:
        fail(path, marks["data_start"] + 1, f"no unit line above the data: cannot tell "
             f"whether column {res} holds resistances or apparent resistivities")
    number, u = unit
    if u in ("ohms", "ohm"):
        rep.measuretype, rep.value_source = 1, f"column {res}, V/I (Ohms)"
    elif u in ("ohm-m", "ohmm", "ohm.m", "ohm*m"):
        rep.measuretype, rep.value_source = 0, f"column {res} (Ohm-m)"
    else:
        fail(path, number, f"unit {u!r} of column {res}: expected (Ohms) or (Ohm-m)")

    numbers = np.array([r[0] for r in rows])
    pick = np.array([r[1] for r in rows])
    values = np.array([r[2] for r in rows])
    current = np.array([r[3][0] for r in rows])
    amplitude = np.array([r[3][1] for r in rows])
    spread = np.array([r[3][2] for r in rows])
    rep.rows_read = len(rows)
    rep.layout = f"{len(names)} electrodes, {len(rows)} data"
    ids = [r[4] for r in rows]
    restarts = [numbers[k] for k in range(1, len(ids)) if ids[k] <= ids[k - 1]]
    if restarts:
        rep.notes.append(f"{len(restarts) + 1} runs: the row IDs start again at line "
                         + ", ".join(str(n) for n in restarts))
    if rep.measuretype == 1 and np.isfinite(current).any() and np.isfinite(amplitude).any():
        with np.errstate(divide="ignore", invalid="ignore"):
            dev = np.abs(values * current / 1000 - amplitude) / np.abs(amplitude)
        dev = dev[np.isfinite(dev)]
        if len(dev):
            rep.notes.append(f"V/I x Current / 1000 = Amp within {dev.max() * 100:.2g} % "
                             "(V/I is in ohm)")
    if nwin:
        rep.ip_source = (f"{nwin} IP windows in the export, not written "
                         "(a DAT row holds one IP value)")
    if "iinfo" in keys or "ititle" in keys:
        text = "; ".join(f"{w[1:].capitalize()}: {keys[w][1]}" for w in ("ititle", "iinfo")
                         if w in keys and keys[w][1])
        if text:
            rep.notes.append(f"header {text}")
    bad = ~np.isfinite(values)
    for line in numbers[bad]:
        rep.skipped.append((int(line), "no value"))
    keep = ~bad
    extra = {}
    if std > 0 and np.isfinite(spread[keep]).all():
        with np.errstate(divide="ignore", invalid="ignore"):
            extra["deviation"] = 100 * spread[keep] / np.abs(values[keep])
        rep.deviation_source = (f"column {std} (Std. of the value) as per cent of the value, "
                                "in Survey.extra['deviation'] (not in the DAT file)")
    return Collected(report=rep, x=listed[pick, 0][keep], z=listed[pick, 1][keep],
                     values=values[keep], lines=numbers[keep],
                     values_scale=rep.measuretype == 0, listed=listed, extra=extra)
