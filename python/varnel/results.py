"""The multiplier-search tables (.lr) and the final report of an inversion log."""

from __future__ import annotations

import math
from dataclasses import dataclass, field
from pathlib import Path

import numpy as np

from ._text import FormatError, items_of, to_float


@dataclass
class SearchTable:
    """The trials of one iteration, ascending by multiplier."""

    lam: np.ndarray           # Lagrange multiplier of each trial
    rms: np.ndarray           # RMS misfit of its model
    model_misfit: np.ndarray  # mean absolute difference from the prior, per cent
    path: Path | None = None

    def __len__(self) -> int:
        return len(self.lam)


def read_lr(path: str | Path) -> SearchTable:
    """Reads an .lr file: lines of (f10.6, f6.2, f20.2): multiplier, RMS, model misfit."""
    rows = []
    for number, line in enumerate(Path(path).read_text().splitlines(), start=1):
        if not line.strip():
            continue
        try:  # fixed columns first: wide values can touch their neighbours
            row = [to_float(line[0:10]), to_float(line[10:16]), to_float(line[16:36])]
        except ValueError:
            items = items_of(line)
            try:
                row = [to_float(t) for t in items[:3]]
            except ValueError:
                row = []
            if len(row) != 3:
                raise FormatError(f"{path}, line {number}: expected a multiplier, an RMS and a "
                                  f"model misfit, found {line.strip()!r}") from None
        rows.append(row)
    table = np.array(rows, dtype=float).reshape(-1, 3)
    return SearchTable(lam=table[:, 0], rms=table[:, 1], model_misfit=table[:, 2],
                       path=Path(path))


@dataclass
class Report:
    """The final report of an inversion log."""

    iteration: int | None = None
    stop_condition: str = ""
    lam: float = math.nan
    rms: float = math.nan
    model_misfit: float = math.nan
    total_time: float = math.nan
    average_sensitivity_time: float = math.nan
    average_cmjkt_time: float = math.nan
    average_model_time: float = math.nan
    model_calculations: int | None = None
    model_parameters: int | None = None
    updated_parameters: int | None = None
    data_difference: float | None = None
    iteration_rms: dict[int, float] = field(default_factory=dict)  # from the iteration lines
    model_file: str | None = None      # the final model, as the log names it
    response_files: list[str] = field(default_factory=list)  # the final responses, likewise


_REPORT_LINES = {
    "! Iteration:": ("iteration", int),
    "! Stop Condition:": ("stop_condition", str),
    "! Lambda:": ("lam", float),
    "! RMS Misfit:": ("rms", float),
    "! Model Misfit:": ("model_misfit", float),
    "! Total Calculation Time:": ("total_time", float),
    "! Average Sensitivity Calculation:": ("average_sensitivity_time", float),
    "! Average CmJkT Calculation:": ("average_cmjkt_time", float),
    "! Average Model Calculation:": ("average_model_time", float),
    "! Number of Model Calculation:": ("model_calculations", int),
    "! Number of model parameter:": ("model_parameters", int),
    "! Number of updated model parameter:": ("updated_parameters", int),
    "! Data Difference:": ("data_difference", float),
}
_FINAL_HEADER = "!------------------- Final Result ------------------------"


def _number(text: str, kind):
    value = to_float(text)
    if kind is int:
        return None if math.isnan(value) else int(value)
    return value


_MODEL_LINE = "! Final Model File:"
_RESPONSE_LINE = "! Final Response File:"


def final_files(log: str) -> tuple[str | None, list[str]]:
    """The final model and response files a job's log names, as the library wrote the names.

    Both jobs name them after all their output is written; a log that holds several runs
    gives the names of the last one.
    """
    model, responses = None, []
    for line in log.splitlines():
        if line.startswith(_MODEL_LINE):
            model, responses = line[len(_MODEL_LINE):].strip(), []
        elif line.startswith(_RESPONSE_LINE):
            responses.append(line[len(_RESPONSE_LINE):].strip())
    return model, responses


def parse_report(log: str) -> Report | None:
    """The final report of a log text; None when the log has none.

    A log appended to by several runs gives the report of the last one, and the
    RMS misfits of that run's iterations only.
    """
    lines = log.splitlines()
    starts = [k for k, line in enumerate(lines) if line.strip() == _FINAL_HEADER]
    if not starts:
        return None
    # The initial misfit is the first line of a run that names an iteration.
    first = max((k for k, line in enumerate(lines[:starts[-1]])
                 if line.startswith("! Initial RMS Misfit:")), default=0)
    report = Report()
    for line in lines[first:starts[-1]]:  # "! Iteration: NN , RMS: X" after every iteration
        if line.startswith("! Iteration:") and ", RMS:" in line:
            it, rms = line[len("! Iteration:"):].split(", RMS:")
            report.iteration_rms[int(it.strip())] = to_float(rms)
        elif line.startswith("! Initial RMS Misfit:"):
            report.iteration_rms[0] = to_float(line.split(":", 1)[1])
    for line in lines[starts[-1] + 1:]:
        for label, (name, kind) in _REPORT_LINES.items():
            if line.startswith(label):
                text = line[len(label):].strip()
                try:
                    value = text if kind is str else _number(text, kind)
                except ValueError:
                    value = None
                setattr(report, name, value)
                break
    report.model_file, report.response_files = final_files("\n".join(lines[starts[-1]:]))
    return report


def read_report(path: str | Path) -> Report | None:
    """The final report of a saved log file."""
    return parse_report(Path(path).read_text(errors="replace"))
