#include "core/solver_choice.hpp"

#include <cctype>
#include <string>

namespace varnel {

std::string_view approx_word(Approx approx) {
  switch (approx) {
    case Approx::fd:
      return "fd";
    case Approx::fe:
      return "fe";
    case Approx::hy:
      break;
  }
  return "hy";
}

std::optional<Approx> parse_approx(std::string_view word) {
  std::string code(word.substr(0, 2));
  for (char& c : code) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (code == "fd") return Approx::fd;
  if (code == "fe") return Approx::fe;
  if (code == "hy") return Approx::hy;
  return std::nullopt;
}

}  // namespace varnel
