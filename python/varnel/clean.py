"""Cleaning a survey before inversion: every removed datum is listed with its reason.

Command line::

    python3 -m varnel clean INPUT -o OUTPUT.dat [--max-dev 10] [--outlier-factor 2]
                            [--neighbours 4] [--keep-duplicates] [--no-outliers]
                            [--format FMT] [--spacing S] [--plot FILE]

writes OUTPUT.dat, the table of removed data OUTPUT.removed.csv beside it,
and with ``--plot`` a before/after pseudosection. INPUT is a DAT or CEG file
or any instrument export that :func:`varnel.import_survey` reads. From
Python::

    result = varnel.clean_survey("line1.txt", max_deviation=10, outlier_factor=2)
    print(result.summary())
    result.write("line1_clean.dat")           # and line1_clean.removed.csv
    result.plot().savefig("clean.png")

The checks, in this order; a datum is removed for the first one it fails:

1. "not finite", "non-positive": the apparent resistivity is not a number,
   or is zero or negative (no half-space gives that; the library drops such
   values anyway).
2. "deviation": the reading's stacking deviation is above ``max_deviation``
   (in the unit of the export; per cent for Syscal exports). It applies when
   the survey carries a deviation per reading (``survey.extra["deviation"]``,
   or a ``deviation`` array given to :func:`clean_survey`); otherwise the
   check is skipped and the summary says so.
3. "duplicate": the same current and potential electrodes as an earlier datum
   (in either order within each pair): the first reading is kept.
4. "outlier": data are grouped by pseudo-section level and geometry (array
   kind, level, current and potential dipole lengths) and ordered by
   midpoint; a datum is an outlier when its apparent resistivity differs from
   the median of its ``neighbours`` nearest data of the group (by midpoint,
   among the data the earlier checks kept) by more than ``outlier_factor``
   (rho > f x median or rho < median / f). A datum with fewer than two such
   neighbours is not tested.

The removal table has one row per removed datum: its row number in the input
(from 1), the line of the export it came from when the survey was imported,
the reason, a detail (the value that failed and the limit), its electrode x
positions and its apparent resistivity.
"""

from __future__ import annotations

import csv
import math
from dataclasses import dataclass, field
from pathlib import Path
from typing import TYPE_CHECKING

import numpy as np

from . import _select
from .survey import Survey, current_count, write_dat

if TYPE_CHECKING:
    from matplotlib.figure import Figure

REASONS = ("not finite", "non-positive", "deviation", "duplicate", "outlier")
_STYLE = {"not finite": ("tab:gray", "P"), "non-positive": ("black", "x"),
          "deviation": ("tab:purple", "^"), "duplicate": ("tab:orange", "D"),
          "outlier": ("tab:red", "o")}


@dataclass
class Removal:
    datum: int      # row of the input survey, from 0
    reason: str     # one of REASONS
    detail: str


@dataclass
class CleanResult:
    """The survey before and after cleaning, and what was removed and why."""

    before: Survey
    after: Survey
    kept: np.ndarray                    # rows of ``before`` that ``after`` holds, in order
    removed: list[Removal]
    checks: dict[str, str] = field(default_factory=dict)  # check -> how it was applied
    notes: list[str] = field(default_factory=list)

    def counts(self) -> dict[str, int]:
        """Removals by reason (every reason, zero included)."""
        out = {r: 0 for r in REASONS}
        for r in self.removed:
            out[r.reason] += 1
        return out

    def summary(self) -> str:
        lines = [f"{len(self.before)} data read, {len(self.after)} kept, "
                 f"{len(self.removed)} removed"]
        counts = self.counts()
        for reason in REASONS:
            how = self.checks.get(reason, "")
            lines.append(f"  {reason:<13s} {counts[reason]:5d}" + (f"  ({how})" if how else ""))
        lines += [f"note: {n}" for n in self.notes]
        return "\n".join(lines)

    def write(self, path: str | Path, removed: str | Path | None = None) -> dict[str, Path]:
        """Writes the kept data as DAT and the removal table (default: PATH.removed.csv)."""
        path = Path(path)
        path.parent.mkdir(parents=True, exist_ok=True)
        table = Path(removed) if removed else removed_table_name(path)
        return {"data": write_dat(path, self.after), "removed": self.write_removed(table)}

    def write_removed(self, path: str | Path) -> Path:
        path = Path(path)
        report = getattr(self.before, "import_report", None)
        export_lines = getattr(report, "lines", None)
        if export_lines is not None and len(export_lines) != len(self.before):
            export_lines = None
        rho = self.before.apparent_resistivity()
        with open(path, "w", newline="") as f:
            out = csv.writer(f)
            out.writerow(["datum", "export_line", "reason", "detail", "electrodes_x",
                          "apparent_resistivity"])
            for r in self.removed:
                xs = " ".join(f"{x:g}" for x in self.before.electrodes[r.datum, :, 0])
                line = "" if export_lines is None else int(export_lines[r.datum])
                out.writerow([r.datum + 1, line, r.reason, r.detail, xs, f"{rho[r.datum]:.6g}"])
        return path

    def plot(self, **kwargs) -> Figure:
        """Pseudosections before and after cleaning (see :func:`plot_before_after`)."""
        return plot_before_after(self, **kwargs)


