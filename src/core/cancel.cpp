/*
 * Holds the cancel request in one process-wide atomic flag that request sets and clear resets.
 * requested reads it, and check turns a set flag into a thrown Cancelled at the job's safe points.
 */
#include "core/cancel.hpp"

#include <atomic>

namespace varnel::cancel {

namespace {

std::atomic<bool> pending{false};
static_assert(std::atomic<bool>::is_always_lock_free,
              "a signal handler may only touch a lock-free atomic");

}  // namespace

Cancelled::Cancelled()
    : Error(
          "cancelled: the job stopped at a safe point; the files of completed iterations are "
          "kept") {}

void request() noexcept { pending.store(true); }

void clear() noexcept { pending.store(false); }

bool requested() noexcept { return pending.load(); }

void check() {
  if (pending.load()) throw Cancelled();
}

}  // namespace varnel::cancel
