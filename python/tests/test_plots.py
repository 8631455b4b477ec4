"""Every plot renders to a PNG with the Agg backend and shows something, with the axes,
labels and limits it should have."""

import matplotlib

matplotlib.use("Agg")

import numpy as np  # noqa: E402
import pytest  # noqa: E402
from conftest import REPOSITORY, XS, ZS, mask_text  # noqa: E402
from matplotlib.image import imread  # noqa: E402
from matplotlib.patches import Rectangle  # noqa: E402

import varnel  # noqa: E402
from varnel import plots  # noqa: E402

LR = ("  0.389695  1.91               15.50\n  2.874052  1.53               12.61\n"
      " 31.622777  3.52                6.52\n100.000000  5.11                3.77\n")
EXAMPLES = REPOSITORY / "examples"


def pixels(fig, path, dpi=60):
    plots.save(fig, path, dpi=dpi)
    image = imread(path)[:, :, :3]
    return image


def assert_not_blank(image):
    assert image.std() > 0.05
    # Axes and labels are black or grey; the data are drawn in colour.
    coloured = np.ptp(image, axis=2) > 0.2
    assert coloured.mean() > 0.002


def colour_at(fig, image, ax, x, y):
    """The pixel of ``image`` (rendered at the figure's dpi) at data point (x, y) of ``ax``."""
    px, py = ax.transData.transform((x, y))
    return image[int(image.shape[0] - py), int(px)]


def survey_of(electrodes, **kwargs):
    return varnel.Survey(electrodes=electrodes, values=np.full(len(electrodes), 100.0), **kwargs)


@pytest.fixture
def files(synthetic):
    """Data, response, model, mask and .lr files in one folder."""
    xc, zc = varnel.homogeneous(XS, ZS, 1.0).centres()
    (synthetic / "Jk_Homo.mask").write_text(mask_text(XS, ZS, 1.0 / (zc + 0.1) ** 3))
    (synthetic / "run_001.lr").write_text(LR)
    data = varnel.read_dat(synthetic / "data.dat")
    noise = 1 + 0.03 * np.random.default_rng(1).standard_normal(len(data))
    varnel.write_dat(synthetic / "noisy.dat", data.with_values(data.values * noise))
    return synthetic


@pytest.fixture
def hill():
    """The bundled hill example: its survey and true model (depths, z = -2 on the plateau)."""
    return varnel.read_dat(EXAMPLES / "topo.dat"), varnel.read_model(EXAMPLES / "topo_true.m2d")


@pytest.mark.parametrize("name", ["pseudosection", "pseudosections", "section", "section_mask",
                                  "mask", "fit", "histogram", "rms", "lambda"])
def test_plot_renders(files, tmp_path, name):
    response = files / "out" / "synthetic_1.dat"
    fig = {
        "pseudosection": lambda: plots.pseudosection(files / "data.dat"),
        "pseudosections": lambda: plots.pseudosections(files / "noisy.dat", response),
        "section": lambda: plots.section(files / "block.m2d", survey=files / "data.dat"),
        "section_mask": lambda: plots.section(files / "block.m2d", survey=files / "data.dat",
                                              mask=files / "Jk_Homo.mask"),
        "mask": lambda: plots.mask_section(files / "Jk_Homo.mask"),
        "fit": lambda: plots.data_fit(files / "noisy.dat", response),
        "histogram": lambda: plots.misfit_histogram(files / "noisy.dat", response, error=3),
        "rms": lambda: plots.rms_curve([7.4, 2.1, 1.2, 1.05]),
        "lambda": lambda: plots.lambda_search(files / "run_001.lr"),
    }[name]()
    assert_not_blank(pixels(fig, tmp_path / f"{name}.png"))


# ------------------------------------------------------ depth of investigation

