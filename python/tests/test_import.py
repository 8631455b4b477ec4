"""Importers of instrument exports: real exports, hand-made files, the command."""

import math
import subprocess
import sys
import textwrap

import numpy as np
import pytest
from conftest import REPOSITORY

import varnel
from varnel.importers import detect_format

RAW = REPOSITORY / "tests" / "data" / "raw"
FIELD = REPOSITORY / "tests" / "data" / "field"
XOCH_DD, XOCH_WE = RAW / "syscal_txt" / "Xoch1DD.txt", RAW / "syscal_txt" / "Xoch1We.txt"
NORMAL = RAW / "syscal_txt" / "data_normal.txt"
RECIPROCAL = RAW / "syscal_txt" / "data_reciprocal.txt"
SCHILTHORN = RAW / "unified" / "schilthorn_ert.data"
MPT = RAW / "mpt_das1" / "TD_2000ms.Data"


def write(tmp_path, name, text):
    path = tmp_path / name
    path.write_text(textwrap.dedent(text).lstrip("\n"))
    return path


def factor(electrodes):
    """2 pi / G of rows (C1, C2, P1, P2) of (x, z), computed here independently."""
    c1, c2, p1, p2 = (electrodes[:, k] for k in range(4))
    r = lambda a, b: np.hypot(*(a - b).T)  # noqa: E731
    return 2 * math.pi / (1 / r(c1, p1) - 1 / r(c1, p2) - 1 / r(c2, p1) + 1 / r(c2, p2))


def syscal_columns(path, names):
    """Columns of a space-separated Syscal export by header name (rows start with two words)."""
    lines = path.read_text().splitlines()
    header = lines[0].split()
    rows = [line.split()[1:] for line in lines[1:] if line.strip()]  # 'Dipole Dipole' -> 1 word
    return [np.array([float(r[header.index(n)]) for r in rows]) for n in names]


# ------------------------------------------------------------- real exports

@pytest.mark.parametrize("export, reference, arraytype", [
    (XOCH_DD, FIELD / "xoch1_dd.dat", 3), (XOCH_WE, FIELD / "xoch1_wenner.dat", 1)])
def test_xochimilco_matches_the_converted_field_files(export, reference, arraytype, tmp_path):
    """With --spacing 5 the apparent resistivities equal those of the DAT files converted
    from the same exports, datum by datum, to the 6 digits those files hold."""
    survey = varnel.import_survey(export, spacing=5)
    ref = varnel.read_dat(reference)
    assert survey.measuretype == 1 and survey.arraytype == arraytype
    assert len(survey) == len(ref)
    np.testing.assert_allclose(survey.electrodes, ref.electrodes, atol=1e-9)
    np.testing.assert_allclose(survey.apparent_resistivity(), ref.values, rtol=5e-6, atol=1e-12)
    # The same after writing the DAT file and reading it back.
    back = varnel.read_dat(survey.write_dat(tmp_path / "imported.dat"))
    assert back.measuretype == 1 and back.arraytype == arraytype
    np.testing.assert_allclose(back.apparent_resistivity(), ref.values, rtol=1.2e-5, atol=1e-12)


def test_syscal_values_are_vp_over_in_and_agree_with_the_rho_column():
    survey = varnel.import_survey(XOCH_DD, spacing=5)
    rep = survey.import_report
    vp, current, rho, m, dev = syscal_columns(XOCH_DD, ["Vp", "In", "Rho", "M", "Dev."])
    # Every dipole-dipole row (A < B < M < N) is written C1 = B, C2 = A: resistance -Vp/In.
    assert rep.swapped == 992 and rep.arrays == {"dipole-dipole": 992}
    np.testing.assert_allclose(survey.values, -vp / current, rtol=1e-12)
    np.testing.assert_allclose(survey.ip, m)
    np.testing.assert_allclose(survey.extra["deviation"], dev)
    assert np.all(survey.geometric_factor() > 0)
    # The instrument's Rho was computed for 1 m: x 5, within its 2-decimal rounding.
    big = np.abs(5 * rho) >= 1
    np.testing.assert_allclose(survey.apparent_resistivity()[big], 5 * rho[big], rtol=0.05)
    assert rep.electrodes_used == 48 and rep.spacing == 5 and rep.scale == 5
    assert rep.x_range == (0, 235) and rep.topography == 0 and not rep.skipped
    assert list(rep.lines[:3]) == [2, 3, 4] and rep.lines[-1] == 993


