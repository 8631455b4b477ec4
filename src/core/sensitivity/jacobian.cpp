/*
 * Fills the sensitivity state through sen_lapack_dcr2d, passing false for a full computation and
 * true for an update. Both then record the logs of the responses and cell resistivities used,
 * which are the reference point of the next update. full must therefore run before any update, on
 * the same survey and cells.
 */
#include "core/sensitivity/jacobian.hpp"

#include <cmath>
#include <cstddef>

#include "core/sensitivity/sen_lapack_dcr2d.hpp"

namespace varnel::jacobian {

void Jacobian::full(forward_solver::Forward_solver& solver,
                    const dataio_dcr2d::Main_data_dcr2d& survey,
                    const fwd_dcr2d::Response& response, const dcr2dphy::Model_inv_dcr2d& model) {
  sen_lapack_dcr2d::compute_sensitivity_lapack_dcr2d(survey, response, model, false, sen_,
                                                     solver.env());
  remember(response, model);
}

void Jacobian::update(forward_solver::Forward_solver& solver,
                      const dataio_dcr2d::Main_data_dcr2d& survey,
                      const fwd_dcr2d::Response& response, const dcr2dphy::Model_inv_dcr2d& model) {
  sen_lapack_dcr2d::compute_sensitivity_lapack_dcr2d(survey, response, model, true, sen_,
                                                     solver.env());
  remember(response, model);
}

// The next update starts from here.
void Jacobian::remember(const fwd_dcr2d::Response& response,
                        const dcr2dphy::Model_inv_dcr2d& model) {
  // These are natural logs to match the log-log Jacobian, so every response value and resistivity
  // must be positive, or the stored entry becomes NaN or minus infinity.
  sen_.logr_i.assign(response.val.size(), 0.0);
  for (std::size_t k = 0; k < response.val.size(); ++k) sen_.logr_i[k] = std::log(response.val[k]);
  std::vector<double> res;
  model.get_res_inv(res);
  sen_.logrho_i.assign(res.size(), 0.0);
  for (std::size_t c = 0; c < res.size(); ++c) sen_.logrho_i[c] = std::log(res[c]);
}

}  // namespace varnel::jacobian
