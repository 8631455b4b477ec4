// The Occam iterations of an inversion: the Jacobian, the covariance
// products and the linearised data of the current model, the search over the
// Lagrange multiplier, the accepted model and the stop rules.
#include <chrono>
#include <cmath>
#include <cstddef>
#include <optional>
#include <vector>

#include "core/cancel.hpp"
#include "core/inversion/cal_model_update_lapack_dcr2d.hpp"
#include "core/inversion/cmjkt_lapack_dcr2d.hpp"
#include "core/inversion/dhat_dcr2d.hpp"
#include "core/inversion/jkcmjkt_lapack_dcr2d.hpp"
#include "core/inversion/krylov_update_dcr2d.hpp"
#include "core/inversion/occam.hpp"
#include "core/numerics/text_io.hpp"
#include "core/sensitivity/jkmask_dcr2d.hpp"
#include "inversion_run.hpp"
#include "job.hpp"
#include "varnel_events.hpp"

namespace varnel::inversion_driver {

namespace {

using text_io::format;

void log_rms_per_file(Run& run) {
  const std::vector<double> rms_sep =
      occam::cal_rms_sep_dcr2d(run.misfit, run.r.val, run.job.dataio);
  for (std::size_t k = 0; k < rms_sep.size(); ++k)
    log(format("('!-> ', I2, ', RMS Misfit: ', f10.4)", {static_cast<int>(k + 1), rms_sep[k]}));
}

std::vector<double> cell_conductivities(const dcr2dphy::Model_inv_dcr2d& m) {
  std::vector<double> con;
  m.get_con_inv(con);
  return con;
}

void compute_sensitivity(Run& run, int32_t iter) {
  Job& job = run.job;
  log("!-> Computing Full Sensitivity: ");
  const bool jk_approx = trim(run.info.jk_method) != "FULL" && iter != 1;
  const auto t0 = Clock::now();
  if (jk_approx)
    job.jacobian.update(job.solver, run.d, run.response, run.m);
  else
    job.jacobian.full(job.solver, run.d, run.response, run.m);
  run.jktime += elapsed(t0, Clock::now());
}

void compute_covariance_products(Run& run) {
  Job& job = run.job;
  if (run.iterative()) {
    log("!-> Iterative update: products with J and Cm, no Gram matrix");
    const auto t0 = Clock::now();
    run.cm.emplace(job.diffusion, run.m);
    run.cmjktime += elapsed(t0, Clock::now());
    return;
  }
  log("!-> Computing CmJkT:");
  const auto t0 = Clock::now();
  cmjkt_lapack_dcr2d::cal_cmjkt_dcr2d(job.cmjkt, job.diffusion, job.jacobian.jkt(), run.m);
  run.cmjktime += elapsed(t0, Clock::now());
  log("!-> Compute GrammN (Jk*CmJkT):");
  jkcmjkt_lapack_dcr2d::cal_gramman_dcr2d(job.jkcmjkt, job.jacobian.jkt(), job.cmjkt.cmjkt,
                                          run.nodata(), 0);
}

// The linearised data of the iteration, about the current model and its
// response.
std::vector<double> linearise(Run& run) {
  std::vector<double> logr(run.r.val.size());
  for (std::size_t k = 0; k < logr.size(); ++k) logr[k] = std::log(run.r.val[k]);
  std::vector<double> res;
  run.m.get_res_inv(res);
  std::vector<double> logrho(res.size());
  for (std::size_t c = 0; c < res.size(); ++c) logrho[c] = std::log(res[c]);
  std::vector<double> d_hat = dhat_dcr2d::cal_dhat_dcr2d(
      run.misfit, logr, logrho, run.job.jacobian.jkt(), run.info.pcinv, run.info.pciplus);
  if (run.difference())
    for (std::size_t k = 0; k < d_hat.size(); ++k)
      d_hat[k] = d_hat[k] - run.logd0[k] + run.logr0[k];
  return d_hat;
}

// The Krylov basis of the iteration about the linearised data d_hat.
void build_basis(Run& run, const std::vector<double>& d_hat) {
  const auto t0 = Clock::now();
  krylov_update_dcr2d::Stop_rule rule;
  rule.smallest_mu = std::pow(10.0, run.info.minlambda);
  run.basis = {};  // the last iteration's basis goes before the next is built
  run.basis = krylov_update_dcr2d::build_basis(
      krylov_update_dcr2d::gram_product(run.job.jacobian.jkt(), *run.cm), run.misfit.cd, d_hat,
      rule);
  run.cmjktime += elapsed(t0, Clock::now());
  const krylov_update_dcr2d::Krylov_basis& b = run.basis;
  if (!b.usable) {
    log("! Iterative update: the linearised data or a product with J is not finite; no trial of "
        "this iteration has a model");
    return;
  }
  log(format("(A, I5, A, es10.3, A, es10.3)",
             {"!-> Krylov basis: ", b.m, " vectors, relative residual ", b.residual,
              " at the shift ", b.shift}));
  if (b.residual > rule.relative_residual)
    log(format("(A, I5, A)",
               {"! Iterative update: the basis stopped at ", b.m,
                " vectors before its residual reached 1e-5; the trials are solved less closely"}));
}

// The trial model of the iterative update; a trial below the basis's shift is
// solved less closely than the shift, and its residual is logged.
std::optional<std::vector<double>> iterative_trial(Run& run, double lambda) {
  const krylov_update_dcr2d::Krylov_basis& b = run.basis;
  const double mu = std::pow(10.0, lambda);
  if (b.usable && b.m > 0 && mu < b.shift)
    log(format("(A, es10.3, A, es10.3)",
               {"!-> Krylov residual ", krylov_update_dcr2d::shifted_residual(b, mu),
                " at the multiplier ", mu}));
  return krylov_update_dcr2d::trial_conductivities(b, run.job.jacobian.jkt(), *run.cm,
                                                   run.misfit.logrho0, lambda);
}

enum class Trial { evaluated, failed, stop };

// Evaluates row ll of the search table about the linearised data d_hat.
Trial evaluate_trial(Run& run, int32_t ll, const std::vector<double>& d_hat) {
  Job& job = run.job;
  Dmatrix& lr = run.o.lambdarms;
  const auto t0 = Clock::now();
  const std::optional<std::vector<double>> con =
      run.iterative() ? iterative_trial(run, lr(ll, 1))
                      : cal_model_update_lapack_dcr2d::cal_doccam_svd_reusing_dcr2d(
                            run.update_ws, {run.misfit.cd, d_hat, run.misfit.logrho0},
                            job.jkcmjkt.gramman, job.cmjkt.cmjkt, lr(ll, 1), run.nodata());
  run.mutime += elapsed(t0, Clock::now());
  ++run.nmu;
  // A model without cells has nothing to update: its trials fail as well.
  if (!con.has_value() || con->empty()) {
    lr(ll, 2) = kNaN;
    lr(ll, 3) = kNaN;
    ++run.nan_count;
    return run.nan_count > 3 ? Trial::stop : Trial::failed;
  }
  run.m.set_con_inv(*con);
  run.trial = job.solver.solve(run.d, run.m);
  lr(ll, 2) = current_rms(run, run.trial.val);
  std::vector<double> rho;
  run.m.get_res_inv(rho);
  lr(ll, 3) = occam::cal_model_diff(rho, run.rho0);
  run.nan_count = 0;
  return Trial::evaluated;
}

// The best trial of the iteration: the first evaluated, then any inside the
// target band, else one closer to the target (a tie keeps the earlier row).
void consider_best(Run& run, int32_t ll, bool& has_best) {
  const Dmatrix& lr = run.o.lambdarms;
  const double rms = lr(ll, 2);
  const double target = run.o.target_level;
  bool better = !has_best;
  if (!better)
    better = (run.o.lower_level <= rms && rms <= run.o.upper_level) ||
             std::abs(rms - target) < std::abs(run.brms - target);
  if (!better) return;
  has_best = true;
  run.bmodel = cell_conductivities(run.m);
  // Kept with its potentials for the next iteration, which starts from it.
  run.best = std::move(run.trial);
  run.blambda = lr(ll, 1);
  run.brms = lr(ll, 2);
  run.bmodelnorm = lr(ll, 3);
}

// The multiplier search of one iteration about the linearised data d_hat.
// Returns false when the run ends with status 3; has_best tells whether any
// trial succeeded.
bool search(Run& run, const std::vector<double>& d_hat, bool& endprocess, bool& has_best) {
  occam::cal_initial_lambda(run.o);
  log("!-> Finding the best representative");
  has_best = false;
  bool check = true;
  while (check) {
    for (int32_t ll = 1; ll <= run.o.lambdarms.rows(); ++ll) {
      if (run.o.lambdarms(ll, 2) != 0.0) continue;
      cancel::check();
      const Trial t = evaluate_trial(run, ll, d_hat);
      if (t == Trial::stop) return false;
      if (t == Trial::failed) continue;
      const double rms = run.o.lambdarms(ll, 2);
      if (std::isnan(rms)) continue;
      log(format("(A, e15.6, A, f10.4)",
                 {"!-> Lambda: ", std::pow(10.0, run.o.lambdarms(ll, 1)), " , RMS: ", rms}));
      consider_best(run, ll, has_best);
    }
    occam::phasei(run.o, check, endprocess);
  }
  return true;
}

void accept_best(Run& run, int32_t iter) {
  Dmatrix& iterrms = run.o.iterrms;
  iterrms(iter + 1, 1) = run.blambda;
  iterrms(iter + 1, 2) = run.brms;
  iterrms(iter + 1, 3) = run.bmodelnorm;
  run.m.set_con_inv(run.bmodel);
  run.m.rms = run.brms;
  // The model is the best trial again, with the same conductivities, so its
  // response is the one computed for that trial.
  run.response = std::move(run.best);
  run.r.val = run.response.val;
  if (iter == 1)
    jkmask_dcr2d::cal_jk_mask(run.job.jacobian.jkt(), mask_file_name(run.info.response_file),
                              run.m);
  write_iteration_files(run, iter);
  if (run.info.espacing > 0.0) run.r.espacing = run.info.espacing;
  write_search_table(run, iter);
}

// The first row of iterrms(1 .. iter + 1, 2) with the smallest RMS, less one.
int32_t best_iteration(const Run& run, int32_t iter) {
  int32_t best = 0;
  double best_rms = kNaN;
  for (int32_t k = 1; k <= iter + 1; ++k) {
    const double v = run.o.iterrms(k, 2);
    if (std::isnan(v)) continue;
    if (std::isnan(best_rms) || v < best_rms) {
      best_rms = v;
      best = k - 1;
    }
  }
  return best;
}

// The stop rules in order; true when the run ends.
bool stop_rules(Run& run, int32_t iter, bool endprocess) {
  run.ii = iter;
  if (run.brms > run.refrms) {
    ++run.ndiverge;
    if (run.ndiverge >= run.info.ndiverge) {
      run.stop_condition = "Diverge";
      run.i = best_iteration(run, iter);
      return true;
    }
  } else {
    run.ndiverge = 0;
    run.refrms = run.brms;
  }
  if (std::abs(run.brms - run.o.iterrms(iter, 2)) / run.brms < 0.001) {
    run.stop_condition = "Reach minimum";
    run.i = iter;
    return true;
  }
  if (endprocess) {
    run.stop_condition = "Reach Target";
    run.i = iter;
    return true;
  }
  if (iter == run.o.enditer) {
    run.stop_condition = "Reach Maximum Iteration";
    run.i = best_iteration(run, iter);
    return true;
  }
  return false;
}

}  // namespace

double current_rms(Run& run, const std::vector<double>& val) {
  if (run.difference()) return occam::cal_rms_tl(run.misfit, val, run.logd0, run.logr0);
  return occam::cal_rms(run.misfit, val, run.info.pcinv, run.info.pciplus);
}

Step iterate(Run& run, int32_t iter) {
  cancel::check();
  run.o.iter = iter;
  const double rms = current_rms(run, run.r.val);
  run.o.iterrms(iter, 2) = rms;
  if (iter == 1) {
    varnel_events::emit_progress(1, 0, rms);
    log(format("(A, f10.4)", {"! Initial RMS Misfit: ", rms}));
    log_rms_per_file(run);
    if (rms < run.o.target_level) {
      run.i = 0;
      run.stop_condition = "Target RMS Misfit is too high!!!";
      return Step::report;
    }
  }
  log(kSeparator);
  log(format("(A, I2)", {"! Iteration: ", iter}));
  log(kSeparator);
  run.o.plambda = kNaN;

  compute_sensitivity(run, iter);
  compute_covariance_products(run);
  const std::vector<double> d_hat = linearise(run);
  if (run.iterative()) build_basis(run, d_hat);

  bool endprocess = false, has_best = false;
  if (!search(run, d_hat, endprocess, has_best)) return Step::status3;
  if (!has_best) {
    // No trial of this iteration gave a model: there is nothing new to
    // accept, so the run ends with the best iteration so far.
    run.ii = iter;
    run.stop_condition = "No successful model update";
    run.i = best_iteration(run, iter - 1);
    return Step::report;
  }
  accept_best(run, iter);
  const double accepted = run.o.iterrms(iter + 1, 2);
  varnel_events::emit_progress(2, iter, accepted);
  log(format("(A, I2, A, f10.4)", {"! Iteration: ", iter, " , RMS: ", accepted}));
  log_rms_per_file(run);
  return stop_rules(run, iter, endprocess) ? Step::report : Step::next;
}

}  // namespace varnel::inversion_driver
