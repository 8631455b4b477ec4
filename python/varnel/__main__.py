"""Command line: plots, exports and batch runs.

    python3 -m varnel plot out/line1_004.m2d -o section.png [--data line1.dat] [--mask M]
    python3 -m varnel plot line1.dat -o pseudosection.png [--computed out/line1_1_004.dat]
    python3 -m varnel plot out/line1_002.lr -o search.png
    python3 -m varnel plot out/Jk_Homo.mask -o mask.png
    python3 -m varnel fit line1.dat out/line1_1_004.dat -o fit.png [--kind pseudosections]
    python3 -m varnel report out/line1 [--log FILE] [--data line1.dat]   (writes
                                                        out/line1_report.png and .pdf)
    python3 -m varnel rms run.log -o rms.png          (or: rms out/line1 for the .m2d files
                                                        of the last run under that name)
    python3 -m varnel export out/line1_004.m2d -o model.vtk [--grid unstructured]
    python3 -m varnel batch jobs.json [--scheduler ADDRESS] [--workers N] [--summary FILE]
    python3 -m varnel import Xoch1DD.txt -o xoch1_dd.dat [--format syscal] [--spacing 5]
    python3 -m varnel errors normal.txt reciprocal.txt -o line1 [--reverse 48] [--spacing 0.25]
    python3 -m varnel clean line1.txt -o line1_clean.dat [--max-dev 10] [--plot clean.png]
    python3 -m varnel doi line1.dat -e 3 [-o out/doi] [--factors 0.3 3] [--max-iterations N]
    python3 -m varnel timelapse REF.m2d LATER1.m2d LATER2.m2d [--names D1 D2] -o series.png
"""

from __future__ import annotations

import argparse
import os
import sys
from pathlib import Path


def _output(args, suffix: str = ".png") -> Path:
    return Path(args.output) if args.output else Path(args.file).with_suffix(suffix)


def _plot(args) -> int:
    from . import plots

    ext = Path(args.file).suffix.lower()
    kind = args.kind or {".m2d": "section", ".dat": "pseudosection", ".ceg": "pseudosection",
                         ".lr": "lambda", ".mask": "mask"}.get(ext)
    if kind == "section":
        fig = plots.section(args.file, survey=args.data, mask=args.mask,
                            threshold=args.threshold, coverage=args.coverage,
                            low_sensitivity=args.low_sensitivity, padding=args.padding)
    elif kind == "pseudosection" and args.computed:
        fig = plots.pseudosections(args.file, args.computed)
    elif kind == "pseudosection":
        fig = plots.pseudosection(args.file)
    elif kind == "lambda":
        fig = plots.lambda_search(args.file, target=args.target)
    elif kind == "mask":
        fig = plots.mask_section(args.file, survey=args.data)
    else:
        raise SystemExit(f"varnel: cannot tell what {args.file} holds; use --kind")
    out = plots.save(fig, _output(args))
    print(out)
    return 0


def _fit(args) -> int:
    from . import plots

    draw = plots.pseudosections if args.kind == "pseudosections" else plots.data_fit
    out = plots.save(draw(args.observed, args.computed),
                     args.output or Path(args.computed).with_suffix(".fit.png"))
    print(out)
    return 0


def _report(args) -> int:
    from .report import write_report

    paths = write_report(args.source, output=args.output, data=args.data, log=args.log,
                         error=args.error, coverage=args.coverage, threshold=args.threshold)
    print("\n".join(str(p) for p in paths))
    return 0


def _run_models(stem: str) -> list[str]:
    """The model files of the last run under a response name, iteration 0 onwards.

    A run writes iteration 0 first and the others in order, so a file older than the one
    before it (or a gap) is left from an earlier, longer run under the same name.
    """
    files, last = [], None
    for it in range(1000):
        path = f"{stem}_{it:03d}.m2d"
        try:
            written = os.stat(path).st_mtime_ns
        except OSError:
            break
        if last is not None and written < last:
            break
        files.append(path)
        last = written
    return files


def _rms_source(source: list[str]):
    """RMS per iteration from a log file, a response name, or model files."""
    from .model import read_model
    from .results import read_report

    if len(source) == 1 and not source[0].endswith(".m2d"):
        files = _run_models(source[0])
        if not files:
            report = read_report(source[0])
            if report is None or not report.iteration_rms:
                raise SystemExit(f"varnel: {source[0]} holds no RMS misfit per iteration")
            return report
        source = files
    return [read_model(f).rms for f in source]


def _rms(args) -> int:
    from . import plots

    fig = plots.rms_curve(_rms_source(args.source), target=args.target)
    out = plots.save(fig, args.output or "rms.png")
    print(out)
    return 0


