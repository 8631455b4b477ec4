"""Plots of surveys, models and inversion runs with matplotlib.

Every function draws into ``ax`` when given, else into a new figure, and
returns the figure; ``fig.savefig("name.png")`` writes it. The figures are
made without pyplot, so they work without a display (the Agg backend).
Arguments that name files may be given as paths.

Sections are drawn in the coordinates of the field: distance along the profile
horizontally and, when the survey has topography, elevation (m) vertically.
Model files and data files share one vertical coordinate, z positive downwards
(depth), so the elevation of a node or an electrode is -z. Without topography
the vertical axis is depth below the surface.

Pseudosections place each datum at the midpoint of its electrodes and at its
median depth of investigation (:func:`median_depths`), one panel per array type
(:func:`array_names`).
"""

from __future__ import annotations

import re
from pathlib import Path

import numpy as np
from matplotlib.colors import ListedColormap, LogNorm, TwoSlopeNorm
from matplotlib.figure import Figure
from matplotlib.lines import Line2D
from matplotlib.ticker import FuncFormatter, LogLocator, NullFormatter
from matplotlib.transforms import offset_copy

from .model import Mask, Model, Section, read_mask, read_model
from .results import Report, SearchTable, read_lr, read_report
from .runner import Result
from .survey import Survey, read_survey

RHO_LABEL = "resistivity (ohm·m)"
_GREY = ListedColormap([(0.62, 0.62, 0.62, 0.78)])
_MARKERS = {"Wenner-alpha": "s", "Wenner-Schlumberger": "s", "Wenner-beta": "o",
            "Wenner-gamma": "P", "dipole-dipole": "o", "pole-pole": "^", "pole-dipole": "D",
            "multiple gradient": "h", "other": "x"}
_AXIS = {True: "elevation (m)", False: "depth (m)"}


def _axes(ax, nrows: int = 1, figsize=(8, 4)):
    if ax is not None:
        return ax.figure, [ax] * nrows
    fig = Figure(figsize=(figsize[0], figsize[1] * nrows), layout="constrained")
    return fig, list(fig.subplots(nrows, 1, squeeze=False)[:, 0])


def _survey(s) -> Survey | None:
    return s if s is None or isinstance(s, Survey) else read_survey(s)


def _log_norm(values, vmin=None, vmax=None) -> LogNorm:
    v = np.asarray(values, dtype=float)
    v = v[np.isfinite(v) & (v > 0)]
    if v.size == 0:
        v = np.array([1.0])
    lo = vmin if vmin is not None else np.percentile(v, 1)
    hi = vmax if vmax is not None else np.percentile(v, 99)
    if hi <= lo:
        lo, hi = lo / 1.5, hi * 1.5
    return LogNorm(vmin=lo, vmax=hi)


def _log_labels(axis):
    """Labels at 1, 2 and 5 times the powers of ten: a narrow range still gets numbers."""
    axis.set_major_locator(LogLocator(subs=(1.0, 2.0, 5.0)))
    axis.set_major_formatter(FuncFormatter(lambda v, _: f"{v:g}"))
    axis.set_minor_formatter(NullFormatter())


def _colorbar(fig, mappable, ax, label, **kwargs):
    bar = fig.colorbar(mappable, ax=ax, label=label, **kwargs)
    if isinstance(mappable.norm, LogNorm):
        _log_labels(bar.ax.xaxis if bar.orientation == "horizontal" else bar.ax.yaxis)
    return bar


def _side_colorbar(fig, mappable, ax, label):
    """A colour bar exactly as tall as the drawn axes box (which an aspect ratio of 1 shrinks)."""
    cax = ax.inset_axes([1.02, 0.0, 0.025, 1.0])
    bar = fig.colorbar(mappable, cax=cax, label=label)
    if isinstance(mappable.norm, LogNorm):
        _log_labels(bar.ax.yaxis)
    return bar


def save(fig: Figure, path: str | Path, dpi: int = 120) -> Path:
    fig.savefig(path, dpi=dpi)
    return Path(path)


# ------------------------------------------------------- survey geometry