def test_syscal_tab_separated_normal_and_reciprocal_obey_reciprocity():
    """The reciprocal set was measured with the cables swapped (electrode e -> 49 - e):
    mirrored, each of its data is a normal datum with current and potential pairs
    exchanged, and the resistances must agree."""
    normal = varnel.import_survey(NORMAL, format="syscal", spacing=0.25)
    reciprocal = varnel.import_survey(RECIPROCAL, spacing=0.25)
    for s in (normal, reciprocal):
        rep = s.import_report
        assert (rep.rows_read, rep.data, rep.electrodes_used) == (990, 990, 48)
        assert rep.layout.startswith("tab-separated") and rep.x_range == (0, 11.75)
        assert np.all(s.values > 0)
    key = lambda a, b: tuple(sorted((round(a, 6), round(b, 6))))  # noqa: E731
    x = normal.electrodes[:, :, 0]
    index = {(key(r[0], r[1]), key(r[2], r[3])): i for i, r in enumerate(x)}
    mirrored = 11.75 - reciprocal.electrodes[:, :, 0]
    pairs = [(index[(key(r[2], r[3]), key(r[0], r[1]))], k) for k, r in enumerate(mirrored)]
    assert len(pairs) == 990
    n, r = zip(*pairs)
    deviation = np.abs(reciprocal.values[list(r)] - normal.values[list(n)]) / normal.values[list(n)]
    assert np.median(deviation) < 0.02 and np.mean(deviation < 0.05) > 0.9


def test_unified_schilthorn_keeps_u_over_i_and_the_topography():
    survey = varnel.import_survey(SCHILTHORN)
    rep = survey.import_report
    lines = SCHILTHORN.read_text().splitlines()
    listed = np.loadtxt(lines[2:52])
    data = np.loadtxt(lines[54:412])
    assert rep.format == "unified" and rep.rows_read == len(survey) == 358
    assert survey.measuretype == 1 and survey.arraytype == 1
    np.testing.assert_allclose(survey.values, data[:, 4] / data[:, 5])
    np.testing.assert_allclose(survey.errors, 0.03)
    # a, b, m, n are electrode numbers (C1 C2 P1 P2) into the list of x and elevation;
    # the survey holds depths, as DAT files do.
    depth = listed * [1, -1]
    np.testing.assert_allclose(survey.electrodes, depth[data[:, :4].astype(int) - 1])
    assert (rep.electrodes_used, rep.electrodes_listed) == (49, 50)
    # Topography: every listed electrode, also the unused first one.
    np.testing.assert_allclose(survey.topography, depth)
    assert rep.elevation == (-2.92, 0.0) and rep.swapped == 0
    # The file's k is not the flat half-space factor: said, and rhoa not imported.
    assert any("14.8 %" in note for note in rep.notes)
    assert np.all(survey.geometric_factor() > 0)


def test_mpt_das1_reads_the_electrode_table_and_v_over_i():
    survey = varnel.import_survey(MPT, spacing=2)
    rep = survey.import_report
    rows = []
    inside = False
    for line in MPT.read_text().splitlines():
        inside = (inside or line.startswith("#data_start")) and not line.startswith("#data_end")
        if inside and line[:1].isdigit():
            rows.append(line.split())
    electrode = lambda text: int(text.split(",")[1])  # noqa: E731
    numbers = np.array([[electrode(t) for t in r[1:5]] for r in rows])
    assert rep.format == "mpt" and len(rows) == len(survey) == 570
    assert survey.measuretype == 1 and survey.arraytype == 3
    np.testing.assert_allclose(survey.values, [float(r[5]) for r in rows])
    np.testing.assert_allclose(survey.extra["deviation"],
                               [100 * float(r[6]) / float(r[5]) for r in rows])
    # Electrode k sits at X = k - 1 in the table; times 2 for the 2 m spacing.
    np.testing.assert_allclose(survey.electrodes[:, :, 0], 2.0 * (numbers - 1))
    assert rep.swapped == 0 and rep.repeated == 57 and rep.topography == 0
    assert (rep.electrodes_used, rep.electrodes_listed, rep.spacing) == (32, 32, 2)
    assert any("start again at line 719" in note for note in rep.notes)
    assert "35 IP windows" in rep.ip_source and survey.ip is None