def _export(args) -> int:
    from .export import export

    kwargs = {"grid": args.grid} if args.output.lower().endswith(".vtk") else {}
    if args.mask:
        kwargs["mask"] = args.mask
    print(export(args.file, args.output, **kwargs))
    return 0


def _batch(args) -> int:
    from .batch import load_jobs, run_batch, summary_table, write_summary

    jobs = load_jobs(args.jobs)
    base = args.base_dir or Path(args.jobs).resolve().parent

    def report(o):
        print(f"varnel batch: {o.name} {o.state}" + (f": {o.message}" if o.message else ""),
              file=sys.stderr, flush=True)

    outcomes = run_batch(jobs, base_dir=base, scheduler=args.scheduler, workers=args.workers,
                         on_done=report)
    print(summary_table(outcomes))
    if args.summary:
        write_summary(outcomes, args.summary)
    return 0 if all(o.ok for o in outcomes) else 1


def _errors(args) -> int:
    from .reciprocal import reciprocal_errors

    analysis = reciprocal_errors(args.normal, args.reciprocal, reverse=args.reverse,
                                 first_x=args.first_x, threshold=args.threshold, bins=args.bins,
                                 datum_error=args.datum_error, pairs_only=args.pairs_only,
                                 format=args.format, spacing=args.spacing)
    plot = False if args.no_plot else (args.plot or True)
    paths = analysis.write(args.output, plot=plot)
    print(analysis.summary())
    print(f"averaged data: {paths['data']}\nerror file (\"data\" mode, one row per datum of "
          f"{paths['data'].name}): {paths['errors']}\npairs: {paths['pairs']}"
          + (f"\nplot: {paths['plot']}" if "plot" in paths else ""))
    print(f"invert with: -d {paths['data']} -e {paths['errors']}")
    return 0


def _clean(args) -> int:
    from .clean import clean_survey

    result = clean_survey(args.input, max_deviation=None if args.max_dev < 0 else args.max_dev,
                          duplicates=not args.keep_duplicates,
                          outlier_factor=None if args.no_outliers else args.outlier_factor,
                          neighbours=args.neighbours, format=args.format, spacing=args.spacing)
    paths = result.write(args.output)
    if args.plot:
        result.plot().savefig(args.plot, dpi=120)
    print(result.summary())
    print(f"cleaned data: {paths['data']}\nremoved data: {paths['removed']}"
          + (f"\nplot: {args.plot}" if args.plot else ""))
    return 0


def _import(args) -> int:
    from .importers import import_survey

    survey = import_survey(args.input, format=args.format, spacing=args.spacing,
                           topography=args.topography)
    print(survey.import_report.text())
    print(f"written: {survey.write_dat(args.output)} ({len(survey)} data)")
    return 0


def _doi(args) -> int:
    from .doi import doi_index, plot_doi
    from .runner import VarnelError

    output = args.output or Path(args.data).stem + "_doi"
    options = {"max_iterations": args.max_iterations, "solver": args.solver}
    try:
        result = doi_index(args.data, error=args.error, output=output, factors=args.factors,
                           workers=args.workers, **options)
    except (VarnelError, RuntimeError) as e:
        print(f"varnel doi: {e}", file=sys.stderr)
        return 1
    print(result.summary())
    print(f"index: {result.write_csv(f'{output}.csv')}")
    if not args.no_plot:
        fig = plot_doi(result, levels=args.levels)
        fig.savefig(f"{output}.png", dpi=120)
        print(f"plot: {output}.png")
    return 0


def _timelapse(args) -> int:
    from .timelapse import change_panels, summary

    fig = change_panels(args.reference, args.later, names=args.names, survey=args.data,
                        limit=args.limit)
    print(summary(args.reference, args.later, names=args.names, survey=args.data))
    fig.savefig(args.output, dpi=120)
    print(args.output)
    return 0


