// The Jacobian of an inversion: d ln(response) / d ln(cell resistivity),
// held transposed (cells x data), with the memory of its rank-one (Broyden)
// update: the model and responses at which it was last computed or updated.
#pragma once

#include <vector>

#include "core/forward/forward_solver.hpp"
#include "core/model/dcr2dphy_model.hpp"
#include "core/numerics/array2.hpp"
#include "core/sensitivity/sen_dcr2d.hpp"
#include "core/survey/dataio_dcr2d.hpp"

namespace varnel::jacobian {

class Jacobian {
 public:
  // The full Jacobian of model, from its response as solver computed it.
  void full(forward_solver::Forward_solver& solver, const dataio_dcr2d::Main_data_dcr2d& survey,
            const fwd_dcr2d::Response& response, const dcr2dphy::Model_inv_dcr2d& model);
  // The rank-one update towards model with its response; needs a Jacobian
  // of the same survey and cells computed before.
  void update(forward_solver::Forward_solver& solver, const dataio_dcr2d::Main_data_dcr2d& survey,
              const fwd_dcr2d::Response& response, const dcr2dphy::Model_inv_dcr2d& model);

  const Dmatrix& jkt() const { return sen_.jkt; }
  // Releases every array.
  void release() { sen_ = sen_dcr2d::Sen_state{}; }

 private:
  void remember(const fwd_dcr2d::Response& response, const dcr2dphy::Model_inv_dcr2d& model);

  sen_dcr2d::Sen_state sen_;
};

}  // namespace varnel::jacobian
