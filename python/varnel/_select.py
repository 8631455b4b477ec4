"""Helpers shared by the reciprocal analysis and the cleaning: loading a survey
from any file varnel reads, taking a subset of its data, and comparing
measurements by their electrodes."""

from __future__ import annotations

from dataclasses import replace
from pathlib import Path

import numpy as np

from .survey import Survey, current_count, read_survey

DECIMALS = 4  # positions are compared after rounding to 0.1 mm


def load(source, format: str | None = None, spacing: float | None = None) -> Survey:
    """A :class:`Survey` as it is, a DAT or CEG file, or an instrument export.

    ``format`` and ``spacing`` go to :func:`varnel.import_survey`; a DAT or CEG
    file (when no format is named) is read as it is, in its own coordinates.
    """
    if isinstance(source, Survey):
        return source
    path = Path(source)
    if format is None and path.suffix.lower() in (".dat", ".ceg"):
        return read_survey(path)
    from .importers import import_survey  # noqa: PLC0415 (only needed for exports)

    return import_survey(path, format=format, spacing=spacing)


def per_datum(survey: Survey) -> dict[str, np.ndarray]:
    """Every optional per-datum array of the survey, by attribute name (extras as 'extra.KEY')."""
    arrays = {name: getattr(survey, name) for name in ("ip", "errors")
              if getattr(survey, name, None) is not None}
    for key, value in (getattr(survey, "extra", None) or {}).items():
        arrays[f"extra.{key}"] = np.asarray(value)
    return arrays


def subset(survey: Survey, index, **changes) -> Survey:
    """The data ``index`` (indices or a boolean mask) of the survey, in that order."""
    index = np.asarray(index)
    if index.dtype == bool:
        index = np.flatnonzero(index)
    fields = {"electrodes": survey.electrodes[index], "values": survey.values[index]}
    for name in ("ip", "errors"):
        value = getattr(survey, name, None)
        fields[name] = None if value is None else np.asarray(value)[index]
    if getattr(survey, "extra", None) is not None:
        fields["extra"] = {k: np.asarray(v)[index] for k, v in survey.extra.items()}
    fields.update(changes)
    return replace(survey, **fields)


def positions(survey: Survey) -> np.ndarray:
    """Electrode positions rounded for comparison, shape (data, electrodes, 2)."""
    return np.round(survey.electrodes, DECIMALS) + 0.0  # + 0.0 turns -0.0 into 0.0


def dipoles(survey: Survey) -> tuple[list[tuple], list[tuple]]:
    """Per datum the current and the potential electrodes, each as a sorted tuple of (x, z)."""
    if survey.nelec not in (2, 4):
        raise ValueError(f"measurements of {survey.nelec} electrodes have no reciprocal of "
                         "the same layout; only 2- and 4-electrode data are compared")
    nc = current_count(survey.nelec)
    pos = positions(survey)
    currents = [tuple(sorted(map(tuple, row[:nc]))) for row in pos]
    potentials = [tuple(sorted(map(tuple, row[nc:]))) for row in pos]
    return currents, potentials


def electrode_table(*surveys: Survey) -> np.ndarray:
    """The distinct electrode positions (x, z) of the surveys, ascending by x."""
    pts = np.unique(np.vstack([positions(s).reshape(-1, 2) for s in surveys]), axis=0)
    return pts[np.argsort(pts[:, 0], kind="stable")]


def electrode_labels(survey: Survey, table: np.ndarray | None = None) -> list[str]:
    """Per datum its electrodes as 1-based numbers in the electrode table, e.g. '1 2 4 5'."""
    table = electrode_table(survey) if table is None else table
    number = {tuple(p): k + 1 for k, p in enumerate(table)}
    return [" ".join(str(number.get(tuple(p), "?")) for p in row) for row in positions(survey)]
