"""What every importer shares: the error class, the report, and the step that turns
the electrodes and values read from an export into a :class:`~varnel.survey.Survey`."""

from __future__ import annotations

import math
import re
from collections import Counter
from dataclasses import dataclass, field
from pathlib import Path

import numpy as np

from .._text import FormatError
from ..survey import Survey, current_count, inverse_distance_sum

FORMATS = ("syscal", "unified", "mpt", "table")
FORMAT_NAMES = {"syscal": "Syscal text export", "unified": "unified data format",
                "mpt": "MPT DAS-1 .Data export", "table": "table"}
# DAT array-type code of a survey whose data are all of one kind (otherwise 11, general).
_ARRAY_CODES = [({"wenner-alpha"}, 1), ({"wenner-alpha", "wenner-schlumberger"}, 7),
                ({"dipole-dipole"}, 3), ({"pole-dipole"}, 6), ({"pole-pole"}, 2)]


class SurveyImportError(FormatError):
    """An export that cannot be imported; the message says ``FILE, line N: what``."""


def fail(path, line: int | None, message: str):
    where = f"{path}, line {line}" if line else f"{path}"
    raise SurveyImportError(f"{where}: {message}")


def is_number(text: str) -> bool:
    try:
        float(text)
    except ValueError:
        return False
    return True


def read_lines(path: Path) -> list[str]:
    try:
        data = Path(path).read_bytes()
    except OSError as e:
        raise SurveyImportError(f"{path}: cannot read the file ({e.strerror or e})") from e
    if b"\0" in data[:4096]:
        fail(path, None, "a binary file, not a text export")
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError:
        text = data.decode("latin-1")
    return text.splitlines()


def _fmt(value: float) -> str:
    return f"{value:.6g}"


@dataclass
class ImportReport:
    """What an importer read from one export and what it made of it.

    ``text()`` (also ``str(report)``) is the summary the ``import`` command prints.
    ``lines`` gives, for every datum of the survey, the line of the export it came from.
    """

    path: Path
    format: str
    layout: str = ""                      # e.g. "tab-separated, 33 columns"
    rows_read: int = 0                    # data rows found in the export
    data: int = 0                         # data in the survey
    measuretype: int = 1
    value_source: str = ""                # where the values come from
    arrays: dict[str, int] = field(default_factory=dict)
    arraytype: int = 11
    electrodes_used: int = 0
    electrodes_listed: int | None = None  # exports with an electrode table
    x_range: tuple[float, float] = (0.0, 0.0)
    spacing: float = 0.0                  # median distance of neighbouring electrodes
    scale: float | None = None            # factor applied to positions (``spacing=``)
    export_spacing: float | None = None   # the export's own spacing before scaling
    topography: int = 0                   # points in the DAT topography list
    elevation: tuple[float, float] | None = None
    swapped: int = 0                      # data whose current (or potential) pair was swapped
    nelec: int = 4                        # electrodes per datum
    repeated: int = 0                     # data whose electrodes an earlier datum used too
    ip_source: str = ""
    error_source: str = ""
    deviation_source: str = ""            # what Survey.extra["deviation"] holds
    skipped: list[tuple[int, str]] = field(default_factory=list)
    notes: list[str] = field(default_factory=list)
    lines: np.ndarray = field(default_factory=lambda: np.zeros(0, dtype=int))

    def skipped_by_reason(self) -> dict[str, list[int]]:
        out: dict[str, list[int]] = {}
        for line, reason in self.skipped:
            out.setdefault(reason, []).append(line)
        return out

    def text(self) -> str:
        name = FORMAT_NAMES.get(self.format, self.format)
        out = [f"{self.path}: {name}" + (f" ({self.layout})" if self.layout else "")]
        kind = ("resistance (ohm), measurement type 1" if self.measuretype == 1
                else "apparent resistivity (ohm-m), measurement type 0")
        out.append(f"  data: {self.rows_read} rows read, {self.data} imported, "
                   f"{len(self.skipped)} skipped")
        out.append(f"  values: {kind}, from {self.value_source}")
        arrays = ", ".join(f"{k} {v}" for k, v in sorted(self.arrays.items(),
                                                         key=lambda kv: -kv[1]))
        out.append(f"  arrays: {arrays} (DAT array type {self.arraytype})")
        listed = ("" if self.electrodes_listed is None
                  else f" of {self.electrodes_listed} listed")
        out.append(f"  electrodes: {self.electrodes_used} used{listed}, x from "
                   f"{_fmt(self.x_range[0])} to {_fmt(self.x_range[1])} m, "
                   f"spacing {_fmt(self.spacing)} m")
        if self.scale is not None:
            out.append(f"  positions multiplied by {_fmt(self.scale)} (export spacing "
                       f"{_fmt(self.export_spacing)}, true spacing "
                       f"{_fmt(self.spacing * 1.0)} m)")
        if self.topography:
            lo, hi = self.elevation
            out.append(f"  topography: {self.topography} points, elevation "
                       f"{_fmt(lo)} to {_fmt(hi)} m")
        else:
            out.append("  topography: none (flat ground, z = 0)")
        if self.ip_source:
            out.append(f"  IP: {self.ip_source}")
        if self.error_source:
            out.append(f"  errors: {self.error_source}")
        if self.deviation_source:
            out.append(f"  deviation: {self.deviation_source}")
        if self.swapped:
            pair = "C1 and C2" if self.nelec == 4 else "P1 and P2"
            sign = ("; their resistances change sign with them" if self.measuretype == 1
                    else "; apparent resistivities are unchanged")
            out.append(f"  {pair} exchanged in {self.swapped} data so that 2 pi / G > 0 "
                       f"(the library drops values that are not positive){sign}")
        if self.repeated:
            out.append(f"  {self.repeated} data repeat the electrodes of an earlier datum "
                       "(kept)")
        for reason, lines in self.skipped_by_reason().items():
            shown = ", ".join(str(n) for n in lines[:8]) + (", ..." if len(lines) > 8 else "")
            out.append(f"  skipped {len(lines)} rows: {reason} (line {shown})")
        out += [f"  note: {n}" for n in self.notes]
        return "\n".join(out)

    __str__ = text


