// AF statistics: the focus window from the crop window and the tuned ratios,
// the picked cells (none picked keeps the defaults), the metric and high-pass
// taps, the grid handed to the AF output, the switches, failures and the
// 10-byte update.
#include <gtest/gtest.h>

#include "tunedblockfixture.h"

namespace vfeconfigtest {
namespace {

// Payload the block holds before Configure changes it, little-endian: enable, mode, then x 400, y
// 300, width 800, height 600, sixteen cell bytes from offset 10, the metric flag at 26, the 16-bit
// value 2047 at 28, seven taps from 30 and 79 at 37.
const std::vector<uint8_t> kDefaults = {
    0x01, 0x01, 0x90, 0x01, 0x2C, 0x01, 0x20, 0x03, 0x58, 0x02,  // 400, 300, 800, 600
    0x00, 0x19, 0x22, 0x3B, 0x44, 0x5D, 0x66, 0x7F, 0x88, 0x91, 0xAA, 0xB3, 0xCC, 0xD5, 0xEE, 0xF7,  // cells
    0x01, 0x00, 0xFF, 0x07, 0xFE, 0xFE, 0xFF, 0xFF, 0x08, 0xFF, 0xFF, 0x4F};

class AfFixture : public TunedBlockFixture {
 public:
  void SetUpAf() {
    // The second entry, 99, is the one left out of the taps; the others land in order as their low
    // bytes, so -3 becomes 0xFD and 20 becomes 0x14.
    tuning_double_.hpf[TUNING_ID_AF_HPF] = {-3, 99, -4, -5, -6, 20, -7, -8};
    // With the crop below, the ratios give the whole-frame window: x 6 + 0.25 × 1600 = 406, y 3 +
    // 0.25 × 1200 = 303, width 0.5 × 1600 = 800, height 0.5 × 1200 = 600.
    tuning_double_.afWindows[TUNING_ID_AF_WINDOW] = {10, 200, 0.25f, 0.25f, 0.5f, 0.5f};
    tuning_double_.ints[TUNING_ID_AF_FV_METRIC] = 1;
    // A 1600 x 1200 crop window starting at (6, 3).
    VfeFovCropCmd& crop = service_->crop->GetPayload();
    crop.firstPixel = 6;
    crop.lastPixel = 1605;
    crop.firstLine = 3;
    crop.lastLine = 1202;
  }
  // Switches to picked cells: clears the whole-frame switch and copies the cells from index 0,
  // while count is passed as given, so it can differ from how many cells are listed.
  void Cells(std::initializer_list<uint8_t> cells, int32_t count) {
    settings_.afWholeFrame = 0;
    settings_.afCellCount = count;
    int i = 0;
    for (uint8_t c : cells) settings_.afCells[i++] = c;
  }
  CAFStatsConfiguration* Block() { return service_->afStats; }
  std::vector<uint8_t> Payload() { return Bytes(Block()->GetPayload()); }
  BlockTuningDouble& Tuning() { return tuning_double_; }
};

// Each test starts from a tuned block with the AF tuning and crop above, and tears the tuned
// fixture down afterwards.
class AfTest : public ::testing::Test, public AfFixture {
 protected:
  void SetUp() override {
    SetUpTuned();
    SetUpAf();
  }
  void TearDown() override { TearDownTuned(); }
};

// setUp changes the fixture before Configure; the rest is what the payload and the AF output must
// then hold: mode, window, the sixteen cell bytes and the grid.
struct AfCase {
  const char* name;
  void (*setUp)(AfFixture*);
  uint8_t mode;
  uint16_t x, y, w, h;
  std::vector<uint8_t> cells;
  uint32_t gridW, gridH;
};
class AfWindowTest : public ::testing::WithParamInterface<AfCase>, public AfTest {};

TEST_P(AfWindowTest, PlacesTheWindow) {
  const AfCase& c = GetParam();
  c.setUp(this);
  ASSERT_EQ(PVL_OK, Block()->Configure(&settings_));
  const VfeAfStatsCmd& p = Block()->GetPayload();
  EXPECT_EQ(c.mode, U8At(&p, 1));
  EXPECT_EQ(c.x, U16At(&p, 2));
  EXPECT_EQ(c.y, U16At(&p, 4));
  EXPECT_EQ(c.w, U16At(&p, 6));
  EXPECT_EQ(c.h, U16At(&p, 8));
  const std::vector<uint8_t> all = Payload();
  EXPECT_EQ(c.cells, std::vector<uint8_t>(all.begin() + 10, all.begin() + 26));
  // The grid is the window's size: 800 × 600 for the whole frame, the crop's 1600 × 1200 for
  // picked cells.
  EXPECT_EQ(c.gridW, service_->afOutput.gridWidth);
  EXPECT_EQ(c.gridH, service_->afOutput.gridHeight);
}

const std::vector<uint8_t> kDefaultCells(kDefaults.begin() + 10, kDefaults.begin() + 26);

INSTANTIATE_TEST_SUITE_P(
    Windows, AfWindowTest,
    ::testing::Values(AfCase{"WholeFrameTakesTheTunedCentre", [](AfFixture*) {}, 0, 406, 303, 800, 600, kDefaultCells,
                             800, 600},
                      AfCase{"ThreeCellsFillTheRestWithTheFirst",
                             [](AfFixture* f) {
                               // Three picked: the remaining thirteen slots repeat cell 5, and the
                               // window becomes the whole crop, 1600 × 1200 at (6, 3).
                               f->Cells({5, 6, 7}, 3);
                             },
                             1,
                             6,
                             3,
                             1600,
                             1200,
                             {5, 6, 7, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5},
                             1600,
                             1200},
                      AfCase{"NoCellPickedKeepsTheDefaultCells", [](AfFixture* f) { f->Cells({}, 0); }, 1, 6, 3, 1600,
                             1200, kDefaultCells, 1600, 1200},
                      AfCase{"SixteenCellsAtMost",
                             [](AfFixture* f) {
                               // A count of 20 with sixteen cells given: only sixteen bytes are
                               // written.
                               f->Cells({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, 20);
                             },
                             1,
                             6,
                             3,
                             1600,
                             1200,
                             {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
                             1600,
                             1200}),
    CaseName<AfCase>);

// With control off, Configure leaves every byte of the default table, whatever the tuning and
// crop.
TEST_F(AfTest, WithoutControlThePayloadIsTheDefaultTable) {
  Block()->ControlEnable() = CTuningFlag(0);
  ASSERT_EQ(PVL_OK, Block()->Configure(&settings_));
  EXPECT_EQ(kDefaults, Payload());
}

// With only the enable off, the tuning is not applied either: the payload is the default table
// with byte 0 cleared.
TEST_F(AfTest, OffClearsOnlyTheEnable) {
  Block()->Enable() = CTuningFlag(0);
  ASSERT_EQ(PVL_OK, Block()->Configure(&settings_));
  std::vector<uint8_t> expected = kDefaults;
  expected[0] = 0;
  EXPECT_EQ(expected, Payload());
}

TEST_F(AfTest, TheTapsAreTheLowBytesWithoutA02) {
  ASSERT_EQ(PVL_OK, Block()->Configure(&settings_));
  const std::vector<uint8_t> all = Payload();
  EXPECT_EQ((std::vector<uint8_t>{0xFD, 0xFC, 0xFB, 0xFA, 0x14, 0xF9, 0xF8}),
            std::vector<uint8_t>(all.begin() + 30, all.begin() + 37));
  // The value at 28 and the byte at 37 stay as in the default table.
  EXPECT_EQ(2047, U16At(all.data(), 28));
  EXPECT_EQ(79, all[37]);
}

// The flag at offset 26 is 1 for metrics 1 and 7, and 0 for metric 0.
TEST_F(AfTest, AnyNonZeroMetricSetsTheFlag) {
  for (int32_t metric : {0, 1, 7}) {
    tuning_double_.ints[TUNING_ID_AF_FV_METRIC] = metric;
    ASSERT_EQ(PVL_OK, Block()->Configure(&settings_));
    EXPECT_EQ(metric != 0 ? 1 : 0, U8At(&Block()->GetPayload(), 26)) << "metric " << metric;
  }
}

TEST_F(AfTest, FailuresAreReturnedAndKeepTheMarkers) {
  Block()->ControlEnable().changed = 1;
  // Without window tuning the block returns PVL_E_BADARG, keeps its changed marker and leaves the
  // default payload.
  tuning_double_.afWindows.clear();
  EXPECT_EQ(PVL_E_BADARG, Block()->Configure(&settings_));
  EXPECT_TRUE(Block()->HasTuningChanged());
  EXPECT_EQ(kDefaults, Payload());
  // Restores the window tuning, so that only the injected failure stops Configure, and its code 20
  // comes back unchanged.
  SetUpAf();
  settings_.fail["GetAFWindowConfig"] = 20;
  EXPECT_EQ(20, Block()->Configure(&settings_));
  EXPECT_TRUE(Block()->HasTuningChanged());
  settings_.fail.clear();
  // Only a successful Configure clears the changed marker.
  ASSERT_EQ(PVL_OK, Block()->Configure(&settings_));
  EXPECT_FALSE(Block()->HasTuningChanged());
}

TEST_F(AfTest, TheUpdateCarriesTheModeAndTheWindow) {
  Cells({5}, 1);
  ASSERT_EQ(PVL_OK, Block()->Configure(&settings_));
  service_->sent.clear();
  ASSERT_EQ(PVL_OK, Block()->SendUpdate());
  ASSERT_EQ((std::vector<int32_t>{VFE_CMD_AF_STATS_UPDATE}), service_->Commands());
  // Ten bytes: mode 1 and a zero byte, then x 6, y 3, width 1600 (0x0640) and height 1200
  // (0x04B0), each little-endian.
  EXPECT_EQ((std::vector<uint8_t>{1, 0, 6, 0, 3, 0, 0x40, 0x06, 0xB0, 0x04}), service_->sent[0].payload);
}

}  // namespace
}  // namespace vfeconfigtest
