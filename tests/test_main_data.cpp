// The main data set: single files and list files, the conversion to
// resistances, the merge, and the names and content of response files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/survey/dataio_dcr2d.hpp"

namespace {

using namespace varnel;
using dataio_dcr2d::Main_data_dcr2d;
namespace fs = std::filesystem;

// Each test process gets its own folder, named by its process id, so that test processes running
// side by side never share files. create_directories does nothing when the folder already exists,
// so every call returns the same path. The folder is not removed here.
fs::path temp_folder() {
  const fs::path p =
      fs::path(testing::TempDir()) / ("varnel_main_data_" + std::to_string(getpid()));
  fs::create_directories(p);
  return p;
}

// Any file of that name is overwritten. The ofstream is a temporary, so it is flushed and closed
// at the end of the statement, before the path is returned for a reader to open.
std::string write_file(const std::string& name, const std::string& text) {
  const fs::path p = temp_folder() / name;
  std::ofstream(p) << text;
  return p.string();
}

// Three Wenner data of spacing 1 on electrodes 0 .. 5, apparent resistivity.
std::string wenner_dat(double spacing, const char* values[3], bool swap_potentials = false) {
  // The 0 after the "Type of measurement" line marks apparent resistivities; wenner_resistance_dat
  // turns it into 1. The data count 3 must match the three rows written below.
  std::string text =
      "line\n" + std::to_string(spacing) + "\n11\n1\nType of measurement\n0\n3\n1\n0\n";
  // Each row is "4", then four electrodes as x and 0, then the value. For datum i: C1 = i, C2 = i
  // + 3, P1 = i + 1, P2 = i + 2. For i = 2 this gives 2 5 3 4, so the rows use electrodes 0 to 5.
  for (int i = 0; i < 3; ++i) {
    const int x = i;
    // With swap_potentials, only datum 0 gets P1 = 2 and P2 = 1 instead of 1 and 2.
    // NegativeGeometricFactorKeepsApparentResistivity relies on this swap to make that datum's
    // geometric factor negative.
    const int p1 = swap_potentials && i == 0 ? x + 2 : x + 1;
    const int p2 = swap_potentials && i == 0 ? x + 1 : x + 2;
    text += "4 " + std::to_string(x) + " 0 " + std::to_string(x + 3) + " 0 " + std::to_string(p1) +
            " 0 " + std::to_string(p2) + " 0 " + values[i] + "\n";
  }
  return text + "0\n";
}

// These are the three outputs that read_dcr2d_datafile fills. io keeps one record per file read
// (d_dat), and the writer needs that same io and txrx to lay responses back out file by file.
struct Read_result {
  Main_data_dcr2d d;
  dataio_dcr2d::Dataio_state io;
  txrx_info_dcr2d::Txrx_info_state txrx;
};

TEST(MainData, ApparentResistivitiesBecomeResistances) {
  const char* values[3] = {"100", "110", "120"};
  const std::string file = write_file("wenner.DAT", wenner_dat(1.0, values));
  Read_result r;
  // The values 100, 110 and 120 are apparent resistivities. The test expects them stored as
  // resistances, val = rhoa / geo_k: 100 / pi is about 31.83. The error is 1 % of that value.
  dataio_dcr2d::read_dcr2d_datafile(r.d, file, r.io, r.txrx);
  EXPECT_EQ(r.d.ext, "dat");
  ASSERT_EQ(r.d.nodata, 3);
  EXPECT_EQ(r.d.nc, 2);
  EXPECT_EQ(r.d.np, 2);
  EXPECT_EQ(r.d.noelec, 6);
  EXPECT_TRUE(r.d.resistance);
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(r.d.geo_k[i], std::numbers::pi, 1e-12);  // pi a for Wenner-alpha
    EXPECT_NEAR(r.d.val[i], (100.0 + 10 * i) / std::numbers::pi, 1e-12);
    EXPECT_NEAR(r.d.err[i], r.d.val[i] / 100.0, 1e-14);
    EXPECT_EQ(r.d.level[i], 1);
    // The electrodes at x = 0 … 5 are numbered 1 … 6. So C1 at x = i is electrode i + 1, and C2 at
    // x = i + 3 is electrode i + 4.
    EXPECT_EQ(r.d.tx_index(1, i + 1), i + 1);
    EXPECT_EQ(r.d.tx_index(2, i + 1), i + 4);
  }
  EXPECT_EQ(r.d.ntopo, 6);  // the electrodes stand for the topography
}

