"""Reciprocal error analysis: pairing, renumbering, error model, error file, the command."""

import re

import numpy as np
import pytest
from conftest import REPOSITORY
from matplotlib.image import imread

import varnel
from varnel.__main__ import main
from varnel.reciprocal import (ReciprocalAnalysis, find_pairs, fit_error_model, read_error_file,
                               reverse_electrodes, write_error_file)

X = np.arange(16.0)  # 16 electrodes 1 m apart
RAW = REPOSITORY / "tests" / "data" / "raw" / "syscal_txt"
# Electrode order of the reciprocal datum, as indices into the normal datum's C1 C2 P1 P2.
ORDERS = {"M N A B": [2, 3, 0, 1], "N M A B": [3, 2, 0, 1], "M N B A": [2, 3, 1, 0],
          "N M B A": [3, 2, 1, 0]}


def png_ok(path):
    image = imread(path)[:, :, :3]
    return image.std() > 0.05 and (np.ptp(image, axis=2) > 0.2).mean() > 0.002


def normal_survey(measuretype=0):
    """Dipole-dipole n = 1..4 on X with a smooth apparent resistivity."""
    electrodes = varnel.dipole_dipole(X, 4)  # 46 data
    s = varnel.Survey(electrodes=electrodes, values=np.ones(len(electrodes)), espacing=1.0)
    rho = 100.0 * (1.0 + 0.3 * np.sin(s.midpoints() / 3.0))
    s = s.with_values(rho)
    return s.with_values(rho / s.geometric_factor(), 1) if measuretype == 1 else s


def reciprocal_of(normal, order, relative_error, measuretype=0, rows=None):
    """The reciprocal data of ``normal``: R_r = R_n (1 - relative_error), rows in ``rows`` order."""
    rows = np.arange(len(normal)) if rows is None else rows
    rho = normal.apparent_resistivity() * (1.0 - relative_error)
    rec = varnel.Survey(electrodes=normal.electrodes[:, order], values=rho, espacing=1.0)
    if measuretype == 1:
        rec = rec.with_values(rho / rec.geometric_factor(), 1)
    return varnel.Survey(electrodes=rec.electrodes[rows], values=rec.values[rows],
                         measuretype=rec.measuretype, espacing=1.0)


def relative_errors(n, seed=1):
    return np.random.default_rng(seed).uniform(-0.04, 0.04, n)


# ------------------------------------------------------------------ pairing

@pytest.mark.parametrize("measuretype", [0, 1])
@pytest.mark.parametrize("order", ORDERS)
def test_pairs_found_in_every_sign_convention(order, measuretype):
    normal = normal_survey(measuretype)
    eps = relative_errors(len(normal))
    rows = np.random.default_rng(2).permutation(len(normal))
    rec = reciprocal_of(normal, ORDERS[order], eps, measuretype, rows)
    a = varnel.reciprocal_errors(normal, rec)
    assert len(a.pairs) == len(normal)
    assert np.array_equal(rows[a.pairs[:, 1]], a.pairs[:, 0])
    r_n = normal.apparent_resistivity() / normal.geometric_factor()
    np.testing.assert_allclose(a.r_normal, r_n[a.pairs[:, 0]], rtol=1e-12)
    # The reciprocal resistance is seen in the normal datum's orientation whatever its own.
    np.testing.assert_allclose(a.error, (r_n * eps)[a.pairs[:, 0]], rtol=1e-9, atol=1e-15)
    assert a.kept.all() and len(a.averaged) == len(normal)


def test_pairs_within_one_file_and_unpaired_data():
    normal = normal_survey()
    eps = relative_errors(len(normal))
    rec = reciprocal_of(normal, ORDERS["M N A B"], eps)
    # One file: the reciprocal of every datum but the last three, each after its normal.
    keep = np.arange(len(normal) - 3)
    electrodes = np.concatenate([normal.electrodes, rec.electrodes[keep]])
    values = np.concatenate([normal.values, rec.values[keep]])
    both = varnel.Survey(electrodes=electrodes, values=values, espacing=1.0)
    pairs = find_pairs(both)
    assert np.array_equal(pairs, np.column_stack([keep, keep + len(normal)]))
    a = varnel.reciprocal_errors(both)
    assert len(a.pairs) == len(keep) and list(a.unpaired_normal) == [43, 44, 45]
    assert list(a.source).count("normal") == 3 and len(a.averaged) == len(normal)
    assert len(varnel.reciprocal_errors(both, pairs_only=True).averaged) == len(keep)


