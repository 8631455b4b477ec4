"""Cleaning: non-positive and non-finite values, stacking deviation, duplicates, outliers."""

import csv
import re

import numpy as np
import pytest
from conftest import REPOSITORY
from matplotlib.image import imread

import varnel
from varnel.__main__ import main
from varnel.clean import REASONS, removed_table_name

X = np.arange(24.0)  # 24 electrodes 1 m apart
RAW = REPOSITORY / "tests" / "data" / "raw" / "syscal_txt"


def png_ok(path):
    image = imread(path)[:, :, :3]
    return image.std() > 0.05 and (np.ptp(image, axis=2) > 0.2).mean() > 0.002


def smooth_survey(noise=0.05, seed=0, **extra):
    """Dipole-dipole n = 1..5: apparent resistivity rising 2.5 times per level, 5 % noise."""
    electrodes = varnel.dipole_dipole(X, 5)
    s = varnel.Survey(electrodes=electrodes, values=np.ones(len(electrodes)), espacing=1.0)
    rng = np.random.default_rng(seed)
    rho = 40.0 * 2.5 ** s.levels() * (1 + 0.2 * np.sin(s.midpoints() / 4))
    rho *= 1 + rng.uniform(-noise, noise, len(rho))
    return varnel.Survey(electrodes=electrodes, values=rho, espacing=1.0, extra=extra)


def planted():
    """A smooth survey with one bad datum of every kind; returns it and {row: reason}."""
    base = smooth_survey()
    n = len(base)
    values = base.values.copy()
    deviation = np.full(n, 0.4)
    bad = {3: "non-positive", 11: "non-positive", 20: "not finite", 30: "deviation",
           45: "outlier", 60: "outlier", n: "duplicate", n + 1: "duplicate"}
    values[3], values[11], values[20] = -5.0, 0.0, np.nan
    deviation[30] = 12.0
    deviation[3] = 50.0  # also a bad deviation: the first failed check is named
    values[45] *= 3.0
    values[60] /= 2.6
    # Repeats of datum 7 (current pair written the other way round) and of datum 50, and a
    # good repeat of the negative datum 3, which stays.
    again = base.electrodes[[7, 50, 3]].copy()
    again[0, :2] = again[0, 1::-1]
    electrodes = np.concatenate([base.electrodes, again])
    values = np.concatenate([values, values[[7, 50]] * 1.01, base.values[[3]]])
    deviation = np.concatenate([deviation, [0.1, 0.1, 0.1]])
    survey = varnel.Survey(electrodes=electrodes, values=values, espacing=1.0,
                           extra={"deviation": deviation}, profile="planted")
    return survey, bad


def test_every_planted_fault_is_removed_for_its_reason():
    survey, bad = planted()
    result = varnel.clean_survey(survey)
    assert {r.datum: r.reason for r in result.removed} == bad
    assert len(result.after) == len(survey) - len(bad)
    assert list(result.kept) == [i for i in range(len(survey)) if i not in bad]
    np.testing.assert_array_equal(result.after.values, survey.values[result.kept])
    np.testing.assert_array_equal(result.after.extra["deviation"],
                                  survey.extra["deviation"][result.kept])
    counts = result.counts()
    assert counts == {r: list(bad.values()).count(r) for r in REASONS}
    details = {r.datum: r.detail for r in result.removed}
    assert details[len(survey) - 3] == "repeats datum 8"
    ratio = float(re.search(r"is (\S+) x the neighbours' median", details[45])[1])
    assert ratio == pytest.approx(3.0, rel=0.15)
    summary = result.summary()
    for reason, count in counts.items():
        assert f"{reason:<13s} {count:5d}" in summary


@pytest.mark.parametrize("options, spared", [
    ({"max_deviation": None}, [30]), ({"max_deviation": 20.0}, [30]),
    ({"duplicates": False}, [len(planted()[0]) - 3, len(planted()[0]) - 2]),
    ({"outlier_factor": None}, [45, 60]), ({"outlier_factor": 2.7}, [60]),
    ({"outlier_factor": 3.5}, [45, 60])])
def test_each_check_follows_its_option(options, spared):
    survey, bad = planted()
    result = varnel.clean_survey(survey, **options)
    assert {r.datum: r.reason for r in result.removed} == \
        {k: v for k, v in bad.items() if k not in spared}


@pytest.mark.parametrize("seed", [0, 1, 2])
def test_smooth_data_lose_nothing(seed):
    """5 % noise on data that change 2.5 times from level to level: no datum is an outlier
    when it is compared with its own level only."""
    result = varnel.clean_survey(smooth_survey(seed=seed), outlier_factor=1.3)
    assert result.removed == [] and len(result.after) == len(result.before)


