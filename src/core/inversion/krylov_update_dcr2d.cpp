#include "core/inversion/krylov_update_dcr2d.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "core/cancel.hpp"
#include "core/error.hpp"
#include "core/inversion/cal_model_update_lapack_dcr2d.hpp"
#include "core/numerics/linalg/parallel_dense.hpp"

namespace varnel::krylov_update_dcr2d {

namespace {

// A plane rotation that zeroes b in (a, b).
struct Rotation {
  double c = 1.0, s = 0.0;
  static Rotation zeroing(double a, double b) {
    const double r = std::hypot(a, b);
    if (r == 0.0) return {};
    return {a / r, b / r};
  }
  void apply(double& x, double& y) const {
    const double t = c * x + s * y;
    y = -s * x + c * y;
    x = t;
  }
};

// The least-squares problem min |beta e1 - (H + mu I) y| of an (m + 1) x m
// Hessenberg matrix, reduced by rotations column by column: R y = g.
struct Shifted_problem {
  int32_t m = 0;
  std::vector<double> r;  // m x m upper triangle, column-major
  std::vector<double> g;  // m + 1; |g[m]| is the residual

  Shifted_problem(const Krylov_basis& k, double mu) : m(k.m), r(squared(k.m)), g(k.m + 1, 0.0) {
    g[0] = k.beta;
    std::vector<Rotation> rot(static_cast<std::size_t>(m));
    std::vector<double> col(static_cast<std::size_t>(m) + 1);
    for (int32_t j = 0; j < m; ++j) {
      for (int32_t i = 0; i <= j + 1; ++i) col[i] = k.h[static_cast<std::size_t>(j) * k.ldh + i];
      col[j] += mu;
      for (int32_t i = 0; i < j; ++i) rot[i].apply(col[i], col[i + 1]);
      rot[j] = Rotation::zeroing(col[j], col[j + 1]);
      rot[j].apply(col[j], col[j + 1]);
      rot[j].apply(g[j], g[j + 1]);
      for (int32_t i = 0; i <= j; ++i) r[static_cast<std::size_t>(j) * m + i] = col[i];
    }
  }

  static std::size_t squared(int32_t m) { return static_cast<std::size_t>(m) * m; }

