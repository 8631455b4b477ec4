#include "core/forward/dcr2dphy_lapack.hpp"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>

#include "core/cancel.hpp"
#include "core/error.hpp"
#include "core/forward/dcr2dphy_coef.hpp"
#include "core/log_sink.hpp"
#include "core/numerics/bessel.hpp"
#include "core/numerics/linalg/blas_single_thread.hpp"
#include "core/numerics/linalg/lapack.hpp"
#include "core/numerics/string_utility.hpp"
#include "core/numerics/text_io.hpp"

namespace varnel::dcr2dphy_lapack {

namespace {

using dcr2dphy::Earth_node;
using dcr2dphy::Gr2d_dcr_new;
using Local3 = std::array<std::array<double, 3>, 3>;

// Above this argument K1/K0 is 1 to working precision.
constexpr double bessel_limit = 50.0;

// Wavenumbers are solved concurrently when the factorisation and solution of
// one take at least this many floating-point operations (about a
// millisecond).
constexpr double parallel_flops = 4.0e6;

// A(i, j) of a band matrix held in LAPACK band storage.
inline double& band(Dmatrix& c, int32_t kl, int32_t ku, int32_t i, int32_t j) {
  return c(kl + ku + 1 + i - j, j);
}
inline double band(const Dmatrix& c, int32_t kl, int32_t ku, int32_t i, int32_t j) {
  return c(kl + ku + 1 + i - j, j);
}

// ldab x n, all zero; the storage is kept when the shape is unchanged.
// Gives c the shape ldab x n, keeping its values when it has it: for a band
// that is written in full next.
void shape_band(Dmatrix& c, int32_t ldab, int32_t n) {
  if (c.rows() != ldab || c.cols() != n) c.assign(ldab, n, 0.0);
}

// The entries of scratch.bfe that the last boundary terms touched back to 0.
void clear_touched(Band_scratch& w) {
  double* p = w.bfe.data();
  for (const std::size_t q : w.touched) p[q] = 0.0;
  w.touched.clear();
}

void clear_band(Dmatrix& c, int32_t ldab, int32_t n) {
  if (c.rows() == ldab && c.cols() == n) {
    double* p = c.data();
    for (std::size_t q = 0; q < c.size(); ++q) p[q] = 0.0;
  } else {
    c.assign(ldab, n, 0.0);
  }
}

const Gr2d_dcr_new& grid_of(const Model_fwd_dcr2d& model) { return model.get_grid(); }

const Imatrix& node_map_1d(const Gr2d_dcr_new& grid) {
  const Imatrix* n1d = nullptr;
  grid.get_node_mapping(n1d, "1dto2d");
  return *n1d;
}

const Imatrix& element_map_1d(const Gr2d_dcr_new& grid) {
  const Imatrix* e1d = nullptr;
  grid.get_element_mapping(e1d, "1dto2d");
  return *e1d;
}

// Step 1 of every solver: the model's grid and conductivities and the
// wavenumbers go into the module state.
void set_common_state(Dcr2dphy_state& s, const Model_fwd_dcr2d& model,
                      const std::vector<double>& wavenumber) {
  const Gr2d_dcr_new& grid = grid_of(model);
  dcr2dphy::dcr2d_set_grid(s, grid);
  std::vector<double> cond;
  model.get_con_fwd(cond);
  dcr2dphy::dcr2d_set_cond(s, cond);
  dcr2dphy::dcr2d_set_noxs(s, grid.get_nx_node());
  dcr2dphy::dcr2d_set_nozs(s, grid.get_nz_node());
  dcr2dphy::dcr2d_set_numnp(s, grid.get_n_node());
  dcr2dphy::dcr2d_set_kmax(s, static_cast<int32_t>(wavenumber.size()));
  s.k = wavenumber;
}

// Step 2 of "fd" and "hy": the couplings are rebuilt for this model.
void release_if_present(Dcr2dphy_state& s) {
  if (!s.c_all.empty()) dcr2dphy::release_conductivity_arrays(s);
}

// The wavenumber loop: assemble(ab, scratch, kindex) fills the band matrix
// of wavenumber kindex, which is factorised and solved for the block of
// columns of that wavenumber. The statuses are shown and a failed
// factorisation ends the job in wavenumber order, as a loop would have met
// them.
void solve_all_wavenumbers(Dmatrix& b, int32_t n, const Dcr2dphy_state& s, int32_t output_level,
                           const Band_assembly& assemble, const Band_source& source) {
  if (s.kmax <= 0) return;
  if (b.rows() != n)
    fail("internal error: the right-hand sides have " + std::to_string(b.rows()) +
         " rows for a system of " + std::to_string(n) + " unknowns");
  Band_solve_status status;
  solve_band_systems_dcr2d(b, n, s.nozs, s.kmax, 'N', assemble, status, source);
  const int32_t kl = s.nozs + 1, ku = s.nozs + 1, ldab = 3 * s.nozs + 4;
  for (int32_t kindex = 1; kindex <= s.kmax; ++kindex) {
    const auto q = static_cast<std::size_t>(kindex - 1);
    if (status.error[q]) std::rethrow_exception(status.error[q]);
    const int info = status.factor_info[q];
    if (output_level == 3) log_sink::line(text_io::free_format({"Factorize: ", info}));
    if (info != 0) {
      log_sink::line(text_io::free_format({"Factorization Error"}));
      log_sink::line(text_io::free_format({n, n, kl, ku, ldab, info}));
      fail("Factorization Error: the forward system is singular (dgbtrf INFO = " +
           std::to_string(info) + ")");
    }
    if (output_level == 3) log_sink::line(text_io::free_format({"Solve: ", status.solve_info[q]}));
  }
}

// A(i, i) = diag(i) and the four neighbour couplings of c_matrix, over all
// grid nodes.
void fill_fd_band(Dmatrix& c, int32_t kl, int32_t ku, int32_t ldab, int32_t n,
                  std::span<const double> diag, const Dcr2dphy_state& s) {
  clear_band(c, ldab, n);
  const Imatrix& n1d = node_map_1d(*s.grid);
  const Dmatrix& cm = s.c_matrix;
  const int32_t nozs = s.nozs, noxs = s.noxs;
  for (int32_t i = 1; i <= n; ++i) {
    const int32_t ix = n1d(i, 1), iz = n1d(i, 2);
    band(c, kl, ku, i, i) = diag[static_cast<std::size_t>(i - 1)];
    if (iz > 1) band(c, kl, ku, i, i - 1) = cm(i, 2);
    if (iz < nozs) band(c, kl, ku, i, i + 1) = cm(i, 4);
    if (ix > 1) band(c, kl, ku, i, i - nozs) = cm(i, 1);
    if (ix < noxs) band(c, kl, ku, i, i + nozs) = cm(i, 5);
  }
}

// The same over the earth unknowns; neighbours in the air are not unknowns
// and their couplings are dropped.
void fill_fd_earth_band(Dmatrix& c, int32_t kl, int32_t ku, int32_t ldab, int32_t n,
                        std::span<const double> diag, const Earth_node& node,
                        const Dcr2dphy_state& s) {
  clear_band(c, ldab, n);
  const Imatrix& n1d = node_map_1d(*s.grid);
  const Dmatrix& cm = s.c_matrix;
  const int32_t nozs = s.nozs, noxs = s.noxs;
  for (int32_t i = 1; i <= n; ++i) {
    const int32_t g = node.n[static_cast<std::size_t>(i - 1)];
    const int32_t ix = n1d(g, 1), iz = n1d(g, 2);
    band(c, kl, ku, i, i) = diag[static_cast<std::size_t>(i - 1)];
    const auto couple = [&](int32_t h, int col) {
      const int32_t j = node.map[static_cast<std::size_t>(h - 1)];
      if (j != 0) band(c, kl, ku, i, j) = cm(i, col);
    };
    if (iz > 1) couple(g - 1, 2);
    if (iz < nozs) couple(g + 1, 4);
    if (ix > 1) couple(g - nozs, 1);
    if (ix < noxs) couple(g + nozs, 5);
  }
}

std::span<const double> diagonal_column(const Dcr2dphy_state& s) {
  return {&s.c_matrix(1, 3), static_cast<std::size_t>(s.c_matrix.rows())};
}

// Corner coordinates of a triangle given by grid node numbers.
void triangle_coordinates(const std::array<int32_t, 3>& p, const Gr2d_dcr_new& grid,
                          std::array<double, 3>& x, std::array<double, 3>& z) {
  const Imatrix& n1d = node_map_1d(grid);
  const auto xs = grid.get_x_grid();
  const auto zs = grid.get_z_grid();
  for (int q = 0; q < 3; ++q) {
    x[q] = xs[static_cast<std::size_t>(n1d(p[q], 1) - 1)];
    z[q] = zs[static_cast<std::size_t>(n1d(p[q], 2) - 1)];
  }
}

double triangle_area(const std::array<double, 3>& x, const std::array<double, 3>& z) {
  return std::abs((x[1] - x[0]) * (z[2] - z[0]) - (x[2] - x[0]) * (z[1] - z[0])) * 0.5;
}

// Linear-element stiffness sigma (bi bj + ci cj) / (4 S).
Local3 triangle_stiffness(const std::array<double, 3>& x, const std::array<double, 3>& z,
                          double sigma) {
  const double area = triangle_area(x, z);
  const std::array<double, 3> bc = {z[1] - z[2], z[2] - z[0], z[0] - z[1]};
  const std::array<double, 3> cc = {x[2] - x[1], x[0] - x[2], x[1] - x[0]};
  Local3 a{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) a[i][j] = sigma * (bc[i] * bc[j] + cc[i] * cc[j]) / (4.0 * area);
  return a;
}

// Linear-element mass: 2R on the diagonal, R off it, R = S sigma / 12.
Local3 triangle_mass(const std::array<double, 3>& x, const std::array<double, 3>& z, double sigma) {
  const double r = triangle_area(x, z) * sigma / 12.0;
  Local3 a{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) a[i][j] = i == j ? 2.0 * r : r;
  return a;
}

// Adds a local 3 x 3 block at the unknowns u; an unknown 0 (a node in the air)
// takes no part.
void scatter(Dmatrix& c, int32_t kl, int32_t ku, const std::array<int32_t, 3>& u, const Local3& a,
             std::vector<std::size_t>* touched = nullptr) {
  for (int i = 0; i < 3; ++i) {
    if (u[i] == 0) continue;
    for (int j = 0; j < 3; ++j) {
      if (u[j] == 0) continue;
      double& entry = band(c, kl, ku, u[i], u[j]);
      entry += a[i][j];
      if (touched != nullptr) touched->push_back(static_cast<std::size_t>(&entry - c.data()));
    }
  }
}

enum class Element_matrix { stiffness, mass };

// Stiffness or mass of the two triangles of every finite-element element,
// upper triangle first; with `earth` the rows and columns are the earth
// unknowns of the nodes.
void assemble_triangles(Dmatrix& c, int32_t kl, int32_t ku, int32_t ldab, int32_t n,
                        const Model_fwd_dcr2d& model, Element_matrix kind, bool earth) {
  clear_band(c, ldab, n);
  const Gr2d_dcr_new& grid = grid_of(model);
  std::vector<double> ucon, lcon;
  model.get_fe_ucon_fwd(ucon);
  model.get_fe_lcon_fwd(lcon);
  const int32_t noelem = grid.get_n_element();
  for (int32_t e = 1; e <= noelem; ++e) {
    const int32_t etype = model.elem[static_cast<std::size_t>(e - 1)];
    if (etype != 2 && etype != 3) continue;
    std::array<int32_t, 3> upper{}, lower{};
    fe_node_index(upper, lower, e, etype, grid);
    const std::array<const std::array<int32_t, 3>*, 2> tri = {&upper, &lower};
    const std::array<double, 2> sigma = {ucon[static_cast<std::size_t>(e - 1)],
                                         lcon[static_cast<std::size_t>(e - 1)]};
    for (int t = 0; t < 2; ++t) {
      std::array<double, 3> x{}, z{};
      triangle_coordinates(*tri[t], grid, x, z);
      const Local3 a = kind == Element_matrix::stiffness ? triangle_stiffness(x, z, sigma[t])
                                                         : triangle_mass(x, z, sigma[t]);
      std::array<int32_t, 3> u = *tri[t];
      if (earth)
        for (auto& p : u) p = model.node.map[static_cast<std::size_t>(p - 1)];
      scatter(c, kl, ku, u, a);
    }
  }
}

// The stiffness band afe and the mass band cfe, assembled side by side when
// the system is large enough to pay for a second thread.
void assemble_stiffness_and_mass(Dmatrix& afe, Dmatrix& cfe, int32_t kl, int32_t ku, int32_t ldab,
                                 int32_t n, const Model_fwd_dcr2d& model, bool earth) {
  const bool two = static_cast<double>(ldab) * n >= 1.0e5 && omp_get_max_threads() > 1;
  std::exception_ptr error[2];
#pragma omp parallel for num_threads(two ? 2 : 1) schedule(static, 1)
  for (int part = 0; part < 2; ++part) {
    try {
      if (part == 0)
        assemble_triangles(afe, kl, ku, ldab, n, model, Element_matrix::stiffness, earth);
      else
        assemble_triangles(cfe, kl, ku, ldab, n, model, Element_matrix::mass, earth);
    } catch (...) {
      error[part] = std::current_exception();
    }
  }
  for (const auto& e : error)
    if (e) std::rethrow_exception(e);
}

// The "fe" system of wavenumber k: ab = afe + bfe + k^2 cfe. The boundary
// terms bfe touch a few entries only: they are accumulated into a band kept
// at zero elsewhere, and those entries are summed in the same order as the
// others.
void fe_band_matrix(Dmatrix& ab, Band_scratch& w, int32_t kl, int32_t ku, int32_t ldab, int32_t n,
                    double k, const Model_fwd_dcr2d& model, const Dmatrix& afe,
                    const Dmatrix& cfe) {
  clear_touched(w);
  shape_band(w.bfe, ldab, n);
  add_fe_boundary_terms(w.bfe, kl, ku, model, k, &w.touched);
  shape_band(ab, ldab, n);
  double* pa = ab.data();
  const double *ps = afe.data(), *pb = w.bfe.data(), *pc = cfe.data();
  for (std::size_t q = 0; q < ab.size(); ++q) pa[q] = ps[q] + pc[q] * k * k;
  for (const std::size_t q : w.touched) pa[q] = ps[q] + pb[q] + pc[q] * k * k;
}

// The unknown of every grid node in the hybrid numbering.
int32_t unknown_of(const Earth_node& node, int32_t g) {
  return node.map[static_cast<std::size_t>(g - 1)];
}

// The ground of model with unit conductivity and the air with none: an
// element (or the upper triangle of a cut element) is air when its
// conductivity is that of the air.
Model_fwd_dcr2d unit_ground(const Model_fwd_dcr2d& model) {
  const param_dcr2d::Param_dcr2d* param = model.env().param;
  const double air =
      param != nullptr && param->airresist > 1.0 ? 1.0 / (param->airresist - 1.0) : 0.0;
  Model_fwd_dcr2d unit(model);
  for (double& v : unit.val) v = v > air ? 1.0 : 0.0;
  for (double& v : unit.sval) v = v > air ? 1.0 : 0.0;
  return unit;
}

// Depth of the level ground surface of the unit ground u (1 in the ground, 0
// in the air): the top of the first ground element of every element column,
// the same everywhere, with no element cut by the surface. Empty when the
// surface is uneven.
std::optional<double> level_surface_depth(const Model_fwd_dcr2d& u) {
  const Gr2d_dcr_new& grid = grid_of(u);
  const auto zs = grid.get_z_grid();
  const int32_t nx = grid.get_nx_element(), nz = grid.get_nz_element();
  const Imatrix* e2d = nullptr;
  grid.get_element_mapping(e2d, "2dto1d");
  double surface = zs[0];
  for (int32_t ix = 1; ix <= nx; ++ix) {
    int32_t top = 0;
    for (int32_t iz = 1; iz <= nz && top == 0; ++iz) {
      const auto e = static_cast<std::size_t>((*e2d)(iz, ix) - 1);
      const bool lower = u.val[e] > 0.0;
      const bool upper = e < u.sval.size() ? u.sval[e] > 0.0 : lower;
      if (lower != upper) return std::nullopt;
      if (lower) top = iz;
    }
    const double depth = zs[static_cast<std::size_t>(std::max(top, 1) - 1)];
    if (ix == 1)
      surface = depth;
    else if (std::abs(depth - surface) > 1.0e-6 * (1.0 + std::abs(surface)))
      return std::nullopt;
  }
  return surface;
}

// The ground surface of the unit ground u: the edges between a ground face (a
// triangle of a finite-element element, the rectangle of another) and an air
// face or the top of the grid, and the angle of ground at every unknown, the
// sum of the corner angles of its ground faces. The unknowns are the earth
// nodes of a hybrid model (earth) or all grid nodes.
Ground_surface ground_surface(const Model_fwd_dcr2d& u, bool earth) {
  const Gr2d_dcr_new& grid = grid_of(u);
  const Imatrix& n1d = node_map_1d(grid);
  const auto xs = grid.get_x_grid();
  const auto zs = grid.get_z_grid();
  const auto x_of = [&](int32_t g) { return xs[static_cast<std::size_t>(n1d(g, 1) - 1)]; };
  const auto z_of = [&](int32_t g) { return zs[static_cast<std::size_t>(n1d(g, 2) - 1)]; };
  struct Side {
    int ground = 0, air = 0;
    double cx = 0.0, cz = 0.0;  // centroid of the ground face
  };
  std::map<std::pair<int32_t, int32_t>, Side> sides;
  Ground_surface out;
  const auto unknown = [&](int32_t g) { return earth ? unknown_of(u.node, g) : g; };
  out.angle.assign(static_cast<std::size_t>(earth ? u.node.numnp : grid.get_n_node()), 0.0);
  const auto face = [&](const std::vector<int32_t>& p, bool ground) {
    const std::size_t m = p.size();
    double cx = 0.0, cz = 0.0;
    for (const int32_t g : p)
      cx += x_of(g) / static_cast<double>(m), cz += z_of(g) / static_cast<double>(m);
    for (std::size_t q = 0; q < m; ++q) {
      const int32_t a = p[q], b = p[(q + 1) % m];
      Side& side = sides[{std::min(a, b), std::max(a, b)}];
      if (ground) {
        ++side.ground;
        side.cx = cx, side.cz = cz;
        // The corner angle at a.
        const int32_t c = p[(q + m - 1) % m];
        const double ux = x_of(b) - x_of(a), uz = z_of(b) - z_of(a);
        const double vx = x_of(c) - x_of(a), vz = z_of(c) - z_of(a);
        const int32_t ua = unknown(a);
        if (ua != 0)
          out.angle[static_cast<std::size_t>(ua - 1)] +=
              std::abs(std::atan2(ux * vz - uz * vx, ux * vx + uz * vz));
      } else {
        ++side.air;
      }
    }
  };
  const int32_t noelem = grid.get_n_element();
  for (int32_t e = 1; e <= noelem; ++e) {
    const auto q = static_cast<std::size_t>(e - 1);
    const int32_t etype = u.elem[q];
    const bool lower = u.val[q] > 0.0;
    if (etype == 2 || etype == 3) {
      std::array<int32_t, 3> upper{}, low{};
      fe_node_index(upper, low, e, etype, grid);
      face({upper.begin(), upper.end()}, q < u.sval.size() ? u.sval[q] > 0.0 : lower);
      face({low.begin(), low.end()}, lower);
    } else {
      std::array<int32_t, 4> c{};  // TL, BL, BR, TR
      node_index(c, e, grid);
      face({c.begin(), c.end()}, lower);
    }
  }
  for (const auto& [key, side] : sides) {
    // The top of the grid is ground surface too where the ground reaches it.
    const bool top = z_of(key.first) == zs[0] && z_of(key.second) == zs[0];
    if (side.ground != 1 || (side.air != 1 && !(side.air == 0 && top))) continue;
    Ground_surface::Edge edge;
    edge.a = unknown(key.first);
    edge.b = unknown(key.second);
    edge.xa = x_of(key.first), edge.za = z_of(key.first);
    edge.xb = x_of(key.second), edge.zb = z_of(key.second);
    const double tx = edge.xb - edge.xa, tz = edge.zb - edge.za;
    const double length = std::hypot(tx, tz);
    edge.nx = tz / length, edge.nz = -tx / length;
    const double mx = 0.5 * (edge.xa + edge.xb) - side.cx, mz = 0.5 * (edge.za + edge.zb) - side.cz;
    if (edge.nx * mx + edge.nz * mz < 0.0) edge.nx = -edge.nx, edge.nz = -edge.nz;
    out.edges.push_back(edge);
  }
  return out;
}

// The system of the same solver for the unit ground of a model, from which the
// half-space sources of accuracy high are formed: its own model copy, state and
// element bands.
struct Unit_system {
  std::unique_ptr<Model_fwd_dcr2d> model;
  Dcr2dphy_state s;
  Dmatrix afe, cfe;
  std::vector<int32_t> row_node;
  double surface = 0.0;
  std::unique_ptr<Ground_surface> uneven;  // the surface when it is not level