def array_names(survey) -> list[str]:
    """The array type of every datum from its electrode positions.

    Four-electrode data: potentials between the currents, equally spaced, are
    "Wenner-alpha", symmetric but not equally spaced "Wenner-Schlumberger" (a
    survey holding both calls them all so), otherwise "multiple gradient"; separate
    current and potential dipoles are "dipole-dipole" ("Wenner-beta" when the file
    says so, or when every such datum is equally spaced and the file does not say
    dipole-dipole); interleaved and equally spaced "Wenner-gamma". The same holds
    with the roles of currents and potentials exchanged (reciprocal data).
    Two electrodes: "pole-pole"; three: "pole-dipole".
    """
    survey = _survey(survey)
    if survey.nelec == 2:
        return ["pole-pole"] * len(survey)
    if survey.nelec == 3:
        return ["pole-dipole"] * len(survey)
    x = survey.electrodes[:, :, 0]
    c, p = np.sort(x[:, :2], axis=1), np.sort(x[:, 2:], axis=1)
    tol = 1e-6 * max(1.0, float(np.ptp(x)) if x.size else 1.0)
    names, kinds = [], []
    for (c0, c1), (p0, p1) in zip(c, p):
        outer, inner = ((c0, c1), (p0, p1)) if c0 <= p0 and p1 <= c1 else ((p0, p1), (c0, c1))
        if outer[0] <= inner[0] and inner[1] <= outer[1]:
            left, mid, right = inner[0] - outer[0], inner[1] - inner[0], outer[1] - inner[1]
            if abs(left - right) <= tol:
                kinds.append("alpha" if abs(left - mid) <= tol else "schlumberger")
            else:
                kinds.append("gradient")
        elif c1 <= p0 or p1 <= c0:
            a, b = c1 - c0, p1 - p0
            gap = p0 - c1 if c1 <= p0 else c0 - p1
            kinds.append("beta" if abs(a - b) <= tol and abs(gap - a) <= tol else "dipole")
        else:
            pts = np.sort([c0, c1, p0, p1])
            kinds.append("gamma" if np.ptp(np.diff(pts)) <= tol else "other")
    found = set(kinds)
    for kind in kinds:
        if kind in ("alpha", "schlumberger"):
            schlumberger = "schlumberger" in found or survey.arraytype == 7
            names.append("Wenner-Schlumberger" if schlumberger else "Wenner-alpha")
        elif kind in ("beta", "dipole"):
            beta = survey.arraytype == 4 or ("dipole" not in found and survey.arraytype != 3)
            names.append("Wenner-beta" if beta else "dipole-dipole")
        else:
            names.append({"gradient": "multiple gradient", "gamma": "Wenner-gamma"}.get(kind,
                                                                                       "other"))
    return names


def _pair_terms(electrodes: np.ndarray):
    """Signs and distances of the current-potential pairs of every datum: (n, pairs) each."""
    ne = electrodes.shape[1]
    nc = 2 if ne == 4 else 1
    signs, dists = [], []
    for i in range(nc):
        for j in range(nc, ne):
            signs.append(1.0 if i == j - nc else -1.0)
            dists.append(np.hypot(*(electrodes[:, i] - electrodes[:, j]).T))
    return np.array(signs), np.stack(dists, axis=1)


def median_depths(survey) -> np.ndarray:
    """The median depth of investigation (m) of every datum.

    Over a homogeneous half-space the sensitivity of a pole-pole pair at distance r
    to a thin layer at depth z, integrated over the layer, is 4 z / (r^2 + 4 z^2)^(3/2);
    a four-electrode array sums its pairs with the signs of the geometric factor and is
    normalised by G = sum(sign / r). The share of the sensitivity above depth z is then
    1 - sum(sign / sqrt(r^2 + 4 z^2)) / G, and the median depth is where it reaches
    one half (0.519 a for Wenner-alpha, 0.416 a for dipole-dipole n = 1, 0.867 a for
    pole-pole). Found by bisection for any geometry; ``survey`` may also be an
    electrode array (data, electrodes, 2).
    """
    electrodes = survey if isinstance(survey, np.ndarray) else _survey(survey).electrodes
    electrodes = np.asarray(electrodes, dtype=float)
    if len(electrodes) == 0:
        return np.zeros(0)
    signs, r = _pair_terms(electrodes)
    with np.errstate(divide="ignore", invalid="ignore"):
        g = (signs / r).sum(axis=1)

        def share(z):
            return 1.0 - (signs / np.sqrt(r ** 2 + 4.0 * z[:, None] ** 2)).sum(axis=1) / g

        lo = np.zeros(len(electrodes))
        hi = 10.0 * np.nanmax(np.where(np.isfinite(r), r, np.nan), axis=1)
        for _ in range(60):
            mid = 0.5 * (lo + hi)
            below = share(mid) < 0.5
            lo = np.where(below, mid, lo)
            hi = np.where(below, hi, mid)
        depth = 0.5 * (lo + hi)
    bad = ~np.isfinite(g) | (np.abs(g) < 1e-12) | ~np.isfinite(depth)
    return np.where(bad, np.nan, depth)


# ------------------------------------------------------------- survey data

