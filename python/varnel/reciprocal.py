"""Reciprocal error analysis: measured data errors from normal/reciprocal pairs.

A reciprocal measurement swaps the roles of the two dipoles: the normal
reading drives current through A B and measures across M N, its reciprocal
drives M N and measures across A B. By reciprocity both give the same
transfer resistance, so their difference measures the data error.

Command line::

    python3 -m varnel errors NORMAL [RECIPROCAL] -o STEM [--reverse N] [--threshold 10]
                                    [--bins K] [--datum-error max|model|pair] [--pairs-only]
                                    [--format FMT] [--spacing S] [--plot FILE | --no-plot]

    # the reciprocal file was measured with the two cables swapped (48 electrodes):
    python3 -m varnel errors data_normal.txt data_reciprocal.txt --spacing 0.25 \\
        --reverse 48 -o line1
    # then invert the averaged data, each datum weighted by its own error:
    varnel -d line1.dat -e line1.err -r out/line1 ...

Inputs are DAT or CEG files or any instrument export that
:func:`varnel.import_survey` reads (``--format`` and ``--spacing`` are passed
on to it). From Python::

    a = varnel.reciprocal_errors("data_normal.txt", "data_reciprocal.txt", reverse=48,
                                 spacing=0.25)
    print(a.summary()); a.write("line1")        # line1.dat, .err, .pairs.csv, .png
    varnel.invert("line1.dat", "out/line1", error="line1.err")

Pairing. Every measurement is reduced to its current dipole and its
potential dipole, each an unordered pair of electrode positions; a datum
(A B, M N) pairs with a datum (M N, A B). The order of the electrodes inside
each dipole does not matter, so both sign conventions (M N A B and N M A B,
etc.) pair. With two files, a datum of the first pairs with one of the
second; with one file, the earlier datum of a pair is taken as normal. Each
datum is used in one pair at most.

Cable swap. When the reciprocal file was measured by swapping the cables of
the two halves of the spread, its electrode numbers run backwards: electrode
e is really N + 1 - e. ``reverse=N`` renumbers the reciprocal file so,
electrode e being at first_x + (e - 1) * spacing (first_x: the first
electrode of both files, spacing: the survey's).

Errors. Values are compared as apparent resistivities, which do not depend on
the order of the electrodes in either dipole, and turned into transfer
resistances with the geometric factor of the normal datum:
R_n and R_r (ohm), their mean R = (R_n + R_r) / 2, the reciprocal error
e = R_n - R_r, and the relative error |e| / |R| in per cent. Pairs whose
relative error exceeds ``threshold`` (default 10 %), or whose mean apparent
resistivity is not positive, are dropped and listed.

Error model. The kept pairs are sorted by |R| and split into ``bins``
equal-count bins (default: about 20 pairs per bin, at most 20 bins). In
each bin the error scale is the robust standard deviation of e,
1.4826 x median |e|, placed at the median |R| of the bin; a straight line
|e| = a + b |R| is fitted to the bin points by least squares on relative
residuals ((a + b |R| - scale) / scale, so that the bins of small |R| count as
much as those of large |R|), with a >= 0 and b >= 0. Binning makes the fit
robust: no single pair moves a bin's median much.

Outputs of ``write(stem)``: ``stem.dat``, the averaged data (mean apparent
resistivity of each kept pair in the normal datum's electrode order,
followed by the unpaired data unless ``pairs_only``); ``stem.err``, an error
file in "data" mode with one row per datum of ``stem.dat`` in the same order:
datum number and error in per cent of the value; ``stem.pairs.csv``, every
pair with its numbers and whether it was kept; ``stem.png``, the pairs and
the fitted line. The error of a datum is, by ``datum_error``: "model",
a + b |R|; "pair", its own |e|; "max" (default), the larger of the two, so
that a pair that disagrees more than the model says keeps its own, larger
error. Unpaired data get the model error. The library never lowers an
error below the uniform floor (1 % unless ``-e`` gives a number), so a
per-datum error below 1 % acts as 1 %.
"""

