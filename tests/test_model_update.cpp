// The model update of one trial multiplier. The reference is a direct dense
// solve of (G + 10^lambda diag(cd)) beta = d_hat by Gaussian elimination,
// m = m0 + Cm J^T beta, bounded and turned into conductivities. Truncation is
// checked on matrices built from chosen singular values and random
// orthogonal factors, so the coefficients that must survive are known.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/inversion/cal_model_update_lapack_dcr2d.hpp"
#include "core/inversion/dhat_dcr2d.hpp"
#include "core/inversion/occam.hpp"
#include "core/numerics/array2.hpp"

namespace {

using namespace varnel;
namespace update = cal_model_update_lapack_dcr2d;

std::vector<double> random_vector(int n, double lo, double hi, std::mt19937& rng) {
  std::uniform_real_distribution<double> u(lo, hi);
  std::vector<double> v(n);
  for (double& x : v) x = u(rng);
  return v;
}

// Filled column by column, so a given seed always yields the same matrix.
Dmatrix random_matrix(int rows, int cols, double lo, double hi, std::mt19937& rng) {
  std::uniform_real_distribution<double> u(lo, hi);
  Dmatrix a(rows, cols);
  for (int j = 1; j <= cols; ++j)
    for (int i = 1; i <= rows; ++i) a(i, j) = u(rng);
  return a;
}

// Orthonormal columns by modified Gram-Schmidt of a random matrix.
Dmatrix random_orthogonal(int n, std::mt19937& rng) {
  // Each column has its projections onto the already normalised earlier columns removed, using the
  // column as updated so far, and is then scaled to unit length.
  Dmatrix q = random_matrix(n, n, -1.0, 1.0, rng);
  for (int j = 1; j <= n; ++j) {
    for (int k = 1; k < j; ++k) {
      double d = 0.0;
      for (int i = 1; i <= n; ++i) d += q(i, k) * q(i, j);
      for (int i = 1; i <= n; ++i) q(i, j) -= d * q(i, k);
    }
    double norm = 0.0;
    for (int i = 1; i <= n; ++i) norm += q(i, j) * q(i, j);
    for (int i = 1; i <= n; ++i) q(i, j) /= std::sqrt(norm);
  }
  return q;
}

// x with a x = b, Gaussian elimination with partial pivoting.
std::vector<double> dense_solve(Dmatrix a, std::vector<double> b) {
  const int n = a.rows();
  for (int k = 1; k <= n; ++k) {
    int p = k;
    for (int i = k + 1; i <= n; ++i)
      if (std::abs(a(i, k)) > std::abs(a(p, k))) p = i;
    for (int j = 1; j <= n; ++j) std::swap(a(k, j), a(p, j));
    std::swap(b[k - 1], b[p - 1]);
    for (int i = k + 1; i <= n; ++i) {
      const double f = a(i, k) / a(k, k);
      for (int j = k; j <= n; ++j) a(i, j) -= f * a(k, j);
      b[i - 1] -= f * b[k - 1];
    }
  }
  std::vector<double> x(n);
  // Back substitution on the upper-triangular result, from the last row up.
  for (int i = n; i >= 1; --i) {
    double s = b[i - 1];
    for (int j = i + 1; j <= n; ++j) s -= a(i, j) * x[j - 1];
    x[i - 1] = s / a(i, i);
  }
  return x;
}

// 1 / exp(logrho0 + cmjkt beta), without bounds.
std::vector<double> conductivities(const Dmatrix& cmjkt, const std::vector<double>& beta,
                                   const std::vector<double>& logrho0) {
  std::vector<double> m(cmjkt.rows());
  for (int i = 1; i <= cmjkt.rows(); ++i) {
    double v = logrho0[i - 1];
    for (int j = 1; j <= cmjkt.cols(); ++j) v += cmjkt(i, j) * beta[j - 1];
    // The logarithm is natural: the exponent is a log resistivity, and its reciprocal is the
    // conductivity.
    m[i - 1] = 1.0 / std::exp(v);
  }
  return m;
}

void expect_close(const std::vector<double>& a, const std::vector<double>& b, double rel,
                  const std::string& what) {
  ASSERT_EQ(a.size(), b.size()) << what;
  double scale = 0.0;
  // Tolerances scale with the largest magnitude in b. With a largest value of 2 and rel = 1e-12,
  // every entry may differ by up to 2e-12.
  for (double x : b) scale = std::max(scale, std::abs(x));
  for (std::size_t i = 0; i < a.size(); ++i)
    EXPECT_NEAR(a[i], b[i], rel * scale) << what << " " << i;
}

// ---------------------------------------------------------------------------
// Linearised data
// ---------------------------------------------------------------------------

struct Dhat_case {
  bool pcinv, pciplus, at_prior;
  double pattern_sign;
  friend void PrintTo(const Dhat_case& c, std::ostream* os) {
    *os << "pcinv " << c.pcinv << " pciplus " << c.pciplus << " at_prior " << c.at_prior;
  }
};

class Dhat : public testing::TestWithParam<Dhat_case> {};

TEST_P(Dhat, DataMisfitPlusPatternPlusTheModelStepSeenByEachDatum) {
  const Dhat_case& c = GetParam();
  std::mt19937 rng(7);
  const int ncell = 5, nodata = 4;
  occam::Occam_data o;
  o.logd = random_vector(nodata, -1, 1, rng);
  const std::vector<double> logr = random_vector(nodata, -1, 1, rng);
  o.loge = random_vector(nodata, 0.1, 0.5, rng);
  o.logrho0 = random_vector(ncell, 2, 5, rng);
  const std::vector<double> logrho = c.at_prior ? o.logrho0 : random_vector(ncell, 2, 5, rng);
  const Dmatrix jkt = random_matrix(ncell, nodata, -1, 1, rng);
  const std::vector<double> d_hat =
      dhat_dcr2d::cal_dhat_dcr2d(o, logr, logrho, jkt, c.pcinv, c.pciplus);
  ASSERT_EQ(d_hat.size(), static_cast<std::size_t>(nodata));
  for (int j = 1; j <= nodata; ++j) {
    double q = 0.0;
    // q is column j of (logrho - logrho0)^T J^T; jkt has one row per cell and one column per
    // datum.
    for (int i = 1; i <= ncell; ++i) q += (logrho[i - 1] - o.logrho0[i - 1]) * jkt(i, j);
    if (c.at_prior) EXPECT_EQ(q, 0.0);
    // pattern_sign is 0 without pcinv. With pcinv it is +1 when pciplus is set and -1 otherwise.
    const double expected = o.logd[j - 1] - logr[j - 1] + c.pattern_sign * o.loge[j - 1] + q;
    EXPECT_NEAR(d_hat[j - 1], expected, 1e-14) << "datum " << j;
  }
}

// Both non-pcinv flag settings give the same result, and the last case checks pcinv together with
// a model at the prior.
INSTANTIATE_TEST_SUITE_P(Table, Dhat,
                         testing::Values(Dhat_case{false, true, false, 0.0},
                                         Dhat_case{false, false, true, 0.0},
                                         Dhat_case{true, true, false, 1.0},
                                         Dhat_case{true, false, false, -1.0},
                                         Dhat_case{true, true, true, 1.0}));

// ---------------------------------------------------------------------------
// Trial model
// ---------------------------------------------------------------------------

// A well-posed problem: G symmetric with eigenvalues in [1, 1 + n/3], so
// nothing is truncated, and a model step that stays inside the bounds.
struct Problem {
  std::vector<double> cd, d_hat, logrho0;
  Dmatrix gramman, cmjkt;
  // cd, d_hat and logrho0 travel in Update_input; G and Cm J^T are passed to the update functions
  // separately.
  update::Update_input input() const { return {cd, d_hat, logrho0}; }
};

Problem well_posed(int nodata, int ncell, std::mt19937& rng) {
  Problem p;
  const Dmatrix b = random_matrix(nodata, nodata, -1, 1, rng);
  p.gramman.assign(nodata, nodata);
  for (int i = 1; i <= nodata; ++i)
    for (int j = 1; j <= nodata; ++j) {
      double s = i == j ? 1.0 : 0.0;
      // G = I + B B^T / 3 has every eigenvalue at least 1, since B B^T is positive semidefinite.
      for (int k = 1; k <= nodata; ++k) s += b(i, k) * b(j, k) / 3.0;
      p.gramman(i, j) = s;
    }
  // When nodata is 1, this lands on the diagonal at (1,1).
  p.gramman(1, nodata) += 0.01;  // as computed, the Gram matrix need not be symmetric
  // Small entries in Cm J^T keep m0 + Cm J^T beta close to logrho0, which lies in [3, 5].
  p.cmjkt = random_matrix(ncell, nodata, -0.3, 0.3, rng);
  p.cd = random_vector(nodata, 0.5, 1.5, rng);
  p.d_hat = random_vector(nodata, -0.5, 0.5, rng);
  p.logrho0 = random_vector(ncell, 3, 5, rng);
  return p;
}

struct Solve_case {
  int nodata;
  double lambda;
  friend void PrintTo(const Solve_case& c, std::ostream* os) {
    *os << "n " << c.nodata << " lambda " << c.lambda;
  }
};

class ModelUpdateSolve : public testing::TestWithParam<Solve_case> {};

// Surveys of five data or fewer are included: the decomposition must get the
// workspace it asks for, or every trial of such a survey fails.
TEST_P(ModelUpdateSolve, BothVariantsSolveTheRegularisedNormalEquations) {
  const Solve_case& c = GetParam();
  std::mt19937 rng(100 + c.nodata);
  const int ncell = 7;
  Problem p = well_posed(c.nodata, ncell, rng);

  Dmatrix a = p.gramman;
  // With lambda = -10, the regularisation adds only about 1e-10 * cd, and G alone stays well
  // conditioned.
  for (int i = 1; i <= c.nodata; ++i) a(i, i) += std::pow(10.0, c.lambda) * p.cd[i - 1];
  const std::vector<double> beta = dense_solve(a, p.d_hat);
  const std::vector<double> expected = conductivities(p.cmjkt, beta, p.logrho0);

  update::Update_workspace svd_ws;
  testing::internal::CaptureStdout();
  const auto mm = update::cal_doccam_svd_reusing_dcr2d(svd_ws, p.input(), p.gramman, p.cmjkt,
                                                       c.lambda, c.nodata);
  // A successful solve must print nothing; the failure test below checks the text printed on
  // failure.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  ASSERT_TRUE(mm.has_value());
  // betak is the coefficient vector beta that the call leaves in the workspace.
  expect_close(svd_ws.betak, beta, 1e-11, "SVD betak");
  expect_close(*mm, expected, 1e-12, "SVD model");

  update::Update_workspace lu_ws;
  const auto lu =
      update::cal_doccam_dcr2d(lu_ws, p.input(), p.gramman, p.cmjkt, c.lambda, c.nodata);
  ASSERT_TRUE(lu.has_value());
  expect_close(lu_ws.betak, beta, 1e-11, "LU betak");
  // The LU result is compared with the SVD model rather than the reference, so both variants must
  // agree to 1e-12.
  expect_close(*lu, *mm, 1e-12, "LU against SVD model");
}

INSTANTIATE_TEST_SUITE_P(Table, ModelUpdateSolve,
                         testing::Values(Solve_case{1, 0.3}, Solve_case{2, 2.0},
                                         Solve_case{3, -10.0}, Solve_case{4, -1.0},
                                         Solve_case{5, 0.3}, Solve_case{6, 2.0},
                                         Solve_case{9, -10.0}));

struct Truncation_case {
  const char* name;
  std::vector<double> s;  // singular values, descending
  int kept;               // how many of them the solution uses
  friend void PrintTo(const Truncation_case& c, std::ostream* os) { *os << c.name; }
};

class ModelUpdateTruncation : public testing::TestWithParam<Truncation_case> {};

TEST_P(ModelUpdateTruncation, OnlySingularValuesPastBothThresholdsContribute) {
  const Truncation_case& c = GetParam();
  const int n = static_cast<int>(c.s.size()), ncell = 3;
  std::mt19937 rng(41 + n);
  const Dmatrix u = random_orthogonal(n, rng), v = random_orthogonal(n, rng);
  Problem p;
  p.gramman.assign(n, n);
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j)
      for (int k = 1; k <= n; ++k) p.gramman(i, j) += u(i, k) * c.s[k - 1] * v(j, k);
  // 10^0 times a zero cd adds nothing, so the matrix decomposed is U diag(s) V^T.
  p.cd.assign(n, 0.0);  // the matrix decomposed is G itself
  p.d_hat = random_vector(n, -1, 1, rng);
  p.logrho0.assign(ncell, 4.0);
  // Cm J^T is zero, so the model equals the prior; only betak carries information here.
  p.cmjkt.assign(ncell, n);