def _marker_size(x: np.ndarray, width_in: float) -> float:
    """Marker area (points^2) so that neighbouring midpoints just touch on a panel."""
    xs = np.unique(np.round(x[np.isfinite(x)], 6))
    if xs.size < 2:
        return 36.0
    step = np.median(np.diff(xs))
    diameter = 0.9 * 72.0 * width_in * step / max(np.ptp(xs), step)
    return float(np.clip(diameter, 2.0, 9.0) ** 2)


def _pseudo_panel(a, x, depth, values, norm, cmap, marker, size):
    return a.scatter(x, depth, c=values, norm=norm, cmap=cmap, marker=marker, s=size,
                     edgecolors="none")


def _finish_pseudo(a, x_range, depth_max):
    pad = 0.02 * (x_range[1] - x_range[0] or 1.0)
    a.set_xlim(x_range[0] - pad, x_range[1] + pad)
    a.set_ylim(1.08 * depth_max if depth_max > 0 else 1.0, 0.0)
    a.set_xlabel("midpoint x (m)")
    a.set_ylabel("pseudo-depth (m)")


def pseudosection(survey, ax=None, cmap: str = "turbo", vmin=None, vmax=None) -> Figure:
    """Apparent resistivity at the midpoint and median depth of investigation of each
    datum; one panel per array type (with ``ax``: all types in it, told by markers)."""
    survey = _survey(survey)
    groups = list(dict.fromkeys(array_names(survey)))
    fig, axes = _axes(ax, 1 if ax is not None else len(groups), (9, 3.0))
    _pseudosection_into(fig, axes, survey, cmap=cmap, vmin=vmin, vmax=vmax,
                        combined=ax is not None, suptitle=ax is None)
    return fig


def _pseudosection_into(fig, axes, survey: Survey, cmap: str = "turbo", vmin=None, vmax=None,
                        title: str = "", combined: bool = False, suptitle: bool = False):
    """Draws the pseudosection of ``survey`` into ``axes``: one per array type, or with
    ``combined`` all into the first (told apart by markers); one colour bar beside them."""
    rho = survey.apparent_resistivity()
    x, depth = survey.midpoints(), median_depths(survey)
    names = np.array(array_names(survey))
    groups = list(dict.fromkeys(names))
    single = combined
    axes = axes[:1] * len(groups) if single else axes
    norm = _log_norm(rho, vmin, vmax)
    el = survey.electrodes[:, :, 0]
    x_range = (float(el.min()), float(el.max())) if el.size else (0.0, 1.0)
    usable = np.isfinite(rho) & (rho > 0) & np.isfinite(depth)
    width = axes[0].get_position().width * fig.get_figwidth()
    size = _marker_size(x, width * 0.9)
    mappable = None
    for a, name in zip(axes, groups):
        pick = (names == name) & usable
        mappable = _pseudo_panel(a, x[pick], depth[pick], rho[pick], norm, cmap,
                                 _MARKERS.get(name, "o"), size)
        mappable.set_label(name)
        if not single:
            skipped = int(((names == name) & ~usable).sum())
            note = f" ({skipped} non-positive not shown)" if skipped else ""
            a.set_title(f"{title + ' ' if title else ''}{name}: {int(pick.sum())} data{note}",
                        fontsize=10)
            _finish_pseudo(a, x_range, np.nanmax(depth[pick]) if pick.any() else 1.0)
    if suptitle and survey.profile:
        fig.suptitle(survey.profile[:100], fontsize=11)
    if single:
        _finish_pseudo(axes[0], x_range, np.nanmax(depth[usable]) if usable.any() else 1.0)
        if title:
            axes[0].set_title(title, fontsize=10)
        if len(groups) > 1:
            axes[0].legend(fontsize=8)
    if mappable is not None:
        _colorbar(fig, mappable, axes[0] if single else axes, "apparent " + RHO_LABEL)


def _matched(observed: Survey, computed: Survey):
    """Indices of the observed data in the order of the computed ones (matched by electrodes)."""
    if len(observed) == len(computed):
        return np.arange(len(observed))
    key = {tuple(np.round(e, 2).ravel()): i for i, e in enumerate(observed.electrodes)}
    try:
        return np.array([key[tuple(np.round(e, 2).ravel())] for e in computed.electrodes])
    except KeyError:
        raise ValueError("the computed data hold measurements the observed data lack") from None


def _pairs(observed, computed):
    observed, computed = _survey(observed), _survey(computed)
    obs = observed.apparent_resistivity()[_matched(observed, computed)]
    return observed, computed, obs, computed.apparent_resistivity()


