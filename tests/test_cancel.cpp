// Cancelling a job: through the C entry point from the progress callback, and
// through the command line's interrupt. A cancelled job ends with status 6 and
// leaves every iteration it wrote complete (response, model and search table)
// and nothing of the iteration it was in.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "job_files.hpp"
#include "subprocess.hpp"

namespace {

using varnel_test::lines_starting;
using varnel_test::Work_dir;

const std::string kReference = std::string(VARNEL_TEST_DATA) + "/reference/inversion_small/";
const std::string kExamples = std::string(VARNEL_TEST_DATA) + "/../../examples/";

std::string iteration_file(const char* pattern, int iter) {
  char name[64];
  std::snprintf(name, sizeof name, pattern, iter);
  return name;
}

// The files of iteration `iter` of a run named out/r on one DAT file.
std::vector<std::string> iteration_files(int iter) {
  return {iteration_file("out/r_%03d.m2d", iter), iteration_file("out/r_1_%03d.dat", iter),
          iteration_file("out/r_%03d.lr", iter)};
}

// Every iteration below `first_missing` has all its files (iteration 0 has no
// search table); none from `first_missing` on has any.
void expect_complete_iterations(const Work_dir& dir, int first_missing) {
  for (int iter = 0; iter < first_missing; ++iter)
    for (const auto& f : iteration_files(iter))
      if (iter > 0 || f.find(".lr") == std::string::npos) EXPECT_TRUE(dir.exists(f)) << f;
  for (int iter = first_missing; iter < 20; ++iter)
    for (const auto& f : iteration_files(iter)) EXPECT_FALSE(dir.exists(f)) << f;
}

struct Cancel_case {
  int cancel_at;      // the callback cancels at the event ending this iteration
  int first_missing;  // the first iteration with no files
  bool mask;          // whether the mask of iteration 1 is there
};

TEST(CancelThroughTheCallback, StopsWithStatusSixAndCompleteIterations) {
  for (const Cancel_case& c : {Cancel_case{0, 1, false}, Cancel_case{1, 2, true}}) {
    SCOPED_TRACE(c.cancel_at);
    Work_dir dir;
    dir.write("data.dat", varnel_test::slurp(kReference + "data.dat"));
    const auto r = varnel_test::run_child(VARNEL_HOST_FILE,
                                          {"cancel", std::to_string(c.cancel_at), "0", "-d",
                                           "data.dat", "-r", "out/r", "-e", "3", "-maxiter", "5"},
                                          dir.path.string());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(lines_starting(r.err, "result "), std::vector<std::string>{"result 6 -1"}) << r.err;
    const auto error = lines_starting(r.err, "error ");
    ASSERT_EQ(error.size(), 1u);
    EXPECT_NE(error[0].find("cancelled"), std::string::npos) << error[0];
    EXPECT_NE(r.out.find("cancelled"), std::string::npos) << r.out;
    // No event after the cancel: the job never reports an end.
    EXPECT_TRUE(lines_starting(r.err, "event 3 ").empty()) << r.err;
    expect_complete_iterations(dir, c.first_missing);
    EXPECT_EQ(dir.exists("out/Jk_Homo.mask"), c.mask);
    // No temporary file of an interrupted write is left.
    for (const auto& e : std::filesystem::directory_iterator(dir.path / "out"))
      EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
  }
}

// The command line turns an interrupt into a cancel and says so.
TEST(CancelThroughTheCommandLine, InterruptAfterTheFirstIteration) {
  Work_dir dir;
  dir.write("block.dat", varnel_test::slurp(kExamples + "block.dat"));
  const std::string err_file = dir.file("stderr.txt");
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.path.c_str()) != 0) _exit(127);
    std::freopen("/dev/null", "w", stdout);
    std::freopen(err_file.c_str(), "w", stderr);
    execl(VARNEL_CLI_FILE, VARNEL_CLI_FILE, "invert", "-d", "block.dat", "-r", "out/r", "-e", "3",
          "-target", "0.5", static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(pid, 0);
  // Interrupt as soon as iteration 1 is reported; give up after two minutes.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  bool seen = false;
  while (!seen && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    seen = varnel_test::slurp(err_file).find("varnel: iteration 1,") != std::string::npos;
  }
  kill(pid, SIGINT);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(seen) << varnel_test::slurp(err_file);
  const std::string err = varnel_test::slurp(err_file);
  ASSERT_TRUE(WIFEXITED(status)) << err;
  EXPECT_EQ(WEXITSTATUS(status), 6) << err;
  EXPECT_NE(err.find("stopping at the next safe point"), std::string::npos) << err;
  EXPECT_NE(err.find("cancelled"), std::string::npos) << err;
  // Iteration 1 is whole; whatever came after it is whole or absent.
  for (const auto& f : iteration_files(1)) EXPECT_TRUE(dir.exists(f)) << f;
  for (int iter = 2; iter < 20; ++iter) {
    const auto files = iteration_files(iter);
    const bool any = dir.exists(files[0]) || dir.exists(files[1]) || dir.exists(files[2]);
    if (any)
      for (const auto& f : files) EXPECT_TRUE(dir.exists(f)) << f;
  }
}

}  // namespace
