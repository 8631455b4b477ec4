"""Pictures of a time-lapse series: the change of resistivity from the reference model.

A series is the reference survey's model (a normal inversion) and the models
of the later surveys (difference inversions against it, ``-timelapse
difference``; see the guide). The change of an element is

    100 * (rho_later - rho_reference) / rho_reference   (per cent),

drawn on a diverging colour scale centred on 0 (blue: the ground became more
conductive, red: more resistive), one panel per later survey titled with its
name (a date, say) and the RMS misfit its model file holds; a last panel
shows those misfits as bars. In a difference inversion the misfit is that of
the change of the data, whose target is 0, so it is not on the scale of the
reference's RMS.
"""

from __future__ import annotations

import math
from pathlib import Path

import numpy as np

from .model import Model, Section, read_model
from .survey import Survey, read_survey

CHANGE_LABEL = "resistivity change (%)"


def _model(m) -> Model:
    return m if isinstance(m, Section) else read_model(m)


def percent_change(reference, later) -> np.ndarray:
    """100 (later / reference - 1) per element; the models must share a grid."""
    reference, later = _model(reference), _model(later)
    if reference.shape != later.shape or not (
            np.allclose(reference.xs, later.xs) and np.allclose(reference.zs, later.zs)):
        where = f" ({later.path})" if getattr(later, "path", None) else ""
        raise ValueError(f"a later model{where} is not on the grid of the reference model")
    with np.errstate(divide="ignore", invalid="ignore"):
        return 100.0 * (later.values / reference.values - 1.0)


def _nice_limit(value: float) -> float:
    """The smallest round number (1, 1.5, 2, 2.5, 3, 4, 5, 6 or 8 times a power of ten) not
    below ``value``; at least 1."""
    value = max(float(value), 1.0)
    power = 10.0 ** math.floor(math.log10(value))
    for step in (1.0, 1.5, 2.0, 2.5, 3.0, 4.0, 5.0, 6.0, 8.0, 10.0):
        if step * power >= value * (1 - 1e-12):
            return step * power
    return 10.0 * power


def _air(model: Section, survey: Survey | None) -> np.ndarray:
    if survey is None:
        return np.zeros(model.shape, dtype=bool)
    surface = survey.surface()
    xc, zc = model.centres()
    return zc < np.interp(xc, surface[:, 0], surface[:, 1]) - 1e-9


def _names(later, names) -> list[str]:
    """The given names, else the file names (with their folders when the names repeat)."""
    if names is not None:
        names = [str(n) for n in names]
        if len(names) != len(later):
            raise ValueError(f"{len(names)} names for {len(later)} later models")
        return names
    paths = [Path(m.path) if isinstance(m, Section) and getattr(m, "path", None) else
             None if isinstance(m, Section) else Path(m) for m in later]
    stems = [p.stem if p else f"step {k}" for k, p in enumerate(paths, start=1)]
    if len(set(stems)) == len(stems):
        return stems
    return [f"{p.parent.name}/{p.stem}" if p else s for p, s in zip(paths, stems)]


