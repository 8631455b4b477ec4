/*
 * Builds the linearised data vector of an Occam iteration. It checks every input against the row
 * and column counts of jkt, forms the model change from the prior, and projects that change onto
 * each datum with one BLAS product. It then adds the result to the data residual logd - logr,
 * together with the optional pattern term.
 */
#include "core/inversion/dhat_dcr2d.hpp"

#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/numerics/linalg/lapack.hpp"

namespace varnel::dhat_dcr2d {

namespace {

void check_length(const std::vector<double>& v, std::size_t n, const char* name) {
  if (v.size() != n)
    fail(std::string("array bound mismatch in the linearised data: ") + name + " holds " +
         std::to_string(v.size()) + " values, " + std::to_string(n) + " are needed");
}

}  // namespace

std::vector<double> cal_dhat_dcr2d(const occam::Occam_data& data, const std::vector<double>& logr,
                                   const std::vector<double>& logrho, const Dmatrix& jkt,
                                   bool pcinv, bool pciplus) {
  const int c = jkt.rows(), nodata = jkt.cols();
  const std::size_t n = static_cast<std::size_t>(nodata);
  check_length(data.logd, n, "logd");
  check_length(logr, n, "logr");
  if (pcinv) check_length(data.loge, n, "loge");
  check_length(logrho, static_cast<std::size_t>(c), "logrho");
  check_length(data.logrho0, static_cast<std::size_t>(c), "logrho0");

  // q = (logrho - logrho0)^T jkt: the change from the prior seen by each datum.
  std::vector<double> delta(static_cast<std::size_t>(c)), q(n, 0.0);
  for (int i = 0; i < c; ++i) delta[i] = logrho[i] - data.logrho0[i];
  // With no cells or no data, q stays zero and the call is skipped, since a leading dimension c of
  // 0 is not accepted by BLAS.
  if (c > 0 && nodata > 0) {
    const int nd = nodata, inc = 1;
    const double one = 1.0, zero = 0.0;
    dgemv_("T", &c, &nd, &one, jkt.data(), &c, delta.data(), &inc, &zero, q.data(), &inc, 1);
  }
  std::vector<double> d_hat(n);
  for (std::size_t j = 0; j < n; ++j) {
    // With pcinv and loge[j] = 0.1, p is 0.1 under pciplus and -0.1 otherwise.
    const double p = !pcinv ? 0.0 : (pciplus ? data.loge[j] : -data.loge[j]);
    d_hat[j] = data.logd[j] - logr[j] + p + q[j];
  }
  return d_hat;
}

}  // namespace varnel::dhat_dcr2d