@pytest.mark.parametrize("path, expected", [
    (XOCH_DD, "syscal"), (NORMAL, "syscal"), (SCHILTHORN, "unified"), (MPT, "mpt")])
def test_format_detected_from_the_content(path, expected):
    assert detect_format(path) == expected
    assert varnel.import_survey(path).import_report.format == expected


@pytest.mark.parametrize("export, spacing", [(XOCH_DD, 5.0), (MPT, 1.0)])
def test_the_library_keeps_every_imported_datum(export, spacing, tmp_path, library):
    """A forward run on the written DAT file: the library drops values that are not
    positive, so only the data of negative (or zero) apparent resistivity may go (134 of
    the noisy Xochimilco line, none of the other), and a 100 ohm-m half-space gives
    about 100 ohm-m."""
    survey = varnel.import_survey(export, spacing=spacing)
    survey.write_dat(tmp_path / "data.dat")
    lo, hi = survey.import_report.x_range
    xs = np.concatenate([lo - spacing * np.array([40, 20, 10, 5, 2]),
                         np.arange(lo, hi + 1e-9, spacing / 2),
                         hi + spacing * np.array([2, 5, 10, 20, 40])])
    zs = spacing * np.array([0, .25, .5, .75, 1, 1.35, 1.75, 2.2, 2.75, 3.5, 4.5, 6, 8.5, 12,
                             18, 30, 50])
    varnel.write_model(tmp_path / "half.m2d", varnel.homogeneous(xs, zs, 100.0))
    (tmp_path / "out").mkdir()
    result = varnel.forward("data.dat", "half.m2d", "out/r", cwd=tmp_path, progress=False)
    response = varnel.read_dat(result.response_files[0])
    positive = survey.apparent_resistivity() > 0
    assert positive.sum() == {XOCH_DD: 858, MPT: 570}[export]
    assert len(response) == positive.sum() and response.measuretype == 1
    np.testing.assert_allclose(response.electrodes, survey.electrodes[positive], atol=0.006)
    assert abs(np.median(response.apparent_resistivity()) - 100) < 3


# ------------------------------------------------------------- hand-made files

def test_table_with_apparent_resistivities_and_an_elevation_block(tmp_path):
    path = write(tmp_path, "line.csv", """
        # hand-made: two Wenner data and one dipole-dipole datum written C1 < C2
        a, b, m, n, rhoa (ohm-m), err
        0, 3, 1, 2, 100.0, 0.02
        1, 4, 2, 3, 101.0, 0.03
        0, 1, 2, 3, 99.0, 0.02
        x, z
        0, 10
        4, 12
        """)
    survey = varnel.import_survey(path)
    rep = survey.import_report
    assert rep.format == "table" and survey.measuretype == 0 and survey.arraytype == 11
    assert rep.arrays == {"wenner-alpha": 2, "dipole-dipole": 1}
    np.testing.assert_allclose(survey.values, [100, 101, 99])
    np.testing.assert_allclose(survey.errors, [0.02, 0.03, 0.02])
    # Elevations interpolated at the electrodes, 10 + x / 2, held as depths.
    np.testing.assert_allclose(survey.electrodes[:, :, 1],
                               -(10 + survey.electrodes[:, :, 0] / 2))
    # The dipole-dipole datum had G < 0: C1 and C2 exchanged, rhoa kept.
    assert rep.swapped == 1 and list(survey.electrodes[2, :, 0]) == [1, 0, 2, 3]
    assert np.all(survey.geometric_factor() > 0)
    assert rep.topography == 5 and rep.elevation == (10, 12)