@pytest.mark.parametrize("rows, factor", [
    # Median depths of investigation over a homogeneous half-space in units of the
    # spacing a, as published for the standard arrays.
    ([(0, 3, 1, 2)], 0.519),                       # Wenner-alpha
    ([(1, 0, 2, 3)], 0.416),                       # dipole-dipole n = 1
    ([(1, 0, 3, 4)], 0.697),                       # n = 2
    ([(1, 0, 4, 5)], 0.962),                       # n = 3
    ([(1, 0, 5, 6)], 1.220),                       # n = 4
    ([(1, 0, 6, 7)], 1.476),                       # n = 5
    ([(1, 0, 7, 8)], 1.730),                       # n = 6
    ([(0, 5, 2, 3)], 0.925),                       # Wenner-Schlumberger n = 2
    ([(0, 1)], 0.867),                             # pole-pole
    ([(0, 1, 2)], 0.519),                          # pole-dipole n = 1
])
@pytest.mark.parametrize("a, shift", [(1.0, 0.0), (5.0, 112.5)])
def test_median_depth_of_standard_arrays(rows, factor, a, shift):
    x = np.array(rows, dtype=float) * a + shift
    electrodes = np.stack([x, np.zeros_like(x)], axis=2)
    np.testing.assert_allclose(plots.median_depths(electrodes), factor * a, rtol=4e-3)


def test_median_depth_is_where_half_the_sensitivity_lies_above():
    """Checked against a direct numerical integral of the layer sensitivity."""
    electrodes = np.array([[[2.0, 0], [0.0, 0], [5.5, 0], [9.0, 0]]])  # an uneven quadrupole
    depth = plots.median_depths(electrodes)[0]
    z = np.linspace(0, 2000, 2_000_001)
    c, p = electrodes[0, :2, 0], electrodes[0, 2:, 0]
    total = np.zeros_like(z)
    for i in range(2):
        for j in range(2):
            r = abs(c[i] - p[j])
            total += (1 if i == j else -1) * 4 * z / (r ** 2 + 4 * z ** 2) ** 1.5
    cumulative = np.cumsum(total) * (z[1] - z[0])
    assert np.interp(depth, z, cumulative / cumulative[-1]) == pytest.approx(0.5, abs=2e-3)


def test_median_depth_is_the_same_for_reciprocal_data():
    electrodes = varnel.dipole_dipole(np.arange(12.0), 4)
    swapped = electrodes[:, [2, 3, 0, 1]]
    np.testing.assert_allclose(plots.median_depths(swapped), plots.median_depths(electrodes))


# --------------------------------------------------------------- array names

@pytest.mark.parametrize("electrodes, arraytype, names", [
    (varnel.wenner_alpha(np.arange(8.0), 2), 1, {"Wenner-alpha"}),
    (varnel.wenner_alpha(np.arange(8.0), 2), 11, {"Wenner-alpha"}),
    (varnel.wenner_alpha(np.arange(8.0), 2), 7, {"Wenner-Schlumberger"}),
    (varnel.dipole_dipole(np.arange(8.0), 3), 3, {"dipole-dipole"}),
    (varnel.dipole_dipole(np.arange(8.0), 1), 4, {"Wenner-beta"}),
    (varnel.dipole_dipole(np.arange(8.0), 1), 3, {"dipole-dipole"}),
    (np.array([[[0, 0], [9, 0], [2, 0], [3, 0]]], dtype=float), 11, {"multiple gradient"}),
    (np.array([[[0, 0], [2, 0], [1, 0], [3, 0]]], dtype=float), 5, {"Wenner-gamma"}),
    (np.array([[[0, 0], [1, 0]]], dtype=float), 2, {"pole-pole"}),
    (np.array([[[0, 0], [1, 0], [2, 0]]], dtype=float), 6, {"pole-dipole"}),
])
def test_array_names(electrodes, arraytype, names):
    assert set(plots.array_names(survey_of(electrodes, arraytype=arraytype))) == names


def test_schlumberger_levels_name_their_wenner_level_alike():
    """n = 1 of a Wenner-Schlumberger survey has the Wenner geometry but belongs to it."""
    rows = [(0, 3, 1, 2), (0, 5, 2, 3), (1, 4, 2, 3), (0, 7, 3, 4)]
    x = np.array(rows, dtype=float)
    survey = survey_of(np.stack([x, np.zeros_like(x)], axis=2))
    assert plots.array_names(survey) == ["Wenner-Schlumberger"] * 4


# ------------------------------------------------------------ pseudosections

