// Forward and inverse models: value set-up, the update map, the four ways of
// forming inversion cells, and copies.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <vector>

#include "core/error.hpp"
#include "core/model/dcr2dphy_model.hpp"

namespace {

using namespace varnel;
using dcr2dphy::Model_fwd_dcr2d;
using dcr2dphy::Model_inv_dcr2d;

// Returns 0, 1, ..., n-1. Used as node coordinates, so n+1 nodes give n elements of unit width;
// for example, ramp(4) = {0, 1, 2, 3} spans three unit elements.
std::vector<double> ramp(int n) {
  std::vector<double> v(n);
  std::iota(v.begin(), v.end(), 0.0);
  return v;
}

// param and grid are declared before m, so they are built first. The model is handed their
// addresses, so both must outlive m.
struct Fixture {
  param_dcr2d::Param_dcr2d param;
  grid2d_dcr::Gr2d_dcr_new grid;
  Model_inv_dcr2d m{{&param}};
  // A grid of unit elements, nx columns and nz rows, homogeneous 0.01 S/m.
  Fixture(int nx, int nz, const char* approx = "fd") {
    m.set_grid(&grid);
    // One conductivity value for the whole grid; the first test shows it filling all nx*nz
    // elements.
    const std::vector<double> cond{0.01};
    m.initialize(ramp(nx + 1), ramp(nz + 1), approx, &cond);
  }
};

TEST(ModelObjects, InitializeFillsValuesAndSolverFlags) {
  Fixture fd(3, 2, "fd");
  EXPECT_EQ(fd.m.val, std::vector<double>(6, 0.01));
  EXPECT_EQ(fd.m.nfe, 0);
  EXPECT_EQ(fd.m.elem, std::vector<int32_t>(6, 1));
  // approx holds two entries per element: 12 for the 6 elements of a 3 x 2 grid.
  EXPECT_EQ(fd.m.approx, std::vector<int32_t>(12, 1));
  EXPECT_EQ(fd.m.get_info(), "LIN");

  Fixture fe(3, 2, "fe");
  EXPECT_EQ(fe.m.elem, std::vector<int32_t>(6, 2));
  EXPECT_EQ(fe.m.approx, std::vector<int32_t>(12, 2));
  EXPECT_EQ(fe.m.sval, fe.m.val);

  Fixture hy(3, 2, "hy");  // no topography: finite differences everywhere
  EXPECT_EQ(hy.m.elem, std::vector<int32_t>(6, 1));
  EXPECT_EQ(hy.m.sval, hy.m.val);
  // The 7s and the -1 are sentinels: nfe must be overwritten with 0, while fecell must come back
  // untouched.
  std::vector<int32_t> fecell{7, 7};
  int32_t nfe = -1;
  hy.m.get_fecell(fecell, &nfe);
  EXPECT_EQ(nfe, 0);
  EXPECT_EQ(fecell, (std::vector<int32_t>{7, 7})) << "the caller's array must stay as it was";
}

TEST(ModelObjects, ResistivityRoundTripAndLengthCheck) {
  Fixture f(2, 2);
  // Resistivities are stored as their reciprocals: 100 becomes 1/100 = 0.01 in val, and
  // get_res_fwd turns them back.
  f.m.set_res_fwd(std::vector<double>(4, 100.0), "fd");
  EXPECT_EQ(f.m.val, std::vector<double>(4, 0.01));
  std::vector<double> res;
  f.m.get_res_fwd(res);
  EXPECT_EQ(res, std::vector<double>(4, 100.0));
  // Three values for a 2 x 2 grid of four elements must be rejected, not padded or truncated.
  EXPECT_THROW(f.m.set_con_fwd(std::vector<double>(3, 1.0), "fd"), Error);

  // With no update map, each of the four elements gets its own inversion cell, so ncell is 4 and
  // three values is one short.
  f.m.initialize_inv(nullptr);
  try {
    f.m.set_con_inv(std::vector<double>(3, 1.0));
    ADD_FAILURE() << "a vector one short of ncell was accepted";
  } catch (const Error& e) {
    // The message is compared exactly, spelling included, so its text must not be edited.
    EXPECT_STREQ(e.what(), "Error: number of model parameter is not consistant");
  }
}

TEST(ModelObjects, InverseModelNeedsAnInitializedForwardModel) {
  param_dcr2d::Param_dcr2d param;
  grid2d_dcr::Gr2d_dcr_new grid;
  Model_inv_dcr2d m({&param});
  m.set_grid(&grid);
  try {
    // initialize was never called on this model, so initialize_inv must throw rather than build
    // cells from an empty model.
    m.initialize_inv(nullptr);
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()),
              "Please initialize forward model before initialize inverse model!!!\n"
              "By using obj%model_fwd_dcr2d%initialize(xS, zS, cond) command");
  }
}

