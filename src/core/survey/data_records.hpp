// The multi-value records of the data files: data rows, electrode rows and
// topography points. A record starts on a new line; when its line holds too
// few values it runs on into the next line, and whatever its last line holds
// after it is ignored. A value deleted from one row would therefore pull in
// the first value of the next row and drop the rest of that row, every later
// row would be read one line late, and the read would fail, if at all, far
// below the damaged line. These readers name the line where such a record
// starts and how many values it holds there.
#pragma once

#include <string>
#include <vector>

#include "core/numerics/text_io.hpp"

namespace varnel::data_records {

// Where a record read through read_record lay.
struct Record_place {
  int first_line = 0;  // 0: nothing read yet
  int last_line = 0;
  int values_before_last_line = 0;

  bool ran_on() const { return last_line > first_line; }
};

// Reads v.size() values into v from the next line on; `what` names the
// record in messages ("10 values of datum 3 of 120"). Fails with the file,
// the record's first line and the values found there when the record runs
// on into a line that holds further numbers (they belong to the next
// record), when the file or a slash ends it, or when a value after its first
// line is malformed. A malformed value on its first line is reported there.
Record_place read_record(text_io::Free_reader& in, std::vector<double>& v, const std::string& what);

// Fails at the first line of `record`, which ran on past its first line,
// as a record short of values: "expected <what>, found <n> on ... (<why>)".
[[noreturn]] void fail_short_record(const std::string& file, const Record_place& record,
                                    const std::string& what, const std::string& why);

}  // namespace varnel::data_records
