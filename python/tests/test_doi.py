"""The depth-of-investigation index: its arithmetic, the reference models, a small
survey end to end (three short inversions), the picture and the command."""

import csv

import matplotlib

matplotlib.use("Agg")

import numpy as np  # noqa: E402
import pytest  # noqa: E402
from conftest import tiny_electrodes  # noqa: E402
from matplotlib.image import imread  # noqa: E402

import varnel  # noqa: E402
from varnel.__main__ import main  # noqa: E402
from varnel.doi import doi_index, index_from_models, plot_doi, reference_models  # noqa: E402

BLOCK = dict(x=(4.0, 7.0), z=(0.5, 1.75))  # under the middle of the 12 electrodes


def block_cells(model, x=BLOCK["x"], z=BLOCK["z"]):
    xc, zc = model.centres()
    return (xc >= x[0]) & (xc <= x[1]) & (zc >= z[0]) & (zc <= z[1])


def survey_on_generated_grid(folder, changes=(), noise=0.02, seed=5):
    """Data of the tiny survey over 100 ohm-m ground, on the grid an inversion generates.

    ``changes``: (resistivity, x range, z range) of blocks. A one-iteration run gives the
    grid (its iteration-0 model); the data are the response of the model on that grid
    with Gaussian noise of ``noise`` (relative). Returns the model and the data file name.
    """
    folder.mkdir(exist_ok=True)
    survey = varnel.Survey(electrodes=tiny_electrodes(), values=np.full(42, 100.0))
    varnel.write_dat(folder / "tiny.dat", survey)
    if not (folder / "grid" / "run_000.m2d").exists():
        varnel.invert("tiny.dat", "grid/run", cwd=folder, progress=False, max_iterations=1)
    grid = varnel.read_model(folder / "grid" / "run_000.m2d")
    model = varnel.homogeneous(grid.xs, grid.zs, 100.0)
    for rho, x, z in changes:
        model.values[block_cells(model, x, z)] = rho
    name = f"model{len(list(folder.glob('model*.m2d')))}"
    varnel.write_model(folder / f"{name}.m2d", model)
    response = varnel.forward("tiny.dat", f"{name}.m2d", f"{name}_fwd", cwd=folder,
                              progress=False).response_files[0]
    data = varnel.read_dat(response)
    rng = np.random.default_rng(seed)
    varnel.write_dat(folder / f"{name}.dat",
                     data.with_values(data.values * (1 + noise * rng.standard_normal(len(data)))))
    return model, f"{name}.dat"


@pytest.fixture(scope="module")
def doi_run(tmp_path_factory):
    """A 30 ohm-m block under the tiny survey, the index of its inversion (4 iterations)."""
    from varnel import _locate

    if _locate.library_path() is None or _locate.cli_path() is None:
        pytest.skip("libvarnel.so and the varnel program are not built")
    folder = tmp_path_factory.mktemp("doi")
    truth, data = survey_on_generated_grid(folder, [(30.0, BLOCK["x"], BLOCK["z"])])
    result = doi_index(data, error=2, output="out/doi", cwd=folder, max_iterations=4)
    return folder, truth, data, result


@pytest.mark.parametrize("references", [(10.0, 100.0), (100.0, 10.0), (30.0, 300.0)])
def test_index_is_the_log_difference_over_the_reference_difference(references):
    low, high = references
    a = np.array([[low, 50.0], [20.0, 7.0]])
    b = np.array([[high, 50.0], [20.0 * 10 ** 0.5, 7.0]])
    changed = np.array([[True, True], [True, False]])
    index = index_from_models(a, b, low, high, changed=changed)
    assert index[0, 0] == pytest.approx(1.0)  # each run kept its own reference
    assert index[0, 1] == 0.0                 # both runs found the same value
    assert index[1, 0] == pytest.approx(0.5)
    assert np.isnan(index[1, 1])              # an element the inversion does not change


@pytest.mark.parametrize("low, high, references, message", [
    (np.ones((2, 3)), np.ones((3, 2)), (1.0, 10.0), "different grids"),
    (np.ones((2, 2)), np.ones((2, 2)), (5.0, 5.0), "must differ"),
])
def test_index_refuses(low, high, references, message):
    with pytest.raises(ValueError, match=message):
        index_from_models(low, high, *references)


def test_reference_models_keep_the_air_and_scale_the_ground():
    start = varnel.homogeneous(np.arange(5.0), np.arange(4.0), 80.0)
    start.values[0, :2] = 8e7  # air above a hill on the left
    changed = start.values < 1e6
    (low, high), background = reference_models(start, (0.3, 3.0), changed)
    assert background == pytest.approx(80.0)
    for model, factor in ((low, 0.3), (high, 3.0)):
        assert np.allclose(model.values[changed], 80.0 * factor)
        assert np.array_equal(model.values[~changed], start.values[~changed])
        assert np.array_equal(model.xs, start.xs) and np.array_equal(model.zs, start.zs)
    with pytest.raises(ValueError, match="positive"):
        reference_models(start, (0.0, 3.0), changed)