def misfit_percent(observed, computed) -> np.ndarray:
    """100 (computed - observed) / observed for every computed datum."""
    _, _, obs, calc = _pairs(observed, computed)
    with np.errstate(divide="ignore", invalid="ignore"):
        return 100.0 * (calc - obs) / obs


def pseudosections(observed, computed, cmap: str = "turbo", vmin=None, vmax=None,
                   misfit_limit: float | None = None) -> Figure:
    """Measured, computed and misfit pseudosections side by side, one row per array type.

    The misfit is 100 (computed - observed) / observed in per cent, on a diverging scale
    symmetric about zero (``misfit_limit``: its end; default the 90th percentile of the
    absolute misfit, so that a few outliers do not wash the others out)."""
    observed, computed, obs, calc = _pairs(observed, computed)
    with np.errstate(divide="ignore", invalid="ignore"):
        misfit = 100.0 * (calc - obs) / obs
    x, depth = computed.midpoints(), median_depths(computed)
    names = np.array(array_names(computed))
    groups = list(dict.fromkeys(names))
    fig = Figure(figsize=(15, 0.6 + 2.5 * len(groups)), layout="constrained")
    grid = fig.subplots(len(groups), 3, squeeze=False, sharex=True)
    good = np.isfinite(obs) & (obs > 0) & np.isfinite(calc) & (calc > 0) & np.isfinite(depth)
    norm = _log_norm(np.concatenate([obs[good], calc[good]]), vmin, vmax)
    limit = misfit_limit or (np.percentile(np.abs(misfit[good]), 90) if good.any() else 1.0)
    limit = max(float(limit), 1e-6)
    mnorm = TwoSlopeNorm(vcenter=0.0, vmin=-limit, vmax=limit)
    el = computed.electrodes[:, :, 0]
    x_range = (float(el.min()), float(el.max())) if el.size else (0.0, 1.0)
    size = _marker_size(x, fig.get_figwidth() * 0.25)
    rho_map = miss_map = None
    for row, name in zip(grid, groups):
        pick = (names == name) & good
        marker = _MARKERS.get(name, "o")
        deepest = np.nanmax(depth[pick]) if pick.any() else 1.0
        rho_map = _pseudo_panel(row[0], x[pick], depth[pick], obs[pick], norm, cmap, marker,
                                size)
        _pseudo_panel(row[1], x[pick], depth[pick], calc[pick], norm, cmap, marker, size)
        miss_map = _pseudo_panel(row[2], x[pick], depth[pick], misfit[pick], mnorm, "RdBu_r",
                                 marker, size)
        typical = np.median(np.abs(misfit[pick])) if pick.any() else np.nan
        row[2].set_facecolor("0.85")  # a datum that fits is white
        for a, what in zip(row, ("measured", "computed",
                                 f"misfit, median |misfit| {typical:.1f} %")):
            a.set_title(f"{name}: {what}", fontsize=10)
            _finish_pseudo(a, x_range, deepest)
    title = computed.profile or observed.profile
    if title:
        fig.suptitle(title[:100], fontsize=11)
    _colorbar(fig, rho_map, grid[:, :2].ravel().tolist(), "apparent " + RHO_LABEL,
              location="bottom", shrink=0.6, aspect=40)
    fig.colorbar(miss_map, ax=grid[:, 2].ravel().tolist(), location="bottom", shrink=0.9,
                 aspect=20, extend="both", label="(computed − measured) / measured (%)")
    return fig


def data_fit(observed, computed, ax=None) -> Figure:
    """Observed against computed apparent resistivity, and their difference per datum."""
    observed, computed, obs, calc = _pairs(observed, computed)
    fig = ax.figure if ax is not None else Figure(figsize=(10, 4), layout="constrained")
    if ax is None:
        cross, diff = fig.subplots(1, 2, gridspec_kw={"width_ratios": [1, 1.6]})
    else:
        cross, diff = ax, None
    both = np.concatenate([obs, calc])
    both = both[np.isfinite(both) & (both > 0)]
    lo, hi = (both.min() / 1.1, both.max() * 1.1) if both.size else (1.0, 10.0)
    cross.loglog([lo, hi], [lo, hi], color="0.5", lw=1, label="1:1")
    cross.scatter(obs, calc, s=12 if len(obs) < 500 else 5, color="tab:blue", label="data")
    cross.set_xlim(lo, hi)
    cross.set_ylim(lo, hi)
    cross.set_aspect("equal", adjustable="box")
    cross.set_xlabel("observed apparent " + RHO_LABEL)
    cross.set_ylabel("computed apparent " + RHO_LABEL)
    cross.legend(fontsize=8)
    _log_labels(cross.xaxis)
    _log_labels(cross.yaxis)
    if diff is not None:
        rel = 100.0 * (calc - obs) / obs
        diff.axhline(0.0, color="0.5", lw=1)
        diff.plot(np.arange(1, len(rel) + 1), rel, ".", color="tab:red")
        diff.set_xlabel("datum")
        diff.set_ylabel("computed − observed (%)")
        diff.set_title(f"mean |difference| {np.nanmean(np.abs(rel)):.2f} %", fontsize=10)
    return fig


