// The video chain: its command log for Bayer and YUV sensors, the operation
// mode it records, where it stops on a failure, and the statistics area.
#include <gtest/gtest.h>

#include "vfeconfigfixture.h"
#include "vfeconfigurerids.h"

namespace vfeconfigtest {
namespace {

// These geometry commands are sent, in this order, for every sensor kind before any colour block.
const std::vector<int32_t> kGeometry = {VFE_CMD_RESET,       VFE_CMD_CAMIF,           VFE_CMD_FOV_CROP,
                                        VFE_CMD_MAIN_SCALER, VFE_CMD_OUTPUT_Y_SCALER, VFE_CMD_OUTPUT_CBCR_SCALER,
                                        VFE_CMD_FRAME_DROP,  VFE_CMD_BLOCK22,         VFE_CMD_OUTPUT};
// The Bayer blocks follow the geometry for Bayer sensors only, with the statistics command last.
const std::vector<int32_t> kBayer = {
    VFE_CMD_BLACK_LEVEL, VFE_CMD_ROLLOFF,      VFE_CMD_CHANNEL_GAIN, VFE_CMD_DEMOSAIC, VFE_CMD_WHITE_BALANCE,
    VFE_CMD_COLOR_CORR,  VFE_CMD_GAMMA,        VFE_CMD_COLOR_CONV,   VFE_CMD_ASF,      VFE_CMD_CHROMA_SUPP,
    VFE_CMD_AF_STATS,    VFE_CMD_AWBEXT_STATS, VFE_CMD_WB_EXP_STATS};

// a is taken by value, so callers' vectors are left as they were.
std::vector<int32_t> Concat(std::vector<int32_t> a, const std::vector<int32_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class VideoConfigurerTest : public VfeBlockTest {
 protected:
  void SetUp() override {
    VfeBlockTest::SetUp();
    // The active window and OUTPUT1's 320 x 240 size are what the crop, scaler and statistics
    // expectations below are derived from.
    settings_.SetActive(0, 0, 1296, 972);
    Output1(320, 240);
    service_->out1.frameInterval = 66666;
    service_->operationMode.snapshot = 0xEE;  // what an earlier chain left
  }
  // The configurer is released whether Configure succeeds or fails. A creation failure returns
  // before any command is sent.
  PvlResult RunVideo() {
    IConfigCommand* configurer = nullptr;
    PvlResult r = VfeConfigurer_Create(service_, ZUEUID_CONFIG_VIDEO, &configurer);
    if (r != PVL_OK) return r;
    r = configurer->Configure();
    configurer->Release();
    return r;
  }
  // Returns the first logged command with this id, or null. Callers dereference it, so they rely
  // on the command having been sent.
  const SentCommand* Find(int32_t command) const {
    for (const SentCommand& c : service_->sent)
      if (c.command == command) return &c;
    return nullptr;
  }
};

TEST_F(VideoConfigurerTest, BayerChainProgramsEveryBlockInOrder) {
  ASSERT_EQ(PVL_OK, RunVideo());
  EXPECT_EQ(Concat(kGeometry, kBayer), service_->Commands());
  EXPECT_EQ(1u, service_->out1.currentMode) << "OUTPUT1 switched to video";
  // out2 is not enabled in this fixture, so its 99 must survive the run.
  EXPECT_EQ(99u, service_->out2.currentMode) << "a disabled output is left alone";

  VfeOperationMode expected{};
  expected.pixelOrder = 1;  // kind 3
  EXPECT_EQ(Bytes(expected), Bytes(service_->operationMode));

  // Geometry: the camif window, the crop 1284 x 966, OUTPUT1's half-rate pattern.
  EXPECT_EQ(Bytes(service_->camif->GetPayload()), Find(VFE_CMD_CAMIF)->payload);
  EXPECT_EQ(1284u, service_->crop->GetWindowWidth());
  EXPECT_EQ(0x2AAAAAAAu, service_->frameDrop->GetPayload().output1Pattern);

  // The statistics area, its grid, and AF buffers before WB/exposure buffers.
  EXPECT_EQ(1284u, service_->wbExpOutput.gridWidth);
  EXPECT_EQ(966u, service_->wbExpOutput.gridHeight);
  VfeWbExpStatsCmd stats{};
  // The area is one less than the 1284 x 966 grid in each direction.
  stats.areaWidth = 1283;
  stats.areaHeight = 965;
  const uint8_t config[6] = {1, 7, 1, 7, 1, 7};
  std::memcpy(stats.config, config, sizeof config);
  stats.afBuffer[0] = 0x1000;
  stats.afBuffer[1] = 0x2000;
  stats.afBuffer[2] = 0x3000;
  stats.wbExpBuffer[0] = 0x1000;
  stats.wbExpBuffer[1] = 0x2000;
  stats.wbExpBuffer[2] = 0x3000;
  EXPECT_EQ(Bytes(stats), Find(VFE_CMD_WB_EXP_STATS)->payload);
}

TEST_F(VideoConfigurerTest, YuvChainSendsNoBayerBlock) {
  // Format word 0 set to 6 selects the YUV path. Word 1 set to 1 yields yuvFlag 0, and the rerun
  // with word 1 set to 2 and an OUTPUT1 pool of 4 yields yuvFlag 1.
  settings_.format.Words[0] = 6;
  settings_.format.Words[1] = 1;
  ASSERT_EQ(PVL_OK, RunVideo());
  EXPECT_EQ(kGeometry, service_->Commands());
  VfeOperationMode expected{};
  expected.pixelOrder = 5;
  expected.yuvFlag = 0;
  EXPECT_EQ(Bytes(expected), Bytes(service_->operationMode));
  settings_.format.Words[1] = 2;
  service_->out1.pool = 4;
  // The log is cleared so the second run is judged alone.
  service_->sent.clear();
  ASSERT_EQ(PVL_OK, RunVideo());
  EXPECT_EQ(1u, service_->operationMode.yuvFlag);
}

TEST_F(VideoConfigurerTest, Block20OnlyWhileOutput2Runs) {
  service_->out2.enabled = true;
  service_->out2.size = {640, 480};
  ASSERT_EQ(PVL_OK, RunVideo());
  std::vector<int32_t> geometry = kGeometry;
  // BLOCK20 is sent just before FRAME_DROP, at index 6, and only because OUTPUT2 is enabled.
  geometry.insert(geometry.begin() + 6, VFE_CMD_BLOCK20);
  EXPECT_EQ(Concat(geometry, kBayer), service_->Commands());
  VfeBlock20Cmd block20{1, {0, 1, 1, 0, 0, 0, 0}, {0, 0, 0, 0}};
  EXPECT_EQ(Bytes(block20), Find(VFE_CMD_BLOCK20)->payload);
}

TEST_F(VideoConfigurerTest, NotIdleEndsAfterTheReset) {
  service_->answers[VFE_CMD_RESET] = PVL_E_NOTREADY;
  EXPECT_EQ(PVL_E_NOTREADY, RunVideo());
  EXPECT_EQ(std::vector<int32_t>{VFE_CMD_RESET}, service_->Commands());
  // The chain stops before the operation mode is written, so the sentinel 0xEE stays.
  EXPECT_EQ(0xEEu, service_->operationMode.snapshot) << "operation mode not rewritten";
}

TEST_F(VideoConfigurerTest, AFailingBlockEndsTheChainAndKeepsTheOperationMode) {
  service_->answers[VFE_CMD_WHITE_BALANCE] = PVL_E_BADARG;
  EXPECT_EQ(PVL_E_BADARG, RunVideo());
  std::vector<int32_t> upTo = Concat(kGeometry, kBayer);
  // The failing white-balance command is itself sent, as the fifth Bayer block, and nothing
  // follows it.
  upTo.resize(kGeometry.size() + 5);
  EXPECT_EQ(upTo, service_->Commands());
  EXPECT_EQ(0xEEu, service_->operationMode.snapshot);
}

TEST_F(VideoConfigurerTest, AComputationFailureSendsNothingOfThatBlock) {
  // A 2000-wide output exceeds the 1284-wide crop, so the main-scaler computation fails and
  // MAIN_SCALER never reaches the log.
  service_->out1.size = {2000, 240};  // the main scaler would have to enlarge
  EXPECT_EQ(PVL_E_FAIL, RunVideo());
  EXPECT_EQ(std::vector<int32_t>({VFE_CMD_RESET, VFE_CMD_CAMIF, VFE_CMD_FOV_CROP}), service_->Commands());
}

TEST_F(VideoConfigurerTest, AnUnknownSensorKindSendsTheGeometryAndAnswers1) {
  // Word 0 set to 9 matches no sensor kind, so after the geometry the chain answers PVL_E_FAIL
  // instead of sending a colour block.
  settings_.format.Words[0] = 9;
  EXPECT_EQ(PVL_E_FAIL, RunVideo());
  EXPECT_EQ(kGeometry, service_->Commands());
}

TEST_F(VideoConfigurerTest, AnEmptyStatisticsPoolFailsTheChain) {
  // With only one AF buffer available the chain returns 516 and never sends the statistics
  // command.
  service_->afOutput.pool = 1;
  EXPECT_EQ(516, RunVideo());
  EXPECT_EQ(Concat(kGeometry, std::vector<int32_t>(kBayer.begin(), kBayer.end() - 1)), service_->Commands());
}

// A reader may still hold one statistics buffer of each kind when the VFE
// restarts: the two it writes into are enough, the spare is owed.
TEST_F(VideoConfigurerTest, AStatisticsBufferStillHeldLeavesTheSpareOwed) {
  // With two buffers of each kind the third slots go out as 0, and each output records one spare
  // owed.
  service_->afOutput.pool = 2;
  service_->wbExpOutput.pool = 2;
  ASSERT_EQ(PVL_OK, RunVideo());
  EXPECT_EQ(Concat(kGeometry, kBayer), service_->Commands());
  VfeWbExpStatsCmd sent{};
  const std::vector<uint8_t>& payload = Find(VFE_CMD_WB_EXP_STATS)->payload;
  ASSERT_EQ(sizeof sent, payload.size());
  std::memcpy(&sent, payload.data(), sizeof sent);
  EXPECT_EQ(0x1000u, sent.afBuffer[0]);
  EXPECT_EQ(0x2000u, sent.afBuffer[1]);
  EXPECT_EQ(0u, sent.afBuffer[2]);
  EXPECT_EQ(0u, sent.wbExpBuffer[2]);
  EXPECT_EQ(1, service_->afOutput.sparesOwed);
  EXPECT_EQ(1, service_->wbExpOutput.sparesOwed);
}

}  // namespace
}  // namespace vfeconfigtest
