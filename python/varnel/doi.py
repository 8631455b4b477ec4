"""Depth of investigation: the index of Oldenburg and Li (1999).

The same data are inverted twice more, with reference models ten times apart.
Where the data constrain the section, both inversions find the same
resistivity; where they do not, each stays near its own reference. The index

    DOI = |log10 rho_low - log10 rho_high| / |log10 r_low - log10 r_high|

per model element (rho: the final resistivities of the two runs, r: their
homogeneous reference resistivities; a ratio of logarithms, so the same in any
base) is about 0 where the data decide and about 1 where the references do. Values below 0.1 are usually taken as well resolved, above 0.2 as
decided by the reference. The index is not normalised by its largest value.

The steps of :func:`doi_index`:

1. the normal inversion of the data (``<output>_runs/normal/run``), whose
   final model is the section the index is drawn on, and whose iteration-0
   model gives the grid and the background resistivity (the data's geometric
   mean apparent resistivity, or ``initial_rho``);
2. two reference models on that grid, homogeneous at ``factors`` times the
   background (0.3 and 3 by default: ten times apart, one on each side of the
   background); elements the inversion does not change (air above
   topography, fixed elements: NaN in its sensitivity mask) keep the values
   of the iteration-0 model;
3. two inversions with ``-m0`` set to those models (``<output>_runs/low/run``
   and ``<output>_runs/high/run``), side by side in two child processes. With
   only ``-m0`` given, each starts from its own reference model.

Each run writes into a folder of its own, since the sensitivity mask of an
inversion has one name in the folder of its response name.
"""

from __future__ import annotations

import csv
import math
import os
import threading
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass, field
from pathlib import Path

import numpy as np

from .model import Mask, Model, Section, read_mask, read_model, write_model
from .runner import Result, invert, mask_name
from .survey import Survey, read_survey

LEVELS = (0.1, 0.2)
FACTORS = (0.3, 3.0)
_OWN = ("model", "prior", "initial", "-m", "-m0", "-mi", "response", "-r", "data", "-d")


@dataclass
class DoiResult:
    """The index and what it was computed from.

    ``model`` is the final model of the normal inversion (its grid is the grid of
    the index), ``index`` the DOI of every element as ``values[iz, ix]`` of the
    model (NaN for elements the inversion does not change), ``low`` and
    ``high`` the final models of the runs with the lower and the higher
    reference resistivity ``references``.
    """

    model: Model
    index: np.ndarray
    low: Model
    high: Model
    references: tuple[float, float]
    background: float
    results: dict[str, Result] = field(default_factory=dict)
    survey: Survey | None = None

    @property
    def section(self) -> Section:
        """The index on the model's grid."""
        return Section(xs=self.model.xs, zs=self.model.zs, values=self.index)

    def summary(self) -> str:
        lines = [f"background {self.background:.4g} ohm-m; references "
                 f"{self.references[0]:.4g} and {self.references[1]:.4g} ohm-m"]
        for name, result in self.results.items():
            lines.append(f"{name:>6}: iteration {result.final_iteration}, "
                         f"RMS {result.final_rms:.4f}, model {_shown(result.model_file)}")
        good = self.index[np.isfinite(self.index)]
        if good.size:
            shares = ", ".join(f"{100 * np.mean(good < v):.0f} % below {v:g}" for v in LEVELS)
            lines.append(f"DOI of {good.size} elements: median {np.median(good):.3f}, "
                         f"{shares}")
        return "\n".join(lines)

    def write_csv(self, path: str | Path) -> Path:
        """One line per element: centre x and depth z, the index, the three resistivities."""
        xc, zc = self.model.centres()
        path = Path(path)
        with path.open("w", newline="") as out:
            writer = csv.writer(out)
            writer.writerow(["x", "z", "doi", "resistivity", "resistivity_low",
                             "resistivity_high"])
            for ix in range(self.model.shape[1]):
                for iz in range(self.model.shape[0]):
                    writer.writerow([f"{v:.10g}" for v in (
                        xc[iz, ix], zc[iz, ix], self.index[iz, ix], self.model.values[iz, ix],
                        self.low.values[iz, ix], self.high.values[iz, ix])])
        return path

    def plot(self, **kwargs):
        """See :func:`plot_doi`."""
        return plot_doi(self, **kwargs)


def _shown(path) -> str:
    """A path relative to the working folder when it lies inside it."""
    try:
        return str(Path(path).resolve().relative_to(Path.cwd()))
    except (TypeError, ValueError):
        return str(path)