def log_misfit(observed, computed) -> np.ndarray:
    """100 ln(computed / observed) for every computed datum: the misfit the inversion
    weighs (close to the difference in per cent when small, symmetric when large)."""
    _, _, obs, calc = _pairs(observed, computed)
    with np.errstate(divide="ignore", invalid="ignore"):
        return 100.0 * np.log(calc / obs)


def misfit_histogram(observed, computed, ax=None, error: float | None = None,
                     bins: int | None = None) -> Figure:
    """Histogram of 100 ln(computed / observed); with ``error`` (per cent) the band of
    plus or minus one error is marked. Data beyond the 98th percentile of the absolute
    misfit are counted in the outermost bins."""
    rel = log_misfit(observed, computed)
    rel = rel[np.isfinite(rel)]
    fig, (a,) = _axes(ax, 1, (6, 4))
    if rel.size:
        limit = max(np.percentile(np.abs(rel), 98), (error or 0) * 1.5, 1e-6)
        nb = bins or int(np.clip(np.sqrt(rel.size) * 1.5, 10, 60))
        a.hist(np.clip(rel, -limit, limit), bins=nb, range=(-limit, limit), color="tab:blue",
               alpha=0.85, label=f"{rel.size} data")
        a.set_xlim(-limit, limit)
        outside = int((np.abs(rel) > limit).sum())
        if outside:
            a.text(0.02, 0.97, f"{outside} beyond ± {limit:.3g}\n(in the end bins)",
                   transform=a.transAxes, va="top", fontsize=8)
    if error:
        a.axvspan(-error, error, color="tab:green", alpha=0.15, label=f"± {error:.3g} % error")
    a.axvline(0.0, color="0.3", lw=1)
    a.set_xlabel("100 · ln(computed / observed)  (≈ %)")
    a.set_ylabel("data")
    a.legend(fontsize=8, loc="upper right")
    return fig


# ------------------------------------------------------------------ models

def has_topography(survey) -> bool:
    """True when the ground of ``survey`` (electrodes and topography list) is not all at z = 0."""
    survey = _survey(survey)
    return survey is not None and bool(np.any(np.abs(survey.surface()[:, 1]) > 1e-9))


def _horizontal(points: np.ndarray) -> np.ndarray:
    """x positions measured along the surface turned into horizontal distances, as the
    library does for x position type 2 (slopes rounded to whole degrees, at most 65)."""
    x = points[:, 0].copy()
    out = x.copy()
    for i in range(1, len(x)):
        dx, dz = x[i] - x[i - 1], points[i, 1] - points[i - 1, 1]
        if dx == 0:
            out[i] = out[i - 1]
            continue
        ratio = np.clip(dz / dx, -1.0, 1.0)
        angle = np.sign(ratio) * np.floor(abs(np.degrees(np.arcsin(ratio))) + 0.5)
        angle = np.clip(angle, -65.0, 65.0)
        step = dx if angle == 0 else dz / np.tan(np.radians(angle))
        out[i] = np.sign(out[i - 1] + step) * np.floor(abs(out[i - 1] + step) * 10 + 0.5) / 10
    return out


def _ground(survey: Survey):
    """The surface points and the electrodes (x, z) in model coordinates."""
    surf, el = survey.surface().copy(), survey.electrode_positions().copy()
    if survey.x_position_type == 2 and has_topography(survey) and len(el) > 1:
        model_x = _horizontal(el)
        surf[:, 0] = np.interp(surf[:, 0], el[:, 0], model_x)
        el[:, 0] = model_x
    return surf, el


class _Frame:
    """How a section is drawn: elevation (= -z) or depth (= z) upwards of the page."""

    def __init__(self, elevation: bool):
        self.elevation = bool(elevation)

    def y(self, z):
        z = np.asarray(z, dtype=float)
        return -z if self.elevation else z

    @property
    def label(self) -> str:
        return _AXIS[self.elevation]


def _frame_of(ax, survey, elevation=None) -> _Frame:
    if elevation is not None:
        return _Frame(elevation)
    if survey is not None:
        return _Frame(has_topography(survey))
    frame = getattr(ax, "varnel_frame", None)
    return frame if frame is not None else _Frame(False)