@dataclass
class Collected:
    """Electrodes and values as read, before scaling and orientation.

    ``x`` and ``z`` hold one row per datum with the electrodes in the order C1, C2,
    P1, P2 (A, B, M, N); three- and two-electrode data leave out the remote ones.
    """

    report: ImportReport
    x: np.ndarray
    z: np.ndarray
    values: np.ndarray
    lines: np.ndarray
    values_scale: bool = False      # apparent resistivities computed from the positions
    ip: np.ndarray | None = None
    errors: np.ndarray | None = None
    listed: np.ndarray | None = None  # (k, 2): every electrode of an electrode table
    extra_topography: np.ndarray | None = None
    extra: dict[str, np.ndarray] = field(default_factory=dict)  # e.g. "deviation" (per cent)


def neighbour_spacing(x: np.ndarray) -> float:
    """The median distance between neighbouring distinct positions (0 for one position)."""
    u = np.unique(np.round(np.asarray(x, dtype=float).ravel(), 9))
    return float(np.median(np.diff(u))) if len(u) > 1 else 0.0


def classify(x: np.ndarray) -> list[str]:
    """The array kind of every datum from its electrode positions along the line."""
    n, ne = x.shape
    if ne == 2:
        return ["pole-pole"] * n
    if ne == 3:
        return ["pole-dipole"] * n
    kinds = []
    for row in x:
        c, p = sorted(row[:2]), sorted(row[2:])
        tol = 1e-6 * max(1.0, abs(c[1] - c[0]))
        if c[1] <= p[0] + tol or p[1] <= c[0] + tol:
            kinds.append("dipole-dipole")
        elif c[0] < p[0] and p[1] < c[1]:
            a, left, right = p[1] - p[0], p[0] - c[0], c[1] - p[1]
            if abs(left - right) > tol:
                kinds.append("gradient")
            elif abs(left - a) <= tol:
                kinds.append("wenner-alpha")
            else:
                kinds.append("wenner-schlumberger")
        else:
            kinds.append("other (electrodes of the pairs interleaved)")
    return kinds


def geometric_g(x: np.ndarray, z: np.ndarray) -> tuple[np.ndarray, np.ndarray]:
    """G = 1/C1P1 - 1/C1P2 - 1/C2P1 + 1/C2P2 (terms that exist) and the shortest distance
    between a current and a potential electrode, per row of x and z (C1 [C2] P1 [P2])."""
    nc = current_count(x.shape[1])
    points = np.stack([x, z], axis=2)
    currents, potentials = points[:, :nc], points[:, nc:]
    distances = np.hypot(*(currents[:, :, None] - potentials[:, None, :]).transpose(3, 0, 1, 2))
    return inverse_distance_sum(currents, potentials), distances.reshape(len(x), -1).min(axis=1)


def _same_place(x: np.ndarray, z: np.ndarray) -> np.ndarray:
    """True for data that use one position for two of their electrodes."""
    ne = x.shape[1]
    out = np.zeros(len(x), dtype=bool)
    for i in range(ne):
        for j in range(i + 1, ne):
            out |= (np.abs(x[:, i] - x[:, j]) < 1e-9) & (np.abs(z[:, i] - z[:, j]) < 1e-9)
    return out


