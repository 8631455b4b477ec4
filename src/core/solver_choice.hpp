// The forward solver of a job, chosen once when the options are read.
#pragma once

#include <optional>
#include <string_view>

namespace varnel {

// "fd" finite differences, "fe" finite elements, "hy" the hybrid of both for
// uneven ground.
enum class Approx { fd, fe, hy };

// The solver's word in lower case, as the model and solver routines take it.
std::string_view approx_word(Approx approx);

// The solver a word names: its first two characters, in either case ("fdx" is
// "fd", "HY" is "hy"); empty for any other word.
std::optional<Approx> parse_approx(std::string_view word);

// How the forward solver treats the point sources: "standard" puts a unit
// source on the electrode's node; "high" solves with the source the discrete
// operator of a uniform half-space gives the analytic half-space potential,
// which removes the error of the singularity on coarse grids.
enum class Accuracy { standard, high };

// The accuracy a word names, in either case; empty for any other word.
std::optional<Accuracy> parse_accuracy(std::string_view word);

// How an inversion solves the data-space system of each trial multiplier:
// "exact" decomposes the formed Gram matrix J Cm J^T; "iterative" builds one
// Krylov basis per iteration from products with J and Cm and never forms
// the Gram matrix or Cm J^T.
enum class Update_solver { exact, iterative };

// The update solver a word names, in either case; empty for any other word.
std::optional<Update_solver> parse_update_solver(std::string_view word);

}  // namespace varnel
