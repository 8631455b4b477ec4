/*
 * Each thread has its own current log sink, set by Scope; without one, lines go to a single shared
 * sink on standard output.
 */
#include "core/log_sink.hpp"

#include <iostream>

namespace varnel::log_sink {

namespace {

Sink& standard_output() {
  static Sink sink(std::cout);
  return sink;
}

thread_local Sink* installed = nullptr;

}  // namespace

Sink& current() { return installed != nullptr ? *installed : standard_output(); }

// Scopes nest: each restores the sink it replaced.
Scope::Scope(Sink& sink) : previous_(installed) { installed = &sink; }

Scope::~Scope() { installed = previous_; }

}  // namespace varnel::log_sink