def finish(c: Collected, spacing: float | None) -> Survey:
    """Scales, orients and checks the data read and builds the survey with its report."""
    rep = c.report
    path = rep.path
    if len(c.values) == 0:
        fail(path, None, "no data rows to import")
    x, z = c.x.astype(float).copy(), c.z.astype(float).copy()
    values, lines = c.values.astype(float).copy(), c.lines.astype(int).copy()
    ip = None if c.ip is None else c.ip.astype(float).copy()
    errors = None if c.errors is None else c.errors.astype(float).copy()
    listed = None if c.listed is None else c.listed.astype(float).copy()
    extra = None if c.extra_topography is None else c.extra_topography.astype(float).copy()
    per_datum = {k: np.asarray(v, dtype=float) for k, v in c.extra.items()}

    if spacing is not None:
        if not (spacing > 0 and math.isfinite(spacing)):
            fail(path, None, f"the electrode spacing must be a positive number, not {spacing}")
        own = neighbour_spacing(x)
        if own <= 0:
            fail(path, None, "all electrodes of the export share one position: "
                             "cannot rescale it to an electrode spacing")
        factor = spacing / own
        x = np.round(x * factor, 9)
        if listed is not None:
            listed[:, 0] = np.round(listed[:, 0] * factor, 9)
        if extra is not None:
            extra[:, 0] = np.round(extra[:, 0] * factor, 9)
        if c.values_scale:
            values = values * factor
            rep.notes.append(f"apparent resistivities multiplied by {_fmt(factor)} too "
                             "(they scale with the electrode distances)")
        rep.scale, rep.export_spacing = factor, own
    elif rep.format in ("syscal", "mpt"):
        rep.notes.append("positions used as exported; if the instrument was set to another "
                         "spacing than the layout's, give the true spacing (--spacing)")

    # Data that cannot be used at all.
    keep = np.ones(len(values), dtype=bool)

    def skip(mask, reason):
        for line in lines[mask & keep]:
            rep.skipped.append((int(line), reason))
        keep[mask] = False

    skip(~np.isfinite(values), "no value")
    skip(_same_place(x, z), "two electrodes at the same position")
    g, dmin = geometric_g(x, z)
    with np.errstate(invalid="ignore"):  # rows skipped above give inf * 0
        skip(np.abs(g) * dmin < 1e-9, "geometric factor infinite (G = 0)")
    x, z, values, lines, g = x[keep], z[keep], values[keep], lines[keep], g[keep]
    ip = None if ip is None else ip[keep]
    errors = None if errors is None else errors[keep]
    per_datum = {k: v[keep] for k, v in per_datum.items()}
    if len(values) == 0:
        fail(path, None, "no usable data: every row was skipped")

    # Orientation: the library wants 2 pi / G > 0 (its filter drops values that are not
    # positive). Exchanging the current pair (or the potential pair of a pole-dipole datum)
    # changes the signs of G and of the measured resistance, not the apparent resistivity.
    neg = g < 0
    if neg.any():
        a, b = (0, 1) if x.shape[1] == 4 else (1, 2)
        for arr in (x, z):
            arr[neg, a], arr[neg, b] = arr[neg, b].copy(), arr[neg, a].copy()
        if rep.measuretype == 1:
            values[neg] = -values[neg]
        rep.swapped = int(neg.sum())

    if listed is not None:
        # Irregular coordinates: the kind follows from the electrodes' order in the table.
        table_x = np.unique(np.round(listed[:, 0], 9))
        kinds = classify(np.searchsorted(table_x, np.round(x, 9)).astype(float))
    else:
        kinds = classify(x)
    rep.arrays = dict(Counter(kinds))
    found = set(kinds)
    rep.arraytype = next((code for kinds_, code in _ARRAY_CODES if found <= kinds_), 11)

    positions = np.unique(np.round(np.stack([x.ravel(), z.ravel()], axis=1), 9), axis=0)
    rep.electrodes_used = len(positions)
    rep.x_range = (float(x.min()), float(x.max()))
    rep.spacing = neighbour_spacing(x)
    nc = 2 if x.shape[1] == 4 else 1
    keys = []
    for r, s in zip(np.round(x, 9), np.round(z, 9)):
        pts = list(zip(r, s))
        keys.append((tuple(sorted(pts[:nc])), tuple(sorted(pts[nc:]))))
    rep.repeated = len(keys) - len(set(keys))

    points = [positions]
    if listed is not None:
        points.append(listed)
    if extra is not None and len(extra):
        points.append(extra)
    surface = np.unique(np.round(np.vstack(points), 9), axis=0)
    if np.any(surface[:, 1] != 0):
        surface = surface[np.argsort(surface[:, 0], kind="stable")]
        topography = surface
        rep.topography = len(surface)
        rep.elevation = (float(surface[:, 1].min()), float(surface[:, 1].max()))
    else:
        topography = np.zeros((0, 2))

    values = values + 0.0  # no negative zeros in the file
    rep.data = len(values)
    rep.nelec = x.shape[1]
    rep.lines = lines
    # Exports give elevations (up); DAT files, like the library, hold depths (down).
    z = -z + 0.0
    if len(topography):
        topography = np.column_stack([topography[:, 0], -topography[:, 1] + 0.0])
    electrodes = np.stack([x, z], axis=2)
    profile = f"{path.name} ({FORMAT_NAMES.get(rep.format, rep.format)})"[:100]
    return Survey(electrodes=electrodes, values=values, measuretype=rep.measuretype,
                  arraytype=rep.arraytype, espacing=round(rep.spacing, 2) or 1.0,
                  profile=profile, x_position_type=1, ip=ip, errors=errors,
                  topography=topography, kind="dat", path=path, import_report=rep,
                  extra=per_datum)