def main(argv=None) -> int:
    # The varnel program hands its other commands over to this module under its own name.
    prog = os.environ.get("VARNEL_PROGRAM_NAME") or "python3 -m varnel"
    parser = argparse.ArgumentParser(prog=prog, description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="command", required=True)

    p = sub.add_parser("plot", help="plot a model, data, .lr or mask file")
    p.add_argument("file")
    p.add_argument("-o", "--output", help="image file (default: FILE with .png)")
    p.add_argument("--kind", choices=["section", "pseudosection", "lambda", "mask"])
    p.add_argument("--data", help="survey file: electrodes and topography on a section")
    p.add_argument("--mask", help="mask file: a contour at the sensitivity threshold, the "
                   "cells below it greyed")
    p.add_argument("--threshold", type=float,
                   help="sensitivity threshold (default: from --coverage)")
    p.add_argument("--coverage", type=float, default=0.9,
                   help="share of the summed sensitivity above the default threshold "
                   "(default 0.9)")
    p.add_argument("--low-sensitivity", choices=["grey", "hide", "show"], default="grey",
                   help="cells below the threshold: greyed (default), left blank or shown")
    p.add_argument("--padding", action="store_true",
                   help="show the whole grid, padding cells included")
    p.add_argument("--computed", help="computed data for a data file: measured, computed and "
                   "misfit pseudosections side by side")
    p.add_argument("--target", type=float, default=1.0, help="target RMS misfit")
    p.set_defaults(run=_plot)

    p = sub.add_parser("fit", help="observed against computed data")
    p.add_argument("observed")
    p.add_argument("computed")
    p.add_argument("-o", "--output")
    p.add_argument("--kind", choices=["crossplot", "pseudosections"], default="crossplot",
                   help="a crossplot with the difference per datum (default), or measured, "
                   "computed and misfit pseudosections side by side")
    p.set_defaults(run=_fit)

    p = sub.add_parser("report", help="one-page report of an inversion (PNG and PDF)")
    p.add_argument("source", metavar="RUN",
                   help="the response name of the run (its -r), e.g. out/line1")
    p.add_argument("--data", help="the observed data (default: NAME.dat beside the run)")
    p.add_argument("--log", help="the run's saved log (default: RUN.log when present)")
    p.add_argument("--error", help="the error model of the run, e.g. 3 or an error file's "
                   "name (default: inferred from the misfit)")
    p.add_argument("--threshold", type=float, help="sensitivity threshold of the section")
    p.add_argument("--coverage", type=float, default=0.9,
                   help="share of the summed sensitivity above the default threshold")
    p.add_argument("-o", "--output", help="stem of the images (default: RUN_report)")
    p.set_defaults(run=_report)

    p = sub.add_parser("rms", help="RMS misfit per iteration")
    p.add_argument("source", nargs="+", help="a log file, a response name, or .m2d files")
    p.add_argument("-o", "--output")
    p.add_argument("--target", type=float, default=1.0)
    p.set_defaults(run=_rms)

    p = sub.add_parser("export", help="a model to VTK (.vtk) or an x, z, resistivity table (.csv)")
    p.add_argument("file")
    p.add_argument("-o", "--output", required=True)
    p.add_argument("--grid", choices=["rectilinear", "unstructured"], default="rectilinear")
    p.add_argument("--mask", help="add the sensitivity of this mask file (VTK)")
    p.set_defaults(run=_export)

    p = sub.add_parser("batch", help="run a JSON job list on Dask")
    p.add_argument("jobs")
    p.add_argument("--scheduler", help="address of a running Dask scheduler")
    p.add_argument("--workers", type=int, default=2, help="local worker processes (default 2)")
    p.add_argument("--base-dir", help="folder for relative paths (default: that of the list)")
    p.add_argument("--summary", help="also write the summary to this file (.json or text)")
    p.set_defaults(run=_batch)

    p = sub.add_parser("import", help="an instrument export to a DAT file (general layout)")
    p.add_argument("input", help="Syscal text export, unified data file, MPT .Data or table")
    p.add_argument("-o", "--output", required=True, help="DAT file to write")
    p.add_argument("--format", choices=["syscal", "unified", "mpt", "table"],
                   help="format of INPUT (default: detected from its content)")
    p.add_argument("--spacing", type=float, metavar="S",
                   help="true electrode spacing (m) when the export counts positions in "
                   "another unit: positions are multiplied by S / the export's spacing")
    p.add_argument("--topography", metavar="FILE",
                   help="x z elevation table for a table without electrode elevations")
    p.set_defaults(run=_import)

    p = sub.add_parser("errors", help="reciprocal errors: pairs, error model, averaged data "
                       "and a per-datum error file")
    p.add_argument("normal", help="normal data (DAT, CEG or an instrument export)")
    p.add_argument("reciprocal", nargs="?",
                   help="reciprocal data; without it the pairs are looked for in NORMAL")
    p.add_argument("-o", "--output", required=True,
                   help="stem of the outputs: STEM.dat, STEM.err, STEM.pairs.csv, STEM.png")
    p.add_argument("--reverse", type=int, metavar="N",
                   help="renumber the reciprocal file's electrodes e -> N+1-e (N electrodes; "
                   "for a reciprocal set measured with the cables swapped)")
    p.add_argument("--first-x", type=float, metavar="X",
                   help="x of electrode 1 for --reverse (default: the smallest x of both files)")
    p.add_argument("--threshold", type=float, default=10.0,
                   help="drop pairs whose reciprocal error exceeds this per cent (default 10)")
    p.add_argument("--bins", type=int, help="bins of |R| for the fit (default: ~20 pairs each, "
                   "at most 20)")
    p.add_argument("--datum-error", choices=["max", "model", "pair"], default="max",
                   help="error of each datum: the model a+b|R|, the pair's own |e|, or the "
                   "larger (default)")
    p.add_argument("--pairs-only", action="store_true",
                   help="leave data without a partner out of STEM.dat")
    p.add_argument("--format", help="export format for varnel.import_survey (default: detected)")
    p.add_argument("--spacing", type=float, help="true electrode spacing of an export (m)")
    p.add_argument("--plot", help="image file of the pairs and the fit (default: STEM.png)")
    p.add_argument("--no-plot", action="store_true", help="no image")
    p.set_defaults(run=_errors)

    p = sub.add_parser("clean", help="remove bad data; the removals go to OUTPUT.removed.csv")
    p.add_argument("input", help="DAT, CEG or an instrument export")
    p.add_argument("-o", "--output", required=True, help="cleaned DAT file")
    p.add_argument("--max-dev", type=float, default=10.0,
                   help="remove readings whose stacking deviation exceeds this (default 10; "
                   "a negative value turns the check off)")
    p.add_argument("--outlier-factor", type=float, default=2.0,
                   help="remove data off the median of their neighbours on the same level by "
                   "more than this factor (default 2)")
    p.add_argument("--neighbours", type=int, default=4,
                   help="neighbours on the level that the median is taken over (default 4)")
    p.add_argument("--no-outliers", action="store_true", help="no outlier check")
    p.add_argument("--keep-duplicates", action="store_true", help="keep repeated readings")
    p.add_argument("--format", help="export format for varnel.import_survey (default: detected)")
    p.add_argument("--spacing", type=float, help="true electrode spacing of an export (m)")
    p.add_argument("--plot", help="image file: pseudosections before and after")
    p.set_defaults(run=_clean)

    p = sub.add_parser("doi", help="depth of investigation: two more inversions with "
                       "reference models ten times apart")
    p.add_argument("data", help="data file (DAT or CEG) or list file")
    p.add_argument("-e", "--error", help="uniform error in per cent, or an error file")
    p.add_argument("-o", "--output", help="stem of the outputs: OUTPUT.csv (x, z, doi and the "
                   "resistivities of the three runs), OUTPUT.png, and the runs in "
                   "OUTPUT_runs/ (default: DATA's name with _doi)")
    p.add_argument("--factors", type=float, nargs=2, default=[0.3, 3.0], metavar=("LOW", "HIGH"),
                   help="reference resistivities as multiples of the background, the data's "
                   "geometric mean apparent resistivity (default 0.3 3)")
    p.add_argument("--levels", type=float, nargs="+", default=[0.1, 0.2],
                   help="index values drawn as contours (default 0.1 0.2)")
    p.add_argument("--max-iterations", type=int, help="iterations of each inversion")
    p.add_argument("--solver", choices=["fd", "fe", "hy"], help="forward solver (default hy)")
    p.add_argument("--workers", type=int, default=2,
                   help="inversions run at once (default 2: both reference runs)")
    p.add_argument("--no-plot", action="store_true", help="no image")
    p.set_defaults(run=_doi)

    p = sub.add_parser("timelapse", help="per-cent change of resistivity from a reference "
                       "model, one panel per later model")
    p.add_argument("reference", help="model of the reference survey (.m2d)")
    p.add_argument("later", nargs="+", help="models of the later surveys (difference "
                   "inversions), in time order")
    p.add_argument("--names", nargs="+", help="a name or date per later model")
    p.add_argument("--data", help="survey file: electrodes and topography on the sections")
    p.add_argument("--limit", type=float,
                   help="the colour scale spans -LIMIT to +LIMIT per cent (default: from the "
                   "changes)")
    p.add_argument("-o", "--output", default="timelapse.png", help="image file")
    p.set_defaults(run=_timelapse)

    argv = sys.argv[1:] if argv is None else list(argv)
    if argv and not argv[0].startswith("-") and argv[0] not in sub.choices:
        print(f"varnel: unknown command '{argv[0]}'\nTry 'varnel --help'.", file=sys.stderr)
        return 64
    args = parser.parse_args(argv)
    try:
        return args.run(args)
    except (OSError, ValueError) as e:
        print(f"varnel: {e}", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
