// Still captures: the processed chain with its capture count and frame-drop
// pattern, and the raw chain the still identifier picks when the raw output
// is enabled.
#include <gtest/gtest.h>

#include <algorithm>

#include "vfeconfigfixture.h"
#include "vfeconfigurerids.h"

namespace vfeconfigtest {
namespace {

// Geometry commands a processed still sends first, in this order; the Bayer list follows them.
const std::vector<int32_t> kStillGeometry = {VFE_CMD_RESET,       VFE_CMD_CAMIF,           VFE_CMD_FOV_CROP,
                                             VFE_CMD_MAIN_SCALER, VFE_CMD_OUTPUT_Y_SCALER, VFE_CMD_OUTPUT_CBCR_SCALER,
                                             VFE_CMD_BLOCK20,     VFE_CMD_FRAME_DROP,      VFE_CMD_BLOCK22,
                                             VFE_CMD_OUTPUT};
// Image and statistics commands sent after the geometry, in this order.
const std::vector<int32_t> kStillBayer = {
    VFE_CMD_BLACK_LEVEL, VFE_CMD_ROLLOFF,         VFE_CMD_CHANNEL_GAIN, VFE_CMD_DEMOSAIC,    VFE_CMD_WHITE_BALANCE,
    VFE_CMD_COLOR_CORR,  VFE_CMD_LUMA_ADAPTATION, VFE_CMD_GAMMA,        VFE_CMD_COLOR_CONV,  VFE_CMD_ASF,
    VFE_CMD_CHROMA_SUPP, VFE_CMD_AWBEXT_STATS,    VFE_CMD_AF_STATS,     VFE_CMD_WB_EXP_STATS};

class SnapshotFixture : public VfeBlockFixture {
 protected:
  // OUTPUT1 is 12 x 6 smaller than the 2592 x 1944 active area, the same size as the crop window,
  // so the main scaler stays off.
  void Prepare() {
    settings_.SetActive(0, 0, 2592, 1944);
    Output1(2592 - 12, 1944 - 6);
  }
  // Makes the still configurer, sets the count when asked (0: not set), runs it.
  PvlResult RunStill(int32_t count) {
    IConfigCommand* configurer = nullptr;
    PvlResult r = VfeConfigurer_Create(service_, ZUEUID_CONFIG_SNAPSHOT, &configurer);
    if (r != PVL_OK) return r;
    if (count != 0) {
      ISnapshotConfigCommand* still = nullptr;
      // The count is set through the snapshot interface, whose reference is released right after
      // use; Configure is then called on the configurer interface.
      r = configurer->QueryInterface(ZUEUID_IFACE_SNAPSHOT_CONFIG_COMMAND, reinterpret_cast<void**>(&still));
      if (r == PVL_OK) {
        r = still->SetCaptureCount(count);
        still->Release();
      }
    }
    // A failure in creating the configurer or setting the count skips Configure, and every path
    // past creation releases the configurer.
    if (r == PVL_OK) r = configurer->Configure();
    configurer->Release();
    return r;
  }
};

class SnapshotConfigurerTest : public ::testing::Test, public SnapshotFixture {
 protected:
  void SetUp() override {
    SetUpBlocks();
    Prepare();
  }
  void TearDown() override { TearDownBlocks(); }
};

// Count 1 sends the geometry, then the Bayer commands. The operation mode records a snapshot of
// one frame with pixel order 1.
TEST_F(SnapshotConfigurerTest, TakesAFullResolutionStill) {
  ASSERT_EQ(PVL_OK, RunStill(1));
  std::vector<int32_t> all = kStillGeometry;
  all.insert(all.end(), kStillBayer.begin(), kStillBayer.end());
  EXPECT_EQ(all, service_->Commands());
  EXPECT_EQ(0u, service_->out1.currentMode) << "OUTPUT1 switched to its still mode";
  VfeOperationMode expected{};
  expected.snapshot = 1;
  expected.snapshotFrames = 1;
  expected.pixelOrder = 1;
  EXPECT_EQ(Bytes(expected), Bytes(service_->operationMode));
  // The whole active area reaches OUTPUT1 unscaled.
  EXPECT_EQ(0, service_->mainScaler->GetPayload().enable);
  EXPECT_EQ(2580u, service_->crop->GetWindowWidth());
  EXPECT_EQ(1938u, service_->crop->GetWindowHeight());
}

// The processed chain refuses to run without a capture count and sends nothing.
TEST_F(SnapshotConfigurerTest, WithoutACaptureCountNothingIsSent) {
  EXPECT_EQ(PVL_E_NOTREADY, RunStill(0));
  EXPECT_TRUE(service_->sent.empty());
}

// Counts of 0 or below and a null out pointer are rejected, and the count reads 0 until set. A
// count of 300 is accepted, but the operation mode holds at most 255 frames.
TEST_F(SnapshotConfigurerTest, CaptureCountIsCheckedAndLimitedTo255) {
  IConfigCommand* configurer = nullptr;
  ASSERT_EQ(PVL_OK, VfeConfigurer_Create(service_, ZUEUID_CONFIG_SNAPSHOT, &configurer));
  ISnapshotConfigCommand* still = nullptr;
  ASSERT_EQ(PVL_OK, configurer->QueryInterface(ZUEUID_IFACE_SNAPSHOT_CONFIG_COMMAND, reinterpret_cast<void**>(&still)));
  EXPECT_EQ(PVL_E_BADARG, still->SetCaptureCount(0));
  EXPECT_EQ(PVL_E_BADARG, still->SetCaptureCount(-3));
  EXPECT_EQ(PVL_E_BADARG, still->GetCaptureCount(nullptr));
  uint32_t count = 9;
  ASSERT_EQ(PVL_OK, still->GetCaptureCount(&count));
  EXPECT_EQ(0u, count);
  ASSERT_EQ(PVL_OK, still->SetCaptureCount(300));
  service_->out1.pool = 400;
  ASSERT_EQ(PVL_OK, still->Configure());
  EXPECT_EQ(255, service_->operationMode.snapshotFrames);
  still->Release();
  configurer->Release();
}

// Settle 32 fails at the frame-drop step, so only the seven commands from reset through block 20
// go out.
TEST_F(SnapshotConfigurerTest, TooManySettlingFramesEndTheChainAtTheFrameDrop) {
  settings_.settleFrames = 32;
  EXPECT_EQ(PVL_E_BADARG, RunStill(1));
  EXPECT_EQ(std::vector<int32_t>(kStillGeometry.begin(), kStillGeometry.begin() + 7), service_->Commands());
}

struct BurstCase {
  const char* name;
  int32_t count;
  uint32_t settle;
  uint32_t pattern;
};
// Same set-up as SnapshotConfigurerTest, parameterised by count, settling frames and expected drop
// pattern.
class SnapshotBurstTest : public ::testing::TestWithParam<BurstCase>, public SnapshotFixture {
 protected:
  void SetUp() override {
    SetUpBlocks();
    Prepare();
  }
  void TearDown() override { TearDownBlocks(); }
};

// Bit i of the pattern keeps frame i, and both outputs get the same pattern with period field 31.
// Settling frames clear the low bits; after them, bursts of four or more keep one frame in four.
TEST_P(SnapshotBurstTest, DropsSettlingFramesAndThinsLongBursts) {
  const BurstCase& c = GetParam();
  settings_.settleFrames = c.settle;
  service_->out1.pool = 64;
  ASSERT_EQ(PVL_OK, RunStill(c.count));
  const VfeFrameDropCmd& p = service_->frameDrop->GetPayload();
  EXPECT_EQ(c.pattern, p.output1Pattern);
  EXPECT_EQ(c.pattern, p.output2Pattern);
  EXPECT_EQ(31, p.output1Period);
}

// Settle 2 with count 20 keeps the frames at bits 2, 6, ... 30, giving 0x44444444; only eight of
// the twenty fit below bit 31.
INSTANTIATE_TEST_SUITE_P(Patterns, SnapshotBurstTest,
                         ::testing::Values(BurstCase{"Single", 1, 1, 0xFFFFFFFE},
                                           BurstCase{"ThreeNotThinned", 3, 1, 0xFFFFFFFE},
                                           // Frames 1, 5, 9, 13 and everything from 17 on.
                                           BurstCase{"FourKeepsOneInFour", 4, 1, 0xFFFE2222},
                                           BurstCase{"NoSettling", 1, 0, 0xFFFFFFFF},
                                           // The thinning stops at bit 31.
                                           BurstCase{"LongBurstStopsAtBit31", 20, 2, 0x44444444}),
                         CaseName<BurstCase>);

// A still that meters first: its metering frames are dropped after the
// sensor's settling frame, the white balance sits after the statistics (the
// channel gains as a preview's) while it meters, and the update from the last
// metering frame sends the still's image blocks as one VFE update.
TEST_F(SnapshotConfigurerTest, AMeteredStillDropsItsMeteringFramesThenUpdatesItsBlocksOnce) {
  IConfigCommand* configurer = nullptr;
  ASSERT_EQ(PVL_OK, VfeConfigurer_Create(service_, ZUEUID_CONFIG_SNAPSHOT, &configurer));
  ISnapshotConfigCommand* still = nullptr;
  ASSERT_EQ(PVL_OK, configurer->QueryInterface(ZUEUID_IFACE_SNAPSHOT_CONFIG_COMMAND, reinterpret_cast<void**>(&still)));
  // 29 metering frames are rejected, while 3 with a count of 1 pass. The extra channel gain and
  // white balance commands after the statistics are the metering set.
  EXPECT_EQ(PVL_E_BADARG, still->SetMeteringFrames(29));
  ASSERT_EQ(PVL_OK, still->SetCaptureCount(1));
  ASSERT_EQ(PVL_OK, still->SetMeteringFrames(3));
  ASSERT_EQ(PVL_OK, still->Configure());
  EXPECT_EQ(0xFFFFFFF0u, service_->frameDrop->GetPayload().output1Pattern) << "the settling frame and three more";
  std::vector<int32_t> all = kStillGeometry;
  all.insert(all.end(), kStillBayer.begin(), kStillBayer.end());
  all.insert(all.end(), {VFE_CMD_CHANNEL_GAIN, VFE_CMD_WHITE_BALANCE});
  EXPECT_EQ(all, service_->Commands());

  // Without the order to keep, the drop pattern stays (the bound keeps a
  // frame); with it, the frames from that update's on are kept.
  for (bool keep : {false, true}) {
    SCOPED_TRACE(keep);
    service_->sent.clear();
    // Each update sends the block updates followed by one VFE_CMD_UPDATE, all while the service is
    // held. A frame-drop update is added only when keep is true.
    ASSERT_EQ(PVL_OK, still->UpdateImageBlocks(keep));
    const std::vector<int32_t> updates = service_->Commands();
    ASSERT_FALSE(updates.empty());
    EXPECT_EQ(VFE_CMD_UPDATE, updates.back());
    EXPECT_EQ(1, std::count(updates.begin(), updates.end(), VFE_CMD_UPDATE));
    for (int32_t block : {VFE_CMD_BLACK_LEVEL_UPDATE, VFE_CMD_CHANNEL_GAIN_UPDATE, VFE_CMD_WHITE_BALANCE_UPDATE,
                          VFE_CMD_COLOR_CORR_UPDATE, VFE_CMD_GAMMA_UPDATE, VFE_CMD_COLOR_CONV_UPDATE})
      EXPECT_EQ(1, std::count(updates.begin(), updates.end(), block)) << "update command " << block;
    EXPECT_EQ(keep ? 1 : 0, std::count(updates.begin(), updates.end(), VFE_CMD_FRAME_DROP_UPDATE));
    EXPECT_TRUE(service_->heldWhileSending);
  }
  still->Release();
  configurer->Release();
}

// With OUTPUT1 off and the raw output on, the same snapshot id builds the raw chain: reset, frame
// drop, camif and output. It uses output mode 3 and needs no capture count.
TEST_F(SnapshotConfigurerTest, RawOutputEnabledPicksTheRawChain) {
  service_->out1.enabled = false;
  service_->raw.enabled = true;
  service_->raw.size = {2592, 1944};
  settings_.timing.Words[0] = 1000;  // a short wait
  ASSERT_EQ(PVL_OK, RunStill(0)) << "no capture count on the raw chain";
  EXPECT_EQ(std::vector<int32_t>({VFE_CMD_RESET, VFE_CMD_FRAME_DROP, VFE_CMD_CAMIF, VFE_CMD_OUTPUT}),
            service_->Commands());
  EXPECT_EQ(0u, service_->raw.currentMode);
  EXPECT_EQ(3u, service_->output->GetPayload().outputMode);
  VfeOperationMode expected{};
  expected.snapshot = 1;
  expected.snapshotFrames = 1;
  expected.pixelOrder = 1;
  EXPECT_EQ(Bytes(expected), Bytes(service_->operationMode));
}

// The raw chain refuses the snapshot interface but answers the config one. That successful query
// adds a reference, so the second Release brings the count to 0.
TEST_F(SnapshotConfigurerTest, OnlyTheProcessedStillAnswersTheCountFace) {
  void* out = nullptr;
  IConfigCommand* raw = nullptr;
  ASSERT_EQ(PVL_OK, VfeConfigurer_Create(service_, ZUEUID_CONFIG_RAW_SNAPSHOT, &raw));
  EXPECT_EQ(PVL_E_NOTSUPPORTED, raw->QueryInterface(ZUEUID_IFACE_SNAPSHOT_CONFIG_COMMAND, &out));
  EXPECT_EQ(PVL_OK, raw->QueryInterface(ZUEUID_IFACE_CONFIG_COMMAND, &out));
  raw->Release();
  EXPECT_EQ(0, raw->Release());
}

}  // namespace
}  // namespace vfeconfigtest