from __future__ import annotations

import csv
from dataclasses import dataclass, field
from pathlib import Path
from typing import TYPE_CHECKING

import numpy as np

from . import _select
from .survey import Survey, write_dat

if TYPE_CHECKING:
    from matplotlib.figure import Figure

ROBUST_SIGMA = 1.4826  # standard deviation / median absolute value of a normal variable


# ------------------------------------------------------------------ pairing

def reverse_electrodes(survey: Survey, count: int, spacing: float | None = None,
                       first_x: float | None = None, table: np.ndarray | None = None) -> Survey:
    """The survey with its electrodes renumbered e -> ``count`` + 1 - e.

    Electrode e is taken to stand at first_x + (e - 1) * spacing (defaults: the
    smallest electrode x of the survey and its electrode spacing). Positions
    off that grid of ``count`` electrodes raise ValueError. Elevations come
    from ``table`` (rows x, z; default: the survey's own electrodes) at the new
    positions, so renumbering works on uneven ground when every position of the
    spread appears in the table.
    """
    count = int(count)
    if count < 2:
        raise ValueError(f"renumbering needs at least 2 electrodes, not {count}")
    s = float(spacing if spacing is not None else survey.espacing)
    if not s > 0:
        raise ValueError("renumbering needs a positive electrode spacing")
    x = survey.electrodes[:, :, 0]
    x0 = float(x.min()) if first_x is None else float(first_x)
    number = (x - x0) / s + 1.0
    off = (np.abs(number - np.round(number)) > 1e-3 * max(1.0, 1.0 / s)) \
        | (np.round(number) < 1) | (np.round(number) > count)
    if off.any():
        bad = x[off][0]
        raise ValueError(f"the electrode at x = {bad:g} is not one of {count} electrodes "
                         f"{s:g} apart from x = {x0:g}; check the electrode count and spacing")
    new_x = x0 + (count - np.round(number)) * s
    z = survey.electrodes[:, :, 1].copy()
    table = _select.electrode_table(survey) if table is None else np.asarray(table)
    elevation = {round(float(tx), _select.DECIMALS): float(tz) for tx, tz in table[:, :2]}
    for idx in np.ndindex(new_x.shape):
        z[idx] = elevation.get(round(float(new_x[idx]), _select.DECIMALS), z[idx])
    electrodes = np.stack([new_x, z], axis=2)
    return _select.subset(survey, np.arange(len(survey)), electrodes=electrodes)


def find_pairs(normal: Survey, reciprocal: Survey | None = None) -> np.ndarray:
    """Indices (k, 2) of normal/reciprocal pairs: rows of ``normal`` and of ``reciprocal``.

    With one survey both columns index it and the earlier datum of a pair comes first.
    """
    one_file = reciprocal is None
    other = normal if one_file else reciprocal
    cur_n, pot_n = _select.dipoles(normal)
    cur_r, pot_r = _select.dipoles(other)
    waiting: dict[tuple, list[int]] = {}
    for j, key in enumerate(zip(cur_r, pot_r)):
        waiting.setdefault(key, []).append(j)
    used_r: set[int] = set()
    pairs = []
    for i, (c, p) in enumerate(zip(cur_n, pot_n)):
        if one_file and i in used_r:
            continue
        for j in waiting.get((p, c), []):
            if j in used_r or (one_file and j <= i):
                continue
            pairs.append((i, j))
            used_r.add(j)
            if one_file:
                used_r.add(i)
            break
    return np.array(pairs, dtype=int).reshape(-1, 2)


def repeated_quadrupoles(normal: Survey, reciprocal: Survey) -> int:
    """How many data of ``reciprocal`` repeat a normal datum as it is (not swapped)."""
    cur_n, pot_n = _select.dipoles(normal)
    cur_r, pot_r = _select.dipoles(reciprocal)
    seen = set(zip(cur_n, pot_n))
    return sum(key in seen for key in zip(cur_r, pot_r))


# --------------------------------------------------------------- error model

