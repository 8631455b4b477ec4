// The working state of one job, seen by the drivers only: the options, the
// log, the survey's records and dictionaries, the forward solver, the
// Jacobian, the roughness operators and their products, and the multiplier
// search. The drivers pass the members to the layers below as plain
// arguments. Nothing of a job outlives it, so tests may run many jobs in one
// process; the one-job-per-process rule is kept at the C entry point only.
#pragma once

#include "core/forward/forward_solver.hpp"
#include "core/inversion/cmjkt_dcr2d.hpp"
#include "core/inversion/jkcmjkt_dcr2d.hpp"
#include "core/inversion/model_inv_parameters_dcr2d.hpp"
#include "core/inversion/occam.hpp"
#include "core/log_sink.hpp"
#include "core/model/dcr2dphy_model.hpp"
#include "core/numerics/constants.hpp"
#include "core/run/arg_reader.hpp"
#include "core/sensitivity/jacobian.hpp"
#include "core/survey/dataio_dcr2d.hpp"
#include "core/survey/param_dcr2d.hpp"
#include "core/survey/txrx_info_dcr2d.hpp"

namespace varnel {

struct Job {
  // The job logs to the sink of its caller: standard output unless the host
  // or a test installed another.
  explicit Job(arg_reader::Arg_info& options, log_sink::Sink& sink = log_sink::current())
      : info(options), log(sink), solver(options.approx, txrx, constants.output_level) {
    solver.set_accuracy(options.accuracy);
  }

  arg_reader::Arg_info& info;                             // the run options of the request
  log_sink::Sink& log;                                    // the job's log, installed by its driver
  constants::Constants constants;                         // the NaN marker and the output level
  param_dcr2d::Param_dcr2d param;                         // air resistivity, grid refinement
  dataio_dcr2d::Dataio_state dataio;                      // the records of the data files read
  txrx_info_dcr2d::Txrx_info_state txrx;                  // electrode table, roles, dictionaries
  forward_solver::Forward_solver solver;                  // the forward solver and its state
  occam::Occam_state occam;                               // the multiplier search
  jacobian::Jacobian jacobian;                            // the Jacobian and its update memory
  model_inv_parameters_dcr2d::Diffusion_state diffusion;  // the roughness operators
  cmjkt_dcr2d::Cmjkt_state cmjkt;                         // Cm J^T of the iteration
  jkcmjkt_dcr2d::Jkcmjkt_state jkcmjkt;                   // the Gram matrix J Cm J^T

  // The environment models of this job are built in.
  dcr2dphy::Model_env model_env() { return {&param}; }
};

}  // namespace varnel
