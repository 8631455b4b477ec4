#include "core/survey/data_records.hpp"

#include "core/error.hpp"

namespace varnel::data_records {

namespace {

using text_io::Free_reader;

std::string lines_text(int first, int last) {
  if (last <= first) return "on this line";
  return "on lines " + std::to_string(first) + " to " + std::to_string(last);
}

[[noreturn]] void fail_found(const std::string& file, int first, int last, int found,
                             const std::string& what, const std::string& why) {
  fail_at(file, first,
          "expected " + what + ", found " + std::to_string(found) + " " + lines_text(first, last) +
              " (" + why + ")");
}

bool holds_a_number(const std::string& text) {
  double x = 0.0;
  return text_io::parse_free_real(text, x);
}

}  // namespace

void fail_short_record(const std::string& file, const Record_place& record, const std::string& what,
                       const std::string& why) {
  fail_found(file, record.first_line, record.last_line - 1, record.values_before_last_line, what,
             why);
}

Record_place read_record(Free_reader& in, std::vector<double>& v, const std::string& what) {
  try {
    in.read_vector(v);
  } catch (const Error& e) {
    const Free_reader::Record_extent& r = in.last_record();
    // Nothing of the record read, or a malformed value on its own line: the
    // line of the failure is the line to look at.
    if (r.first_line == 0 || (!r.ended && in.line() == r.first_line))
      in.fail_expected(what, e.what());
    // Otherwise the record may have run on from a line short of values.
    fail_found(in.name(), r.first_line, in.line(), r.filled, what,
               in.reason_of(e.what(), r.first_line));
  }
  const Free_reader::Record_extent& r = in.last_record();
  const Record_place place{r.first_line, in.line(), r.filled_before_last_line};
  // A record may run on into the next line, but that line then holds its
  // remaining values only: further numbers there are the next record's.
  if (place.ran_on() && holds_a_number(r.rest))
    fail_short_record(in.name(), place, what,
                      "it would run on into line " + std::to_string(place.last_line) +
                          ", whose further values belong to the next record");
  return place;
}

}  // namespace varnel::data_records
