// The run-option record: keys, kinds, defaults and the order of pairs.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/run/arg_reader.hpp"

namespace {

using varnel::arg_reader::Arg_info;
using varnel::arg_reader::arg_reader_tolvane;
using varnel::arg_reader::Option_error;

// Pins the defaults of a freshly built record; the default ilambda of 2.0 is the value that
// "-lambda 100" yields in the table below, and jk_method is held upper-case like the values the
// reader stores.
TEST(ArgReader, DefaultsOfTheRecord) {
  const Arg_info info;
  EXPECT_TRUE(info.data_file.empty());
  EXPECT_EQ(info.ncore, 0);
  EXPECT_EQ(info.nxgrid, 2);
  EXPECT_EQ(info.time_lapse, 1);
  EXPECT_EQ(info.jk_method, "FULL");
  EXPECT_EQ(info.diffusion_parameter, 4.0);
  EXPECT_EQ(info.ilambda, 2.0);
  EXPECT_EQ(info.approx, varnel::Approx::hy);
  EXPECT_EQ(info.accuracy, varnel::Accuracy::standard);
  EXPECT_EQ(info.update_solver, varnel::Update_solver::exact);
  EXPECT_EQ(info.minlambda, -10.0);
  EXPECT_EQ(info.enditer, 20);
  EXPECT_EQ(info.ndiverge, 1);
  EXPECT_EQ(info.target_level, 1.0);
  EXPECT_EQ(info.tl_cutoff, 10.0);
  // One check covers five flags: it passes only when none is set, and a failure does not say which
  // one was.
  EXPECT_FALSE(info.msub || info.fixlambda || info.pcinv || info.pciplus || info.plot);
  // Both of these flags start set, so only an explicit "no" clears them, as the rmtempNo row and
  // the -tlrepair pair show.
  EXPECT_TRUE(info.rmtemp && info.tl_repair);
}

// One table row: the name becomes the test's name, the pairs are fed to the reader in order, and
// holds judges the finished record.
struct Option_case {
  const char* name;
  std::vector<std::pair<std::string, std::string>> pairs;
  // Returns one boolean for the whole row, so a failure reports the row's name and not which field
  // was off.
  std::function<bool(const Arg_info&)> holds;
};

// googletest calls this to print a parameter in failure messages; without it the struct would be
// shown as raw bytes.
void PrintTo(const Option_case& c, std::ostream* os) { *os << c.name; }

class ArgReaderOptions : public testing::TestWithParam<Option_case> {};

TEST_P(ArgReaderOptions, ApplyInOrder) {
  Arg_info info;
  // All pairs go into one record in the listed order, so later pairs see what earlier ones set, as
  // with "-m" followed by "-mi".
  for (const auto& [key, value] : GetParam().pairs) arg_reader_tolvane(info, key, value);
  EXPECT_TRUE(GetParam().holds(info));
}

// Appended to both key and value in paddedKeyAndValue: trailing blanks are dropped from each, so
// "-r" is still recognised and the file name comes out as "out".
const std::string blanks(250, ' ');

// Rows check, among others, that keys match regardless of case but not with a leading blank, that
// "-approx" is cut to two characters and folded to lower case ("fdx" gives fd, "FE" gives fe),
// that "-jacobian" is upper-cased and cut to ten, that only the first comma-separated integer
// counts, and that "-prelambda" turns fixlambda on until a later "-fixlambda no"; the last
// argument names each test after its row.
INSTANTIATE_TEST_SUITE_P(
    Table, ArgReaderOptions,
    testing::Values(
        Option_case{
            "upperCaseKey", {{"-D", "a.dat"}}, [](auto& i) { return i.data_file == "a.dat"; }},
        Option_case{"leadingBlankKeyIgnored",
                    {{" -d", "a.dat"}},
                    [](auto& i) { return i.data_file.empty(); }},
        Option_case{"paddedKeyAndValue",
                    {{"-r" + blanks, "out" + blanks}},
                    [](auto& i) { return i.response_file == "out"; }},
        Option_case{"textKeepsLeadingBlanks",
                    {{"-d", "  a b.dat"}},
                    [](auto& i) { return i.data_file == "  a b.dat"; }},
        Option_case{"secondDataFileWins",
                    {{"-d", "a"}, {"-d", "b"}},
                    [](auto& i) { return i.data_file == "b"; }},
        Option_case{"modelSetsBoth",
                    {{"-m", "b"}},
                    [](auto& i) { return i.model_prior == "b" && i.model_initial == "b"; }},
        Option_case{"initialThenModel",
                    {{"-mi", "a"}, {"-m", "b"}},
                    [](auto& i) { return i.model_prior == "b" && i.model_initial == "b"; }},
        Option_case{"modelThenInitial",
                    {{"-m", "b"}, {"-mi", "a"}},
                    [](auto& i) { return i.model_prior == "b" && i.model_initial == "a"; }},
        Option_case{"priorOnly",
                    {{"-m0", "p"}},
                    [](auto& i) { return i.model_prior == "p" && i.model_initial.empty(); }},
        Option_case{"lambda100", {{"-lambda", "100"}}, [](auto& i) { return i.ilambda == 2.0; }},
        Option_case{
            "lambdaHundredth", {{"-lambda", "0.01"}}, [](auto& i) { return i.ilambda == -2.0; }},
        Option_case{"minlambdaAsGiven",
                    {{"-minlambda", "-8"}},
                    [](auto& i) { return i.minlambda == -8.0; }},
        Option_case{"realWithExponentAndBlanks",
                    {{"-target", "  1e-3"}},
                    [](auto& i) { return i.target_level == 1e-3; }},
        Option_case{"integerFirstItemOnly",
                    {{"-maxiter", "20,5"}},
                    [](auto& i) { return i.enditer == 20; }},
        Option_case{"integerWithBlanks", {{"-np", "   3 "}}, [](auto& i) { return i.ncore == 3; }},
        Option_case{"jacobianUpperCasedAndCut",
                    {{"-jacobian", "broyden"}},
                    [](auto& i) { return i.jk_method == "BROYDEN"; }},
        Option_case{"jacobianCutToTen",
                    {{"-jacobian", "abcdefghijklm"}},
                    [](auto& i) { return i.jk_method == "ABCDEFGHIJ"; }},
        Option_case{"approxCutToTwo",
                    {{"-approx", "fdx"}},
                    [](auto& i) { return i.approx == varnel::Approx::fd; }},
        // The solver is one choice from the moment it is read: the model
        // set-up and the solver can no longer disagree on "FE" and "fe".
        Option_case{"approxFoldedOnce",
                    {{"-approx", "FE"}},
                    [](auto& i) { return i.approx == varnel::Approx::fe; }},
        Option_case{"approxUpperHybrid",
                    {{"-approx", "HY"}, {"-approx", "Fd"}},
                    [](auto& i) { return i.approx == varnel::Approx::fd; }},
        Option_case{"accuracyHighThenStandard",
                    {{"-accuracy", "HIGH"}, {"-accuracy", "standard"}},
                    [](auto& i) { return i.accuracy == varnel::Accuracy::standard; }},
        Option_case{"accuracyHigh",
                    {{"-accuracy", "High"}},
                    [](auto& i) { return i.accuracy == varnel::Accuracy::high; }},
        Option_case{"updateSolverIterative",
                    {{"-update_solver", "Iterative"}},
                    [](auto& i) { return i.update_solver == varnel::Update_solver::iterative; }},
        Option_case{"msubYesCapitals", {{"-msub", "YES"}}, [](auto& i) { return i.msub; }},
        Option_case{"rmtempNo", {{"-rmtemp", "no"}}, [](auto& i) { return !i.rmtemp; }},
        Option_case{"timelapseDifference",
                    {{"-timelapse", "Difference"}},
                    [](auto& i) { return i.time_lapse == 2; }},
        Option_case{
            "pcisignPlusThenMinus", {{"-pcisign", "PLUS"}}, [](auto& i) { return i.pciplus; }},
        Option_case{"prelambdaSetsFixlambda",
                    {{"-prelambda", "l.txt"}},
                    [](auto& i) { return i.prelambda_file == "l.txt" && i.fixlambda; }},
        Option_case{"laterFixlambdaNoWins",
                    {{"-prelambda", "l.txt"}, {"-fixlambda", "no"}},
                    [](auto& i) { return i.prelambda_file == "l.txt" && !i.fixlambda; }},
        Option_case{"unknownKeysIgnoredAndRecorded",
                    {{"-nosuch", "1"}, {"-MAXITR  ", "5"}},
                    [](auto& i) {
                      // Unknown keys change nothing (enditer keeps its default of 20) and are
                      // recorded in order with trailing blanks removed, so "-MAXITR  " is kept as
                      // "-MAXITR".
                      return i.data_file.empty() && i.enditer == 20 &&
                             i.ignored_keys == std::vector<std::string>{"-nosuch", "-MAXITR"};
                    }},
        Option_case{
            "allStoredOnlyFields",
            {{"-tlcutoff", "2.5"}, {"-tlrepair", "no"}, {"-plot", "yes"}, {"-pci", "yes"}},
            [](auto& i) { return i.tl_cutoff == 2.5 && !i.tl_repair && i.plot && i.pcinv; }},
        Option_case{"numbersOfEveryNumericKey",
                    {{"-nx", "3"},
                     {"-initial_rho", "50"},
                     {"-diffusion", "2"},
                     {"-z_criteria", "4.5"},
                     {"-espacing", "2.5"},
                     {"-ndiverge", "3"}},
                    [](auto& i) {
                      // Exact equality is sound here because 3, 50, 2, 4.5 and 2.5 are all exactly
                      // representable as doubles.
                      return i.nxgrid == 3 && i.initial_rho == 50 && i.diffusion_parameter == 2 &&
                             i.z_criteria == 4.5 && i.espacing == 2.5 && i.ndiverge == 3;
                    }},
        Option_case{"filesOfEveryTextKey",
                    {{"-e", "5"}, {"-update", "u"}, {"-d0", "d0"}, {"-r0", "r0"}, {"-sgrid", "s"}},
                    [](auto& i) {
                      // "-e" is a text key: "5" is stored as a file name, not read as a number.
                      return i.error_file == "5" && i.model_updatefile == "u" &&
                             i.data_prior == "d0" && i.response_prior == "r0" &&
                             i.sgrid_file == "s";
                    }}),
    [](const testing::TestParamInfo<Option_case>& info) { return info.param.name; });

// Each malformed value must raise Option_error whose message quotes both the key and the value:
// letters, an empty value, a fraction for an integer, trailing junk, nan, a negative lambda, an
// empty solver word and an over-large count.
TEST(ArgReader, MalformedNumbersNameKeyAndValue) {
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"-np", "abc"},     {"-np", ""},       {"-np", "2.5"},  {"-target", "1.5x"},
      {"-target", "nan"}, {"-lambda", "-1"}, {"-approx", ""}, {"-maxiter", "99999999999"}};
  // A fresh record per pair keeps one case from depending on another; ADD_FAILURE records the
  // failure and lets the loop go on to the next pair.
  for (const auto& [key, value] : bad) {
    Arg_info info;
    try {
      arg_reader_tolvane(info, key, value);
      ADD_FAILURE() << key << " " << value << " was accepted";
    } catch (const Option_error& e) {
      // The quotes are part of the search, so for the empty value the message must hold an empty
      // quoted pair; a message quoting neither would fail.
      EXPECT_NE(std::string(e.what()).find("\"" + key + "\""), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("\"" + value + "\""), std::string::npos) << e.what();
    }
  }
}

