// The set-up of an inversion: options, mode, data, the initial and prior
// models, the inversion cells, the roughness operators, the error model and
// the files of iteration 0.
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/inversion/ascii_dcr2d_error_file.hpp"
#include "core/inversion/ascii_prelambda.hpp"
#include "core/inversion/compute_data_error_dcr2d.hpp"
#include "core/inversion/model_inv_parameters_lapack_dcr2d.hpp"
#include "core/inversion/occam.hpp"
#include "core/model/ascii_sgrid.hpp"
#include "core/model/ascii_updatefile_dcr2d.hpp"
#include "core/model/modelio_dcr2d.hpp"
#include "core/model/prior_model_dcr2d.hpp"
#include "core/numerics/string_utility.hpp"
#include "core/numerics/text_io.hpp"
#include "core/run/memory_check.hpp"
#include "drivers.hpp"
#include "inversion_run.hpp"
#include "job.hpp"

namespace varnel::inversion_driver {

namespace {

using string_utility::isnumeric_string;
using string_utility::strlowcase;
using text_io::format;

// The target band of the difference and pattern-constrained modes and their
// first multiplier, as single-precision numbers.
constexpr double kZeroBand = 4.999999873689376e-5;
constexpr double kPatternLambda = -1.6989699602127075;

// Copies the run options into the job and the multiplier search. read_options runs it before
// set_up, because choose_mode reads o.target_level and o.ilambda from what is set here.
void copy_options(Run& run) {
  Job& job = run.job;
  const auto& info = run.info;
  job.diffusion.diffusion_parameter = info.diffusion_parameter;
  run.o.ilambda = info.ilambda;
  run.o.minlambda = info.minlambda;
  job.param.nxgrid = info.nxgrid;
  run.o.target_level = info.target_level;
  run.o.fixlambda = info.fixlambda;
}

// A blank file name leaves the search as it is. Otherwise the file must hold at least one
// multiplier, and the last iteration becomes their count: a file of 5 multipliers runs iterations
// 1 to 5, since choose_mode copies info.enditer into o.enditer.
void read_prescribed_multipliers(Run& run) {
  if (trim(run.info.prelambda_file).empty()) return;
  ascii_prelambda::read_prelambda_file(run.info.prelambda_file, run.o.prelambda, run.o.nprelambda);
  if (run.o.nprelambda < 1)
    fail(run.info.prelambda_file + ": the file holds no Lagrange multipliers");
  run.info.enditer = run.o.nprelambda;
}

}  // namespace

// A count of 0 means every processor, capped at 12; on 16 processors that gives 12. Dynamic
// adjustment is switched off so OpenMP keeps exactly that count.
void set_threads(arg_reader::Arg_info& info) {
  if (info.ncore == 0) info.ncore = std::min(omp_get_num_procs(), 12);
  omp_set_dynamic(0);
  omp_set_num_threads(info.ncore);
}

namespace {

void choose_mode(Run& run) {
  occam::Occam_state& o = run.o;
  o.startiter = 1;
  o.enditer = run.info.enditer;
  // The accepted misfit band is ±5% around the target: a target of 1.0 gives 0.95 to 1.05.
  o.upper_level = 1.05 * o.target_level;
  o.lower_level = 0.95 * o.target_level;
  // One row per iteration from 0 to enditer, with 3 columns; solve_inv reads row i+1 for iteration
  // i.
  o.iterrms.assign(o.enditer + 1, 3, 0.0);
  // Difference mode is tested first, so it wins when pattern-constrained inversion is also
  // requested.
  if (run.info.time_lapse == 2) {
    log("! Inversion Mode: Difference Time Lapse Inversion");
    o.target_level = 0.0;
    o.upper_level = kZeroBand;
    o.lower_level = -kZeroBand;
  } else if (run.info.pcinv) {
    log("! Inversion Mode: Pattern-Constrained Inversion");
    o.target_level = 0.0;
    o.upper_level = kZeroBand;
    o.lower_level = -kZeroBand;
    // Only the exact value 2.0 is replaced; any other multiplier the caller gave stays.
    if (o.ilambda == 2.0) o.ilambda = kPatternLambda;
    // Only the value 1 is raised to 3; other divergence limits stay as given.
    if (run.info.ndiverge == 1) run.info.ndiverge = 3;
  } else {
    log("! Inversion Mode: Normal");
  }
}

void read_data(Run& run) {
  Job& job = run.job;
  dataio_dcr2d::read_dcr2d_datafile(run.d, run.info.data_file, job.dataio, job.txrx);
  // The file's spacing is kept in espacing_backup before the option overrides it.
  if (run.info.espacing > 0.0) {
    run.espacing_backup = run.d.espacing;
    run.d.espacing = run.info.espacing;
  }
  // A survey counts as flat only when its depths are all (nearly) zero; a
  // plain sum would let negative or mixed depths pass and drop the surface.
  if (is_flat_surface(run.d.topo)) job.solver.set_approx(Approx::fd);
  // The reference data and reference response are read only in difference mode. Both must have
  // exactly as many data as the main file, or the run fails.
  if (run.difference()) {
    dataio_dcr2d::read_dcr2d_datafile(run.d0, run.info.data_prior, job.dataio, job.txrx, "df");
    dataio_dcr2d::read_dcr2d_datafile(run.r0, run.info.response_prior, job.dataio, job.txrx, "rf");
    if (run.d0.nodata != run.d.nodata || run.r0.nodata != run.d.nodata)
      fail("the reference data (" + std::to_string(run.d0.nodata) + " data in " +
           run.info.data_prior + ") and reference response (" + std::to_string(run.r0.nodata) +
           " data in " + run.info.response_prior + ") must have the " +
           std::to_string(run.d.nodata) + " data of " + run.info.data_file);
  }
}

void read_model(Run& run, const std::string& file, dcr2dphy::Model_inv_dcr2d& model) {
  // A name the reader does not recognise fails before anything is read.
  if (!modelio_dcr2d::is_model_file_name(file)) modelio_dcr2d::fail_unknown_model_file(file);
  const Approx approx = run.job.solver.approx();
  modelio_dcr2d::read_dcr2d_model(file, model, approx_word(approx),
                                  approx != Approx::fd ? &run.d.topo : nullptr);
}

// Reads and completes the initial and prior models; false on a grid
// mismatch (status 2).
bool set_up_models(Run& run) {
  // The four cases: no model file (a model generated from the data), only an initial model, only a
  // prior model, or both. In every case that succeeds, m0 ends sharing m's grid.
  const std::string_view approx = approx_word(run.job.solver.approx());
  const bool have_prior = !trim(run.info.model_prior).empty();
  const bool have_initial = !trim(run.info.model_initial).empty();
  if (have_prior) read_model(run, run.info.model_prior, run.m0);
  if (have_initial) read_model(run, run.info.model_initial, run.m);

  if (!have_prior && !have_initial) {
    std::vector<double> sgrid;
    const bool with_sgrid = !trim(run.info.sgrid_file).empty();
    if (with_sgrid) {
      ascii_sgrid::read_sgrid_dcr2d(run.info.sgrid_file, sgrid);
      // A grid file that was named but holds no values is an error, not a fallback to the
      // generated grid.
      if (sgrid.empty()) fail(run.info.sgrid_file + ": the grid coordinate file holds no values");
    }
    prior_model_dcr2d::Prior_model_state state;
    prior_model_dcr2d::create_prior_model_dcr2d(run.d, run.m, approx, run.info.initial_rho, state,
                                                with_sgrid ? &sgrid : nullptr);
    log(format("(A, f10.2, A)", {"!-> Initial Model: ", run.info.initial_rho, " Ohm-m"}));
    // Only the hybrid mesh follows the surface; the other solvers' generated
    // model is ground up to the highest electrode.
    if (approx != "hy" && !is_flat_surface(run.d.topo))
      log("! -approx " + std::string(approx) +
          ": the generated model has no air; its top is the highest surface point and the "
          "electrodes below it are buried (-approx hy follows the surface)");
    run.m.duplicate(run.m0, approx);
    run.m0.share_grid(run.m);
  } else if (!have_prior) {
    run.m.duplicate(run.m0, approx);
    const double c = prior_model_dcr2d::compute_initial_conductivity_dcr2d(run.d, run.m.info,
                                                                           run.info.initial_rho);
    // Without a prior, every prior cell gets one conductivity, computed from the data and
    // initial_rho.
    run.m0.set_con_fwd(std::vector<double>(run.m0.val.size(), c), approx);
  } else if (!have_initial) {
    run.m0.duplicate(run.m, approx);
    run.m0.share_grid(run.m);
  } else {
    // Two given models must have the same grid. A mismatch makes set_up return false, which
    // solve_inv turns into status 2.
    if (!run.m.get_grid().compare(run.m0.get_grid())) {
      log(text_io::free_format(
          {"! Grid of Initial Model is not consistent with that of Prior Model"}));
      return false;
    }
    run.m0.share_grid(run.m);
  }
  return true;
}

void set_up_cells(Run& run) {
  std::vector<int32_t> g2u;
  // The update file is used only when a model was read from a file; a generated model always takes
  // the default cells.
  const bool model_file =
      !trim(run.info.model_initial).empty() || !trim(run.info.model_prior).empty();
  if (model_file && !trim(run.info.model_updatefile).empty()) {
    const auto umodel =
        ascii_updatefile_dcr2d::read_model_updatefile_dcr2d(run.info.model_updatefile);
    dcr2dphy::cal_update_model_dcr(run.m, g2u, &umodel);
  } else {
    dcr2dphy::cal_update_model_dcr(run.m, g2u);
  }
  if (run.info.msub) {
    const Dmatrix& pelec = run.job.txrx.pelec_dcr2d;
    double xmin = std::numeric_limits<double>::infinity(), xmax = -xmin, zmax = -xmin;
    // Electrodes with a NaN coordinate are skipped for that coordinate. The x bounds come from
    // column 1 and the largest column-2 value from column 2.
    for (int32_t e = 1; e <= pelec.rows(); ++e) {
      if (!std::isnan(pelec(e, 1))) {
        xmin = std::min(xmin, pelec(e, 1));
        xmax = std::max(xmax, pelec(e, 1));
      }
      if (!std::isnan(pelec(e, 2))) zmax = std::max(zmax, pelec(e, 2));
    }
    const std::array<double, 2> x_criteria{xmin, xmax};
    // With no z_criteria option, twice the electrode spacing is added. For example, a largest
    // column-2 value of 0 and a spacing of 5 give 10.
    const double z_criteria =
        zmax + (run.info.z_criteria != 0.0 ? run.info.z_criteria : 2.0 * run.d.espacing);
    // Both models take the same g2u and criteria, so their inversion cells match.
    run.m.initialize_inv(&g2u, &x_criteria, z_criteria);
    run.m0.initialize_inv(&g2u, &x_criteria, z_criteria);
  } else {
    run.m.initialize_inv(&g2u);
    run.m0.initialize_inv(&g2u);
  }
}

void set_up_arrays(Run& run) {
  occam::Occam_data& data = run.misfit;
  const auto n = static_cast<std::size_t>(run.nodata());
  const auto ncell = static_cast<std::size_t>(run.m.get_ncell());
  data.logd.assign(n, 0.0);
  data.logrho0.assign(ncell, 0.0);
  // Log of each observed value; a zero or negative value would give a non-finite result.
  for (std::size_t k = 0; k < n; ++k) data.logd[k] = std::log(run.d.val[k]);
  std::vector<double> val;
  run.m0.get_con_inv(val);
  run.rho0.assign(val.size(), 0.0);
  for (std::size_t c = 0; c < val.size(); ++c) {
    // Resistivity is the inverse of conductivity: 0.01 S/m gives 100 Ohm-m, whose log is about
    // 4.605.
    run.rho0[c] = 1.0 / val[c];
    data.logrho0[c] = std::log(run.rho0[c]);
  }
}

void set_up_errors(Run& run) {
  const std::string& error_file = run.info.error_file;
  // With no error option, the uniform error stays 1.0.
  double perror_uniform = 1.0;
  Dmatrix perror;
  std::string perror_mode;
  bool table = false;
  if (!trim(error_file).empty()) {
    // The option is either a single number, used as a uniform error, or the name of an error
    // table.
    if (isnumeric_string(error_file)) {
      if (!text_io::parse_free_real(error_file, perror_uniform))
        fail("the error value \"" + trim(error_file) + "\" is not a number");
    } else {
      ascii_dcr2d_error_file::ascii_dcr2d_error(perror, perror_mode, error_file);
      table = true;
      if (strlowcase(trim(perror_mode)) == "level") {
        for (int32_t k = 1; k <= perror.rows(); ++k)
          log(" !-> Level: " +
              format("(I3, 1x, F10.5)", {static_cast<long long>(perror(k, 1)), perror(k, 2)}));
      } else {
        log(text_io::free_format({"!-> Specify Errorbar for each datum"}));
      }
    }
  }
  // The uniform error is always applied first. A table in "level" or "data" mode then overrides
  // it; a table in any other mode leaves the uniform errors in place.
  compute_data_error_dcr2d::cal_error_perror_uniform_dcr2d(run.d.val, run.r, perror_uniform);
  if (table) {
    const std::string mode = strlowcase(trim(perror_mode));
    if (mode == "level")
      compute_data_error_dcr2d::cal_error_perror_level_dcr2d(run.d.val, run.r, perror);
    else if (mode == "data")
      compute_data_error_dcr2d::cal_error_perror_data_dcr2d(run.d.val, run.r, perror, error_file);
  }
  if (run.info.pcinv) {
    std::vector<double>& loge = run.misfit.loge;
    loge.assign(static_cast<std::size_t>(run.nodata()), 0.0);
    // Relative error per datum: an error of 2 on a value of 100 gives 0.02.
    for (std::size_t k = 0; k < loge.size(); ++k) loge[k] = run.r.err[k] / run.d.val[k];
  }
  log("!-> Compute Data Covariance: Cd");
  // Cd is formed only after r.err holds the final errors.
  run.misfit.cd =
      occam::cal_data_covariance(run.d.val, run.r.err, run.info.pcinv, run.info.time_lapse);
}

}  // namespace

void read_options(Run& run) {
  copy_options(run);
  read_prescribed_multipliers(run);
}

// The steps depend on this order. The data fix the approximation used to read the models, the
// models fix the cells, and the cells fix the memory check. The response is needed before the
// errors, and the errors before Cd.
bool set_up(Run& run) {
  Job& job = run.job;
  const arg_reader::Arg_info& info = run.info;
  choose_mode(run);
  read_data(run);
  // A grid mismatch stops the set-up before any cell, folder or file is made.
  if (!set_up_models(run)) return false;
  set_up_cells(run);
  // The dense matrices of an iteration must fit before anything large is made.
  memory_check::check_inversion_memory(run.nodata(), run.m.get_ncell());
  // So are the folders of the files it will write.
  prepare_output_folder(iteration_stem(info, 0));
  prepare_output_folder(mask_file_name(info.response_file));
  // r keeps the survey layout of d; its values are replaced by the response below.
  run.r = run.d;
  set_up_arrays(run);
  log("!-> Compute Model Covariance: ");
  // The roughness operators are built from the prior model m0 and the electrode spacing.
  model_inv_parameters_lapack_dcr2d::cal_diffusion_coefficient_dcr2d(job.diffusion, run.m0,
                                                                     run.d.espacing, 0);
  run.response = job.solver.solve(run.d, run.m);
  run.r.val = run.response.val;
  set_up_errors(run);

  if (run.difference()) {
    run.logd0.resize(run.d0.val.size());
    run.logr0.resize(run.r0.val.size());
    // The logs of the reference data and response are filled before the first current_rms call
    // below.
    for (std::size_t k = 0; k < run.logd0.size(); ++k) run.logd0[k] = std::log(run.d0.val[k]);
    for (std::size_t k = 0; k < run.logr0.size(); ++k) run.logr0[k] = std::log(run.r0.val[k]);
  }
  run.m.rms = current_rms(run, run.r.val);
  write_iteration_files(run, 0);
  if (info.espacing > 0.0) run.r.espacing = info.espacing;
  // The best-trial model starts as zeros, one value per inversion cell.
  run.bmodel.assign(static_cast<std::size_t>(run.m.get_ncell()), 0.0);
  return true;
}

}  // namespace varnel::inversion_driver
