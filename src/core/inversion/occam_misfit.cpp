// The misfit measures of the Occam search: data covariance, RMS misfit of a
// response (normal, pattern-constrained, time-lapse, per input file) and the
// model misfit against the prior. With no data (or no cells) the means are
// 0 / 0, NaN.
#include <cmath>
#include <cstddef>
#include <string>

#include "core/error.hpp"
#include "core/inversion/occam.hpp"

namespace varnel::occam {

namespace {

// Only a vector shorter than n fails; a longer one passes, and the callers read just its first n
// values.
void check_length(const std::vector<double>& v, std::size_t n, const char* name) {
  if (v.size() < n)
    fail(std::string("internal error: ") + name + " holds " + std::to_string(v.size()) +
         " values, the misfit needs " + std::to_string(n));
}

}  // namespace

std::vector<double> cal_data_covariance(const std::vector<double>& val,
                                        const std::vector<double>& err, bool pcinv, int32_t tlinv) {
  const std::size_t n = val.size();
  std::vector<double> cd(n, 1.0);
  // For a pattern-constrained request or time-lapse mode 2 every weight stays 1, so the misfit
  // becomes a plain RMS of the log residuals.
  if (pcinv || tlinv == 2) return cd;
  check_length(err, n, "the error vector");
  // The weight is the squared relative error, matching residuals taken in natural log (d log v =
  // dv / v); for example val 100 and err 5 give 0.0025.
  for (std::size_t i = 0; i < n; ++i) cd[i] = err[i] * err[i] / (val[i] * val[i]);
  return cd;
}

double cal_rms(const Occam_data& data, const std::vector<double>& val, bool pcinv, bool pciplus) {
  const std::size_t n = val.size();
  check_length(data.logd, n, "logd");
  check_length(data.cd, n, "the data covariance");
  // A forward run of a pattern-constrained request has no pattern term: an
  // empty loge counts as zero.
  const bool pattern = pcinv && !data.loge.empty();
  if (pattern) check_length(data.loge, n, "loge");
  // With pciplus the pattern term loge is added to each residual, otherwise it is subtracted.
  const double sign = pciplus ? 1.0 : -1.0;
  double sum = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    double residual = data.logd[i] - std::log(val[i]);
    if (pattern) residual += sign * data.loge[i];
    sum += residual * residual / data.cd[i];
  }
  // Worked example: two residuals 0.1 and 0.2 with weight 0.01 add 1 + 4 = 5, and sqrt(5 / 2) is
  // about 1.58.
  return std::sqrt(sum / static_cast<double>(n));
}

double cal_rms_tl(const Occam_data& data, const std::vector<double>& val,
                  const std::vector<double>& logd0, const std::vector<double>& logr0) {
  const std::size_t n = val.size();
  check_length(data.logd, n, "logd");
  check_length(data.cd, n, "the data covariance");
  check_length(logd0, n, "logd0");
  check_length(logr0, n, "logr0");
  double sum = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    // Only the change from the baseline counts: a data-response log difference equal to the
    // baseline's logd0 - logr0 adds nothing.
    const double residual = (data.logd[i] - std::log(val[i])) - (logd0[i] - logr0[i]);
    sum += residual * residual / data.cd[i];
  }
  return std::sqrt(sum / static_cast<double>(n));
}

std::vector<double> cal_rms_sep_dcr2d(const Occam_data& data, const std::vector<double>& val,
                                      const dataio_dcr2d::Dataio_state& io) {
  // The per-file counts come from d_dat when it holds files, otherwise from d_ceg; each file's
  // block follows the previous one from index 0.
  std::vector<int32_t> counts;
  if (!io.d_dat.empty())
    for (const auto& f : io.d_dat) counts.push_back(f.nodata);
  else
    for (const auto& f : io.d_ceg) counts.push_back(f.nodata);
  std::vector<double> rms(counts.size(), 0.0);
  std::size_t at = 0;
  for (std::size_t k = 0; k < counts.size(); ++k) {
    // A negative count gives an empty block.
    const auto nk = static_cast<std::size_t>(counts[k] > 0 ? counts[k] : 0);
    // The check uses the block's end: counts 3 and 5 make the second block span indices 3 to 7, so
    // 8 values are needed.
    check_length(val, at + nk, "the response");
    check_length(data.logd, at + nk, "logd");
    check_length(data.cd, at + nk, "the data covariance");
    double sum = 0.0;
    for (std::size_t i = at; i < at + nk; ++i) {
      const double residual = data.logd[i] - std::log(val[i]);
      sum += residual * residual / data.cd[i];
    }
    rms[k] = std::sqrt(sum / static_cast<double>(nk));
    at += nk;
  }
  return rms;
}

double cal_model_diff(const std::vector<double>& m, const std::vector<double>& m0) {
  const std::size_t n = m.size();
  check_length(m0, n, "the prior model");
  double sum = 0.0;
  // Mean absolute percentage change from the prior: m 110 against m0 100 adds 10.
  for (std::size_t i = 0; i < n; ++i) sum += std::abs((m[i] - m0[i]) * 100.0 / m0[i]);
  return sum / static_cast<double>(n);
}

}  // namespace varnel::occam