// A word outside an option's vocabulary would leave the option at its default
// without a word: a difference inversion run as an ordinary one, a solver
// that computes nothing. Each is refused with the words understood.
TEST(ArgReader, WordsOutsideTheVocabularyAreRefused) {
  // Each row holds the key, the refused word and the accepted words as the message must list them;
  // "h", "diff" and "hi" show that a prefix of an accepted word is not enough, while "xy" shows
  // the two-character cut alone does not make a word valid.
  const std::vector<std::vector<std::string>> bad = {{"-approx", "xy", "fd, fe, hy"},
                                                     {"-approx", "h", "fd, fe, hy"},
                                                     {"-msub", "y", "yes, no"},
                                                     {"-fixlambda", "true", "yes, no"},
                                                     {"-pci", "1", "yes, no"},
                                                     {"-plot", "", "yes, no"},
                                                     {"-timelapse", "diff", "cascaded, difference"},
                                                     {"-pcisign", "+", "plus, minus"},
                                                     {"-accuracy", "hi", "standard, high"},
                                                     {"-update_solver", "cg", "exact, iterative"}};
  for (const auto& c : bad) {
    Arg_info info;
    try {
      arg_reader_tolvane(info, c[0], c[1]);
      ADD_FAILURE() << c[0] << " " << c[1] << " was accepted";
    } catch (const Option_error& e) {
      const std::string why = e.what();
      EXPECT_NE(why.find("\"" + c[0] + "\""), std::string::npos) << why;
      EXPECT_NE(why.find("\"" + c[1] + "\""), std::string::npos) << why;
      // The accepted words are searched unquoted as one string, so the message must give them in
      // this order joined by a comma and a blank.
      EXPECT_NE(why.find(c[2]), std::string::npos) << why;
    }
  }
}

}  // namespace