// The first file gives 3 data. The second loses its -5, so it gives 2, for 5 in all. The merged
// spacing is expected to be 1.5 for file spacings of 1 and 2. The second file's data follow the
// first's at indices 3 and 4, and val × geo_k gives back their apparent resistivities, 200 and
// 220.
TEST(MainData, ListOfTwoFilesIsMergedInOrder) {
  const char* a[3] = {"100", "110", "120"};
  const char* b[3] = {"200", "-5", "220"};  // the negative value is dropped
  write_file("a.dat", wenner_dat(1.0, a));
  write_file("b.dat", wenner_dat(2.0, b));
  const std::string list =
      write_file("survey.txt", "files: 2\n" + (temp_folder() / "a.dat").string() + "\n" +
                                   (temp_folder() / "b.dat").string() + "\n");
  Read_result r;
  dataio_dcr2d::read_dcr2d_datafile(r.d, list, r.io, r.txrx);
  ASSERT_EQ(r.d.nodata, 5);
  EXPECT_DOUBLE_EQ(r.d.espacing, 1.5);
  ASSERT_EQ(r.io.d_dat.size(), 2u);
  EXPECT_NEAR(r.d.val[3] * r.d.geo_k[3], 200.0, 1e-9);
  EXPECT_NEAR(r.d.val[4] * r.d.geo_k[4], 220.0, 1e-9);
}

// Datum 0 has a negative factor, so the set stays in apparent resistivity. val keeps the raw 100,
// and err is 1 % of it, which is 1.0.
TEST(MainData, NegativeGeometricFactorKeepsApparentResistivity) {
  const char* values[3] = {"100", "110", "120"};
  const std::string file = write_file("swapped.dat", wenner_dat(1.0, values, true));
  Read_result r;
  dataio_dcr2d::read_dcr2d_datafile(r.d, file, r.io, r.txrx);
  EXPECT_LT(r.d.geo_k[0], 0.0);
  EXPECT_FALSE(r.d.resistance);
  EXPECT_EQ(r.d.val[0], 100.0);
  EXPECT_EQ(r.d.err[0], 1.0);
}

// The values are doubled before writing, so the read-back can tell a written response from the
// source file.
TEST(MainData, ResponsesAreWrittenBackInTheFileLayout) {
  const char* values[3] = {"100", "110", "120"};
  const std::string file = write_file("resp_src.dat", wenner_dat(1.0, values));
  Read_result r;
  dataio_dcr2d::read_dcr2d_datafile(r.d, file, r.io, r.txrx);
  Main_data_dcr2d response = r.d;
  for (auto& v : response.val) v *= 2.0;
  const std::string rf = (temp_folder() / "out_resp").string();
  dataio_dcr2d::write_dcr2d_datafile(response, rf, 0, r.io, r.txrx);
  // For file 1 the writer puts "1" before the last "_" part of the name: ".../out_resp" becomes
  // ".../out_1_resp.dat". rfind finds the "_" of "out_resp", not the underscores in the folder
  // name. The tolerance 1e-3 allows for the digits the writer keeps.
  const std::string written =
      rf.substr(0, rf.rfind('_') + 1) + "1" + rf.substr(rf.rfind('_')) + ".dat";
  ASSERT_TRUE(fs::exists(written)) << written;
  Read_result back;
  dataio_dcr2d::read_dcr2d_datafile(back.d, written, back.io, back.txrx);
  ASSERT_EQ(back.d.nodata, 3);
  for (int i = 0; i < 3; ++i)
    EXPECT_NEAR(back.d.val[i] * back.d.geo_k[i], 2.0 * (100.0 + 10 * i), 1e-3);
}