def test_table_resistances_change_sign_with_the_exchanged_pair(tmp_path):
    """r = -2 ohm with C1 = 0, C2 = 1, P1 = 2, P2 = 3 (G < 0) is rhoa = K r > 0; written
    as C1 = 1, C2 = 0 with r = +2 the apparent resistivity is the same."""
    path = write(tmp_path, "dd.txt", """
        a b m n r za zb zm zn
        0 1 2 3 -2.0 0 0 0 0
        0 1 3 4 -0.5 0 0 0 0
        """)
    survey = varnel.import_survey(path, format="table")
    original = np.array([[[0, 0], [1, 0], [2, 0], [3, 0]], [[0, 0], [1, 0], [3, 0], [4, 0]]],
                        dtype=float)
    expected = factor(original) * np.array([-2.0, -0.5])
    assert survey.measuretype == 1 and survey.import_report.swapped == 2
    np.testing.assert_allclose(survey.values, [2.0, 0.5])
    np.testing.assert_allclose(survey.apparent_resistivity(), expected)
    assert np.all(expected > 0)


def test_table_pole_dipole_exchanges_the_potential_pair(tmp_path):
    path = write(tmp_path, "pd.txt", """
        a m n r
        0 2 1 -3.0
        0 1 2 3.0
        """)
    survey = varnel.import_survey(path)
    assert survey.nelec == 3 and survey.arraytype == 6
    np.testing.assert_allclose(survey.electrodes[:, :, 0], [[0, 1, 2], [0, 1, 2]])
    np.testing.assert_allclose(survey.values, [3.0, 3.0])
    assert survey.import_report.swapped == 1


def test_table_with_a_separate_elevation_file_and_spacing(tmp_path):
    data = write(tmp_path, "numbers.txt", """
        a	b	m	n	r
        1	4	2	3	5.0
        2	5	3	4	6.0
        """)
    elevations = write(tmp_path, "xz.txt", """
        x z
        1 100
        5 104
        """)
    survey = varnel.import_survey(data, spacing=2.5, topography=elevations)
    rep = survey.import_report
    # Electrode numbers 1..5 at 2.5 m; elevations interpolated before scaling.
    np.testing.assert_allclose(survey.electrodes[0, :, 0], [2.5, 10, 5, 7.5])
    np.testing.assert_allclose(survey.electrodes[0, :, 1], [-100, -103, -101, -102])
    assert rep.scale == 2.5 and rep.spacing == 2.5 and survey.espacing == 2.5
    np.testing.assert_allclose(survey.topography[[0, -1]], [[2.5, -100], [12.5, -104]])


def test_syscal_rho_only_is_scaled_and_rows_without_current_are_skipped(tmp_path):
    rho_only = write(tmp_path, "rho.txt", """
        Spa.1\tSpa.2\tSpa.3\tSpa.4\tRho\tDev.
        1\t4\t2\t3\t50.0\t0.1
        2\t5\t3\t4\t60.0\t0.2
        """)
    survey = varnel.import_survey(rho_only, spacing=2)
    assert survey.measuretype == 0 and survey.import_report.value_source.startswith("the Rho")
    # Rho was computed for a 1 m spacing: it scales with the distances.
    np.testing.assert_allclose(survey.values, [100.0, 120.0])
    np.testing.assert_allclose(survey.electrodes[1, :, 0], [4, 10, 6, 8])
    no_current = write(tmp_path, "vi.txt", """
        Spa.1\tSpa.2\tSpa.3\tSpa.4\tRho\tVp\tIn
        0\t3\t1\t2\t50.0\t100\t20
        1\t4\t2\t3\t0\t0\t0
        2\t5\t3\t4\t50.0\t80\t20
        """)
    survey = varnel.import_survey(no_current)
    assert survey.import_report.skipped == [(3, "In = 0 (no current)")]
    np.testing.assert_allclose(survey.values, [5.0, 4.0])
    assert list(survey.import_report.lines) == [2, 4]
    assert "skipped 1 rows: In = 0 (no current) (line 3)" in survey.import_report.text()