def test_pseudosection_has_one_named_panel_per_array_type(files):
    fig = plots.pseudosection(files / "data.dat")
    panels = [a for a in fig.axes if a.get_title()]
    titles = [a.get_title() for a in panels]
    assert len(panels) == 2
    assert titles[0].startswith("Wenner-alpha: 18 data")
    assert titles[1].startswith("dipole-dipole: 24 data")
    for a in panels:
        assert a.get_xlabel() == "midpoint x (m)" and a.get_ylabel() == "pseudo-depth (m)"
        depth = a.collections[0].get_offsets()[:, 1]
        bottom, top = a.get_ylim()
        assert top == 0 and bottom > depth.max()  # depth grows downwards, all points inside
    wenner = panels[0].collections[0].get_offsets()
    np.testing.assert_allclose(sorted(set(np.round(wenner[:, 1], 9))),
                               0.519 * np.array([1, 2, 3]), rtol=4e-3)


def test_dipole_dipole_data_never_share_a_plotted_point(tmp_path):
    """Dipole lengths 1 and 2 with n up to 6: levels of different a and n stay apart."""
    x = np.arange(30.0)
    electrodes = np.concatenate([varnel.dipole_dipole(x, 6, a=1), varnel.dipole_dipole(x, 6, a=2)])
    survey = survey_of(electrodes, arraytype=3)
    fig = plots.pseudosection(survey)
    (panel,) = [a for a in fig.axes if a.get_title()]
    points = np.round(panel.collections[0].get_offsets(), 6)
    assert len(points) == len(survey)
    assert len(np.unique(points, axis=0)) == len(points)
    # The shortest electrode distance of the old level makes a = 2, n = 1 and a = 1, n = 2
    # the same level; their depths differ.
    assert len(np.unique(np.round(plots.median_depths(survey), 6))) == 12


def test_pseudosections_show_measured_computed_and_misfit(files):
    response = files / "out" / "synthetic_1.dat"
    observed = varnel.read_dat(files / "noisy.dat")
    computed = varnel.read_dat(response)
    fig = plots.pseudosections(observed, computed)
    panels = [a for a in fig.axes if a.get_title()]
    assert [a.get_title().split(":")[0] for a in panels] == \
        ["Wenner-alpha"] * 3 + ["dipole-dipole"] * 3
    assert [a.get_title().split(": ")[1].split(",")[0] for a in panels[:3]] == \
        ["measured", "computed", "misfit"]
    obs, calc, miss = (np.asarray(a.collections[0].get_array()) for a in panels[:3])
    np.testing.assert_allclose(obs, observed.values[:18])
    np.testing.assert_allclose(calc, computed.values[:18])
    np.testing.assert_allclose(miss, 100 * (calc - obs) / obs)
    for a in panels:  # the three panels of a row share their positions
        np.testing.assert_allclose(a.collections[0].get_offsets(),
                                   panels[0 if a in panels[:3] else 3].collections[0]
                                   .get_offsets())


def test_pseudosections_match_data_by_electrodes(files):
    """Computed data hold fewer rows (dropped data): each is paired with its own datum."""
    observed = varnel.read_dat(files / "noisy.dat")
    computed = varnel.read_dat(files / "out" / "synthetic_1.dat")
    keep = np.arange(len(computed)) % 3 != 0
    fewer = varnel.Survey(electrodes=computed.electrodes[keep], values=computed.values[keep])
    fig = plots.pseudosections(observed, fewer)
    misfit = np.concatenate([np.asarray(a.collections[0].get_array()) for a in fig.axes
                             if a.get_title().split(": ")[-1].startswith("misfit")])
    expected = 100 * (computed.values[keep] - observed.values[keep]) / observed.values[keep]
    np.testing.assert_allclose(np.sort(misfit), np.sort(expected))


def test_misfit_histogram_counts_every_datum(files):
    response = files / "out" / "synthetic_1.dat"
    fig = plots.misfit_histogram(files / "noisy.dat", response, error=3)
    a = fig.axes[0]
    bars = [p for p in a.patches if isinstance(p, Rectangle)]
    assert sum(p.get_height() for p in bars) == 42
    assert "ln(computed / observed)" in a.get_xlabel()
    left, right = a.get_xlim()
    assert left == -right and right >= 4.5  # covers the band of the error


# ------------------------------------------------------------------ sections

