// The folders a job writes into: created when missing and checked before any
// computation, so that an hour of inversion never ends on a path that cannot
// be written.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

#include "core/error.hpp"
#include "drivers.hpp"

namespace varnel {

namespace {

// Creates and removes a probe file: the only sure test of writing (access()
// ignores read-only mounts and answers for the real, not the effective, user).
void probe(const std::filesystem::path& folder, const std::string& file) {
  std::string name = (folder / ".varnel_probe_XXXXXX").string();
  const int fd = ::mkstemp(name.data());
  if (fd < 0)
    fail(file + ": cannot write into the folder \"" + folder.string() +
         "\": " + std::generic_category().message(errno));
  ::close(fd);
  ::unlink(name.c_str());
}

}  // namespace

void prepare_output_folder(const std::string& file) {
  const std::filesystem::path parent = std::filesystem::path(file).parent_path();
  const std::filesystem::path folder = parent.empty() ? std::filesystem::path(".") : parent;
  std::error_code ec;
  if (!parent.empty() && !std::filesystem::is_directory(parent, ec)) {
    std::filesystem::create_directories(parent, ec);
    if (ec) fail(file + ": cannot create the folder \"" + parent.string() + "\": " + ec.message());
  }
  probe(folder, file);
}

}  // namespace varnel
