// Roll-off: the grid head for the default frame and for a camera-interface
// window, the edge gains and per-pixel steps from the mesh (channel order,
// truncation, saturation), the still's table choice by light and illuminant,
// and a still that keeps its table getting steps for its own cell width.
#include <gtest/gtest.h>

#include "tunedblockfixture.h"

namespace vfeconfigtest {
namespace {

// Number of gains each of the four channel arrays in a mesh holds; Flat fills every entry of each
// array.
constexpr uint32_t kGains = TUNING_ROLLOFF_MESH_GAINS;

// Builds a mesh whose four channel arrays are each constant, so every edge gain in a channel
// equals its argument and every step between cells is zero.
TuningRolloffMesh Flat(float r, float gr, float gb, float b) {
  TuningRolloffMesh m{};
  for (uint32_t i = 0; i < kGains; ++i) {
    m.RGain[i] = r;
    m.GRGain[i] = gr;
    m.GBGain[i] = gb;
    m.BGain[i] = b;
  }
  return m;
}

class RolloffFixture : public TunedBlockFixture {
 public:
  // Loads four meshes, turns the tuning's roll-off control on, puts the low-light gain threshold
  // at 4.0 and the lux index threshold at 300, and sets a 1296 x 972 window. The choice cases
  // below sit on both sides of these two thresholds.
  void SetUpRolloff() {
    BlockTuningDouble& t = tuning_double_;
    // Each table flat at its own gain, so the edge gain names the table.
    t.meshes[TUNING_ID_ROLLOFF_MESH_TL84] = Flat(1.0f, 1.25f, 1.5f, 1.75f);
    t.meshes[TUNING_ID_ROLLOFF_MESH_A] = Flat(1.1f, 1.1f, 1.1f, 1.1f);
    t.meshes[TUNING_ID_ROLLOFF_MESH_D65] = Flat(1.2f, 1.2f, 1.2f, 1.2f);
    t.meshes[TUNING_ID_ROLLOFF_MESH_LOW_LIGHT] = Flat(1.3f, 1.3f, 1.3f, 1.3f);
    t.enables[TUNING_ID_ROLLOFF_CONTROL] = 1;
    t.SetFloatWord(TUNING_ID_ROLLOFF_GAIN_LOW_LIGHT, 4.0f);
    t.ints[TUNING_ID_ROLLOFF_LUX_INDEX_LOW_LIGHT] = 300;
    Window(1296, 972);
  }
  void Window(uint16_t w, uint16_t h) {
    VfeCamifCmd& camif = service_->camif->GetPayload();
    camif.firstPixel = 0;
    camif.lastPixel = static_cast<uint16_t>(w - 1);
    camif.firstLine = 0;
    camif.lastLine = static_cast<uint16_t>(h - 1);
  }
  CRolloffConfiguration* Block() { return service_->rolloff; }
  const VfeRolloffCmd& P() { return Block()->GetPayload(); }
  // Tuning and Settings hand the ChoiceCase set-up functions, which receive only a RolloffFixture
  // pointer, the same tuning double and settings the test configures with.
  BlockTuningDouble& Tuning() { return tuning_double_; }
  VfeSettingsDouble& Settings() { return settings_; }
};

class RolloffTest : public ::testing::Test, public RolloffFixture {
 protected:
  void SetUp() override {
    SetUpTuned();
    SetUpRolloff();
  }
  void TearDown() override { TearDownTuned(); }
};

// One window size with its expected grid head: the enable byte, cell width and height less one,
// and the reciprocal of the cell width as a fraction of 4096.
struct GridCase {
  const char* name;
  uint16_t width, height;
  bool enabled;
  uint16_t cellWidthLess1, cellHeightLess1, reciprocal;
};
class RolloffGridTest : public ::testing::WithParamInterface<GridCase>, public RolloffTest {};

// Head layout: byte 0 is the enable, the u16 at 2 and 4 are the cell sizes less one, the u16 at 6
// is the reciprocal, and bytes 8 to 15 stay zero.
TEST_P(RolloffGridTest, WritesTheGridHead) {
  const GridCase& c = GetParam();
  Window(c.width, c.height);
  Block()->Enable() = CTuningFlag(c.enabled ? 1 : 0);
  ASSERT_EQ(PVL_OK, Block()->Configure(&settings_, VfeChain::Video));
  EXPECT_EQ(c.enabled ? 1 : 0, U8At(&P(), 0));
  EXPECT_EQ(c.cellWidthLess1, U16At(&P(), 2));
  EXPECT_EQ(c.cellHeightLess1, U16At(&P(), 4));
  EXPECT_EQ(c.reciprocal, U16At(&P(), 6));
  for (size_t offset = 8; offset < 16; ++offset) EXPECT_EQ(0, U8At(&P(), offset)) << "byte " << offset;
}

// In every case the cell width is the frame width over 32 rounded up (1296 gives 41, 2592 gives
// 81, 1024 gives 32, the default 1032 gives 33), and the height over 24 gives the same counts.
// FullWindow's 4096 / 81 = 50.6 truncates to 50; ExactCells' 4096 / 32 is exactly 128.
INSTANTIATE_TEST_SUITE_P(Windows, RolloffGridTest,
                         ::testing::Values(
                             // ceil(40.5) = 41 cells; 4096 / 41 = 99.9 is truncated.
                             GridCase{"PreviewWindowTruncatesTheReciprocal", 1296, 972, true, 40, 40, 99},
                             // The default 1032 x 771 frame: 33 x 33 cells, 1/33 rounded to 124.
                             GridCase{"OffKeepsTheDefaultGridWithItsRoundedReciprocal", 1296, 972, false, 32, 32, 124},
                             GridCase{"FullWindow", 2592, 1944, true, 80, 80, 50},
                             GridCase{"ExactCells", 1024, 768, true, 31, 31, 128}),
                         CaseName<GridCase>);

// Edge gains are Q13, where 1.0 is 8192. The TL84 mesh's 1.0, 1.25, 1.75 and 1.5, read in payload
// order, give 8192, 10240, 14336 and 12288, which shows the payload puts B before GB.
TEST_F(RolloffTest, FlatMeshesGiveUnityEdgesNoStepsAndTheSwappedChannels) {
  ASSERT_EQ(PVL_OK, Block()->Configure(&settings_, VfeChain::Video));
  // Channels: the meshes at 4, 888, 2656, 1772 (R, GR, B, GB).
  const uint16_t edges[4] = {8192, 10240, 14336, 12288};
  for (int c = 0; c < 4; ++c) {
    // The edge block starts at byte 16 with 13 u16 gains per channel, 26 bytes each, so the four
    // channels end at byte 120.
    for (int r = 0; r < 13; ++r) EXPECT_EQ(edges[c], U16At(&P(), 16 + 26 * c + 2 * r)) << "channel " << c;
    // The step block follows at byte 120 with 208 s16 steps per channel (13 rows of 16), 416 bytes
    // each. It reaches 120 + 1664 = 1784, the size Apply sends.
    for (int k = 0; k < 208; ++k) ASSERT_EQ(0, S16At(&P(), 120 + 416 * c + 2 * k)) << "channel " << c;
  }
}

// One rise in the mesh, a window width, and the step expected from them.
struct StepCase {
  const char* name;
  float difference;
  uint16_t width;
  int16_t step;
};
class RolloffStepTest : public ::testing::WithParamInterface<StepCase>, public RolloffTest {};

// Only row 2 of the red channel changes, between columns 4 and 5, so exactly one step moves. Its
// neighbours in the row must stay 0, and the row's first column keeps the edge gain.
TEST_P(RolloffStepTest, StepIsTheQ20DifferenceOverTheCellWidth) {
  const StepCase& c = GetParam();
  TuningRolloffMesh& m = tuning_double_.meshes[TUNING_ID_ROLLOFF_MESH_TL84];
  // Row 2 of the red mesh rises between its columns 4 and 5.
  for (int k = 5; k < 17; ++k) m.RGain[2 * 17 + k] = 1.0f + c.difference;
  Window(c.width, 972);
  ASSERT_EQ(PVL_OK, Block()->Configure(&settings_, VfeChain::Video));
  // Each row has 16 steps across its 17 mesh columns, so the step for row 2, column 4 is at index
  // 2 * 16 + 4.
  EXPECT_EQ(c.step, S16At(&P(), 120 + 2 * (2 * 16 + 4)));
  EXPECT_EQ(0, S16At(&P(), 120 + 2 * (2 * 16 + 3)));
  EXPECT_EQ(0, S16At(&P(), 120 + 2 * (2 * 16 + 5)));
  // Row 2's edge gain is at 16 + 2 * 2. Column 0 stayed at 1.0, so the rise does not reach it.
  EXPECT_EQ(8192, U16At(&P(), 16 + 2 * 2)) << "the row's edge gain";
}

// The 81-cell case uses the same formula: (2048 << 8) / 81 = 6472.7, truncated to 6472.
INSTANTIATE_TEST_SUITE_P(Steps, RolloffStepTest,
                         ::testing::Values(
                             // (2048 << 8) / 41 = 12787.5
                             StepCase{"HalfOverCellWidth41", 0.5f, 1296, 12787},
                             StepCase{"NegativeTruncatesTowardZero", -0.5f, 1296, -12787},
                             StepCase{"HalfOverCellWidth81", 0.5f, 2592, 6472},
                             // (8192 << 8) / 41 is past 16 bits: the step saturates instead of wrapping.
                             StepCase{"SteepMeshSaturates", 2.0f, 1296, 32767}),
                         CaseName<StepCase>);

struct ChoiceCase {
  const char* name;
  void (*setUp)(RolloffFixture*);
  TuningParamId table;
  uint16_t edge;
};
class RolloffChoiceTest : public ::testing::WithParamInterface<ChoiceCase>, public RolloffTest {};

// Baseline for every case: gain 2.0, below the 4.0 threshold, and illuminant 4, which falls to
// TL84. Each set-up function changes inputs from there, and the loaded table's flat gain shows up
// as the first R edge gain.
TEST_P(RolloffChoiceTest, AStillTakesTheTableForItsLight) {
  const ChoiceCase& c = GetParam();
  settings_.exposureGain = CFixedPoint(2.0);
  settings_.illuminant = 4;
  c.setUp(this);
  ASSERT_EQ(PVL_OK, Block()->Configure(&settings_, VfeChain::Snapshot));
  EXPECT_EQ(c.table, Block()->GetLoadedTable());
  // Edge gains round to nearest. 1.3f is 10649.6 in Q13 and reads 10650; 1.2f gives 9830 and 1.1f
  // gives 9011.
  EXPECT_EQ(c.edge, U16At(&P(), 16));
}

INSTANTIATE_TEST_SUITE_P(
    Light, RolloffChoiceTest,
    ::testing::Values(ChoiceCase{"OtherIlluminant", [](RolloffFixture*) {}, TUNING_ID_ROLLOFF_MESH_TL84, 8192},
                      ChoiceCase{"IlluminantClass2", [](RolloffFixture* f) { f->Settings().illuminant = 2; },
                                 TUNING_ID_ROLLOFF_MESH_D65, 9830},
                      ChoiceCase{"IlluminantClass6", [](RolloffFixture* f) { f->Settings().illuminant = 6; },
                                 TUNING_ID_ROLLOFF_MESH_A, 9011},
                      ChoiceCase{"GainAtTheLowLightThreshold",
                                 [](RolloffFixture* f) { f->Settings().exposureGain = CFixedPoint(4.0); },
                                 TUNING_ID_ROLLOFF_MESH_LOW_LIGHT, 10650},
                      ChoiceCase{"LuxBelowTheLowLightIndex",
                                 [](RolloffFixture* f) {
                                   f->Tuning().enables[TUNING_ID_ROLLOFF_CONTROL] = 0;
                                   f->Settings().aecIndex = 299;
                                   f->Settings().illuminant = 7;
                                 },
                                 TUNING_ID_ROLLOFF_MESH_A, 9011},
                      ChoiceCase{"LuxAtTheLowLightIndex",
                                 [](RolloffFixture* f) {
                                   f->Tuning().enables[TUNING_ID_ROLLOFF_CONTROL] = 0;
                                   f->Settings().aecIndex = 300;
                                 },
                                 TUNING_ID_ROLLOFF_MESH_LOW_LIGHT, 10650},
                      ChoiceCase{"WithoutControlTheDefaultTable",
                                 [](RolloffFixture* f) {
                                   // The block's ControlEnable, unlike the tuning's control
                                   // enable, stops the choice altogether: gain 8.0 is past the
                                   // low-light threshold, yet TL84 stays.
                                   f->Block()->ControlEnable() = CTuningFlag(0);
                                   f->Settings().exposureGain = CFixedPoint(8.0);
                                 },
                                 TUNING_ID_ROLLOFF_MESH_TL84, 8192}),
    CaseName<ChoiceCase>);

// A still with luma adaptation keeps the preview's table, but its steps must
// fit the still's wider cells, not the preview's.
TEST_F(RolloffTest, AStillKeepingItsTableGetsStepsForItsOwnCells) {
  // Row 0 of the red mesh rises by 0.5 between columns 0 and 1, so the first step (byte 120) is
  // 12787 at the preview's 41-pixel cells.
  TuningRolloffMesh& m = tuning_double_.meshes[TUNING_ID_ROLLOFF_MESH_TL84];
  for (int k = 1; k < 17; ++k) m.RGain[k] = 1.5f;
  ASSERT_EQ(PVL_OK, Block()->Configure(&settings_, VfeChain::Video));
  ASSERT_EQ(12787, S16At(&P(), 120));
  settings_.lumaAdaptationMode = 1;
  settings_.exposureGain = CFixedPoint(8.0);  // would pick the low-light table
  // The full 2592 x 1944 window gives 81-pixel cells (width field 80), and the same rise becomes
  // 6472.
  Window(2592, 1944);
  ASSERT_EQ(PVL_OK, Block()->Configure(&settings_, VfeChain::Snapshot));
  EXPECT_EQ(TUNING_ID_ROLLOFF_MESH_TL84, Block()->GetLoadedTable());
  EXPECT_EQ(80, U16At(&P(), 2));
  EXPECT_EQ(6472, S16At(&P(), 120));
}

// Effect mode 1 with effect 4 also keeps the preview's TL84 table, although illuminant 2 alone
// would load D65.
TEST_F(RolloffTest, AStillWithEffect4KeepsItsTableToo) {
  ASSERT_EQ(PVL_OK, Block()->Configure(&settings_, VfeChain::Video));
  settings_.effectMode = 1;
  settings_.effect = 4;
  settings_.illuminant = 2;
  ASSERT_EQ(PVL_OK, Block()->Configure(&settings_, VfeChain::Snapshot));
  EXPECT_EQ(TUNING_ID_ROLLOFF_MESH_TL84, Block()->GetLoadedTable());
}

// Configure fails when the chosen table is absent. The tuning-changed marker set through Enable
// stays up until a later Configure succeeds.
TEST_F(RolloffTest, AMissingTableIsReturnedAndKeepsTheMarkers) {
  tuning_double_.meshes.erase(TUNING_ID_ROLLOFF_MESH_TL84);
  Block()->Enable().changed = 1;
  EXPECT_EQ(PVL_E_BADARG, Block()->Configure(&settings_, VfeChain::Video));
  EXPECT_TRUE(Block()->HasTuningChanged());
  tuning_double_.meshes[TUNING_ID_ROLLOFF_MESH_TL84] = Flat(1, 1, 1, 1);
  ASSERT_EQ(PVL_OK, Block()->Configure(&settings_, VfeChain::Video));
  EXPECT_FALSE(Block()->HasTuningChanged());
}

// Apply sends the whole payload as one VFE_CMD_ROLLOFF: the 16-byte head, 104 bytes of edge gains
// and 1664 bytes of steps.
TEST_F(RolloffTest, ApplySendsAll1784Bytes) {
  ASSERT_EQ(PVL_OK, Block()->Configure(&settings_, VfeChain::Video));
  service_->sent.clear();
  ASSERT_EQ(PVL_OK, Block()->Apply());
  ASSERT_EQ(1u, service_->sent.size());
  EXPECT_EQ(VFE_CMD_ROLLOFF, service_->sent[0].command);
  EXPECT_EQ(Bytes(P()), service_->sent[0].payload);
  EXPECT_EQ(1784u, service_->sent[0].payload.size());
}

}  // namespace
}  // namespace vfeconfigtest
