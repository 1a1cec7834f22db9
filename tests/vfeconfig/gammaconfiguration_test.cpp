// Gamma: packing 1024 points into value-and-step entries, the contrast
// S-curve and the brightness shift, the brightness ladder between the bright,
// normal and low-light curves (both blends), solarize, and a still with luma
// adaptation keeping the preview's curve.
#include <gtest/gtest.h>

#include <array>

#include "cruntimetuning.h"
#include "vfeconfigfixture.h"

namespace vfeconfigtest {
namespace {

// The low byte of a packed entry holds the curve value; for example entry 320 (0x0140) has value
// 64.
uint8_t Value(int16_t entry) { return static_cast<uint8_t>(entry & 0xFF); }
// The high byte, read as a signed 8-bit number, is the step to the next entry, so 0xFF means -1;
// it is cast to uint16_t first so the shift sees the bit pattern and not a sign-extended value.
int8_t Step(int16_t entry) { return static_cast<int8_t>(static_cast<uint16_t>(entry) >> 8); }

// Gives every four of the 1024 points the same level (point j is j / 4, so points 0..3 are 0 and
// 1020..1023 are 255), so packed entry i carries value i.
void Ramp(TuningGammaStored* t) {
  for (uint32_t j = 0; j < 1024; ++j) t->Table[j] = static_cast<uint8_t>(j / 4);
}
// Fills every point with one level, so any single packed entry shows which curve, or which blend
// of curves, was chosen.
void Flat(TuningGammaStored* t, uint8_t v) {
  for (uint8_t& b : t->Table) b = v;
}

TEST(GammaPackTest, ARampPacksToValueAndStepOne) {
  TuningGammaStored ramp{};
  Ramp(&ramp);
  int16_t entries[256];
  CGammaConfiguration::Pack(ramp.Table, entries);
  // Each entry but the last must hold value i in the low byte and step +1 in the high byte, which
  // is i + 256.
  for (int i = 0; i < 255; ++i) ASSERT_EQ(i + 256, entries[i]) << "entry " << i;
  // The last entry has no next entry, so its step is 0 and it holds only its value.
  EXPECT_EQ(255, entries[255]);
}

// Points 255 - j / 4 fall by one every four points, so each step is -1 and the high byte is 0xFF.
TEST(GammaPackTest, AFallingCurveGetsNegativeSteps) {
  uint8_t points[1024];
  for (uint32_t j = 0; j < 1024; ++j) points[j] = static_cast<uint8_t>(255 - j / 4);
  int16_t entries[256];
  CGammaConfiguration::Pack(points, entries);
  EXPECT_EQ(255, Value(entries[0]));
  EXPECT_EQ(-1, Step(entries[0]));
  EXPECT_EQ(0, Step(entries[255]));
}

// in is the entry read and, on the ramp, also the input level; out is the value expected after
// gamma, contrast and brightness are applied in that order.
struct CurveCase {
  const char* name;
  int32_t contrast, brightness;
  uint8_t in;
  uint8_t out;
  float gamma = 1.0f;  // the user's, bent in before the contrast
};

// On a ramp curve: entry i has the value i.
const CurveCase kCurveCases[] = {
    {"Contrast100LeavesTheCurve", 100, 0, 64, 64},       {"Contrast200DarkensShadows", 200, 0, 64, 32},
    {"Contrast200LiftsHighlights", 200, 0, 191, 222},    {"Contrast200KeepsBlack", 200, 0, 0, 0},
    {"Contrast200KeepsWhite", 200, 0, 255, 255},         {"Contrast50LiftsShadows", 50, 0, 64, 90},
    {"ContrastZeroStaysInRange", 0, 0, 10, 127},         {"Brightness1000Adds10", 100, 1000, 64, 74},
    {"Brightness1000ClampsAt255", 100, 1000, 250, 255},  {"BrightnessMinus550Subtracts5", 100, -550, 64, 59},
    {"BrightnessMinus550ClampsAt0", 100, -550, 3, 0},    {"Gamma2LiftsMidTones", 100, 0, 64, 127, 2.0f},
    {"GammaHalfDarkensMidTones", 100, 0, 128, 64, 0.5f}, {"Gamma2KeepsBlack", 100, 0, 0, 0, 2.0f},
    {"Gamma2KeepsWhite", 100, 0, 255, 255, 2.0f},        {"GammaZeroKeepsTheCurve", 100, 0, 64, 64, 0.0f},
    {"Gamma2ThenContrast200", 200, 0, 64, 126, 2.0f},  // 127 from the gamma, then bent
};

class GammaCurveTest : public ::testing::TestWithParam<CurveCase> {};

// Runs the three stages in the same order every case uses: gamma, then contrast, then brightness.
TEST_P(GammaCurveTest, BendsAndShifts) {
  const CurveCase& c = GetParam();
  TuningGammaStored ramp{};
  Ramp(&ramp);
  int16_t entries[256];
  CGammaConfiguration::Pack(ramp.Table, entries);
  CGammaConfiguration::ApplyGamma(entries, c.gamma);
  CGammaConfiguration::ApplyContrast(entries, c.contrast);
  CGammaConfiguration::ApplyBrightness(entries, c.brightness);
  EXPECT_EQ(c.out, Value(entries[c.in]));
  // Brightness shifts values but keeps the old steps, so near a clamp the step no longer matches
  // the difference; the check is made only at zero brightness and where entry in + 1 exists.
  if (c.in < 255 && c.brightness == 0) {
    EXPECT_EQ(Value(entries[c.in + 1]) - Value(entries[c.in]), Step(entries[c.in])) << "step to the next";
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, GammaCurveTest, ::testing::ValuesIn(kCurveCases), CaseName<CurveCase>);

// Brightness 1000 adds 10 to every value (64 becomes 74), yet entry 100 must keep the ramp's step
// of +1.
TEST(GammaCurveShiftTest, BrightnessKeepsTheSteps) {
  TuningGammaStored ramp{};
  Ramp(&ramp);
  int16_t entries[256];
  CGammaConfiguration::Pack(ramp.Table, entries);
  CGammaConfiguration::ApplyBrightness(entries, 1000);
  EXPECT_EQ(1, Step(entries[100]));
}

// The ladder: bright up to gain 1.0, blend to 2.0, normal to 4.0, blend to
// 8.0, low light beyond (lux index: bright to 100, blend to 300, normal to
// 400, blend to 600). Curves are flat: bright 200, normal 100, low 50.
struct LadderCase {
  // Written to GammaControl: in the cases, 1 picks the curve by exposure gain and 0 picks it by
  // the lux index.
  const char* name;
  uint8_t selector;
  double gain;
  uint32_t lux;
  // Together with dark, this decides whether the ladder runs: at gain 10, settled 25 with dark 0
  // keeps the normal curve, while settled 10 or dark 1 gives low light.
  uint32_t settled;
  uint8_t dark;
  uint8_t value;
};

// Blends are linear between the flat curves: gain 1.5 lies halfway from 1.0 to 2.0, giving (200 +
// 100) / 2 = 150; gain 6.0 lies halfway from 4.0 to 8.0, giving (100 + 50) / 2 = 75; lux 200 and
// lux 500 do the same.
const LadderCase kLadderCases[] = {
    {"GainBrightest", 1, 1.0, 0, 0, 0, 200},
    {"GainBetweenBrightAndNormalBlends", 1, 1.5, 0, 0, 0, 150},
    {"GainAtBrightStartIsNormal", 1, 2.0, 0, 0, 0, 100},
    {"GainNormal", 1, 3.0, 0, 0, 0, 100},
    {"GainBetweenNormalAndLowBlends", 1, 6.0, 0, 0, 0, 75},
    {"GainLowLight", 1, 10.0, 0, 0, 0, 50},
    {"LuxBrightest", 0, 1.0, 50, 0, 0, 200},
    {"LuxBetweenBrightAndNormalBlends", 0, 1.0, 200, 0, 0, 150},
    {"LuxNormal", 0, 1.0, 400, 0, 0, 100},
    {"LuxBetweenNormalAndLowBlends", 0, 1.0, 500, 0, 0, 75},
    {"LuxLowLight", 0, 1.0, 600, 0, 0, 50},
    {"SettledExposureKeepsTheNormalCurve", 1, 10.0, 0, 25, 0, 100},
    {"DarkSceneRunsTheLadder", 1, 10.0, 0, 25, 1, 50},
    {"UnsettledExposureRunsTheLadder", 1, 10.0, 0, 10, 0, 50},
};

class GammaLadderTest : public VfeBlockTableTest<LadderCase> {};

TEST_P(GammaLadderTest, ChoosesTheCurveByBrightness) {
  const LadderCase& c = GetParam();
  TuningParameterBlock& t = Tuning();
  t.GammaControl = c.selector;
  // The outdoor blend runs from the gain start 2.0 down to the bright end 1.0 (lux 300 down to
  // 100); the low-light blend runs from 4.0 to 8.0 (lux 400 to 600).
  t.GammaPreviewOutdoorTrigger = {2.0f, 1.0f, 300, 100};
  t.GammaPreviewLowLightTrigger = {4.0f, 8.0f, 400, 600};
  // Slot 0 is the normal curve, slot 1 low light and slot 2 bright, matching the 100, 50 and 200
  // in the table above.
  Flat(&t.GammaPreview[0], 100);
  Flat(&t.GammaPreview[1], 50);
  Flat(&t.GammaPreview[2], 200);
  ASSERT_EQ(PVL_OK, LoadTuning());
  settings_.exposureGain = CFixedPoint(c.gain);
  settings_.aecIndex = c.lux;
  settings_.aecSettled = c.settled;
  settings_.aecDark = c.dark;
  // Contrast 100 and brightness 0 leave the chosen curve unbent, so the flat blended value reaches
  // the payload unchanged.
  settings_.contrast.Value = 100;
  settings_.brightness.Value = 0;
  ASSERT_EQ(PVL_OK, service_->gamma->Configure(&settings_, VfeChain::Video));
  const VfeGammaCmd& p = service_->gamma->GetPayload();
  EXPECT_EQ(1, p.enable);
  EXPECT_EQ(6u, p.channels);
  // Checking both the first and the last entry shows that the whole curve is flat at the blended
  // value.
  EXPECT_EQ(c.value, Value(p.table[0]));
  EXPECT_EQ(c.value, Value(p.table[255]));
}

INSTANTIATE_TEST_SUITE_P(Cases, GammaLadderTest, ::testing::ValuesIn(kLadderCases), CaseName<LadderCase>);

// The gain meets the triggers in Q12: a trigger end of 0.99999 is 1.0 there, so
// gain 1.0 is bright, not a blend that truncates the bright curve to 199; a
// low-light start of 3.99999 is 4.0, so gain 4.0 keeps the normal curve.
TEST_F(GammaLadderTest, TheGainMeetsTheTriggersInFixedPoint) {
  struct Case {
    const char* name;
    double gain;
    uint8_t value;
  } cases[] = {{"AtTheBrightEnd", 1.0, 200}, {"AtTheLowLightStart", 4.0, 100}};
  // Each pass rewrites the tuning and reloads it, so the cases do not depend on one another.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TuningParameterBlock& t = Tuning();
    t.GammaControl = 1;
    t.GammaPreviewOutdoorTrigger = {2.0f, 0.99999f, 300, 100};
    t.GammaPreviewLowLightTrigger = {3.99999f, 8.0f, 400, 600};
    Flat(&t.GammaPreview[0], 100);
    Flat(&t.GammaPreview[1], 50);
    Flat(&t.GammaPreview[2], 200);
    ASSERT_EQ(PVL_OK, LoadTuning());
    settings_.exposureGain = CFixedPoint(c.gain);
    settings_.aecSettled = 0;
    settings_.contrast.Value = 100;
    settings_.brightness.Value = 0;
    ASSERT_EQ(PVL_OK, service_->gamma->Configure(&settings_, VfeChain::Video));
    EXPECT_EQ(c.value, Value(service_->gamma->GetPayload().table[128]));
  }
}

// Both normal curves are ramps, so unbent entry i has value i; the solarize reflection point is
// 128, and contrast 100 with brightness 0 is neutral.
class GammaTest : public VfeBlockTest {
 protected:
  void SetUp() override {
    VfeBlockTest::SetUp();
    TuningParameterBlock& t = Tuning();
    Ramp(&t.GammaPreview[0]);
    Ramp(&t.GammaSnapshot[0]);
    t.GammaSolarizeReflection = 128;
    ASSERT_EQ(PVL_OK, LoadTuning());
    settings_.contrast.Value = 100;
    settings_.brightness.Value = 0;
  }
  const VfeGammaCmd& Payload() { return service_->gamma->GetPayload(); }
};

// With the block switched off, contrast 200 is ignored: entry 64 stays 64 with step 1 (64 + 256),
// where contrast would have given 32.
TEST_F(GammaTest, SwitchedOffSendsThePackedNormalCurveDisabled) {
  service_->gamma->Enable().value = 0;
  settings_.contrast.Value = 200;
  ASSERT_EQ(PVL_OK, service_->gamma->Configure(&settings_, VfeChain::Video));
  EXPECT_EQ(0, Payload().enable);
  EXPECT_EQ(6u, Payload().channels);
  EXPECT_EQ(64 + 256, Payload().table[64]);
}

TEST_F(GammaTest, SolarizeReflectsTheUpperCurveAndSkipsTheContrast) {
  settings_.effectMode = 1;
  settings_.effect = 4;
  settings_.contrast.Value = 200;
  ASSERT_EQ(PVL_OK, service_->gamma->Configure(&settings_, VfeChain::Video));
  // K = T(511) = 127; T(512) = (255 - 128) x 127 / 128 = 126.
  EXPECT_EQ(126, Value(Payload().table[128]));
  // Entry 64 lies below the reflection, and contrast 200 would have made it 32.
  EXPECT_EQ(64, Value(Payload().table[64])) << "no contrast on a solarized curve";
  EXPECT_TRUE(service_->gamma->IsSolarized());
}

// Configuring again without the effect must bend the curve again: entry 64 goes to 32, as in the
// Contrast200DarkensShadows case.
TEST_F(GammaTest, ContrastReturnsOnceTheSolarizeEffectEnds) {
  settings_.effectMode = 1;
  settings_.effect = 4;
  settings_.contrast.Value = 200;
  ASSERT_EQ(PVL_OK, service_->gamma->Configure(&settings_, VfeChain::Video));
  settings_.effectMode = 0;
  settings_.effect = 0;
  ASSERT_EQ(PVL_OK, service_->gamma->Configure(&settings_, VfeChain::Runtime));
  EXPECT_FALSE(service_->gamma->IsSolarized());
  EXPECT_EQ(32, Value(Payload().table[64]));
}

TEST_F(GammaTest, ASolarizePointOutsideTheCurveKeepsTheTunedCurve) {
  // Edits the table the fixture serves and reloads it; reflection 0 lies outside the curve, so
  // entry 200 stays 200 and nothing counts as solarized.
  ServedTuningTable().Block.GammaSolarizeReflection = 0;
  ASSERT_EQ(PVL_OK, LoadTuning());
  settings_.effectMode = 1;
  settings_.effect = 4;
  ASSERT_EQ(PVL_OK, service_->gamma->Configure(&settings_, VfeChain::Video));
  EXPECT_EQ(200, Value(Payload().table[200]));
  EXPECT_FALSE(service_->gamma->IsSolarized());
}

TEST_F(GammaTest, AWhiteKneeKeepsTheTunedCurve) {
  // A curve that is 255 throughout makes the knee white, and the solarize effect leaves entry 200
  // at 255.
  Flat(&ServedTuningTable().Block.GammaPreview[0], 255);
  ASSERT_EQ(PVL_OK, LoadTuning());
  settings_.effectMode = 1;
  settings_.effect = 4;
  ASSERT_EQ(PVL_OK, service_->gamma->Configure(&settings_, VfeChain::Video));
  EXPECT_EQ(255, Value(Payload().table[200]));
}

TEST_F(GammaTest, AStillWithLumaAdaptationSendsThePreviewsCurveUnbentAgain) {
  settings_.contrast.Value = 200;
  settings_.brightness.Value = 1000;
  ASSERT_EQ(PVL_OK, service_->gamma->Configure(&settings_, VfeChain::Video));
  // The preview's bytes are copied here, before the still overwrites the payload.
  const std::vector<uint8_t> preview = Bytes(Payload());
  ASSERT_EQ(42, Value(Payload().table[64]));  // 32 + 10
  settings_.lumaAdaptationMode = 1;
  ASSERT_EQ(PVL_OK, service_->gamma->Configure(&settings_, VfeChain::Snapshot));
  // The still reuses the already bent curve; bending it again would move entry 64 beyond 42.
  EXPECT_EQ(preview, Bytes(Payload())) << "contrast and brightness applied once";
}

// Without luma adaptation the still takes its own curve, the snapshot slot filled with 77, and not
// the preview's ramp.
TEST_F(GammaTest, AStillWithoutLumaAdaptationComputesItsOwnCurve) {
  Flat(&ServedTuningTable().Block.GammaSnapshot[0], 77);
  ASSERT_EQ(PVL_OK, LoadTuning());
  ASSERT_EQ(PVL_OK, service_->gamma->Configure(&settings_, VfeChain::Video));
  ASSERT_EQ(PVL_OK, service_->gamma->Configure(&settings_, VfeChain::Snapshot));
  EXPECT_EQ(77, Value(Payload().table[10]));
}

// No preview has been configured yet, so the still computes its curve from the ramp: entry 64
// stays 64.
TEST_F(GammaTest, AStillWithLumaAdaptationButNoPreviewCurveComputesOne) {
  settings_.lumaAdaptationMode = 1;
  ASSERT_EQ(PVL_OK, service_->gamma->Configure(&settings_, VfeChain::Snapshot));
  EXPECT_EQ(6u, Payload().channels);
  EXPECT_EQ(64, Value(Payload().table[64]));
}

// The tool writes a switch as one u16: 257 turns it on and marks it changed,
// which makes the next update-all recompute the curve; 0 turns it off quietly.
TEST_F(GammaTest, TheToolWritesTheSwitchesWithTheirMarkers) {
  CRuntimeTuning* registry = nullptr;
  ASSERT_EQ(PVL_OK, CRuntimeTuning::New(env_.Get(), &registry));
  CGammaConfiguration* block = nullptr;
  // The registry is on the service only while Create runs, so the block registers its two switches
  // there and later blocks do not.
  service_->registry = registry;
  ASSERT_EQ(PVL_OK, CGammaConfiguration::Create(service_, &block));
  service_->registry = nullptr;
  ASSERT_EQ(2u, registry->ItemCount());
  EXPECT_EQ(std::string("Gamma-Enable"), registry->Item(0)->name);
  EXPECT_EQ(std::string("Gamma-ControlEnable"), registry->Item(1)->name);
  ASSERT_EQ(PVL_OK, registry->Face()->SetValue(0, 0, "0"));
  EXPECT_EQ(0, block->Enable().value);
  EXPECT_FALSE(block->HasTuningChanged());
  // 257 is 0x0101: low byte 1 turns the switch on, and high byte 1 is the changed marker.
  ASSERT_EQ(PVL_OK, registry->Face()->SetValue(0, 0, "257"));
  EXPECT_EQ(1, block->Enable().value);
  EXPECT_TRUE(block->HasTuningChanged());
  // The block is released through its IVfeConfiguration interface, and the registry is released
  // after it.
  static_cast<IVfeConfiguration*>(block)->Release();
  registry->Release();
}

// Each failing read ends Configure with that read's own code, and unloaded tuning gives
// PVL_E_NOTREADY.
TEST_F(GammaTest, FailuresEndWithTheirCodes) {
  settings_.fail["GetContrast"] = 29;
  EXPECT_EQ(29, service_->gamma->Configure(&settings_, VfeChain::Video));
  // Cleared so the GetAecPair failure alone causes the next result.
  settings_.fail.clear();
  settings_.fail["GetAecPair"] = 20;
  EXPECT_EQ(20, service_->gamma->Configure(&settings_, VfeChain::Video));
  UnloadTuning();
  EXPECT_EQ(PVL_E_NOTREADY, service_->gamma->Configure(&settings_, VfeChain::Video));
}

TEST_F(GammaTest, UpdateSendsCommand35WithTheWholePayload) {
  ASSERT_EQ(PVL_OK, service_->gamma->Configure(&settings_, VfeChain::Runtime));
  ASSERT_EQ(PVL_OK, service_->gamma->SendUpdate());
  ASSERT_EQ(1u, service_->sent.size());
  EXPECT_EQ(VFE_CMD_GAMMA_UPDATE, service_->sent[0].command);
  // Exactly one message is sent, carrying 520 bytes, the whole payload.
  EXPECT_EQ(520u, service_->sent[0].payload.size());
}

}  // namespace
}  // namespace vfeconfigtest
