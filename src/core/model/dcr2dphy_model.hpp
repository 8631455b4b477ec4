// Forward and inverse resistivity models: one conductivity (S/m, linear) per
// grid element, the per-node and per-element solver flags of the hybrid
// scheme, and the inversion cells with the element-to-cell map.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/ascii_updatefile_dcr2d.hpp"
#include "core/model/grid2d_dcr.hpp"
#include "core/numerics/array2.hpp"
#include "core/survey/param_dcr2d.hpp"

namespace varnel::dcr2dphy {

using grid2d_dcr::Gr2d_dcr_new;

// The unknowns on and below the ground surface of the hybrid solver.
struct Earth_node {
  std::vector<int32_t> n;    // global node numbers of the earth nodes, by column, top down
  std::vector<int32_t> map;  // per grid node: its position in n, 0 in the air
  int32_t numnp = 0;         // number of earth nodes
};

// What a model reads and writes of its job besides itself: the air resistivity
// (read by the update map and the cell values, rewritten by the topography
// mesher).
struct Model_env {
  param_dcr2d::Param_dcr2d* param = nullptr;
};

class Model_fwd_dcr2d {
 public:
  explicit Model_fwd_dcr2d(Model_env env) : env_(env) {}
  // Polymorphic for the model readers, which tell the two kinds apart.
  virtual ~Model_fwd_dcr2d() = default;

  // Makes `target` a copy of this model on the target's own grid (which the
  // target keeps across its finalize), with the topography split (surface
  // conductivities, air-earth rows, earth nodes, cut elements) for "fe" and
  // "hy".
  void duplicate_fwd(Model_fwd_dcr2d& target, std::string_view approx_word) const;
  // Releases val, approx and elem and finalizes the grid.
  void finalize();
  void get_con_fwd(std::vector<double>& con) const;
  void get_fe_lcon_fwd(std::vector<double>& con) const;
  // With no finite-element cells only nfe = 0 is returned.
  void get_fecell(std::vector<int32_t>& fecell_out, int32_t* nfe_out = nullptr) const;
  void get_fe_ucon_fwd(std::vector<double>& con) const;
  void get_elem(std::vector<int32_t>& elem_out) const;
  Gr2d_dcr_new& get_grid() const { return *grid; }
  void set_con_fwd(const std::vector<double>& con, std::string_view approx_word);
  // Builds the grid and the model; cond holds one value (all elements) or one
  // per element. With "hy" and topography the surface is meshed.
  void initialize(std::span<const double> xs, std::span<const double> zs,
                  std::string_view approx_word, const std::vector<double>* cond = nullptr,
                  const Dmatrix* topo = nullptr);
  void set_conductivity_model_scalar(double con);
  void set_resistivity_model_scalar(double res);
  void set_res_fwd(const std::vector<double>& res, std::string_view approx_word);
  void get_res_fwd(std::vector<double>& res) const;
  std::string get_info() const;
  void get_earth_node(Earth_node& node_out) const;
  // Leaves the argument untouched when the model has no interface rows.
  void get_air_earth_row(std::vector<int32_t>& aerow_out) const;

  // A model owns its grid; models of one job may share one (share_grid), and
  // a caller may lend one it keeps alive for the model's life (set_grid).
  void share_grid(const Model_fwd_dcr2d& other) { grid = other.grid; }
  void set_grid(Gr2d_dcr_new* g);
  const Model_env& env() const { return env_; }
  bool is_allocated() const { return allocated; }

  // Fields, shared with the topography mesher and the solvers.
  std::vector<double> val;   // conductivity per element
  std::string info = "LIN";  // linear conductivity values
  std::shared_ptr<Gr2d_dcr_new> grid = std::make_shared<Gr2d_dcr_new>();  // never null
  bool allocated = false;
  std::vector<int32_t> approx;  // per node: 1 finite-difference, 2 finite-element
  std::vector<int32_t> elem;    // per element: 1 FD, 2 or 3 FE (split diagonal)
  std::vector<int32_t> fecell;  // finite-element elements; first nfe valid
  int32_t nfe = 0;
  std::vector<double> sval;    // conductivity of the upper (air) part
  std::vector<int32_t> aerow;  // per node column: row where the earth starts
  Earth_node node;

 protected:
  Model_env env_;
};

// One inversion parameter: a group of forward elements sharing a conductivity.
struct Model_inv_cell_dcr2d {
  int32_t n = 0;
  std::vector<int32_t> fwd_id;
  double val = 0.0;
};

class Model_inv_dcr2d : public Model_fwd_dcr2d {
 public:
  using Model_fwd_dcr2d::Model_fwd_dcr2d;

  // duplicate_fwd, then the cells and the map; rms is not copied.
  void duplicate(Model_inv_dcr2d& target, std::string_view approx_word) const;
  // Per element: true where the element belongs to a cell.
  void get_isupdated(std::vector<bool>& isupdated) const;
  void get_con_inv(std::vector<double>& con) const;
  // Forms the cells. g2u: the update number of each element (0 fixed), or
  // null for one cell per element. x_criteria (left and right x) and
  // z_criteria (depth) ask for wider cells in the block below the spread.
  void initialize_inv(const std::vector<int32_t>* g2u_in,
                      const std::array<double, 2>* x_criteria = nullptr, double z_criteria = 0.0);
  void set_con_inv(const std::vector<double>& con);
  void get_update_mapping(const std::vector<int32_t>*& g2u_out) const;
  void set_conductivity_model_scalar_inv(double con);
  void get_res_inv(std::vector<double>& res) const;
  int32_t get_ncell() const;

  double rms = 0.0;
  std::vector<int32_t> g2u;  // per element: its cell, 0 = fixed
  int32_t ncell = 0;
  std::vector<Model_inv_cell_dcr2d> inv;
};

// The element-to-update map: with an update file, the number of the last
// location inside each element; without one, consecutive numbers for every
// element that is not air. g2u must be empty on entry.
void cal_update_model_dcr(const Model_fwd_dcr2d& m, std::vector<int32_t>& g2u,
                          const ascii_updatefile_dcr2d::Model_update_dcr2d* umodel = nullptr);

// Topography meshing of the hybrid solver (on a model after the value set-up of
// initialize). topo: ntopo x 2, rows (x, z) of the surface points.
void initial_model_hy_autogen(Model_fwd_dcr2d& obj, std::span<const double> xs,
                              std::span<const double> zs, const Dmatrix& topo);
void initial_model_hy_assigned(Model_fwd_dcr2d& obj, std::span<const double> xs,
                               std::span<const double> zs, const Dmatrix& topo);
// Gives code `elem_code` to each of the eight neighbours of element (nz, nx)
// that exists and still has code 1.
void add_pseudo_fe_element(Model_fwd_dcr2d& obj, const Imatrix& e2d, int32_t nz, int32_t nx,
                           int32_t elem_code);
// Fills aerow (nx element columns, nz rows) and resets the air resistivity.
void air_earth_interface(Model_fwd_dcr2d& obj, int32_t nx, int32_t nz);
// Fills obj.node from aerow (noxs node columns, nozs node rows).
void create_list_of_earth_node(Model_fwd_dcr2d& obj, int32_t noxs, int32_t nozs);

}  // namespace varnel::dcr2dphy
