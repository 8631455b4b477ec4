// The forward solver of a job: it owns the solver's state (the unknown of
// every electrode and the unit sources, the finite-difference coefficients
// and wavenumbers of the last model solved) and turns a model into the
// response of the survey's measurements. The response carries the potentials
// it came from, so nothing here records which model was solved last.
#pragma once

#include <cstdint>

#include "core/forward/fwd_dcr2d.hpp"
#include "core/model/dcr2dphy_model.hpp"
#include "core/solver_choice.hpp"
#include "core/survey/dataio_dcr2d.hpp"
#include "core/survey/txrx_info_dcr2d.hpp"

namespace varnel::forward_solver {

using fwd_dcr2d::Response;

class Forward_solver {
 public:
  // txrx: the electrode dictionaries of the survey, which outlive the solver.
  Forward_solver(Approx approx, const txrx_info_dcr2d::Txrx_info_state& txrx,
                 int32_t output_level = 0);
  Forward_solver(const Forward_solver&) = delete;
  Forward_solver& operator=(const Forward_solver&) = delete;

  // The response of model for every measurement of survey.
  Response solve(const dataio_dcr2d::Main_data_dcr2d& survey,
                 const dcr2dphy::Model_inv_dcr2d& model);

  Approx approx() const { return fwd_.approx; }
  void set_approx(Approx a) { fwd_.approx = a; }
  Accuracy accuracy() const { return fwd_.accuracy; }
  void set_accuracy(Accuracy a) { fwd_.accuracy = a; }
  const fwd_dcr2d::Fwd_state& sources() const { return fwd_; }
  // The coefficient state, which the sensitivity builds its derivatives in.
  dcr2dphy::Dcr2dphy_state& coefficients() { return phy_; }
  fwd_dcr2d::Fwd_env env() { return {&fwd_, &phy_, txrx_, output_level_}; }
  // Releases the coefficient arrays (the end of a job).
  void release();

 private:
  fwd_dcr2d::Fwd_state fwd_;
  dcr2dphy::Dcr2dphy_state phy_;
  const txrx_info_dcr2d::Txrx_info_state* txrx_;
  int32_t output_level_;
};

}  // namespace varnel::forward_solver