def test_a_datum_pairs_once():
    normal = normal_survey()
    rec = reciprocal_of(normal, ORDERS["M N A B"], np.zeros(len(normal)))
    twice = varnel.Survey(electrodes=np.concatenate([rec.electrodes, rec.electrodes[:5]]),
                          values=np.concatenate([rec.values, rec.values[:5]]), espacing=1.0)
    pairs = find_pairs(normal, twice)
    assert len(pairs) == len(normal) and len(set(pairs[:, 1])) == len(normal)
    assert len(varnel.reciprocal_errors(normal, twice).unpaired_reciprocal) == 5


def mirrored(survey, count=16, x0=0.0, spacing=1.0):
    e = survey.electrodes.copy()
    e[:, :, 0] = 2 * x0 + (count - 1) * spacing - e[:, :, 0]
    return varnel.Survey(electrodes=e, values=survey.values, measuretype=survey.measuretype,
                         espacing=spacing)


@pytest.mark.parametrize("x0, spacing", [(0.0, 1.0), (10.0, 0.25)])
def test_cable_swap_is_undone_by_renumbering(x0, spacing):
    base = normal_survey(1)
    normal = varnel.Survey(electrodes=base.electrodes * [spacing, 1] + [x0, 0],
                           values=base.values, measuretype=1, espacing=spacing)
    eps = relative_errors(len(normal))
    rec = mirrored(reciprocal_of(normal, ORDERS["M N A B"], eps, 1), x0=x0, spacing=spacing)
    with pytest.raises(ValueError, match=r"46 reciprocal data repeat .*reverse=N.*16 positions"):
        varnel.reciprocal_errors(normal, rec)
    a = varnel.reciprocal_errors(normal, rec, reverse=16)
    assert len(a.pairs) == 46 and a.reversed_count == 16
    np.testing.assert_allclose(a.error / a.r_normal, eps[a.pairs[:, 0]], atol=1e-9)
    assert "renumbered e -> 17 - e" in a.summary()


def test_renumbering_checks_the_electrode_grid():
    s = normal_survey()
    once = reverse_electrodes(s, 16)
    np.testing.assert_array_equal(once.electrodes[:, :, 0], 15 - s.electrodes[:, :, 0])
    np.testing.assert_array_equal(reverse_electrodes(once, 16).electrodes, s.electrodes)
    # The survey spans 16 electrodes: a count of 12 leaves positions off the grid.
    with pytest.raises(ValueError, match="not one of 12 electrodes"):
        reverse_electrodes(s, 12)
    with pytest.raises(ValueError, match="not one of 16 electrodes 0.7 apart"):
        reverse_electrodes(s, 16, spacing=0.7)
    with pytest.raises(ValueError, match="a second, reciprocal file"):
        varnel.reciprocal_errors(s, reverse=16)


def test_renumbering_takes_elevations_from_the_spread():
    s = normal_survey()
    z = 0.1 * X ** 2
    table = np.column_stack([X, z])
    e = s.electrodes.copy()
    e[:, :, 1] = np.interp(e[:, :, 0], X, z)
    hilly = varnel.Survey(electrodes=e, values=s.values, espacing=1.0)
    out = reverse_electrodes(hilly, 16, table=table)
    np.testing.assert_allclose(out.electrodes[:, :, 0], 15 - e[:, :, 0])
    np.testing.assert_allclose(out.electrodes[:, :, 1], np.interp(15 - e[:, :, 0], X, z))


# ---------------------------------------------------------- threshold, errors

@pytest.mark.parametrize("threshold, dropped", [(10.0, [3, 7]), (20.0, [7]), (50.0, [])])
def test_pairs_over_the_threshold_are_dropped_and_listed(threshold, dropped):
    normal = normal_survey()
    eps = np.full(len(normal), 0.01)
    eps[[3, 7]] = [0.15, -0.4]
    a = varnel.reciprocal_errors(normal, reciprocal_of(normal, ORDERS["N M B A"], eps),
                                 threshold=threshold)
    assert list(a.pairs[a.dropped, 0]) == dropped
    assert len(a.averaged) == len(normal) - len(dropped)
    text = a.summary()
    assert f"{len(dropped)} dropped" in text
    for k in dropped:
        assert re.search(rf"normal row +{k + 1},", text)


def test_non_positive_pairs_are_dropped():
    normal = normal_survey()
    values = normal.values.copy()
    values[5] = -values[5]
    bad = normal.with_values(values)
    rec = reciprocal_of(bad, ORDERS["M N A B"], np.zeros(len(bad)))
    a = varnel.reciprocal_errors(bad, rec)
    assert list(a.dropped) == [5] and a.reasons[5] == "non-positive mean"
    assert np.all(a.averaged.values > 0)


