"""A one-page report of an inversion: what was measured, what came out, how well it fits.

    fig = varnel.report.report("out/line1", data="line1.dat", log="line1.log")
    varnel.report.write_report("out/line1")    # out/line1_report.png and .pdf

The page holds the observed pseudosection (one panel per array type), the final
section with the sensitivity threshold of the mask drawn as a contour and the
cells below it greyed, the data fit (crossplot and misfit histogram), the RMS
misfit per iteration, the multiplier search of the last iteration and the run's
key figures.

A run is given by its response name (the ``-r`` of the inversion): the files
``<r>_<iii>.m2d``, the responses (``<r>_1_<iii>.dat`` for ``-r out/line1``; see
:func:`varnel.runner.response_name`), ``<r>_<iii>.lr`` and ``Jk_Homo.mask`` of the
folder, and a log when one was saved (``<r>.log`` is taken when present). A
:class:`varnel.Result` of :func:`varnel.invert` may be given instead. The observed
data are ``data`` or, when not given, ``<name>.dat`` (or ``.ceg``) in the folder of
the run, the folder above it or the working folder.
"""

from __future__ import annotations

import math
import os
import re
import textwrap
from dataclasses import dataclass, field
from pathlib import Path

import numpy as np
from matplotlib.figure import Figure
from matplotlib.ticker import FuncFormatter, LogLocator, NullFormatter

from . import plots
from .model import Model, read_mask, read_model
from .results import Report, parse_report, read_lr
from .runner import Result, mask_name, response_name
from .survey import Survey, read_survey


@dataclass
class RunFiles:
    """The files of one inversion run and what its log says."""

    stem: str                           # the response name, as given
    models: dict[int, Path]             # iteration -> model file, from 0
    responses: dict[int, Path]          # iteration -> response file (first data file)
    tables: dict[int, Path]             # iteration -> .lr file, from 1
    final: int                          # the iteration of the result
    mask: Path | None = None
    data: Path | None = None
    log: str | None = None              # text of the log, if any
    report: Report | None = None        # its final report
    seconds: float | None = None        # run time
    seconds_source: str = ""            # where the time comes from
    notes: list[str] = field(default_factory=list)


def _iteration_files(stem: str) -> dict[int, Path]:
    """The model files of the last run under ``stem``: iteration 0 onwards, stopping at a
    gap or at a file older than the one before it (left from an earlier, longer run)."""
    files, last = {}, None
    for it in range(1000):
        path = Path(f"{stem}_{it:03d}.m2d")
        try:
            written = path.stat().st_mtime_ns
        except OSError:
            break
        if last is not None and written < last:
            break
        files[it], last = path, written
    return files


def _response_of(stem: str, it: int) -> Path | None:
    base = f"{stem}_{it:03d}"
    names = []
    for ext in ("dat", "ceg"):
        names += [response_name(base, 1, ext), f"{stem}_1_{it:03d}.{ext}", f"{base}_1.{ext}"]
    return next((Path(n) for n in names if Path(n).is_file()), None)


def _find_data(stem: str) -> Path | None:
    name = Path(stem).name
    folder = Path(stem).parent
    for where in (folder, folder.parent, Path(".")):
        for ext in (".dat", ".ceg"):
            path = where / (name + ext)
            if path.is_file():
                return path
    return None