def test_neighbours_are_taken_along_the_level():
    s = smooth_survey(noise=0.0)
    values = s.values.copy()
    level = s.levels()
    # Two neighbouring outliers (3 x) on level 2: with 2 neighbours each one's median is
    # spoilt by the other, with 4 the median still holds.
    row = np.flatnonzero(level == 2)[8:10]
    values[row] *= 3.0
    s = s.with_values(values)
    assert [r.datum for r in varnel.clean_survey(s, neighbours=4).removed] == list(row)
    assert varnel.clean_survey(s, neighbours=2).removed == []


def test_deviation_given_beside_the_survey():
    s = smooth_survey()
    deviation = np.zeros(len(s))
    deviation[[4, 9]] = 12.5
    result = varnel.clean_survey(s, deviation=deviation)
    assert [(r.datum, r.reason) for r in result.removed] == [(4, "deviation"), (9, "deviation")]
    skipped = varnel.clean_survey(s)
    assert "skipped: the survey has no deviation" in skipped.summary()
    with pytest.raises(ValueError, match="3 deviations for"):
        varnel.clean_survey(s, deviation=[1, 2, 3])


def test_negative_resistances_are_written_as_apparent_resistivity(tmp_path):
    # C1 left of C2 in a dipole-dipole: negative geometric factor, negative resistance.
    s = smooth_survey(noise=0.0)
    flipped = s.electrodes[:, [1, 0, 2, 3]]
    rho = s.apparent_resistivity()
    s2 = varnel.Survey(electrodes=flipped, values=np.ones(len(s)), espacing=1.0)
    s2 = s2.with_values(rho / s2.geometric_factor(), 1)
    assert np.all(s2.values < 0)
    result = varnel.clean_survey(s2)
    assert result.removed == [] and result.after.measuretype == 0
    assert "apparent resistivities instead" in result.summary()
    back = varnel.read_dat(result.write(tmp_path / "c.dat")["data"])
    np.testing.assert_allclose(back.values, rho, rtol=1e-5)


@pytest.mark.parametrize("options, message", [
    ({"outlier_factor": 1.0}, "above 1"), ({"neighbours": 1}, "at least 2")])
def test_bad_options(options, message):
    with pytest.raises(ValueError, match=message):
        varnel.clean_survey(smooth_survey(), **options)


def test_clean_command_writes_data_table_and_plot(tmp_path, monkeypatch, capsys):
    survey, bad = planted()
    varnel.write_dat(tmp_path / "in.dat", survey)  # a DAT file carries no deviation
    monkeypatch.chdir(tmp_path)
    assert main(["clean", "in.dat", "-o", "out/clean.dat", "--plot", "before_after.png"]) == 0
    text = capsys.readouterr().out
    expected = {k: v for k, v in bad.items() if v != "deviation"}
    # The NaN row is written as NaN and read back as it is.
    assert f"{len(survey)} data read, {len(survey) - len(expected)} kept" in text
    assert "deviation         0  (skipped" in text and "outlier           2" in text
    back = varnel.read_dat(tmp_path / "out" / "clean.dat")
    assert len(back) == len(survey) - len(expected) and np.all(back.values > 0)
    table = removed_table_name(tmp_path / "out" / "clean.dat")
    assert table.name == "clean.removed.csv"
    with open(table) as f:
        rows = list(csv.DictReader(f))
    assert {int(r["datum"]) - 1: r["reason"] for r in rows} == expected
    assert png_ok(tmp_path / "before_after.png")


def test_clean_command_on_an_export(tmp_path, capsys):
    out = tmp_path / "normal.dat"
    assert main(["clean", str(RAW / "data_normal.txt"), "-o", str(out), "--spacing", "0.25",
                 "--outlier-factor", "1.2"]) == 0
    text = capsys.readouterr().out
    with open(removed_table_name(out)) as f:
        rows = list(csv.DictReader(f))
    back = varnel.read_dat(out)
    assert len(back) + len(rows) == 990 and back.espacing == 0.25
    assert f"990 data read, {len(back)} kept, {len(rows)} removed" in text
    # Every removed datum names the line of the export it came from (line 1 is the header).
    assert rows and all(2 <= int(r["export_line"]) <= 991 for r in rows)
    # The export's stacking deviation (Dev.) decides the "deviation" removals.
    deviation = varnel.import_survey(RAW / "data_normal.txt", spacing=0.25).extra["deviation"]
    assert {int(r["datum"]) - 1 for r in rows if r["reason"] == "deviation"} == \
        set(np.flatnonzero(deviation > 10.0))