def index_from_models(low, high, reference_low: float, reference_high: float,
                      changed=None) -> np.ndarray:
    """|log10 low - log10 high| / |log10 reference_low - log10 reference_high| per element.

    ``low`` and ``high`` are models (or arrays of resistivity) on one grid; elements
    where ``changed`` is False get NaN.
    """
    a = np.asarray(getattr(low, "values", low), dtype=float)
    b = np.asarray(getattr(high, "values", high), dtype=float)
    if a.shape != b.shape:
        raise ValueError(f"the models have different grids: {a.shape} and {b.shape}")
    span = abs(math.log10(reference_low) - math.log10(reference_high))
    if not span > 0:
        raise ValueError("the two reference resistivities must differ")
    with np.errstate(divide="ignore", invalid="ignore"):
        index = np.abs(np.log10(a) - np.log10(b)) / span
    if changed is not None:
        index = np.where(np.asarray(changed, dtype=bool), index, np.nan)
    return index


def reference_models(start: Model, factors=FACTORS, changed=None) -> tuple[list[Model], float]:
    """The reference models on the grid of ``start`` (an inversion's iteration-0 model).

    Elements where ``changed`` is True (all by default) become ``factor`` times the
    background: the geometric mean of ``start`` over those elements. The others keep
    their values in ``start`` (the air above topography stays air). Returns the
    models and the background.
    """
    changed = np.ones(start.shape, dtype=bool) if changed is None else np.asarray(changed, bool)
    if not changed.any():
        raise ValueError("no element of the model is changed by the inversion")
    background = float(np.exp(np.mean(np.log(start.values[changed]))))
    models = []
    for factor in factors:
        if not factor > 0:
            raise ValueError(f"a reference factor must be positive, not {factor}")
        values = np.where(changed, factor * background, start.values)
        models.append(Model(xs=start.xs.copy(), zs=start.zs.copy(), values=values))
    return models, background


def _changed_elements(mask_file: Path | None, start: Model) -> np.ndarray:
    """Elements the inversion changes: finite in its sensitivity mask (all without one)."""
    if mask_file is None:  # the run wrote none (it stopped at its starting model)
        return np.ones(start.shape, dtype=bool)
    try:
        mask: Mask = read_mask(mask_file)
    except (OSError, ValueError):
        return np.ones(start.shape, dtype=bool)
    if mask.shape != start.shape:
        return np.ones(start.shape, dtype=bool)
    return np.isfinite(mask.values)


def _survey_of(data: str, cwd: Path) -> Survey | None:
    if Path(data).suffix.lower() not in (".dat", ".ceg"):
        return None  # a list file: no single survey to draw
    try:
        return read_survey(cwd / data)
    except (OSError, ValueError):
        return None


class _Stopped(Exception):
    """The caller gave up on the side-by-side runs."""


def _side_by_side(jobs: dict[str, dict], cwd: Path, workers: int) -> dict[str, Result]:
    """Runs inversions at once, each in its own child process (varnel.invert).

    An interrupt while waiting stops every run at its next progress event (each is
    cancelled cleanly, its completed iterations kept) before it goes on.
    """
    stop = threading.Event()

    def run(options):
        def progress(event):
            if stop.is_set():
                raise _Stopped

        return invert(cwd=cwd, progress=progress, **options)

    with ThreadPoolExecutor(max_workers=max(1, workers)) as pool:
        futures = {name: pool.submit(run, options) for name, options in jobs.items()}
        try:
            return {name: future.result() for name, future in futures.items()}
        except BaseException:
            stop.set()
            raise