def test_unified_poles_invalid_rows_and_y_as_elevation(tmp_path):
    path = write(tmp_path, "pp.ohm", """
        4 # electrodes
        # x y
        0 1.0
        1 1.5
        2 1.0
        3 0.5
        4
        # a b m n rhoa valid
        1 0 2 0 100 1
        1 0 3 0 110 0
        2 0 4 0 120 1
        2 0 2 0 130 1
        """)
    survey = varnel.import_survey(path)
    rep = survey.import_report
    assert survey.nelec == 2 and survey.arraytype == 2 and survey.measuretype == 0
    np.testing.assert_allclose(survey.values, [100, 120])
    np.testing.assert_allclose(survey.electrodes[1], [[1, -1.5], [3, -0.5]])
    assert sorted(rep.skipped) == [(10, "marked invalid (valid = 0)"),
                                   (12, "two electrodes at the same position")]
    assert any("y taken as the elevation" in n for n in rep.notes)
    assert rep.topography == 4 and rep.electrodes_listed == 4


SYSCAL_SPACES = """
     El-array Spa.1 Spa.2 Spa.3 Spa.4 Rho  Dev.  M   Sp   Vp   In   Date Cole Tau
     Dipole Dipole 0.00 1.00 2.00 3.00 1.39 0.06 -1.94 -18.60 -63.515 858.513 4/21/2016 12:36:56 PM 0.0
     Dipole Dipole 0.00 1.00 3.00 4.00 0.64 0.49 1.78 -24.43 -7.266 858.513 4/21/2016 12:36:56 PM 0.0
    """
SYSCAL_TABS = "\tSpa.1\tSpa.2\tSpa.3\tSpa.4\tRho \tDev.\t M  \tVp  \tIn  \n" \
              "\t0.00\t1.00\t3.00\t4.00\t294.56\t0.0\t1.52\t-1270.656\t325.250\n"
UNIFIED = """
    4
    # x z
    0 0
    1 0
    2 0
    3 0
    2
    # a b m n r
    1 4 2 3 10.0
    1 2 3 4 20.0
    0
    """
MPT_TEXT = """
    ! Data File (hand-made, layout of an MPT DAS-1 export)
    #IInfo        	             "a title broken
    "
    #elec_start
    !Cbl# El# Elec-X  Elec-Y  Elec-Z  Terrn-Z  Type  El.Num
    001,01 +.00000 +.00000 +.00000 +.00000 033
    001,02 +1.0000 +.00000 +.00000 +.00000 034
    001,03 +2.0000 +.00000 +.00000 +.00000 035
    001,04 +3.0000 +.00000 +.00000 +.00000 036
    #elec_end
    #data_res_col= 10
    #data_start
    ! ID      A      B      M      N        V/I,      Std.
    ! num   Ca El  Ca El  Ca El  Ca El     (Ohms)    (Ohms)
    000001 001,02 001,01 001,03 001,04 +2.53282399 +.0080827
    000002 001,01 001,02 001,03 001,04 +.741942459 +.0024152
    #data_end
    """


def test_hand_made_files_of_each_format_import(tmp_path):
    spaces = varnel.import_survey(write(tmp_path, "s.txt", SYSCAL_SPACES))
    np.testing.assert_allclose(spaces.values, [63.515 / 858.513, 7.266 / 858.513])
    tabs = varnel.import_survey(write(tmp_path, "t.txt", SYSCAL_TABS))
    np.testing.assert_allclose(tabs.values, [1270.656 / 325.25])
    unified = varnel.import_survey(write(tmp_path, "u.data", UNIFIED))
    np.testing.assert_allclose(unified.values, [10.0, -20.0])  # second: C1 C2 exchanged
    assert unified.import_report.swapped == 1
    mpt = varnel.import_survey(write(tmp_path, "m.Data", MPT_TEXT))
    np.testing.assert_allclose(mpt.values, [2.53282399, -0.741942459])
    assert any("a title broken" in n for n in mpt.import_report.notes)


