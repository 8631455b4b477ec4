// The files of an inversion's iterations and the closing report.
#include <chrono>
#include <cmath>
#include <cstddef>
#include <string>

#include "core/inversion/cmjkt_dcr2d.hpp"
#include "core/inversion/model_inv_parameters_dcr2d.hpp"
#include "core/log_sink.hpp"
#include "core/model/modelio_dcr2d.hpp"
#include "core/numerics/string_utility.hpp"
#include "core/numerics/text_io.hpp"
#include "inversion_run.hpp"
#include "job.hpp"

namespace varnel::inversion_driver {

using text_io::format;

void log(const std::string& line) { log_sink::line(line); }

std::string trim(std::string_view text) {
  // Only leading blanks are skipped, not tabs; an all-blank text gives an empty string.
  const auto first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return std::string(string_utility::rtrim(text.substr(first)));
}

double elapsed(Clock::time_point t0, Clock::time_point t1) {
  // Seconds, rounded to float precision before being returned as a double.
  return static_cast<float>(std::chrono::duration<double>(t1 - t0).count());
}

namespace {

// Three digits padded with zeros, so iteration 7 gives "007".
std::string char_iter(int32_t iter) { return format("(I3.3)", {iter}); }

}  // namespace

// The stem of an iteration's files: the response name and the iteration.
std::string iteration_stem(const arg_reader::Arg_info& info, int32_t iter) {
  // With response file "out/res " and iteration 3 this gives "out/res_003".
  return trim(info.response_file) + "_" + char_iter(iter);
}

std::string model_file_name(const Run& run, int32_t iter) {
  return iteration_stem(run.info, iter) + ".m2d";
}

// The response and model files of an iteration.
void write_iteration_files(Run& run, int32_t iter) {
  Job& job = run.job;
  const std::string base = iteration_stem(run.info, iter);
  // Files are written with the saved spacing; accept_best sets the user's spacing only after this
  // call.
  if (run.info.espacing > 0.0) run.r.espacing = run.espacing_backup;
  // Mode 0 numbers the base name by data file, one response per file read.
  const auto names = dataio_dcr2d::write_dcr2d_datafile(run.r, base, 0, job.dataio, job.txrx);
  modelio_dcr2d::write_dcr2d_model(model_file_name(run, iter), run.m);
  // The names are stored by iteration number, so the list grows to iter + 1 and slots of
  // iterations never written stay empty.
  if (run.response_names.size() <= static_cast<std::size_t>(iter))
    run.response_names.resize(static_cast<std::size_t>(iter) + 1);
  run.response_names[static_cast<std::size_t>(iter)] = names;
}

std::string mask_file_name(const std::string& response_file) {
  const std::string r = trim(response_file);
  const std::size_t slash = r.rfind('/');
  // k is the position of the last slash counted from 1: for "out/res" the slash is at index 3, so
  // k is 4 and the result is "out/Jk_Homo.mask"; with no slash, or with "a/res" (k 2), it is the
  // bare name.
  const std::size_t k = slash == std::string::npos ? 0 : slash + 1;  // 1-based position
  if (k == 0 || k == 2) return "Jk_Homo.mask";
  return r.substr(0, k) + "Jk_Homo.mask";
}

void write_search_table(Run& run, int32_t iter) {
  const std::string file = iteration_stem(run.info, iter) + ".lr";
  std::string text;
  const Dmatrix& lr = run.o.lambdarms;
  for (int32_t ll = 1; ll <= lr.rows(); ++ll)
    text +=
        format("(f10.6, f6.2, f20.2)", {std::pow(10.0, lr(ll, 1)), lr(ll, 2), lr(ll, 3)}) + "\n";
  text_io::replace_file(file, text, "search table");
}

void report(Run& run) {
  const double total = elapsed(run.start, Clock::now());
  log(kSeparator);
  log("!------------------- Final Result ------------------------");
  log(kSeparator);
  const Dmatrix& iterrms = run.o.iterrms;
  // Row i + 1 of iterrms holds iteration i, because row 1 keeps the initial RMS and accept_best
  // fills row iter + 1.
  const int32_t i = run.i;
  log(format("(A, I2)", {"! Iteration: ", i}));
  log(format("(A, A)", {"! Stop Condition: ", trim(run.stop_condition)}));
  log(format("(A, e15.6)", {"! Lambda: ", std::pow(10.0, iterrms(i + 1, 1))}));
  log(format("(A, f10.4)", {"! RMS Misfit: ", iterrms(i + 1, 2)}));
  log(format("(A, f10.2)", {"! Model Misfit: ", iterrms(i + 1, 3)}));
  log(format("(A, f10.2)", {"! Total Calculation Time: ", total}));
  // Stored as doubles so that the averages are divided in floating point.
  const double ii = run.ii, nmu = run.nmu;
  log(format("(A, f10.2)", {"! Average Sensitivity Calculation: ", run.jktime / ii}));
  log(format("(A, f10.2)", {"! Average CmJkT Calculation: ", run.cmjktime / ii}));
  log(format("(A, f10.2)", {"! Average Model Calculation: ", run.mutime / nmu}));
  log(format("(A, I4)", {"! Number of Model Calculation: ", run.nmu}));
  log(format("(A, I6)", {"! Number of model parameter: ", run.m.get_grid().get_n_element()}));
  log(format("(A, I6)", {"! Number of updated model parameter: ", run.m.get_ncell()}));
  if (run.difference()) {
    double sum = 0.0;
    for (int32_t k = 0; k < run.nodata(); ++k)
      sum += 100.0 * std::abs(run.d.val[k] - run.d0.val[k]) / run.d0.val[k];
    log(format("(A, f10.2)", {"! Data Difference: ", sum / run.nodata()}));
  }
}

void release(Run& run) {
  Job& job = run.job;
  // Releases the iteration table, the misfit data, the Jacobian, the diffusion matrices, the
  // covariance products and the solver's storage.
  job.occam.iterrms = Dmatrix();
  run.misfit = {};
  job.jacobian.release();
  model_inv_parameters_dcr2d::cleanup_diffusion_matrices(job.diffusion);
  cmjkt_dcr2d::cleanup_cmjkt_dcr2d(job.cmjkt);
  job.solver.release();
}

}  // namespace varnel::inversion_driver