def find_run(source, data=None, log=None) -> RunFiles:
    """The files of a finished run: ``source`` is its response name or a Result."""
    seconds, seconds_source, text = None, "", None
    if isinstance(source, Result):
        if source.model_file is None:
            raise ValueError("the run has no final model")
        stem = re.sub(r"_\d{3}\.m2d$", "", str(source.model_file), flags=re.IGNORECASE)
        text = source.log or None
        seconds, seconds_source = source.seconds, "job"
    else:
        stem = str(source)
        if stem.lower().endswith(".m2d"):  # a model file of the run names it too
            stem = re.sub(r"_\d{3}\.m2d$", "", stem, flags=re.IGNORECASE)
    if log is not None:
        text = Path(log).read_text(errors="replace")
    elif text is None and Path(stem + ".log").is_file():
        text = Path(stem + ".log").read_text(errors="replace")
    models = _iteration_files(stem)
    if not models:
        raise ValueError(f"no model files {stem}_000.m2d, {stem}_001.m2d, ... of a run")
    report = parse_report(text) if text else None
    if isinstance(source, Result) and report is None:
        report = source.report
    notes = []
    if report is not None and report.iteration is not None and report.iteration in models:
        final = report.iteration
    else:
        rms = {it: read_model(p).rms for it, p in models.items()}
        final = min(rms, key=lambda it: (rms[it] if math.isfinite(rms[it]) else math.inf, it))
        if report is None:
            notes.append("no log: the final model is the one of least RMS misfit")
    responses = {it: r for it in models if (r := _response_of(stem, it)) is not None}
    tables = {it: Path(f"{stem}_{it:03d}.lr") for it in models
              if Path(f"{stem}_{it:03d}.lr").is_file()}
    mask = None
    for name in (mask_name(stem), str(Path(stem).parent / "Jk_Homo.mask")):
        if Path(name).is_file():
            mask = Path(name)
            break
    if report is not None and math.isfinite(report.total_time):
        seconds, seconds_source = report.total_time, "log"
    elif seconds is None and len(models) > 1:
        times = [os.stat(p).st_mtime for p in models.values()]
        seconds, seconds_source = max(times) - min(times), "file times, from iteration 0"
    data_path = Path(data) if data is not None else _find_data(stem)
    return RunFiles(stem=stem, models=models, responses=responses, tables=tables, final=final,
                    mask=mask, data=data_path, log=text, report=report, seconds=seconds,
                    seconds_source=seconds_source, notes=notes)


def _round_percent(value: float) -> str:
    """A percentage as the user most likely gave it: 3 rather than 2.99997."""
    for digits in range(0, 3):
        if abs(round(value, digits) - value) <= 2e-3 * value:
            return f"{round(value, digits):g}"
    return f"{value:.3g}"


def error_model(observed: Survey, computed: Survey, rms: float) -> tuple[float, bool]:
    """The data error (per cent) the misfit implies, and whether it looks uniform.

    The library's RMS misfit is that of the logarithms divided by the errors, so the
    RMS of ln(computed / observed) over the RMS misfit is the error of a uniform error
    model exactly; with errors per datum it is a weighted average.
    """
    obs = observed.apparent_resistivity()[plots._matched(observed, computed)]
    calc = computed.apparent_resistivity()
    good = (obs > 0) & (calc > 0)
    if not good.any() or not rms > 0:
        return math.nan, False
    value = 100.0 * math.sqrt(np.mean(np.log(calc[good] / obs[good]) ** 2)) / rms
    shown = float(_round_percent(value))
    return value, abs(shown - value) <= 2e-3 * value and shown == round(shown, 1)


@dataclass
class Summary:
    """The key figures of a run, as the report lists them."""

    lines: list[tuple[str, str]]
    error: float | None               # per cent, when known or inferred
    threshold: float | None           # sensitivity threshold of the section
    final_rms: float
    iterations: int