@pytest.mark.parametrize("a_true, b_true", [(2e-3, 0.02), (0.0, 0.05), (0.01, 0.0)])
def test_error_model_is_recovered_from_noisy_pairs(a_true, b_true):
    rng = np.random.default_rng(7)
    r = 10 ** rng.uniform(-2, 1, 4000)
    e = rng.normal(0.0, a_true + b_true * r)
    model = fit_error_model(r, e)
    grid = np.geomspace(0.02, 8, 6)
    np.testing.assert_allclose(model(grid), a_true + b_true * grid, rtol=0.12)
    assert model.a >= 0 and model.b >= 0 and len(model.bins) == 20
    assert model.bins[:, 2].sum() == 4000 and np.ptp(model.bins[:, 2]) <= 1


def test_error_model_is_robust_to_a_few_wild_pairs():
    rng = np.random.default_rng(3)
    r = 10 ** rng.uniform(-2, 1, 2000)
    e = rng.normal(0.0, 0.03 * r)
    clean = fit_error_model(r, e)
    e[::50] *= 100.0  # 2 % of the pairs off by a factor 100
    wild = fit_error_model(r, e)
    np.testing.assert_allclose(wild(r), clean(r), rtol=0.15)


@pytest.mark.parametrize("bins", [0, -2])
def test_error_model_needs_bins_and_pairs(bins):
    with pytest.raises(ValueError, match="bins"):
        fit_error_model([1.0, 2.0], [0.1, 0.2], bins=bins)
    with pytest.raises(ValueError, match="no pairs"):
        fit_error_model([np.nan], [0.1])


@pytest.mark.parametrize("datum_error", ["model", "pair", "max"])
def test_error_per_datum(datum_error):
    normal = normal_survey()
    eps = relative_errors(len(normal), seed=5)
    rec = reciprocal_of(normal, ORDERS["M N A B"], eps)
    a = varnel.reciprocal_errors(normal, rec, datum_error=datum_error)
    r = np.abs(a.resistance)
    model = 100 * a.model(r) / r
    own = 100 * np.abs(a.error) / r
    expected = {"model": model, "pair": own, "max": np.maximum(model, own)}[datum_error]
    np.testing.assert_allclose(a.percent, expected, rtol=1e-12)
    # The averaged datum is the mean of the pair, in the normal datum's place.
    rho = 0.5 * (normal.apparent_resistivity() + rec.apparent_resistivity())
    np.testing.assert_allclose(a.averaged.values, rho, rtol=1e-12)
    np.testing.assert_array_equal(a.averaged.electrodes, normal.electrodes)


def test_unpaired_data_get_the_model_error():
    normal = normal_survey()
    rec = reciprocal_of(normal, ORDERS["M N A B"], relative_errors(len(normal)))
    partial = varnel.Survey(electrodes=rec.electrodes[10:], values=rec.values[10:], espacing=1.0)
    a = varnel.reciprocal_errors(normal, partial)
    single = a.source == "normal"
    assert single.sum() == 10
    # Every datum in the normal file's order, paired or not.
    np.testing.assert_array_equal(a.averaged.electrodes, normal.electrodes)
    assert list(np.flatnonzero(single)) == list(range(10))
    r = normal.resistance()[:10]
    np.testing.assert_allclose(a.percent[single], 100 * a.model(r) / np.abs(r))


@pytest.mark.parametrize("kwargs, message", [
    ({"datum_error": "mean"}, "datum_error"), ({"threshold": 0}, "threshold"),
    ({"threshold": 0.001}, "all 46 pairs were dropped")])
def test_bad_options(kwargs, message):
    normal = normal_survey()
    rec = reciprocal_of(normal, ORDERS["M N A B"], relative_errors(len(normal)))
    with pytest.raises(ValueError, match=message):
        varnel.reciprocal_errors(normal, rec, **kwargs)


# --------------------------------------------------------------- error file

def test_error_file_layout(tmp_path):
    path = write_error_file(tmp_path / "e.err", [1.5, 2.25, 10.0])
    lines = path.read_text().splitlines()
    assert lines[0].split()[1] == "data" and lines[1].split()[1] == "3"
    mode, table = read_error_file(path)
    assert mode == "data"
    np.testing.assert_array_equal(table, [[1, 1.5], [2, 2.25], [3, 10.0]])


@pytest.mark.parametrize("percent", [[], [1.0, np.nan], [1.0, -0.5]])
def test_error_file_refuses_bad_errors(tmp_path, percent):
    with pytest.raises(ValueError):
        write_error_file(tmp_path / "e.err", percent)