def doi_index(data, error=None, output: str | Path = "doi", cwd: str | Path | None = None,
              factors=FACTORS, workers: int = 2, threads: int | None = None,
              **options) -> DoiResult:
    """The depth-of-investigation index of the inversion of ``data`` (see the module).

    ``data`` and ``output`` are relative to ``cwd``; the runs go into
    ``<output>_runs/normal``, ``<output>_runs/low`` and ``<output>_runs/high``.
    ``factors``: the reference resistivities as multiples of the background.
    ``workers``: inversions run at once (2: both reference runs together);
    ``threads``: worker threads of each of those (default: the processors shared
    among them). Other keywords are options of :func:`varnel.invert` given to all
    three runs (``max_iterations``, ``solver``, ...); the model options are the
    method's own. Raises :class:`varnel.VarnelError` when a run fails, and
    RuntimeError when one ends without a final model (status 2 or 3).
    """
    taken = [k for k in options if k in _OWN or k.lower() in _OWN]
    if taken:
        raise TypeError(f"doi_index sets {', '.join(taken)} itself")
    if len(factors) != 2:
        raise ValueError("two reference factors are needed")
    cwd = Path(cwd or ".").resolve()
    data = os.fspath(data)
    runs = f"{os.fspath(output)}_runs"
    for name in ("normal", "low", "high"):
        (cwd / runs / name).mkdir(parents=True, exist_ok=True)
    common = dict(options, data=data, error=error)

    normal = invert(cwd=cwd, response=f"{runs}/normal/run", progress=False,
                    **dict(common, threads=threads))
    _need_model(normal, "normal")
    start = read_model(cwd / f"{runs}/normal/run_000.m2d")
    mask_file = (cwd / mask_name(f"{runs}/normal/run")).resolve()
    changed = _changed_elements(mask_file if mask_file in normal.files else None, start)
    priors, background = reference_models(start, factors, changed)
    jobs = {}
    per_run = threads or max(1, (os.cpu_count() or 1) // max(1, workers))
    for name, prior in zip(("low", "high"), priors):
        write_model(cwd / runs / f"reference_{name}.m2d", prior)
        jobs[name] = dict(common, response=f"{runs}/{name}/run",
                          prior=f"{runs}/reference_{name}.m2d", threads=per_run)
    results = _side_by_side(jobs, cwd, workers)
    for name, result in results.items():
        _need_model(result, name)
    references = (factors[0] * background, factors[1] * background)
    index = index_from_models(results["low"].model, results["high"].model, *references,
                              changed=changed)
    return DoiResult(model=normal.model, index=index, low=results["low"].model,
                     high=results["high"].model, references=references, background=background,
                     results={"normal": normal, **results}, survey=_survey_of(data, cwd))


def _need_model(result: Result, name: str) -> None:
    if result.model is None:
        raise RuntimeError(f"the {name} inversion ended without a final model "
                           f"(status {result.status})")


def _deepest_needed(result: DoiResult, level: float, x0: float, x1: float) -> float:
    """The depth of the bottom of the first row whose median index under the spread
    ``x0``..``x1`` reaches ``level``; the grid's bottom when none does."""
    model, index = result.model, result.index
    xc = 0.5 * (model.xs[1:] + model.xs[:-1])
    under = (xc >= x0) & (xc <= x1)
    for iz in range(model.shape[0]):
        row = index[iz, under]
        row = row[np.isfinite(row)]
        if row.size and np.median(row) >= level:
            return float(model.zs[iz + 1])
    return float(model.zs[-1])


def plot_doi(result: DoiResult, levels=LEVELS, survey=None, index_panel: bool = True,
             zlim=None, colors=("black", "magenta")):
    """The section of the normal inversion with the DOI contours at ``levels`` and, with
    ``index_panel``, the index itself below it (on a log scale, with the same contours).

    The view is that of :func:`varnel.plots.section`, made deeper when needed to show
    the highest level under the electrodes (down to 1.25 times the depth where the
    median index under them reaches it); ``zlim`` (shallowest, deepest depth) sets it.
    Returns the figure.
    """
    from matplotlib.figure import Figure

    from . import plots

    survey = result.survey if survey is None else survey
    levels = sorted(levels)
    labels = [f"DOI {v:g}" for v in levels]
    colours = (list(colors) + ["black"] * len(levels))[:len(levels)]
    fig = Figure(figsize=(9, 8 if index_panel else 4.5), layout="constrained")
    axes = fig.subplots(2 if index_panel else 1, 1, squeeze=False)[:, 0]
    rms = result.model.rms
    plots.section(result.model, survey=survey, ax=axes[0], zlim=zlim,
                  title=f"normal inversion, RMS misfit {rms:.3f}: DOI contours "
                        f"{', '.join(f'{v:g}' for v in levels)}")
    elevation = plots.has_topography(survey)
    (x0, x1), ylim = axes[0].get_xlim(), axes[0].get_ylim()
    top, bottom = (-max(ylim), -min(ylim)) if elevation else (min(ylim), max(ylim))
    if zlim is None:
        needed = top + 1.25 * (_deepest_needed(result, levels[-1], x0, x1) - top)
        bottom = max(bottom, min(needed, float(result.model.zs[-1])))
        axes[0].set_ylim((-bottom, -top) if elevation else (bottom, top))
    plots.overlay_contour(axes[0], result.model, result.index, levels, survey=survey,
                          colors=colours, labels=labels)
    if index_panel:
        shown = np.clip(result.index, 1e-3, None)  # a log scale: 0 drawn as the lowest colour
        low, high = result.references
        plots.section(Section(xs=result.model.xs, zs=result.model.zs, values=shown),
                      survey=survey, ax=axes[1], zlim=(top, bottom), cmap="viridis",
                      vmin=0.01, vmax=1.0, label="DOI index",
                      title=f"DOI index, references {low:.3g} and {high:.3g} ohm·m")
        plots.overlay_contour(axes[1], result.model, result.index, levels, survey=survey,
                              colors=colours, labels=labels)
    ratio = (bottom - top) / ((x1 - x0) or 1.0)
    panel = float(np.clip(7.4 * ratio + 1.6, 2.6, 9.0))
    fig.set_size_inches(9, panel * len(axes))
    return fig


__all__ = ["DoiResult", "FACTORS", "LEVELS", "doi_index", "index_from_models", "plot_doi",
           "reference_models"]
