// The iterative model update: one Krylov basis of diag(cd)^-1 G serves the
// system (G + mu diag(cd)) beta = d_hat of every multiplier mu. On a small
// unsymmetric G (the Gram matrix of the inversion is not symmetric) a
// complete basis reproduces the dense solution for every mu, a basis stopped
// early reports its true residual, and a space with no new direction ends
// the process at the exact solution.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <span>
#include <vector>

#include "core/error.hpp"
#include "core/inversion/krylov_update_dcr2d.hpp"
#include "core/numerics/array2.hpp"
#include "core/numerics/linalg/lapack.hpp"

namespace {

using namespace varnel;
namespace kry = krylov_update_dcr2d;

// G = B S B^T with S an unsymmetric smoothing of positive entries: like
// J Cm J^T, positive on the diagonal and far from symmetric.
struct Problem {
  int n;
  Dmatrix g;
  std::vector<double> cd, d_hat;

  explicit Problem(int n_, unsigned seed = 5) : n(n_), g(n_, n_), cd(n_), d_hat(n_) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0), pos(0.5, 2.0);
    const int c = 2 * n;
    Dmatrix b(n, c), s(c, c);
    for (int j = 1; j <= c; ++j)
      for (int i = 1; i <= n; ++i) b(i, j) = u(rng);
    for (int j = 1; j <= c; ++j)
      for (int i = 1; i <= c; ++i) s(i, j) = std::exp(-std::abs(i - j) / (i < j ? 2.0 : 5.0));
    for (int i = 1; i <= n; ++i)
      for (int j = 1; j <= n; ++j) {
        double sum = 0.0;
        for (int p = 1; p <= c; ++p)
          for (int q = 1; q <= c; ++q) sum += b(i, p) * s(p, q) * b(j, q);
        g(i, j) = sum;
      }
    for (int i = 0; i < n; ++i) cd[i] = pos(rng), d_hat[i] = u(rng);
  }

  kry::Gram_product product() const {
    return [this](std::span<const double> v, std::span<double> out) {
      for (int i = 1; i <= n; ++i) {
        double sum = 0.0;
        for (int j = 1; j <= n; ++j) sum += g(i, j) * v[j - 1];
        out[i - 1] = sum;
      }
    };
  }

  // (G + mu diag(cd))^-1 d_hat by LU.
  std::vector<double> dense(double mu) const {
    Dmatrix a = g;
    for (int i = 1; i <= n; ++i) a(i, i) += mu * cd[i - 1];
    std::vector<double> x = d_hat;
    std::vector<int> ipiv(n);
    int info = 0;
    const int nrhs = 1;
    dgetrf_(&n, &n, a.data(), &n, ipiv.data(), &info);
    EXPECT_EQ(info, 0);
    dgetrs_("N", &n, &nrhs, a.data(), &n, ipiv.data(), x.data(), &n, &info, 1);
    return x;
  }

  // |diag(cd)^-1 (d_hat - (G + mu diag(cd)) x)| / |diag(cd)^-1 d_hat|.
  double residual(const std::vector<double>& x, double mu) const {
    double r2 = 0.0, b2 = 0.0;
    for (int i = 1; i <= n; ++i) {
      double gx = mu * cd[i - 1] * x[i - 1];
      for (int j = 1; j <= n; ++j) gx += g(i, j) * x[j - 1];
      r2 += std::pow((d_hat[i - 1] - gx) / cd[i - 1], 2);
      b2 += std::pow(d_hat[i - 1] / cd[i - 1], 2);
    }
    return std::sqrt(r2 / b2);
  }
};

double relative_difference(const std::vector<double>& a, const std::vector<double>& b) {
  double d2 = 0.0, b2 = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) d2 += std::pow(a[i] - b[i], 2), b2 += b[i] * b[i];
  return std::sqrt(d2 / b2);
}

TEST(KrylovUpdate, CompleteBasisGivesTheDenseSolutionOfEveryMultiplier) {
  const Problem p(40);
  double asymmetry = 0.0, size = 0.0;
  for (int i = 1; i <= p.n; ++i)
    for (int j = 1; j <= p.n; ++j)
      asymmetry = std::max(asymmetry, std::abs(p.g(i, j) - p.g(j, i))),
      size = std::max(size, std::abs(p.g(i, j)));
  ASSERT_GT(asymmetry, 0.1 * size) << "the case needs an unsymmetric G";
  kry::Stop_rule rule;
  rule.relative_residual = 1e-14;
  rule.max_vectors = p.n;
  const kry::Krylov_basis basis = kry::build_basis(p.product(), p.cd, p.d_hat, rule);
  EXPECT_EQ(basis.m, p.n);
  for (const double mu : {1e-2, 1.0, 30.0, 1e4}) {
    SCOPED_TRACE(mu);
    const std::vector<double> beta = kry::solve_shifted(basis, mu);
    ASSERT_EQ(beta.size(), static_cast<std::size_t>(p.n));
    EXPECT_LT(relative_difference(beta, p.dense(mu)), 1e-9);
    EXPECT_LT(kry::shifted_residual(basis, mu), 1e-10);
  }
}

