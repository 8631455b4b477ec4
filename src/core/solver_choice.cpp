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

std::string_view accuracy_word(Accuracy accuracy) {
  return accuracy == Accuracy::high ? "high" : "standard";
}

std::optional<Accuracy> parse_accuracy(std::string_view word) {
  std::string w(word);
  for (char& c : w) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (w == "standard") return Accuracy::standard;
  if (w == "high") return Accuracy::high;
  return std::nullopt;
}

std::string_view update_solver_word(Update_solver solver) {
  return solver == Update_solver::iterative ? "iterative" : "exact";
}

std::optional<Update_solver> parse_update_solver(std::string_view word) {
  std::string w(word);
  for (char& c : w) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (w == "exact") return Update_solver::exact;
  if (w == "iterative") return Update_solver::iterative;
  return std::nullopt;
}

}  // namespace varnel