def summarize(run: RunFiles, observed: Survey, computed: Survey | None, model: Model,
              error: str | float | None = None, threshold: float | None = None,
              coverage: float | None = None) -> Summary:
    """The key figures; ``coverage``: the share of the sensitivity above ``threshold``
    when the threshold was derived from it."""
    names = plots.array_names(observed)
    counts = ", ".join(f"{n} {names.count(n)}" for n in dict.fromkeys(names))
    rho = observed.apparent_resistivity()
    lines = [("profile", (observed.profile or Path(run.stem).name)[:100])]
    used = len(computed) if computed is not None else None
    data = f"{len(observed)}" + (f", {used} inverted" if used is not None and
                                 used != len(observed) else "")
    if (rho <= 0).any():
        data += f" ({int((rho <= 0).sum())} non-positive dropped)"
    lines.append(("data", data))
    lines.append(("arrays", counts))
    el = observed.electrode_positions()
    lines.append(("electrodes", f"{len(el)}, spacing {observed.espacing:g} m, "
                                f"{np.ptp(el[:, 0]):g} m long"
                  + (", topography" if plots.has_topography(observed) else ", flat")))
    nz, nx = model.shape
    cells = f"{nx} × {nz} = {nx * nz} elements"
    if run.report is not None and run.report.model_parameters:
        cells += f"; {run.report.model_parameters} inversion cells"
        if run.report.updated_parameters is not None:
            cells += f" ({run.report.updated_parameters} updated)"
    lines.append(("model", cells))
    err_value = None
    if error is not None:
        text = str(error).strip()
        try:
            err_value = float(text.rstrip("% "))
            text = f"{err_value:g} % on every datum"
        except ValueError:
            text = f"from {text}"
        lines.append(("error model", text))
    elif computed is not None:
        value, uniform = error_model(observed, computed, model.rms)
        if math.isfinite(value):
            err_value = value
            lines.append(("error model", f"{_round_percent(value)} % on every datum (from the "
                          "misfit)" if uniform else f"≈ {value:.3g} % on average (from the "
                          "misfit; errors per datum)"))
    first = read_model(run.models[0]).rms
    iterations = max(run.models)
    stop = f", {run.report.stop_condition.lower()}" if run.report is not None and \
        run.report.stop_condition else ""
    lines.append(("iterations", f"{iterations}{stop}; result: iteration {run.final}"))
    lines.append(("RMS misfit", f"{first:.3f} at the start, {model.rms:.3f} at the end"))
    if run.report is not None and math.isfinite(run.report.lam):
        lines.append(("multiplier", f"{run.report.lam:.4g}"
                      + (f"; model misfit {run.report.model_misfit:.2f} %"
                         if math.isfinite(run.report.model_misfit) else "")))
    if run.seconds is not None:
        lines.append(("time", f"{run.seconds:.1f} s ({run.seconds_source})"))
    if threshold is not None:
        lines.append(("threshold", f"sensitivity {threshold:.3g} per m²"
                      + (f" ({100 * coverage:g} % of the total above)" if coverage else "")))
    lines.append(("final model", Path(run.models[run.final]).name))
    return Summary(lines=lines, error=err_value, threshold=threshold, final_rms=model.rms,
                   iterations=iterations)


def _text_panel(ax, summary: Summary, notes: list[str]):
    ax.set_axis_off()
    ax.set_title("key figures", fontsize=10)
    y, step = 0.98, 0.048
    for key, value in summary.lines:
        lines = textwrap.wrap(value, 46) or [""]
        ax.text(0.0, y, key, fontsize=8.5, fontweight="bold", va="top", transform=ax.transAxes)
        ax.text(0.37, y, "\n".join(lines), fontsize=8.5, va="top", transform=ax.transAxes,
                linespacing=1.3)
        y -= step * (len(lines) + 0.4)
    for note in notes:
        lines = textwrap.wrap(note, 70)
        ax.text(0.0, y, "\n".join(lines), fontsize=8, va="top", style="italic", color="0.3",
                transform=ax.transAxes)
        y -= step * (len(lines) + 0.4)