def removed_table_name(output: str | Path) -> Path:
    output = Path(output)
    return output.with_name(output.stem + ".removed.csv")


def _groups(survey: Survey) -> np.ndarray:
    """A label per datum: array kind, level and the lengths of the two dipoles."""
    nc = current_count(survey.nelec)
    e = survey.electrodes
    s = survey.espacing if survey.espacing > 0 else 1.0

    def length(block):
        if block.shape[1] < 2:
            return np.zeros(len(e))
        return np.round(np.hypot(*(block[:, 0] - block[:, 1]).T) / s, 4)

    kinds = survey.array_kinds()
    keys = list(zip(kinds, survey.levels(), length(e[:, :nc]), length(e[:, nc:])))
    index = {k: n for n, k in enumerate(dict.fromkeys(keys))}
    return np.array([index[k] for k in keys], dtype=int)


def _deviation_of(survey: Survey, deviation) -> np.ndarray | None:
    if deviation is not None:
        deviation = np.asarray(deviation, dtype=float)
        if len(deviation) != len(survey):
            raise ValueError(f"{len(deviation)} deviations for {len(survey)} data")
        return deviation
    extra = getattr(survey, "extra", None) or {}
    for key in ("deviation", "dev"):
        if key in extra:
            return np.asarray(extra[key], dtype=float)
    return None


def clean_survey(survey, *, max_deviation: float | None = 10.0, duplicates: bool = True,
                 outlier_factor: float | None = 2.0, neighbours: int = 4, deviation=None,
                 format: str | None = None, spacing: float | None = None) -> CleanResult:
    """Removes bad data from ``survey`` (a :class:`Survey` or a file); see the module.

    ``max_deviation`` None skips the deviation check, ``duplicates`` False keeps
    repeated readings, ``outlier_factor`` None skips the outlier check.
    """
    if outlier_factor is not None and not outlier_factor > 1:
        raise ValueError(f"the outlier factor must be above 1, not {outlier_factor}")
    if neighbours < 2:
        raise ValueError(f"the outlier test needs at least 2 neighbours, not {neighbours}")
    survey = _select.load(survey, format, spacing)
    n = len(survey)
    reason = [""] * n
    detail = [""] * n
    checks: dict[str, str] = {}
    notes: list[str] = []

    rho = survey.apparent_resistivity()
    for i in range(n):
        if not math.isfinite(rho[i]):
            reason[i], detail[i] = "not finite", f"apparent resistivity {rho[i]}"
        elif rho[i] <= 0:
            reason[i], detail[i] = "non-positive", f"apparent resistivity {rho[i]:.6g}"
    checks["not finite"] = checks["non-positive"] = "apparent resistivity"

    dev = _deviation_of(survey, deviation)
    if max_deviation is None:
        checks["deviation"] = "not applied"
    elif dev is None:
        checks["deviation"] = "skipped: the survey has no deviation per reading"
    else:
        checks["deviation"] = f"deviation above {max_deviation:g}"
        for i in range(n):
            if not reason[i] and dev[i] > max_deviation:
                reason[i], detail[i] = "deviation", f"deviation {dev[i]:g} > {max_deviation:g}"

    if duplicates:
        checks["duplicate"] = "same electrodes as an earlier datum; the first is kept"
        first: dict[tuple, int] = {}
        if survey.nelec in (2, 4):
            cur, pot = _select.dipoles(survey)
            keys = list(zip(cur, pot))
        else:
            keys = [tuple(map(tuple, row)) for row in _select.positions(survey)]
        for i, key in enumerate(keys):
            if reason[i]:
                continue
            if key in first:
                reason[i], detail[i] = "duplicate", f"repeats datum {first[key] + 1}"
            else:
                first[key] = i
    else:
        checks["duplicate"] = "not applied"

    if outlier_factor is None:
        checks["outlier"] = "not applied"
    else:
        checks["outlier"] = (f"factor {outlier_factor:g} from the median of {neighbours} "
                             "neighbours on the same level")
        groups, mid = _groups(survey), survey.midpoints()
        alive = np.array([not r for r in reason])
        log_rho = np.log(np.where(alive, rho, np.nan))
        limit = math.log(outlier_factor)
        found = []
        for g in np.unique(groups):
            members = np.flatnonzero((groups == g) & alive)
            if len(members) < 3:
                continue
            for i in members:
                others = members[members != i]
                near = others[np.argsort(np.abs(mid[others] - mid[i]), kind="stable")]
                near = near[:neighbours]
                median = float(np.median(log_rho[near]))
                if abs(log_rho[i] - median) > limit:
                    found.append((i, math.exp(median)))
        for i, median in found:  # decided on the same neighbours, then removed together
            ratio = rho[i] / median
            reason[i] = "outlier"
            detail[i] = (f"{rho[i]:.6g} is {ratio:.3g} x the neighbours' median {median:.6g}"
                         if ratio >= 1 else
                         f"{rho[i]:.6g} is 1/{1 / ratio:.3g} of the neighbours' median "
                         f"{median:.6g}")

    kept = np.array([i for i in range(n) if not reason[i]], dtype=int)
    after = _select.subset(survey, kept)
    if after.measuretype == 1 and len(after) and np.any(after.values <= 0):
        after = _select.subset(survey, kept, values=rho[kept], measuretype=0)
        notes.append("some kept resistances are negative (their geometric factor is "
                     "negative too); the output holds apparent resistivities instead, "
                     "which the library keeps")
    report = getattr(survey, "import_report", None)
    skipped = getattr(report, "skipped", None)
    if skipped:
        notes.append(f"the importer skipped {len(skipped)} rows of the export before "
                     "cleaning (see its report)")
    removed = [Removal(i, reason[i], detail[i]) for i in range(n) if reason[i]]
    return CleanResult(before=survey, after=after, kept=kept, removed=removed, checks=checks,
                       notes=notes)


