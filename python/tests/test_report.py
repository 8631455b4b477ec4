"""The one-page report of an inversion: the run's files found by its response name, the
key figures, the panels of the page, and the report command."""

import os

import matplotlib

matplotlib.use("Agg")

import numpy as np  # noqa: E402
import pytest  # noqa: E402
from conftest import REPOSITORY  # noqa: E402
from matplotlib.image import imread  # noqa: E402

import varnel  # noqa: E402
from varnel import report  # noqa: E402
from varnel.__main__ import main  # noqa: E402

LR = "  0.500000  1.30               12.00\n  1.000000  1.10               10.00\n"


def texts_of(fig):
    """Every text on the page: titles, axis labels and free texts."""
    out = [fig._suptitle.get_text()] if fig._suptitle is not None else []
    for a in fig.axes:
        out += [a.get_title(), a.get_xlabel(), a.get_ylabel()] + [t.get_text() for t in a.texts]
    return [t.replace("\n", " ") for t in out]


def key_figures(fig):
    """The key figures panel as {key: value}."""
    (panel,) = [a for a in fig.axes if a.get_title() == "key figures"]
    items = [t.get_text() for t in panel.texts if t.get_fontstyle() != "italic"]  # no notes
    return {k: v.replace("\n", " ") for k, v in zip(items[::2], items[1::2])}


@pytest.fixture
def inverted(synthetic):
    """A finished run under out/run of noisy data (3 % noise, 3 % error), with its log saved
    as out/run.log."""
    data = varnel.read_dat(synthetic / "data.dat")
    noise = np.exp(0.03 * np.random.default_rng(7).standard_normal(len(data)))
    varnel.write_dat(synthetic / "run.dat", data.with_values(data.values * noise))
    result = varnel.invert("run.dat", "out/run", error=3, max_iterations=3, cwd=synthetic,
                           progress=False)
    (synthetic / "out" / "run.log").write_text(result.log)
    return synthetic, result


def fake_run(folder, rms, stem="run", model=None, data=None):
    """Model files of iterations 0.. with the given misfits, oldest first; an .lr table and a
    response for every iteration after 0."""
    model = model or varnel.read_model(folder / "block.m2d")
    data = data or varnel.read_dat(folder / "data.dat")
    (folder / "out").mkdir(exist_ok=True)
    for k, value in enumerate(rms):
        path = folder / "out" / f"{stem}_{k:03d}.m2d"
        varnel.write_model(path, model, rms=value)
        os.utime(path, (1_000_000 + k, 1_000_000 + k))
        varnel.write_dat(folder / "out" / f"{stem}_1_{k:03d}.dat", data)
        if k:
            (folder / "out" / f"{stem}_{k:03d}.lr").write_text(LR)
    return folder / "out" / stem


def test_report_of_a_finished_run_from_the_command_line(inverted, monkeypatch, capsys):
    folder, _ = inverted
    monkeypatch.chdir(folder)
    assert main(["report", "out/run"]) == 0  # the data: run.dat above the run's folder
    assert capsys.readouterr().out.split() == ["out/run_report.png", "out/run_report.pdf"]
    image = imread(folder / "out" / "run_report.png")[:, :, :3]
    assert image.std() > 0.05 and (np.ptp(image, axis=2) > 0.2).mean() > 0.01
    assert (folder / "out" / "run_report.pdf").read_bytes()[:5] == b"%PDF-"


def test_report_page_holds_every_panel(inverted, monkeypatch):
    folder, result = inverted
    monkeypatch.chdir(folder)
    fig = report.report("out/run")
    titles = [a.get_title() for a in fig.axes]
    final = result.final_iteration
    assert "observed Wenner-alpha: 18 data" in titles
    assert "observed dipole-dipole: 24 data" in titles
    assert f"final model: iteration {final}, RMS misfit {result.model.rms:.3f}" in titles
    assert f"RMS misfit per iteration (result: iteration {final})" in titles
    assert f"multiplier search of iteration {max(result.iterations)}" in titles
    for wanted in ["observed and computed", "misfit of the data", "key figures"]:
        assert wanted in titles
    section = fig.axes[titles.index(f"final model: iteration {final}, RMS misfit "
                                    f"{result.model.rms:.3f}")]
    assert section.get_ylabel() == "depth (m)" and section.get_xlim() == (0.0, 11.0)
    legend = [t.get_text() for t in section.get_legend().get_texts()]
    assert len(legend) == 1 and "90 % of the total above" in legend[0]
    rms_panel = fig.axes[titles.index(f"RMS misfit per iteration (result: iteration {final})")]
    np.testing.assert_allclose(rms_panel.lines[0].get_ydata(), result.rms[:len(result.iterations)],
                               atol=1e-4)


def test_key_figures_of_a_run(inverted, monkeypatch):
    folder, result = inverted
    monkeypatch.chdir(folder)
    figures = key_figures(report.report("out/run"))
    assert figures["profile"] == "tiny survey"
    assert figures["data"] == "42"
    assert figures["arrays"] == "Wenner-alpha 18, dipole-dipole 24"
    assert figures["error model"] == "3 % on every datum (from the misfit)"
    final = result.final_iteration
    assert figures["iterations"].startswith(f"{max(result.iterations)}, ")
    assert figures["iterations"].endswith(f"result: iteration {final}")
    assert figures["RMS misfit"] == (f"{result.rms[0]:.3f} at the start, "
                                     f"{result.model.rms:.3f} at the end")
    nz, nx = result.model.shape
    assert figures["model"].startswith(f"{nx} × {nz} = {nx * nz} elements")
    assert figures["time"] == f"{result.report.total_time:.1f} s (log)"
    assert figures["final model"] == f"run_{final:03d}.m2d"


