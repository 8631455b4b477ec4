// The iterative model update: the data-space system
// (G + mu diag(cd)) beta = d_hat of every trial multiplier mu, solved without
// forming G = J Cm J^T, on one Krylov basis per iteration.
//
// Scaled by diag(cd)^-1 the system is (A + mu I) beta = b with
// A = diag(cd)^-1 G and b = diag(cd)^-1 d_hat. A Krylov space of A is one of
// A + mu I for every mu, so the Arnoldi process runs once per iteration and
// each trial is a small least-squares problem on its Hessenberg matrix
// (minimal residual, as GMRES would find it for that mu). G is not
// symmetric, so the basis is built by Arnoldi, not by Lanczos.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "core/inversion/cmjkt_lapack_dcr2d.hpp"
#include "core/numerics/array2.hpp"

namespace varnel::krylov_update_dcr2d {

// out = G v for a data vector v.
using Gram_product = std::function<void(std::span<const double> v, std::span<double> out)>;

// When the basis is complete: the minimal residual of the system with the
// stop shift, relative to |b|, is below relative_residual. The stop shift is
// the larger of the search's smallest multiplier and truncation x |A| (|A|
// estimated by the largest |A v| met): the truncated decomposition of the
// exact update cuts, beyond its first quarter, the singular values below
// 0.001 of the largest, so the systems it solves in full are those shifted
// about that far. Every trial at the stop shift or above is solved at least
// as closely; a trial below it is not (its residual is logged), where the
// exact route keeps the first quarter of the singular values in full.
struct Stop_rule {
  double relative_residual = 1.0e-5;
  double truncation = 1.0e-3;
  double smallest_mu = 0.0;  // 10^(smallest multiplier of the search)
  int32_t max_vectors = 400;
};

struct Krylov_basis {
  int32_t n = 0;          // data
  int32_t m = 0;          // Arnoldi steps taken
  int32_t ldh = 0;        // leading dimension of h
  std::vector<double> v;  // n x (ldh) columns, the first m + 1 orthonormal
  std::vector<double> h;  // ldh x (ldh - 1): the (m + 1) x m upper Hessenberg in its corner
  double beta = 0.0;      // |b|
  // False when b or a product of A was not finite: every trial then fails.
  bool usable = true;
  double residual = 0.0;  // relative residual reached for the smallest shift
  double shift = 0.0;     // that shift
};

// Runs the Arnoldi process on A = diag(cd)^-1 G from b = diag(cd)^-1 d_hat
// until the rule is met, A has no new direction, or max_vectors.
Krylov_basis build_basis(const Gram_product& g, const std::vector<double>& cd,
                         const std::vector<double>& d_hat, const Stop_rule& rule);

// beta of the multiplier mu: the vector of the basis that minimises
// |b - (A + mu I) beta|. Empty when the basis is not usable or the small
// problem is singular.
std::vector<double> solve_shifted(const Krylov_basis& basis, double mu);

// |b - (A + mu I) beta| / |b| of the basis's solution for mu, from the small
// problem alone.
double shifted_residual(const Krylov_basis& basis, double mu);

// The product of the inversion's Gram matrix, G v = J (Cm (J^T v)), with J^T
// cells x data; jkt and cm must outlive the returned function.
Gram_product gram_product(const Dmatrix& jkt, const cmjkt_lapack_dcr2d::Covariance_operator& cm);

// The trial model of multiplier 10^lambda: logrho0 + Cm J^T beta, bounded as
// the exact update bounds it, as cell conductivities; nothing when the basis
// gives no beta.
std::optional<std::vector<double>> trial_conductivities(
    const Krylov_basis& basis, const Dmatrix& jkt,
    const cmjkt_lapack_dcr2d::Covariance_operator& cm, const std::vector<double>& logrho0,
    double lambda);

}  // namespace varnel::krylov_update_dcr2d