def report(source, data=None, log=None, error=None, coverage: float = 0.9,
           threshold: float | None = None, target: float | None = 1.0) -> Figure:
    """The one-page report of a run (a response name or a Result) as a figure."""
    run = find_run(source, data=data, log=log)
    if run.data is None:
        raise ValueError(f"no observed data found for {run.stem}: give the data file")
    observed = read_survey(run.data)
    model = read_model(run.models[run.final])
    response = run.responses.get(run.final)
    computed = read_survey(response) if response is not None else None
    notes = list(run.notes)
    mask = read_mask(run.mask) if run.mask is not None else None
    if mask is not None and mask.shape != model.shape:
        notes.append(f"{run.mask} is not of this run's grid: no sensitivity threshold")
        mask = None
    shown = threshold
    if mask is not None and shown is None:
        shown = plots.sensitivity_threshold(mask, coverage)
    if response is None:
        notes.append("no response of the final iteration: no data fit")
    summary = summarize(run, observed, computed, model, error=error,
                        threshold=shown if mask is not None else None,
                        coverage=coverage if threshold is None else None)

    fig = Figure(figsize=(16.5, 11.7), layout="constrained")  # A3 landscape
    outer = fig.add_gridspec(3, 3, height_ratios=[1.25, 1.1, 0.9], width_ratios=[1, 1, 0.8])
    names = list(dict.fromkeys(plots.array_names(observed)))
    top = outer[0, :2].subgridspec(len(names), 1)
    pseudo_axes = [fig.add_subplot(top[k, 0]) for k in range(len(names))]
    plots._pseudosection_into(fig, pseudo_axes, observed, title="observed")
    text_ax = fig.add_subplot(outer[0, 2])
    _text_panel(text_ax, summary, notes)

    sec = fig.add_subplot(outer[1, :2])
    it = f"iteration {run.final}, " if run.final is not None else ""
    plots.section(model, survey=observed, mask=mask, ax=sec, threshold=threshold,
                  coverage=coverage, title=f"final model: {it}RMS misfit {model.rms:.3f}")
    if computed is not None:
        cross = fig.add_subplot(outer[1, 2])
        plots.data_fit(observed, computed, ax=cross)
        cross.set_title("observed and computed", fontsize=10)
    rms_ax = fig.add_subplot(outer[2, 0])
    rms = [read_model(run.models[it]).rms for it in sorted(run.models)]
    plots.rms_curve(rms, ax=rms_ax, target=target)
    rms_ax.set_yscale("log")
    rms_ax.yaxis.set_major_locator(LogLocator(subs=(1.0, 1.5, 2.0, 3.0, 5.0, 7.0)))
    rms_ax.yaxis.set_major_formatter(FuncFormatter(lambda v, _: f"{v:g}"))
    rms_ax.yaxis.set_minor_formatter(NullFormatter())
    rms_ax.axvline(run.final, color="0.6", lw=1, ls=":")
    rms_ax.set_title(f"RMS misfit per iteration (result: iteration {run.final})", fontsize=10)
    lr_ax = fig.add_subplot(outer[2, 1])
    last = max(run.tables) if run.tables else None
    if last is not None:
        plots.lambda_search(read_lr(run.tables[last]), ax=lr_ax, target=target)
        lr_ax.set_title(f"multiplier search of iteration {last}", fontsize=10)
    else:
        lr_ax.set_axis_off()
        lr_ax.text(0.5, 0.5, "no multiplier search table", ha="center", transform=lr_ax.transAxes)
    if computed is not None:
        hist = fig.add_subplot(outer[2, 2])
        plots.misfit_histogram(observed, computed, ax=hist, error=summary.error)
        hist.set_title("misfit of the data", fontsize=10)
    fig.suptitle(f"Inversion report: {(observed.profile or Path(run.stem).name)[:90]}",
                 fontsize=13)
    return fig


def write_report(source, output=None, dpi: int = 110, **kwargs) -> list[Path]:
    """Writes the report as ``output``.png and ``output``.pdf (default: ``<r>_report``)."""
    fig = report(source, **kwargs)
    if output is None:
        stem = find_run(source, data=kwargs.get("data"), log=kwargs.get("log")).stem
        output = stem + "_report"
    output = str(output)
    if output.lower().endswith((".png", ".pdf")):
        output = output[:-4]
    paths = [Path(output + ".png"), Path(output + ".pdf")]
    fig.savefig(paths[0], dpi=dpi)
    fig.savefig(paths[1])
    return paths