def test_topography_section_is_drawn_against_elevation(hill, tmp_path):
    survey, model = hill
    fig = plots.section(model, survey=survey)
    a = fig.axes[0]
    assert a.get_ylabel() == "elevation (m)"
    assert a.get_xlabel() == "distance along the profile (m)"
    bottom, top = a.get_ylim()
    assert top == pytest.approx(2.0)  # the plateau, highest electrode at z = -2
    depth = plots.median_depths(survey).max()
    assert bottom == pytest.approx(0.0 - 1.2 * depth)  # below the lowest ground
    assert a.get_xlim() == (0.0, 23.0)  # the electrodes: padding columns hidden
    assert a.get_aspect() == 1.0
    image = pixels(fig, tmp_path / "hill.png", dpi=fig.dpi)
    # Above the flank at x = 6.5 m (ground at 0.75 m) the air is blank; below it is ground.
    assert colour_at(fig, image, a, 6.5, 1.5).min() > 0.95
    assert colour_at(fig, image, a, 6.5, 0.3).min() < 0.9
    # The conductive body under the plateau (1 to 3 m below its top) is drawn there.
    body = colour_at(fig, image, a, 11.5, 0.0)
    host = colour_at(fig, image, a, 2.0, -0.5)
    assert np.abs(body - host).sum() > 0.4


def test_flat_section_is_drawn_against_depth(files):
    fig = plots.section(files / "block.m2d", survey=files / "data.dat")
    a = fig.axes[0]
    assert a.get_ylabel() == "depth (m)"
    bottom, top = a.get_ylim()
    assert top == 0.0 and bottom > 0.0
    assert a.get_xlim() == (0.0, 11.0)


@pytest.mark.parametrize("elevation, label", [(True, "elevation (m)"), (False, "depth (m)")])
def test_section_axis_can_be_chosen(hill, elevation, label):
    survey, model = hill
    a = plots.section(model, survey=survey, elevation=elevation).axes[0]
    assert a.get_ylabel() == label
    bottom, top = a.get_ylim()
    assert (top > bottom) == elevation


def test_padding_shows_the_whole_grid(hill):
    survey, model = hill
    a = plots.section(model, survey=survey, padding=True, equal_aspect=False).axes[0]
    assert a.get_xlim() == (model.xs[0], model.xs[-1])
    assert a.get_ylim() == (-model.zs[-1], -model.zs[0])


def test_section_title_names_profile_and_iteration(files, tmp_path):
    model = varnel.read_model(files / "block.m2d")
    varnel.write_model(tmp_path / "line_007.m2d", model, rms=1.234)
    a = plots.section(tmp_path / "line_007.m2d", survey=files / "data.dat").axes[0]
    assert a.get_title() == "tiny survey\niteration 7, RMS misfit 1.234"
    assert plots.section(model, title="").axes[0].get_title() == ""


@pytest.mark.parametrize("source", ["hill", "flat"])
def test_colour_bar_is_as_tall_as_the_section(hill, files, source):
    if source == "hill":
        survey, model = hill
    else:
        survey, model = files / "data.dat", files / "block.m2d"
    fig = plots.section(model, survey=survey)
    fig.draw_without_rendering()
    section_ax = fig.axes[0]
    (bar_ax,) = section_ax.child_axes
    assert bar_ax.get_ylabel() == plots.RHO_LABEL
    box, bar = (ax.get_window_extent() for ax in (section_ax, bar_ax))
    assert bar.height == pytest.approx(box.height, abs=1.0)
    assert bar.y0 == pytest.approx(box.y0, abs=1.0)
    assert box.x1 < bar.x0 < box.x1 + 0.05 * box.width


def test_section_hides_air_above_topography(tmp_path):
    """With ground rising to the right, the cells above it are left blank."""
    electrodes = varnel.wenner_alpha(np.arange(12.0), 2)
    electrodes[:, :, 1] = -0.2 * electrodes[:, :, 0]  # elevation grows: depth negative
    survey = varnel.Survey(electrodes=electrodes, values=np.ones(len(electrodes)))
    zs = np.concatenate([[-3.0, -2.0, -1.0], ZS])
    model = varnel.homogeneous(XS, zs, 50.0)
    fig = plots.section(model, survey=survey, cmap="viridis", zlim=(-3.0, 5.0))
    image = pixels(fig, tmp_path / "air.png", dpi=fig.dpi)
    a = fig.axes[0]
    assert a.get_ylim() == (-5.0, 3.0)  # zlim (in depth) shown as elevations
    # The ground at x = 10 m is at elevation 2 m: above it white, below coloured.
    for elevation, white in [(2.9, True), (0.5, False)]:
        assert (colour_at(fig, image, a, 10.0, elevation).min() > 0.95) == white, elevation


