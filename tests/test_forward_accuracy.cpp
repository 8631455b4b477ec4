// Accuracy of the forward solver against truths that do not come from the
// solver itself: the homogeneous half-space, the image series of a two-layer
// earth, per-datum responses of an independent implementation of the same
// numerics, reciprocity, agreement of the hybrid and finite-element solvers
// below a sloping surface, and the unit of the computed transfer resistance.
//
// The grids are those the inversion generates for 32 electrodes at 1 m: a
// node at every electrode and midway, ten widening padding columns on each
// side, the 24 depth levels (forward_fixture.hpp builds them). The measured
// figures are printed as "[ figures ]" lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <numbers>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/survey/param_dcr2d.hpp"
#include "forward_fixture.hpp"

namespace {

using namespace varnel::forward_fixture;
using varnel::Dmatrix;
namespace fs = std::filesystem;

constexpr double kPi = std::numbers::pi;

// ---------------------------------------------------------------------------
// Analytic references

// Physical transfer resistance of a homogeneous half-space for a unit current
// at A (and -1 at B) measured between M and N: rho / (2 pi) x (1/AM - 1/AN -
// 1/BM + 1/BN), over the electrodes the datum has.
double halfspace_resistance(double rho, const Datum& d) {
  const std::size_t nc = d.size() == 4 ? 2 : 1;  // pole-dipole and pole-pole: one current
  double g = 0.0;
  for (std::size_t c = 0; c < nc; ++c)
    for (std::size_t p = nc; p < d.size(); ++p) {
      const double r = std::hypot(d[c].x - d[p].x, d[c].z - d[p].z);
      g += ((c + p - nc) % 2 == 0 ? 1.0 : -1.0) / r;
    }
  return rho / (2.0 * kPi) * g;
}

// Wenner-alpha apparent resistivity over a two-layer earth, relative to rho1:
// 1 + 4 sum_n k^n [1 / sqrt(1 + (2nh/a)^2) - 1 / sqrt(4 + (2nh/a)^2)], with
// k = (rho2 - rho1) / (rho2 + rho1), summed until the terms no longer count.
double two_layer_wenner(double rho1, double rho2, double h, double a) {
  const double k = (rho2 - rho1) / (rho2 + rho1);
  double sum = 0.0, kn = 1.0;
  for (int n = 1; n <= 100000; ++n) {
    kn *= k;
    const double x = 2.0 * n * h / a;
    const double term = kn * (1.0 / std::sqrt(1.0 + x * x) - 1.0 / std::sqrt(4.0 + x * x));
    sum += term;
    if (std::abs(kn) < 1e-17) break;
  }
  return 1.0 + 4.0 * sum;
}

// Li3(k) = sum_n k^n / n^3, |k| < 1.
double trilogarithm(double k) {
  double sum = 0.0, kn = 1.0;
  for (int n = 1; n <= 100000 && std::abs(kn) > 1e-18; ++n) {
    kn *= k;
    sum += kn / (static_cast<double>(n) * n * n);
  }
  return sum;
}

struct Image_series_case {
  const char* name;
  double rho1, rho2, h, a;
  double expected;  // rho_a / rho1
  double tol;       // relative, on expected - 1 where stated below
  bool on_anomaly;  // compare rho_a / rho1 - 1 instead of rho_a / rho1
};

// The image series in its limits: no contrast gives the true resistivity; a
// vanishing top layer gives rho2; a deep interface perturbs by
// (3/4)(a/h)^3 Li3(k) (the next term is smaller by 15 a^2 / (16 h^2)).
TEST(ForwardAccuracyImageSeries, KnownLimits) {
  const Image_series_case cases[] = {
      {"NoContrast", 50.0, 50.0, 3.0, 2.0, 1.0, 1e-15, false},
      {"ThinTopOverConductor", 100.0, 10.0, 1e-7, 1.0, 0.1, 1e-9, false},
      {"ThinTopOverResistor", 10.0, 100.0, 1e-7, 1.0, 10.0, 1e-9, false},
      {"DeepConductor", 100.0, 10.0, 50.0, 1.0,
       0.75 / (50.0 * 50.0 * 50.0) * trilogarithm(-90.0 / 110.0), 1e-3, true},
      {"DeepResistor", 10.0, 100.0, 50.0, 1.0,
       0.75 / (50.0 * 50.0 * 50.0) * trilogarithm(90.0 / 110.0), 1e-3, true},
      {"DeepResistorLargeSpacing", 10.0, 100.0, 400.0, 4.0,
       0.75 / (100.0 * 100.0 * 100.0) * trilogarithm(90.0 / 110.0), 1e-3, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    double v = two_layer_wenner(c.rho1, c.rho2, c.h, c.a);
    if (c.on_anomaly) v -= 1.0;
    EXPECT_NEAR(v / c.expected, 1.0, c.tol) << v << " vs " << c.expected;
  }
}

// The half-space resistance on the standard arrays (flat ground, a = 1).
TEST(ForwardAccuracyImageSeries, HalfspaceResistanceOfStandardArrays) {
  struct Case {
    const char* name;
    Datum d;
    double expected;  // x 2 pi / rho
  } cases[] = {
      {"WennerAlpha", {{0, 0}, {3, 0}, {1, 0}, {2, 0}}, 1.0 - 0.5 - 0.5 + 1.0},
      {"DipoleDipoleN2", {{1, 0}, {0, 0}, {3, 0}, {4, 0}}, 1.0 / 12.0},
      {"PoleDipole", {{0, 0}, {2, 0}, {3, 0}}, 0.5 - 1.0 / 3.0},
      {"PolePole", {{0, 0}, {5, 0}}, 0.2},
      {"Sloping", {{0, 0}, {3, 3}, {1, 1}, {2, 2}}, 1.0 / std::sqrt(2.0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(halfspace_resistance(2.0 * kPi, c.d), c.expected, 1e-14);
  }
}

// ---------------------------------------------------------------------------
// Helpers of the comparisons

struct Stats {
  double median = 0.0, max = 0.0;
  std::size_t worst = 0;  // index of the largest deviation
};

// Median and maximum of |computed / expected - 1|.
Stats relative_errors(const std::vector<double>& computed, const std::vector<double>& expected) {
  EXPECT_EQ(computed.size(), expected.size());
  std::vector<double> e;
  Stats s;
  for (std::size_t i = 0; i < computed.size() && i < expected.size(); ++i) {
    e.push_back(std::abs(computed[i] / expected[i] - 1.0));
    if (!(e.back() <= s.max)) s.max = e.back(), s.worst = i;  // NaN counts as worst
  }
  if (e.empty()) return s;
  std::sort(e.begin(), e.end());
  const std::size_t n = e.size();
  s.median = n % 2 ? e[n / 2] : 0.5 * (e[n / 2 - 1] + e[n / 2]);
  return s;
}

void print_figures(const std::string& what, const Stats& s, std::size_t n) {
  std::printf("[ figures  ] %-44s n = %4zu  median %.4f %%  max %.4f %% (datum %zu)\n",
              what.c_str(), n, 100.0 * s.median, 100.0 * s.max, s.worst + 1);
}

fs::path folder() { return scratch_folder("forward_accuracy"); }

constexpr int kElectrodes = 32;
constexpr double kSpacing = 1.0;

std::vector<Position> electrodes() { return line_of_electrodes(kElectrodes, kSpacing); }

// Reads `data` (one array type) from a DAT file and computes the response of
// the model given by cond (one value or one per element) with `approx`.
struct Computed {
  std::vector<double> val, rhoa, geo_k;
  bool resistance = false;
};

Computed compute(const std::string& tag, const std::vector<Datum>& data, int32_t arraycode,
                 int32_t measuretype, const std::vector<double>& xs, const std::vector<double>& zs,
                 const std::string& approx, const std::vector<double>& cond,
                 varnel::Accuracy accuracy = varnel::Accuracy::standard) {
  const std::string file = write_text(folder() / (tag + ".dat"),
                                      dat_text(data, arraycode, kSpacing, measuretype, 100.0));
  Forward_job job;
  job.read_data(file);
  EXPECT_EQ(job.d.nodata, static_cast<int32_t>(data.size()));
  // The hybrid solver needs the surface: the survey's topography.
  Dmatrix topo(job.d.ntopo, 2);
  for (int k = 1; k <= job.d.ntopo; ++k)
    topo(k, 1) = job.d.topo(k, 1), topo(k, 2) = job.d.topo(k, 2);
  job.make_model(xs, zs, approx, cond, approx == "hy" ? &topo : nullptr);
  job.fwd.accuracy = accuracy;
  job.run(approx);
  Computed c;
  c.val = job.d.val;
  c.geo_k = job.d.geo_k;
  c.resistance = job.d.resistance;
  for (std::size_t i = 0; i < c.val.size(); ++i) c.rhoa.push_back(job.rhoa(i));
  return c;
}

struct Array_case {
  const char* name;
  int32_t arraycode;
  std::vector<Datum> (*survey)();
};

std::vector<Datum> wenner_survey() { return wenner_alpha(electrodes(), 8); }
std::vector<Datum> dipole_survey() { return dipole_dipole(electrodes(), {1, 2}, 6); }
std::vector<Datum> pole_dipole_survey() { return pole_dipole(electrodes(), 3, 6); }
std::vector<Datum> pole_pole_survey() { return pole_pole(electrodes(), 8); }

const Array_case kArrays[] = {
    {"WennerAlpha", kWennerAlpha, wenner_survey},
    {"DipoleDipole", kDipoleDipole, dipole_survey},
    {"PoleDipole", kPoleDipole, pole_dipole_survey},
    {"PolePole", kPolePole, pole_pole_survey},
};

// ---------------------------------------------------------------------------
// Homogeneous half-space on flat ground: the apparent resistivity reproduces
// the true resistivity, for every array and both flat-ground solvers.

TEST(ForwardAccuracyHalfspace, ApparentResistivityIsTheTrueResistivity) {
  constexpr double rho = 100.0;
  for (const Array_case& array : kArrays)
    for (const char* approx : {"fd", "fe"}) {
      SCOPED_TRACE(std::string(array.name) + " " + approx);
      const std::vector<Datum> data = array.survey();
      const Computed c = compute(std::string("halfspace_") + array.name + "_" + approx, data,
                                 array.arraycode, 0, generated_xs(electrodes(), kSpacing),
                                 generated_zs(kSpacing), approx, {1.0 / rho});
      ASSERT_TRUE(c.resistance);
      const Stats s = relative_errors(c.rhoa, std::vector<double>(c.rhoa.size(), rho));
      print_figures(std::string("half-space ") + array.name + " " + approx, s, data.size());
      EXPECT_LT(s.median, 0.02);
      EXPECT_LT(s.max, 0.05);
    }
}

// ---------------------------------------------------------------------------
// Two-layer earth, interface on the node row inserted at 3 m: Wenner-alpha
// a = 1 .. 8 against the image series.

TEST(ForwardAccuracyTwoLayer, WennerFollowsTheImageSeries) {
  constexpr double h = 3.0;
  const struct {
    const char* name;
    double rho1, rho2;
  } models[] = {{"100over10", 100.0, 10.0}, {"10over100", 10.0, 100.0}};
  const std::vector<double> xs = generated_xs(electrodes(), kSpacing);
  const std::vector<double> zs = generated_zs(kSpacing, 0.0, {h});
  ASSERT_EQ(zs.size(), 25u);
  const std::vector<Datum> data = wenner_survey();
  for (const auto& layers : models)
    for (const char* approx : {"fd", "fe"}) {
      SCOPED_TRACE(std::string(layers.name) + " " + approx);
      const Computed c =
          compute(std::string("two_layer_") + layers.name + "_" + approx, data, kWennerAlpha, 0, xs,
                  zs, approx, element_values(xs, zs, two_layer(layers.rho1, layers.rho2, h)));
      std::vector<double> truth;
      for (const Datum& d : data)
        truth.push_back(layers.rho1 *
                        two_layer_wenner(layers.rho1, layers.rho2, h, d[2].x - d[0].x));
      const Stats s = relative_errors(c.rhoa, truth);
      print_figures(std::string("two-layer ") + layers.name + " " + approx, s, data.size());
      EXPECT_LT(s.median, 0.03);
      EXPECT_LT(s.max, 0.06);
    }
}

// ---------------------------------------------------------------------------
// Accuracy high (half-space sources) against the same truths on the same
// grids: the half-space for every solver, on the surface at depth 0 and, for
// the hybrid solver, on a level surface at depth 1 m (the generated grid
// starts there); the two-layer Wenner image series; electrodes buried 2 m
// below the surface (the image of each source). The default's figures on
// these grids are 1.7 % (fd), 3.4 % (fe) and 3.7 % (hy) for the shortest
// arrays; with high every case is within 0.41 %, apart from the 10 over
// 100 ohm-m layers (1.01 %).

// Physical transfer resistance of electrodes buried below the level surface
// z = 0 of a homogeneous half-space: each current electrode and its image.
double buried_resistance(double rho, const Datum& d) {
  double g = 0.0;
  for (std::size_t c = 0; c < 2; ++c)
    for (std::size_t p = 2; p < 4; ++p) {
      const double dx = d[c].x - d[p].x;
      const double r = std::hypot(dx, d[c].z - d[p].z), image = std::hypot(dx, d[c].z + d[p].z);
      g += ((c + p) % 2 == 0 ? 1.0 : -1.0) * (1.0 / r + 1.0 / image);
    }
  return rho / (4.0 * kPi) * g;
}

TEST(ForwardAccuracyHigh, HalfspaceTwoLayerAndBuriedAgainstAnalyticTruths) {
  constexpr double h = 3.0;
  const struct {
    const char* approx;
    double depth;         // of the electrodes and the surface
    double rho1, rho2;    // rho2 0: half-space
    double buried = 0.0;  // depth of the electrodes below the surface at 0
  } cases[] = {{"fd", 0.0, 100.0, 0.0},      {"fe", 0.0, 100.0, 0.0},     {"hy", 1.0, 100.0, 0.0},
               {"fd", 0.0, 100.0, 10.0},     {"fe", 0.0, 100.0, 10.0},    {"hy", 1.0, 100.0, 10.0},
               {"fd", 0.0, 10.0, 100.0},     {"fe", 0.0, 10.0, 100.0},    {"hy", 1.0, 10.0, 100.0},
               {"fd", 0.0, 100.0, 0.0, 2.0}, {"fe", 0.0, 100.0, 0.0, 2.0}};
  for (const auto& c : cases) {
    const std::string name =
        std::string(c.approx) + (c.rho2 == 0.0 ? " half-space" : " two-layer") + " " +
        std::to_string(static_cast<int>(c.rho1)) + "/" + std::to_string(static_cast<int>(c.rho2)) +
        (c.buried > 0.0 ? " buried 2 m" : " at depth " + std::to_string(static_cast<int>(c.depth)));
    SCOPED_TRACE(name);
    std::vector<Position> e = electrodes();
    for (Position& p : e) p.z = c.depth + c.buried;
    std::vector<Datum> data = wenner_alpha(e, 8);
    if (c.rho2 == 0.0)
      for (const Datum& d : dipole_dipole(e, {1, 2}, 6)) data.push_back(d);
    const std::vector<double> xs = generated_xs(e, kSpacing);
    std::vector<double> levels;
    if (c.rho2 != 0.0) levels.push_back(c.depth + h);
    if (c.buried > 0.0) levels.push_back(c.buried);
    const std::vector<double> zs = generated_zs(kSpacing, c.depth, levels);
    const std::vector<double> cond =
        c.rho2 == 0.0 ? std::vector{1.0 / c.rho1}
                      : element_values(xs, zs, two_layer(c.rho1, c.rho2, c.depth + h));
    const Computed r =
        compute("high_" + std::to_string(&c - cases), data, 11, c.buried > 0.0 ? 1 : 0, xs, zs,
                c.approx, cond, varnel::Accuracy::high);
    std::vector<double> computed, truth;
    for (std::size_t i = 0; i < data.size(); ++i) {
      const Datum& d = data[i];
      if (c.buried > 0.0) {
        computed.push_back(r.val[i]);
        truth.push_back(2.0 * buried_resistance(c.rho1, d));
      } else {
        computed.push_back(r.rhoa[i]);
        truth.push_back(
            c.rho2 == 0.0 ? c.rho1 : c.rho1 * two_layer_wenner(c.rho1, c.rho2, h, d[2].x - d[0].x));
      }
    }
    const Stats s = relative_errors(computed, truth);
    print_figures("high, " + name, s, data.size());
    // Over a resistive basement the long arrays keep the error of the
    // eight-wavenumber transform (the median, 0.5 %, is that of standard too).
    EXPECT_LT(s.max, c.rho2 > c.rho1 ? 0.0125 : 0.01);
  }
}

// ---------------------------------------------------------------------------
// The exact reference: per-datum responses of the flat "fd" solver computed
// by an independent implementation of the same numerics.

const char* const kReferenceFile = VARNEL_TEST_DATA "/reference/flat_fd_reference.csv";

struct Reference_row {
  std::string array;
  int a, b, m, n;  // 1-based electrode numbers, 0 = absent
  double g, geo_k;
  std::map<std::string, double> v;  // V per model
};

std::vector<Reference_row> read_reference() {
  std::ifstream in(kReferenceFile);
  if (!in) throw std::runtime_error(std::string("cannot read ") + kReferenceFile);
  std::string line;
  std::getline(in, line);
  std::vector<std::string> header;
  {
    std::stringstream ss(line);
    for (std::string f; std::getline(ss, f, ',');) header.push_back(f);
  }
  std::vector<Reference_row> rows;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    std::stringstream ss(line);
    std::vector<std::string> f;
    for (std::string s; std::getline(ss, s, ',');) f.push_back(s);
    EXPECT_EQ(f.size(), header.size()) << line;
    if (f.size() != header.size()) continue;
    Reference_row r{f[0],
                    std::stoi(f[1]),
                    std::stoi(f[2]),
                    std::stoi(f[3]),
                    std::stoi(f[4]),
                    std::stod(f[5]),
                    std::stod(f[6]),
                    {}};
    for (std::size_t c = 7; c < f.size(); ++c)
      if (header[c].rfind("V_", 0) == 0) r.v[header[c].substr(2)] = std::stod(f[c]);
    rows.push_back(r);
  }
  return rows;
}

// The grid listed in the reference's README.
std::vector<double> reference_xs() {
  std::vector<double> xs = {-511.5, -255.5, -127.5, -63.5, -31.5, -15.5, -7.5, -3.5, -1.5, -0.5};
  for (int i = 0; i <= 63; ++i) xs.push_back(0.5 * i);
  for (double x : {32.5, 34.5, 38.5, 46.5, 62.5, 94.5, 158.5, 286.5, 542.5}) xs.push_back(x);
  return xs;
}

const std::vector<double> kReferenceZs = {
    0,     0.2,   0.4,   0.6,   0.8,    1.0,    1.35,   1.735,  2.159,  2.624,  3.137,  3.7,
    4.546, 5.814, 7.717, 10.57, 14.851, 21.271, 30.902, 45.349, 67.019, 99.523, 148.28, 221.415};

// The fixture's generated grid is the grid of the reference.
TEST(ForwardAccuracyReference, GeneratedGridIsTheReferenceGrid) {
  const std::vector<double> xs = generated_xs(electrodes(), kSpacing), ref = reference_xs();
  ASSERT_EQ(ref.size(), 83u);
  ASSERT_EQ(xs.size(), ref.size());
  for (std::size_t i = 0; i < xs.size(); ++i) EXPECT_DOUBLE_EQ(xs[i], ref[i]) << "node " << i;
  const std::vector<double> zs = generated_zs(kSpacing);
  ASSERT_EQ(zs.size(), kReferenceZs.size());
  for (std::size_t i = 0; i < zs.size(); ++i) EXPECT_NEAR(zs[i], kReferenceZs[i], 1e-12);
}

struct Reference_model {
  const char* column;
  double rho1, rho2;  // above and below 3 m
  bool interface_row;
};

TEST(ForwardAccuracyReference, EveryResponseIsReproduced) {
  const std::vector<Reference_row> rows = read_reference();
  ASSERT_EQ(rows.size(), 1067u);
  const struct {
    const char* name;
    int32_t arraycode;
  } arrays[] = {{"wenner", kWennerAlpha},
                {"dipole-dipole", kDipoleDipole},
                {"pole-dipole", kPoleDipole},
                {"pole-pole", kPolePole}};
  const Reference_model models[] = {
      {"hom100", 100.0, 100.0, false},
      {"100over10", 100.0, 10.0, true},
      {"10over100", 10.0, 100.0, true},
  };
  const std::vector<double> xs = reference_xs();
  auto at = [](int k) { return Position{k - 1.0, 0.0}; };  // electrode k at x = k - 1
  for (const auto& model : models) {
    std::vector<double> zs = kReferenceZs;
    if (model.interface_row) zs.insert(std::upper_bound(zs.begin(), zs.end(), 3.0), 3.0);
    const std::vector<double> cond = element_values(xs, zs, two_layer(model.rho1, model.rho2, 3.0));
    double worst = 0.0;
    std::string worst_at;
    std::size_t checked = 0;
    for (const auto& array : arrays) {
      std::vector<Datum> data;
      std::vector<const Reference_row*> ref;
      for (const Reference_row& r : rows) {
        if (r.array != array.name) continue;
        if (r.b > 0)
          data.push_back({at(r.a), at(r.b), at(r.m), at(r.n)});
        else if (r.n > 0)
          data.push_back({at(r.a), at(r.m), at(r.n)});
        else
          data.push_back({at(r.a), at(r.m)});
        ref.push_back(&r);
      }
      ASSERT_FALSE(data.empty()) << array.name;
      const Computed c = compute(std::string("reference_") + model.column + "_" + array.name, data,
                                 array.arraycode, 1, xs, zs, "fd", cond);
      ASSERT_EQ(c.val.size(), data.size());
      ASSERT_TRUE(c.resistance);
      for (std::size_t i = 0; i < data.size(); ++i) {
        SCOPED_TRACE(std::string(model.column) + " " + array.name + " datum " +
                     std::to_string(i + 1));
        EXPECT_NEAR(c.geo_k[i], ref[i]->geo_k, 1e-12 * ref[i]->geo_k);
        const double expected = ref[i]->v.at(model.column);
        const double e = std::abs(c.val[i] / expected - 1.0);
        EXPECT_LT(e, 1e-7) << c.val[i] << " vs " << expected;
        if (!(e <= worst)) {
          worst = e;
          worst_at = std::string(array.name) + " datum " + std::to_string(i + 1);
        }
        ++checked;
      }
    }
    std::printf("[ figures  ] reference %-10s %zu responses, worst relative deviation %.3e (%s)\n",
                model.column, checked, worst, worst_at.c_str());
  }
}

// ---------------------------------------------------------------------------
// Reciprocity: exchanging the current and the potential dipoles of a datum
// leaves the response unchanged, on a model without symmetries.

// Resistivities between 10 and 1000 ohm-m that vary from element to element
// (a fixed pseudo-random sequence).
std::vector<double> patchy_conductivity(std::size_t n) {
  std::vector<double> v;
  unsigned long long state = 2024;
  for (std::size_t i = 0; i < n; ++i) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    const double u = static_cast<double>(state >> 11) / 9007199254740992.0;  // [0, 1)
    v.push_back(1.0 / std::pow(10.0, 1.0 + 2.0 * u));
  }
  return v;
}

TEST(ForwardAccuracyReciprocity, ExchangingDipolesKeepsTheResponse) {
  const std::vector<Position> e = electrodes();
  // Dipole-dipole, Wenner and unordered quadruples, each followed by its
  // reciprocal (M, N, A, B); the geometric factors stay the same. Electrodes
  // buried on node rows pair surface and depth: with surface electrodes
  // only, an operator that is a diagonal similarity of a symmetric one (for
  // example every upward coupling scaled alike) would still look reciprocal.
  std::vector<Datum> forward = dipole_dipole(e, {1, 3}, 4);
  for (const Datum& d : wenner_alpha(e, 3)) forward.push_back(d);
  forward.push_back({e[2], e[17], e[9], e[5]});
  forward.push_back({e[30], e[4], e[11], e[20]});
  const Position b1{5.0, 1.0}, b2{12.0, 2.159}, b3{20.0, 1.35}, b4{26.5, 3.7};
  forward.push_back({b1, b2, e[14], e[16]});
  forward.push_back({e[3], b3, b4, e[29]});
  forward.push_back({b2, e[8], b1, b3});
  forward.push_back({b4, b1, e[22], b2});
  std::vector<Datum> data;
  for (const Datum& d : forward) {
    data.push_back(d);
    data.push_back({d[2], d[3], d[0], d[1]});
  }
  const std::vector<double> xs = generated_xs(e, kSpacing), zs = generated_zs(kSpacing);
  const std::size_t nelem = (xs.size() - 1) * (zs.size() - 1);
  for (const char* approx : {"fd", "fe"}) {
    SCOPED_TRACE(approx);
    const Computed c = compute(std::string("reciprocity_") + approx, data, 11, 1, xs, zs, approx,
                               patchy_conductivity(nelem));
    ASSERT_EQ(c.val.size(), data.size());
    double worst = 0.0;
    for (std::size_t i = 0; i < data.size(); i += 2) {
      SCOPED_TRACE("datum " + std::to_string(i + 1));
      const double diff = std::abs(c.val[i + 1] - c.val[i]) / std::abs(c.val[i]);
      EXPECT_LT(diff, 1e-6) << c.val[i] << " vs " << c.val[i + 1];
      worst = std::max(worst, diff);
    }
    std::printf("[ figures  ] reciprocity %s: %zu pairs, worst relative difference %.3e\n", approx,
                forward.size(), worst);
  }
}

// ---------------------------------------------------------------------------
// Uneven ground: a surface flat at depth 0 up to x = 8 m, falling at 45
// degrees to depth 6 m at x = 14 m and flat beyond, through the nodes of a
// grid with dx = dz = h near the surface (h = 0.5 m: two nodes per electrode
// spacing as generated; h = 0.25 m: the same grid refined). The hybrid solver
// (earth nodes only, finite-element equations along the slope) and the
// finite-element solver (all nodes, air elements included) compute the same
// homogeneous earth.
//
// Measured: h = 0.5 m, median 0.33 %, max 4.72 %; h = 0.25 m, median 0.18 %,
// max 1.13 %. The largest differences belong to the shortest dipoles next to
// the convex corner at x = 8 m and shrink fourfold when h is halved, so they
// are discretisation, not a fault; the bounds allow for that corner.

const std::vector<Position> kSlope = {{0.0, 0.0}, {8.0, 0.0}, {14.0, 6.0}, {23.0, 6.0}};

TEST(ForwardAccuracyTopography, HybridAndFiniteElementAgreeBelowASlope) {
  constexpr double rho = 100.0;
  const struct {
    double h;
    double median, max;  // bounds of |hy / fe - 1|
  } grids[] = {{0.5, 0.01, 0.06}, {0.25, 0.005, 0.02}};
  std::vector<Position> e;
  for (int i = 0; i < 24; ++i) e.push_back({1.0 * i, surface_depth(kSlope, i)});
  std::vector<Datum> data = wenner_alpha(e, 6);
  const std::size_t nw = data.size();
  for (const Datum& d : dipole_dipole(e, {1}, 6)) data.push_back(d);
  const std::string file = write_text(folder() / "slope.dat", dat_text(data, 11, kSpacing, 1, 1.0));
  std::vector<double> flat;  // the flat half-space, as a scale of the topographic effect
  for (const Datum& d : data) flat.push_back(2.0 * halfspace_resistance(rho, d));

  std::vector<double> max_difference;
  for (const auto& g : grids) {
    SCOPED_TRACE("h = " + std::to_string(g.h));
    std::vector<double> core, zs;
    for (int i = 0; i * g.h <= 23.0 + 1e-9; ++i) core.push_back(i * g.h);
    for (int i = 0; i * g.h <= 6.0 + 1e-9; ++i) zs.push_back(i * g.h);
    const std::vector<double> xs = padded(core, kSpacing);
    zs = generated_zs(kSpacing, 6.0, zs);

    Forward_job hy;
    hy.read_data(file);
    ASSERT_EQ(hy.d.nodata, static_cast<int32_t>(data.size()));
    Dmatrix topo(hy.d.ntopo, 2);
    for (int k = 1; k <= hy.d.ntopo; ++k)
      topo(k, 1) = hy.d.topo(k, 1), topo(k, 2) = hy.d.topo(k, 2);
    hy.make_model(xs, zs, "hy", {1.0 / rho}, &topo);
    ASSERT_GT(hy.model.node.numnp, 0);
    ASSERT_GT(hy.model.nfe, 0);
    hy.run("hy");

    Forward_job fe;
    fe.read_data(file);
    const Fe_surface_model surface =
        fe_surface_model(xs, zs, kSlope, 1.0 / rho, 1.0 / fe.param.airresist);
    fe.make_model(xs, zs, "fe", surface.val);
    fe.model.sval = surface.sval;
    fe.model.elem = surface.elem;
    fe.run("fe");

    const std::vector<double>&hv = hy.d.val, &fv = fe.d.val;
    const Stats all = relative_errors(hv, fv);
    const std::string grid = "slope h = " + std::to_string(g.h).substr(0, 4) + ", hy vs fe, ";
    print_figures(grid + "Wenner a = 1..6",
                  relative_errors({hv.begin(), hv.begin() + nw}, {fv.begin(), fv.begin() + nw}),
                  nw);
    print_figures(grid + "dipole-dipole a = 1",
                  relative_errors({hv.begin() + nw, hv.end()}, {fv.begin() + nw, fv.end()}),
                  data.size() - nw);
    const Stats effect = relative_errors(fv, flat);
    print_figures("slope h = " + std::to_string(g.h).substr(0, 4) + ", fe vs flat half-space",
                  effect, data.size());
    EXPECT_LT(all.median, g.median);
    EXPECT_LT(all.max, g.max);
    // The surface matters far more than the solvers differ.
    EXPECT_GT(effect.median, 10.0 * all.median);
    max_difference.push_back(all.max);
  }
  // The solvers converge towards each other as the grid is refined.
  EXPECT_LT(max_difference[1], 0.5 * max_difference[0]);
}

// ---------------------------------------------------------------------------
// Accuracy high on uneven ground (hybrid solver): a uniform earth below a
// surface at depth 5 m up to x = 10 m, rising 1 m per 2 m to depth 0 at
// x = 20 m and level beyond, 32 electrodes at 1 m on it. There is no
// analytic truth; a grid (dx = 0.5 m, dz = 0.25 m down to 5 m, the generated
// levels below, ten doubling padding columns) is refined by splitting every
// element in two and in four along both axes, the padding staying where it
// is, and both source treatments are compared with the finest solution of
// accuracy high.
//
// Measured (max / median of |v / v_high,4 - 1| over the 433 data):
// standard split 1 7.37 / 0.72 %, split 2 1.51 / 0.14 %, split 4 0.45 /
// 0.03 %; high split 1 1.57 / 0.036 %, split 2 0.44 / 0.010 %. Both
// treatments converge to the same solution (a flux of the half-space
// potential through the surface left out shows as a 42 % gap at split 4);
// high takes most of the coarse grid's error away and converges faster.

std::vector<double> split_intervals(const std::vector<double>& g, int parts) {
  std::vector<double> out;
  for (std::size_t i = 0; i + 1 < g.size(); ++i)
    for (int p = 0; p < parts; ++p) out.push_back(g[i] + (g[i + 1] - g[i]) * p / parts);
  out.push_back(g.back());
  return out;
}

// The survey and the coarse grid of the slope.
struct Slope_case {
  std::vector<Position> surface = {{0.0, 5.0}, {10.0, 5.0}, {20.0, 0.0}, {31.0, 0.0}};
  std::vector<Datum> data;
  std::size_t nw = 0;  // Wenner data first
  std::string file;
  std::vector<double> xs0, zs0;

  Slope_case() {
    std::vector<Position> e;
    for (int i = 0; i < kElectrodes; ++i) e.push_back({1.0 * i, surface_depth(surface, i)});
    data = wenner_alpha(e, 8);
    nw = data.size();
    for (const Datum& d : dipole_dipole(e, {1, 2}, 6)) data.push_back(d);
    file = write_text(folder() / "slope_high.dat", dat_text(data, 11, kSpacing, 1, 1.0));
    std::vector<double> core, top;
    for (int i = 0; i <= 62; ++i) core.push_back(0.5 * i);
    for (int i = 0; i <= 20; ++i) top.push_back(0.25 * i);
    xs0 = padded(core, kSpacing);
    zs0 = generated_zs(kSpacing, 5.0, top);
  }

  // The response with every element split into parts x parts: "hy" on the
  // earth nodes, "fe" with the air elements.
  std::vector<double> response(const std::string& approx, int parts,
                               varnel::Accuracy accuracy) const {
    Forward_job job;
    job.read_data(file);
    EXPECT_EQ(job.d.nodata, static_cast<int32_t>(data.size()));
    // The air of a job's generated model: 1e6 times the ground's
    // resistivity. The hybrid solver's air nodes are not unknowns, so a
    // more conductive air leaks current to them, the more the finer the grid.
    job.param.airresist = 1.0e8;
    const std::vector<double> xs = split_intervals(xs0, parts), zs = split_intervals(zs0, parts);
    if (approx == "hy") {
      Dmatrix topo(job.d.ntopo, 2);
      for (int k = 1; k <= job.d.ntopo; ++k)
        topo(k, 1) = job.d.topo(k, 1), topo(k, 2) = job.d.topo(k, 2);
      job.make_model(xs, zs, "hy", {0.01}, &topo);
      EXPECT_GT(job.model.nfe, 0);
    } else {
      const Fe_surface_model m = fe_surface_model(xs, zs, surface, 0.01, 1.0 / job.param.airresist);
      job.make_model(xs, zs, "fe", m.val);
      job.model.sval = m.sval;
      job.model.elem = m.elem;
    }
    job.fwd.accuracy = accuracy;
    return job.run(approx);
  }
};

TEST(ForwardAccuracyHigh, SlopeConvergesUnderRefinement) {
  const Slope_case slope;
  const std::vector<Datum>& data = slope.data;
  const std::size_t nw = slope.nw;
  using varnel::Accuracy;
  const std::vector<double> finest = slope.response("hy", 4, Accuracy::high);
  const struct {
    int parts;
    Accuracy accuracy;
    double max, median;  // bounds of the errors against the finest solution
  } runs[] = {{1, Accuracy::standard, 0.1, 0.01},
              {2, Accuracy::standard, 0.02, 0.002},
              {4, Accuracy::standard, 0.006, 0.0005},
              {1, Accuracy::high, 0.02, 0.0005},
              {2, Accuracy::high, 0.006, 0.0002}};
  std::vector<Stats> errors;
  for (const auto& r : runs) {
    const std::string what = std::string(r.accuracy == Accuracy::high ? "high" : "standard") +
                             ", slope, elements split " + std::to_string(r.parts) +
                             " against high split 4, ";
    SCOPED_TRACE(what);
    const std::vector<double> v = slope.response("hy", r.parts, r.accuracy);
    print_figures(
        what + "Wenner a = 1..8",
        relative_errors({v.begin(), v.begin() + nw}, {finest.begin(), finest.begin() + nw}), nw);
    print_figures(what + "dipole-dipole a = 1, 2",
                  relative_errors({v.begin() + nw, v.end()}, {finest.begin() + nw, finest.end()}),
                  data.size() - nw);
    const Stats all = relative_errors(v, finest);
    print_figures(what + "all", all, data.size());
    EXPECT_LT(all.max, r.max);
    EXPECT_LT(all.median, r.median);
    errors.push_back(all);
  }
  // On the coarse grid high is far closer to the converged solution, and it
  // keeps converging.
  EXPECT_LT(errors[3].max, 0.25 * errors[0].max);
  EXPECT_LT(errors[3].median, 0.1 * errors[0].median);
  EXPECT_LT(errors[4].max, 0.5 * errors[3].max);
}

// The finite-element solver with the air elements on the same slope: its
// own solution on the twice finer grid as the reference, and the hybrid
// solver's. Measured: standard split 1 7.91 / 0.81 %, high split 1 1.25 /
// 0.030 % (max / median against fe high split 2); fe and hy with high on
// the split 2 grid differ by 0.087 / 0.003 %.
TEST(ForwardAccuracyHigh, FiniteElementsOnTheSlope) {
  using varnel::Accuracy;
  const Slope_case slope;
  const std::vector<double> fine = slope.response("fe", 2, Accuracy::high);
  const Stats standard = relative_errors(slope.response("fe", 1, Accuracy::standard), fine);
  const Stats high = relative_errors(slope.response("fe", 1, Accuracy::high), fine);
  const Stats hybrid = relative_errors(slope.response("hy", 2, Accuracy::high), fine);
  print_figures("fe standard, slope, split 1 against fe high split 2", standard, fine.size());
  print_figures("fe high, slope, split 1 against fe high split 2", high, fine.size());
  print_figures("hy high against fe high, slope, split 2", hybrid, fine.size());
  EXPECT_LT(high.max, 0.02);
  EXPECT_LT(high.median, 0.0005);
  EXPECT_LT(high.max, 0.25 * standard.max);
  EXPECT_LT(high.median, 0.1 * standard.median);
  EXPECT_LT(hybrid.max, 0.002);
  EXPECT_LT(hybrid.median, 0.0001);
}

// ---------------------------------------------------------------------------
// Accuracy high with finite differences on uneven ground: the finite-
// difference solver sees a surface along the element edges, so the ground is
// a staircase. Here the steps are exact: depth 0 up to x = 8 m, a 2 m step
// down to x = 16 m and back up, 24 electrodes at 1 m on that surface (the one
// at x = 8 m on the convex corner, the one at x = 16 m in the concave one).
// The grid (dx = dz = 0.5 m down to 2 m, the generated levels below, ten
// doubling padding columns) is split in two and four as on the slope; the
// finite-element solver with the same air elements is a second solution of
// the same geometry.
//
// Measured (max / median of |v / v_fd high,4 - 1| over the 192 data; the 29
// data on one level stretch): standard split 1 20.5 / 1.75 % (6.4 / 3.9 %),
// split 2 3.8 / 0.51 %; high split 1 25.7 / 0.80 % (0.18 / 0.025 %), split 2
// 5.9 / 0.25 %; fe high split 2 3.6 / 0.21 % (0.05 / 0.008 %). The largest
// errors belong to a dipole across the convex corner whose response almost
// cancels; the corners converge slowly with either treatment.

struct Step_case {
  std::vector<Datum> data;
  std::string file;
  std::vector<double> xs0, zs0;

  static double depth(double x) { return x > 8.0 + 1e-9 && x < 16.0 - 1e-9 ? 2.0 : 0.0; }

  // The data whose electrodes all lie on one level stretch, 2 m or more from
  // a step.
  std::vector<std::size_t> level_data() const {
    std::vector<std::size_t> level;
    for (std::size_t i = 0; i < data.size(); ++i)
      for (const auto& [from, to] : {std::pair{0.0, 6.0}, {10.0, 14.0}, {18.0, 23.0}})
        if (std::all_of(data[i].begin(), data[i].end(),
                        [&](const Position& p) { return p.x >= from && p.x <= to; }))
          level.push_back(i);
    return level;
  }

  Step_case() {
    std::vector<Position> e;
    for (int i = 0; i < 24; ++i) e.push_back({1.0 * i, i == 16 ? 2.0 : depth(i)});
    data = wenner_alpha(e, 6);
    for (const Datum& d : dipole_dipole(e, {1}, 6)) data.push_back(d);
    file = write_text(folder() / "step_high.dat", dat_text(data, 11, kSpacing, 1, 1.0));
    std::vector<double> core, top;
    for (int i = 0; i <= 46; ++i) core.push_back(0.5 * i);
    for (int i = 0; i <= 4; ++i) top.push_back(0.5 * i);
    xs0 = padded(core, kSpacing);
    zs0 = generated_zs(kSpacing, 2.0, top);
  }

  std::vector<double> response(const std::string& approx, int parts,
                               varnel::Accuracy accuracy) const {
    Forward_job job;
    job.read_data(file);
    EXPECT_EQ(job.d.nodata, static_cast<int32_t>(data.size()));
    job.param.airresist = 1.0e8;
    const std::vector<double> xs = split_intervals(xs0, parts), zs = split_intervals(zs0, parts);
    const double air = 1.0 / job.param.airresist;
    job.make_model(xs, zs, approx, element_values(xs, zs, [air](double x, double z) {
                     return z < depth(x) ? air : 0.01;
                   }));
    job.fwd.accuracy = accuracy;
    return job.run(approx);
  }
};

TEST(ForwardAccuracyHigh, FiniteDifferencesOnAStaircase) {
  using varnel::Accuracy;
  const Step_case step;
  const std::vector<double> finest = step.response("fd", 4, Accuracy::high);
  const std::vector<std::size_t> level = step.level_data();
  const auto subset = [&](const std::vector<double>& v) {
    std::vector<double> out;
    for (const std::size_t i : level) out.push_back(v[i]);
    return out;
  };
  struct Run {
    std::string approx;
    int parts;
    Accuracy accuracy;
    Stats all, level;
  };
  std::vector<Run> runs = {{"fd", 1, Accuracy::standard},
                           {"fd", 2, Accuracy::standard},
                           {"fd", 1, Accuracy::high},
                           {"fd", 2, Accuracy::high},
                           {"fe", 2, Accuracy::high}};
  for (Run& r : runs) {
    const std::vector<double> v = step.response(r.approx, r.parts, r.accuracy);
    r.all = relative_errors(v, finest);
    r.level = relative_errors(subset(v), subset(finest));
    const std::string what = r.approx + (r.accuracy == Accuracy::high ? " high" : " standard") +
                             ", steps, split " + std::to_string(r.parts) + ", ";
    print_figures(what + "all", r.all, finest.size());
    print_figures(what + "level parts", r.level, level.size());
  }
  ASSERT_GT(level.size(), 20u);
  const Run &standard1 = runs[0], &standard2 = runs[1], &high1 = runs[2], &high2 = runs[3];
  // Away from the steps the source is all that matters, and high removes it.
  EXPECT_GT(standard1.level.median, 0.03);
  EXPECT_LT(high1.level.max, 0.003);
  // Next to the steps the corners of the surface set the error of both
  // treatments; high still halves the median and converges.
  EXPECT_LT(high1.all.median, 0.6 * standard1.all.median);
  EXPECT_LT(high2.all.median, 0.6 * standard2.all.median);
  EXPECT_LT(high2.all.max, 0.5 * high1.all.max);
  // The finite-element solver with the same air elements agrees.
  EXPECT_LT(runs[4].all.median, 0.005);
  EXPECT_LT(runs[4].level.max, 0.001);
}

// Electrodes buried 1 m below the same steps: their source field is the
// full-space potential K0(k r) / (2 pi), whose whole flux through the surface
// is taken back; what remains is the smooth field of that flux.
//
// Measured against fd high split 4 (max / median; the 29 data on one level
// stretch): standard split 1 6.9 / 1.0 % (6.9 / 3.4 %), high split 1
// 4.8 / 0.54 % (0.58 / 0.28 %), fe high split 2 1.3 / 0.16 % (0.20 / 0.07 %).
TEST(ForwardAccuracyHigh, BuriedElectrodesBelowSteps) {
  using varnel::Accuracy;
  Step_case step;
  std::vector<Position> e;
  for (int i = 0; i < 24; ++i)
    if (i != 8 && i != 16) e.push_back({1.0 * i, Step_case::depth(i) + 1.0});
  step.data = wenner_alpha(e, 4);
  for (const Datum& d : dipole_dipole(e, {1}, 4)) step.data.push_back(d);
  step.file = write_text(folder() / "step_buried.dat", dat_text(step.data, 11, kSpacing, 1, 1.0));
  const std::vector<double> finest = step.response("fd", 4, Accuracy::high);
  const std::vector<std::size_t> level = step.level_data();
  ASSERT_GT(level.size(), 20u);
  const auto errors = [&](const std::string& approx, int parts, Accuracy accuracy) {
    const std::vector<double> v = step.response(approx, parts, accuracy);
    std::vector<double> a, b;
    for (const std::size_t i : level) a.push_back(v[i]), b.push_back(finest[i]);
    const std::string what = approx + (accuracy == Accuracy::high ? " high" : " standard") +
                             ", buried, split " + std::to_string(parts) + ", ";
    const std::pair out{relative_errors(v, finest), relative_errors(a, b)};
    print_figures(what + "all", out.first, v.size());
    print_figures(what + "level stretches", out.second, a.size());
    return out;
  };
  const auto standard = errors("fd", 1, Accuracy::standard);
  const auto high = errors("fd", 1, Accuracy::high);
  const auto fe = errors("fe", 2, Accuracy::high);
  EXPECT_LT(high.second.max, 0.008);
  EXPECT_LT(high.second.median, 0.25 * standard.second.median);
  EXPECT_LT(fe.second.max, 0.003);
  EXPECT_LT(fe.first.median, 0.005);
}

// An electrode above the ground of the model (the model file and the survey
// disagree) has no analytic source field: the job ends with a message.
TEST(ForwardAccuracyHigh, ElectrodeInTheAirIsAnError) {
  Step_case step;
  const std::vector<Position> e = {{10.0, 2.0}, {11.0, 2.0}, {12.0, 0.0}, {13.0, 2.0}};
  step.data = {{e[0], e[3], e[1], e[2]}};
  step.file = write_text(folder() / "step_air.dat", dat_text(step.data, 11, kSpacing, 1, 1.0));
  for (const char* approx : {"fd", "fe"}) {
    SCOPED_TRACE(approx);
    try {
      step.response(approx, 1, varnel::Accuracy::high);
      ADD_FAILURE() << "no error";
    } catch (const std::exception& error) {
      EXPECT_STREQ(error.what(),
                   "-accuracy high: the electrode at x = 12 m, depth 0 m lies in the air of the "
                   "model; no ground element touches it");
    }
    EXPECT_EQ(step.response(approx, 1, varnel::Accuracy::standard).size(), 1u);
  }
}

// ---------------------------------------------------------------------------
// Units of the response: a data file of transfer resistances (measurement
// type 1) over a homogeneous half-space, against the physical transfer
// resistance rho / (2 pi) x (1/AM - 1/AN - 1/BM + 1/BN).

TEST(ForwardAccuracyUnits, ResponseIsTwiceThePhysicalTransferResistance) {
  constexpr double rho = 100.0;
  for (const Array_case& array : kArrays) {
    SCOPED_TRACE(array.name);
    const std::vector<Datum> data = array.survey();
    const Computed c =
        compute(std::string("units_") + array.name, data, array.arraycode, 1,
                generated_xs(electrodes(), kSpacing), generated_zs(kSpacing), "fd", {1.0 / rho});
    ASSERT_TRUE(c.resistance);
    std::vector<double> ratio;
    for (std::size_t i = 0; i < data.size(); ++i)
      ratio.push_back(c.val[i] / halfspace_resistance(rho, data[i]));
    std::sort(ratio.begin(), ratio.end());
    const double median = ratio[ratio.size() / 2];
    std::printf("[ figures  ] units %-13s response / physical R: median %.5f, range %.5f .. %.5f\n",
                array.name, median, ratio.front(), ratio.back());
    // The unit sources and the weights (which hold the 2/pi of the inverse
    // cosine transform) make the response twice the physical resistance; the
    // geometric factor pi / G (not 2 pi / G) compensates it in apparent
    // resistivities. The spread around 2 is the discretisation error of the
    // half-space test above (2 % median, 5 % maximum).
    EXPECT_NEAR(median, 2.0, 2.0 * 0.02);
    EXPECT_NEAR(ratio.front(), 2.0, 2.0 * 0.05);
    EXPECT_NEAR(ratio.back(), 2.0, 2.0 * 0.05);
  }
}

}  // namespace