def _broken(text, old, new):
    assert old in text
    return text.replace(old, new, 1)


BROKEN = [
    # (format, file text, line of the error, words of the message)
    ("syscal", _broken(SYSCAL_TABS, "Dev.", "Quality"), 1, "unknown column 'Quality'"),
    ("syscal", UNIFIED, 1, "not a Syscal text export"),
    ("syscal", SYSCAL_TABS + "\t0.00\t1.00\t4.00\n", 3, "truncated row"),
    ("syscal", SYSCAL_SPACES + " Dipole Dipole 0.00 1.00 2.00 3.00 1.39\n", 4, "truncated row"),
    ("syscal", _broken(SYSCAL_TABS, "-1270.656", "n/a"), 2, "column Vp holds 'n/a'"),
    ("syscal", _broken(SYSCAL_TABS, "\tVp  \tIn  ", "\tVp  \tVp  "), 1, "named twice"),
    ("unified", _broken(UNIFIED, "a b m n r", "a b m n rho"), 8, "unknown data column 'rho'"),
    ("unified", SYSCAL_TABS, 1, "expected the number of electrodes"),
    ("unified", _broken(UNIFIED, "1 2 3 4 20.0", "1 2 3 4"), 10, "truncated row"),
    ("unified", _broken(UNIFIED, "\n    2\n    # a b", "\n    3\n    # a b"), 11,
     "ends after 2 of 3 rows"),
    ("unified", _broken(UNIFIED, "1 2 3 4 20.0", "1 2 3 9 20.0"), 10,
     "electrode n = 9: not one of 1 to 4"),
    ("unified", _broken(UNIFIED, "# a b m n r", ""), 9, "no comment line naming"),
    ("mpt", _broken(MPT_TEXT, "(Ohms)    (Ohms)", "(V)    (Ohms)"), 14, "unit 'v' of column 10"),
    ("mpt", UNIFIED, None, "not an MPT .Data export: no #elec_start"),
    ("mpt", _broken(MPT_TEXT, "001,04 +.741942459 +.0024152", "001,04"), 16,
     "truncated data row"),
    ("mpt", _broken(MPT_TEXT, "#data_end", ""), 17, "before #data_end: truncated"),
    ("mpt", _broken(MPT_TEXT, "001,03 001,04 +2.5", "001,03 001,07 +2.5"), 15,
     "electrode N = 001,07 is not in the electrode table"),
    ("mpt", _broken(MPT_TEXT, "(Ohms)    (Ohms)", ""), 12, "no unit line"),
    ("table", "a b m n rhoa ohm\n0 3 1 2 100 1\n", 1, "unknown column 'ohm'"),
    ("table", SYSCAL_TABS, 1, "unknown column 'Spa.1'"),
    ("table", "a,b,m,n,r\n0,3,1,2,1.5\n1,4,2\n", 3, "truncated row: 3 fields"),
    ("table", "a b m n r\n0 3 1 2 1.5\nx z\n1 5\n3 6\n", 2, "outside the elevation table"),
    ("table", "a b m n r za zb zm zn\n0 3 1 2 1.5 0 0 0 0\nx z\n0 5\n3 6\n", 1,
     "elevations given twice"),
    ("table", "a b m r\n0 3 1 1.5\n", 1, "electrode columns a b m"),
    ("table", "a b m n err\n0 3 1 2 0.1\n", 1, "no measured value"),
]


@pytest.mark.parametrize("fmt, text, line, message", BROKEN,
                         ids=[f"{b[0]}-{b[3][:30]}" for b in BROKEN])
def test_broken_files_name_the_file_and_line(fmt, text, line, message, tmp_path):
    path = write(tmp_path, "broken.txt", text)
    with pytest.raises(varnel.SurveyImportError) as caught:
        varnel.import_survey(path, format=fmt)
    where = f"{path}, line {line}: " if line else f"{path}: "
    assert str(caught.value).startswith(where) and message in str(caught.value)