# ------------------------------------------------- sensitivity and contours

def grid_mask(values_of_depth):
    xc, zc = varnel.homogeneous(XS, ZS, 1.0).centres()
    return varnel.Mask(xs=XS, zs=ZS, values=values_of_depth(zc))


@pytest.mark.parametrize("fraction", [0.5, 0.9, 0.95])
def test_sensitivity_threshold_holds_the_share_above_it(fraction):
    mask = grid_mask(lambda z: 1.0 / (z + 0.1) ** 3)
    mask.values[0, 0] = np.nan  # a fixed element counts for nothing
    t = plots.sensitivity_threshold(mask, fraction)
    area = np.outer(np.diff(ZS), np.diff(XS))
    total = np.nansum(mask.values * area)
    with np.errstate(invalid="ignore"):
        at_or_above = np.nansum(np.where(mask.values >= t, mask.values * area, 0)) / total
        above = np.nansum(np.where(mask.values > t, mask.values * area, 0)) / total
    assert above < fraction <= at_or_above


@pytest.mark.parametrize("fraction", [0.0, 1.5])
def test_sensitivity_threshold_rejects_a_share_outside_0_1(fraction):
    with pytest.raises(ValueError):
        plots.sensitivity_threshold(grid_mask(lambda z: 1 / (z + 1)), fraction)


def test_mask_greys_the_cells_below_the_threshold(files, tmp_path):
    kwargs = dict(survey=files / "data.dat", vmin=10, vmax=100)
    mask = varnel.read_mask(files / "Jk_Homo.mask")
    threshold = plots.sensitivity_threshold(mask, 0.9)
    depth = float(np.interp(threshold ** (-1 / 3) - 0.1, [0, 50], [0, 50]))  # 1/(z+0.1)^3 = t
    plain = plots.section(files / "block.m2d", **kwargs)
    shaded = plots.section(files / "block.m2d", mask=mask, **kwargs)
    images = [pixels(f, tmp_path / f"{k}.png", dpi=f.dpi) for k, f in enumerate([plain, shaded])]
    a0, a1 = plain.axes[0], shaded.axes[0]
    deep, shallow = (2.0, depth + 0.5), (2.0, 0.3)
    grey = colour_at(shaded, images[1], a1, *deep)
    assert np.ptp(grey) < 0.12 and np.abs(grey - colour_at(plain, images[0], a0, *deep)).max() > 0.1
    np.testing.assert_allclose(colour_at(shaded, images[1], a1, *shallow),
                               colour_at(plain, images[0], a0, *shallow), atol=0.02)
    legend = a1.get_legend()
    assert legend is not None
    (text,) = [t.get_text() for t in legend.get_texts()]
    assert text.startswith(f"sensitivity {threshold:.3g}: 90 % of the total above")


@pytest.mark.parametrize("mode, blank", [("hide", True), ("grey", False), ("show", False)])
def test_low_sensitivity_cells_can_be_hidden(files, mode, blank):
    mask = varnel.read_mask(files / "Jk_Homo.mask")
    fig = plots.section(files / "block.m2d", survey=files / "data.dat", mask=mask,
                        threshold=1.0, low_sensitivity=mode)
    values = fig.axes[0].collections[0].get_array()
    below = mask.values < 1.0
    assert np.all(np.ma.getmaskarray(values).reshape(mask.shape)[below]) == blank
    assert not np.ma.getmaskarray(values).reshape(mask.shape)[~below].any()


def test_overlay_contour_follows_the_section_coordinates(hill):
    survey, model = hill
    fig = plots.section(model, survey=survey)
    a = fig.axes[0]
    _, zc = model.centres()
    contour = plots.overlay_contour(a, model, zc.ravel(), [0.8, 0.5], colors=["w", "m"],
                                    labels=["z = 0.8 m", "z = 0.5 m"])
    # Drawn at elevation -z, from one side of the spread to the other.
    for level, segments in zip(contour.levels, contour.allsegs):
        points = np.concatenate(segments)
        np.testing.assert_allclose(points[:, 1], -level, atol=1e-9)
        assert points[:, 0].min() < 1.0 and points[:, 0].max() > 22.0
    assert [t.get_text() for t in a.get_legend().get_texts()] == ["z = 0.5 m", "z = 0.8 m"]


