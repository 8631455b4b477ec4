// The misfit measures: data covariance, RMS misfit (normal and
// pattern-constrained of both signs), time-lapse misfit, the misfit per input
// file and the model misfit. The expected values are worked out by hand from
// residuals chosen as simple numbers.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/inversion/occam.hpp"

namespace {

using varnel::occam::Occam_data;
namespace occam = varnel::occam;

// Values whose logarithms differ from ln(base) by the given amounts.
std::vector<double> shifted(const std::vector<double>& base, const std::vector<double>& dlog) {
  // Each output is base × e^dlog, so log(v) − log(base) equals dlog exactly up to rounding.
  std::vector<double> v(base.size());
  for (std::size_t i = 0; i < base.size(); ++i) v[i] = base[i] * std::exp(dlog[i]);
  return v;
}

std::vector<double> logs(const std::vector<double>& v) {
  std::vector<double> out;
  for (double x : v) out.push_back(std::log(x));
  return out;
}

// cd is the expected covariance per datum. tlinv is passed through as the time-lapse mode.
struct Covariance_case {
  const char* name;
  std::vector<double> val, err;
  bool pcinv;
  int tlinv;
  std::vector<double> cd;
};

void PrintTo(const Covariance_case& c, std::ostream* os) { *os << c.name; }

class MisfitCovariance : public testing::TestWithParam<Covariance_case> {};

// For relative errors, cd = (err / val)²: 0.2 / 2 = 0.1 gives 0.01, and 0.2 / 4 = 0.05 gives
// 0.0025. A negative error squares the same way: −0.4 / 2 gives 0.04. With pcinv, or with tlinv 2,
// each entry is 1.
TEST_P(MisfitCovariance, IsTheSquaredRelativeErrorOrOne) {
  const auto& c = GetParam();
  const std::vector<double> cd = occam::cal_data_covariance(c.val, c.err, c.pcinv, c.tlinv);
  ASSERT_EQ(cd.size(), c.cd.size());
  for (std::size_t i = 0; i < c.cd.size(); ++i) EXPECT_NEAR(cd[i], c.cd[i], 1e-15) << i;
}

INSTANTIATE_TEST_SUITE_P(
    Misfit, MisfitCovariance,
    testing::Values(
        Covariance_case{
            "Relative", {2.0, 4.0, 10.0}, {0.2, 0.2, 0.5}, false, 1, {0.01, 0.0025, 0.0025}},
        Covariance_case{"NegativeErrorSquared", {2.0}, {-0.4}, false, 1, {0.04}},
        Covariance_case{"PatternConstrained", {2.0, 4.0}, {0.2, 0.2}, true, 1, {1.0, 1.0}},
        Covariance_case{"Difference", {2.0, 4.0}, {0.2, 0.2}, false, 2, {1.0, 1.0}},
        Covariance_case{"Cascaded", {5.0}, {0.5}, false, 1, {0.01}},
        Covariance_case{"NoData", {}, {}, false, 1, {}}),
    [](const testing::TestParamInfo<Covariance_case>& info) { return info.param.name; });

// dlog is logd minus the log of the response. loge is the pattern term, which is applied with a
// sign chosen by pciplus only when pcinv is set.
struct Rms_case {
  const char* name;
  std::vector<double> dlog;  // logd - logr per datum
  std::vector<double> cd;
  std::vector<double> loge;
  bool pcinv, pciplus;
  double rms;
};

void PrintTo(const Rms_case& c, std::ostream* os) { *os << c.name; }

class MisfitRms : public testing::TestWithParam<Rms_case> {};

// The response is observed × e^−dlog, so each log residual equals dlog. The expected misfit is
// sqrt(mean(r² / cd)) over the three data.
TEST_P(MisfitRms, IsTheRootMeanWeightedSquaredLogResidual) {
  const auto& c = GetParam();
  const std::vector<double> observed = {2.0, 4.0, 50.0};
  Occam_data o;
  o.logd = logs(observed);
  o.cd = c.cd;
  o.loge = c.loge;
  std::vector<double> dneg;
  for (double v : c.dlog) dneg.push_back(-v);
  const std::vector<double> response = shifted(observed, dneg);
  EXPECT_NEAR(occam::cal_rms(o, response, c.pcinv, c.pciplus), c.rms, 1e-12);
}

// Residuals 0.1, -0.2, 0.3: with cd 0.01, 0.04, 0.09 every weighted square is
// 1, so the misfit is 1.
INSTANTIATE_TEST_SUITE_P(
    Misfit, MisfitRms,
    testing::Values(
        Rms_case{"Weighted", {0.1, -0.2, 0.3}, {0.01, 0.04, 0.09}, {}, false, false, 1.0},
        Rms_case{"Unweighted",
                 {0.1, -0.2, 0.3},
                 {1, 1, 1},
                 {},
                 false,
                 false,
                 std::sqrt((0.01 + 0.04 + 0.09) / 3.0)},
        Rms_case{"PatternTermIgnoredWithoutPci",
                 {0.1, -0.2, 0.3},
                 {1, 1, 1},
                 {0.5, 0.5, 0.5},
                 false,
                 true,
                 std::sqrt((0.01 + 0.04 + 0.09) / 3.0)},
        // + loge: residuals 0.2, -0.1, 0.4.
        Rms_case{"PatternPlus",
                 {0.1, -0.2, 0.3},
                 {1, 1, 1},
                 {0.1, 0.1, 0.1},
                 true,
                 true,
                 std::sqrt((0.04 + 0.01 + 0.16) / 3.0)},
        // - loge: residuals 0.0, -0.3, 0.2.
        Rms_case{"PatternMinus",
                 {0.1, -0.2, 0.3},
                 {1, 1, 1},
                 {0.1, 0.1, 0.1},
                 true,
                 false,
                 std::sqrt((0.0 + 0.09 + 0.04) / 3.0)},
        Rms_case{"PatternPlusWeighted",
                 {0.1, -0.2, 0.3},
                 {0.04, 0.01, 0.16},
                 {0.1, 0.1, 0.1},
                 true,
                 true,
                 1.0},
        // A forward run of a pattern-constrained request has no pattern term.
        Rms_case{"PatternWithoutLoge",
                 {0.1, -0.2, 0.3},
                 {1, 1, 1},
                 {},
                 true,
                 true,
                 std::sqrt((0.01 + 0.04 + 0.09) / 3.0)},
        Rms_case{"PerfectFit", {0.0, 0.0, 0.0}, {0.01, 0.01, 0.01}, {}, false, false, 0.0}),
    [](const testing::TestParamInfo<Rms_case>& info) { return info.param.name; });

// A default Occam_data holds no data. All three misfits divide a zero sum by a zero count, so each
// comes out as NaN rather than 0.
TEST(MisfitRmsEmpty, NoDataGivesNaN) {
  const Occam_data o;
  EXPECT_TRUE(std::isnan(occam::cal_rms(o, {}, false, false)));
  EXPECT_TRUE(std::isnan(occam::cal_rms(o, {}, true, true)));
  EXPECT_TRUE(std::isnan(occam::cal_rms_tl(o, {}, {}, {})));
}

TEST(MisfitRmsTimeLapse, FitsTheChangeAgainstTheReferenceChange) {
  const std::vector<double> observed = {2.0, 4.0};
  Occam_data o;
  o.logd = logs(observed);
  o.cd = {0.01, 0.04};
  // Present residuals 0.3 and -0.1, reference residuals 0.2 and 0.3:
  // differences 0.1 and -0.4, weighted squares 1 and 4.
  const std::vector<double> response = shifted(observed, {-0.3, 0.1});
  const std::vector<double> logd0 = {1.0, 2.0};
  const std::vector<double> logr0 = {0.8, 1.7};
  // The weighted squares are 0.1² / 0.01 = 1 and 0.4² / 0.04 = 4. Their mean is 2.5, so the misfit
  // is sqrt(2.5).
  EXPECT_NEAR(occam::cal_rms_tl(o, response, logd0, logr0), std::sqrt(5.0 / 2.0), 1e-12);
  // Equal changes fit perfectly, whatever the residuals.
  const std::vector<double> same_r0 = {1.0 - 0.3, 2.0 + 0.1};
  // The reference residuals 1.0 − 0.7 = 0.3 and 2.0 − 2.1 = −0.1 equal the present ones, so every
  // difference is zero.
  EXPECT_NEAR(occam::cal_rms_tl(o, response, logd0, same_r0), 0.0, 1e-12);
}

// The counts split the data into consecutive runs, one per file. rms holds the expected misfit of
// each file in that order.
struct Per_file_case {
  const char* name;
  std::vector<int> dat_counts, ceg_counts;
  std::vector<double> rms;
};

void PrintTo(const Per_file_case& c, std::ostream* os) { *os << c.name; }

class MisfitPerFile : public testing::TestWithParam<Per_file_case> {};

// Five data with residuals 0.1, 0.2, 0.3, 0.4, 0.5 and cd 0.01 each: the
// weighted squares are 1, 4, 9, 16, 25.
TEST_P(MisfitPerFile, ScoresEveryFileOnItsOwnData) {
  const auto& c = GetParam();
  const std::vector<double> observed = {1.0, 2.0, 3.0, 4.0, 5.0};
  Occam_data o;
  o.logd = logs(observed);
  o.cd.assign(5, 0.01);
  const std::vector<double> response = shifted(observed, {-0.1, -0.2, -0.3, -0.4, -0.5});
  varnel::dataio_dcr2d::Dataio_state io;
  for (int n : c.dat_counts) {
    io.d_dat.emplace_back();
    io.d_dat.back().nodata = n;
  }
  for (int n : c.ceg_counts) {
    io.d_ceg.emplace_back();
    io.d_ceg.back().nodata = n;
  }
  // Reference slots never count.
  io.d0_dat.emplace_back();
  io.d0_dat.back().nodata = 1;
  // The data are taken in order: the first file gets the first n of them, the next file the
  // following ones, and so on.
  const std::vector<double> rms = occam::cal_rms_sep_dcr2d(o, response, io);
  ASSERT_EQ(rms.size(), c.rms.size());
  for (std::size_t k = 0; k < rms.size(); ++k) EXPECT_NEAR(rms[k], c.rms[k], 1e-12) << k;
}

// With weighted squares 1, 4, 9, 16 and 25: counts {2, 3} give sqrt(5 / 2) and sqrt(50 / 3). CEG
// counts {1, 3, 1} give 1, sqrt(29 / 3) and 5. With a DAT count of {4}, the CEG records are
// ignored and the result is sqrt(30 / 4).
INSTANTIATE_TEST_SUITE_P(
    Misfit, MisfitPerFile,
    testing::Values(Per_file_case{"OneDatFile", {5}, {}, {std::sqrt(55.0 / 5.0)}},
                    Per_file_case{
                        "TwoDatFiles", {2, 3}, {}, {std::sqrt(5.0 / 2.0), std::sqrt(50.0 / 3.0)}},
                    Per_file_case{"CegFiles", {}, {1, 3, 1}, {1.0, std::sqrt(29.0 / 3.0), 5.0}},
                    // DAT records are used when both kinds exist.
                    Per_file_case{"DatBeforeCeg", {4}, {2, 3}, {std::sqrt(30.0 / 4.0)}},
                    Per_file_case{"NoFiles", {}, {}, {}}),
    [](const testing::TestParamInfo<Per_file_case>& info) { return info.param.name; });

// The first CEG file has no data, so its misfit is 0 / 0, which is NaN. The second gets the only
// datum: log residual 0 − 0.5, with cd 1, gives a misfit of 0.5.
TEST(MisfitPerFileEmpty, AFileWithoutDataGivesNaN) {
  Occam_data o;
  o.logd = {0.0};
  o.cd = {1.0};
  varnel::dataio_dcr2d::Dataio_state io;
  io.d_ceg.resize(2);
  io.d_ceg[0].nodata = 0;
  io.d_ceg[1].nodata = 1;
  const std::vector<double> rms = occam::cal_rms_sep_dcr2d(o, {std::exp(0.5)}, io);
  ASSERT_EQ(rms.size(), 2u);
  EXPECT_TRUE(std::isnan(rms[0]));
  EXPECT_NEAR(rms[1], 0.5, 1e-12);
}

// diff holds the expected mean absolute difference in per cent, or NaN when NaN is expected.
struct Model_diff_case {
  const char* name;
  std::vector<double> m, m0;
  double diff;  // NaN: expect NaN
};

void PrintTo(const Model_diff_case& c, std::ostream* os) { *os << c.name; }

class MisfitModel : public testing::TestWithParam<Model_diff_case> {};

// NaN never compares equal, so EXPECT_NEAR cannot match it and isnan is checked instead. In
// RelativeToPrior, |200 − 100| / 100 is 100 % and |5 − 10| / 10 is 50 %, which averages to 75. In
// BothSigns, 10 % and 10 % average to 10.
TEST_P(MisfitModel, IsTheMeanAbsoluteDifferenceInPerCent) {
  const auto& c = GetParam();
  const double d = occam::cal_model_diff(c.m, c.m0);
  if (std::isnan(c.diff))
    EXPECT_TRUE(std::isnan(d)) << d;
  else
    EXPECT_NEAR(d, c.diff, 1e-12);
}

INSTANTIATE_TEST_SUITE_P(
    Misfit, MisfitModel,
    testing::Values(Model_diff_case{"Equal", {100.0, 10.0}, {100.0, 10.0}, 0.0},
                    // +10 % and -10 % do not cancel.
                    Model_diff_case{"BothSigns", {110.0, 90.0}, {100.0, 100.0}, 10.0},
                    // Relative to the prior, not to the trial.
                    Model_diff_case{"RelativeToPrior", {200.0, 5.0}, {100.0, 10.0}, 75.0},
                    Model_diff_case{"NoCells", {}, {}, std::nan("")}),
    [](const testing::TestParamInfo<Model_diff_case>& info) { return info.param.name; });

}  // namespace
