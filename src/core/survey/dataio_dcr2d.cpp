/*
 * Reads one DAT or CEG data set, given as a single file or as a list file, into one merged
 * measurement record and writes model responses back as files of the same kind. list_of_files
 * decides the kind and paths, and read_all runs each file through its format's reader, filter,
 * geometry and unit steps. The per-file records are kept in the Dataio_state slot chosen by the
 * mode, and merge then concatenates them into Main_data_dcr2d. write_dcr2d_datafile later copies
 * the main-slot records and divides the merged responses back into each file's own measurement
 * kind and value count.
 */
#include "core/survey/dataio_dcr2d.hpp"

#include <algorithm>
#include <cmath>

#include "core/error.hpp"
#include "core/log_sink.hpp"
#include "core/numerics/matrix.hpp"
#include "core/numerics/string_utility.hpp"
#include "core/numerics/text_io.hpp"
#include "core/survey/data_factor_dcr2d.hpp"
#include "core/survey/data_filter_dcr2d.hpp"
#include "core/survey/param_dcr2d.hpp"

namespace varnel::dataio_dcr2d {

namespace {

using string_utility::rtrim;
using string_utility::strlowcase;

// The kind of a data file: the text after its last ".", folded to lower case.
std::string kind_of(std::string_view path) {
  // A path without a dot has no kind, so the list reader rejects it.
  const auto dot = path.rfind('.');
  if (dot == std::string_view::npos) return {};
  return strlowcase(rtrim(path.substr(dot + 1)));
}

// The list of data files and their kind. A single .dat or .ceg file is a list
// of one; anything else is read as a list file.
struct File_list {
  std::vector<std::string> paths;
  std::string ext;
};

File_list list_of_files(const std::string& datafile) {
  File_list list;
  const auto dot = datafile.rfind('.');
  if (dot != std::string::npos) {
    // Only the first three characters after the last dot are compared, so "line1.DATA" also counts
    // as a single DAT file.
    const std::string three = strlowcase(datafile.substr(dot + 1, 3));
    if (three == "dat" || three == "ceg") {
      list.paths.push_back(datafile);
      list.ext = three;
      return list;
    }
  }
  // Any other name is a list file: a first line holding the file count after a colon, then one
  // path per line.
  text_io::Free_reader in(datafile);
  std::string line;
  if (!in.read_line(line)) in.fail("expected the number of data files after a colon");
  line = line.substr(0, 100);
  const auto colon = line.find(':');
  int32_t n = 0;
  if (colon == std::string::npos || !text_io::parse_free_int(line.substr(colon + 1), n) || n < 1)
    in.fail("expected the number of data files after a colon, found \"" + std::string(rtrim(line)) +
            "\" (a name not ending in .dat or .ceg is read as a list of data files; an "
            "instrument export or a table is converted with \"varnel import\")");
  for (int32_t k = 1; k <= n; ++k) {
    if (!in.read_line(line))
      in.fail("the list names " + std::to_string(n) + " data files but ends after " +
              std::to_string(k - 1));
    // Each path is cut to 256 characters and its trailing blanks are dropped before its kind is
    // checked.
    const std::string path(rtrim(line.substr(0, 256)));
    const std::string kind = kind_of(path);
    if (kind != "dat" && kind != "ceg")
      in.fail("\"" + path + "\" is not a data file (expected a name ending in .dat or .ceg)");
    if (list.ext.empty()) list.ext = kind;
    // The first listed file fixes the kind; the paths read so far are kept, so the returned list
    // is never empty.
    if (kind != list.ext) {
      // Files of one list must be of one kind; the list ends at the first other.
      log_sink::line("Data files are not consistence!!!");
      break;
    }
    list.paths.push_back(path);
  }
  return list;
}

template <class Record>
std::vector<Record>& slot(std::vector<Record>& main, std::vector<Record>& df,
                          std::vector<Record>& rf, std::string_view mode) {
  // Only the first two letters count, case-insensitively: "df..." and "rf..." pick the other
  // slots, and anything else, an empty mode included, picks the main one.
  const std::string two = strlowcase(mode.substr(0, std::min<std::size_t>(2, mode.size())));
  if (two == "df") return df;
  if (two == "rf") return rf;
  return main;
}

// Each record carries only its file name here; the format's reader fills in the rest.
template <class Record>
std::vector<Record> records_for(const File_list& list) {
  std::vector<Record> records(list.paths.size());
  for (std::size_t k = 0; k < records.size(); ++k) records[k].filename = list.paths[k];
  return records;
}

// Transfer resistances in ohms become the library's internal resistance: the
// solver's unit sources and the 2/pi of the inverse cosine transform give
// twice the physical transfer resistance (the geometric factor uses pi, not
// 2 pi, to match), so measured ohms are doubled on the way in and halved on
// the way out.
constexpr double kInternalPerOhm = 2.0;

// The factor that takes a value of the file's measurement kind to the unit
// of the set (apparent resistivity = geo_k x internal resistance). Errors
// take its magnitude; responses go back by division.
double to_set_unit(int32_t measuretype, double geo_k, bool resistances) {
  // Example: a resistance of 0.5 ohm with geo_k 100 in a set of apparent resistivities becomes 0.5
  // x 2 x 100 = 100. An apparent resistivity in a resistance set is divided by geo_k, and every
  // other case keeps its value.
  if (measuretype == 1) return resistances ? kInternalPerOhm : kInternalPerOhm * geo_k;
  if (measuretype == 0 && resistances) return 1.0 / geo_k;
  return 1.0;
}

template <class Record>
void to_set_unit(Record& d, bool resistances) {
  // Stops at the shorter of val and geo_k, so a datum without a factor is left unconverted.
  for (std::size_t i = 0; i < d.val.size() && i < d.geo_k.size(); ++i) {
    const double f = to_set_unit(d.measuretype, d.geo_k[i], resistances);
    d.val[i] *= f;
    d.err[i] *= std::abs(f);
  }
}

template <class Record>
bool files_hold_resistances(const std::vector<Record>& files) {
  std::vector<double> all;
  for (const auto& f : files) all.insert(all.end(), f.geo_k.begin(), f.geo_k.end());
  // The factors of all files are pooled, so a single negative factor in any file puts the whole
  // set in apparent resistivity.
  return holds_resistances(all);
}

template <class Record>
void merge(Main_data_dcr2d& d, const std::vector<Record>& files) {
  int32_t nodata = 0, ntopo = 0;
  double spacing = 0.0;
  for (const auto& f : files) {
    nodata += f.nodata;
    ntopo += f.ntopo;
    spacing += f.espacing;
    // Every file must have the first file's current and potential electrode counts, since the
    // merged index matrices have one row count.
    if (f.tx_index.rows() != files.front().tx_index.rows() ||
        f.rx_index.rows() != files.front().rx_index.rows())
      fail(f.filename + ": its measurements use other electrode counts than those of " +
           files.front().filename + "; the files of one data set must agree");
  }
  d.nodata = nodata;
  d.x_position_type = files.front().x_position_type;
  // nc and np come from the last file's array type, and the check above makes them match every
  // file's index rows.
  d.nc = param_dcr2d::celec(files.back().arraytype);
  d.np = param_dcr2d::nelec(files.back().arraytype) - d.nc;
  d.val.assign(nodata, 0.0);
  d.err.assign(nodata, 0.0);
  d.geo_k.assign(nodata, 0.0);
  d.level.assign(nodata, 0);
  d.tx_index.assign(d.nc, nodata, 0);
  d.rx_index.assign(d.np, nodata, 0);
  int32_t at = 0;
  for (const auto& f : files) {
    for (int32_t i = 1; i <= f.nodata; ++i) {
      const int32_t j = at + i;
      d.val[j - 1] = f.val[i - 1];
      d.err[j - 1] = f.err[i - 1];
      d.geo_k[j - 1] = f.geo_k[i - 1];
      d.level[j - 1] = f.level[i - 1];
      for (int32_t r = 1; r <= d.nc; ++r) d.tx_index(r, j) = f.tx_index(r, i);
      for (int32_t r = 1; r <= d.np; ++r) d.rx_index(r, j) = f.rx_index(r, i);
    }
    at += f.nodata;
  }
  d.allocated = true;
  // The spacing is the plain mean over files; files is never empty here because the list always
  // holds a path.
  d.espacing = spacing / static_cast<double>(files.size());

  // Topography of all files: distinct rows ascending by the x of the files.
  Dmatrix stacked(ntopo, 4);
  int32_t row = 0;
  for (const auto& f : files)
    for (int32_t i = 1; i <= f.ntopo; ++i) {
      ++row;
      for (int32_t c = 1; c <= 4; ++c) stacked(row, c) = f.topo(i, c);
    }
  // Each file's topo must already hold four columns, which compute_topo provides before merging.
  d.topo = ntopo > 0 ? matrix::unique_rank2(stacked, "ROW", 3) : Dmatrix(0, 4);
  d.ntopo = d.topo.rows();

  // noelec is the largest electrode id used by any datum, not a count of distinct electrodes.
  int32_t largest = 0;
  for (int32_t v : d.tx_index.storage()) largest = std::max(largest, v);
  for (int32_t v : d.rx_index.storage()) largest = std::max(largest, v);
  d.noelec = largest;
  d.resistance = holds_resistances(d.geo_k);
}

template <class Record, class Read, class After_read, class Setup, class Filter, class Geo,
          class Level, class Vector, class Topo>
void read_all(Main_data_dcr2d& d, std::vector<Record>& files,
              txrx_info_dcr2d::Txrx_info_state& txrx, Read read, After_read after_read, Setup setup,
              Filter filter, Geo geo, Level level, Vector vector, Topo topo) {
  // Rows are filtered before the dictionaries are built, so dropped data add no electrodes.
  for (auto& f : files) {
    read(f);
    after_read(f);
    filter(f);
  }
  // Dictionaries are built once over all files, so level and geo_k can use ids shared across
  // files.
  setup(files, txrx);
  for (auto& f : files) {
    level(f, txrx);
    geo(f, txrx.txdict_dcr2d, txrx.rxdict_dcr2d);
  }
  // One unit for the whole set, from the factors of every file, before any
  // value is converted: files of one set are compared with one response.
  const bool resistances = files_hold_resistances(files);
  for (auto& f : files) {
    vector(f, resistances);
    topo(f);
  }
  merge(d, files);
}

// Reached when every file lost all its rows to the filter or listed none.
void check_not_empty(const Main_data_dcr2d& d, const std::string& datafile) {
  if (d.nodata == 0)
    fail(datafile + ": no usable data (every value is zero or negative, or the file lists none)");
}

std::string stem(const std::string& p) {
  const auto dot = p.rfind('.');
  return dot == std::string::npos ? p : p.substr(0, dot);
}

}  // namespace

// True for an empty list as well, as none_of finds no negative factor.
bool holds_resistances(const std::vector<double>& geo_k) {
  return std::none_of(geo_k.begin(), geo_k.end(), [](double k) { return k < 0.0; });
}

void create_dat_data_vector_dcr2d(Dat& d, bool resistances) {
  // The value column comes before the optional IP column; with four electrodes it is column 10
  // whether ip_flag is 0 or 1.
  const int32_t column = d.ncomp - d.ip_flag;
  d.val.assign(d.nodata, 0.0);
  d.err.assign(d.nodata, 0.0);
  for (int32_t i = 1; i <= d.nodata; ++i) {
    d.val[i - 1] = d.rawdata(i, column);
    // DAT files carry no errors, so each error starts at one percent of the value; a later unit
    // factor scales both alike.
    d.err[i - 1] = d.val[i - 1] / 100.0;
  }
  to_set_unit(d, resistances);
}

void create_ceg_data_vector_dcr2d(Ceg& d, bool resistances) {
  d.val.assign(d.nodata, 0.0);
  d.err.assign(d.nodata, 0.0);
  // "YES " or "Yes" also enable errors; without them every error stays zero.
  const bool with_error = rtrim(strlowcase(d.error_include)) == "yes" && d.index_rho_error > 0;
  for (int32_t i = 1; i <= d.nodata; ++i) {
    d.val[i - 1] = d.rawdata(i, d.index_rho_data);
    if (with_error) d.err[i - 1] = d.rawdata(i, d.index_rho_error);
  }
  to_set_unit(d, resistances);
}

void merge_dat_data_vector_dcr2d(Main_data_dcr2d& d, const std::vector<Dat>& d_ref) {
  merge(d, d_ref);
}

void merge_ceg_data_vector_dcr2d(Main_data_dcr2d& d, const std::vector<Ceg>& d_ref) {
  merge(d, d_ref);
}

void read_dcr2d_datafile(Main_data_dcr2d& d, const std::string& datafile, Dataio_state& io,
                         txrx_info_dcr2d::Txrx_info_state& txrx, std::string_view mode) {
  const File_list list = list_of_files(datafile);
  d.ext = list.ext;
  if (list.ext == "dat") {
    // The records stay in io so that write_dcr2d_datafile can later use them as templates.
    auto& files = slot(io.d_dat, io.d0_dat, io.r0_dat, mode);
    files = records_for<Dat>(list);
    // DAT needs no step between reading and filtering, hence the empty lambda.
    read_all(
        d, files, txrx, ascii_dcr2d_dat_datafile::read_dcr2d_dat_datafile, [](Dat&) {},
        txrx_info_dcr2d::setup_alldict_dcr2d_dat_file,
        data_filter_dcr2d::negative_filter_dcr2d_dat_file, data_factor_dcr2d::cal_geo_k_dat_dcr2d,
        txrx_info_dcr2d::nlevel_cal_dcr2d_dat_file, create_dat_data_vector_dcr2d,
        txrx_info_dcr2d::compute_topo_dat_dcr2d);
  } else {
    auto& files = slot(io.d_ceg, io.d0_ceg, io.r0_ceg, mode);
    files = records_for<Ceg>(list);
    read_all(d, files, txrx, ascii_dcr2d_ceg_datafile::read_dcr2d_ceg_datafile,
             ascii_dcr2d_ceg_datafile::extract_dcr2d_ceg_datafile,
             txrx_info_dcr2d::setup_alldict_dcr2d_ceg_file,
             data_filter_dcr2d::negative_filter_dcr2d_ceg_file,
             data_factor_dcr2d::cal_geo_k_ceg_dcr2d, txrx_info_dcr2d::nlevel_cal_dcr2d_ceg_file,
             create_ceg_data_vector_dcr2d, txrx_info_dcr2d::compute_topo_ceg_dcr2d);
  }
  check_not_empty(d, datafile);
}

std::string response_file_name(const std::string& datafile, const std::string& rf, int32_t mode,
                               int32_t k, const std::string& ext) {
  const std::string r(rtrim(rf));
  const std::string dot_ext = "." + ext;
  // Mode 1 example: datafile "line1.dat" and rf "resp.out" give "line1_resp.dat"; mode 2 keeps rf
  // whole, "line1_resp.out.dat".
  if (mode == 1) return stem(datafile) + "_" + stem(r) + dot_ext;
  if (mode == 2) return stem(datafile) + "_" + r + dot_ext;
  // Other modes number the k-th file: "out/run_a" with k 2 gives "out/run_2_a.dat", while "resp"
  // gives "resp_2.dat".
  const std::string number = std::to_string(k);
  const auto slash = r.rfind('/');
  const auto underscore = r.rfind('_');
  // "./" alone at the start does not make a folder part.
  if (slash != std::string::npos && slash != 1 && underscore != std::string::npos &&
      underscore > slash)
    return r.substr(0, underscore + 1) + number + r.substr(underscore) + dot_ext;
  return r + "_" + number + dot_ext;
}

namespace {

template <class Record>
std::vector<Record> response_templates(const Main_data_dcr2d& d, const std::vector<Record>& files,
                                       bool with_error) {
  std::vector<Record> out = files;
  // The unit the responses are in, decided as it was for the data.
  const bool resistances = holds_resistances(d.geo_k);
  int32_t at = 0;
  for (auto& f : out) {
    // Responses follow the files in merge order, each file taking the next nodata values.
    if (at + f.nodata > static_cast<int32_t>(d.val.size()))
      fail("internal error: the response holds fewer values than the data files");
    if (f.nodata > static_cast<int32_t>(f.geo_k.size()))
      fail("internal error: " + f.filename + " has no geometric factors for its response");
    for (int32_t i = 0; i < f.nodata; ++i) {
      // Back to the file's own measurement kind.
      const double factor = to_set_unit(f.measuretype, f.geo_k[i], resistances);
      // Dividing by the same factor undoes the conversion made on reading, returning each value to
      // its file's measurement kind.
      f.val[i] = d.val[at + i] / factor;
      if (with_error) f.err[i] = d.err[at + i] / std::abs(factor);
    }
    at += f.nodata;
  }
  return out;
}

}  // namespace

std::vector<std::string> write_dcr2d_datafile(const Main_data_dcr2d& d, const std::string& rf,
                                              int32_t mode, const Dataio_state& io,
                                              const txrx_info_dcr2d::Txrx_info_state& txrx) {
  std::vector<std::string> names;
  // CEG responses carry their errors back; the DAT writer writes no error column, so its errors
  // are left as copied.
  if (d.ext == "ceg") {
    const auto out = response_templates(d, io.d_ceg, true);
    for (std::size_t k = 0; k < out.size(); ++k) {
      names.push_back(
          response_file_name(out[k].filename, rf, mode, static_cast<int32_t>(k) + 1, "ceg"));
      ascii_dcr2d_ceg_datafile::write_dcr2d_ceg_datafile(out[k], names.back());
    }
    return names;
  }
  // Only the main slot's records are written; names come back in file order, numbered from 1.
  const auto out = response_templates(d, io.d_dat, false);
  for (std::size_t k = 0; k < out.size(); ++k) {
    names.push_back(
        response_file_name(out[k].filename, rf, mode, static_cast<int32_t>(k) + 1, "dat"));
    ascii_dcr2d_dat_datafile::write_dcr2d_dat_datafile(out[k], names.back(), txrx.txdict_dcr2d,
                                                       txrx.rxdict_dcr2d);
  }
  return names;
}

}  // namespace varnel::dataio_dcr2d
