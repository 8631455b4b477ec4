"""Time-lapse pictures: the per-cent change from the reference model, a small synthetic
series inverted for real (a reference and two difference inversions), the panels and the
command."""

import matplotlib

matplotlib.use("Agg")

import numpy as np  # noqa: E402
import pytest  # noqa: E402
from matplotlib.image import imread  # noqa: E402
from test_doi import block_cells, survey_on_generated_grid  # noqa: E402

import varnel  # noqa: E402
from varnel.__main__ import main  # noqa: E402
from varnel.timelapse import (CHANGE_LABEL, _names, _nice_limit, change_panels,  # noqa: E402
                              percent_change, summary)

BLOCK = ((4.0, 7.0), (0.5, 1.75))   # 40 ohm-m in the reference, 20 ohm-m later (-50 %)
NEW = ((8.0, 10.5), (0.0, 1.0))     # a new 50 ohm-m zone in the second later survey
FAR = ((0.0, 2.5), (0.0, 2.0))      # unchanged ground


@pytest.fixture(scope="module")
def series(tmp_path_factory):
    """Reference and two later surveys (0.5 % noise each), the reference inverted normally
    and the later ones as difference inversions against it (4 iterations each)."""
    from varnel import _locate

    if _locate.library_path() is None or _locate.cli_path() is None:
        pytest.skip("libvarnel.so and the varnel program are not built")
    folder = tmp_path_factory.mktemp("timelapse")
    _, ref = survey_on_generated_grid(folder, [(40.0,) + BLOCK], noise=0.005, seed=1)
    _, t1 = survey_on_generated_grid(folder, [(20.0,) + BLOCK], noise=0.005, seed=2)
    _, t2 = survey_on_generated_grid(folder, [(20.0,) + BLOCK, (50.0,) + NEW], noise=0.005,
                                     seed=3)
    reference = varnel.invert(ref, "out/ref/run", cwd=folder, error=1, max_iterations=4,
                              progress=False)
    later = [varnel.invert(data, f"out/t{k}/run", cwd=folder, error=1, max_iterations=4,
                           progress=False, timelapse="difference", reference_data=ref,
                           reference_response=reference.response_files[0],
                           model=reference.model_file)
             for k, data in ((1, t1), (2, t2))]
    return folder, ref, reference.model_file, [r.model_file for r in later]


def test_percent_change():
    reference = varnel.homogeneous([0.0, 1.0, 2.0], [0.0, 1.0], 100.0)
    later = varnel.homogeneous([0.0, 1.0, 2.0], [0.0, 1.0], 100.0)
    later.values[0] = [50.0, 130.0]
    assert percent_change(reference, later) == pytest.approx(np.array([[-50.0, 30.0]]))


@pytest.mark.parametrize("xs, zs", [([0.0, 1.0, 2.0, 3.0], [0.0, 1.0]),
                                    ([0.0, 1.5, 2.0], [0.0, 1.0]),
                                    ([0.0, 1.0, 2.0], [0.0, 2.0])])
def test_percent_change_needs_one_grid(xs, zs):
    reference = varnel.homogeneous([0.0, 1.0, 2.0], [0.0, 1.0], 100.0)
    with pytest.raises(ValueError, match="not on the grid"):
        percent_change(reference, varnel.homogeneous(xs, zs, 90.0))


@pytest.mark.parametrize("value, limit", [(0.2, 1.0), (1.0, 1.0), (1.7, 2.0), (2.2, 2.5),
                                          (37.0, 40.0), (50.0, 50.0), (51.0, 60.0),
                                          (85.0, 100.0), (120.0, 150.0)])
def test_colour_limit_is_a_round_number_above(value, limit):
    assert _nice_limit(value) == pytest.approx(limit)


def test_names_of_the_panels(tmp_path):
    model = varnel.homogeneous([0.0, 1.0], [0.0, 1.0], 10.0)
    assert _names(["a/t1_004.m2d", "b/t2_006.m2d"], None) == ["t1_004", "t2_006"]
    assert _names(["t1/run_004.m2d", "t2/run_006.m2d", "t3/run_006.m2d"], None) == \
        ["t1/run_004", "t2/run_006", "t3/run_006"]  # the file names repeat: with the folder
    assert _names([model, model], None) == ["step 1", "step 2"]
    assert _names([model], ["1 May"]) == ["1 May"]
    with pytest.raises(ValueError, match="2 names for 1 later models"):
        _names([model], ["a", "b"])


def test_difference_inversions_find_the_changes(series):
    folder, _, reference, later = series
    ref = varnel.read_model(reference)
    t1, t2 = (percent_change(ref, varnel.read_model(m)) for m in later)
    block, new, far = (block_cells(ref, *box) for box in (BLOCK, NEW, FAR))
    for change in (t1, t2):  # the block went from 40 to 20 ohm-m in both
        assert -65 < np.median(change[block]) < -25
        assert abs(np.median(change[far])) < 10
    assert abs(np.median(t1[new])) < 10     # the new zone is not there yet
    assert -65 < np.median(t2[new]) < -25   # 100 -> 50 ohm-m


