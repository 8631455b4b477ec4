/*
 * Applies one command-line key/value pair to an Arg_info record. The key is lowercased, trimmed on
 * the right and matched against a fixed list. The value is then stored as trimmed text, parsed as
 * an integer or a finite real, or checked against a small word list. A bad number or a word
 * outside its list throws Option_error, while an unmatched key goes into ignored_keys. Some keys
 * set two fields, so the order in which pairs are applied decides the final record.
 */
#include "core/run/arg_reader.hpp"

#include <cmath>

#include "core/numerics/string_utility.hpp"
#include "core/numerics/text_io.hpp"

namespace varnel::arg_reader {

namespace {

using string_utility::rtrim;
using string_utility::strlowcase;
using string_utility::strupcase;

// Only trailing blanks are dropped; leading blanks and inner spaces stay in a file name.
std::string text_value(std::string_view value) { return std::string(rtrim(value)); }

[[noreturn]] void malformed(std::string_view key, std::string_view value, const char* kind) {
  throw Option_error("option \"" + std::string(rtrim(key)) + "\": value \"" +
                     std::string(rtrim(value)) + "\" is not " + kind);
}

// malformed never returns, so a returned 0 is a parsed zero and never a fallback for bad text.
int32_t integer_value(std::string_view key, std::string_view value) {
  int32_t v = 0;
  if (!text_io::parse_free_int(value, v)) malformed(key, value, "an integer");
  return v;
}

// Reals must be finite: an infinite or NaN setting has no meaning for any option.
double real_value(std::string_view key, std::string_view value) {
  double v = 0.0;
  if (!text_io::parse_free_real(value, v) || !std::isfinite(v)) malformed(key, value, "a number");
  return v;
}

// A word outside an option's vocabulary would leave the option silently at
// its default (a time-lapse run done as an ordinary one, a solver that
// computes nothing); it is rejected with the words understood.
[[noreturn]] void not_one_of(std::string_view key, std::string_view value, const char* words) {
  throw Option_error("option \"" + std::string(rtrim(key)) + "\": value \"" +
                     std::string(rtrim(value)) + "\" is not one of " + words);
}

// Matching ignores case, so "YES" and "No  " are accepted. The error message quotes the value as
// given, not lowercased.
void yes_no(bool& field, std::string_view key, std::string_view value) {
  const std::string v(rtrim(strlowcase(value)));
  if (v == "yes")
    field = true;
  else if (v == "no")
    field = false;
  else
    not_one_of(key, value, "yes, no");
}

// A blank value has no first item to read, which is as malformed as a bad number.
std::string word(std::string_view key, std::string_view value, std::size_t width) {
  // Only the item returned by first_free_item is kept. It is cut to width characters before
  // trimming, so with width 10 the value "incomplete_x" becomes "incomplete".
  const std::string item = text_io::first_free_item(value);
  if (item.empty()) malformed(key, value, "a word");
  return std::string(rtrim(std::string_view(item).substr(0, width)));
}

}  // namespace

void arg_reader_tolvane(Arg_info& info, std::string_view arg, std::string_view arg1) {
  // "-NP  " selects -np, but a leading blank makes the key unknown because only the right side is
  // trimmed.
  const std::string key(rtrim(strlowcase(arg)));
  const std::string_view value = arg1;
  if (key == "-d") {
    info.data_file = text_value(value);
  } else if (key == "-e") {
    info.error_file = text_value(value);
  } else if (key == "-r") {
    info.response_file = text_value(value);
  } else if (key == "-m") {
    // -m sets both the prior and the starting model. A later -m0 or -mi overrides just one of
    // them, while an -mi given before -m is overwritten here.
    info.model_prior = text_value(value);
    info.model_initial = info.model_prior;
  } else if (key == "-m0") {
    info.model_prior = text_value(value);
  } else if (key == "-mi") {
    info.model_initial = text_value(value);
  } else if (key == "-np") {
    // The raw arg, not the lowercased key, is passed on, so error messages quote the key as the
    // user wrote it.
    info.ncore = integer_value(arg, value);
  } else if (key == "-nx") {
    info.nxgrid = integer_value(arg, value);
  } else if (key == "-initial_rho") {
    info.initial_rho = real_value(arg, value);
  } else if (key == "-update") {
    info.model_updatefile = text_value(value);
  } else if (key == "-timelapse") {
    const std::string v(rtrim(strlowcase(value)));
    // The words map to the record's codes: cascaded is 1 and difference is 2.
    if (v == "cascaded")
      info.time_lapse = 1;
    else if (v == "difference")
      info.time_lapse = 2;
    else
      not_one_of(arg, value, "cascaded, difference");
  } else if (key == "-d0") {
    info.data_prior = text_value(value);
  } else if (key == "-r0") {
    info.response_prior = text_value(value);
  } else if (key == "-diffusion") {
    info.diffusion_parameter = real_value(arg, value);
  } else if (key == "-jacobian") {
    // The word is cut to the 10 characters jk_method allows and then uppercased, so "full" stores
    // "FULL". The word itself is not checked against any list here.
    info.jk_method = strupcase(word(arg, value, 10));
  } else if (key == "-lambda") {
    // The option gives the multiplier; the record holds its logarithm, which
    // exists only for a positive multiplier.
    const double v = real_value(arg, value);
    if (!(v > 0.0)) malformed(arg, value, "a positive number");
    // -lambda 100 stores 2, the record's default, and -lambda 0.5 stores about -0.301.
    info.ilambda = std::log10(v);
  } else if (key == "-msub") {
    yes_no(info.msub, arg, value);
  } else if (key == "-z_criteria") {
    info.z_criteria = real_value(arg, value);
  } else if (key == "-target") {
    info.target_level = real_value(arg, value);
  } else if (key == "-approx") {
    // Only the first two characters reach parse_approx, so "hybrid" is read as "hy".
    const auto approx = parse_approx(word(arg, value, 2));
    if (!approx) not_one_of(arg, value, "fd, fe, hy");
    info.approx = *approx;
  } else if (key == "-accuracy") {
    // Unlike -approx, the whole value trimmed on the right is passed, including leading blanks and
    // any further words.
    const auto accuracy = parse_accuracy(rtrim(value));
    if (!accuracy) not_one_of(arg, value, "standard, high");
    info.accuracy = *accuracy;
  } else if (key == "-update_solver") {
    const auto solver = parse_update_solver(rtrim(value));
    if (!solver) not_one_of(arg, value, "exact, iterative");
    info.update_solver = *solver;
  } else if (key == "-minlambda") {
    info.minlambda = real_value(arg, value);
  } else if (key == "-espacing") {
    info.espacing = real_value(arg, value);
  } else if (key == "-sgrid") {
    info.sgrid_file = text_value(value);
  } else if (key == "-fixlambda") {
    yes_no(info.fixlambda, arg, value);
  } else if (key == "-maxiter") {
    info.enditer = integer_value(arg, value);
  } else if (key == "-prelambda") {
    info.prelambda_file = text_value(value);
    // A prescribed-multiplier file implies fixlambda. A later "-fixlambda no" clears the flag
    // again but keeps the file name.
    info.fixlambda = true;
  } else if (key == "-ndiverge") {
    info.ndiverge = integer_value(arg, value);
  } else if (key == "-pci") {
    yes_no(info.pcinv, arg, value);
  } else if (key == "-pcisign") {
    const std::string v(rtrim(strlowcase(value)));
    // plus sets pciplus to true and minus sets it to false, case-insensitively.
    if (v == "plus")
      info.pciplus = true;
    else if (v == "minus")
      info.pciplus = false;
    else
      not_one_of(arg, value, "plus, minus");
  } else if (key == "-rmtemp") {
    yes_no(info.rmtemp, arg, value);
  } else if (key == "-tlcutoff") {
    info.tl_cutoff = real_value(arg, value);
  } else if (key == "-tlrepair") {
    yes_no(info.tl_repair, arg, value);
  } else if (key == "-plot") {
    yes_no(info.plot, arg, value);
  } else {
    // The key is stored with its original case and any leading blanks, trimmed on the right only.
    info.ignored_keys.emplace_back(rtrim(arg));
  }
}

}  // namespace varnel::arg_reader
