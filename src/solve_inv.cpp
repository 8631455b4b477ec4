// The inversion driver: the set-up, the Occam iterations until a stop rule
// ends them, the report and the release of the working state.
#include <cstdint>

#include "core/error.hpp"
#include "core/log_sink.hpp"
#include "core/numerics/linalg/blas_single_thread.hpp"
#include "drivers.hpp"
#include "inversion_run.hpp"
#include "job.hpp"
#include "varnel_events.hpp"

namespace varnel {

using namespace inversion_driver;

void solve_inv(arg_reader::Arg_info& info, int32_t& status, int32_t& final_iteration) {
  status = 0;
  final_iteration = -1;
  Job job(info);
  const log_sink::Scope log_scope(job.log);
  Run run(job);
  run.o.target_level = 1.0;
  varnel_events::emit_progress(0, -1, 0.0);

  read_options(run);
  run.start = Clock::now();
  set_threads(info);
  // The job's parallelism is OpenMP's: every BLAS call runs on one thread,
  // inside loops that share blocks of work among the job's threads. Idle
  // BLAS threads would spin against those loops, and the library's threaded
  // factorisations round differently with each thread count.
  const Blas_single_thread blas_guard;
  if (!set_up(run)) {
    status = 2;
    return;
  }

  bool ended = false;
  for (int32_t iter = run.o.startiter; iter <= run.o.enditer; ++iter) {
    const Step s = iterate(run, iter);
    if (s == Step::status3) {
      status = 3;
      return;
    }
    if (s == Step::report) {
      ended = true;
      break;
    }
  }
  if (!ended) fail("internal error: the iterations ended without a stop rule");
  report(run);
  log_final_files(model_file_name(run, run.i),
                  run.response_names.at(static_cast<std::size_t>(run.i)));
  final_iteration = run.i;
  varnel_events::emit_progress(3, run.i, run.o.iterrms(run.i + 1, 2));
  release(run);
}

}  // namespace varnel