def change_panels(reference_model, later_models, names=None, survey=None, rms=None,
                  limit: float | None = None, cmap: str = "RdBu_r", rms_bars: bool = True,
                  reference_name: str = "reference"):
    """The reference model and, for each later model, its change from the reference.

    ``reference_model`` and ``later_models``: models or .m2d files on one grid.
    ``names``: a name (date) per later model (default: the file names). ``survey``
    (a Survey or a data file): electrodes and topography, the air above it left
    blank. ``rms``: a misfit per later model (default: those of the model files).
    ``limit``: the colour scale runs from -limit to +limit per cent (default: a
    round value above the 99th percentile of |change| in view, the same for all
    panels). ``rms_bars``: add a bar panel of the misfits. Returns the figure.
    """
    from matplotlib.collections import QuadMesh
    from matplotlib.colors import Normalize
    from matplotlib.figure import Figure

    from . import plots

    reference = _model(reference_model)
    later = [_model(m) for m in later_models]
    if not later:
        raise ValueError("no later model to compare with the reference")
    titles = _names(later_models, names)
    survey = survey if survey is None or isinstance(survey, Survey) else read_survey(survey)
    changes = [percent_change(reference, m) for m in later]
    misfits = [m.rms for m in later] if rms is None else [float(v) for v in rms]
    if len(misfits) != len(later):
        raise ValueError(f"{len(misfits)} misfits for {len(later)} later models")

    n = len(later)
    heights = [1.0] * (n + 1) + ([0.6] if rms_bars else [])
    fig = Figure(figsize=(9, 2.5 * sum(heights)), layout="constrained")
    axes = fig.subplots(len(heights), 1, squeeze=False, gridspec_kw={"height_ratios": heights})
    axes = axes[:, 0]
    plots.section(reference, survey=survey, ax=axes[0],
                  title=f"{reference_name}: RMS misfit {reference.rms:.4g}")
    xlim, ylim = axes[0].get_xlim(), axes[0].get_ylim()
    air = _air(reference, survey)
    if limit is None:
        # The elements in view: under the electrodes, down to the section's depth.
        xc, zc = reference.centres()
        elevation = plots.has_topography(survey)
        top, bottom = (-max(ylim), -min(ylim)) if elevation else (min(ylim), max(ylim))
        seen = (xc >= min(xlim)) & (xc <= max(xlim)) & (zc >= top) & (zc <= bottom) & ~air
        pooled = np.concatenate([np.abs(c[seen & np.isfinite(c)]) for c in changes])
        limit = _nice_limit(np.percentile(pooled, 98) if pooled.size else 1.0)
    norm = Normalize(vmin=-limit, vmax=limit)
    for a, change, title, misfit in zip(axes[1:n + 1], changes, titles, misfits):
        # The section's own drawing (grid, ground, electrodes, air, view), then its mesh
        # put on the linear, diverging scale of the change.
        plots.section(Section(xs=reference.xs, zs=reference.zs, values=change), survey=survey,
                      ax=a, colorbar=False, title=f"{title}: RMS misfit {misfit:.4g}")
        mesh = next(c for c in a.collections if isinstance(c, QuadMesh))
        mesh.set_norm(norm)
        mesh.set_cmap(cmap)
        a.set_xlim(xlim)
        a.set_ylim(ylim)
    fig.colorbar(mesh, ax=list(axes[1:n + 1]), label=CHANGE_LABEL, extend="both",
                 shrink=min(1.0, 0.5 + 0.25 * n))
    if rms_bars:
        bars = axes[-1]
        bars.bar(range(n), misfits, color="tab:gray", width=0.5)
        bars.set_xticks(range(n), titles)
        bars.set_ylabel("RMS misfit")
        bars.set_title("RMS misfit of each difference inversion", fontsize=10)
    # Panels of the section's shape: the figure's height follows its depth-to-width ratio.
    ratio = abs(ylim[0] - ylim[1]) / abs(xlim[1] - xlim[0])
    panel = min(4.0, max(1.0, 6.5 * ratio)) + 0.8
    axes[0].get_gridspec().set_height_ratios([panel] * (n + 1) + ([1.8] if rms_bars else []))
    fig.set_size_inches(9, panel * (n + 1) + (1.8 if rms_bars else 0.0))
    return fig


def summary(reference_model, later_models, names=None, survey=None) -> str:
    """A line per later model: its misfit and the range of its change (in the ground under
    the electrodes of ``survey`` when given)."""
    reference = _model(reference_model)
    later = [_model(m) for m in later_models]
    titles = _names(later_models, names)
    survey = survey if survey is None or isinstance(survey, Survey) else read_survey(survey)
    inside = ~_air(reference, survey)
    if survey is not None:  # under the electrodes
        xc, _ = reference.centres()
        x = survey.electrode_positions()[:, 0]
        inside &= (xc >= x.min()) & (xc <= x.max())
    lines = []
    for title, model in zip(titles, later):
        change = percent_change(reference, model)
        good = change[inside & np.isfinite(change)]
        lines.append(f"{title}: RMS misfit {model.rms:.4g}; change from {good.min():+.1f} % "
                     f"to {good.max():+.1f} %, median {np.median(good):+.2f} %")
    return "\n".join(lines)


__all__ = ["CHANGE_LABEL", "change_panels", "percent_change", "summary"]
