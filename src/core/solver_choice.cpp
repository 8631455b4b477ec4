/*
 * Converts the solver, accuracy and update-solver choices to and from their option words, ignoring
 * case; a word that names none of them gives an empty optional.
 */
#include "core/solver_choice.hpp"

#include <string>

#include "core/numerics/string_utility.hpp"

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
  // Reached by "hy" and by any value outside the three enumerators, so every input gets a word.
  return "hy";
}

std::optional<Approx> parse_approx(std::string_view word) {
  // A word shorter than two characters is compared whole, so "f" or "" matches nothing.
  const std::string code = string_utility::strlowcase(word.substr(0, 2));
  if (code == "fd") return Approx::fd;
  if (code == "fe") return Approx::fe;
  if (code == "hy") return Approx::hy;
  return std::nullopt;
}

std::optional<Accuracy> parse_accuracy(std::string_view word) {
  // Unlike the solver, the whole word must match, so "highest" gives empty.
  const std::string w = string_utility::strlowcase(word);
  if (w == "standard") return Accuracy::standard;
  if (w == "high") return Accuracy::high;
  return std::nullopt;
}

std::optional<Update_solver> parse_update_solver(std::string_view word) {
  const std::string w = string_utility::strlowcase(word);
  if (w == "exact") return Update_solver::exact;
  if (w == "iterative") return Update_solver::iterative;
  return std::nullopt;
}

}  // namespace varnel
