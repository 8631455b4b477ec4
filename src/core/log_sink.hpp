// The log of a job. Every line the library writes goes through the sink of
// the job running on the calling thread: standard output unless the job (or
// a test) installs another for its lifetime. The worker threads of a
// parallel loop do not log; their callers report after the loop.
#pragma once

#include <ostream>
#include <string_view>

namespace varnel::log_sink {

class Sink {
 public:
  explicit Sink(std::ostream& out) : out_(&out) {}
  // One line: the text and a line end.
  void line(std::string_view text) { *out_ << text << '\n'; }
  void flush() { out_->flush(); }

 private:
  std::ostream* out_;
};

// The sink of this thread's job.
Sink& current();
// A line to the current sink.
inline void line(std::string_view text) { current().line(text); }

// Makes `sink` the current sink of this thread until the scope ends.
class Scope {
 public:
  explicit Scope(Sink& sink);
  ~Scope();
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;

 private:
  Sink* previous_;
};

}  // namespace varnel::log_sink