TEST(ModelObjects, UpdateMapSkipsAirAtTheThreshold) {
  Fixture f(2, 2);
  // Conductivity at or below this value counts as air; elements exactly at it must be left out of
  // the map.
  const double threshold = 1.0 / (f.param.airresist - 1.0);
  // nextafter moves one representable step toward 1.0, so element 2 differs from the threshold by
  // the least possible amount and must still get a cell.
  f.m.val = {threshold, std::nextafter(threshold, 1.0), 0.01, threshold};
  std::vector<int32_t> g2u;
  dcr2dphy::cal_update_model_dcr(f.m, g2u);
  // Air elements map to 0, and the others are numbered from 1 in element order: element 2 is cell
  // 1 and element 3 is cell 2.
  EXPECT_EQ(g2u, (std::vector<int32_t>{0, 1, 2, 0}));
}

// Elements are numbered column by column, (column-1)*nz + row. In this 2 x 2 grid, element 1
// covers x and z in [0,1] and element 4 covers [1,2] in both.
TEST(ModelObjects, UpdateLocationsLaterWinsAndEmptyCellsRemain) {
  Fixture f(2, 2);
  ascii_updatefile_dcr2d::Model_update_dcr2d u;
  u.nelement = 3;
  u.location.assign(3, 2);
  const double pts[3][2] = {{0.5, 0.5}, {1.5, 1.5}, {0.25, 0.75}};  // 1st and 3rd in element 1
  for (int i = 0; i < 3; ++i) {
    // location is indexed from 1, with x in column 1 and z in column 2.
    u.location(i + 1, 1) = pts[i][0];
    u.location(i + 1, 2) = pts[i][1];
  }
  std::vector<int32_t> g2u;
  dcr2dphy::cal_update_model_dcr(f.m, g2u, &u);
  // Element 1 holds locations 1 and 3 and keeps 3, the later one. Element 4 gets location 2.
  // Elements 2 and 3 lie under no location and stay 0.
  EXPECT_EQ(g2u, (std::vector<int32_t>{3, 0, 0, 2}));
  f.m.initialize_inv(&g2u);
  // There are three cells, one per location, even though location 1 ends up owning no element.
  ASSERT_EQ(f.m.get_ncell(), 3);
  EXPECT_EQ(f.m.inv[0].n, 0) << "the earlier location's cell has no element";
  EXPECT_EQ(f.m.inv[1].fwd_id, (std::vector<int32_t>{4}));
  EXPECT_EQ(f.m.inv[2].fwd_id, (std::vector<int32_t>{1}));
  std::vector<bool> updated;
  f.m.get_isupdated(updated);
  EXPECT_EQ(updated, (std::vector<bool>{true, false, false, true}));
}

TEST(ModelObjects, UpdateLocationOutsideTheGridNamesFileAndLine) {
  Fixture f(2, 2);
  ascii_updatefile_dcr2d::Model_update_dcr2d u;
  u.nelement = 2;
  u.file = "update.txt";
  u.location.assign(2, 2);
  u.location(1, 1) = 0.5;
  u.location(1, 2) = 0.5;
  u.location(2, 1) = 5.0;  // right of the grid
  u.location(2, 2) = 0.5;
  std::vector<int32_t> g2u;
  try {
    dcr2dphy::cal_update_model_dcr(f.m, g2u, &u);
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("update.txt, line 3:"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("outside the model grid"), std::string::npos);
  }
}

// A 20 x 8 grid of unit elements; the criteria pick element columns le..re
// and rows 3..8 below the spread.
struct Merge_case {
  const char* name;
  double x_left, x_right;
  int le, re;
  std::vector<int> factors;  // per box row
};

void PrintTo(const Merge_case& c, std::ostream* os) { *os << c.name; }

class ModelObjectsMerge : public testing::TestWithParam<Merge_case> {};