TEST(KrylovUpdate, EarlyStopReportsItsTrueResidual) {
  const Problem p(60, 11);
  kry::Stop_rule rule;
  rule.relative_residual = 1e-3;
  rule.smallest_mu = 0.5;
  const kry::Krylov_basis basis = kry::build_basis(p.product(), p.cd, p.d_hat, rule);
  ASSERT_GT(basis.m, 1);
  ASSERT_LT(basis.m, p.n) << "the case needs a basis stopped before it is complete";
  EXPECT_LE(basis.residual, 1e-3);
  // The shift is the multiplier unless the truncation level of |A| is larger.
  EXPECT_GE(basis.shift, rule.smallest_mu);
  // The residual reported and that of the vector itself agree.
  const std::vector<double> beta = kry::solve_shifted(basis, basis.shift);
  EXPECT_NEAR(p.residual(beta, basis.shift), basis.residual, 1e-9);
  // A larger multiplier is solved at least as well on the same basis.
  const std::vector<double> stiff = kry::solve_shifted(basis, 50.0);
  EXPECT_LT(p.residual(stiff, 50.0), basis.residual);
  EXPECT_LT(relative_difference(stiff, p.dense(50.0)), 1e-3);
}

TEST(KrylovUpdate, InvariantSpaceEndsTheProcessAtTheSolution) {
  // G = 3 I: b itself spans an invariant space.
  const int n = 8;
  const std::vector<double> cd(n, 2.0), d_hat = {1, -2, 3, 0.5, 0, 1, 2, -1};
  const kry::Gram_product g = [](std::span<const double> v, std::span<double> out) {
    for (std::size_t i = 0; i < v.size(); ++i) out[i] = 3.0 * v[i];
  };
  const kry::Krylov_basis basis = kry::build_basis(g, cd, d_hat, {});
  EXPECT_EQ(basis.m, 1);
  const std::vector<double> beta = kry::solve_shifted(basis, 0.5);
  for (int i = 0; i < n; ++i) EXPECT_NEAR(beta[i], d_hat[i] / (3.0 + 0.5 * 2.0), 1e-14);
}

TEST(KrylovUpdate, ZeroDataGiveAZeroStepAndMismatchedLengthsEndTheJob) {
  const std::vector<double> cd(5, 1.0), zero(5, 0.0);
  const kry::Gram_product g = [](std::span<const double> v, std::span<double> out) {
    for (std::size_t i = 0; i < v.size(); ++i) out[i] = v[i];
  };
  const kry::Krylov_basis basis = kry::build_basis(g, cd, zero, {});
  EXPECT_EQ(basis.m, 0);
  EXPECT_EQ(kry::solve_shifted(basis, 1.0), zero);
  EXPECT_THROW(kry::build_basis(g, std::vector<double>(4, 1.0), zero, {}), Error);
}

// A NaN in the data or in a product gives no step for any multiplier: the
// search counts each trial as failed, as it does when the exact route's
// decomposition rejects a matrix.
TEST(KrylovUpdate, ValuesThatAreNotFiniteGiveNoStep) {
  const std::vector<double> cd(4, 1.0), d_hat = {1.0, 2.0, -1.0, 0.5};
  const kry::Gram_product identity = [](std::span<const double> v, std::span<double> out) {
    std::copy(v.begin(), v.end(), out.begin());
  };
  const kry::Gram_product broken = [](std::span<const double>, std::span<double> out) {
    std::fill(out.begin(), out.end(), std::nan(""));
  };
  std::vector<double> with_nan = d_hat;
  with_nan[2] = std::nan("");
  for (const kry::Krylov_basis& basis :
       {kry::build_basis(identity, cd, with_nan, {}), kry::build_basis(broken, cd, d_hat, {})}) {
    EXPECT_FALSE(basis.usable);
    EXPECT_TRUE(kry::solve_shifted(basis, 1.0).empty());
  }
}

}  // namespace