def _air(section: Section, survey: Survey | None) -> np.ndarray:
    """Elements whose centre lies above the ground surface of the survey."""
    if survey is None:
        return np.zeros(section.shape, dtype=bool)
    surf, _ = _ground(survey)
    xc, zc = section.centres()
    return zc < np.interp(xc, surf[:, 0], surf[:, 1]) - 1e-9


def _values_of(model: Section, values) -> np.ndarray:
    v = np.asarray(values, dtype=float)
    if v.shape == model.shape:
        return v
    if v.size == model.values.size:
        return v.reshape(model.shape)
    raise ValueError(f"{v.size} values for a model of {model.shape[0]} x {model.shape[1]} "
                     "elements")


def overlay_contour(ax, model, values, levels, survey=None, colors=None, labels=None):
    """Contours of one value per model element on a section drawn by :func:`section`.

    ``values``: an array shaped like ``model.values`` (rows from the top, columns from
    the left), or flat in the order of ``model.values.ravel()``; NaN where undefined.
    The lines are drawn in the coordinates :func:`section` uses (elevation when
    ``survey``, or the survey the section was drawn with, has topography); elements
    above the ground of ``survey`` are left out. With ``labels`` (one per level) each
    level gets a legend entry. Returns the contour set.
    """
    model = model if isinstance(model, Section) else read_model(model)
    survey = _survey(survey)
    frame = _frame_of(ax, survey)
    if survey is None:
        survey = getattr(ax, "varnel_survey", None)
    v = _values_of(model, values).copy()
    v[_air(model, survey)] = np.nan
    levels = np.atleast_1d(np.asarray(levels, dtype=float))
    order = np.argsort(levels)
    levels = levels[order]
    if colors is None:
        colors = ["k"] * len(levels)
    elif isinstance(colors, str):
        colors = [colors] * len(levels)
    else:
        colors = [list(colors)[k] for k in order]
    xc, zc = model.centres()
    field = np.ma.masked_invalid(v)
    contour = ax.contour(xc, frame.y(zc), field, levels=levels, colors=colors,
                         linewidths=1.4, linestyles="solid")
    if labels is not None:
        labels = [list(labels)[k] for k in order]
        handles = [Line2D([], [], color=c, lw=1.4, label=t) for c, t in zip(colors, labels)]
        old = ax.get_legend()
        previous = list(getattr(ax, "varnel_handles", []))
        ax.varnel_handles = previous + handles
        if old is not None:
            old.remove()
        # Below the axes, under the tick labels and the axis label.
        below = offset_copy(ax.transAxes, fig=ax.figure, y=-30, units="points")
        ax.legend(handles=ax.varnel_handles, fontsize=8, loc="upper center",
                  bbox_to_anchor=(0.5, 0.0), bbox_transform=below, borderaxespad=0.0,
                  ncols=min(len(ax.varnel_handles), 3), frameon=False)
    return contour


def sensitivity_threshold(mask, fraction: float = 0.9) -> float:
    """The sensitivity (per area) above which ``fraction`` of the summed sensitivity of the
    mask lies: elements are taken from the most sensitive down, each with its value times
    its area, until they hold that share of the total."""
    mask = mask if isinstance(mask, Mask) else read_mask(mask)
    if not 0.0 < fraction <= 1.0:
        raise ValueError(f"the fraction must lie in (0, 1], not {fraction}")
    area = np.outer(np.diff(mask.zs), np.diff(mask.xs))
    v = mask.values
    good = np.isfinite(v) & (v > 0)
    if not good.any():
        raise ValueError("the mask holds no positive sensitivity")
    order = np.argsort(v[good])[::-1]
    per_area, total = v[good][order], (v * area)[good][order]
    share = np.cumsum(total) / total.sum()
    return float(per_area[min(np.searchsorted(share, fraction), len(per_area) - 1)])


def _iteration_of(model) -> int | None:
    path = getattr(model, "path", None)
    match = re.search(r"_(\d{3})\.m2d$", str(path or ""), re.IGNORECASE)
    return int(match.group(1)) if match else None


def _default_title(model: Section, survey: Survey | None) -> str:
    parts = []
    name = (survey.profile if survey is not None else "") or \
        (model.path.stem if getattr(model, "path", None) else "")
    if name:
        parts.append(name.strip()[:80])
    if isinstance(model, Model):
        it = _iteration_of(model)
        fit = f"RMS misfit {model.rms:.3f}" if np.isfinite(model.rms) else ""
        parts.append(", ".join(p for p in (f"iteration {it}" if it is not None else "",
                                           fit) if p))
    return "\n".join(p for p in parts if p)


