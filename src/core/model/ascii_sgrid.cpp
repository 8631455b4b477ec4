/*
 * Reads a list of real values from a text file. The header's text after its first colon gives the
 * count, and that many free-format values follow. A blank count yields an empty list. A header
 * with no colon, a bad count, or a missing, malformed or non-finite value goes to the reader's
 * fail call. sgrid is assigned only after all values have been read.
 */
#include "core/model/ascii_sgrid.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>

#include "core/error.hpp"
#include "core/numerics/string_utility.hpp"
#include "core/numerics/text_io.hpp"

namespace varnel::ascii_sgrid {

namespace {

using text_io::Free_reader;

constexpr std::size_t header_width = 100;  // the first line is read as "(A100)"
// An upper bound on the count, so a corrupt header cannot ask for an unbounded read.
constexpr long long max_values = 10'000'000;

double read_value(Free_reader& in, int32_t i, int32_t n) {
  const std::string what = "value " + std::to_string(i) + " of " + std::to_string(n);
  double v = 0.0;
  try {
    in.read(v);
  } catch (const Error& e) {
    in.fail_expected(what, e.what());
  }
  if (!std::isfinite(v)) {
    char buf[32];
    // The value is shown in its shortest round-trip text, so an infinity or NaN is named as read.
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    in.fail(what + " must be finite, found " + std::string(buf, r.ptr));
  }
  return v;
}

}  // namespace

void read_sgrid_dcr2d(const std::string& sgrid_file, std::vector<double>& sgrid) {
  Free_reader in(sgrid_file);
  std::string first;
  if (!in.read_line(first))
    in.fail("unexpected end of file: expected a label, a colon and the number of values");
  // Only the first 100 columns count, so a count placed past them is not read.
  if (first.size() > header_width) first.resize(header_width);
  const auto colon = first.find(':');
  if (colon == std::string::npos)
    in.fail("expected a label, a colon and the number of values, found no colon");
  // The label before the colon is not checked.
  const std::string_view count_text = std::string_view(first).substr(colon + 1);
  if (string_utility::is_blank(count_text)) {
    sgrid.clear();
    return;
  }
  int32_t n = 0;
  if (!text_io::parse_free_int(count_text, n)) {
    in.fail("expected the number of values after the colon, found \"" +
            text_io::first_free_item(count_text) + "\"");
  }
  if (n < 0 || n > max_values) {
    in.fail("expected a number of values from 0 to " + std::to_string(max_values) + ", found " +
            std::to_string(n));
  }

  std::vector<double> values;  // collected as read: a short file ends at its end
  for (int32_t i = 1; i <= n; ++i) values.push_back(read_value(in, i, n));
  sgrid = std::move(values);
}

}  // namespace varnel::ascii_sgrid