  Band_source prepare(const std::string& code, const Model_fwd_dcr2d& m,
                      const std::vector<double>& wavenumber) {
    model = std::make_unique<Model_fwd_dcr2d>(unit_ground(m));
    const Model_fwd_dcr2d& u = *model;
    const std::optional<double> level = level_surface_depth(u);
    surface = level.value_or(0.0);
    if (!level) uneven = std::make_unique<Ground_surface>(ground_surface(u, code == "hy"));
    set_common_state(s, u, wavenumber);
    const int32_t kl = s.nozs + 1, ku = s.nozs + 1, ldab = 3 * s.nozs + 4;
    Band_assembly assemble;
    int32_t n = s.numnp;
    if (code == "fd") {
      fd_prepare_dgbtrf(s);
      assemble = [this, n, kl, ku, ldab](Dmatrix& ab, Band_scratch& w, int32_t kindex) {
        fd_band_matrix_dgbtrf(ab, kl, ku, ldab, n, kindex, s, w.diag);
      };
    } else if (code == "fe") {
      assemble_stiffness_and_mass(afe, cfe, kl, ku, ldab, n, u, false);
      assemble = [this, n, kl, ku, ldab](Dmatrix& ab, Band_scratch& w, int32_t kindex) {
        fe_band_matrix(ab, w, kl, ku, ldab, n, s.k[static_cast<std::size_t>(kindex - 1)], *model,
                       afe, cfe);
      };
    } else {
      if (u.node.numnp == 0)
        fail("internal error: the hybrid solver needs the earth nodes of a model with topography");
      n = u.node.numnp;
      fd_prepare_earth_dgbtrf(s, u.node, u.aerow);
      assemble_stiffness_and_mass(afe, cfe, kl, ku, ldab, n, u, true);
      assemble = [this, n, kl, ku, ldab](Dmatrix& ab, Band_scratch& w, int32_t kindex) {
        hy_band_matrix_dgbtrf(ab, w, kl, ku, ldab, n, kindex, *model, afe, cfe, s);
      };
    }
    if (code == "hy") {
      row_node = u.node.n;
    } else {
      row_node.resize(static_cast<std::size_t>(n));
      for (int32_t i = 1; i <= n; ++i) row_node[static_cast<std::size_t>(i - 1)] = i;
    }
    return [this, n, kl, ku, assemble](double* block, int32_t nrhs, Dmatrix& ab, Band_scratch& w,
                                       int32_t kindex) {
      assemble(ab, w, kindex);
      half_space_sources_dcr2d(block, n, nrhs, ab, kl, ku,
                               s.k[static_cast<std::size_t>(kindex - 1)], row_node, grid_of(*model),
                               surface, uneven.get());
    };
  }
};

// The analytic source field needs a source in the ground.
std::string electrode_in_air(double x, double z) {
  std::ostringstream text;
  text << "-accuracy high: the electrode at x = " << x << " m, depth " << z
       << " m lies in the air of the model; no ground element touches it";
  return text.str();
}

}  // namespace

void half_space_sources_dcr2d(double* block, int32_t n, int32_t nrhs, const Dmatrix& ab, int32_t kl,
                              int32_t ku, double k, const std::vector<int32_t>& row_node,
                              const dcr2dphy::Gr2d_dcr_new& grid, double surface_depth,
                              const Ground_surface* surface) {
  constexpr double two_pi = 6.283185307179586;
  const Imatrix& n1d = node_map_1d(grid);
  const auto xs = grid.get_x_grid();
  const auto zs = grid.get_z_grid();
  std::vector<double> x(static_cast<std::size_t>(n)), z(static_cast<std::size_t>(n));
  for (int32_t i = 1; i <= n; ++i) {
    const int32_t g = row_node[static_cast<std::size_t>(i - 1)];
    x[static_cast<std::size_t>(i - 1)] = xs[static_cast<std::size_t>(n1d(g, 1) - 1)];
    z[static_cast<std::size_t>(i - 1)] = zs[static_cast<std::size_t>(n1d(g, 2) - 1)];
  }
  // K0 of a distance; 0 where it underflows.
  const auto k0 = [k](double r) { return k * r > 700.0 ? 0.0 : bessel::besselk(0, k * r); };
  std::vector<double> p(static_cast<std::size_t>(n));
  std::vector<double> flux(surface != nullptr ? static_cast<std::size_t>(n) : 0);
  for (int32_t c = 0; c < nrhs; ++c) {
    double* col = block + static_cast<std::size_t>(c) * n;
    int32_t src = 0;
    for (int32_t i = 1; i <= n && src == 0; ++i)
      if (col[i - 1] != 0.0) src = i;
    if (src == 0) continue;  // an electrode without a source
    const double xs0 = x[static_cast<std::size_t>(src - 1)];
    const double zs0 = z[static_cast<std::size_t>(src - 1)];
    const bool in_air = surface != nullptr
                            ? !(surface->angle[static_cast<std::size_t>(src - 1)] > 0.0)
                            : zs0 < surface_depth - 1.0e-9 * (1.0 + std::abs(zs0));
    if (in_air) fail(electrode_in_air(xs0, zs0));
    if (surface == nullptr) {
      const double zi = 2.0 * surface_depth - zs0;  // the image below the surface
      for (int32_t i = 1; i <= n; ++i) {
        if (i == src) continue;
        const double dx = x[static_cast<std::size_t>(i - 1)] - xs0;
        const double dz = z[static_cast<std::size_t>(i - 1)] - zs0;
        const double dzi = z[static_cast<std::size_t>(i - 1)] - zi;
        // A source on the surface is its own image.
        const double direct = k0(std::sqrt(dx * dx + dz * dz));
        p[static_cast<std::size_t>(i - 1)] =
            (direct + (zi == zs0 ? direct : k0(std::sqrt(dx * dx + dzi * dzi)))) / two_pi;
      }
    } else {
      const double theta = surface->angle[static_cast<std::size_t>(src - 1)];
      for (int32_t i = 1; i <= n; ++i) {
        if (i == src) continue;
        const double dx = x[static_cast<std::size_t>(i - 1)] - xs0;
        const double dz = z[static_cast<std::size_t>(i - 1)] - zs0;
        p[static_cast<std::size_t>(i - 1)] = k0(std::sqrt(dx * dx + dz * dz)) / theta;
      }
      // F: dP/dn = -k K1(k r) / theta (r . n) / r on every surface edge, by
      // four-point Gauss-Legendre against the two hat functions.
      constexpr std::array<double, 4> gx = {0.0694318442029737, 0.3300094782075719,
                                            0.6699905217924281, 0.9305681557970263};
      constexpr std::array<double, 4> gw = {0.1739274225687269, 0.3260725774312731,
                                            0.3260725774312731, 0.1739274225687269};
      std::fill(flux.begin(), flux.end(), 0.0);
      for (const Ground_surface::Edge& e : surface->edges) {
        const double length = std::hypot(e.xb - e.xa, e.zb - e.za);
        double fa = 0.0, fb = 0.0;
        for (std::size_t g = 0; g < gx.size(); ++g) {
          const double t = gx[g];
          const double dx = e.xa + t * (e.xb - e.xa) - xs0;
          const double dz = e.za + t * (e.zb - e.za) - zs0;
          const double r = std::hypot(dx, dz);
          if (r == 0.0 || k * r > 700.0) continue;
          const double dn = -k * bessel::besselk(1, k * r) / theta * (dx * e.nx + dz * e.nz) / r;
          fa += gw[g] * (1.0 - t) * dn * length;
          fb += gw[g] * t * dn * length;
        }
        if (e.a != 0) flux[static_cast<std::size_t>(e.a - 1)] += fa;
        if (e.b != 0) flux[static_cast<std::size_t>(e.b - 1)] += fb;
      }
    }
    // The source row of the right-hand side is 1.
    double off = 0.0;
    for (int32_t j = std::max(1, src - kl); j <= std::min(n, src + ku); ++j)
      if (j != src) off += band(ab, kl, ku, src, j) * p[static_cast<std::size_t>(j - 1)];
    const double f_src = surface != nullptr ? flux[static_cast<std::size_t>(src - 1)] : 0.0;
    p[static_cast<std::size_t>(src - 1)] = (1.0 + f_src - off) / band(ab, kl, ku, src, src);
    // col = A1 P, column by column of the band.
    std::fill(col, col + n, 0.0);
    for (int32_t j = 1; j <= n; ++j) {
      const double pj = p[static_cast<std::size_t>(j - 1)];
      if (pj == 0.0) continue;
      for (int32_t i = std::max(1, j - ku); i <= std::min(n, j + kl); ++i)
        col[i - 1] += band(ab, kl, ku, i, j) * pj;
    }
    if (surface != nullptr)
      for (int32_t i = 1; i <= n; ++i) col[i - 1] -= flux[static_cast<std::size_t>(i - 1)];
  }
}

void compute_potential_dcr2d(Dmatrix& b, const Model_fwd_dcr2d& model,
                             const std::vector<double>& wavenumber, std::string_view approx,
                             Dcr2dphy_state& s, int32_t output_level, Accuracy accuracy) {
  std::string code = string_utility::strlowcase(approx);
  while (!code.empty() && code.back() == ' ') code.pop_back();
  if (code != "fd" && code != "fe" && code != "hy")
    fail("internal error: unknown forward solver \"" + code + "\"");
  // The unit-conductivity system of the half-space sources lives as long as
  // the solve.
  Unit_system unit;
  const Band_source source =
      accuracy == Accuracy::high ? unit.prepare(code, model, wavenumber) : Band_source{};
  if (code == "fd") {
    compute_potential_fd_dcr2d(b, model, wavenumber, s, output_level, source);
  } else if (code == "fe") {
    compute_potential_fe_dcr2d(b, model, wavenumber, s, output_level, source);
  } else {
    compute_potential_hy_earth_dcr2d(b, model, wavenumber, s, output_level, source);
  }
}

void compute_potential_fd_dcr2d(Dmatrix& b, const Model_fwd_dcr2d& model,
                                const std::vector<double>& wavenumber, Dcr2dphy_state& s,
                                int32_t output_level, const Band_source& source) {
  set_common_state(s, model, wavenumber);
  release_if_present(s);
  fd_prepare_dgbtrf(s);
  const int32_t n = s.numnp;
  solve_all_wavenumbers(
      b, n, s, output_level,
      [&](Dmatrix& ab, Band_scratch& w, int32_t kindex) {
        fd_band_matrix_dgbtrf(ab, s.nozs + 1, s.nozs + 1, 3 * s.nozs + 4, n, kindex, s, w.diag);
      },
      source);
  // The coefficients are left as a loop over the wavenumbers leaves them.
  if (s.kmax > 0) dcr2dphy::fd_cp_coefficient_cal(s, s.kmax);
}

void compute_potential_fe_dcr2d(Dmatrix& b, const Model_fwd_dcr2d& model,
                                const std::vector<double>& wavenumber, Dcr2dphy_state& s,
                                int32_t output_level, const Band_source& source) {
  set_common_state(s, model, wavenumber);
  const int32_t n = s.numnp;
  const int32_t kl = s.nozs + 1, ku = s.nozs + 1, ldab = 3 * s.nozs + 4;
  Dmatrix afe, cfe;
  assemble_stiffness_and_mass(afe, cfe, kl, ku, ldab, n, model, false);
  solve_all_wavenumbers(
      b, n, s, output_level,
      [&](Dmatrix& ab, Band_scratch& w, int32_t kindex) {
        fe_band_matrix(ab, w, kl, ku, ldab, n, s.k[static_cast<std::size_t>(kindex - 1)], model,
                       afe, cfe);
      },
      source);
}

void compute_potential_hy_earth_dcr2d(Dmatrix& b, const Model_fwd_dcr2d& model,
                                      const std::vector<double>& wavenumber, Dcr2dphy_state& s,
                                      int32_t output_level, const Band_source& source) {
  set_common_state(s, model, wavenumber);
  release_if_present(s);
  if (model.node.numnp == 0)
    fail("internal error: the hybrid solver needs the earth nodes of a model with topography");
  const dcr2dphy::Earth_node& node = model.node;
  const int32_t n = node.numnp;
  const int32_t kl = s.nozs + 1, ku = s.nozs + 1, ldab = 3 * s.nozs + 4;
  fd_prepare_earth_dgbtrf(s, node, model.aerow);
  Dmatrix afe, cfe;
  assemble_stiffness_and_mass(afe, cfe, kl, ku, ldab, n, model, true);
  solve_all_wavenumbers(
      b, n, s, output_level,
      [&](Dmatrix& ab, Band_scratch& w, int32_t kindex) {
        hy_band_matrix_dgbtrf(ab, w, kl, ku, ldab, n, kindex, model, afe, cfe, s);
      },
      source);
  if (s.kmax > 0) dcr2dphy::fd_cp_coefficient_earth_cal(s, s.kmax, node, model.aerow);
}

void hy_band_matrix_dgbtrf(Dmatrix& ab, Band_scratch& w, int32_t kl, int32_t ku, int32_t ldab,
                           int32_t n, int32_t kindex, const Model_fwd_dcr2d& model,
                           const Dmatrix& afe, const Dmatrix& cfe, const Dcr2dphy_state& s) {
  const double k = s.k[static_cast<std::size_t>(kindex - 1)];
  shape_band(w.bfe, ldab, n);
  double* pb = w.bfe.data();
  const double *ps = afe.data(), *pc = cfe.data();
  for (std::size_t q = 0; q < w.bfe.size(); ++q) pb[q] = ps[q] + k * k * pc[q];
  fd_band_matrix_earth_dgbtrf(ab, kl, ku, ldab, n, kindex, model.node, model.aerow, s, w.diag);
  hy_replace_fe_equations_dgbtrf(ab, w.bfe, kl, ku, n, model, model.node);
}

void solve_band_systems_dcr2d(Dmatrix& b, int32_t n, int32_t nozs, int32_t kmax, char trans,
                              const Band_assembly& assemble, Band_solve_status& status,
                              const Band_source& source) {
  const int kl = nozs + 1, ku = nozs + 1, ldab = 3 * nozs + 4;
  const auto count = static_cast<std::size_t>(kmax);
  status.factor_info.assign(count, 0);
  status.solve_info.assign(count, 0);
  status.error.assign(count, nullptr);
  if (kmax <= 0 || n <= 0) return;
  const int nrhs = b.cols() / kmax;
  // Each wavenumber has its own matrix and columns; the BLAS library's
  // threads would only compete with the loop. A small system is solved
  // faster than the threads are woken.
  const Blas_single_thread blas_guard;
  const double flops = 2.0 * n * kl * (kl + ku) + 2.0 * n * (2 * kl + ku) * nrhs;
  const int threads =
      flops < parallel_flops ? 1 : std::max(1, std::min(kmax, omp_get_max_threads()));
#pragma omp parallel num_threads(threads)
  {
    Dmatrix ab;
    Band_scratch scratch;
    std::vector<int> ipiv(static_cast<std::size_t>(n), 0);
#pragma omp for schedule(dynamic, 1)
    for (int32_t kindex = 1; kindex <= kmax; ++kindex) {
      const auto q = static_cast<std::size_t>(kindex - 1);
      try {
        // A wavenumber is the longest step of a forward solve without a
        // file in between: a cancelled job stops here.
        cancel::check();
        // The columns of one wavenumber are contiguous in column-major
        // storage.
        double* block = b.data() + q * static_cast<std::size_t>(nrhs) * n;
        if (source) source(block, nrhs, ab, scratch, kindex);
        assemble(ab, scratch, kindex);
        int info = 0;
        dgbtrf_(&n, &n, &kl, &ku, ab.data(), &ldab, ipiv.data(), &info);
        status.factor_info[q] = info;
        if (info == 0) {
          int solve_info = 0;
          dgbtrs_(&trans, &n, &kl, &ku, &nrhs, ab.data(), &ldab, ipiv.data(), block, &n,
                  &solve_info, 1);
          status.solve_info[q] = solve_info;
        }
      } catch (...) {
        status.error[q] = std::current_exception();
      }
    }
  }
}

void hy_replace_fe_equations_dgbtrf(Dmatrix& ab, const Dmatrix& bfe, int32_t kl, int32_t ku,
                                    int32_t n, const Model_fwd_dcr2d& model,
                                    const dcr2dphy::Earth_node& node) {
  const Gr2d_dcr_new& grid = grid_of(model);
  std::vector<int32_t> jindex;
  for (int32_t i = 1; i <= n; ++i) {
    const int32_t g = node.n[static_cast<std::size_t>(i - 1)];
    if (model.approx[static_cast<std::size_t>(g - 1)] != 2) continue;
    compute_fe_jindex(g, jindex, grid);
    for (const int32_t h : jindex) {
      const int32_t j = unknown_of(node, h);
      if (j != 0) band(ab, kl, ku, i, j) = band(bfe, kl, ku, i, j);
    }
  }
}

void set_solver_model_dcr2d(Dcr2dphy_state& s, const Model_fwd_dcr2d& model,
                            const std::vector<double>& wavenumber) {
  set_common_state(s, model, wavenumber);
  release_if_present(s);
}

void fd_prepare_dgbtrf(Dcr2dphy_state& s) {
  dcr2dphy::fd_index_cal(s);
  dcr2dphy::fd_dall_cal(s);
  dcr2dphy::fd_zata_cal(s);
  dcr2dphy::fd_alpha_cal(s);
  dcr2dphy::fd_call_cal(s);
  dcr2dphy::fd_coefficient_cal(s);
}

void fd_prepare_earth_dgbtrf(Dcr2dphy_state& s, const dcr2dphy::Earth_node& node,
                             const std::vector<int32_t>& aerow) {
  dcr2dphy::fd_index_earth_cal(s, node, aerow);
  dcr2dphy::fd_dall_earth_cal(s, node);
  dcr2dphy::fd_zata_earth_cal(s, node, aerow);
  dcr2dphy::fd_alpha_earth_cal(s, node, aerow);
  dcr2dphy::fd_call_earth_cal(s, node, aerow);
  dcr2dphy::fd_coefficient_earth_cal(s, node);
}

void fd_create_c_matrix_dgbtrf(Dmatrix& c, int32_t kl, int32_t ku, int32_t ldab, int32_t n,
                               int32_t kindex, Dcr2dphy_state& s) {
  fd_prepare_dgbtrf(s);
  dcr2dphy::fd_cp_coefficient_cal(s, kindex);
  fill_fd_band(c, kl, ku, ldab, n, diagonal_column(s), s);
}

void fd_band_matrix_dgbtrf(Dmatrix& c, int32_t kl, int32_t ku, int32_t ldab, int32_t n,
                           int32_t kindex, const Dcr2dphy_state& s, std::vector<double>& diag) {
  diag.resize(static_cast<std::size_t>(s.c_matrix.rows()));
  dcr2dphy::fd_diagonal_cal(s, kindex, diag);
  fill_fd_band(c, kl, ku, ldab, n, diag, s);
}

void fd_create_c_matrix_earth_dgbtrf(Dmatrix& c, int32_t kl, int32_t ku, int32_t ldab, int32_t n,
                                     int32_t kindex, const dcr2dphy::Earth_node& node,
                                     const std::vector<int32_t>& aerow, Dcr2dphy_state& s) {
  fd_prepare_earth_dgbtrf(s, node, aerow);
  dcr2dphy::fd_cp_coefficient_earth_cal(s, kindex, node, aerow);
  fill_fd_earth_band(c, kl, ku, ldab, n, diagonal_column(s), node, s);
}

void fd_band_matrix_earth_dgbtrf(Dmatrix& c, int32_t kl, int32_t ku, int32_t ldab, int32_t n,
                                 int32_t kindex, const dcr2dphy::Earth_node& node,
                                 const std::vector<int32_t>& aerow, const Dcr2dphy_state& s,
                                 std::vector<double>& diag) {
  diag.resize(static_cast<std::size_t>(s.c_matrix.rows()));
  dcr2dphy::fd_diagonal_earth_cal(s, kindex, node, aerow, diag);
  fill_fd_earth_band(c, kl, ku, ldab, n, diag, node, s);
}

void compute_afe_dgbtrf(Dmatrix& afe, int32_t kl, int32_t ku, int32_t ldab, int32_t n,
                        const Model_fwd_dcr2d& model) {
  assemble_triangles(afe, kl, ku, ldab, n, model, Element_matrix::stiffness, false);
}

void compute_cfe_dgbtrf(Dmatrix& cfe, int32_t kl, int32_t ku, int32_t ldab, int32_t n,
                        const Model_fwd_dcr2d& model) {
  assemble_triangles(cfe, kl, ku, ldab, n, model, Element_matrix::mass, false);
}

void compute_afe_earth_dgbtrf(Dmatrix& afe, int32_t kl, int32_t ku, int32_t ldab, int32_t n,
                              const Model_fwd_dcr2d& model) {
  assemble_triangles(afe, kl, ku, ldab, n, model, Element_matrix::stiffness, true);
}

void compute_cfe_earth_dgbtrf(Dmatrix& cfe, int32_t kl, int32_t ku, int32_t ldab, int32_t n,
                              const Model_fwd_dcr2d& model) {
  assemble_triangles(cfe, kl, ku, ldab, n, model, Element_matrix::mass, true);
}

void compute_bfe_dgbtrf(Dmatrix& bfe, int32_t kl, int32_t ku, int32_t ldab, int32_t n,
                        const Model_fwd_dcr2d& model, double ky) {
  clear_band(bfe, ldab, n);
  add_fe_boundary_terms(bfe, kl, ku, model, ky, nullptr);
}

void add_fe_boundary_terms(Dmatrix& bfe, int32_t kl, int32_t ku, const Model_fwd_dcr2d& model,
                           double ky, std::vector<std::size_t>* touched) {
  const Gr2d_dcr_new& grid = grid_of(model);
  const auto xs = grid.get_x_grid();
  const auto zs = grid.get_z_grid();
  const int32_t noxs = grid.get_nx_node();
  const int32_t nx = grid.get_nx_element(), nz = grid.get_nz_element();
  if (nx < 1 || nz < 1) return;
  const double xcen = xs[static_cast<std::size_t>(noxs / 2 - 1)];
  const Imatrix* e2d = nullptr;
  grid.get_element_mapping(e2d, "2dto1d");

  // The finite-element elements along the left, right and bottom edges.
  const auto is_fe = [&](int32_t e) { return model.elem[static_cast<std::size_t>(e - 1)] != 1; };
  std::vector<int32_t> left, right, bottom;
  for (int32_t iz = 1; iz <= nz; ++iz)
    if (is_fe((*e2d)(iz, 1))) left.push_back((*e2d)(iz, 1));
  for (int32_t iz = 1; iz <= nz; ++iz)
    if (is_fe((*e2d)(iz, nx))) right.push_back((*e2d)(iz, nx));
  for (int32_t ix = 1; ix <= nx; ++ix)
    if (is_fe((*e2d)(nz, ix))) bottom.push_back((*e2d)(nz, ix));

  struct Edges {
    const std::vector<int32_t>* en;
    Fe_edge side;
    std::vector<double> dist, length, cosine;
  };
  std::array<Edges, 3> lists = {Edges{&left, Fe_edge::left, {}, {}, {}},
                                Edges{&right, Fe_edge::right, {}, {}, {}},
                                Edges{&bottom, Fe_edge::bottom, {}, {}, {}}};
  // The distance is held per element, the lists written in turn: a bottom
  // corner element takes the distance of its bottom edge for its side edge.
  std::vector<double> element_dist(static_cast<std::size_t>(grid.get_n_element()), 0.0);
  for (auto& l : lists) {
    compute_fe_dist_angle(l.dist, l.length, l.cosine, *l.en, l.side, xs, zs, xcen, grid);
    for (std::size_t q = 0; q < l.en->size(); ++q)
      element_dist[static_cast<std::size_t>((*l.en)[q] - 1)] = l.dist[q];
  }

  std::vector<double> ucon, lcon;
  model.get_fe_ucon_fwd(ucon);
  model.get_fe_lcon_fwd(lcon);
  for (const auto& l : lists) {
    for (std::size_t q = 0; q < l.en->size(); ++q) {
      const int32_t e = (*l.en)[q];
      const int32_t etype = model.elem[static_cast<std::size_t>(e - 1)];
      std::array<int32_t, 3> upper{}, lower{};
      fe_node_index(upper, lower, e, etype, grid);
      // The triangle that holds the edge.
      const bool use_upper =
          (l.side == Fe_edge::left && etype == 3) || (l.side == Fe_edge::right && etype == 2);
      const std::array<int32_t, 3>& tri = use_upper ? upper : lower;
      if (tri[0] == 0) continue;  // no triangles for this element code
      const double sigma =
          use_upper ? ucon[static_cast<std::size_t>(e - 1)] : lcon[static_cast<std::size_t>(e - 1)];
      const double x = ky * element_dist[static_cast<std::size_t>(e - 1)];
      double beta = sigma * ky * l.cosine[q];
      if (x <= bessel_limit) beta *= bessel::besselk(1, x) / bessel::besselk(0, x);
      const double bb = beta * l.length[q] / 6.0;
      Local3 a{};
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) a[i][j] = i == j ? 2.0 * bb : bb;
      scatter(bfe, kl, ku, tri, a, touched);
    }
  }
}

