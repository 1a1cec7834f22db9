// Adaptive spatial filter: the setting chosen or blended by lux and gain, the
// soft-focus bytes, the sharpening scaled by the user's sharpness and the
// downscale ratio, the kernels as Q4 bytes, the snapshot variant's choices,
// the threshold check, its failures and the 32-byte update.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "orbhost_test.h"
#include "tunedblockfixture.h"

namespace vfeconfigtest {
namespace {

// The payload the block holds when it sends its defaults; the off and no-control tests compare all
// 40 bytes against it, so it must match the block's fallback exactly.
constexpr uint8_t kDefaults[40] = {1,    0,    2,    0x60, 4,    0,    8,    8,    0x14, 0x28, 0xDD, 0x28, 0xDD, 0xFE,
                                   0xFA, 0x10, 0xFE, 0xFA, 0x10, 0xFE, 0xFA, 0x10, 0xFE, 0xFE, 0xFE, 0xFA, 0xFA, 0xFA,
                                   0x10, 0x10, 0x10, 0,    0,    0,    0,    0,    0,    0,    0,    0};

// Takes the five thresholds E1 to E5, then the two amounts and the smoothing degree, in the order
// the payload comments use. This lets a case read Setting(20, 40, -40, 40, -40, 2, 4, 50) straight
// across; value-initialising the struct leaves every other field zero.
TuningAsf5x5Setting Setting(int16_t e1, int16_t e2, int16_t e3, int16_t e4, int16_t e5, float a1, float a2,
                            uint8_t degree) {
  TuningAsf5x5Setting s{};
  s.LowThresh = e1;
  s.UpThresh = e2;
  s.NegThresh = e3;
  s.UpThreshF2 = e4;
  s.NegThreshF2 = e5;
  s.SharpAmtF1 = a1;
  s.SharpAmtF2 = a2;
  s.SmoothPct = degree;
  return s;
}

// Gives every tap of the 3 x 3 corner a distinct value so each payload byte traces back to one
// tap. Filter 1 counts down from first1 by 3 per row and 1 per column, and filter 2 counts up the
// same way. Example: tap (1, 2) of Filter(9, ...) is 9 - 3 - 2 = 4.
TuningAsf5x5Filter Filter(int16_t first1, float scale1, int16_t first2, float scale2) {
  TuningAsf5x5Filter f{};
  f.Normal1 = scale1;
  f.Normal2 = scale2;
  for (int row = 0; row < 5; ++row)
    for (int col = 0; col < 5; ++col) {
      // Values outside the top-left 3 x 3 must never reach the payload.
      const bool used = row < 3 && col < 3;
      // The arrays are row-major over 25 taps, so tap (row, col) lives at row * 5 + col.
      f.Filter1[row * 5 + col] = used ? static_cast<int16_t>(first1 - row * 3 - col) : 77;
      f.Filter2[row * 5 + col] = used ? static_cast<int16_t>(first2 + row * 3 + col) : 77;
    }
  return f;
}

// Adds the ASF tuning and geometry to the tuned-block fixture. Both suites call SetUpTuned before
// SetUpAsf, because SetUpAsf writes into the tuning double and the service that the base fixture
// holds.
class AsfFixture : public TunedBlockFixture {
 public:
  void SetUpAsf() {
    BlockTuningDouble& t = tuning_double_;
    // Control 0 makes the block choose its setting by lux index. The gain cases set it to 1.
    t.enables[TUNING_ID_ASF5X5_CONTROL] = 0;
    // Trigger fields read as gain start, gain end, lux start and lux end, as the cases bear out:
    // lux 150 still gives the normal setting, lux 100 gives the bright one, gain 2 gives normal
    // and gain 1 gives bright.
    t.triggers[TUNING_ID_ASF5X5_OUTDOOR_TRIGGER] = {2.0f, 1.0f, 150, 100};    // bright: at and below the end
    // Lux 300 starts the blend into low light and lux 400 ends it, so lux 350 is half way.
    t.triggers[TUNING_ID_ASF5X5_LOW_LIGHT_TRIGGER] = {4.0f, 8.0f, 300, 400};  // low light: at and above the end
    // Each light has distinct values, and every snapshot threshold is one further from zero than
    // its preview twin. A payload byte therefore shows which table and which blend fed it.
    t.asfSettings[TUNING_ID_ASF5X5_PREVIEW_BRIGHT] = Setting(10, 20, -30, 25, -35, 1.0f, 2.0f, 100);
    t.asfSettings[TUNING_ID_ASF5X5_PREVIEW_NORMAL] = Setting(20, 40, -40, 40, -40, 2.0f, 4.0f, 50);
    t.asfSettings[TUNING_ID_ASF5X5_PREVIEW_LOW_LIGHT] = Setting(30, 60, -50, 60, -50, 3.0f, 6.0f, 0);
    t.asfSettings[TUNING_ID_ASF5X5_SNAPSHOT_BRIGHT] = Setting(11, 21, -31, 26, -36, 1.0f, 2.0f, 100);
    t.asfSettings[TUNING_ID_ASF5X5_SNAPSHOT_NORMAL] = Setting(21, 41, -41, 41, -41, 2.0f, 4.0f, 50);
    t.asfSettings[TUNING_ID_ASF5X5_SNAPSHOT_LOW_LIGHT] = Setting(31, 61, -51, 61, -51, 3.0f, 6.0f, 0);
    // Byte 22 is 32 in both kernel sets (4 x 0.5 x 16 for preview, 2 x 1 x 16 for snapshot). Only
    // byte 13 tells them apart: 9 x 16 = 0x90 for preview, 5 x 16 = 0x50 for snapshot.
    t.asfFilters[TUNING_ID_ASF5X5_PREVIEW_FILTER] = Filter(9, 1.0f, 4, 0.5f);
    t.asfFilters[TUNING_ID_ASF5X5_SNAPSHOT_FILTER] = Filter(5, 1.0f, 2, 1.0f);
    // The factors are stored as float bit patterns. With a ratio range of 0.5 to 4 and a peak of
    // 1, the ratio cases expect g = 0 at either end of the range and g = 1 at ratio 1.
    t.SetFloatWord(TUNING_ID_ASF3X3_SHARP_MIN_DS_FACTOR, 0.5f);
    t.SetFloatWord(TUNING_ID_ASF3X3_SHARP_MAX_DS_FACTOR, 4.0f);
    t.SetFloatWord(TUNING_ID_ASF3X3_SHARP_MAX_FACTOR, 1.0f);
    t.SetFloatWord(TUNING_ID_ASF5X5_SHARP_MIN_DS_FACTOR, 0.5f);
    t.SetFloatWord(TUNING_ID_ASF5X5_SHARP_MAX_DS_FACTOR, 4.0f);
    t.SetFloatWord(TUNING_ID_ASF5X5_SHARP_MAX_FACTOR, 1.0f);
    // A 320-wide output under a 320-pixel window is ratio 1, so by default the ratio leaves the
    // amounts unscaled.
    Output1(320, 240);
    Window(320);
  }
  // lastPixel is inclusive, so width 640 covers pixels 0 to 639, which is ratio 2 against the
  // 320-wide first output.
  void Window(uint16_t width) {
    service_->crop->GetPayload().firstPixel = 0;
    service_->crop->GetPayload().lastPixel = static_cast<uint16_t>(width - 1);
  }
  // Enables the second output with a 4:3 height; 640 gives 640 x 480.
  void Output2(uint32_t width) {
    service_->out2.enabled = true;
    service_->out2.size = {width, width * 3 / 4};
  }
  VfeServiceDouble* Service() { return service_; }
  CASFConfiguration* Block() { return service_->asf; }
  // Views the payload struct as raw bytes so cases can check it by offset without naming its
  // fields.
  const uint8_t* Bytes() { return reinterpret_cast<const uint8_t*>(&Block()->GetPayload()); }
};

// One payload case: an optional hook, the chain to configure and a sparse list of bytes. Offsets
// left out of the list are not checked.
struct AsfCase {
  const char* name;
  void (*setUp)(AsfFixture*, BlockTuningDouble*, VfeSettingsDouble*);
  VfeChain chain;
  std::vector<std::pair<int, int>> bytes;  // payload offset, expected byte
};

class AsfCaseTest : public ::testing::TestWithParam<AsfCase>, public AsfFixture {
 protected:
  void SetUp() override {
    SetUpTuned();
    SetUpAsf();
  }
  void TearDown() override { TearDownTuned(); }
};

// Lux 200 lies between the bright start of 150 and the low-light start of 300, so a case without a
// hook gets the preview normal setting. The hook runs afterwards and may override this.
TEST_P(AsfCaseTest, ComputesThePayload) {
  const AsfCase& c = GetParam();
  settings_.aecIndex = 200;
  // The hook receives the fixture, the tuning double and the settings, so it can change geometry,
  // tuning or inputs before Configure reads any of them.
  if (c.setUp) c.setUp(this, &tuning_double_, &settings_);
  ASSERT_EQ(PVL_OK, Block()->Configure(&settings_, c.chain));
  // The message names the offset, since many cases share this one body.
  for (const auto& [offset, value] : c.bytes) EXPECT_EQ(value, Bytes()[offset]) << "payload byte " << offset;
}

// The normal setting at lux 200: E 20, 40, -40, 40, -40; amounts 2 and 4 (Q3
// 16 and 32); degree 50 (bytes 72, 7).
const std::vector<std::pair<int, int>> kNormal = {{0, 1},  {1, 1},  {2, 2},  {3, 72},    {4, 7},   {5, 0},     {6, 16},
                                                  {7, 32}, {8, 20}, {9, 40}, {10, 0xD8}, {11, 40}, {12, 0xD8}, {31, 0}};

// Amounts go out in Q3, eight steps per unit. The expected bytes show amounts rounded to nearest
// (10.67 becomes 11, 21.33 becomes 21), while blended thresholds lose their fraction toward zero.
// Negative thresholds are stored as two's-complement bytes, so -45 at lux 350 reads 0xD3.
INSTANTIATE_TEST_SUITE_P(
    Settings, AsfCaseTest,
    ::testing::
        Values(AsfCase{"LuxBetweenTheTriggersTakesTheNormalSetting", nullptr, VfeChain::Video, kNormal},
               AsfCase{"LuxAtTheBrightEndTakesTheBrightSetting",
                       [](AsfFixture*, BlockTuningDouble*, VfeSettingsDouble* s) { s->aecIndex = 100; },
                       VfeChain::Video,
                       {{3, 16}, {4, 14}, {6, 8}, {7, 16}, {8, 10}, {9, 20}, {10, 0xE2}, {11, 25}, {12, 0xDD}}},
               AsfCase{"LuxAtTheBrightStartTakesTheNormalSetting",
                       [](AsfFixture*, BlockTuningDouble*, VfeSettingsDouble* s) { s->aecIndex = 150; },
                       VfeChain::Video, kNormal},
               AsfCase{"LuxHalfWayIntoLowLightBlends",
                       [](AsfFixture*, BlockTuningDouble*, VfeSettingsDouble* s) { s->aecIndex = 350; },
                       VfeChain::Video,
                       // E 25, 50, -45, 50, -45; amounts 2.5 and 5 (Q3 20, 40); degree 25: k = 10 (96, 4)
                       {{3, 96}, {4, 4}, {6, 20}, {7, 40}, {8, 25}, {9, 50}, {10, 0xD3}, {11, 50}, {12, 0xD3}}},
               AsfCase{"LuxAtTheLowLightEndTakesTheLowLightSetting",
                       [](AsfFixture*, BlockTuningDouble*, VfeSettingsDouble* s) { s->aecIndex = 400; },
                       VfeChain::Video,
                       {{3, 128}, {4, 0}, {6, 24}, {7, 48}, {8, 30}, {9, 60}, {10, 0xCE}}},
               AsfCase{"GainAtTheBrightEndTakesTheBrightSettingExactly",
                       [](AsfFixture*, BlockTuningDouble* t, VfeSettingsDouble* s) {
                         // Control 1 switches the choice from lux to exposure gain. Lux stays at
                         // 200, which alone would give the normal setting, so only gain can pick
                         // bright here.
                         t->enables[TUNING_ID_ASF5X5_CONTROL] = 1;
                         // Gain 1 is the bright trigger's end, because that trigger runs from 2
                         // down to 1, so the bright setting comes out with no blend.
                         s->exposureGain = CFixedPoint(1.0);
                       },
                       VfeChain::Video,
                       {{3, 16}, {4, 14}, {6, 8}, {8, 10}}},
               AsfCase{"GainAtTheBrightStartTakesTheNormalSetting",
                       [](AsfFixture*, BlockTuningDouble* t, VfeSettingsDouble* s) {
                         t->enables[TUNING_ID_ASF5X5_CONTROL] = 1;
                         // Gain 2 is the bright start, so nothing of the bright setting is mixed
                         // in.
                         s->exposureGain = CFixedPoint(2.0);
                       },
                       VfeChain::Video, kNormal},
               AsfCase{"GainHalfWayFromBrightBlendsTowardZeroOnTheThresholds",
                       [](AsfFixture*, BlockTuningDouble* t, VfeSettingsDouble* s) {
                         t->enables[TUNING_ID_ASF5X5_CONTROL] = 1;
                         // Gain 1.5 lies half way between 2 and 1, so the bright and normal
                         // settings are weighted equally.
                         s->exposureGain = CFixedPoint(1.5);
                       },
                       // E 15, 30, -35, 32.5 -> 32, -37.5 -> -37; amounts 1.5 and 3 (12, 24); degree 75: k = 3 (40, 11)
                       VfeChain::Video,
                       {{3, 40}, {4, 11}, {6, 12}, {7, 24}, {8, 15}, {9, 30}, {10, 0xDD}, {11, 32}, {12, 0xDB}}},
               AsfCase{"KernelsAreTheTopLeftThreeByThreeTimesTheirScaleInQ4",
                       nullptr,
                       VfeChain::Video,
                       // Filter 1: 9, 8, 7 / 6, 5, 4 / 3, 2, 1 (x 16); filter 2: 4..12 x 0.5 (x 16)
                       {{13, 0x90},
                        {14, 0x80},
                        {15, 0x70},
                        {16, 0x60},
                        {17, 0x50},
                        {18, 0x40},
                        {19, 0x30},
                        {20, 0x20},
                        {21, 0x10},
                        {22, 32},
                        {23, 40},
                        {24, 48},
                        {25, 56},
                        {26, 64},
                        {27, 72},
                        {28, 80},
                        {29, 88},
                        {30, 96}}},
               AsfCase{"FullSharpnessDoublesTheAmounts",
                       [](AsfFixture*, BlockTuningDouble*, VfeSettingsDouble* s) { s->sharpness.Value = 10; },
                       VfeChain::Video,
                       {{6, 32}, {7, 64}}},
               AsfCase{"LeastSharpnessHalvesTheAmounts",
                       [](AsfFixture*, BlockTuningDouble*, VfeSettingsDouble* s) { s->sharpness.Value = 0; },
                       VfeChain::Video,
                       {{6, 8}, {7, 16}}},
               AsfCase{"ARatioAtTheTopOfItsRangeGivesNoSharpening",
                       [](AsfFixture* f, BlockTuningDouble*, VfeSettingsDouble*) { f->Window(1280); },
                       VfeChain::Video,
                       {{6, 0}, {7, 0}}},
               AsfCase{"AShrinkOfTwoSharpensTwoThirds",
                       [](AsfFixture* f, BlockTuningDouble*, VfeSettingsDouble*) { f->Window(640); },
                       VfeChain::Video,
                       // g = 1 - 1 / 3: amounts 1.333 and 2.667 (Q3 10.7 -> 11, 21.3 -> 21)
                       {{6, 11}, {7, 21}}},
               AsfCase{"ARatioAtTheBottomOfItsRangeGivesNoSharpening",
                       [](AsfFixture* f, BlockTuningDouble*, VfeSettingsDouble*) { f->Window(160); },
                       VfeChain::Video,
                       {{6, 0}, {7, 0}}},
               AsfCase{"AnEnlargementHalfWayUpItsRangeSharpensHalf",
                       [](AsfFixture* f, BlockTuningDouble*, VfeSettingsDouble*) { f->Window(240); },
                       VfeChain::Video,
                       // r = 0.75: g = (0.75 - 0.5) / 0.5
                       {{6, 8}, {7, 16}}},
               AsfCase{"PreviewSharpensForTheSmallerOfTwoOutputs",
                       [](AsfFixture* f, BlockTuningDouble*, VfeSettingsDouble*) {
                         f->Window(640);
                         // The outputs are 320 and 640 wide under a 640 window. The preview
                         // measures against the smaller output, 640 / 320 = 2, and so matches the
                         // single-output shrink by two.
                         f->Output2(640);
                       },
                       VfeChain::Video,
                       {{6, 11}, {7, 21}}},
               AsfCase{"AStillSharpensForTheLargerOutputWithItsOwnTables",
                       [](AsfFixture* f, BlockTuningDouble*, VfeSettingsDouble*) {
                         f->Window(640);
                         // On the snapshot chain the same geometry is measured against the 640
                         // output. That gives ratio 1 and g = 1, so the snapshot normal amounts 2
                         // and 4 go out as 16 and 32. A 1000 window against 320 is a shrink of
                         // 3.125, past 2, and there a still takes the preview kernels.
                         f->Output2(640);
                       },
                       // ratio 1: g = 1; the snapshot's normal setting and filter set TUNING_ID_ASF5X5_SNAPSHOT_FILTER
                       VfeChain::Snapshot,
                       {{6, 16}, {7, 32}, {8, 21}, {13, 0x50}, {22, 32}}},
               AsfCase{"AStillShrunkByMoreThanTwoTakesThePreviewFilterSet",
                       [](AsfFixture* f, BlockTuningDouble*, VfeSettingsDouble*) { f->Window(1000); },
                       VfeChain::Snapshot,
                       {{13, 0x90}, {22, 32}}},
               AsfCase{"ADegreeAbove100SmoothsNoLessThan100",
                       [](AsfFixture*, BlockTuningDouble* t, VfeSettingsDouble*) {
                         // 250 fits the uint8_t degree. The expected 16 and 14 are the bytes of
                         // the bright setting's degree 100, so the degree is held at 100.
                         t->asfSettings[TUNING_ID_ASF5X5_PREVIEW_NORMAL].SmoothPct = 250;
                       },
                       VfeChain::Video,
                       {{3, 16}, {4, 14}}}),
    CaseName<AsfCase>);

using AsfTest = AsfCaseTest;

// With the enable off, the other 39 bytes keep their defaults, so nothing from the tuning reaches
// the payload.
TEST_F(AsfTest, OffChangesOnlyTheEnableByte) {
  Block()->Enable() = CTuningFlag(0);
  ASSERT_EQ(PVL_OK, Block()->Configure(&settings_, VfeChain::Video));
  std::vector<uint8_t> expected(kDefaults, kDefaults + 40);
  expected[0] = 0;
  EXPECT_EQ(expected, vfeconfigtest::Bytes(Block()->GetPayload()));
}

// With control off and marked changed, the defaults go out with the enable byte still set, and the
// successful call leaves no tuning change pending.
TEST_F(AsfTest, WithoutControlTheDefaultsGoOutEnabled) {
  Block()->ControlEnable() = CTuningFlag(0);
  Block()->ControlEnable().changed = 1;
  ASSERT_EQ(PVL_OK, Block()->Configure(&settings_, VfeChain::Video));
  EXPECT_EQ(std::vector<uint8_t>(kDefaults, kDefaults + 40), vfeconfigtest::Bytes(Block()->GetPayload()));
  EXPECT_FALSE(Block()->HasTuningChanged());
}

// Only E3 differs from the normal setting, moved to -10. This trips the E1, E2, E3 check exactly
// once and never the E1, E4, E5 one. Configure still succeeds and offset 10 carries -10 unchanged,
// so the check only logs.
TEST_F(AsfTest, InvalidThresholdsAreLoggedAndKept) {
  tuning_double_.asfSettings[TUNING_ID_ASF5X5_PREVIEW_NORMAL] = Setting(20, 40, -10, 40, -40, 2.0f, 4.0f, 50);
  OrbhostTest_MessageCaptureBegin();
  ASSERT_EQ(PVL_OK, Block()->Configure(&settings_, VfeChain::Video));
  auto messages = OrbhostTest_MessageCaptureEnd();
  int first = 0, second = 0;
  for (auto& m : messages) {
    first += m.text.find("Invalid ASF E1, E2, E3 coefficients") != std::string::npos;
    second += m.text.find("Invalid ASF E1, E4, E5 coefficients") != std::string::npos;
  }
  EXPECT_EQ(1, first);
  EXPECT_EQ(0, second);
  EXPECT_EQ(-10, S8At(&Block()->GetPayload(), 10));
}

// A failure case: the hook that breaks one input and the exact code Configure must return. The
// code can be one passed through from the settings double.
struct AsfFailureCase {
  const char* name;
  void (*setUp)(AsfFixture*, BlockTuningDouble*, VfeSettingsDouble*);
  PvlResult result;
};
class AsfFailureTest : public ::testing::TestWithParam<AsfFailureCase>, public AsfFixture {
 protected:
  void SetUp() override {
    SetUpTuned();
    SetUpAsf();
  }
  void TearDown() override { TearDownTuned(); }
};

TEST_P(AsfFailureTest, FailsWithItsCodeAndKeepsTheMarkers) {
  const AsfFailureCase& c = GetParam();
  c.setUp(this, &tuning_double_, &settings_);
  // Marking the enable as changed before the call lets the test show that a failed Configure
  // leaves the change markers set.
  Block()->Enable().changed = 1;
  EXPECT_EQ(c.result, Block()->Configure(&settings_, VfeChain::Video));
  EXPECT_TRUE(Block()->HasTuningChanged());
}

INSTANTIATE_TEST_SUITE_P(Failures, AsfFailureTest,
                         ::testing::Values(AsfFailureCase{"NoOutputEnabled",
                                                          [](AsfFixture* f, BlockTuningDouble*, VfeSettingsDouble*) {
                                                            // The second output is never enabled in this
                                                            // fixture, so turning off the first leaves no
                                                            // enabled output.
                                                            f->Service()->out1.enabled = false;
                                                          },
                                                          PVL_E_FAIL},
                                           AsfFailureCase{"ASharpnessRangeOfNoWidth",
                                                          [](AsfFixture*, BlockTuningDouble*, VfeSettingsDouble* s) {
                                                            // The fields read as min, max, step, default and
                                                            // value, as in the still sweep. Min equal to max
                                                            // leaves no range to scale the value over.
                                                            s->sharpness = {5, 5, 1, 5, 5};
                                                          },
                                                          PVL_E_FAIL},
                                           AsfFailureCase{"AMissingSetting",
                                                          [](AsfFixture*, BlockTuningDouble* t, VfeSettingsDouble*) {
                                                            // Removing the entry makes the double's lookup
                                                            // answer PVL_E_BADARG, and Configure passes that
                                                            // code on.
                                                            t->asfSettings.erase(TUNING_ID_ASF5X5_PREVIEW_NORMAL);
                                                          },
                                                          PVL_E_BADARG},
                                           AsfFailureCase{"ASharpnessReadFailure",
                                                          [](AsfFixture*, BlockTuningDouble*, VfeSettingsDouble* s) {
                                                            // The settings double's GetSharpness answers 20, and
                                                            // Configure returns that code unchanged.
                                                            s->fail["GetSharpness"] = 20;
                                                          },
                                                          20}),
                         CaseName<AsfFailureCase>);

TEST_F(AsfTest, TheUpdateCarriesTheFirst32Bytes) {
  ASSERT_EQ(PVL_OK, Block()->Configure(&settings_, VfeChain::Runtime));
  // Clearing the log after Configure isolates SendUpdate's traffic. It must be exactly one ASF
  // update whose payload is the first 32 of the 40 bytes.
  service_->sent.clear();
  ASSERT_EQ(PVL_OK, Block()->SendUpdate());
  ASSERT_EQ((std::vector<int32_t>{VFE_CMD_ASF_UPDATE}), service_->Commands());
  const std::vector<uint8_t> all = vfeconfigtest::Bytes(Block()->GetPayload());
  EXPECT_EQ(std::vector<uint8_t>(all.begin(), all.begin() + 32), service_->sent[0].payload);
}

// With the sensor's own tuning: each payload kernel is the quadrant of a 5 x 5
// kernel symmetric about its centre (tap (i, j) weighs 4, 2 or 1 samples), and
// must sum to zero over all 25 taps, or the filter brightens flat areas.
class AsfSensorTuningTest : public ::testing::TestWithParam<VfeChain>, public VfeBlockFixture {
 protected:
  void SetUp() override { SetUpBlocks(); }
  void TearDown() override { TearDownBlocks(); }
};

TEST_P(AsfSensorTuningTest, TheSensorsKernelsPassFlatAreas) {
  Output1(320, 240);
  // A 1279 last pixel gives a 1280 window over the 320-wide output, a shrink by four.
  service_->crop->GetPayload().lastPixel = 1279;
  settings_.exposureGain = CFixedPoint(1.5);
  ASSERT_EQ(PVL_OK, service_->asf->Configure(&settings_, GetParam()));
  const uint8_t* p = reinterpret_cast<const uint8_t*>(&service_->asf->GetPayload());
  ASSERT_EQ(1, p[1]) << "computed from the tuning";
  // These are tap weights for the quadrant. Rows and columns 0 and 1 each stand for two mirrored
  // positions and index 2 is the centre line, so weights are 2 x 2 = 4, 2 or 1. The nine weights
  // sum to 25, covering every tap of the full kernel.
  static constexpr int kTaps[3][3] = {{4, 4, 2}, {4, 4, 2}, {2, 2, 1}};
  for (int filter = 0; filter < 2; ++filter) {
    int dc = 0, energy = 0;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        // Filter 1's nine bytes start at offset 13 and filter 2's at 22, each stored row by row
        // and read as signed.
        const int c = S8At(p, 13 + 9 * filter + 3 * i + j);
        dc += kTaps[i][j] * c;
        energy += c * c;
      }
    EXPECT_EQ(0, dc) << "filter " << filter + 1;
    // A kernel of all zeros would pass the flat-area check trivially, so the sum of squares must
    // also be positive.
    EXPECT_GT(energy, 0) << "filter " << filter + 1 << " does something";
  }
}

INSTANTIATE_TEST_SUITE_P(Chains, AsfSensorTuningTest, ::testing::Values(VfeChain::Video, VfeChain::Snapshot),
                         [](const ::testing::TestParamInfo<VfeChain>& info) {
                           // Video is named Preview, and any other chain is named Still.
                           return std::string(info.param == VfeChain::Video ? "Preview" : "Still");
                         });

// With the sensor's own tuning, a still at each size a user picks from
// 160 x 120 up (the demosaic area, 2596 wide, or its middle square or 11:9,
// shrunk to it; smaller stills get too little sharpening for five steps) in
// bright, normal and indoor light, through the blend into the low-light
// setting (gain 4 to 8) and past it in dim light: the sharpening amounts never
// fall from one step of the user's control (0 to 100, the engine's -10000 to
// 10000) to the next, and each quarter of the control has its own amount.
using AsfStillSharpness = VfeBlockTest;

TEST_F(AsfStillSharpness, EveryStepOfTheControlSharpensAtLeastAsMuchAsTheOneBefore) {
  struct Still {
    uint32_t width, height, window;
  };
  // Each entry is an output size and the crop width it is shrunk from. 2592 from 2596 is a ratio
  // just above 1, while 160 from 2596 is a shrink of about 16.
  static constexpr Still kStills[] = {{2592, 1944, 2596}, {2048, 1536, 2596}, {1920, 1080, 2596}, {1600, 1200, 2596},
                                      {1280, 960, 2596},  {1024, 768, 2596},  {800, 600, 2596},   {640, 480, 2596},
                                      {480, 480, 1954},   {352, 288, 2388},   {320, 240, 2596},   {272, 272, 1954},
                                      {176, 144, 2388},   {160, 120, 2596}};
  for (const auto [width, height, window] : kStills) {
    for (double gain : {1.0, 1.5, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0, 16.0, 32.0}) {
      Output1(width, height);
      service_->crop->GetPayload().lastPixel = window - 1;
      settings_.exposureGain = CFixedPoint(gain);
      // -1 lets step 0 pass with any amount. After that, last holds the amount at the latest
      // quarter mark: 0, 25, 50 or 75.
      int last[2] = {-1, -1};
      for (int step = 0; step <= 100; ++step) {
        // Step s maps to the value 200 s - 10000, so step 0 is -10000, step 50 is the default 0
        // and step 100 is 10000.
        settings_.sharpness = {-10000, 10000, 1, 0, 200 * step - 10000};
        ASSERT_EQ(PVL_OK, service_->asf->Configure(&settings_, VfeChain::Snapshot));
        const uint8_t* p = reinterpret_cast<const uint8_t*>(&service_->asf->GetPayload());
        for (int f = 0; f < 2; ++f) {
          // Offsets 6 and 7 hold the two amounts as unsigned Q3 bytes, so the 31 limit is an
          // amount of 31 / 8 = 3.875.
          const int amount = p[6 + f];
          EXPECT_LE(amount, 31) << "the block holds five bits";
          // At steps 25, 50, 75 and 100 the amount must strictly exceed the previous mark's.
          // Between marks, each amount is compared with the latest mark's value.
          if (step % 25 == 0 && step > 0)
            EXPECT_GT(amount, last[f]) << width << " wide, gain " << gain << ", step " << step << ", filter " << f + 1;
          else
            EXPECT_GE(amount, last[f]) << width << " wide, gain " << gain << ", step " << step << ", filter " << f + 1;
          // Updating last only at marks is what makes the strict check compare each quarter with
          // the one before it.
          if (step % 25 == 0) last[f] = amount;
        }
      }
    }
  }
}


}  // namespace
}  // namespace vfeconfigtest