def _core_view(model: Section, survey: Survey | None, padding: bool):
    """x limits and (top, bottom) in model z of the part of the grid worth drawing."""
    if padding:
        return (model.xs[0], model.xs[-1]), (model.zs[0], model.zs[-1])
    if survey is not None:
        surf, el = _ground(survey)
        x0, x1 = el[:, 0].min(), el[:, 0].max()
        if x1 <= x0:
            x0, x1 = x0 - 1.0, x1 + 1.0
        depth = np.nanmax(median_depths(survey), initial=0.0) if len(survey) else 0.0
        depth = max(1.2 * depth, 0.1 * (x1 - x0))
        inside = (surf[:, 0] >= x0) & (surf[:, 0] <= x1)
        z_ground = surf[inside, 1] if inside.any() else surf[:, 1]
        top, bottom = z_ground.min(), z_ground.max() + depth
        return (x0, x1), (max(top, model.zs[0]), min(bottom, model.zs[-1]))
    width = np.diff(model.xs)
    core = np.flatnonzero(width <= 1.5 * width.min())
    x0, x1 = model.xs[core[0]], model.xs[core[-1] + 1]
    return (x0, x1), (model.zs[0], min(model.zs[-1], model.zs[0] + 0.3 * (x1 - x0)))


def section(model, survey=None, mask=None, ax=None, xlim=None, zlim=None, cmap: str = "turbo",
            vmin=None, vmax=None, label: str = RHO_LABEL, equal_aspect: bool = True,
            threshold: float | None = None, coverage: float = 0.9,
            low_sensitivity: str = "grey", padding: bool = False, elevation: bool | None = None,
            title: str | None = None, colorbar: bool = True) -> Figure:
    """A model section on a log colour scale, in the coordinates of the field.

    With ``survey``: its electrodes and ground line, air above the ground left blank,
    and elevation upwards when the ground is not flat (``elevation`` forces either).
    ``xlim`` is in metres along the profile, ``zlim`` (shallowest, deepest) in the
    model's z (depth) coordinate; by default the view spans the electrodes and reaches
    1.2 times the deepest median depth of investigation of the data below the lowest
    ground (``padding=True`` shows the whole grid). With ``mask`` (the sensitivity
    mask): a contour at ``threshold`` (default: :func:`sensitivity_threshold` of
    ``coverage``), with a legend, and the cells below it greyed (``low_sensitivity``
    "grey"), left blank ("hide") or drawn as they are ("show").
    """
    model = model if isinstance(model, Section) else read_model(model)
    survey = _survey(survey)
    if mask is not None and not isinstance(mask, Mask):
        mask = read_mask(mask)
    if low_sensitivity not in ("grey", "hide", "show"):
        raise ValueError(f"low_sensitivity is 'grey', 'hide' or 'show', not {low_sensitivity!r}")
    frame = _frame_of(None, survey, elevation)
    (x0, x1), (top, bottom) = _core_view(model, survey, padding)
    x0, x1 = xlim or (x0, x1)
    top, bottom = zlim or (top, bottom)
    ratio = (bottom - top) / ((x1 - x0) or 1.0) if equal_aspect else 0.45
    fig, (a,) = _axes(ax, 1, (9, float(np.clip(7.4 * ratio + 1.6, 2.6, 9.0))))
    a.varnel_frame, a.varnel_survey = frame, survey
    hidden = _air(model, survey) | ~np.isfinite(model.values)
    below = np.zeros(model.shape, dtype=bool)
    if mask is not None:
        if mask.shape != model.shape:
            raise ValueError(f"the mask grid {mask.shape} is not the model grid {model.shape}")
        given = threshold
        if threshold is None:
            threshold = sensitivity_threshold(mask, coverage)
        with np.errstate(invalid="ignore"):
            below = np.isfinite(mask.values) & (mask.values < threshold) & ~hidden
        if low_sensitivity == "hide":
            hidden = hidden | below
    values = np.ma.masked_where(hidden, model.values)
    xc, zc = model.centres()
    seen = (xc >= x0) & (xc <= x1) & (zc >= top) & (zc <= bottom) & ~hidden
    norm = _log_norm(model.values[seen] if seen.any() else values.compressed(), vmin, vmax)
    ys = frame.y(model.zs)
    mesh = a.pcolormesh(model.xs, ys, values, norm=norm, cmap=cmap, shading="flat")
    if mask is not None:
        if low_sensitivity == "grey" and below.any():
            a.pcolormesh(model.xs, ys, np.ma.masked_where(~below, np.ones(model.shape)),
                         cmap=_GREY, vmin=0, vmax=1, shading="flat")
        with np.errstate(invalid="ignore", divide="ignore"):
            logs = np.log10(np.where(mask.values > 0, mask.values, np.nan))
        legend = f"sensitivity {threshold:.3g}" + (
            f": {100 * coverage:g} % of the total above" if given is None else "")
        if np.nanmin(logs) < np.log10(threshold) < np.nanmax(logs):
            overlay_contour(a, model, logs, [np.log10(threshold)], colors=["k"],
                            labels=[legend + {"grey": ", grey below", "hide": ", blank below"}
                                    .get(low_sensitivity, "")])
    if survey is not None:
        surf, el = _ground(survey)
        a.plot(surf[:, 0], frame.y(surf[:, 1]), color="k", lw=1)
        a.plot(el[:, 0], frame.y(el[:, 1]), "v", color="k", ms=4, clip_on=False)
    a.set_xlim(x0, x1)
    if frame.elevation:
        a.set_ylim(-bottom, -top)
    else:
        a.set_ylim(bottom, top)
    if equal_aspect:
        a.set_aspect("equal", adjustable="box")
    a.set_xlabel("distance along the profile (m)" if survey is not None else "x (m)")
    a.set_ylabel(frame.label)
    heading = _default_title(model, survey) if title is None else title
    if heading:
        a.set_title(heading, fontsize=10)
    if colorbar:
        _side_colorbar(fig, mesh, a, label)
    return fig