void compute_fe_dist_angle(std::vector<double>& dist, std::vector<double>& blength,
                           std::vector<double>& cangle, const std::vector<int32_t>& en,
                           Fe_edge edge, std::span<const double> xs, std::span<const double> zs,
                           double xcen, const dcr2dphy::Gr2d_dcr_new& grid) {
  const Imatrix& e1d = element_map_1d(grid);
  const std::size_t m = en.size();
  dist.assign(m, 0.0);
  blength.assign(m, 0.0);
  cangle.assign(m, 0.0);
  for (std::size_t q = 0; q < m; ++q) {
    // 0-based positions of the element's left column and top row.
    const auto ix = static_cast<std::size_t>(e1d(en[q], 1) - 1);
    const auto iz = static_cast<std::size_t>(e1d(en[q], 2) - 1);
    if (edge == Fe_edge::bottom) {
      const double xm = (xs[ix] + xs[ix + 1]) * 0.5 - xcen;
      const double zb = zs[iz + 1];
      dist[q] = std::sqrt(xm * xm + zb * zb);
      blength[q] = xs[ix + 1] - xs[ix];
      cangle[q] = zb / dist[q];
    } else {
      const double xe = edge == Fe_edge::left ? xs[ix] : xs[ix + 1];
      const double zm = (zs[iz] + zs[iz + 1]) * 0.5;
      const double d = xe - xcen;
      dist[q] = std::sqrt(d * d + zm * zm);
      blength[q] = zs[iz + 1] - zs[iz];
      cangle[q] = std::abs(d) / dist[q];
    }
  }
}