  std::vector<double> beta(n, 0.0);
  for (int k = 1; k <= c.kept; ++k) {
    double t = 0.0;
    for (int i = 1; i <= n; ++i) t += u(i, k) * p.d_hat[i - 1];
    // Truncated pseudo-inverse: the sum over the kept k of v_k (u_k^T d_hat) / s_k.
    for (int i = 1; i <= n; ++i) beta[i - 1] += v(i, k) * t / c.s[k - 1];
  }
  update::Update_workspace ws;
  update::cal_doccam_svd_reusing_dcr2d(ws, p.input(), p.gramman, p.cmjkt, 0.0, n);
  // The tolerance is looser because dividing by values as small as 1e-7 magnifies rounding in the
  // decomposition.
  expect_close(ws.betak, beta, 1e-7, c.name);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ModelUpdateTruncation,
    testing::Values(
        // n = 3: the relative test applies from the first value on.
        Truncation_case{"three_keep_first", {1.0, 5e-4, 2e-4}, 1},
        // n = 8: the first two values are cut only below 1e-12.
        Truncation_case{
            "eight_tiny_second_kept", {1.0, 1e-6, 1e-7, 1e-8, 1e-9, 1e-9, 1e-10, 1e-10}, 2},
        Truncation_case{"eight_second_below_absolute_floor",
                        {1.0, 5e-13, 1e-13, 1e-13, 1e-14, 1e-14, 1e-14, 1e-14},
                        1},
        Truncation_case{
            "eight_last_below_relative_floor", {2.0, 1.0, 0.5, 0.2, 0.1, 0.05, 0.01, 0.0019}, 7},
        Truncation_case{"eight_all_kept", {2.0, 1.0, 0.5, 0.2, 0.1, 0.05, 0.01, 0.0021}, 8}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ModelUpdate, TrialModelIsBoundedInLogResistivity) {
  const int n = 3;
  Problem p;
  p.gramman.assign(n, n);
  for (int i = 1; i <= n; ++i) p.gramman(i, i) = 1.0;
  p.cd.assign(n, 0.0);
  p.d_hat = {1.0, 0.0, 0.0};  // beta = (1, 0, 0)
  p.logrho0.assign(4, 4.0);
  p.cmjkt.assign(4, n);
  // Cell 1 moves to 4 + 1000 and cell 2 to 4 - 1000, both far beyond the bounds. Cell 3 stays at
  // 4, and cell 4 becomes 4 + 0.5.
  p.cmjkt(1, 1) = 1e3, p.cmjkt(2, 1) = -1e3, p.cmjkt(4, 1) = 0.5;
  update::Update_workspace ws;
  // The non-reusing SVD variant and the LU variant must apply the same bounds.
  for (const auto& trial : {update::cal_doccam_svd_dcr2d(p.input(), p.gramman, p.cmjkt, 0.0, n),
                            update::cal_doccam_dcr2d(ws, p.input(), p.gramman, p.cmjkt, 0.0, n)}) {
    ASSERT_TRUE(trial.has_value());
    const std::vector<double>& mm = *trial;
    ASSERT_EQ(mm.size(), 4u);
    // The log resistivity is clamped to 13.8 above and -1.2 below. Exact equality shows the bound
    // value itself is used.
    EXPECT_EQ(mm[0], 1.0 / std::exp(13.8));
    EXPECT_EQ(mm[1], 1.0 / std::exp(-1.2));
    EXPECT_NEAR(mm[2], 1.0 / std::exp(4.0), 1e-15);
    EXPECT_NEAR(mm[3], 1.0 / std::exp(4.5), 1e-15);
  }
}

TEST(ModelUpdate, FailedDecompositionGivesTheMessageAndNoModel) {
  std::mt19937 rng(9);
  Problem p = well_posed(6, 4, rng);
  update::Update_workspace ws;
  ASSERT_TRUE(
      update::cal_doccam_svd_reusing_dcr2d(ws, p.input(), p.gramman, p.cmjkt, 0.0, 6).has_value());
  // The result of the successful solve is kept, to check that a failed solve leaves ws.betak as it
  // was.
  const std::vector<double> betak = ws.betak;

  Dmatrix broken = p.gramman;
  // A single NaN is enough to make the decomposition report failure.
  broken(2, 3) = std::nan("");
  testing::internal::CaptureStdout();
  const auto failed = update::cal_doccam_svd_reusing_dcr2d(ws, p.input(), broken, p.cmjkt, 0.0, 6);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), " Error Occuring at SVD\n");
  EXPECT_FALSE(failed.has_value());
  EXPECT_EQ(ws.betak, betak);

  Dmatrix singular(6, 6);
  // With cd zero and lambda 0, the matrix to factor is exactly the zero matrix, so the
  // factorization fails.
  p.cd.assign(6, 0.0);
  testing::internal::CaptureStdout();
  const auto failed_lu = update::cal_doccam_dcr2d(ws, p.input(), singular, p.cmjkt, 0.0, 6);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), " Error Occuring at Factorization\n");
  EXPECT_FALSE(failed_lu.has_value());
}

TEST(ModelUpdate, MismatchedLengthsEndTheJob) {
  std::mt19937 rng(4);
  Problem p = well_posed(3, 4, rng);
  // A length mismatch throws Error rather than returning no model, unlike a failed decomposition.
  p.logrho0.resize(3);  // a prior of three cells for Cm J^T of four
  update::Update_workspace ws;
  EXPECT_THROW(update::cal_doccam_svd_dcr2d(p.input(), p.gramman, p.cmjkt, 0.0, 3), Error);
  EXPECT_THROW(update::cal_doccam_dcr2d(ws, p.input(), p.gramman, p.cmjkt, 0.0, 3), Error);
  occam::Occam_data o;
  o.logd.assign(3, 0.0), o.logrho0.assign(4, 0.0);
  const std::vector<double> logr(3, 0.0), logrho(4, 0.0);
  // jkt has five rows for a model of four cells.
  EXPECT_THROW(dhat_dcr2d::cal_dhat_dcr2d(o, logr, logrho, Dmatrix(5, 3), false, false), Error);
}

}  // namespace
