// varnel: the command-line host of the library. It turns the command line
// into the key/value block of the C interface, runs one job, shows progress on
// standard error and exits with the job's status code. Every other command
// (import, errors, clean, plot, ...) belongs to the Python package: the
// program hands it over, as version-control tools hand over their external
// subcommands, so one program reaches everything.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "varnel/varnel.h"

namespace {

struct Option_help {
  const char* key;
  const char* value;
  const char* meaning;
  const char* fallback;
};

// Every key the library understands, in the order of its option table.
constexpr Option_help option_help[] = {
    {"-d", "FILE", "data file (DAT or CEG) or a list file of several; required", "none"},
    {"-e", "PCT|FILE", "uniform error in per cent, or an error file", "none"},
    {"-r", "NAME", "response file to write (inversions add the iteration number); required",
     "none"},
    {"-m", "FILE", "model file: the prior and the initial model (forward: the model)", "none"},
    {"-m0", "FILE", "prior (reference) model file; in a forward run the model", "none"},
    {"-mi", "FILE", "initial model file of an inversion", "none"},
    {"-np", "N", "worker threads; 0 = number of processors, at most 12", "0"},
    {"-nx", "N", "grid subdivision of generated grids", "2"},
    {"-initial_rho", "OHMM", "resistivity of a generated start model; 0 = from the data", "0"},
    {"-update", "FILE", "model update file: elements the inversion may change", "none"},
    {"-timelapse", "MODE", "cascaded or difference (time-lapse inversion)", "cascaded"},
    {"-d0", "FILE", "reference data file of a difference inversion", "none"},
    {"-r0", "FILE", "response of the reference model to the reference data", "none"},
    {"-diffusion", "X", "parameter of the roughness (diffusion) operator", "4.0"},
    {"-jacobian", "WORD", "FULL = full sensitivity every iteration; else updates", "FULL"},
    {"-lambda", "X", "initial Lagrange multiplier (the value, not its logarithm)", "100"},
    {"-msub", "yes|no", "merge the cells below the electrode spread", "no"},
    {"-z_criteria", "M", "depth below the deepest electrode of that block; 0 = 2 spacings", "0"},
    {"-target", "X", "target RMS misfit", "1.0"},
    {"-approx", "fd|fe|hy", "forward solver", "hy"},
    {"-accuracy", "WORD", "standard or high (half-space sources)", "standard"},
    {"-update_solver", "WORD", "exact or iterative (Krylov basis, no Gram matrix)", "exact"},
    {"-minlambda", "X", "base-10 logarithm of the smallest Lagrange multiplier", "-10"},
    {"-espacing", "M", "electrode spacing; 0 = from the data", "0"},
    {"-sgrid", "FILE", "grid coordinates for the generated inversion grid", "none"},
    {"-fixlambda", "yes|no", "use prescribed multipliers instead of the search", "no"},
    {"-maxiter", "N", "maximum number of iterations, 1 to 99", "20"},
    {"-prelambda", "FILE", "file of prescribed multipliers (sets -fixlambda yes)", "none"},
    {"-ndiverge", "N", "non-improving iterations tolerated before stopping", "1"},
    {"-pci", "yes|no", "pattern-constrained inversion", "no"},
    {"-pcisign", "plus|minus", "sign of the pattern constraint", "minus"},
    {"-rmtemp", "yes|no", "stored only", "yes"},
    {"-tlcutoff", "X", "stored only", "10.0"},
    {"-tlrepair", "yes|no", "stored only", "yes"},
    {"-plot", "yes|no", "stored only", "no"},
};

// The commands of the Python package, for the help text; any command this
// program does not know itself is handed to the package, which has the last
// word on it.
struct Command_help {
  const char* name;
  const char* meaning;
};
constexpr Command_help python_commands[] = {
    {"import", "turn an instrument export into a DAT file"},
    {"errors", "normal/reciprocal analysis: error model, averaged data, error file"},
    {"clean", "remove bad readings, with a table of what was removed and why"},
    {"plot", "draw a section, pseudosection, search table or mask"},
    {"fit", "observed against computed data"},
    {"rms", "RMS misfit per iteration"},
    {"export", "a model as VTK or CSV"},
    {"report", "one page of an inversion: data, section, fit, misfit, search"},
    {"doi", "depth-of-investigation index from two inversions with other references"},
    {"timelapse", "per-cent change of resistivity of later models against a reference"},
    {"batch", "run a JSON list of jobs on Dask"},
};

void print_help(std::FILE* out) {
  std::fprintf(out,
               "varnel %s: 2-D DC resistivity forward modelling and Occam inversion\n"
               "\n"
               "Usage:\n"
               "  varnel forward -d DATA -m MODEL -r RESPONSE [OPTIONS]\n"
               "  varnel invert  -d DATA -r RESPONSE [OPTIONS]\n"
               "  varnel COMMAND ... (the Python package's commands below)\n"
               "  varnel --help | --version\n"
               "\n",
               VARNEL_VERSION);
  std::fprintf(out, "Commands of the Python package (varnel COMMAND --help for each):\n");
  for (const auto& c : python_commands) std::fprintf(out, "  %-10s %s\n", c.name, c.meaning);
  std::fprintf(out,
               "\n"
               "Options of forward and invert are key/value pairs; keys are case-insensitive.\n"
               "\n");
  std::fprintf(out, "  %-15s %-11s %-9s %s\n", "key", "value", "default", "meaning");
  for (const auto& o : option_help)
    std::fprintf(out, "  %-15s %-11s %-9s %s\n", o.key, o.value, o.fallback, o.meaning);
  std::fprintf(out,
               "\n"
               "The log goes to standard output, progress to standard error.\n"
               "Exit status: 0 done; 1 request rejected; 2 initial and prior model grids\n"
               "differ; 3 trial models gave an undefined misfit too often; 4 library already\n"
               "used; 5 the job failed (the message says why); 6 cancelled (an interrupt or\n"
               "termination signal stops the job at its next safe point; files of completed\n"
               "iterations are kept); 64 bad command line.\n"
               "The last lines of the log name the final model and response files.\n");
}

int32_t job_mode = VARNEL_MODE_INVERSION;

void show_progress(int32_t stage, int32_t iteration, double rms) {
  switch (stage) {
    case 0:
      std::fprintf(stderr, "varnel: started\n");
      break;
    case 1:
      std::fprintf(stderr, "varnel: initial model, RMS misfit %.4f\n", rms);
      break;
    case 2:
      std::fprintf(stderr, "varnel: iteration %d, RMS misfit %.4f\n", iteration, rms);
      break;
    case 3:
      if (job_mode == VARNEL_MODE_FORWARD)
        std::fprintf(stderr, "varnel: done, RMS misfit %.4f\n", rms);
      else
        std::fprintf(stderr, "varnel: done after iteration %d, RMS misfit %.4f\n", iteration, rms);
      break;
    default:
      std::fprintf(stderr, "varnel: stage %d, iteration %d, RMS misfit %.4f\n", stage, iteration,
                   rms);
  }
  std::fflush(stderr);
}

// An interrupt or a termination request cancels the job at its next safe
// point, so that no iteration is left half-written. The handler is reset by
// its first call: a second interrupt ends the program at once.
extern "C" void on_stop_signal(int) {
  static const char note[] =
      "varnel: stopping at the next safe point (interrupt again to end at once)\n";
  varnel_cancel();
  const ssize_t ignored = write(STDERR_FILENO, note, sizeof note - 1);
  (void)ignored;
}

void catch_stop_signals() {
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  action.sa_flags = SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Edit distance between two keys, for the suggestion of a misspelt key.
std::size_t distance(const std::string& a, const std::string& b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// Empty when the key is known; else why it is not, with the closest key.
std::string check_key(std::string_view key) {
  const std::string k = lower(key);
  const char* closest = nullptr;
  std::size_t best = 0;
  for (const auto& o : option_help) {
    if (k == o.key) return {};
    const std::size_t d = distance(k, o.key);
    if (closest == nullptr || d < best) {
      closest = o.key;
      best = d;
    }
  }
  std::string why = std::string(key) + ": unknown option";
  // Only a near miss is worth a suggestion: "-foo" is not a misspelt "-d".
  if (closest != nullptr && best <= 2 && 2 * best < k.size())
    why += std::string("; did you mean ") + closest + "?";
  return why;
}

// The Python that runs the package: VARNEL_PYTHON, else Debian's own.
std::string python_program() {
  const char* chosen = std::getenv("VARNEL_PYTHON");
  if (chosen != nullptr && *chosen != '\0') return chosen;
  return "/usr/bin/python3";
}

// This program's own path, so that the package runs jobs with it.
std::string own_path() {
  std::vector<char> buffer(4096);
  const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  return n > 0 ? std::string(buffer.data(), static_cast<std::size_t>(n)) : std::string();
}

// Replaces this process with `python3 -m varnel COMMAND ARGS...`. The package
// of this program's checkout comes first on the module path, so that the two
// are of one version; the package uses this program and its library.
int hand_to_python(int argc, char** argv) {
  std::string path = VARNEL_PYTHON_DIR;
  if (const char* old = std::getenv("PYTHONPATH"); old != nullptr && *old != '\0')
    path += std::string(":") + old;
  setenv("PYTHONPATH", path.c_str(), 1);
  const std::string self = own_path();
  if (!self.empty()) setenv("VARNEL_CLI", self.c_str(), 0);
  setenv("VARNEL_PROGRAM_NAME", "varnel", 1);
  const std::string python = python_program();
  std::vector<char*> args;
  args.push_back(const_cast<char*>(python.c_str()));
  args.push_back(const_cast<char*>("-m"));
  args.push_back(const_cast<char*>("varnel"));
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  args.push_back(nullptr);
  execv(python.c_str(), args.data());
  std::fprintf(stderr, "varnel: cannot run %s for the command '%s': %s\n", python.c_str(), argv[1],
               std::strerror(errno));
  return 127;
}

int usage_error(const std::string& message) {
  std::fprintf(stderr, "varnel: %s\nTry 'varnel --help'.\n", message.c_str());
  return 64;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage_error("no command given");
  const std::string_view command = argv[1];
  if (command == "--help" || command == "-h" || command == "help") {
    print_help(stdout);
    return 0;
  }
  if (command == "--version") {
    std::printf("varnel %s (ABI version %d)\n", VARNEL_VERSION, varnel_abi_version());
    return 0;
  }
  if (command == "forward")
    job_mode = VARNEL_MODE_FORWARD;
  else if (command == "invert")
    job_mode = VARNEL_MODE_INVERSION;
  else if (!command.empty() && command[0] != '-')
    return hand_to_python(argc, argv);
  else
    return usage_error("unknown command '" + std::string(command) + "'");

  const int nfields = argc - 2;
  for (int i = 2; i < argc; ++i)
    if (std::string_view(argv[i]) == "--help") {
      print_help(stdout);
      return 0;
    }
  if (nfields % 2 != 0)
    return usage_error("option '" + std::string(argv[argc - 1]) + "' has no value");
  for (int i = 2; i < argc; i += 2) {
    const std::string why = check_key(argv[i]);
    if (!why.empty()) return usage_error(why);
  }
  std::vector<char> block(static_cast<std::size_t>(nfields) * VARNEL_FIELD_SIZE, '\0');
  for (int i = 0; i < nfields; ++i) {
    const char* text = argv[i + 2];
    const std::size_t len = std::strlen(text);
    if (len >= VARNEL_FIELD_SIZE)
      return usage_error("'" + std::string(text).substr(0, 40) + "...' is longer than " +
                         std::to_string(VARNEL_FIELD_SIZE - 1) + " characters");
    std::memcpy(block.data() + static_cast<std::size_t>(i) * VARNEL_FIELD_SIZE, text, len);
  }

  int32_t final_iteration = -1;
  catch_stop_signals();
  const int32_t status =
      varnel_run(job_mode, nfields, block.data(), show_progress, &final_iteration);
  std::fflush(stdout);
  if (status == VARNEL_REJECTED || status == VARNEL_JOB_FAILED || status == VARNEL_ALREADY_USED ||
      status == VARNEL_CANCELLED) {
    const char* why = varnel_last_error();
    if (status == VARNEL_ALREADY_USED) why = "the library has already run a job in this process";
    std::fprintf(stderr, "varnel: %s%s\n", status == VARNEL_REJECTED ? "request rejected: " : "",
                 why);
  }
  return status;
}