def pixel(fig, ax, image, x, y):
    """The RGB of the saved image at data point (x, y) of ``ax`` (saved at fig.dpi)."""
    px, py = ax.transData.transform((x, y))
    return image[int(round(image.shape[0] - py)), int(round(px))]


def test_change_panels(series, tmp_path):
    folder, data, reference, later = series
    fig = change_panels(reference, later, names=["1 May", "1 June"], survey=folder / data)
    path = tmp_path / "series.png"
    fig.savefig(path, dpi=fig.dpi)
    image = imread(path)[:, :, :3]
    assert image.std() > 0.05 and (np.ptp(image, axis=2) > 0.2).mean() > 0.01

    sections = [a for a in fig.axes if a.get_ylabel() == "depth (m)"]
    assert len(sections) == 3
    rms = [varnel.read_model(m).rms for m in [reference] + later]
    assert sections[0].get_title() == f"reference: RMS misfit {rms[0]:.4g}"
    assert sections[1].get_title() == f"1 May: RMS misfit {rms[1]:.4g}"
    assert sections[2].get_title() == f"1 June: RMS misfit {rms[2]:.4g}"
    for a in sections:
        assert a.get_xlim() == pytest.approx((0.0, 11.0))
        assert a.get_ylim() == pytest.approx(sections[0].get_ylim())
    # One colour bar for the changes, centred on 0.
    bar = next(a for a in fig.axes if a.get_ylabel() == CHANGE_LABEL)
    low, high = bar.get_ylim()
    assert low == pytest.approx(-high) and high >= 25
    # The block's decrease is blue, the unchanged ground near white, in both panels;
    # the new zone is blue in the second panel only.
    for a in sections[1:]:
        r, g, b = pixel(fig, a, image, 5.5, 1.1)
        assert b > r + 0.2
        assert np.ptp(pixel(fig, a, image, 1.0, 0.6)) < 0.25
    first, second = (pixel(fig, a, image, 9.5, 0.4) for a in sections[1:])
    assert second[2] > second[0] + 0.2 and np.ptp(first) < 0.25
    # The bars hold the misfits of the later models.
    bars = next(a for a in fig.axes if a.get_title().startswith("RMS misfit of each"))
    assert [p.get_height() for p in bars.patches] == pytest.approx(rms[1:])
    assert [t.get_text() for t in bars.get_xticklabels()] == ["1 May", "1 June"]


def test_air_neither_drawn_nor_counted(tmp_path):
    """Ground rising to the right: the air above it changes hugely, the ground by -20 %."""
    electrodes = varnel.wenner_alpha(np.arange(12.0), 2)
    electrodes[:, :, 1] = -0.2 * electrodes[:, :, 0]
    survey = varnel.Survey(electrodes=electrodes, values=np.full(len(electrodes), 100.0))
    xs, zs = np.arange(-2.0, 13.5, 0.5), np.arange(-3.0, 4.01, 0.25)
    reference = varnel.homogeneous(xs, zs, 100.0)
    xc, zc = reference.centres()
    air = zc < -0.2 * np.clip(xc, 0, 11)
    reference.values[air] = 1e8
    later = varnel.homogeneous(xs, zs, 80.0)
    later.values[air] = 1e9
    fig = change_panels(reference, [later], names=["later"], survey=survey, rms_bars=False)
    bar = next(a for a in fig.axes if a.get_ylabel() == CHANGE_LABEL)
    assert bar.get_ylim() == pytest.approx((-20.0, 20.0))
    text = summary(reference, [later], names=["later"], survey=survey)
    assert "change from -20.0 % to -20.0 %" in text
    panel = [a for a in fig.axes if a.get_ylabel() == "elevation (m)"][1]
    path = tmp_path / "air.png"
    fig.savefig(path, dpi=fig.dpi)
    image = imread(path)[:, :, :3]
    # Elevation upwards: the ground is at 0.2 x.
    assert pixel(fig, panel, image, 2.0, 2.0) == pytest.approx([1.0, 1.0, 1.0])  # air
    r, g, b = pixel(fig, panel, image, 8.0, 0.5)  # ground, 20 % more conductive
    assert b > r + 0.2


def test_timelapse_command(series, tmp_path, monkeypatch, capsys):
    folder, data, reference, later = series
    monkeypatch.chdir(folder)
    argv = ["timelapse", str(reference), *map(str, later), "--names", "May", "June",
            "--data", data, "-o", str(tmp_path / "series.png")]
    assert main(argv) == 0
    out = capsys.readouterr().out.splitlines()
    assert out[0].startswith("May: RMS misfit") and out[1].startswith("June: RMS misfit")
    assert "change from" in out[0] and out[-1] == str(tmp_path / "series.png")
    assert imread(tmp_path / "series.png")[:, :, :3].std() > 0.05
    assert main(argv[:2] + argv[3:]) == 1  # one later model, two names
    assert "2 names for 1 later models" in capsys.readouterr().err