@dataclass
class ErrorModel:
    """|e| = a + b |R|: a in ohm, b a fraction; ``bins`` holds (median |R|, error scale, count)."""

    a: float
    b: float
    bins: np.ndarray = field(default_factory=lambda: np.zeros((0, 3)))

    def __call__(self, resistance) -> np.ndarray:
        return self.a + self.b * np.abs(np.asarray(resistance, dtype=float))

    def __str__(self) -> str:
        return f"|e| = {self.a:.4g} ohm + {self.b:.4g} |R|  ({100 * self.b:.3g} % of |R|)"


def default_bins(count: int) -> int:
    return int(min(20, max(1, count // 20)))


def fit_error_model(resistance, error, bins: int | None = None) -> ErrorModel:
    """Fits |e| = a + b |R| to pairs (|R|, e) over equal-count bins of |R| (see the module)."""
    r = np.abs(np.asarray(resistance, dtype=float))
    e = np.abs(np.asarray(error, dtype=float))
    ok = np.isfinite(r) & np.isfinite(e)
    r, e = r[ok], e[ok]
    if len(r) == 0:
        raise ValueError("no pairs to fit an error model to")
    nbins = default_bins(len(r)) if bins is None else int(bins)
    if nbins < 1:
        raise ValueError(f"the number of bins must be at least 1, not {bins}")
    nbins = min(nbins, len(r))
    order = np.argsort(r, kind="stable")
    table = np.array([(np.median(r[chunk]), ROBUST_SIGMA * np.median(e[chunk]), len(chunk))
                      for chunk in np.array_split(order, nbins)])
    x, y = table[:, 0], table[:, 1]
    if not np.any(y > 0):
        return ErrorModel(0.0, 0.0, table)
    # Relative residuals: every bin counts alike whatever its |R| (the bins span decades).
    w = 1.0 / np.maximum(y, 1e-6 * y.max()) ** 2
    if nbins == 1 or np.ptp(x) == 0:
        # One level of |R|: the scale is taken as relative to it.
        b = float(np.sum(w * x * y) / np.sum(w * x * x)) if np.any(x > 0) else 0.0
        return ErrorModel(0.0 if np.any(x > 0) else float(y.max()), b, table)
    design = np.column_stack([np.ones_like(x), x]) * np.sqrt(w)[:, None]
    a, b = np.linalg.lstsq(design, y * np.sqrt(w), rcond=None)[0]
    if a < 0:  # through the origin
        a, b = 0.0, float(np.sum(w * x * y) / np.sum(w * x * x))
    if b < 0:  # constant
        a, b = float(np.sum(w * y) / np.sum(w)), 0.0
    return ErrorModel(float(a), float(b), table)


# ----------------------------------------------------------------- analysis

@dataclass
class ReciprocalAnalysis:
    """What :func:`reciprocal_errors` found; see the module for the definitions."""

    normal: Survey
    reciprocal: Survey               # after renumbering, if any; the normal survey for one file
    pairs: np.ndarray                # (k, 2): row in normal, row in reciprocal
    r_normal: np.ndarray             # (k,) transfer resistance of the normal datum (ohm)
    r_reciprocal: np.ndarray         # (k,) of the reciprocal datum, in the normal's orientation
    kept: np.ndarray                 # (k,) bool: pair within the threshold
    reasons: list[str]               # (k,) why a pair was dropped ("" when kept)
    model: ErrorModel
    threshold: float                 # per cent
    unpaired_normal: np.ndarray      # rows of normal in no pair
    unpaired_reciprocal: np.ndarray  # rows of reciprocal in no pair (two files only)
    averaged: Survey                 # the data to invert
    percent: np.ndarray              # error per datum of ``averaged``, per cent of its value
    source: np.ndarray               # per datum of ``averaged``: "pair", "normal", "reciprocal"
    one_file: bool = False
    reversed_count: int | None = None
    repeated: int = 0                # reciprocal data that repeat a normal quadrupole as it is
    datum_error: str = "max"

    @property
    def resistance(self) -> np.ndarray:
        """Mean transfer resistance R of each pair (ohm)."""
        return 0.5 * (self.r_normal + self.r_reciprocal)

    @property
    def error(self) -> np.ndarray:
        """Reciprocal error e = R_n - R_r of each pair (ohm)."""
        return self.r_normal - self.r_reciprocal

    @property
    def relative(self) -> np.ndarray:
        """|e| / |R| of each pair, per cent."""
        with np.errstate(divide="ignore", invalid="ignore"):
            return 100.0 * np.abs(self.error) / np.abs(self.resistance)

    @property
    def dropped(self) -> np.ndarray:
        """Indices (into ``pairs``) of the dropped pairs."""
        return np.flatnonzero(~self.kept)

    def pair_labels(self) -> list[str]:
        """Electrode numbers C1 C2 P1 P2 of each pair's normal datum (1-based, ascending x)."""
        table = _select.electrode_table(self.normal, self.reciprocal)
        labels = _select.electrode_labels(self.normal, table)
        return [labels[i] for i in self.pairs[:, 0]]

    def summary(self, list_dropped: int = 50) -> str:
        """What was found, for people: counts, the fitted model, the dropped pairs."""
        n_r = 0 if self.one_file else len(self.reciprocal)
        lines = []
        if self.one_file:
            lines.append(f"{len(self.normal)} data in one file")
        else:
            lines.append(f"{len(self.normal)} normal and {n_r} reciprocal data")
        if self.reversed_count:
            n = self.reversed_count
            lines.append(f"reciprocal electrodes renumbered e -> {n + 1} - e ({n} electrodes)")
        lines.append(f"{len(self.pairs)} normal/reciprocal pairs found; "
                     f"{int(self.kept.sum())} kept, {len(self.dropped)} dropped "
                     f"(relative error over {self.threshold:g} % or a non-positive mean)")
        if len(self.pairs) == 0 and self.repeated:
            lines.append(f"note: {self.repeated} reciprocal data repeat normal quadrupoles "
                         "unswapped; if the cables were swapped, renumber with --reverse N "
                         "(N = electrode count)")
        if len(self.pairs):
            rel = self.relative
            lines.append(f"relative reciprocal error: median {np.nanmedian(rel):.3g} %, "
                         f"95th percentile {np.nanpercentile(rel, 95):.3g} %, "
                         f"max {np.nanmax(rel):.3g} %")
        lines.append(f"error model ({len(self.model.bins)} bins of |R|): {self.model}")
        lines.append(f"  a = {self.model.a:.6g} ohm, b = {self.model.b:.6g}")
        unpaired = len(self.unpaired_normal) + len(self.unpaired_reciprocal)
        in_output = int(np.sum(self.source != "pair"))
        lines.append(f"{unpaired} data without a partner, {in_output} of them kept "
                     f"with the model error")
        if len(self.percent):
            lines.append(f"{len(self.averaged)} data to invert; error per datum "
                         f"({self.datum_error}): {np.min(self.percent):.3g} to "
                         f"{np.max(self.percent):.3g} %, median {np.median(self.percent):.3g} %")
        if len(self.dropped):
            lines.append("dropped pairs (rows count from 1; electrodes C1 C2 P1 P2 numbered from "
                         "1 by x):")
            labels = self.pair_labels()
            rel = self.relative
            for k in self.dropped[:list_dropped]:
                i, j = self.pairs[k]
                lines.append(f"  normal row {i + 1:4d}, reciprocal row {j + 1:4d}, "
                             f"electrodes {labels[k]:<12s} R_n = {self.r_normal[k]:.5g}, "
                             f"R_r = {self.r_reciprocal[k]:.5g} ohm, "
                             f"{rel[k]:.3g} %" + ("" if self.reasons[k] == "threshold"
                                                  else f" ({self.reasons[k]})"))
            if len(self.dropped) > list_dropped:
                lines.append(f"  ... and {len(self.dropped) - list_dropped} more "
                             "(see the .pairs.csv file)")
        return "\n".join(lines)

    # -------------------------------------------------------------- files

    def write(self, stem: str | Path, plot: bool | str | Path = True) -> dict[str, Path]:
        """Writes stem.dat, stem.err, stem.pairs.csv and (``plot``) stem.png; returns the paths."""
        stem = Path(stem)
        stem.parent.mkdir(parents=True, exist_ok=True)
        paths = {"data": write_dat(stem.with_name(stem.name + ".dat"), self.averaged),
                 "errors": write_error_file(stem.with_name(stem.name + ".err"), self.percent),
                 "pairs": self.write_pairs(stem.with_name(stem.name + ".pairs.csv"))}
        if plot:
            target = stem.with_name(stem.name + ".png") if plot is True else Path(plot)
            fig = plot_pairs(self)
            fig.savefig(target, dpi=120)
            paths["plot"] = target
        return paths

    def write_pairs(self, path: str | Path) -> Path:
        """Every pair: rows, electrodes, resistances, error, relative error, kept or why not."""
        path = Path(path)
        labels = self.pair_labels()
        model = self.model(self.resistance)
        with open(path, "w", newline="") as f:
            out = csv.writer(f)
            out.writerow(["normal_row", "reciprocal_row", "electrodes_C1C2P1P2", "R_normal_ohm",
                          "R_reciprocal_ohm", "R_mean_ohm", "error_ohm", "relative_percent",
                          "model_error_ohm", "status"])
            for k, (i, j) in enumerate(self.pairs):
                out.writerow([i + 1, j + 1, labels[k], f"{self.r_normal[k]:.7g}",
                              f"{self.r_reciprocal[k]:.7g}", f"{self.resistance[k]:.7g}",
                              f"{self.error[k]:.7g}", f"{self.relative[k]:.5g}",
                              f"{model[k]:.7g}",
                              "kept" if self.kept[k] else f"dropped: {self.reasons[k]}"])
        return path


def reciprocal_errors(normal, reciprocal=None, *, reverse: int | None = None,
                      first_x: float | None = None, threshold: float = 10.0,
                      bins: int | None = None, datum_error: str = "max",
                      pairs_only: bool = False, format: str | None = None,
                      spacing: float | None = None) -> ReciprocalAnalysis:
    """Pairs normal and reciprocal data, fits the error model and averages the pairs.

    ``normal`` and ``reciprocal`` are :class:`Survey` objects or files (DAT,
    CEG, or exports read with ``format`` and ``spacing``); without
    ``reciprocal`` the pairs are looked for in ``normal`` alone. ``reverse``
    renumbers the reciprocal survey's electrodes e -> reverse + 1 - e (see
    :func:`reverse_electrodes`, ``first_x``). See the module for the rest.
    """
    if datum_error not in ("max", "model", "pair"):
        raise ValueError(f"datum_error must be 'max', 'model' or 'pair', not {datum_error!r}")
    if not threshold > 0:
        raise ValueError(f"the threshold must be a positive percentage, not {threshold}")
    normal = _select.load(normal, format, spacing)
    one_file = reciprocal is None
    if one_file:
        if reverse:
            raise ValueError("renumbering applies to a second, reciprocal file")
        other = normal
    else:
        other = _select.load(reciprocal, format, spacing)
        if other.nelec != normal.nelec:
            raise ValueError("the two surveys have different numbers of electrodes per datum")
        if reverse:
            both = _select.electrode_table(normal, other)
            x0 = float(both[:, 0].min()) if first_x is None else first_x
            s = spacing if spacing is not None else normal.espacing
            other = reverse_electrodes(other, reverse, s, x0, table=both)
    pairs = find_pairs(normal, None if one_file else other)
    i, j = pairs[:, 0], pairs[:, 1]

    k_n = normal.geometric_factor()[i]
    rho_n = normal.apparent_resistivity()[i]
    rho_r = other.apparent_resistivity()[j]
    with np.errstate(divide="ignore", invalid="ignore"):
        r_n, r_r = rho_n / k_n, rho_r / k_n
    mean_rho = 0.5 * (rho_n + rho_r)
    with np.errstate(divide="ignore", invalid="ignore"):
        rel = 100.0 * np.abs(r_n - r_r) / np.abs(0.5 * (r_n + r_r))
    reasons = []
    for k in range(len(pairs)):
        if not (np.isfinite(mean_rho[k]) and np.isfinite(rel[k])):
            reasons.append("not finite")
        elif mean_rho[k] <= 0:
            reasons.append("non-positive mean")
        elif rel[k] > threshold:
            reasons.append("threshold")
        else:
            reasons.append("")
    kept = np.array([not r for r in reasons], dtype=bool)
    r_mean = 0.5 * (r_n + r_r)
    if kept.any():
        model = fit_error_model(r_mean[kept], (r_n - r_r)[kept], bins)
    elif len(pairs):
        raise ValueError(f"all {len(pairs)} pairs were dropped; raise the threshold")
    else:
        message = "no normal/reciprocal pairs found"
        repeated = 0 if one_file else repeated_quadrupoles(normal, other)
        if repeated:
            both = _select.electrode_table(normal, other)[:, 0]
            s = normal.espacing if normal.espacing > 0 else 1.0
            guess = int(round((both.max() - both.min()) / s)) + 1
            message += (f"; {repeated} reciprocal data repeat normal quadrupoles unswapped: "
                        "if the cables were swapped, renumber the reciprocal electrodes "
                        f"e -> N + 1 - e (reverse=N; on the command line --reverse N; "
                        f"the electrodes span {guess} positions)")
        raise ValueError(message)

    paired_n = set(i.tolist()) | (set(j.tolist()) if one_file else set())
    unpaired_n = np.array([k for k in range(len(normal)) if k not in paired_n], dtype=int)
    unpaired_r = np.array([] if one_file else
                          [k for k in range(len(other)) if k not in set(j.tolist())], dtype=int)

    # The averaged data: kept pairs and unpaired normal data in the normal file's order,
    # then the unpaired reciprocal data.
    rows = [(int(i[k]), "pair", k) for k in np.flatnonzero(kept)]
    extra_rows = []
    if not pairs_only:
        rho_all = normal.apparent_resistivity()
        rows += [(int(k), "normal", -1) for k in unpaired_n if np.isfinite(rho_all[k])
                 and rho_all[k] > 0]
        rho_other = other.apparent_resistivity()
        extra_rows = [(int(k), "reciprocal", -1) for k in unpaired_r
                      if np.isfinite(rho_other[k]) and rho_other[k] > 0]
    rows.sort()
    rows += extra_rows
    from_normal = [r for r in rows if r[1] != "reciprocal"]
    electrodes = np.concatenate(
        [normal.electrodes[[r[0] for r in from_normal]].reshape(-1, normal.nelec, 2),
         other.electrodes[[r[0] for r in extra_rows]].reshape(-1, normal.nelec, 2)])
    values, percent = [], []
    rho_all_n, rho_all_o = normal.apparent_resistivity(), other.apparent_resistivity()
    for row, kind, k in rows:
        if kind == "pair":
            value = mean_rho[k]
            own = abs(r_n[k] - r_r[k])
            modelled = float(model(r_mean[k]))
            err = {"model": modelled, "pair": own, "max": max(own, modelled)}[datum_error]
            percent.append(100.0 * err / abs(r_mean[k]))
        else:
            value = (rho_all_n if kind == "normal" else rho_all_o)[row]
            survey = normal if kind == "normal" else other
            r = value / survey.geometric_factor()[row]
            percent.append(100.0 * float(model(r)) / abs(r))
        values.append(value)
    averaged = Survey(electrodes=electrodes, values=np.array(values, dtype=float),
                      measuretype=0, arraytype=normal.arraytype, espacing=normal.espacing,
                      profile=(normal.profile or "survey") + " (reciprocal average)",
                      x_position_type=normal.x_position_type, topography=normal.topography,
                      kind="dat")
    return ReciprocalAnalysis(
        normal=normal, reciprocal=other, pairs=pairs, r_normal=r_n, r_reciprocal=r_r,
        kept=kept, reasons=reasons, model=model, threshold=float(threshold),
        unpaired_normal=unpaired_n, unpaired_reciprocal=unpaired_r, averaged=averaged,
        percent=np.array(percent, dtype=float), source=np.array([r[1] for r in rows]),
        one_file=one_file, reversed_count=int(reverse) if reverse else None,
        repeated=0 if one_file else repeated_quadrupoles(normal, other),
        datum_error=datum_error)


# --------------------------------------------------------------- error file

def write_error_file(path: str | Path, percent) -> Path:
    """An error file in "data" mode: row i is datum i's error in per cent of its value.

    It belongs to one data file: the library matches rows and data by order and
    needs a row for every datum.
    """
    percent = np.asarray(percent, dtype=float)
    if len(percent) == 0:
        raise ValueError("an error file needs at least one datum")
    if not np.all(np.isfinite(percent)) or np.any(percent < 0):
        raise ValueError("per-datum errors must be finite and not negative")
    lines = ["mode data", f"rows {len(percent)}"]
    lines += [f"{k:6d} {p:.6f}" for k, p in enumerate(percent, start=1)]
    path = Path(path)
    path.write_text("\n".join(lines) + "\n")
    return path


def read_error_file(path: str | Path) -> tuple[str, np.ndarray]:
    """The mode word (lower case, 5 letters at most) and the (rows, 2) table of an error file."""
    lines = [line for line in Path(path).read_text().splitlines()]
    head = lines[0].replace(",", " ").split()
    mode = head[1][:10].lower()[:5]
    count = int(lines[1].replace(",", " ").split()[1][:10])
    table = np.array([[float(t) for t in lines[2 + k].replace(",", " ").split()[:2]]
                      for k in range(count)]).reshape(count, 2)
    return mode, table


# --------------------------------------------------------------------- plot

def plot_pairs(analysis: ReciprocalAnalysis, ax=None) -> Figure:
    """|e| against |R| of every pair (log axes), the bin points and the fitted a + b|R|."""
    from matplotlib.figure import Figure

    fig = ax.figure if ax is not None else Figure(figsize=(7, 5), layout="constrained")
    ax = ax if ax is not None else fig.subplots()
    r, e = np.abs(analysis.resistance), np.abs(analysis.error)
    floor = np.nanmin(e[e > 0]) / 3 if np.any(e > 0) else 1e-6
    shown = np.where(e > 0, e, floor)  # identical readings sit on the bottom edge
    kept = analysis.kept
    ax.scatter(r[kept], shown[kept], s=10, color="tab:blue", alpha=0.6,
               label=f"kept pairs ({int(kept.sum())})")
    if (~kept).any():
        ax.scatter(r[~kept], shown[~kept], s=22, marker="x", color="tab:red",
                   label=f"dropped pairs ({int((~kept).sum())})")
    bins = analysis.model.bins
    ax.plot(bins[:, 0], bins[:, 1], "s", color="black", ms=5,
            label="bin error scale (1.4826 median |e|)")
    finite = r[np.isfinite(r) & (r > 0)]
    xs = np.geomspace(finite.min(), finite.max(), 200) if finite.size else np.array([1.0])
    m = analysis.model
    ax.plot(xs, m(xs), color="black", lw=1.5,
            label=f"fit |e| = {m.a:.3g} + {m.b:.3g} |R|")
    ax.plot(xs, analysis.threshold / 100.0 * xs, "--", color="tab:red", lw=1,
            label=f"threshold {analysis.threshold:g} % of |R|")
    ax.set_xscale("log")
    ax.set_yscale("log")
    ax.set_xlabel("|R| mean transfer resistance (ohm)")
    ax.set_ylabel("|e| = |R_normal − R_reciprocal| (ohm)")
    ax.set_title(f"{len(analysis.pairs)} normal/reciprocal pairs, "
                 f"a = {m.a:.3g} ohm, b = {100 * m.b:.3g} %", fontsize=10)
    ax.legend(fontsize=8, loc="upper left")
    ax.grid(True, which="major", alpha=0.3)
    return fig