def mask_section(mask, survey=None, ax=None, **kwargs) -> Figure:
    """The sensitivity mask itself as a section."""
    mask = mask if isinstance(mask, Mask) else read_mask(mask)
    kwargs.setdefault("title", "sensitivity mask" + (f": {mask.path.name}" if mask.path else ""))
    return section(mask, survey=survey, ax=ax, cmap=kwargs.pop("cmap", "magma"),
                   label="sensitivity per area", **kwargs)


# --------------------------------------------------------------- inversion

def _rms_series(rms) -> tuple[np.ndarray, np.ndarray]:
    if isinstance(rms, (str, Path)):
        rms = read_report(rms)
        if rms is None:
            raise ValueError("the log has no final report")
    if isinstance(rms, Result):
        rms = rms.rms
    if isinstance(rms, Report):
        items = sorted(rms.iteration_rms.items())
        return np.array([k for k, _ in items]), np.array([v for _, v in items])
    rms = np.asarray(rms, dtype=float)
    return np.arange(len(rms)), rms


def rms_curve(rms, ax=None, target: float | None = 1.0) -> Figure:
    """RMS misfit per iteration (iteration 0 is the starting model)."""
    it, values = _rms_series(rms)
    fig, (a,) = _axes(ax, 1, (6, 4))
    a.plot(it, values, "o-", color="tab:blue", label="RMS misfit")
    if target is not None:
        a.axhline(target, color="tab:green", ls="--", lw=1, label="target")
    a.set_xlabel("iteration")
    a.set_ylabel("RMS misfit")
    a.set_xticks(it)
    a.legend(fontsize=8)
    return fig


def lambda_search(table, ax=None, target: float | None = 1.0) -> Figure:
    """The trials of one iteration's multiplier search: RMS and model misfit by multiplier."""
    table = table if isinstance(table, SearchTable) else read_lr(table)
    fig, (a,) = _axes(ax, 1, (7, 4))
    a.semilogx(table.lam, table.rms, "o-", color="tab:blue", label="RMS misfit")
    if target is not None:
        a.axhline(target, color="tab:green", ls="--", lw=1, label="target")
        best = int(np.nanargmin(np.abs(table.rms - target)))
        a.plot(table.lam[best], table.rms[best], "*", ms=14, color="tab:orange",
               label="closest to target")
    a.set_xlabel("Lagrange multiplier")
    a.set_ylabel("RMS misfit")
    if table.path is not None:
        a.set_title(f"multiplier search: {table.path.name}", fontsize=10)
    twin = a.twinx()
    twin.semilogx(table.lam, table.model_misfit, "s--", color="tab:red", ms=4)
    twin.set_ylabel("model misfit (%)", color="tab:red")
    if table.lam.size and np.nanmax(table.lam) < 10 * np.nanmin(table.lam):
        # Less than a decade: name the ticks in plain numbers.
        plain = FuncFormatter(lambda v, _: f"{v:.3g}")
        a.xaxis.set_major_formatter(plain)
        a.xaxis.set_minor_formatter(plain)
    a.legend(fontsize=8, loc="upper center")
    return fig