def choose_value(path, header_line: int, d: dict[str, np.ndarray],
                 rep: ImportReport) -> tuple[np.ndarray, bool]:
    """The values of a table with named columns: measured resistance where possible.

    In this order: r; u/i; rhoa/k (resistances, type 1); rhoa (type 0). Returns the
    values (NaN where i or k is 0) and whether they are apparent resistivities.
    """
    with np.errstate(divide="ignore", invalid="ignore"):
        if "r" in d:
            rep.measuretype, rep.value_source = 1, "the r column"
            return d["r"], False
        if "u" in d and "i" in d:
            rep.measuretype, rep.value_source = 1, "u/i"
            return np.where(d["i"] != 0, d["u"] / d["i"], np.nan), False
        if "rhoa" in d and "k" in d:
            rep.measuretype = 1
            rep.value_source = "rhoa/k (the file's own geometric factor)"
            return np.where(d["k"] != 0, d["rhoa"] / d["k"], np.nan), False
    if "rhoa" in d:
        rep.measuretype, rep.value_source = 0, "the rhoa column"
        return d["rhoa"], True
    fail(path, header_line, "the columns hold no measured value: expected r, u and i, "
         "or rhoa")


def check_named(rep: ImportReport, d: dict[str, np.ndarray], values: np.ndarray,
                x4: np.ndarray, z4: np.ndarray, numbers: np.ndarray) -> np.ndarray:
    """Cross-checks rhoa and k against the values and electrodes, notes the ip and err
    columns, and skips rows without a value or marked invalid; returns the rows kept."""
    if rep.measuretype == 1 and "rhoa" in d and "k" in d and rep.value_source != \
            "rhoa/k (the file's own geometric factor)":
        with np.errstate(divide="ignore", invalid="ignore"):
            dev = np.abs(d["k"] * values - d["rhoa"]) / np.abs(d["rhoa"])
        dev = dev[np.isfinite(dev)]
        if len(dev):
            worst = dev.max() * 100
            rep.notes.append(f"rhoa = k {rep.value_source} " + (
                "to rounding" if worst < 1e-6 else f"within {worst:.2g} %"))
    if "k" in d:
        g, _ = geometric_g(x4, z4)
        with np.errstate(divide="ignore", invalid="ignore"):
            dev = np.abs(np.abs(d["k"]) - np.abs(2 * math.pi / g)) / np.abs(d["k"])
        dev = dev[np.isfinite(dev)]
        if len(dev) and dev.max() > 0.01:
            rep.notes.append(
                f"the file's k differs from the half-space factor 2 pi / G by up to "
                f"{dev.max() * 100:.3g} % (computed some other way, e.g. for the "
                "topography); the library computes its own factors, k is not written")
    skip = ~np.isfinite(values)
    for line in numbers[skip]:
        rep.skipped.append((int(line), "no value (i = 0 or k = 0)"))
    if "valid" in d:
        bad = (d["valid"] == 0) & ~skip
        for line in numbers[bad]:
            rep.skipped.append((int(line), "marked invalid (valid = 0)"))
        skip |= d["valid"] == 0
    keep = ~skip
    if "ip" in d:
        rep.ip_source = "the ip column"
    if "err" in d:
        e = d["err"][keep]
        rep.error_source = (f"err column ({e.min():.3g} to {e.max():.3g}) kept in "
                            "Survey.errors; the DAT layout has no error column"
                            if len(e) else "err column")
    return keep


_UNIT = re.compile(r"[\(\[].*?[\)\]]")


def column_name(text: str) -> str:
    """A header name compared without case, units in brackets and a trailing dot."""
    name = _UNIT.sub("", text).strip().lower()
    return name[:-1] if name.endswith(".") else name