def test_index_of_a_small_survey(doi_run):
    folder, truth, data, result = doi_run
    runs = folder / "out" / "doi_runs"
    start = varnel.read_model(runs / "normal" / "run_000.m2d")
    assert result.model.shape == result.index.shape == result.low.shape == start.shape
    # The background is the data's geometric mean apparent resistivity (the library's start).
    rho_a = varnel.read_dat(folder / data).apparent_resistivity()
    assert result.background == pytest.approx(np.exp(np.mean(np.log(rho_a))), rel=1e-4)
    assert result.references == pytest.approx((0.3 * result.background, 3 * result.background))
    for name, rho in zip(("low", "high"), result.references):
        prior = varnel.read_model(runs / f"reference_{name}.m2d")
        assert np.allclose(prior.values, rho)
        # With only -m0 given, each run starts from its own reference model.
        first = varnel.read_model(runs / name / "run_000.m2d")
        assert np.allclose(first.values, rho, rtol=1e-6)
        assert (runs / name / "Jk_Homo.mask").is_file()  # each run in a folder of its own
    # The data decide the block; the references decide the deep ground.
    assert np.median(result.index[block_cells(result.model)]) < 0.1
    xc, zc = result.model.centres()
    under = (xc >= 0) & (xc <= 11)
    assert np.median(result.index[under & (zc > 6)]) > 0.5
    rows = [np.median(result.index[iz][under[iz]]) for iz in range(result.model.shape[0])]
    assert rows[-1] > 0.9 and min(rows) < 0.05
    assert 0.0 <= np.nanmin(result.index) and np.nanmax(result.index) < 1.1
    text = result.summary()
    for name in ("normal", "low", "high"):
        assert f"{name}: iteration {result.results[name].final_iteration}" in text


def test_index_written_as_a_table(doi_run, tmp_path):
    _, _, _, result = doi_run
    path = result.write_csv(tmp_path / "doi.csv")
    with path.open() as f:
        rows = list(csv.DictReader(f))
    assert list(rows[0]) == ["x", "z", "doi", "resistivity", "resistivity_low",
                             "resistivity_high"]
    assert len(rows) == result.index.size
    xc, zc = result.model.centres()
    # Column by column, top to bottom: row k is element (k % nz, k // nz).
    nz = result.model.shape[0]
    for k in (0, 7, len(rows) - 1):
        iz, ix = k % nz, k // nz
        assert float(rows[k]["x"]) == pytest.approx(xc[iz, ix])
        assert float(rows[k]["z"]) == pytest.approx(zc[iz, ix])
        assert float(rows[k]["doi"]) == pytest.approx(result.index[iz, ix], rel=1e-8)
        assert float(rows[k]["resistivity_high"]) == pytest.approx(result.high.values[iz, ix],
                                                                   rel=1e-8)


@pytest.mark.parametrize("index_panel", [True, False])
def test_doi_picture(doi_run, tmp_path, index_panel):
    _, _, _, result = doi_run
    fig = plot_doi(result, index_panel=index_panel)
    path = tmp_path / "doi.png"
    fig.savefig(path, dpi=80)
    image = imread(path)[:, :, :3]
    assert image.std() > 0.05 and (np.ptp(image, axis=2) > 0.2).mean() > 0.01
    # The 0.2 contour is drawn in magenta, a colour neither colour map holds.
    magenta = (image[:, :, 0] > 0.8) & (image[:, :, 1] < 0.35) & (image[:, :, 2] > 0.8)
    assert magenta.sum() > 150 * (2 if index_panel else 1)
    axes = [a for a in fig.axes if a.get_ylabel() == "depth (m)"]
    assert len(axes) == (2 if index_panel else 1)
    xc = 0.5 * (result.model.xs[1:] + result.model.xs[:-1])
    zc = 0.5 * (result.model.zs[1:] + result.model.zs[:-1])
    medians = np.median(result.index[:, (xc >= 0) & (xc <= 11)], axis=1)
    deep = zc[np.argmax(medians >= 0.2)]  # the first row under the spread at 0.2
    for a in axes:
        bottom, top = a.get_ylim()
        assert top == pytest.approx(0.0) and deep < bottom <= result.model.zs[-1]
        assert a.get_xlim() == pytest.approx((0.0, 11.0))
        legend = [t.get_text() for t in a.get_legend().get_texts()]
        assert "DOI 0.1" in legend and "DOI 0.2" in legend
    assert "normal inversion" in axes[0].get_title()


def test_doi_sets_the_models_itself(tmp_path):
    with pytest.raises(TypeError, match="prior"):
        doi_index("data.dat", error=3, cwd=tmp_path, prior="other.m2d")
    assert not any(tmp_path.iterdir())  # refused before any run


def test_doi_command(tmp_path, library, monkeypatch, capsys):
    _, data = survey_on_generated_grid(tmp_path, [(30.0, BLOCK["x"], BLOCK["z"])])
    monkeypatch.chdir(tmp_path)
    assert main(["doi", data, "-e", "2", "-o", "out/doi", "--max-iterations", "2",
                 "--factors", "0.1", "1"]) == 0
    out = capsys.readouterr().out
    assert "index: out/doi.csv" in out and "plot: out/doi.png" in out
    assert "references" in out and "RMS" in out
    image = imread(tmp_path / "out" / "doi.png")[:, :, :3]
    assert image.std() > 0.05
    rows = (tmp_path / "out" / "doi.csv").read_text().splitlines()
    grid = varnel.read_model(tmp_path / "out" / "doi_runs" / "normal" / "run_000.m2d")
    assert len(rows) == grid.values.size + 1
    high = varnel.read_model(tmp_path / "out" / "doi_runs" / "reference_high.m2d")
    assert np.allclose(high.values, grid.values)  # --factors 0.1 1: the high one is the start
    assert main(["doi", "missing.dat", "-e", "2", "-o", "out/bad", "--no-plot"]) == 1
    assert "missing.dat" in capsys.readouterr().err