@pytest.mark.parametrize("text, message", [
    ("just some words\nand more\n", "line 1: not an export this package reads"),
    ("\n\n", "the file is empty"),
])
def test_undetected_files_are_refused(text, message, tmp_path):
    path = write(tmp_path, "unknown.txt", text)
    with pytest.raises(varnel.SurveyImportError, match=message):
        varnel.import_survey(path)


def test_refusals_of_the_call_itself(tmp_path):
    with pytest.raises(varnel.SurveyImportError, match="already a DAT or CEG file"):
        varnel.import_survey(FIELD / "xoch1_dd.dat")
    with pytest.raises(varnel.SurveyImportError, match="unknown format 'abem'"):
        varnel.import_survey(XOCH_DD, format="abem")
    with pytest.raises(varnel.SurveyImportError, match="spacing must be a positive number"):
        varnel.import_survey(XOCH_DD, spacing=-5)
    with pytest.raises(varnel.SurveyImportError, match="table format only"):
        varnel.import_survey(XOCH_DD, topography=XOCH_DD)
    assert issubclass(varnel.SurveyImportError, ValueError)


# ------------------------------------------------------------- the command

def run_command(*args, cwd):
    return subprocess.run([sys.executable, "-m", "varnel", "import", *map(str, args)],
                          capture_output=True, text=True, cwd=cwd, timeout=120)


def test_command_writes_the_dat_file_and_prints_the_summary(tmp_path):
    run = run_command(XOCH_DD, "-o", "xoch.dat", "--spacing", "5", cwd=tmp_path)
    assert run.returncode == 0, run.stderr
    out = run.stdout
    for words in ("Syscal text export", "992 rows read, 992 imported, 0 skipped",
                  "resistance (ohm), measurement type 1", "dipole-dipole 992",
                  "48 used", "spacing 5 m", "positions multiplied by 5", "topography: none",
                  "written: xoch.dat (992 data)"):
        assert words in out
    written = varnel.read_dat(tmp_path / "xoch.dat")
    reference = varnel.read_dat(FIELD / "xoch1_dd.dat")
    np.testing.assert_allclose(written.apparent_resistivity(), reference.values,
                               rtol=1.2e-5, atol=1e-12)


def test_command_reports_a_broken_file_and_fails(tmp_path):
    path = write(tmp_path, "bad.txt", _broken(UNIFIED, "a b m n r", "a b m n rho"))
    run = run_command(path, "-o", "out.dat", "--format", "unified", cwd=tmp_path)
    assert run.returncode == 1 and not (tmp_path / "out.dat").exists()
    assert f"{path}, line 8: unknown data column 'rho'" in run.stderr


def test_elevations_become_depths_the_library_reads_as_a_hill(tmp_path):
    """An export's elevations point up; DAT files and the library take z as depth. A hill in
    the export must be a hill for the library: its electrodes above the flat ground hold
    the smallest z, and the generated model marks air above the flanks, not below."""
    path = write(tmp_path, "hill.txt", """
        a b m n r
        0 3 1 2 1.0
        1 4 2 3 1.0
        2 5 3 4 1.0
        3 6 4 5 1.0
        4 7 5 6 1.0
        x z
        0 0
        2 0
        3.5 1.5
        5 0
        7 0
        """)
    survey = varnel.import_survey(path)
    dat = survey.write_dat(tmp_path / "hill.dat")
    back = varnel.read_dat(dat)
    p1 = back.electrodes[2, 2]  # P1 of the third datum: x = 3, elevation 1 on the flank
    assert p1[0] == 3 and p1[1] == pytest.approx(-1.0)
    assert back.topography[:, 1].min() == pytest.approx(-1.5)
    result = varnel.invert(dat, "out/hill", cwd=tmp_path, max_iterations=1, target=1e6)
    start = varnel.read_model(tmp_path / "out" / "hill_000.m2d")
    assert start.zs[0] == pytest.approx(-1.5)  # the grid starts at the hilltop

