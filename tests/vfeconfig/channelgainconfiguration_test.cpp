// Channel gain: tuning gains times the global gain and the digital gain,
// capped below 7.99 with the excess left for the colour correction; the
// snapshot's white-balance gains and its 3.99 digital-gain scaling.
#include <gtest/gtest.h>

#include "vfeconfigfixture.h"

namespace vfeconfigtest {
namespace {

// A row gives the tuned and white-balance gains, the chain, and the expected Q7 payload along with
// the residual gain and limit that the block reports.
struct ChannelGainCase {
  const char* name;
  TuningChannelGains tuned;  // green even, green odd, red, blue
  float global;
  double digital;
  double wbRed, wbGreen, wbBlue;
  VfeChain chain;
  uint16_t expected[4];  // payload order: green even, green odd, blue, red
  float residual;
  float limit;
};

// Q7 means 1.0 is 128. In the order row, tuned {1, 1.25, 1.5, 2} becomes {128, 160, 256, 192}:
// blue 2.0 moves to the third slot and red 1.5 to the fourth. A global gain of 1.5 makes blue 3.0,
// which is 384.
const ChannelGainCase kChannelGainCases[] = {
    // clang-format off
    {"UnityEverywhere", {1.0f, 1.0f, 1.0f, 1.0f}, 1.0f, 1.0, 1, 1, 1, VfeChain::Video, {128, 128, 128, 128}, 0.0f, 6.0f},
    {"TuningOrderBecomesPayloadOrder", {1.0f, 1.25f, 1.5f, 2.0f}, 1.0f, 1.0, 1, 1, 1, VfeChain::Video,
     {128, 160, 256, 192}, 0.0f, 6.0f},
    {"GlobalGainScalesAll", {1.0f, 1.0f, 1.5f, 2.0f}, 1.5f, 1.0, 1, 1, 1, VfeChain::Video, {192, 192, 384, 288},
     0.0f, 6.0f},
    {"DigitalGainWithinHeadroom", {1.0f, 1.0f, 1.5f, 2.0f}, 1.0f, 2.0, 1, 1, 1, VfeChain::Video,
     {256, 256, 512, 384}, 0.0f, 6.0f},
    // M = 2.0, headroom 3.995: the gains stop there and 8.0 / 3.995 is left over.
    {"DigitalGainBeyondHeadroomLeavesAResidual", {1.0f, 1.0f, 1.5f, 2.0f}, 1.0f, 8.0, 1, 1, 1, VfeChain::Video,
     {511, 511, 1023, 767}, 8.0f / 3.995f, 6.0f},
    {"RuntimeLikeVideo", {1.0f, 1.0f, 1.5f, 2.0f}, 1.0f, 8.0, 1, 1, 1, VfeChain::Runtime, {511, 511, 1023, 767},
     8.0f / 3.995f, 6.0f},
    // The still folds in white balance; a digital gain up to 3.99 is the sensor's.
    {"SnapshotFoldsInWhiteBalance", {1.0f, 1.0f, 1.0f, 1.0f}, 1.0f, 3.0, 1.5, 1.0, 2.0, VfeChain::Snapshot,
     {128, 128, 256, 192}, 0.0f, 16.0f},
    {"SnapshotScalesDigitalGainAbove399", {1.0f, 1.0f, 1.0f, 1.0f}, 1.0f, 7.98, 1, 1, 1, VfeChain::Snapshot,
     {256, 256, 256, 256}, 0.0f, 16.0f},
    // clang-format on
};

class ChannelGainTest : public VfeBlockTableTest<ChannelGainCase> {};

// Tuning is loaded before the settings are filled, so each row configures against its own gains;
// the digital and white-balance gains are passed as CFixedPoint values.
TEST_P(ChannelGainTest, ComputesQ7Gains) {
  const ChannelGainCase& c = GetParam();
  Tuning().AWBChannelGain = c.tuned;
  Tuning().AWBExtCCGlobalGain = c.global;
  ASSERT_EQ(PVL_OK, LoadTuning());
  settings_.digitalGain = CFixedPoint(c.digital);
  settings_.wbRed = CFixedPoint(c.wbRed);
  settings_.wbGreen = CFixedPoint(c.wbGreen);
  settings_.wbBlue = CFixedPoint(c.wbBlue);
  CChannelGainConfiguration* block = service_->channelGain;
  ASSERT_EQ(PVL_OK, block->Configure(&settings_, c.chain));
  VfeChannelGainCmd expected{{c.expected[0], c.expected[1], c.expected[2], c.expected[3]}};
  EXPECT_EQ(Bytes(expected), Bytes(block->GetPayload()));
  // The residual is the part of the digital gain the channel gains could not take. With the
  // largest gain M = 2, the headroom is 7.99 / 2 = 3.995, so green becomes 3.995 x 128 = 511 and
  // the residual is 8 / 3.995.
  EXPECT_FLOAT_EQ(c.residual, block->GetDigitalGain());
  // The limit the block reports is 6.0 in every video and runtime row and 16.0 in both snapshot
  // rows.
  EXPECT_FLOAT_EQ(c.limit, block->GetGainLimit());
}

INSTANTIATE_TEST_SUITE_P(Cases, ChannelGainTest, ::testing::ValuesIn(kChannelGainCases), CaseName<ChannelGainCase>);

using ChannelGainBlockTest = VfeBlockTest;

// The first configure, at digital gain 8, leaves a residual above zero; turning the control off
// must not wipe it.
TEST_F(ChannelGainBlockTest, ControlOffSendsUnityAndKeepsTheResidual) {
  Tuning().AWBChannelGain = {1.0f, 1.0f, 1.5f, 2.0f};
  ASSERT_EQ(PVL_OK, LoadTuning());
  settings_.digitalGain = CFixedPoint(8.0);
  CChannelGainConfiguration* block = service_->channelGain;
  ASSERT_EQ(PVL_OK, block->Configure(&settings_, VfeChain::Video));
  const float residual = block->GetDigitalGain();
  ASSERT_GT(residual, 0.0f);
  // Setting the value alone is not enough: the changed marker is raised too, and the check after
  // the second configure shows the marker is cleared by it.
  block->ControlEnable().value = 0;
  block->ControlEnable().changed = 1;
  ASSERT_EQ(PVL_OK, block->Configure(&settings_, VfeChain::Video));
  // With the control off the payload goes back to unity, 1.0 in Q7 on every channel.
  EXPECT_EQ(Bytes(VfeChannelGainCmd{{128, 128, 128, 128}}), Bytes(block->GetPayload()));
  // The colour correction goes on with the excess it had.
  EXPECT_EQ(residual, block->GetDigitalGain());
  EXPECT_FALSE(block->HasTuningChanged());
}

// Four zero gains are refused with PVL_E_BADARG, and the payload still reads unity afterwards.
TEST_F(ChannelGainBlockTest, AllZeroGainsAreRefusedAndLeaveUnity) {
  Tuning().AWBChannelGain = {0.0f, 0.0f, 0.0f, 0.0f};
  ASSERT_EQ(PVL_OK, LoadTuning());
  EXPECT_EQ(PVL_E_BADARG, service_->channelGain->Configure(&settings_, VfeChain::Video));
  EXPECT_EQ(Bytes(VfeChannelGainCmd{{128, 128, 128, 128}}), Bytes(service_->channelGain->GetPayload()));
}

// Tuned gains (or a global gain) the hardware cannot take: below 0, infinite,
// no number; refused in both chains, the payload left at unity.
TEST_F(ChannelGainBlockTest, GainsThatCannotBeProgrammedAreRefusedAndLeaveUnity) {
  // The compiler builtins supply an infinity and a quiet NaN without any extra header.
  const float kInf = __builtin_inff(), kNan = __builtin_nanf("");
  const struct {
    const char* what;
    TuningChannelGains gains;
    float global;
  } kCases[] = {
      {"a negative red gain", {1.0f, 1.0f, -1.0f, 1.0f}, 1.0f},
      {"a blue gain that is no number", {1.0f, 1.0f, 1.0f, kNan}, 1.0f},
      {"an infinite green gain", {kInf, 1.0f, 1.0f, 1.0f}, 1.0f},
      {"a negative global gain", {1.0f, 1.0f, 1.5f, 2.0f}, -1.0f},
      {"a global gain that is no number", {1.0f, 1.0f, 1.5f, 2.0f}, kNan},
      {"an infinite global gain", {1.0f, 1.0f, 1.5f, 2.0f}, kInf},
  };
  // Each bad gain is tried in both video and snapshot, and the tuning is reloaded every time so
  // the new values are the ones the block reads.
  for (const auto& c : kCases) {
    for (VfeChain chain : {VfeChain::Video, VfeChain::Snapshot}) {
      SCOPED_TRACE(c.what);
      Tuning().AWBChannelGain = c.gains;
      Tuning().AWBExtCCGlobalGain = c.global;
      ASSERT_EQ(PVL_OK, LoadTuning());
      EXPECT_EQ(PVL_E_BADARG, service_->channelGain->Configure(&settings_, chain));
      EXPECT_EQ(Bytes(VfeChannelGainCmd{{128, 128, 128, 128}}), Bytes(service_->channelGain->GetPayload()));
    }
  }
}

// Each read's failure code comes back as given (29, 20). Snapshot reads the white-balance gains,
// so forcing that read to fail does not stop video; with the tuning unloaded, configure returns
// PVL_E_NOTREADY.
TEST_F(ChannelGainBlockTest, FailedReadsEndWithTheirCodes) {
  settings_.fail["GetDigitalGain"] = 29;
  EXPECT_EQ(29, service_->channelGain->Configure(&settings_, VfeChain::Video));
  settings_.fail.clear();
  settings_.fail["GetWhiteBalanceGains"] = 20;
  EXPECT_EQ(20, service_->channelGain->Configure(&settings_, VfeChain::Snapshot));
  EXPECT_EQ(PVL_OK, service_->channelGain->Configure(&settings_, VfeChain::Video)) << "video reads no WB gains";
  UnloadTuning();
  EXPECT_EQ(PVL_E_NOTREADY, service_->channelGain->Configure(&settings_, VfeChain::Video));
}

// The runtime chain is configured with the residual case, then SendUpdate queues exactly one
// command whose bytes are the current payload unchanged.
TEST_F(ChannelGainBlockTest, UpdateSendsCommand28WithThePayload) {
  Tuning().AWBChannelGain = {1.0f, 1.0f, 1.5f, 2.0f};
  ASSERT_EQ(PVL_OK, LoadTuning());
  settings_.digitalGain = CFixedPoint(8.0);
  ASSERT_EQ(PVL_OK, service_->channelGain->Configure(&settings_, VfeChain::Runtime));
  ASSERT_EQ(PVL_OK, service_->channelGain->SendUpdate());
  ASSERT_EQ(1u, service_->sent.size());
  EXPECT_EQ(VFE_CMD_CHANNEL_GAIN_UPDATE, service_->sent[0].command);
  EXPECT_EQ(Bytes(service_->channelGain->GetPayload()), service_->sent[0].payload);
}

}  // namespace
}  // namespace vfeconfigtest
