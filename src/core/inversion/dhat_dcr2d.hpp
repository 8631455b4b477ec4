// The linearised data vector of an Occam iteration,
// d_hat = logd - logr (+/- loge) + J (logrho - logrho0).
#pragma once

#include <vector>

#include "core/inversion/occam.hpp"
#include "core/numerics/array2.hpp"

namespace varnel::dhat_dcr2d {

// d_hat from logd, loge (pattern term, when pcinv; added when pciplus, else
// subtracted) and logrho0 of data, the logarithms logr of the response of
// the current model, its logarithms logrho of resistivity and the transposed
// Jacobian jkt (ncell x nodata).
std::vector<double> cal_dhat_dcr2d(const occam::Occam_data& data, const std::vector<double>& logr,
                                   const std::vector<double>& logrho, const Dmatrix& jkt,
                                   bool pcinv, bool pciplus);

}  // namespace varnel::dhat_dcr2d
