/*
 * Keeps an optional progress callback; each event flushes the log sink and standard output and
 * error, then calls the callback if set.
 */
#include "varnel_events.hpp"

#include <cstdio>
#include <iostream>

#include "core/log_sink.hpp"

namespace varnel::varnel_events {

varnel_progress_fn progress = nullptr;

void emit_progress(int32_t stage, int32_t iteration, double rms) {
  log_sink::current().flush();
  std::cout.flush();
  std::fflush(stdout);
  std::cerr.flush();
  std::fflush(stderr);
  if (progress != nullptr) progress(stage, iteration, rms);
}

}  // namespace varnel::varnel_events