def test_report_of_a_result_object(inverted):
    folder, result = inverted
    fig = report.report(result, data=folder / "run.dat", error=3)
    figures = key_figures(fig)
    assert figures["error model"] == "3 % on every datum"
    assert figures["time"] == f"{result.report.total_time:.1f} s (log)"  # the result's log
    result.log, result.report = "", None  # a result without a log, and none saved
    (folder / "out" / "run.log").unlink()
    assert key_figures(report.report(result, data=folder / "run.dat"))["time"] == \
        f"{result.seconds:.1f} s (job)"


def test_the_final_model_without_a_log_is_the_one_of_least_misfit(synthetic, monkeypatch):
    monkeypatch.chdir(synthetic)
    stem = fake_run(synthetic, [9.0, 3.0, 1.4, 1.6])
    run = report.find_run(str(stem))
    assert run.final == 2 and run.report is None and run.notes
    assert sorted(run.models) == [0, 1, 2, 3] and sorted(run.tables) == [1, 2, 3]
    assert run.responses[2].name == "run_1_002.dat"
    assert run.seconds == pytest.approx(3.0) and "file times" in run.seconds_source
    assert run.data is None  # no run.dat or run.ceg beside the run
    (synthetic / "run.ceg").write_text("")
    assert report.find_run(str(stem)).data == synthetic / "run.ceg"
    (synthetic / "out" / "run.dat").write_text("")
    assert report.find_run(str(stem)).data == synthetic / "out" / "run.dat"


def test_the_log_names_the_final_model(synthetic):
    stem = fake_run(synthetic, [9.0, 3.0, 1.4, 1.6])
    log = synthetic / "saved.log"
    log.write_text("! Initial RMS Misfit:     9.0000\n! Iteration:  1 , RMS:     3.0000\n"
                   "!------------------- Final Result ------------------------\n"
                   "! Iteration:  3\n! Total Calculation Time:       4.50\n")
    run = report.find_run(str(stem), log=log)
    assert run.final == 3 and run.seconds == 4.5 and run.seconds_source == "log"


def test_files_of_an_earlier_longer_run_are_left_out(synthetic):
    stem = fake_run(synthetic, [9.0, 3.0, 1.4, 1.6, 0.5])
    os.utime(f"{stem}_004.m2d", (10, 10))  # older than iteration 3: not of this run
    run = report.find_run(str(stem))
    assert sorted(run.models) == [0, 1, 2, 3] and run.final == 2


def test_a_run_with_topography_is_drawn_against_elevation(tmp_path):
    hill = REPOSITORY / "examples"
    model, data = varnel.read_model(hill / "topo_true.m2d"), varnel.read_dat(hill / "topo.dat")
    stem = fake_run(tmp_path, [4.0, 1.2], stem="hill", model=model, data=data)
    fig = report.report(str(stem), data=hill / "topo.dat")
    (section,) = [a for a in fig.axes if a.get_title().startswith("final model")]
    assert section.get_ylabel() == "elevation (m)"
    bottom, top = section.get_ylim()
    assert top == pytest.approx(2.0) and bottom < 0.0
    # No mask in the folder: no threshold, and the page says nothing of one.
    assert section.get_legend() is None and "threshold" not in key_figures(fig)


@pytest.mark.parametrize("errors, uniform", [((3.0,), True), ((10.0,), True),
                                             ((2.0, 7.0), False)])
def test_error_model_from_the_misfit(errors, uniform):
    x = np.arange(24.0)
    electrodes = varnel.dipole_dipole(x, 3)
    n = len(electrodes)
    observed = varnel.Survey(electrodes=electrodes, values=np.full(n, 50.0))
    err = np.resize(np.array(errors) / 100, n)
    signs = np.resize([1.0, -1.0, -1.0, 1.0], n)
    log_misfit = 0.8 * err * signs  # every datum off by 0.8 of its error
    computed = observed.with_values(50.0 * np.exp(log_misfit))
    rms = np.sqrt(np.mean((log_misfit / err) ** 2))
    value, looks_uniform = report.error_model(observed, computed, rms)
    assert looks_uniform == uniform
    assert value == pytest.approx(100 * np.sqrt(np.mean(log_misfit ** 2)) / rms)
    if uniform:
        assert value == pytest.approx(errors[0])


def test_a_mask_of_another_grid_is_left_out(synthetic):
    stem = fake_run(synthetic, [5.0, 1.1])
    mask = varnel.homogeneous(np.arange(4.0), np.arange(3.0), 1.0)
    lines = ["    3    2", "Horizontal Grid:"] + [f"{v:20.10E}" for v in mask.xs]
    lines += ["Vertical Grid:"] + [f"{v:20.10E}" for v in mask.zs] + ["Jk:"] + ["1.0"] * 6
    (synthetic / "out" / "Jk_Homo.mask").write_text("\n".join(lines) + "\n")
    fig = report.report(str(stem), data=synthetic / "data.dat")
    assert any("is not of this run's grid" in t for t in texts_of(fig))
    assert "threshold" not in key_figures(fig)


def test_report_needs_the_observed_data(synthetic, monkeypatch, capsys):
    fake_run(synthetic, [5.0, 1.1], stem="line9")
    monkeypatch.chdir(synthetic)
    assert main(["report", "out/line9"]) == 1
    assert "give the data file" in capsys.readouterr().err
    assert main(["report", "out/line9", "--data", "data.dat", "-o", "page.png"]) == 0
    assert (synthetic / "page.png").is_file() and (synthetic / "page.pdf").is_file()
    assert main(["report", "out/nothing"]) == 1
    assert "no model files" in capsys.readouterr().err