def test_the_library_weights_each_datum_by_the_error_file(synthetic):
    """The library's initial misfit equals the one computed with the file's per-datum errors,
    in the data file's order."""
    normal = varnel.read_dat(synthetic / "data.dat")
    eps = np.linspace(-0.08, 0.08, len(normal))  # errors from 0 to 8 %, one per datum
    rec = reciprocal_of(normal, ORDERS["M N A B"], eps)
    a = varnel.reciprocal_errors(normal, rec, datum_error="pair")
    paths = a.write(synthetic / "recip", plot=False)
    assert np.ptp(a.percent) > 5
    result = varnel.invert("recip.dat", "out/recip", error="recip.err", max_iterations=1,
                           cwd=synthetic, progress=False)
    assert result.status == 0 and "each datum" in result.log
    data = varnel.read_dat(paths["data"])
    start = varnel.read_dat(next(f for f in result.files if f.name == "recip_1_000.dat"))
    _, table = read_error_file(paths["errors"])
    relative = np.maximum(0.01, table[:, 1] / 100)  # the library's floor of 1 per cent
    misfit = np.sqrt(np.mean((np.log(data.values) - np.log(start.values)) ** 2 / relative ** 2))
    assert result.rms[0] == pytest.approx(misfit, rel=1e-4)
    assert np.isfinite(result.final_rms)


# ------------------------------------------- the normal/reciprocal field pair

def raw_pairs():
    """Relative reciprocal errors of the field pair straight from the exports' columns."""
    def columns(name):
        lines = (RAW / name).read_text().splitlines()
        head = [h.strip() for h in lines[0].split("\t")]
        rows = [line.split("\t") for line in lines[1:] if line.strip()]
        get = lambda key: np.array([float(r[head.index(key)]) for r in rows])  # noqa: E731
        spa = np.column_stack([get(f"Spa.{k}") for k in range(1, 5)]).astype(int)
        return spa, get("Vp") / get("In")

    spa_n, r_n = columns("data_normal.txt")
    spa_r, r_r = columns("data_reciprocal.txt")
    spa_r = 47 - spa_r  # the cables were swapped: electrode e is 49 - e
    where = {(tuple(sorted(s[2:])), tuple(sorted(s[:2]))): (j, s) for j, s in enumerate(spa_r)}
    partner, relative = [], []
    for s, r in zip(spa_n, r_n):
        j, t = where[(tuple(sorted(s[:2])), tuple(sorted(s[2:])))]
        sign = (1 if t[0] == s[2] else -1) * (1 if t[2] == s[0] else -1)
        partner.append(j)
        relative.append(abs(r - sign * r_r[j]) / abs(0.5 * (r + sign * r_r[j])))
    return np.array(partner), 100 * np.array(relative)


def test_errors_command_on_the_field_pair(tmp_path, monkeypatch, capsys):
    monkeypatch.chdir(tmp_path)
    normal, reciprocal = str(RAW / "data_normal.txt"), str(RAW / "data_reciprocal.txt")
    assert main(["errors", normal, reciprocal, "-o", "line1", "--spacing", "0.25"]) == 1
    assert "--reverse N" in capsys.readouterr().err

    assert main(["errors", normal, reciprocal, "-o", "out/line1", "--spacing", "0.25",
                 "--reverse", "48"]) == 0
    text = capsys.readouterr().out
    partner, relative = raw_pairs()
    over = int(np.sum(relative > 10))
    assert f"{len(partner)} normal/reciprocal pairs found; {len(partner) - over} kept, " \
           f"{over} dropped" in text
    assert len(re.findall(r"^  normal row", text, re.M)) == over

    a = varnel.reciprocal_errors(normal, reciprocal, reverse=48, spacing=0.25)
    assert isinstance(a, ReciprocalAnalysis)
    assert np.array_equal(a.pairs[:, 1], partner[a.pairs[:, 0]])
    np.testing.assert_allclose(a.relative, relative[a.pairs[:, 0]], rtol=1e-9)
    fitted = re.search(r"a = (\S+) ohm, b = (\S+)", text)
    assert float(fitted[1]) == pytest.approx(a.model.a, rel=1e-5)
    assert float(fitted[2]) == pytest.approx(a.model.b, rel=1e-5)
    assert a.model.b > 0

    data = varnel.read_dat(tmp_path / "out" / "line1.dat")
    mode, table = read_error_file(tmp_path / "out" / "line1.err")
    assert mode == "data" and len(table) == len(data) == len(partner) - over
    np.testing.assert_allclose(table[:, 1], a.percent, rtol=1e-5)
    assert data.espacing == 0.25 and np.all(data.values > 0)
    csv_rows = (tmp_path / "out" / "line1.pairs.csv").read_text().splitlines()[1:]
    assert len(csv_rows) == len(partner)
    assert sum(",dropped: threshold" in row for row in csv_rows) == over
    assert png_ok(tmp_path / "out" / "line1.png")