  // y = R^-1 g[0 .. m - 1]; false when R is singular.
  bool solve(std::vector<double>& y) const {
    y.assign(g.begin(), g.begin() + m);
    for (int32_t i = m - 1; i >= 0; --i) {
      const double d = r[static_cast<std::size_t>(i) * m + i];
      if (d == 0.0 || !std::isfinite(d)) return false;
      y[i] /= d;
      for (int32_t q = 0; q < i; ++q) y[q] -= r[static_cast<std::size_t>(i) * m + q] * y[i];
    }
    return true;
  }
};

double norm(std::span<const double> x) {
  double sum = 0.0;
  for (const double v : x) sum += v * v;
  return std::sqrt(sum);
}

// w -= V c with c = V^T w, twice (classical Gram-Schmidt with one
// reorthogonalisation); h accumulates the coefficients. The products are
// split into fixed blocks, so the basis does not depend on the thread count.
void orthogonalise(const double* v, int n, int k, double* w, double* h, std::vector<double>& c,
                   std::vector<double>& vc) {
  c.resize(static_cast<std::size_t>(k));
  vc.resize(static_cast<std::size_t>(n));
  std::fill(h, h + k, 0.0);
  for (int pass = 0; pass < 2; ++pass) {
    parallel_dense::gemv_t(n, k, v, n, w, c.data());
    parallel_dense::gemv_n(n, k, v, n, c.data(), 1, vc.data());
    for (int i = 0; i < n; ++i) w[i] -= vc[static_cast<std::size_t>(i)];
    for (int i = 0; i < k; ++i) h[i] += c[static_cast<std::size_t>(i)];
  }
}

}  // namespace

Krylov_basis build_basis(const Gram_product& g, const std::vector<double>& cd,
                         const std::vector<double>& d_hat, const Stop_rule& rule) {
  Krylov_basis k;
  k.n = static_cast<int32_t>(d_hat.size());
  const int n = k.n;
  if (cd.size() != d_hat.size())
    fail("array bound mismatch in the iterative update: cd holds " + std::to_string(cd.size()) +
         " values for " + std::to_string(n) + " data");
  std::vector<double> b(d_hat.size());
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = d_hat[i] / cd[i];
  k.beta = norm(b);
  k.usable = std::isfinite(k.beta);
  if (!k.usable) k.residual = std::nan("");
  if (n == 0 || !(k.beta > 0.0) || !k.usable) return k;
  const int32_t mmax = std::max(1, std::min(rule.max_vectors, n));
  k.ldh = mmax + 1;
  k.v.assign(static_cast<std::size_t>(n) * (mmax + 1), 0.0);
  k.h.assign(static_cast<std::size_t>(k.ldh) * mmax, 0.0);
  for (int i = 0; i < n; ++i) k.v[i] = b[i] / k.beta;

  std::vector<double> c, vc;
  double largest = 0.0;  // the largest |A v| met: a lower bound of |A|
  k.residual = 1.0;
  for (int32_t j = 0; j < mmax; ++j) {
    cancel::check();  // a large survey spends seconds here
    double* vj = k.v.data() + static_cast<std::size_t>(j) * n;
    double* w = vj + n;
    g(std::span<const double>(vj, static_cast<std::size_t>(n)),
      std::span<double>(w, static_cast<std::size_t>(n)));
    for (int i = 0; i < n; ++i) w[i] /= cd[static_cast<std::size_t>(i)];
    double* h = k.h.data() + static_cast<std::size_t>(j) * k.ldh;
    const double size = norm(std::span<const double>(w, static_cast<std::size_t>(n)));
    largest = std::max(largest, size);
    orthogonalise(k.v.data(), n, j + 1, w, h, c, vc);
    const double next = norm(std::span<const double>(w, static_cast<std::size_t>(n)));
    h[j + 1] = next;
    k.m = j + 1;
    if (!std::isfinite(next)) {
      k.usable = false;
      k.residual = std::nan("");
      return k;
    }
    // The shift grows with the estimate of |A|, so the small problem is
    // solved anew; it costs O(m^2) against the O(n m) of the step.
    k.shift = std::max(rule.smallest_mu, rule.truncation * largest);
    k.residual = shifted_residual(k, k.shift);
    // No new direction: the space holds the solution of every system.
    if (next <= 1.0e-14 * size || k.residual <= rule.relative_residual) break;
    for (int i = 0; i < n; ++i) w[i] /= next;
  }
  return k;
}

std::vector<double> solve_shifted(const Krylov_basis& basis, double mu) {
  const int n = basis.n, m = basis.m;
  if (!basis.usable) return {};
  std::vector<double> out(static_cast<std::size_t>(n), 0.0);
  if (m == 0) return out;
  const Shifted_problem p(basis, mu);
  std::vector<double> y;
  if (!p.solve(y)) return {};
  parallel_dense::gemv_n(n, m, basis.v.data(), n, y.data(), 1, out.data());
  return out;
}

double shifted_residual(const Krylov_basis& basis, double mu) {
  if (basis.m == 0) return basis.beta > 0.0 ? 1.0 : 0.0;
  const Shifted_problem p(basis, mu);
  return std::abs(p.g[static_cast<std::size_t>(basis.m)]) / basis.beta;
}

Gram_product gram_product(const Dmatrix& jkt, const cmjkt_lapack_dcr2d::Covariance_operator& cm) {
  // The products are split into fixed blocks over the threads, so the result
  // does not depend on their count.
  return [&jkt, &cm](std::span<const double> v, std::span<double> out) {
    const int ncell = jkt.rows(), nodata = jkt.cols();
    if (v.size() != static_cast<std::size_t>(nodata) || out.size() != v.size())
      fail("array bound mismatch in the iterative update: a product of " +
           std::to_string(v.size()) + " values for " + std::to_string(nodata) + " data");
    std::fill(out.begin(), out.end(), 0.0);
    if (ncell == 0 || nodata == 0) return;
    std::vector<double> t(static_cast<std::size_t>(ncell), 0.0);
    parallel_dense::gemv_n(ncell, nodata, jkt.data(), ncell, v.data(), 1, t.data());
    cm.apply(t);
    parallel_dense::gemv_t(ncell, nodata, jkt.data(), ncell, t.data(), out.data());
  };
}

std::optional<std::vector<double>> trial_conductivities(
    const Krylov_basis& basis, const Dmatrix& jkt,
    const cmjkt_lapack_dcr2d::Covariance_operator& cm, const std::vector<double>& logrho0,
    double lambda) {
  const std::vector<double> beta = solve_shifted(basis, std::pow(10.0, lambda));
  const int ncell = jkt.rows(), nodata = jkt.cols();
  if (beta.size() != static_cast<std::size_t>(nodata)) return std::nullopt;
  std::vector<double> step(static_cast<std::size_t>(ncell), 0.0);
  if (ncell > 0 && nodata > 0)
    parallel_dense::gemv_n(ncell, nodata, jkt.data(), ncell, beta.data(), 1, step.data());
  cm.apply(step);
  return cal_model_update_lapack_dcr2d::bounded_conductivities(std::move(step), logrho0);
}

}  // namespace varnel::krylov_update_dcr2d