TEST_P(ModelObjectsMerge, FactorsDoubleWhileTheWidthAllows) {
  const Merge_case& c = GetParam();
  const std::array<double, 2> xc{c.x_left, c.x_right};
  Fixture f(20, 8);
  for (bool with_map : {false, true}) {  // the same cells with and without an update map
    std::vector<int32_t> g2u;
    dcr2dphy::cal_update_model_dcr(f.m, g2u);
    f.m.initialize_inv(with_map ? &g2u : nullptr, &xc, 1.5);
    // For example, width12 has le = 5 and re = 16, so w = 12 columns.
    const int w = c.re - c.le + 1;
    // Start from 160 elements, take away the 6 box rows of w elements, and add w/factor groups per
    // row. width12: 88 + 6 + 5*3 = 109. width16: 64 + 8 + 4 + 2 + 1 + 1 + 1 = 81.
    int expected = 160 - w * 6;
    for (int fct : c.factors) expected += w / fct;
    EXPECT_EQ(f.m.get_ncell(), expected);
    // Cells run row by row: 40 in rows 1 and 2, then row 3 left of the box.
    const int first_group = 40 + (c.le - 1);
    const auto& cell = f.m.inv[first_group];
    ASSERT_EQ(cell.n, c.factors[0]);
    // The first group starts at column le, row 3 (element 35 for le = 5). It ends factors[0]
    // columns further right (element 43, column 6).
    EXPECT_EQ(cell.fwd_id.front(), (c.le - 1) * 8 + 3);
    EXPECT_EQ(cell.fwd_id.back(), (c.le + c.factors[0] - 2) * 8 + 3);
    // Every row of the box is covered by groups of its factor.
    for (int row = 0; row < 6; ++row) {
      const int k = (c.le - 1) * 8 + 3 + row;  // left box element of this row
      // k is a 1-based element number, and g2u holds 1-based cell numbers, hence the two -1
      // offsets.
      const int cell_no = f.m.g2u[k - 1];
      EXPECT_EQ(f.m.inv[cell_no - 1].n, c.factors[row]) << "row " << row + 3;
    }
    // At 0.01 S/m no element is air, so merging must leave every element assigned to some cell.
    for (std::size_t k = 0; k < 160; ++k) EXPECT_GT(f.m.g2u[k], 0);
  }
}

// The x ranges select columns 5..16 and 3..18. Integer division makes 16/8 two groups and 16/16
// one group.
INSTANTIATE_TEST_SUITE_P(
    Table, ModelObjectsMerge,
    testing::Values(Merge_case{"width12", 4.5, 15.0, 5, 16, {2, 4, 4, 4, 4, 4}},
                    Merge_case{"width16", 2.5, 17.0, 3, 18, {2, 4, 8, 16, 16, 16}}),
    [](const auto& info) { return info.param.name; });

TEST(ModelObjects, FixedElementInTheBoxFallsBackToPlainCells) {
  Fixture f(20, 8);
  std::vector<int32_t> g2u;
  dcr2dphy::cal_update_model_dcr(f.m, g2u);
  // This is column 10, row 5, which lies inside the box of columns 5..16 and rows 3..8.
  g2u[(10 - 1) * 8 + 5 - 1] = 0;  // element (5, 10) inside the box is fixed
  const std::array<double, 2> xc{4.5, 15.0};
  f.m.initialize_inv(&g2u, &xc, 1.5);
  // The count stays at 160 with one element fixed, so that element's former cell remains with no
  // elements. Hence the bound on n is at most 1, not exactly 1.
  EXPECT_EQ(f.m.get_ncell(), 160);
  for (const auto& cell : f.m.inv) EXPECT_LE(cell.n, 1);
  EXPECT_EQ(f.m.g2u, g2u);
}

TEST(ModelObjects, CellValuesReachTheirElements) {
  Fixture f(20, 8);
  const std::array<double, 2> xc{4.5, 15.0};
  f.m.initialize_inv(nullptr, &xc, 1.5);
  std::vector<double> con(f.m.get_ncell());
  // The values are distinct (1, 2, 3, ...), so an element given the wrong cell's value shows up in
  // the next check.
  for (std::size_t c = 0; c < con.size(); ++c) con[c] = 1.0 + c;
  f.m.set_con_inv(con);
  for (int k = 1; k <= 160; ++k) EXPECT_EQ(f.m.val[k - 1], con[f.m.g2u[k - 1] - 1]);
  std::vector<double> back;
  f.m.get_con_inv(back);
  // Reading back from merged cells gives the same values only if every element of a cell was given
  // that cell's value.
  EXPECT_EQ(back, con);
  EXPECT_EQ(f.m.sval, f.m.val);
}

TEST(ModelObjects, DuplicateKeepsTheTargetGridAndCopiesCells) {
  Fixture src(3, 2, "fe");
  src.m.val = {1, 2, 3, 4, 5, 6};
  src.m.initialize_inv(nullptr);
  src.m.rms = 2.5;

  Fixture dst(5, 5);  // already allocated, on its own grid
  // The target had 25 elements; after the copy, its own grid object is reused and refilled to the
  // source's 6 elements.
  src.m.duplicate(dst.m, "fe");
  EXPECT_EQ(&dst.m.get_grid(), &dst.grid);
  EXPECT_EQ(dst.grid.get_n_element(), 6);
  EXPECT_EQ(dst.m.val, src.m.val);
  EXPECT_EQ(dst.m.elem, src.m.elem);
  EXPECT_EQ(dst.m.get_ncell(), 6);
  EXPECT_EQ(dst.m.inv[5].fwd_id, (std::vector<int32_t>{6}));
  EXPECT_EQ(dst.m.rms, 0.0) << "rms is not copied";

  // A model duplicated onto its own grid still sees its positions.
  src.m.duplicate_fwd(src.m, "fd");
  EXPECT_EQ(src.grid.get_n_element(), 6);
}

}  // namespace
