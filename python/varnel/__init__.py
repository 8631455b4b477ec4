"""varnel: 2-D DC resistivity forward modelling and Occam inversion from Python.

Jobs: :func:`forward` and :func:`invert` (each in a child process).
Files: :func:`read_dat`, :func:`write_dat`, :func:`read_ceg`, :func:`read_model`,
:func:`write_model`, :func:`read_mask`, :func:`read_lr`, :func:`read_report`;
:func:`final_files` names the final model and responses of a job's log.
Data errors from normal/reciprocal pairs: :func:`reciprocal_errors` (:mod:`varnel.reciprocal`);
cleaning: :func:`clean_survey` (:mod:`varnel.clean`).
Instrument exports: :func:`import_survey` (see :mod:`varnel.importers`).
Depth of investigation: :func:`doi_index` (:mod:`varnel.doi`); time-lapse change
pictures: :func:`change_panels` (:mod:`varnel.timelapse`).
Plots (matplotlib) in :mod:`varnel.plots`, the one-page report of an inversion in
:mod:`varnel.report`, exports in :mod:`varnel.export`, batch runs on Dask in
:mod:`varnel.batch`; they are imported on first use.
"""

from importlib import import_module

from ._version import __version__

from .model import Mask, Model, homogeneous, read_mask, read_model, write_model
from .options import KEYWORDS
from .results import Report, SearchTable, final_files, parse_report, read_lr, read_report
from .runner import Event, Result, VarnelError, forward, invert, run
from .survey import Survey, dipole_dipole, read_ceg, read_dat, read_survey, wenner_alpha, write_dat
from .clean import CleanResult, clean_survey
from .reciprocal import ReciprocalAnalysis, reciprocal_errors
from .importers import ImportReport, SurveyImportError, import_survey
from .doi import DoiResult, doi_index
from .timelapse import change_panels, percent_change

__all__ = [
    "__version__", "Event", "KEYWORDS", "Mask", "Model", "Report", "Result", "SearchTable", "Survey",
    "VarnelError", "dipole_dipole", "final_files", "forward", "homogeneous", "invert",
    "parse_report", "read_ceg", "read_dat", "read_lr", "read_mask", "read_model", "read_report",
    "read_survey", "run", "wenner_alpha", "write_dat", "write_model", "plots", "export", "batch",
    "report", "CleanResult", "ReciprocalAnalysis", "clean_survey", "reciprocal_errors",
    "ImportReport", "SurveyImportError", "import_survey",
    "DoiResult", "doi_index", "change_panels", "percent_change", "doi", "timelapse",
]


def __getattr__(name):
    if name in ("plots", "export", "batch", "report"):
        return import_module(f".{name}", __name__)
    raise AttributeError(f"module 'varnel' has no attribute {name!r}")