def plot_before_after(result: CleanResult, cmap: str = "turbo") -> Figure:
    """Apparent resistivity by midpoint and level, before (with the removed data marked by
    reason) and after cleaning, on one colour scale."""
    from matplotlib.colors import LogNorm
    from matplotlib.figure import Figure

    fig = Figure(figsize=(9, 7), layout="constrained")
    top, bottom = fig.subplots(2, 1, sharex=True, sharey=True)
    before = result.before
    rho, x, level = before.apparent_resistivity(), before.midpoints(), before.levels()
    good = np.isfinite(rho) & (rho > 0)
    values = rho[good] if good.any() else np.array([1.0])
    lo, hi = np.percentile(values, [1, 99])
    if hi <= lo:
        lo, hi = lo / 1.5, hi * 1.5
    norm = LogNorm(vmin=lo, vmax=hi)
    mappable = top.scatter(x[good], level[good], c=rho[good], norm=norm, cmap=cmap, s=22,
                           edgecolors="none")
    for reason in REASONS:
        rows = [r.datum for r in result.removed if r.reason == reason]
        if rows:
            color, marker = _STYLE[reason]
            style = {"color": color} if marker in "xP" else {"facecolors": "none",
                                                             "edgecolors": color}
            top.scatter(x[rows], level[rows], s=40, marker=marker, linewidths=1.2,
                        label=f"{reason} ({len(rows)})", **style)
    kept = result.kept
    bottom.scatter(x[kept], level[kept], c=rho[kept], norm=norm, cmap=cmap, s=22,
                   edgecolors="none")
    if before.profile:
        fig.suptitle(before.profile[:100], fontsize=10)
    top.set_title(f"before cleaning: {len(before)} data ({len(result.removed)} removed, "
                  "marked by reason)", fontsize=10)
    bottom.set_title(f"after cleaning: {len(result.after)} data", fontsize=10)
    if result.removed:
        top.legend(fontsize=8, loc="lower right")
    for ax in (top, bottom):
        ax.set_ylabel("level")
    top.invert_yaxis()
    bottom.set_xlabel("midpoint x (m)")
    bar = fig.colorbar(mappable, ax=[top, bottom], label="apparent resistivity (ohm·m)")
    from .plots import _log_labels

    _log_labels(bar.ax.yaxis)
    return fig
