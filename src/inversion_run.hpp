// The inversion driver's working state and the steps its files share: set-up
// (inversion_setup.cpp), the Occam iterations (inversion_loop.cpp), the files
// of each iteration and the final report (inversion_report.cpp), run in order
// by solve_inv (solve_inv.cpp).
#pragma once

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/forward/fwd_dcr2d.hpp"
#include "core/inversion/cal_model_update_lapack_dcr2d.hpp"
#include "core/inversion/cmjkt_lapack_dcr2d.hpp"
#include "core/inversion/krylov_update_dcr2d.hpp"
#include "core/inversion/occam.hpp"
#include "core/model/dcr2dphy_model.hpp"
#include "core/run/arg_reader.hpp"
#include "core/survey/dataio_dcr2d.hpp"
#include "job.hpp"

namespace varnel::inversion_driver {

using dataio_dcr2d::Main_data_dcr2d;
using Clock = std::chrono::steady_clock;

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
inline const std::string kSeparator = "!---------------------------------------------------------";

// A line of the job's log.
void log(const std::string& line);
// Option texts are stored trimmed; the file names built from them are too.
std::string trim(std::string_view text);
// Seconds between two clock readings, in single precision.
double elapsed(Clock::time_point t0, Clock::time_point t1);

// Everything one inversion run keeps between its steps.
// The job holds what the library's layers share (options, log, survey,
// solver, Jacobian, roughness, search); the run holds the inversion's own
// values: data sets, models, responses, the best trial and the counters.
struct Run {
  explicit Run(Job& j) : job(j), m(j.model_env()), m0(j.model_env()), info(j.info), o(j.occam) {}

  Job& job;
  Main_data_dcr2d d, d0, r, r0;
  dcr2dphy::Model_inv_dcr2d m, m0;
  arg_reader::Arg_info& info;
  occam::Occam_state& o;
  occam::Occam_data misfit;  // observed data, their variances and the prior

  double espacing_backup = 0.0;
  std::vector<double> rho0, logd0, logr0;
  // The response of m (r.val holds its values for the files), of the trial
  // being scored and of the best trial of the search.
  fwd_dcr2d::Response response, trial, best;
  std::vector<double> bmodel;
  double blambda = kNaN, brms = kNaN, bmodelnorm = kNaN;
  Clock::time_point start;
  // The response files written for each iteration, by iteration number.
  std::vector<std::vector<std::string>> response_names;

  // Loop state.
  int32_t i = 0, ii = 0;
  std::string stop_condition;
  int32_t nan_count = 0, ndiverge = 0;
  double refrms = 999.0;
  double jktime = 0.0, cmjktime = 0.0, mutime = 0.0;
  int32_t nmu = 0;
  // Scratch of the model updates, reused by every trial.
  cal_model_update_lapack_dcr2d::Update_workspace update_ws;
  // The iterative update: Cm of the current model and the Krylov basis of
  // the iteration, in place of Cm J^T and the Gram matrix.
  std::optional<cmjkt_lapack_dcr2d::Covariance_operator> cm;
  krylov_update_dcr2d::Krylov_basis basis;

  bool difference() const { return info.time_lapse == 2; }
  bool iterative() const { return info.update_solver == Update_solver::iterative; }
  int32_t nodata() const { return d.nodata; }
};

// --- set-up (inversion_setup.cpp) ---

// The options the run's modules take, and the prescribed multipliers.
void read_options(Run& run);
// The job's thread count.
void set_threads(arg_reader::Arg_info& info);
// Mode, data, models, cells, roughness, first response, errors and the files
// of iteration 0; false when the initial and prior models have different
// grids (status 2).
bool set_up(Run& run);

// --- the iterations (inversion_loop.cpp) ---

// The misfit of the response values val.
double current_rms(Run& run, const std::vector<double>& val);
// How an iteration ends: the next one follows, the report follows (i and
// stop_condition set), or the run ends with status 3.
enum class Step { next, report, status3 };
Step iterate(Run& run, int32_t iter);

// --- files and report (inversion_report.cpp) ---

// The stem of an iteration's files: the response name and the iteration.
std::string iteration_stem(const arg_reader::Arg_info& info, int32_t iter);
std::string model_file_name(const Run& run, int32_t iter);
// The Jacobian mask beside the response files.
std::string mask_file_name(const std::string& response_file);
// The response and model files of an iteration.
void write_iteration_files(Run& run, int32_t iter);
// The search table of an iteration.
void write_search_table(Run& run, int32_t iter);
void report(Run& run);
void release(Run& run);

}  // namespace varnel::inversion_driver