struct Name_case {
  const char* datafile;
  const char* rf;
  int mode;
  int k;
  const char* expected;
};

// With mode 0, a name ending in "_resp" gets the file number before that ending ("out/model_resp"
// becomes "out/model_1_resp.dat"). Any other name gets "_k" appended ("x_y" becomes "x_y_3.dat").
// With mode 2, the result is the data file's stem, "_", then rf. With mode 1, the data file's path
// without its extension is joined to rf by "_". In every case the extension passed in replaces any
// other, even ".ceg".
TEST(MainData, ResponseFileNames) {
  const Name_case cases[] = {
      {"line1.dat", "out/model_resp", 0, 1, "out/model_1_resp.dat"},
      {"line1.dat", "./resp_a", 0, 1, "./resp_a_1.dat"},
      {"line1.dat", "out/resp", 0, 1, "out/resp_1.dat"},
      {"line1.dat", "resp", 0, 2, "resp_2.dat"},
      {"line1.dat", "fwd", 2, 1, "line1_fwd.dat"},
      {"data/line1.dat", "out/fwd.txt", 1, 1, "data/line1_out/fwd.dat"},
      {"a/b_c.ceg", "x_y", 0, 3, "x_y_3.dat"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(dataio_dcr2d::response_file_name(c.datafile, c.rf, c.mode, c.k, "dat"), c.expected)
        << c.rf << " mode " << c.mode;
}

// ok.dat exists so that the short list names a file that is really there. Each expected text only
// has to appear somewhere in the message. A read that does not throw is recorded as a failure.
TEST(MainData, BadListsNameTheFileAndLine) {
  write_file("ok.dat", "x");
  struct Bad {
    const char* name;
    std::string text;
    const char* part;
  } cases[] = {
      {"nocount.lst", "two files\n", "nocount.lst, line 1: expected the number of data files"},
      {"short.lst", "files: 2\n" + (temp_folder() / "ok.dat").string() + "\n",
       "short.lst, line 2:"},
      {"kind.lst", "files: 1\nsurvey.xyz\n", "kind.lst, line 2: \"survey.xyz\" is not a data file"},
  };
  for (const auto& c : cases) {
    Read_result r;
    try {
      dataio_dcr2d::read_dcr2d_datafile(r.d, write_file(c.name, c.text), r.io, r.txrx);
      ADD_FAILURE() << c.name;
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find(c.part), std::string::npos) << e.what();
    }
  }
}

// A dipole-dipole file on the electrodes of wenner_dat whose current
// electrodes are written in the order C1 < C2, so that every geometric
// factor is negative; apparent resistivities.
std::string reversed_dipole_dat() {
  // Electrodes stand at x = 0 … 4, with array type 3. The values 90, 95 and 85 are all positive,
  // so the filter keeps every datum.
  return "dipole-dipole\n1.0\n11\n3\nType of measurement\n0\n3\n1\n0\n"
         "4 0 0 1 0 2 0 3 0 90\n"
         "4 0 0 1 0 3 0 4 0 95\n"
         "4 1 0 2 0 3 0 4 0 85\n0\n";
}

// Three Wenner resistances (measurement kind 1) in ohms.
std::string wenner_resistance_dat() {
  // The std::array is a temporary that lives to the end of the full expression, so its data()
  // pointer stays valid for the call.
  std::string text = wenner_dat(1.0, std::array<const char*, 3>{"12.5", "13", "14"}.data());
  // The first "\n0\n3\n" is the measurement kind followed by the data count 3, because the spacing
  // line reads "1.000000". Replacing the character just after the newline turns kind 0 into kind
  // 1, so the values are read as ohms.
  return text.replace(text.find("\n0\n3\n") + 1, 1, "1");
}

// The list holds full paths to files in the temp folder, and its count is the number of names
// given.
std::string list_of(const std::string& name, const std::vector<std::string>& files) {
  std::string text = "files: " + std::to_string(files.size()) + "\n";
  for (const auto& f : files) text += (temp_folder() / f).string() + "\n";
  return write_file(name, text);
}

// The apparent resistivity a datum stands for, whatever the unit of its set.
double apparent_resistivity(const Main_data_dcr2d& d, std::size_t i) {
  // A set of resistances is multiplied back by its geometric factors. A set of apparent
  // resistivities is returned as it is.
  return d.resistance ? d.val[i] * d.geo_k[i] : d.val[i];
}

struct List_case {
  const char* name;
  std::vector<std::string> files;
  // The expected unit is resistances only when no listed file holds a negative geometric factor.
  bool resistance;  // the unit of the merged set
};

// The cases are built once, but the three files are written on every call. Each test that uses
// them can then run alone or in any order.
const std::vector<List_case>& list_cases() {
  static const std::vector<List_case> cases = {
      {"two positive files", {"wenner_rhoa.dat", "wenner_ohm.dat"}, true},
      {"positive file, then a negative one", {"wenner_rhoa.dat", "dipole_rev.dat"}, false},
      {"negative file, then a positive one", {"dipole_rev.dat", "wenner_rhoa.dat"}, false},
      {"resistances with a negative file", {"wenner_ohm.dat", "dipole_rev.dat"}, false},
  };
  const char* values[3] = {"100", "110", "120"};
  write_file("wenner_rhoa.dat", wenner_dat(1.0, values));
  write_file("wenner_ohm.dat", wenner_resistance_dat());
  write_file("dipole_rev.dat", reversed_dipole_dat());
  return cases;
}

// Every datum of a list stands for the apparent resistivity, with the
// relative error, that it stands for when its file is read alone: the unit is
// decided for the whole set, and each file is converted to it.
TEST(MainData, ListOfFilesHoldsOneUnit) {
  // at walks through the merged data in file order while each file is read alone. Reaching the end
  // with at equal to the merged size shows there are no extra or missing data. Comparing err / val
  // checks that the relative error survives the change of unit.
  for (const List_case& c : list_cases()) {
    SCOPED_TRACE(c.name);
    Read_result list;
    dataio_dcr2d::read_dcr2d_datafile(list.d, list_of("units.txt", c.files), list.io, list.txrx);
    EXPECT_EQ(list.d.resistance, c.resistance);
    std::size_t at = 0;
    for (const std::string& f : c.files) {
      Read_result alone;
      dataio_dcr2d::read_dcr2d_datafile(alone.d, (temp_folder() / f).string(), alone.io,
                                        alone.txrx);
      for (std::size_t i = 0; i < static_cast<std::size_t>(alone.d.nodata); ++i, ++at) {
        SCOPED_TRACE(f + ", datum " + std::to_string(i + 1));
        ASSERT_LT(at, list.d.val.size());
        const double rhoa = apparent_resistivity(alone.d, i);
        EXPECT_NEAR(apparent_resistivity(list.d, at), rhoa, 1e-12 * std::fabs(rhoa));
        EXPECT_NEAR(list.d.err[at] / list.d.val[at], alone.d.err[i] / alone.d.val[i], 1e-15);
      }
    }
    EXPECT_EQ(at, list.d.val.size());
  }
}

// The data of a list written back as a response give each file its own
// values, in its own measurement kind.
TEST(MainData, ResponsesOfAListAreWrittenInEachFilesUnit) {
  // The list file and the response base name are reused by every case, and each case overwrites
  // them. Mode 0 writes one response file per listed file, numbered in list order.
  for (const List_case& c : list_cases()) {
    SCOPED_TRACE(c.name);
    Read_result list;
    dataio_dcr2d::read_dcr2d_datafile(list.d, list_of("units.txt", c.files), list.io, list.txrx);
    const std::vector<std::string> names = dataio_dcr2d::write_dcr2d_datafile(
        list.d, (temp_folder() / "units_resp").string(), 0, list.io, list.txrx);
    ASSERT_EQ(names.size(), c.files.size());
    for (std::size_t k = 0; k < names.size(); ++k) {
      SCOPED_TRACE(c.files[k]);
      Read_result source, written;
      dataio_dcr2d::read_dcr2d_datafile(source.d, (temp_folder() / c.files[k]).string(), source.io,
                                        source.txrx);
      dataio_dcr2d::read_dcr2d_datafile(written.d, names[k], written.io, written.txrx);
      // Each file read alone gives one record. Column 10 of a raw row is the value, after the
      // count 4 and the eight electrode coordinates. The relative tolerance 5e-6 allows for the
      // digits that are written.
      const auto& a = source.io.d_dat.at(0);
      const auto& b = written.io.d_dat.at(0);
      EXPECT_EQ(b.measuretype, a.measuretype);
      ASSERT_EQ(b.nodata, a.nodata);
      for (int32_t i = 1; i <= a.nodata; ++i)
        EXPECT_NEAR(b.rawdata(i, 10), a.rawdata(i, 10), 5e-6 * a.rawdata(i, 10)) << i;
    }
  }
}

// The log says how many data the filter of non-positive values removed, of
// how many, and in which file.
TEST(MainData, RemovedDataAreCountedInTheLog) {
  // The header declares 2 data on 5 electrodes. The second row's value is left open, and each case
  // appends its own.
  const std::string ceg_rows =
      "Survey Type: dcr2d\nProfile Name: p\nArray Type: wenner\nElectrode Spacing: 1\n"
      "Number of Data: 2\nNumber of Electrode: 5\nRho Type: resistivity\nIP Include: no\n"
      "Error Include: no\nPosition Type: th\nData Pattern: ec1 ec2 ep1 ep2 rho\n\n"
      "Electrode Position\n1 0 0\n2 1 0\n3 2 0\n4 3 0\n5 4 0\n\nList\n"
      "1 4 2 3 100\n2 5 3 4 ";
  // The values "-5" and "0" are both removed, which gives "2 of 3". The "none" case must leave no
  // "removed" line at all.
  const char* some[3] = {"100", "-5", "0"};
  const char* none[3] = {"100", "110", "120"};
  struct Case {
    const char* name;
    std::string text;
    std::string line;  // after "<file>: "; empty: no such line
  };
  const Case cases[] = {
      {"filter_some.dat", wenner_dat(1.0, some), "2 of 3 data removed (value zero or negative)"},
      {"filter_none.dat", wenner_dat(1.0, none), ""},
      {"filter_some.ceg", ceg_rows + "-100\n", "1 of 2 data removed (value zero or negative)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = write_file(c.name, c.text);
    Read_result r;
    // The log is captured so it can be searched. Each report line is prefixed by the full file
    // path and ": ".
    testing::internal::CaptureStdout();
    dataio_dcr2d::read_dcr2d_datafile(r.d, file, r.io, r.txrx);
    const std::string log = testing::internal::GetCapturedStdout();
    if (c.line.empty())
      EXPECT_EQ(log.find("removed"), std::string::npos) << log;
    else
      EXPECT_NE(log.find(file + ": " + c.line + "\n"), std::string::npos) << log;
  }
}

// Every value is zero or negative, so nothing is left after filtering and the read throws.
TEST(MainData, AllDataFilteredOutIsAnError) {
  const char* values[3] = {"0", "-1", "-2"};
  const std::string file = write_file("none.dat", wenner_dat(1.0, values));
  Read_result r;
  EXPECT_THROW(dataio_dcr2d::read_dcr2d_datafile(r.d, file, r.io, r.txrx), Error);
}

}  // namespace
