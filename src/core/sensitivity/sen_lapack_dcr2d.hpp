// The sensitivity matrix by the adjoint method: with the forward solutions of
// a unit source at every electrode, the derivative of the potential of source
// A at electrode M with respect to a conductivity is -psi_M^T (dA/dsigma)
// phi_A, psi_M the adjoint field of M. For the symmetric operators of "fd" and
// "fe" that is the forward solution of M, so no extra solves are needed; the
// hybrid operator is not symmetric and its adjoint fields take one transposed
// solve per wavenumber. The result is the transposed Jacobian of ln(response)
// with respect to ln(cell resistivity). After a first full computation it can
// instead be updated by a rank-one (Broyden) correction.
#pragma once

#include <cstdint>

#include "core/forward/fwd_dcr2d.hpp"
#include "core/sensitivity/sen_dcr2d.hpp"
#include "core/survey/dataio_dcr2d.hpp"

namespace varnel::sen_lapack_dcr2d {

// Fills sen.jkt for model: the full Jacobian (approx false) from the
// response of the model, whose potentials are the forward fields (and the
// adjoint fields of the symmetric operators), or the rank-one update of the
// stored one with sen.logrho_i, sen.logr_i and the responses of the present
// model (approx true; skipped when the model did not change). env is the
// solver that computed the response; its coefficients are rebuilt for model.
void compute_sensitivity_lapack_dcr2d(const dataio_dcr2d::Main_data_dcr2d& survey,
                                      const fwd_dcr2d::Response& response,
                                      const dcr2dphy::Model_inv_dcr2d& model, bool approx,
                                      sen_dcr2d::Sen_state& sen, const fwd_dcr2d::Fwd_env& env);

// The cell vectors (dA/dsigma_c) phi of every source and wavenumber, laid out
// in sen.dcphi_layout, from the derivative blocks of the last full
// computation (phy.deriv, and the finite-element blocks in sen).
void compute_dcphi_full_dcr2d(const dcr2dphy::Model_inv_dcr2d& model,
                              const Dmatrix& potential_dcr2d, int32_t kmax, int32_t noelec,
                              sen_dcr2d::Sen_state& sen, const dcr2dphy::Dcr2dphy_state& phy);

// Releases the cell vectors.
void clear_sensitivity_cache(sen_dcr2d::Sen_state& sen);

}  // namespace varnel::sen_lapack_dcr2d
