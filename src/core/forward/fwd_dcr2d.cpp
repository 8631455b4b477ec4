/*
 * Computes the survey response of a model. dcr2dfwd_lapack finds the unknown of every electrode,
 * builds the unit sources, solves them for the eight wavenumbers and sums each datum's weighted
 * potentials. Fwd_state keeps gie_dcr2d and forcing_term between calls, and each is rebuilt only
 * when its size no longer matches. global_index_electrode_cal_dcr2d must therefore run before
 * create_forcing_term_dcr2d, which reads gie_dcr2d. Any inconsistency ends the job through fail.
 */
#include "core/forward/fwd_dcr2d.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <string>

#include "core/error.hpp"
#include "core/forward/dcr2dphy_coef.hpp"
#include "core/forward/dcr2dphy_lapack.hpp"
#include "core/survey/data_factor_dcr2d.hpp"

namespace varnel::fwd_dcr2d {

namespace {

using dataio_dcr2d::Main_data_dcr2d;

std::string number_text(double v) {
  char buffer[64];
  // Ten significant digits show a position as the file gave it, and 64 bytes hold any such double.
  std::snprintf(buffer, sizeof buffer, "%.10g", v);
  return buffer;
}

std::string position_text(const std::array<double, 2>& model,
                          const std::array<double, 2>& original) {
  std::string text = "x = " + number_text(model[0]) + ", z = " + number_text(model[1]);
  // The data-file position is added only when some coordinate differs from the model position.
  if (model != original)
    text += " (x = " + number_text(original[0]) + ", z = " + number_text(original[1]) +
            " in the data file)";
  return text;
}

const dcr2dphy::Gr2d_dcr_new& grid_of(const dcr2dphy::Model_inv_dcr2d& m) {
  const dcr2dphy::Gr2d_dcr_new& grid = m.get_grid();
  if (!grid.is_allocated())
    fail("internal error: the forward computation has a model without a grid");
  return grid;
}

// Largest distance (m) of an electrode from its node column: positions in
// model files carry five decimals.
constexpr double kOnNodeTolerance = 1.0e-4;

// The unknown of one electrode at its model position, or a job error when the
// position is on no grid node or on a node in the air.
int32_t unknown_of(int32_t id, const std::array<double, 2>& xyz,
                   const std::array<double, 2>& xyz_original, const dcr2dphy::Gr2d_dcr_new& grid,
                   const dcr2dphy::Earth_node& node) {
  // The node lookup snaps x to the node column at or left of it; an electrode
  // between two columns would silently be moved there.
  const std::span<const double> xs = grid.get_x_grid();
  // An electrode at x = 10.00005 passes beside a column at 10, but one at 10.5 between columns 10
  // and 11 does not. It gets g = 0 without a lookup, so p2n never snaps it.
  const bool on_column = std::any_of(
      xs.begin(), xs.end(), [&](double x) { return std::abs(x - xyz[0]) <= kOnNodeTolerance; });
  const int32_t g = on_column ? grid.p2n(xyz[0], xyz[1]) : 0;
  if (g == 0)
    fail("electrode " + std::to_string(id) + " at " + position_text(xyz, xyz_original) +
         " lies on no node of the model grid; the grid needs a node at every electrode");
  // With an empty earth map (numnp 0) the grid node is itself the unknown. Otherwise map turns the
  // 1-based node into its earth unknown, and 0 marks an air node.
  if (node.numnp == 0) return g;
  const int32_t u = node.map[g - 1];
  if (u == 0)
    fail("electrode " + std::to_string(id) + " at " + position_text(xyz, xyz_original) +
         " lies on a grid node in the air, above the ground surface of the model");
  return u;
}

void check_id(int32_t id, int32_t noelec) {
  if (id < 1 || id > noelec)
    fail("internal error: electrode number " + std::to_string(id) + " outside 1 ... " +
         std::to_string(noelec));
}

// Some entry of column `col` is positive.
bool has_source(const Dmatrix& s, int32_t col) {
  for (int32_t i = 1; i <= s.rows(); ++i)
    if (s(i, col) > 0.0) return true;
  return false;
}

}  // namespace

std::vector<double> wavenumbers_dcr2d(double espacing) {
  // Dividing by the spacing scales the table: with a 5 m spacing every wavenumber is a fifth of
  // its reference value. The weights below are scaled the same way.
  std::vector<double> k(std::begin(dcr2dphy::k_ref), std::end(dcr2dphy::k_ref));
  for (double& v : k) v /= espacing;
  return k;
}

std::vector<double> weights_dcr2d(double espacing) {
  std::vector<double> g(std::begin(dcr2dphy::g_ref), std::end(dcr2dphy::g_ref));
  for (double& v : g) v /= espacing;
  return g;
}

Response dcr2dfwd_lapack(const Main_data_dcr2d& survey, const dcr2dphy::Model_inv_dcr2d& model,
                         const Fwd_env& env) {
  Fwd_state& f = *env.fwd;
  const dcr2dphy::Gr2d_dcr_new& grid = grid_of(model);
  const int32_t nnode = grid.get_n_node();
  // Eight column blocks per electrode. compute_apparent_resistance_dcr2d fails unless the
  // potentials hold noelec times as many columns as there are weights.
  constexpr int32_t kmax = 8;
  fwd_set_grid(f, grid);
  fwd_set_numnp(f, nnode);
  fwd_set_kmax(f, kmax);
  fwd_set_noelec(f, survey.noelec);

  global_index_electrode_cal_dcr2d(survey, model, env);

  const std::vector<double> k = wavenumbers_dcr2d(survey.espacing);
  const std::vector<double> g = weights_dcr2d(survey.espacing);

  dcr2dphy::Earth_node node;
  model.get_earth_node(node);
  // On a grid with an earth map only the ground unknowns are rows, e.g. 3000 of 3500 nodes.
  // Without one, every node is a row.
  const int32_t nrow = node.numnp != 0 ? node.numnp : nnode;
  const int32_t ncol = f.noelec * kmax;

  // The sources depend only on the electrodes and the grid, which stay the
  // same during a run.
  if (f.forcing_term.rows() != nrow || f.forcing_term.cols() != ncol) {
    // Cleared to zero first, because create_forcing_term_dcr2d only sets entries to 1. gie_dcr2d
    // must already be filled.
    f.forcing_term.assign(nrow, ncol, 0.0);
    create_forcing_term_dcr2d(f.forcing_term, env);
  }
  Response out;
  // A copy, because the solve overwrites its matrix in place and the unit sources must stay intact
  // for the next model.
  out.potential = f.forcing_term;

  dcr2dphy_lapack::compute_potential_dcr2d(out.potential, model, k, approx_word(f.approx), *env.phy,
                                           env.output_level, f.accuracy);

  out.val = compute_apparent_resistance_dcr2d(survey, out.potential, g, env);

  // A data set with a negative geometric factor holds apparent resistivities.
  if (!dataio_dcr2d::holds_resistances(survey.geo_k))
    for (std::size_t j = 0; j < out.val.size() && j < survey.geo_k.size(); ++j)
      out.val[j] *= survey.geo_k[j];
  return out;
}

void global_index_electrode_cal_dcr2d(const Main_data_dcr2d& r,
                                      const dcr2dphy::Model_inv_dcr2d& model, const Fwd_env& env) {
  Fwd_state& f = *env.fwd;
  const dcr2dphy::Gr2d_dcr_new& grid = grid_of(model);
  fwd_set_grid(f, grid);
  fwd_set_numnp(f, grid.get_n_node());
  fwd_set_noelec(f, r.noelec);
  // A matching size means the unknowns were already found for this run. A different electrode
  // count recomputes them all.
  if (static_cast<int32_t>(f.gie_dcr2d.size()) == f.noelec) return;
  f.gie_dcr2d.assign(f.noelec, 0);

  dcr2dphy::Earth_node node;
  model.get_earth_node(node);
  const auto& txdict = env.txrx->txdict_dcr2d;
  const auto& rxdict = env.txrx->rxdict_dcr2d;
  // Transmitters are placed first. Receivers are looked up only when some electrode is not a
  // transmitter, and only if still 0, so a shared electrode is placed once.
  for (const auto& tx : txdict) {
    check_id(tx.id, f.noelec);
    f.gie_dcr2d[tx.id - 1] = unknown_of(tx.id, tx.xyz, tx.xyz_original, grid, node);
  }
  if (static_cast<int32_t>(txdict.size()) < f.noelec)
    for (const auto& rx : rxdict) {
      check_id(rx.id, f.noelec);
      if (f.gie_dcr2d[rx.id - 1] == 0)
        f.gie_dcr2d[rx.id - 1] = unknown_of(rx.id, rx.xyz, rx.xyz_original, grid, node);
    }
}

void create_forcing_term_dcr2d(Dmatrix& s, const Fwd_env& env) {
  const Fwd_state& f = *env.fwd;
  // The current size is kept and every entry is zeroed. Electrode id gets column id + noelec (kk -
  // 1), e.g. column 13 for electrode 3 in block 2 with noelec 10.
  s.assign(s.rows(), s.cols(), 0.0);
  const auto put = [&](int32_t id) {
    check_id(id, f.noelec);
    const int32_t u = f.gie_dcr2d[id - 1];
    // An unknown of 0, or one past the rows, means global_index_electrode_cal_dcr2d did not place
    // this electrode.
    if (u < 1 || u > s.rows())
      fail("internal error: electrode " + std::to_string(id) + " has no unknown");
    for (int32_t kk = 1; kk <= f.kmax; ++kk) s(u, id + f.noelec * (kk - 1)) = 1.0;
  };
  const auto& txdict = env.txrx->txdict_dcr2d;
  for (const auto& tx : txdict) put(tx.id);
  // Potential electrodes get sources too: the sensitivities use reciprocity.
  if (static_cast<int32_t>(txdict.size()) < f.noelec)
    for (const auto& rx : env.txrx->rxdict_dcr2d) {
      check_id(rx.id, f.noelec);
      // Only the first block is tested, which is enough because put sets every block of an
      // electrode at once.
      if (!has_source(s, rx.id)) put(rx.id);
    }
}

std::vector<double> compute_apparent_resistance_dcr2d(const Main_data_dcr2d& response,
                                                      const Dmatrix& phi,
                                                      const std::vector<double>& g,
                                                      const Fwd_env& env) {
  const Fwd_state& f = *env.fwd;
  const int32_t noelec = f.noelec;
  const int32_t nodata = response.nodata;
  const int32_t nc = response.nc;
  const int32_t np = response.np;
  // A negative datum count gives an empty result.
  std::vector<double> val(static_cast<std::size_t>(nodata > 0 ? nodata : 0), 0.0);
  if (static_cast<std::size_t>(phi.cols()) < static_cast<std::size_t>(noelec) * g.size())
    fail("internal error: the potentials hold fewer sources than the response needs");

  // Unknown of the potential electrode in slot m of datum j.
  const auto unknown_at = [&](int32_t m, int32_t j) {
    const int32_t id = response.rx_index(m, j);
    check_id(id, static_cast<int32_t>(f.gie_dcr2d.size()));
    const int32_t u = f.gie_dcr2d[id - 1];
    if (u < 1 || u > phi.rows())
      fail("internal error: potential electrode " + std::to_string(id) + " has no unknown");
    return u;
  };

  // For every wavenumber the current slots of a datum are visited in
  // ascending electrode order, so the sums are formed in the order of a loop
  // over the electrodes.
  for (int32_t kk = 1; kk <= static_cast<int32_t>(g.size()); ++kk) {
    for (int32_t j = 1; j <= nodata; ++j) {
      // With two current electrodes, the lower-numbered one is summed first. For electrodes 7 and
      // 4 the loop takes 4 and then 7, which fixes the floating-point order.
      int32_t slots[2] = {1, 2};
      if (nc >= 2 && response.tx_index(2, j) < response.tx_index(1, j))
        std::swap(slots[0], slots[1]);
      for (int32_t s = 0; s < nc && s < 2; ++s) {
        const int32_t l = slots[s];
        const int32_t e = response.tx_index(l, j);
        // A current slot whose electrode number lies outside 1 ... noelec, such as 0, adds
        // nothing.
        if (e < 1 || e > noelec) continue;
        const int32_t col = e + noelec * (kk - 1);
        // compute_sign(l, m) gives the sign of each current/potential pair, and g[kk - 1] weights
        // the wavenumber. Summing over kk thus forms the transfer resistance of the inverse
        // transform.
        for (int32_t m = 1; m <= np; ++m)
          val[j - 1] +=
              data_factor_dcr2d::compute_sign(l, m) * phi(unknown_at(m, j), col) * g[kk - 1];
      }
    }
  }
  return val;
}

// Only the address is kept, so the grid must outlive every later use of f.grid.
void fwd_set_grid(Fwd_state& f, const dcr2dphy::Gr2d_dcr_new& grid) { f.grid = &grid; }
void fwd_set_numnp(Fwd_state& f, int32_t n) { f.numnp = n; }
void fwd_set_kmax(Fwd_state& f, int32_t n) { f.kmax = n; }
void fwd_set_noelec(Fwd_state& f, int32_t n) { f.noelec = n; }

}  // namespace varnel::fwd_dcr2d