def test_overlay_contour_leaves_the_air_out(hill):
    """A level crossed only above the ground draws nothing."""
    survey, model = hill
    a = plots.section(model, survey=survey).axes[0]
    _, zc = model.centres()
    contour = plots.overlay_contour(a, model, zc, [-1.0])  # 1 m above the flat ground
    points = np.concatenate(contour.allsegs[0])
    assert points[:, 0].min() >= 7.0 and points[:, 0].max() <= 16.0  # only inside the hill


def test_overlay_contour_adds_to_the_legend_of_the_threshold(files):
    fig = plots.section(files / "block.m2d", survey=files / "data.dat",
                        mask=files / "Jk_Homo.mask")
    a = fig.axes[0]
    model = varnel.read_model(files / "block.m2d")
    plots.overlay_contour(a, model, np.log10(model.values), [1.5], labels=["index 0.1"])
    texts = [t.get_text() for t in a.get_legend().get_texts()]
    assert len(texts) == 2 and texts[0].startswith("sensitivity") and texts[1] == "index 0.1"


def test_overlay_contour_rejects_values_of_another_grid(files):
    model = varnel.read_model(files / "block.m2d")
    a = plots.section(model).axes[0]
    with pytest.raises(ValueError):
        plots.overlay_contour(a, model, np.ones(model.values.size + 1), [0.5])


# --------------------------------------------------------------- the commands

@pytest.mark.parametrize("argv, title", [
    (["plot", "block.m2d", "--data", "data.dat", "--mask", "Jk_Homo.mask"], "tiny survey"),
    (["plot", "block.m2d", "--data", "data.dat", "--mask", "Jk_Homo.mask", "--threshold", "1",
      "--low-sensitivity", "hide"], "tiny survey"),
    (["plot", "data.dat", "--computed", "out/synthetic_1.dat"], "Wenner-alpha: measured"),
    (["fit", "noisy.dat", "out/synthetic_1.dat", "--kind", "pseudosections"],
     "dipole-dipole: computed"),
])
def test_plot_commands_draw_the_new_pictures(files, monkeypatch, capsys, argv, title):
    from varnel.__main__ import main

    monkeypatch.chdir(files)
    drawn = []
    real_save = plots.save
    monkeypatch.setattr(plots, "save", lambda fig, path, **kw: drawn.append(fig) or
                        real_save(fig, path, **kw))
    assert main(argv + ["-o", "a.png"]) == 0
    assert capsys.readouterr().out.strip() == "a.png"
    assert_not_blank(imread(files / "a.png")[:, :, :3])
    (fig,) = drawn
    assert any(a.get_title().startswith(title) for a in fig.axes)
    if "--threshold" in argv:
        mesh = fig.axes[0].collections[0].get_array()
        mask = varnel.read_mask(files / "Jk_Homo.mask")
        assert np.ma.getmaskarray(mesh).reshape(mask.shape)[mask.values < 1].all()


def test_positions_along_the_surface_become_horizontal_distances():
    """x position type 2: every step along a 30 degree slope (2 m along, 1 m up) is
    1 / tan(30 degrees) = 1.732 m across, summed and rounded to 0.1 m as the library does."""
    x = np.array([0.0, 2.0, 4.0, 6.0])
    z = -np.array([0.0, 1.0, 2.0, 3.0])
    electrodes = np.stack([x, z], axis=1)[[[0, 3, 1, 2]]]
    survey = survey_of(electrodes, x_position_type=2)
    model = varnel.homogeneous(np.arange(-1.0, 7.0, 0.5), np.arange(-3.0, 4.0, 0.5), 10.0)
    a = plots.section(model, survey=survey).axes[0]
    markers = [line for line in a.lines if line.get_marker() == "v"][0]
    np.testing.assert_allclose(markers.get_xdata(), [0.0, 1.7, 3.4, 5.1])
    np.testing.assert_allclose(markers.get_ydata(), [0.0, 1.0, 2.0, 3.0])
    assert a.get_xlim() == (0.0, 5.1)
