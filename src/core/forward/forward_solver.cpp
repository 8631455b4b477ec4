/*
 * Joins the solver's two states to the forward computation: solve passes them, with the electrode
 * dictionaries and the output level, through env() to dcr2dfwd_lapack, and release empties the
 * coefficient arrays.
 */
#include "core/forward/forward_solver.hpp"

#include "core/forward/dcr2dphy_coef.hpp"

namespace varnel::forward_solver {

Forward_solver::Forward_solver(Approx approx, const txrx_info_dcr2d::Txrx_info_state& txrx,
                               int32_t output_level)
    : txrx_(&txrx), output_level_(output_level) {
  fwd_.approx = approx;
}

Response Forward_solver::solve(const dataio_dcr2d::Main_data_dcr2d& survey,
                               const dcr2dphy::Model_inv_dcr2d& model) {
  return fwd_dcr2d::dcr2dfwd_lapack(survey, model, env());
}

void Forward_solver::release() { dcr2dphy::cleanup_physics_dcr2d(phy_); }

}  // namespace varnel::forward_solver