void fe_node_index(std::array<int32_t, 3>& uindex, std::array<int32_t, 3>& lindex, int32_t enumber,
                   int32_t etype, const dcr2dphy::Gr2d_dcr_new& grid) {
  std::array<int32_t, 4> c{};  // TL, BL, BR, TR
  node_index(c, enumber, grid);
  const int32_t tl = c[0], bl = c[1], br = c[2], tr = c[3];
  if (etype == 2) {
    uindex = {tl, br, tr};
    lindex = {tl, bl, br};
  } else if (etype == 3) {
    uindex = {tl, bl, tr};
    lindex = {tr, bl, br};
  }
}

void node_index(std::array<int32_t, 4>& nindex, int32_t enumber,
                const dcr2dphy::Gr2d_dcr_new& grid) {
  const Imatrix& e1d = element_map_1d(grid);
  const int32_t nozs = grid.get_nz_node();
  const int32_t tl = (e1d(enumber, 1) - 1) * nozs + e1d(enumber, 2);
  nindex = {tl, tl + 1, tl + nozs + 1, tl + nozs};
}

void compute_fe_jindex(int32_t nindex, std::vector<int32_t>& jindex,
                       const dcr2dphy::Gr2d_dcr_new& grid) {
  const Imatrix& n1d = node_map_1d(grid);
  const int32_t nozs = grid.get_nz_node(), noxs = grid.get_nx_node();
  const int32_t ix = n1d(nindex, 1), iz = n1d(nindex, 2);
  jindex.clear();
  for (int32_t jx = ix - 1; jx <= ix + 1; ++jx) {
    if (jx < 1 || jx > noxs) continue;
    for (int32_t jz = iz - 1; jz <= iz + 1; ++jz)
      if (jz >= 1 && jz <= nozs) jindex.push_back((jx - 1) * nozs + jz);
  }
}

}  // namespace varnel::dcr2dphy_lapack
