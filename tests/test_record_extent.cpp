// Where a free-format record lay: its first line, the values it took from
// lines before its last one, what its last line holds after it, and whether
// the file or a slash ended it. The data-file readers tell from these a row
// that runs on into the next one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/numerics/text_io.hpp"

namespace {

using varnel::text_io::Free_reader;

TEST(FreeReaderExtent, WhereARecordLay) {
  struct Case {
    const char* what;
    std::string text;  // read after one line "skip"
    std::size_t n;
    bool throws;
    int first_line, filled, filled_before_last_line;
    bool ended;
    std::string rest;
  };
  const std::vector<Case> cases = {
      {"on one line", "1 2 3\n", 3, false, 2, 3, 0, false, ""},
      {"values after it", "1 2 3 4 note\n", 3, false, 2, 3, 0, false, "4 note"},
      {"a separating comma after it", "1 2 3 , 4\n", 3, false, 2, 3, 0, false, "4"},
      {"running on", "1 2\n3\n", 3, false, 2, 3, 2, false, ""},
      {"running on over a blank line", "1\n\n2, 3 4\n", 3, false, 2, 3, 1, false, "4"},
      {"a repeat count", "2*5 6\n", 2, false, 2, 2, 0, false, "6"},
      {"ended by the file", "1 2\n", 3, true, 2, 2, 0, true, ""},
      {"ended by the file on a later line", "1\n2\n", 3, true, 2, 2, 1, true, ""},
      {"nothing left", "", 3, true, 0, 0, 0, true, ""},
      {"ended by a slash", "1 / 2\n", 3, true, 2, 1, 0, true, ""},
      {"a malformed value", "1 x 3\n", 3, true, 2, 1, 0, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Free_reader in("extent", "skip\n" + c.text);
    std::string line;
    ASSERT_TRUE(in.read_line(line));
    std::vector<double> v(c.n, 0.0);
    bool threw = false;
    try {
      in.read_vector(v);
    } catch (const varnel::Error&) {
      threw = true;
    }
    EXPECT_EQ(threw, c.throws);
    const Free_reader::Record_extent& e = in.last_record();
    EXPECT_EQ(e.first_line, c.first_line);
    EXPECT_EQ(e.filled, c.filled);
    EXPECT_EQ(e.filled_before_last_line, c.filled_before_last_line);
    EXPECT_EQ(e.ended, c.ended);
    if (!c.throws) EXPECT_EQ(e.rest, c.rest);
  }
}

TEST(FreeReaderExtent, EachRecordStartsAfresh) {
  Free_reader in("extent", "1\n2 3 4\n5 6\n");
  std::vector<double> v(2);
  in.read_vector(v);  // runs on into line 2, "3 4" left over
  EXPECT_EQ(in.last_record().first_line, 1);
  EXPECT_EQ(in.last_record().filled_before_last_line, 1);
  EXPECT_EQ(in.last_record().rest, "3 4");
  in.read_vector(v);
  EXPECT_EQ(in.last_record().first_line, 3);
  EXPECT_EQ(in.last_record().filled_before_last_line, 0);
  EXPECT_EQ(in.last_record().rest, "");
  int32_t a = 0, b = 0;
  EXPECT_EQ(in.read_partial(a, b), 0);  // the file has ended
  EXPECT_EQ(in.last_record().first_line, 0);
  EXPECT_TRUE(in.last_record().ended);
}

}  // namespace
