"""Importers: instrument exports turned into the library's DAT general layout.

Usage::

    python3 -m varnel import Xoch1DD.txt -o xoch1_dd.dat --spacing 5
    python3 -m varnel import line.data -o line.dat            (format detected)
    python3 -m varnel import line.csv -o line.dat --format table --topography xz.txt

    survey = varnel.import_survey("Xoch1DD.txt", spacing=5)
    print(survey.import_report)      # what was read: counts, arrays, electrodes, skips
    survey.write_dat("xoch1_dd.dat")

Formats (``format=``): ``syscal`` (Syscal text export, tab- or space-separated),
``unified`` (electrode block, data block with named columns, optional topography),
``mpt`` (MPT DAS-1 ``.Data`` export) and ``table`` (CSV or whitespace table with a
header naming a, b, m, n and r or rhoa). Without ``format`` the content decides.

Measured resistances (Vp/In, V/I, r, u/i) are imported as resistances in ohm
(measurement type 1); apparent resistivities only when the export holds nothing else
(type 0). Elevations, when the export has them, become the electrodes' z and the DAT
topography list. ``spacing`` is the true electrode spacing when the export counts
positions in another unit (an instrument set to 1 m on a 5 m layout, electrode
numbers): horizontal positions are multiplied by ``spacing`` / the export's own
spacing (the median distance between neighbouring electrodes); elevations are kept.

Data are written so that every geometric factor 2 pi / G is positive: where it is not,
the two current electrodes (pole-dipole: the potential electrodes) are exchanged and
a resistance changes sign with them; the apparent resistivity is unchanged.

Problems with the file raise :class:`SurveyImportError` (a ``ValueError``) with a
message ``FILE, line N: what``; nothing is guessed.
"""

from __future__ import annotations

from pathlib import Path

from ..survey import Survey, read_survey
from ._common import FORMATS, ImportReport, SurveyImportError, fail, read_lines
from . import mpt, syscal, table, unified

__all__ = ["FORMATS", "ImportReport", "SurveyImportError", "detect_format", "import_survey"]

_READERS = {"syscal": syscal.read, "unified": unified.read, "mpt": mpt.read,
            "table": table.read}


def detect_format(path: str | Path) -> str:
    """The format of an export, from its content; SurveyImportError when none fits."""
    path = Path(path)
    lines = read_lines(path)
    content = [(i + 1, l) for i, l in enumerate(lines) if l.strip()]
    if not content:
        fail(path, None, "the file is empty")
    number, first = content[0]
    if mpt.looks_like(lines):
        return "mpt"
    if syscal.looks_like(first):
        return "syscal"
    if unified.looks_like(lines):
        return "unified"
    if table.looks_like(lines):
        return "table"
    if path.suffix.lower() in (".dat", ".ceg"):
        try:
            read_survey(path)
        except ValueError:
            pass
        else:
            fail(path, None, "already a DAT or CEG file of the library: read it with "
                 "varnel.read_survey, no import needed")
    shown = first.strip()
    shown = shown if len(shown) <= 60 else shown[:57] + "..."
    fail(path, number, f"not an export this package reads ({shown!r}): expected a "
         "Syscal header (Spa.1 ...), a unified data file (electrode count first), an "
         "MPT .Data file (#data_start) or a table header naming a b m n; "
         "give the format if it is one of these")


def import_survey(path: str | Path, format: str | None = None,
                  spacing: float | None = None,
                  topography: str | Path | None = None) -> Survey:
    """Reads an instrument export into a :class:`~varnel.survey.Survey`.

    ``format``: "syscal", "unified", "mpt" or "table" (detected when None).
    ``spacing``: true electrode spacing in metres when the export counts positions in
    another unit (positions are multiplied by spacing / the export's spacing).
    ``topography``: a file of ``x z`` lines (elevations of the ground) for a table
    without electrode elevations; electrode elevations are interpolated in it.
    The survey's ``import_report`` says what was read; ``survey.write_dat(path)``
    writes it.
    """
    from ._common import finish

    path = Path(path)
    if format is None:
        format = detect_format(path)
    elif format not in _READERS:
        raise SurveyImportError(f"{path}: unknown format {format!r}; one of "
                                + ", ".join(FORMATS))
    if topography is not None and format != "table":
        raise SurveyImportError(f"{path}: a separate elevation table is read for the "
                                "table format only; the other formats carry their own")
    if format == "table":
        collected = table.read(path, topography=topography)
    else:
        collected = _READERS[format](path)
    return finish(collected, spacing)
