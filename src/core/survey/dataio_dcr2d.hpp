// The main data set: one data file, or a list file naming several, read into
// the single data vector the solvers and the inversion work on. The per-file
// records are kept and serve as templates when responses are written back in
// the layout of the files that were read.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/numerics/array2.hpp"
#include "core/survey/ascii_dcr2d_ceg_datafile.hpp"
#include "core/survey/ascii_dcr2d_dat_datafile.hpp"
#include "core/survey/txrx_info_dcr2d.hpp"

namespace varnel::dataio_dcr2d {

using Dat = ascii_dcr2d_dat_datafile::Dat_file_rawdata_dcr2d;
using Ceg = ascii_dcr2d_ceg_datafile::Ceg_file_rawdata_dcr2d;

// The merged data of all files read as one set.
struct Main_data_dcr2d {
  // Resistance when the set holds resistances, else apparent resistivity
  // (the unit of holds_resistances, the same for every file of the set).
  std::vector<double> val;
  std::vector<double> err;    // same units as val
  std::vector<double> geo_k;  // geometric factor per datum
  double espacing = 0.0;      // mean electrode spacing of the files
  std::vector<int32_t> level;
  Imatrix tx_index;  // nc x nodata: current electrode numbers
  Imatrix rx_index;  // np x nodata: potential electrode numbers
  int32_t nodata = 999;
  int32_t noelec = 999;  // largest electrode number used
  int32_t nc = 0;        // current electrodes per datum
  int32_t np = 0;        // potential electrodes per datum
  bool allocated = false;
  bool resistance = true;  // holds_resistances(geo_k): false when a factor is negative
  int32_t x_position_type = 0;
  std::string info = "LIN";
  std::string ext;  // "dat" or "ceg"
  Dmatrix topo;     // ntopo x 4 merged topography (electrode rows)
  int32_t ntopo = 0;
  Dmatrix pelec;  // not filled here
};

// The file records of a job, by slot: main data, the reference data of a
// difference inversion ("df") and its second reference set ("rf").
struct Dataio_state {
  std::vector<Dat> d_dat, d0_dat, r0_dat;
  std::vector<Ceg> d_ceg, d0_ceg, r0_ceg;
};

// Reads `datafile` (a .dat or .ceg file, or a list file of them) into d.
// `mode` chooses the slot: empty for the main data, "df" or "rf".
void read_dcr2d_datafile(Main_data_dcr2d& d, const std::string& datafile, Dataio_state& io,
                         txrx_info_dcr2d::Txrx_info_state& txrx, std::string_view mode = "");

// Writes one response file per main data file, with d.val (and for CEG files
// d.err) in place of the data. Mode 1: <data stem>_<stem of rf>.<ext>;
// mode 2: <data stem>_<rf>.<ext>; other modes: rf numbered by file.
// Returns the names written, in the order of the files.
std::vector<std::string> write_dcr2d_datafile(const Main_data_dcr2d& d, const std::string& rf,
                                              int32_t mode, const Dataio_state& io,
                                              const txrx_info_dcr2d::Txrx_info_state& txrx);

// The name of the response of file k (1-based) of the list.
std::string response_file_name(const std::string& datafile, const std::string& rf, int32_t mode,
                               int32_t k, const std::string& ext);

// The unit of a data set, from the geometric factors of all its data: true
// (resistances) when no factor is negative, false (apparent resistivities)
// otherwise; NaN factors do not count. The forward response takes the same
// rule, so that data and responses are always in one unit.
bool holds_resistances(const std::vector<double>& geo_k);

// The file's val and err (a DAT file: one per cent of the value; a CEG file:
// its err column when it has one, else 0), converted from the file's
// measurement kind to the unit of the set (`resistances`, decided from all
// files of the set by holds_resistances).
void create_dat_data_vector_dcr2d(Dat& d, bool resistances);
void create_ceg_data_vector_dcr2d(Ceg& d, bool resistances);
void merge_dat_data_vector_dcr2d(Main_data_dcr2d& d, const std::vector<Dat>& d_ref);
void merge_ceg_data_vector_dcr2d(Main_data_dcr2d& d, const std::vector<Ceg>& d_ref);

}  // namespace varnel::dataio_dcr2d
