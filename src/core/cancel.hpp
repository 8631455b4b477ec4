// Cancelling a running job. A host asks for it from any thread or from a
// signal handler; the job polls the request at its safe points (between
// iterations, between trials of the multiplier search, between wavenumbers of
// a forward solve, between steps of the iterative update's Krylov basis), where no file is half-written, and ends by throwing
// Cancelled.
#pragma once

#include "core/error.hpp"

namespace varnel::cancel {

// The error that ends a cancelled job.
class Cancelled : public Error {
 public:
  Cancelled();
};

// Sets the request; async-signal-safe (one lock-free atomic store).
void request() noexcept;

// Forgets a request. A process runs one job, so the entry point never does:
// a request made just before the job starts still stops it. Tests that run
// several jobs in one process call it.
void clear() noexcept;

bool requested() noexcept;

// Throws Cancelled when a request is pending: the safe points call it.
void check();

}  // namespace varnel::cancel
