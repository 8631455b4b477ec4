// A list of data files in the forward job: a file whose geometric factors
// are all positive listed with a file holding negative ones (a dipole-dipole
// file whose current electrodes are written in the order C1 < C2). Each file
// of the list must be fitted and written back exactly as when it is run
// alone, so its misfit does not change with the company it is listed in.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstdlib>
#include <numbers>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "drivers.hpp"
#include "job_files.hpp"
#include "small_job.hpp"

namespace {

using varnel_test::Work_dir;
using Quad = std::vector<int>;  // electrode numbers C1, C2, P1, P2 (electrode e at x = e)

// Wenner-alpha quadruples on electrodes 1 ... 8.
std::vector<Quad> wenner_quads() {
  std::vector<Quad> q;
  for (const auto& r : varnel_test::small_wenner_rows())
    q.push_back({static_cast<int>(r[0]), static_cast<int>(r[1]), static_cast<int>(r[2]),
                 static_cast<int>(r[3])});
  return q;
}

// Dipole-dipole quadruples (a = 1, n = 1 ... 3) with C1 left of C2: every
// geometric factor is negative.
std::vector<Quad> reversed_dipole_quads() {
  std::vector<Quad> q;
  for (int n = 1; n <= 3; ++n)
    for (int x = 1; x + n + 2 <= 8; ++x) q.push_back({x, x + 1, x + n + 1, x + n + 2});
  return q;
}

// Values that differ from datum to datum, so that the misfit is not zero.
double value_of(std::size_t i, double base) { return base * (1.0 + 0.03 * std::sin(1.0 + i)); }

std::string dat_text(const std::vector<Quad>& quads, int arraytype, int measuretype, double base) {
  std::ostringstream s;
  s.precision(10);
  s << "list units\n1.0\n11\n"
    << arraytype << "\nType of measurement\n"
    << measuretype << "\n"
    << quads.size() << "\n1\n0\n";
  for (std::size_t i = 0; i < quads.size(); ++i) {
    s << 4;
    for (int e : quads[i]) s << " " << e << " 0";
    s << " " << value_of(i, base) << "\n";
  }
  return s.str() + "0\n";
}

std::string ceg_text(const std::vector<Quad>& quads, const char* array, const char* rho,
                     double base) {
  std::ostringstream s;
  s.precision(10);
  s << "Survey Type: dcr2d\nProfile Name: list units\nArray Type: " << array
    << "\nElectrode Spacing: 1\nNumber of Data: " << quads.size()
    << "\nNumber of Electrode: 8\nRho Type: " << rho
    << "\nIP Include: no\nError Include: yes\nPosition Type: th\n"
       "Data Pattern: ec1 ec2 ep1 ep2 rho err\n\nElectrode Position\n";
  for (int e = 1; e <= 8; ++e) s << e << " " << e << " 0\n";
  s << "\nList\n";
  for (std::size_t i = 0; i < quads.size(); ++i) {
    for (int e : quads[i]) s << e << " ";
    s << value_of(i, base) << " " << 0.02 * value_of(i, base) << "\n";
  }
  return s.str();
}

struct Job_result {
  double rms = 0.0;
  std::vector<std::string> responses;
};

// One forward job in this process on a 100 ohm-m model of its own.
Job_result run_forward(const Work_dir& dir, const std::string& data, const std::string& out) {
  dir.write(out + ".m2d", varnel_test::small_model_text(varnel_test::small_grid_x(),
                                                        varnel_test::small_grid_z()));
  varnel::arg_reader::Arg_info info;
  info.data_file = dir.file(data);
  info.model_prior = dir.file(out + ".m2d");
  info.response_file = dir.file(out);
  info.ncore = 1;
  int32_t status = -1, final_iteration = -1;
  const int threads = omp_get_max_threads();
  testing::internal::CaptureStdout();
  try {
    varnel::solve_fwd(info, status, final_iteration);
  } catch (...) {
    testing::internal::GetCapturedStdout();
    omp_set_num_threads(threads);
    throw;
  }
  const std::string log = testing::internal::GetCapturedStdout();
  omp_set_num_threads(threads);
  EXPECT_EQ(status, 0) << log;

  Job_result r;
  const std::string model = dir.read(out + ".m2d");
  const std::string head = "RMS Misfit:";
  EXPECT_EQ(model.rfind(head, 0), 0u) << model.substr(0, 40);
  r.rms = std::strtod(model.c_str() + head.size(), nullptr);
  const std::string named = "! Final Response File: ";
  for (const std::string& line : varnel_test::lines_starting(log, named))
    r.responses.push_back(line.substr(named.size()));
  return r;
}

struct Survey_case {
  const char* name;
  const char* ext;
  std::string positive;  // a file whose factors are all positive
  std::string negative;  // a file holding negative factors
  std::size_t fields;    // numbers on a data row of a response file
  std::size_t electrode_fields;
};

void PrintTo(const Survey_case& c, std::ostream* os) { *os << c.name; }

class ListUnits : public testing::TestWithParam<Survey_case> {};

// The rows of two response files agree: electrode fields exactly, values
// (and errors) to the six digits written.
void expect_same_rows(const std::string& a, const std::string& b, const Survey_case& c) {
  const auto rows_a = varnel_test::numeric_rows(a, c.fields);
  const auto rows_b = varnel_test::numeric_rows(b, c.fields);
  ASSERT_FALSE(rows_a.empty());
  ASSERT_EQ(rows_a.size(), rows_b.size());
  for (std::size_t i = 0; i < rows_a.size(); ++i)
    for (std::size_t k = 0; k < c.fields; ++k) {
      const double x = rows_a[i][k], y = rows_b[i][k];
      if (k < c.electrode_fields)
        EXPECT_EQ(x, y) << "row " << i + 1 << ", field " << k + 1;
      else
        EXPECT_NEAR(x, y, 1.0e-5 * std::fabs(y)) << "row " << i + 1 << ", field " << k + 1;
    }
}

TEST_P(ListUnits, EachFileOfAListIsFittedAsWhenAlone) {
  const Survey_case& c = GetParam();
  Work_dir dir;
  const std::string a = std::string("positive.") + c.ext;
  const std::string b = std::string("negative.") + c.ext;
  dir.write(a, c.positive);
  dir.write(b, c.negative);
  dir.write("list.txt", "files: 2\n" + dir.file(a) + "\n" + dir.file(b) + "\n");

  const Job_result alone_a = run_forward(dir, a, "alone_a");
  const Job_result alone_b = run_forward(dir, b, "alone_b");
  const Job_result list = run_forward(dir, "list.txt", "list");
  ASSERT_EQ(alone_a.responses.size(), 1u);
  ASSERT_EQ(alone_b.responses.size(), 1u);
  ASSERT_EQ(list.responses.size(), 2u);

  // The response of each file, written from the list, is its response alone.
  {
    SCOPED_TRACE(a);
    expect_same_rows(varnel_test::slurp(list.responses[0]),
                     varnel_test::slurp(alone_a.responses[0]), c);
  }
  {
    SCOPED_TRACE(b);
    expect_same_rows(varnel_test::slurp(list.responses[1]),
                     varnel_test::slurp(alone_b.responses[0]), c);
  }

  // The misfit of the list is that of its files together: the mean square
  // misfit weighted by their numbers of data (the misfits are written with
  // five decimals).
  const double na = static_cast<double>(
      varnel_test::numeric_rows(varnel_test::slurp(alone_a.responses[0]), c.fields).size());
  const double nb = static_cast<double>(
      varnel_test::numeric_rows(varnel_test::slurp(alone_b.responses[0]), c.fields).size());
  ASSERT_GT(alone_a.rms, 0.01);
  ASSERT_GT(alone_b.rms, 0.01);
  const double together =
      std::sqrt((na * alone_a.rms * alone_a.rms + nb * alone_b.rms * alone_b.rms) / (na + nb));
  EXPECT_NEAR(list.rms, together, 2.0e-5);
}

INSTANTIATE_TEST_SUITE_P(
    ForwardJob, ListUnits,
    testing::Values(
        Survey_case{"DatApparentResistivities", "dat", dat_text(wenner_quads(), 1, 0, 100.0),
                    dat_text(reversed_dipole_quads(), 3, 0, 100.0), 10, 9},
        Survey_case{"DatResistancesWithApparentResistivities", "dat",
                    dat_text(wenner_quads(), 1, 1, 100.0 / (2.0 * std::numbers::pi)),
                    dat_text(reversed_dipole_quads(), 3, 0, 100.0), 10, 9},
        Survey_case{"CegApparentResistivities", "ceg",
                    ceg_text(wenner_quads(), "wenner", "resistivity", 100.0),
                    ceg_text(reversed_dipole_quads(), "dipole-dipole", "resistivity", 100.0), 6,
                    4}),
    [](const testing::TestParamInfo<Survey_case>& info) { return info.param.name; });

}  // namespace
